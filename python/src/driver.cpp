/*
 * Python bindings for the driver. `_compile` turns its string arguments into a CompileRequest, and
 * compile_description runs the pipeline on it with the GIL released. The pipeline reads the
 * description, overrides placement, compiles, checks, enforces strict mode and writes output. The
 * result lands in one immutable Compiled behind a shared pointer. Compilation, CompiledPhase,
 * CompiledTile and CompiledHostTransfer hold that pointer and an index, and look their data up on
 * each attribute access, so any of them keeps the whole compilation alive. `_timeline` rebuilds a
 * phase from Python-side transfers and timings and returns the driver's timeline slices as one
 * NumPy array per field.
 */
#include "bindings.hpp"
#include "tarnwick/driver/description.hpp"
#include "tarnwick/driver/json_reader.hpp"
#include "tarnwick/driver/output.hpp"
#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/timeline.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::python {

namespace {

// A compilation with the description it came from, which its phases and tiles name. The result
// objects of the module share it.
struct Compiled {
    // Read first, then given the placement override, and only after that handed to the pipeline;
    // the phase and host-transfer views index it with the same index as the compilation's lists.
    driver::Description description;
    // Optional so that it can be emplaced only once `description` is final, inside an object
    // already at its lasting address in the shared pointer.
    std::optional<driver::Pipeline> pipeline; // refers to `description`
    // Holds the phases, tiles, host transfers, checks, warnings and stage times that the Python
    // views read.
    driver::Compilation compilation;
    std::string origin; // the description's path, or "<dict>"
};
using CompiledPointer = std::shared_ptr<const Compiled>;

// The object Python sees as Compilation; it holds only the shared pointer, so copies made by
// pybind11 all refer to one compilation.
struct CompilationResult {
    CompiledPointer compiled;
};

// A view of one phase; the same index selects it in compilation.phases and in description.phases,
// so both lists must stay in description order.
struct CompiledPhase {
    CompiledPointer compiled;
    std::size_t index = 0;

    // Unchecked indexing; the index only comes from parts(), bounded by the list's size, or from
    // find_phase.
    [[nodiscard]] const driver::PhaseResult& result() const {
        return compiled->compilation.phases[index];
    }
    [[nodiscard]] const driver::PhaseDescription& described() const {
        return compiled->description.phases[index];
    }
};

// A view of one tile; tiles exist only on the compilation side, so there is no described() here.
struct CompiledTile {
    CompiledPointer compiled;
    std::size_t index = 0;

    [[nodiscard]] const driver::TileArtifacts& result() const {
        return compiled->compilation.tiles[index];
    }
};

// A view of one host transfer, indexed like CompiledPhase into both the compilation and the
// description.
struct CompiledHostTransfer {
    CompiledPointer compiled;
    std::size_t index = 0;

    [[nodiscard]] const driver::HostTransferResult& result() const {
        return compiled->compilation.host_transfers[index];
    }
    [[nodiscard]] const driver::HostTransferDescription& described() const {
        return compiled->description.host_transfers[index];
    }
};

// Wraps text in double quotes for messages and reprs, e.g. p becomes "p".
std::string in_quotes(const std::string& text) {
    return '"' + text + '"';
}

// The compilation's first `count` parts of one kind, each sharing the compilation.
template <class Part>
py::list parts(const CompiledPointer& compiled, std::size_t count) {
    py::list list;
    for (std::size_t i = 0; i < count; ++i) {
        list.append(Part{compiled, i});
    }
    return list;
}

// A phase that fails its independent check is a fault of the library, not of the description.
void require_checks_hold(const Compiled& compiled) {
    // Only phases that have a check are looked at; the first failing one stops the compilation.
    for (const driver::PhaseCheck& check : compiled.compilation.checks) {
        const exchange::PhaseVerification& verification = check.verification;
        if (verification.holds()) {
            continue;
        }
        // For example: phase "p" fails its independent check with 3 violations (a fault of the
        // library, not of the description).
        std::string message =
            "phase " + in_quotes(compiled.description.phases.at(check.phase_index).name) +
            " fails its independent check with " + std::to_string(verification.violation_count) +
            " violations (a fault of the library, not of the description)";
        // The count and the listed violations are separate fields, so the first violation is
        // described only when one is actually listed.
        if (!verification.violations.empty()) {
            message += "; the first: " + exchange::describe(verification.violations.front());
        }
        // An InternalFailure rather than an InputError, so the caller can tell a library fault
        // from a bad description.
        throw InternalFailure(message);
    }
}

// One report of tarnwick.compile's progress, as its callback receives it.
struct ProgressReport {
    // One of the driver's stage names, as stage_name gives it.
    std::string stage;
    std::size_t done = 0;
    std::size_t total = 0;
    std::size_t transfers_done = 0;
    std::size_t transfers_total = 0;
    std::string phase;
};

// What tarnwick.compile was asked for.
struct CompileRequest {
    std::string source; // JSON text, or with `is_path` the path of a description file
    bool is_path = false;
    // A directory to write into; it is checked before any compiling, and is written only after the
    // checks and strict mode pass.
    std::optional<std::string> out;
    // Passed to the pipeline's compile; a phase without a check shows verification as None.
    bool verify = true;
    // With true, the first warning of the compilation is raised as an InputError instead of being
    // returned.
    bool strict = false;
    // The form in which rows are written, and the form the written summary is built for; it is not
    // used when out is unset.
    driver::RowsForm rows = driver::RowsForm::Binary;
    std::optional<driver::Placement> placement; // for every phase, whatever the description says
    py::object progress;                        // a callable, or None
};

// An output fault names the argument `out`, not the tool's option.
[[noreturn]] void rethrow_for_out(const driver::InputError& error) {
    // Only the place "--out" is renamed; every other place and the message pass through unchanged,
    // e.g. ("--out", m) becomes ("out", m).
    throw driver::InputError(error.place() == "--out" ? "out" : error.place(), error.message());
}

// The driver's progress reports, passed to the caller's callback with the GIL held. Every report
// also lets Python handle its signals, so that an interrupt (KeyboardInterrupt) stops a long
// compilation; an exception raised by the callback stops it the same way.
driver::ProgressCallback progress_callback(const py::object& progress) {
    // Captures `progress` by reference, so the py::object must outlive every call;
    // compile_description passes its request's member, which lives through the whole compilation.
    return [&progress](const driver::Progress& report) {
        // compile_description runs the driver with the GIL released, so it has to be taken back
        // before touching Python.
        const py::gil_scoped_acquire acquire;
        // A nonzero result means a Python exception such as KeyboardInterrupt is now set; throwing
        // error_already_set carries it out through the driver to the caller.
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        // With no callback the reports still serve as points where signals are checked.
        if (!progress.is_none()) {
            // The report is copied into owned strings and numbers, so the Python object does not
            // depend on the driver's report after the call.
            progress(ProgressReport{.stage = std::string(driver::stage_name(report.stage)),
                                    .done = report.done,
                                    .total = report.total,
                                    .transfers_done = report.transfers_done,
                                    .transfers_total = report.transfers_total,
                                    .phase = std::string(report.phase)});
        }
    };
}

driver::Description read_description(const CompileRequest& request) {
    // JSON text is parsed and its errors propagate unchanged; only file paths get the path added.
    if (!request.is_path) {
        return driver::parse_description(driver::parse_json_text(request.source));
    }
    // Errors whose place is something else, such as a field of the description, are rethrown as
    // they are.
    try {
        return driver::read_description(request.source);
    } catch (const driver::InputError& error) {
        // A fault of the file as a whole (it cannot be read, or is no JSON) names the file.
        if (!error.place().empty() && !error.place().starts_with("line ")) {
            throw;
        }
        throw driver::InputError(error.place(), request.source + ": " + error.message());
    }
}

// The pipeline on a description, without the GIL but for the progress reports.
CompiledPointer compile_description(const CompileRequest& request) {
    // Allocated first so that the description already sits at its final address when the pipeline
    // is built on it.
    auto compiled = std::make_shared<Compiled>();
    // Built while the GIL is still held; it takes the GIL back itself on every report.
    const driver::ProgressCallback progress = progress_callback(request.progress);
    // Held until the function returns or throws; from here on Python objects are touched only
    // through the progress callback.
    const py::gil_scoped_release release;
    // The output directory is checked before the long compilation, so a bad `out` fails at once.
    if (request.out) {
        try {
            driver::check_output_directory(*request.out);
        } catch (const driver::InputError& error) {
            rethrow_for_out(error);
        }
    }
    // A local record, because the compile call below replaces compiled->compilation along with its
    // times.
    driver::StageTimes times;
    {
        // A report with all counts zero announces the read stage and gives a first chance to stop
        // on an interrupt.
        progress(driver::Progress{.stage = driver::Stage::Read,
                                  .done = 0,
                                  .total = 0,
                                  .transfers_done = 0,
                                  .transfers_total = 0,
                                  .phase = {}});
        // The braces end the timer's scope right after the read, so only reading is counted as the
        // read stage.
        const driver::StageTimer timer(times, driver::Stage::Read);
        compiled->description = read_description(request);
    }
    // Applied before the pipeline is built, so every phase, and the placement attribute of
    // CompiledPhase later, sees the override.
    if (request.placement) {
        for (driver::PhaseDescription& phase : compiled->description.phases) {
            phase.placement = *request.placement;
        }
    }
    compiled->origin = request.is_path ? request.source : "<dict>";
    // Built only on the final description, which stays in place for the pipeline's whole life.
    compiled->pipeline.emplace(compiled->description);
    // Replaces the whole compilation, including its times.
    compiled->compilation = compiled->pipeline->compile(request.verify, progress);
    // Restores the read time measured above, which the pipeline did not see.
    compiled->compilation.times[driver::Stage::Read] = times[driver::Stage::Read];
    // Runs before strict mode and writing, so nothing is written for a compilation whose check
    // fails.
    require_checks_hold(*compiled);
    // Without strict the warnings stay in the compilation for the Python side to read.
    if (request.strict && !compiled->compilation.warnings.empty()) {
        const driver::InputWarning& first = compiled->compilation.warnings.front();
        throw driver::InputError(first.place, first.message + " (an error with strict=True)");
    }
    // The write time goes straight into the compilation's times, since the compilation is final by
    // now.
    if (request.out) {
        const driver::StageTimer timer(compiled->compilation.times, driver::Stage::Write);
        try {
            driver::write_output(
                *request.out, compiled->compilation,
                driver::compilation_summary(compiled->description, compiled->compilation,
                                            compiled->origin, request.rows),
                driver::OutputOptions{.rows = request.rows, .files = {}, .progress = progress});
        } catch (const driver::InputError& error) {
            rethrow_for_out(error);
        }
    }
    return compiled;
}

// Keeps only each transfer's resolved form and offset, dropping its timing and form, in
// description order.
std::vector<exchange::PlacedTransfer> placed_transfers(const driver::PhaseResult& phase) {
    std::vector<exchange::PlacedTransfer> placed;
    placed.reserve(phase.transfers.size());
    for (const driver::PlacedTransferResult& transfer : phase.transfers) {
        placed.push_back({.transfer = transfer.resolved, .offset = transfer.offset});
    }
    return placed;
}

// The slices of a phase given as its placed transfers and their timings, as arrays by field.
py::dict timeline(const py::object& transfers, const py::object& timings, const py::object& tiles) {
    // The argument names are passed along for the conversions' error messages.
    const auto placed = list_of<exchange::PlacedTransfer>(transfers, "transfers");
    const auto landed = list_of<exchange::PhaseTransferTiming>(timings, "timings");
    // For example 3 transfers and 2 timings give "timings: expected one timing per transfer (3),
    // got 2".
    if (placed.size() != landed.size()) {
        throw py::value_error("timings: expected one timing per transfer (" +
                              std::to_string(placed.size()) + "), got " +
                              std::to_string(landed.size()));
    }
    // A phase with only its transfers filled in, so that the driver's timeline functions can be
    // used on data from Python.
    driver::PhaseResult phase;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Each timing must hold one payload start, payload end and horizon per receiver of its
        // transfer, or the slices could not be built.
        const std::size_t receivers = placed[i].transfer.receivers.size();
        const exchange::PhaseTransferTiming& timing = landed[i];
        if (timing.receiver_payload_starts.size() != receivers ||
            timing.receiver_payload_ends.size() != receivers ||
            timing.receiver_horizons.size() != receivers) {
            throw py::value_error("timings[" + std::to_string(i) +
                                  "]: expected one receive window per receiver (" +
                                  std::to_string(receivers) + ")");
        }
        phase.transfers.push_back(
            {.resolved = placed[i].transfer, .offset = placed[i].offset, .timing = timing});
    }
    // With None no tile list is given, and timeline_scope chooses the tiles itself.
    std::optional<std::vector<std::uint16_t>> listed;
    if (!tiles.is_none()) {
        listed = u16_list_from(tiles, "tiles");
    }
    const driver::TimelineScope scope = driver::timeline_scope(phase, listed);
    const std::vector<driver::TimelineSlice> slices = driver::timeline_slices(phase, scope);

    // Seven parallel arrays, one element per slice; kind is narrowed to uint8 and the transfer
    // index to uint32.
    const auto count = static_cast<py::ssize_t>(slices.size());
    py::array_t<std::uint16_t> tile(count);
    py::array_t<std::uint8_t> kind(count);
    py::array_t<std::uint32_t> transfer(count);
    py::array_t<std::uint32_t> row_start(count);
    py::array_t<std::uint32_t> start(count);
    py::array_t<std::uint32_t> end(count);
    py::array_t<std::uint32_t> row_end(count);
    for (py::ssize_t i = 0; i < count; ++i) {
        const driver::TimelineSlice& slice = slices[static_cast<std::size_t>(i)];
        tile.mutable_at(i) = slice.tile;
        kind.mutable_at(i) = static_cast<std::uint8_t>(slice.kind);
        transfer.mutable_at(i) = static_cast<std::uint32_t>(slice.transfer);
        row_start.mutable_at(i) = slice.row_start;
        start.mutable_at(i) = slice.start;
        end.mutable_at(i) = slice.end;
        row_end.mutable_at(i) = slice.row_end;
    }
    // Keyed by field name, so the Python side can build a table or pick fields without a per-slice
    // object.
    py::dict fields;
    fields["tile"] = tile;
    fields["kind"] = kind;
    fields["transfer"] = transfer;
    fields["row_start"] = row_start;
    fields["start"] = start;
    fields["end"] = end;
    fields["row_end"] = row_end;
    return fields;
}

void bind_results(py::module_& module) {
    using namespace pybind11::literals;

    // Read-only, since a report is only a snapshot passed to the callback.
    py::class_<ProgressReport>(module, "Progress",
                               R"(How far tarnwick.compile is, as its progress callback receives it.

stage is one of "read", "resolve", "place", "finish", "verify", "host", "emit" and "write";
done and total count the stage's units (phases, host transfers, tiles or files; total is 0 when
the stage has none); transfers_done and transfers_total the transfers placed so far and in all;
phase the phase being worked on, or "".)")
        .def_readonly("stage", &ProgressReport::stage)
        .def_readonly("done", &ProgressReport::done)
        .def_readonly("total", &ProgressReport::total)
        .def_readonly("transfers_done", &ProgressReport::transfers_done)
        .def_readonly("transfers_total", &ProgressReport::transfers_total)
        .def_readonly("phase", &ProgressReport::phase)
        .def("__repr__", [](const ProgressReport& p) {
            // For example Progress(stage="place", done=2, total=5, transfers_done=7,
            // transfers_total=20, phase="p").
            return "Progress(stage=\"" + p.stage + "\", done=" + std::to_string(p.done) +
                   ", total=" + std::to_string(p.total) +
                   ", transfers_done=" + std::to_string(p.transfers_done) +
                   ", transfers_total=" + std::to_string(p.transfers_total) + ", phase=\"" +
                   p.phase + "\")";
        });

    // A driver type bound directly; its fields are read straight from the tile's memory map.
    py::class_<driver::MemoryRegion>(
        module, "MemoryRegion",
        R"(One stretch of a tile's memory that the program uses: code, an exchange program, a
receive buffer, a host program, ... with what it belongs to and where the description puts it.)")
        .def_readonly("start", &driver::MemoryRegion::start, "The first byte address.")
        .def_readonly("end", &driver::MemoryRegion::end, "The address after the last byte.")
        .def_readonly("kind", &driver::MemoryRegion::kind,
                      "\"code\", \"exchange program\", \"exchange row\", \"receive buffer\", ...")
        .def_readonly(
            "owner", &driver::MemoryRegion::owner,
            "What it belongs to (phase \"p\", transfer \"t\" of phase \"p\", ...), or \"\".")
        .def_readonly("place", &driver::MemoryRegion::place,
                      "Where in the description it comes from.")
        .def("__repr__", [](const driver::MemoryRegion& r) {
            // The owner is appended only when it is not empty.
            return "<MemoryRegion " + driver::hex(r.start, 5) + ".." + driver::hex(r.end, 5) +
                   ": " + r.kind + (r.owner.empty() ? "" : " of " + r.owner) + ">";
        });

    // Every property is recomputed from the shared compilation on each access, so lists returned
    // are fresh copies that Python may change freely.
    py::class_<CompiledPhase>(
        module, "CompiledPhase",
        R"(One phase of a compilation: its transfers where they landed, every tile's program, and the
result of its independent check. The same attributes as a PlannedPhase where they overlap, so the
plots take either.)")
        .def_property_readonly(
            "name", [](const CompiledPhase& p) { return p.described().name; }, "The phase's name.")
        .def_property_readonly(
            "horizon", [](const CompiledPhase& p) { return p.result().programs.event_cycles; },
            "The phase horizon in cycles.")
        .def_property_readonly(
            "transfer_names",
            [](const CompiledPhase& p) {
                // Taken from the description, not the compilation, since the names live there.
                py::list names;
                for (const driver::TransferDescription& transfer : p.described().transfers) {
                    names.append(transfer.name);
                }
                return names;
            },
            "The transfers' names, in description order (\"#3\" for an unnamed one).")
        .def_property_readonly(
            "transfers",
            [](const CompiledPhase& p) { return list_to(placed_transfers(p.result())); },
            "Each transfer resolved, with the offset it was placed at (PlacedTransfer), in "
            "description order.")
        .def_property_readonly(
            "timings",
            [](const CompiledPhase& p) {
                // Each timing is converted on its own, in the same order as the transfers.
                py::list list;
                for (const driver::PlacedTransferResult& transfer : p.result().transfers) {
                    list.append(py::cast(transfer.timing));
                }
                return list;
            },
            "Where each transfer landed (PhaseTransferTiming), in description order.")
        .def_property_readonly(
            "forms",
            [](const CompiledPhase& p) {
                py::list list;
                for (const driver::PlacedTransferResult& transfer : p.result().transfers) {
                    list.append(py::cast(transfer.form));
                }
                return list;
            },
            "How each transfer was assembled (TransferForm), in description order.")
        .def_property_readonly(
            "placement",
            [](const CompiledPhase& p) {
                // Reads the description, which already carries any placement override given to
                // compile.
                return p.described().placement == driver::Placement::InOrder ? "in_order"
                                                                             : "planned";
            },
            "How the transfers were placed: \"planned\" (in an order the library chose) or "
            "\"in_order\" (as described).")
        .def_property_readonly(
            "placement_order",
            [](const CompiledPhase& p) {
                // Inverts the placement positions: positions [2, 0, 1] give order [1, 2, 0], so
                // transfer 1 was placed first.
                const auto& transfers = p.result().transfers;
                std::vector<std::size_t> order(transfers.size());
                for (std::size_t i = 0; i < transfers.size(); ++i) {
                    // at() throws if a position falls outside the transfer count instead of
                    // writing past the vector.
                    order.at(transfers[i].placement_position) = i;
                }
                return py::cast(order);
            },
            "The transfers' indices in description order, in the order they were placed.")
        .def_property_readonly(
            "bound", [](const CompiledPhase& p) { return p.result().bound; },
            "How close the phase comes to what its transfers allow (PhaseBound), measured against "
            "its horizon.")
        .def_property_readonly(
            "programs", [](const CompiledPhase& p) { return p.result().programs; },
            "Every tile's program and horizon (PhasePrograms).")
        .def_property_readonly(
            "active_tiles",
            [](const CompiledPhase& p) { return py::cast(p.result().active_tiles); },
            "The tiles with a program, ascending.")
        .def_property_readonly(
            "verification",
            [](const CompiledPhase& p) -> py::object {
                // A linear search, since checks are listed by phase index and phases without one
                // have none.
                for (const driver::PhaseCheck& check : p.compiled->compilation.checks) {
                    if (check.phase_index == p.index) {
                        return py::cast(check.verification);
                    }
                }
                return py::none();
            },
            "The independent check of the phase (PhaseVerification), or None when compiled with "
            "verify=False.")
        .def("__repr__", [](const CompiledPhase& p) {
            // For example <CompiledPhase "p": 4 transfers, 6 active tiles, horizon 1200 cycles>.
            return "<CompiledPhase " + in_quotes(p.described().name) + ": " +
                   std::to_string(p.result().transfers.size()) + " transfers, " +
                   std::to_string(p.result().active_tiles.size()) + " active tiles, horizon " +
                   std::to_string(p.result().programs.event_cycles) + " cycles>";
        });

    // Properties read the tile's artefacts from the shared compilation on each access.
    py::class_<CompiledTile>(
        module, "CompiledTile",
        "One tile's artefacts: its code and the rows that sit beside it in its memory.")
        .def_property_readonly(
            "tile", [](const CompiledTile& t) { return t.result().tile; }, "The tile (logical).")
        .def_property_readonly("physical_tile",
                               [](const CompiledTile& t) { return t.result().physical_tile; })
        .def_property_readonly(
            "code_bytes",
            [](const CompiledTile& t) {
                // The code's bytes are copied into a Python bytes object of the same length.
                const auto& code = t.result().code;
                return py::bytes(reinterpret_cast<const char*>(code.data()), code.size());
            },
            "The code as bytes (little-endian words), as the .code file holds it.")
        .def_property_readonly(
            "code", [](const CompiledTile& t) { return code_words(t.result().code); },
            "The code as instruction words, a uint32 array, loaded at the description's code "
            "address.")
        .def_property_readonly(
            "rows", [](const CompiledTile& t) { return list_to(t.result().rows); },
            "Every row the tile needs in memory beside its code (PlacedExchangeRow): exchange "
            "programs, "
            "patch tables, host programs and packets; ascending address.")
        .def_property_readonly(
            "memory", [](const CompiledTile& t) { return py::cast(t.result().memory); },
            "The tile's memory map: every region the program uses (MemoryRegion), ascending.")
        .def("__repr__", [](const CompiledTile& t) {
            // Both the logical and the physical tile number are shown, since they can differ.
            return "<CompiledTile " + std::to_string(t.result().tile) + " (physical " +
                   std::to_string(t.result().physical_tile) +
                   "): " + std::to_string(t.result().code.size()) + " bytes of code, " +
                   std::to_string(t.result().rows.size()) + " rows>";
        });

    // Names and the target tile come from the description; placement-derived values come from the
    // compilation.
    py::class_<CompiledHostTransfer>(module, "CompiledHostTransfer",
                                     "One host transfer of a compilation.")
        .def_property_readonly("name",
                               [](const CompiledHostTransfer& h) { return h.described().name; })
        .def_property_readonly(
            "tile", [](const CompiledHostTransfer& h) { return h.described().tile; },
            "The target tile (logical).")
        .def_property_readonly(
            "physical_tile", [](const CompiledHostTransfer& h) { return h.result().physical_tile; })
        .def_property_readonly(
            "xreq_tile", [](const CompiledHostTransfer& h) { return h.result().xreq_tile; },
            "The tile that issues the exchange request (logical).")
        .def_property_readonly(
            "xreq_physical_tile",
            [](const CompiledHostTransfer& h) { return h.result().xreq_physical_tile; })
        .def_property_readonly(
            "combined", [](const CompiledHostTransfer& h) { return h.result().combined; },
            "Whether the target issues its own exchange request.")
        .def_property_readonly(
            "packets", [](const CompiledHostTransfer& h) { return h.result().packets; },
            "Data packets, without a tile-to-host transfer's closing packet.")
        .def_property_readonly(
            "packet_words", [](const CompiledHostTransfer& h) { return h.result().packet_words; })
        .def("__repr__", [](const CompiledHostTransfer& h) {
            return "<CompiledHostTransfer " + in_quotes(h.described().name) + ": tile " +
                   std::to_string(h.described().tile) + ", " + std::to_string(h.result().packets) +
                   " packets>";
        });

    // Its attributes hand out new views of the shared compilation on every access.
    py::class_<CompilationResult>(
        module, "Compilation",
        R"(What tarnwick.compile returns: every phase, host transfer and tile of the description.)")
        .def_property_readonly(
            "phases",
            [](const CompilationResult& c) {
                // One CompiledPhase per compiled phase, each with its index into both lists.
                return parts<CompiledPhase>(c.compiled, c.compiled->compilation.phases.size());
            },
            "The phases (CompiledPhase), in description order.")
        .def(
            "phase",
            [](const CompilationResult& c, const std::string& name) {
                // An unknown name raises KeyError, as a dict lookup would.
                if (const auto index = c.compiled->description.find_phase(name)) {
                    return CompiledPhase{c.compiled, *index};
                }
                throw py::key_error("no phase named " + in_quotes(name));
            },
            "name"_a, "The phase of that name; KeyError when there is none.")
        .def_property_readonly(
            "tiles",
            [](const CompilationResult& c) {
                return parts<CompiledTile>(c.compiled, c.compiled->compilation.tiles.size());
            },
            "Every described tile (CompiledTile), ascending.")
        .def(
            "tile",
            [](const CompilationResult& c, std::uint16_t tile) {
                // A linear search by logical tile number over the compiled tiles.
                const auto& tiles = c.compiled->compilation.tiles;
                for (std::size_t i = 0; i < tiles.size(); ++i) {
                    if (tiles[i].tile == tile) {
                        return CompiledTile{c.compiled, i};
                    }
                }
                throw py::key_error("tile " + std::to_string(tile) + " is not described");
            },
            "tile"_a,
            "The artefacts of one tile (logical number); KeyError for a tile the description does "
            "not describe.")
        .def_property_readonly(
            "host_transfers",
            [](const CompilationResult& c) {
                return parts<CompiledHostTransfer>(c.compiled,
                                                   c.compiled->compilation.host_transfers.size());
            },
            "The host transfers (CompiledHostTransfer), in description order.")
        .def_property_readonly(
            "summary",
            [](const CompilationResult& c) {
                // Built without the rows form compile_description passes when writing; the JSON is
                // dumped and reloaded with Python's json module to give plain dicts and lists.
                const auto summary = driver::compilation_summary(
                    c.compiled->description, c.compiled->compilation, c.compiled->origin);
                return py::module_::import("json").attr("loads")(summary.dump());
            },
            "The summary as a dict: what summary.json holds when the compilation is written.")
        .def_property_readonly(
            "warnings",
            [](const CompilationResult& c) {
                py::list warnings;
                for (const driver::InputWarning& warning : c.compiled->compilation.warnings) {
                    warnings.append(py::make_tuple(warning.place, warning.message));
                }
                return warnings;
            },
            "What the library accepts but is most likely a mistake, as (place, message) pairs; "
            "compile also issues each as a DescriptionWarning.")
        .def_property_readonly(
            "times",
            [](const CompilationResult& c) {
                py::dict times;
                // Every stage gets an entry, in stage order, with its duration converted to
                // seconds as a float.
                for (std::size_t stage = 0; stage < driver::STAGE_COUNT; ++stage) {
                    const auto spent = c.compiled->compilation.times.spent[stage];
                    times[py::str(
                        std::string(driver::stage_name(static_cast<driver::Stage>(stage))))] =
                        std::chrono::duration<double>(spent).count();
                }
                return times;
            },
            "The wall-clock seconds each stage took, by stage name (\"read\", \"place\", ...).")
        .def("__repr__", [](const CompilationResult& c) {
            // For example <Compilation of desc.json: 2 phases, 1 host transfers, 8 tiles>, or
            // "<dict>" for a description given as JSON text.
            const auto& compilation = c.compiled->compilation;
            return "<Compilation of " + c.compiled->origin + ": " +
                   std::to_string(compilation.phases.size()) + " phases, " +
                   std::to_string(compilation.host_transfers.size()) + " host transfers, " +
                   std::to_string(compilation.tiles.size()) + " tiles>";
        });
}

} // namespace

// Registers the result classes, then the two private functions that the Python module's public
// wrappers call.
void bind_driver(py::module_& module) {
    using namespace pybind11::literals;

    // Registered first, so the result classes are known before any function that returns them is
    // defined.
    bind_results(module);
    module.def(
        "_compile",
        [](std::string source, bool is_path, std::optional<std::string> out, bool verify,
           bool strict, const std::string& rows, const std::optional<std::string>& placement,
           py::object progress) {
            // Rows and placement start at their defaults and are set from their strings below.
            CompileRequest request{.source = std::move(source),
                                   .is_path = is_path,
                                   .out = std::move(out),
                                   .verify = verify,
                                   .strict = strict,
                                   .rows = driver::RowsForm::Binary,
                                   .placement = std::nullopt,
                                   .progress = std::move(progress)};
            // An optional compared to a string is equal only when it holds one, so None keeps the
            // description's own placement.
            if (placement == "in_order") {
                request.placement = driver::Placement::InOrder;
            } else if (placement == "planned") {
                request.placement = driver::Placement::Planned;
            } else if (placement) {
                throw py::value_error(
                    "placement: expected \"planned\", \"in_order\" or None, got \"" + *placement +
                    "\"");
            }
            // "bin" keeps the default Binary; any other string than the three is rejected.
            if (rows == "json") {
                request.rows = driver::RowsForm::Json;
            } else if (rows == "both") {
                request.rows = driver::RowsForm::Both;
            } else if (rows != "bin") {
                throw py::value_error("rows: expected \"bin\", \"json\" or \"both\", got \"" +
                                      rows + "\"");
            }
            // Wraps the shared compilation; the views made from it later all share it.
            return CompilationResult{compile_description(request)};
        },
        "source"_a, "is_path"_a, "out"_a, "verify"_a, "strict"_a, "rows"_a, "placement"_a,
        "progress"_a,
        "The pipeline of tarnwick.compile on JSON text or a file's path, without the GIL.");
    // Bound directly; its argument names match the parameters of timeline.
    module.def("_timeline", &timeline, "transfers"_a, "timings"_a, "tiles"_a,
               "The slices of tarnwick.timeline_slices, as arrays by field.");
}

} // namespace tarnwick::python
