/*
 * Implements the command-line subcommands: compile, schedule, disasm, route, verify, memory, host
 * tile and schema. Every run_* function passes its body to guarded, which turns an escaping
 * exception into one message on err and an exit status. Commands that read a description create a
 * Reporter first. It shows progress, polls for interrupts, times stages and prints warnings. They
 * then read the description, build a Pipeline, and compile everything or build one phase. Outputs
 * are written in the Write stage, and finish clears the status line before results go to out.
 */
#include "commands.hpp"

#include "tarnwick/driver/description.hpp"
#include "tarnwick/driver/json_reader.hpp"
#include "tarnwick/driver/listing.hpp"
#include "tarnwick/driver/output.hpp"
#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/rows_file.hpp"
#include "tarnwick/driver/schema.hpp"
#include "tarnwick/driver/timeline.hpp"
#include "tarnwick/driver/trace.hpp"
#include "tarnwick/driver/viewer.hpp"

#include "tarnwick/topology.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <set>
#include <sstream>

namespace tarnwick::cli {

using namespace driver;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Text that is not valid UTF-8 (a file name, say) is written with replacement characters.
constexpr auto json_replace = json::error_handler_t::replace;

// A run stopped by a signal; the exit status is 128 + the signal number.
struct Interrupted {
    // Set from the session's interrupt callback, which reports a nonzero value only once a signal
    // has arrived.
    int signal = 0;
};

// Runs a command body and turns what escapes it into a message and an exit status.
template <class Body>
int guarded(std::ostream& err, const std::string& origin, Body&& body) {
    // The body returns the exit status itself; only failures are translated here.
    try {
        return body();
    } catch (const InputError& error) {
        // A place starting with "--" marks a bad option, so the description path is not prefixed.
        // For example, place "--phase" prints "error: unknown phase ..." while any other place
        // with origin "a.json" prints "error: a.json: ...".
        const bool option = error.place().starts_with("--");
        err << "error: " << (origin.empty() || option ? "" : origin + ": ") << error.what() << '\n';
        return EXIT_BAD_INPUT;
    } catch (const Interrupted& interrupted) {
        err << "tarnwick: interrupted; nothing was written\n";
        // With SIGINT, signal 2, the status is 130, the value a shell reports for such a stop.
        return 128 + interrupted.signal;
    } catch (const std::bad_alloc&) {
        err << "internal error: out of memory\n";
    } catch (const std::exception& error) {
        err << "internal error: " << error.what() << '\n';
    } catch (...) {
        err << "internal error: unknown failure\n";
    }
    // Every internal failure arrives here and shares one status, separate from EXIT_BAD_INPUT.
    return EXIT_INTERNAL;
}

// Appends "s" for every count except exactly one: count(0, "tile") gives "0 tiles" and count(1,
// "tile") gives "1 tile".
std::string count(std::size_t n, std::string_view noun) {
    return std::to_string(n) + ' ' + std::string(noun) + (n == 1 ? "" : "s");
}

std::string in_quotes(std::string_view text) { return '"' + std::string(text) + '"'; }

// snprintf always terminates the buffer, so text longer than 255 characters is cut short rather
// than overflowing.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// Returns the index of the named phase. Otherwise it throws an InputError at --phase that quotes
// every described phase, or says there are none.
std::size_t find_phase(const Description& description, const std::string& name) {
    if (const auto index = description.find_phase(name)) {
        return *index;
    }
    std::string known;
    for (const PhaseDescription& phase : description.phases) {
        known += (known.empty() ? "" : ", ") + in_quotes(phase.name);
    }
    throw InputError("--phase", "unknown phase " + in_quotes(name) +
                                    (known.empty() ? " (the description has no phases)"
                                                   : " (described: " + known + "); give one of them"));
}

// One viewer page per phase, in `directory` inside the output, named after the phase.
std::vector<OutputFile> viewer_pages(const Pipeline& pipeline, const Compilation& compilation,
                                     const fs::path& directory) {
    // Normalising first makes paths such as "pages/../tiles" reduce to "tiles". That path is then
    // rejected, just like an empty, absolute or escaping path, the output root itself, or a name
    // taken by the tiles directory, summary.json or the manifest.
    const fs::path inside = directory.lexically_normal();
    if (directory.empty() || inside.is_absolute() || *inside.begin() == ".." ||
        inside == "." || inside == "tiles" || inside == "summary.json" || inside == MANIFEST_FILE) {
        throw InputError("--html", "the viewer pages go in a directory inside --out, named relative "
                                   "to it (such as \"pages\"), not " + in_quotes(directory.string()));
    }
    std::vector<OutputFile> pages;
    std::set<std::string> taken;
    for (const PhaseResult& phase : compilation.phases) {
        std::string name = pipeline.description().phases.at(phase.phase_index).name;
        // Every character that is not a letter, a digit, '-' or '_' becomes '_', so the phase
        // "load A" gives the page "load_A.html".
        for (char& c : name) {
            const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
            c = plain ? c : '_';
        }
        if (name.empty()) {
            name = "phase";
        }
        // Two phases can sanitise to the same name, such as "a b" and "a_b". The later one gets
        // its phase index appended, so at index 3 it becomes "a_b-3.html".
        if (!taken.insert(name).second) {
            name += "-" + std::to_string(phase.phase_index);
            taken.insert(name);
        }
        // Passing no tile list makes each page cover the whole phase.
        pages.push_back({inside / (name + ".html"), phase_viewer_html(pipeline, phase, std::nullopt)});
    }
    return pages;
}

std::string list_tiles(const std::vector<std::uint16_t>& tiles, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < tiles.size() && i < limit; ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(tiles[i]);
    }
    if (tiles.size() > limit) {
        text += ",... (" + std::to_string(tiles.size()) + ")";
    }
    return text;
}

// Accepts decimal or a "0x"/"0X" hexadecimal form, so "0x1F" gives 31. A bare "0x" is not treated
// as hex and fails, because only its "0" is consumed.
std::uint32_t parse_number(const std::string& text, const std::string& place, std::uint64_t maximum) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The empty text, trailing characters, from_chars overflow and values above `maximum` all end
    // in the same InputError. The value is range-checked in 64 bits before it is narrowed to 32.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > maximum) {
        throw InputError(place, "cannot read " + in_quotes(text) + " as a number from 0 to " +
                                    std::to_string(maximum));
    }
    return static_cast<std::uint32_t>(value);
}

// Progress, timings, warnings and interrupts of one command: the driver reports to it through
// its progress callback, and it draws one status line on a terminal.
class Reporter {
public:
    // start_ is taken at construction, so the total time and the transfer rate both count from the
    // start of the command.
    Reporter(const Session& session, std::ostream& err, std::string origin)
        : session_(session), err_(err), origin_(std::move(origin)),
          start_(std::chrono::steady_clock::now()) {}
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    // Clears the status line even when an exception unwinds the command, so an error message never
    // shares a line with it.
    ~Reporter() { clear_line(); }

    // The session's interrupt hook is optional. When it reports a signal, Interrupted unwinds the
    // whole command up to guarded.
    void poll() const {
        if (session_.interrupted) {
            if (const int signal = session_.interrupted()) {
                throw Interrupted{signal};
            }
        }
    }

    // The callback holds `this`, so it must not be used after the Reporter is gone. It polls on
    // every report, so interrupts are noticed during long driver work, and it draws only when
    // progress is on and quiet is off.
    [[nodiscard]] ProgressCallback callback() {
        return [this](const Progress& progress) {
            poll();
            if (session_.progress && !session_.quiet) {
                draw(progress);
            }
        };
    }

    // Runs `body` as the given stage, adding its time.
    template <class Body>
    auto stage(Stage stage, Body&& body) {
        // Checks for an interrupt before the stage starts. The timer lives until body returns, so
        // the whole call is counted toward `stage`.
        poll();
        const StageTimer timer(times_, stage);
        return body();
    }

    // Folds in per-stage times that the driver measured itself, such as those inside compile or
    // build_phase.
    void add_times(const StageTimes& times) {
        for (std::size_t i = 0; i < STAGE_COUNT; ++i) {
            times_.spent[i] += times.spent[i];
        }
    }

    // Prints the warnings, or with --strict stops at the first as a fault of the input.
    void warn(const std::vector<InputWarning>& warnings) {
        if (warnings.empty()) {
            return;
        }
        // The status line is erased first, so warning text is not appended to it.
        clear_line();
        if (session_.strict) {
            const InputWarning& first = warnings.front();
            // Under --strict only the first warning is reported, and it is raised as an input
            // error.
            throw InputError(first.place, first.message + " (an error under --strict)");
        }
        for (const InputWarning& warning : warnings) {
            err_ << "warning: " << origin_ << (origin_.empty() ? "" : ": ") << warning.place << ": "
                 << warning.message << '\n';
        }
    }

    // Clears the status line and prints the timings when asked.
    void finish() {
        clear_line();
        if (!session_.timings) {
            return;
        }
        using ms = std::chrono::duration<double, std::milli>;
        // The elapsed time since construction. The "other" row below is this total minus the
        // summed stages, which covers time no stage claimed.
        const auto total = std::chrono::steady_clock::now() - start_;
        err_ << "timings (wall clock):\n";
        std::chrono::nanoseconds counted{};
        for (std::size_t i = 0; i < STAGE_COUNT; ++i) {
            counted += times_.spent[i];
            err_ << format("  %-8s %10.1f ms\n", std::string(stage_name(static_cast<Stage>(i))).c_str(),
                           ms(times_.spent[i]).count());
        }
        err_ << format("  %-8s %10.1f ms\n", "other", ms(total - counted).count())
             << format("  %-8s %10.1f ms\n", "total", ms(total).count());
    }

private:
    void draw(const Progress& progress) {
        // Each new stage is shown; within a stage, at most ten lines a second.
        const auto now = std::chrono::steady_clock::now();
        // Draws the first report, and any report whose stage differs from the last one drawn.
        // Otherwise it skips reports that come within 100 ms of the last draw.
        if (drawn_ && progress.stage == last_stage_ && now - last_draw_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_draw_ = now;
        last_stage_ = progress.stage;
        std::string text = "tarnwick: " + std::string(stage_name(progress.stage));
        switch (progress.stage) {
        case Stage::Resolve:
        case Stage::Place:
        case Stage::Finish:
        case Stage::Verify: {
            // done counts finished phases, so the phase in progress is done + 1: done 0 of 3 shows
            // "phase 1/3".
            text += " phase " + std::to_string(progress.done + 1) + "/" + std::to_string(progress.total) +
                    " " + in_quotes(progress.phase);
            const double seconds = std::chrono::duration<double>(now - start_).count();
            if (progress.transfers_total > 0) {
                text += ", " + thousands(progress.transfers_done) + "/" +
                        thousands(progress.transfers_total) + " transfers";
                // The rate is shown only after half a second, measured from the command's start
                // rather than the stage's.
                if (seconds > 0.5) {
                    text += ", " + thousands(static_cast<std::uint64_t>(
                                       static_cast<double>(progress.transfers_done) / seconds)) +
                            " transfers/s";
                }
            }
            break;
        }
        default:
            if (progress.total > 0) {
                text += " " + thousands(progress.done) + "/" + thousands(progress.total);
            }
        }
        // The carriage return and the ANSI erase-to-end-of-line sequence let each status line
        // overwrite the previous one in place.
        err_ << "\r\033[K" << text << std::flush;
        drawn_ = true;
    }

    void clear_line() {
        if (drawn_) {
            err_ << "\r\033[K" << std::flush;
            drawn_ = false;
        }
    }

    const Session& session_;
    std::ostream& err_;
    std::string origin_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
    // Only meaningful once drawn_ is set; before the first draw, the stage comparison is skipped.
    Stage last_stage_ = Stage::Read;
    bool drawn_ = false;
    StageTimes times_;
};

// Reports the Read stage before reading starts, so the status line names the stage while the read
// runs. That report also polls for an interrupt.
Description read_timed(Reporter& reporter, const fs::path& path) {
    // Reading a large description takes seconds of its own: say so before it starts.
    reporter.callback()(Progress{.stage = Stage::Read, .done = 0, .total = 0, .transfers_done = 0,
                                 .transfers_total = 0, .phase = {}});
    return reporter.stage(Stage::Read, [&] { return read_description(path); });
}

// The description, with `--placement` (in-order or planned), when given, for every phase.
Description read_placed(Reporter& reporter, const fs::path& path,
                        const std::optional<std::string>& placement) {
    Description description = read_timed(reporter, path);
    if (placement) {
        for (PhaseDescription& phase : description.phases) {
            // Any value other than "in-order" selects planned placement; the override replaces the
            // placement written in every phase.
            phase.placement = *placement == "in-order" ? Placement::InOrder : Placement::Planned;
        }
    }
    return description;
}

// Maps the --rows text to its form. Any other text is an input error at --rows.
RowsForm rows_form(const std::string& text) {
    if (text == "bin") {
        return RowsForm::Binary;
    }
    if (text == "json") {
        return RowsForm::Json;
    }
    if (text == "both") {
        return RowsForm::Both;
    }
    throw InputError("--rows", "unknown form " + in_quotes(text) + "; give bin, json or both");
}

// An absent --tiles yields an empty set, which the callers treat as "show everything". Duplicate
// tiles collapse in the set, and parse errors are re-raised at --tiles.
std::set<std::uint16_t> tile_filter(const std::optional<std::string>& tiles, std::uint16_t count) {
    std::set<std::uint16_t> filter;
    if (tiles) {
        try {
            for (const std::uint16_t tile : parse_tile_list(*tiles, count)) {
                filter.insert(tile);
            }
        } catch (const InputError& error) {
            throw InputError("--tiles", error.message());
        }
    }
    return filter;
}

// Whether a transfer touches a tile of the filter (an empty filter keeps everything).
bool shown(const std::set<std::uint16_t>& filter, const PlacedTransferResult& placed) {
    // A transfer is shown when its source, its reserved source if present, or any receiver is in
    // the filter.
    if (filter.empty() || filter.contains(placed.resolved.source) ||
        (placed.resolved.reserved_source && filter.contains(*placed.resolved.reserved_source))) {
        return true;
    }
    return std::any_of(placed.resolved.receivers.begin(), placed.resolved.receivers.end(),
                       [&](std::uint16_t tile) { return filter.contains(tile); });
}

void print_schedule_table(const Pipeline& pipeline, const PhaseResult& phase,
                          const std::set<std::uint16_t>& filter, std::ostream& out) {
    // Prints the phase header and the bound line, then one row per shown transfer and one row per
    // active tile in the filter.
    const PhaseDescription& described = pipeline.description().phases[phase.phase_index];
    out << "phase " << in_quotes(described.name) << ": " << count(phase.transfers.size(), "transfer")
        << ", " << count(phase.active_tiles.size(), "active tile") << ", horizon " << phase.programs.event_cycles
        << " cycles";
    if (!filter.empty()) {
        out << " (showing the transfers and tiles of --tiles)";
    }
    const exchange::PhaseBound& bound = phase.bound;
    out << "\nplaced " << (described.placement == Placement::InOrder ? "in order" : "as planned")
        << ": lower bound " << bound.lower_bound << " cycles, efficiency "
        << format("%.3f", bound.efficiency) << ", "
        << (bound.critical_tile ? "critical tile " + std::to_string(*bound.critical_tile)
                                : std::string("no single tile sets the bound"))
        << "\n\n";
    out << format("%-16s %6s  %-20s %6s %7s  %-16s %8s\n", "transfer", "source", "receivers",
                  "items", "offset", "payload", "horizon");
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        const PlacedTransferResult& placed = phase.transfers[i];
        if (!shown(filter, placed)) {
            continue;
        }
        // The payload window is written half-open, from payload_start up to but not including
        // payload_end.
        const std::string window =
            format("[%u, %u)", placed.timing.payload_start, placed.timing.payload_end);
        // Transfer names are taken by position, so phase.transfers must follow the order of the
        // described transfers.
        out << format("%-16s %6u  %-20s %6u %7u  %-16s %8u\n", described.transfers[i].name.c_str(),
                      static_cast<unsigned>(placed.resolved.source),
                      list_tiles(placed.resolved.receivers, 4).c_str(), placed.resolved.words,
                      placed.offset, window.c_str(), placed.timing.horizon);
    }
    out << '\n' << format("%6s %9s %8s %6s\n", "tile", "physical", "horizon", "words");
    for (const std::uint16_t tile : phase.active_tiles) {
        if (!filter.empty() && !filter.contains(tile)) {
            continue;
        }
        // Each active tile's program pointer is dereferenced here without a check, so every active
        // tile must have a program.
        out << format("%6u %9u %8u %6zu\n", static_cast<unsigned>(tile),
                      static_cast<unsigned>(pipeline.topology().logical_to_physical[tile]),
                      phase.programs.tile_event_cycles[tile], phase.programs.programs[tile]->size());
    }
}

// The phase summary of `schedule --json`, keeping the transfers and tiles of the filter.
json filtered_phase_summary(const Description& description, const PhaseResult& phase,
                            const std::set<std::uint16_t>& filter) {
    // Entries are matched by position: summary["transfers"][i] belongs to phase.transfers[i].
    // Tiles are matched by their "tile" field.
    json summary = phase_summary(description, phase, nullptr);
    if (filter.empty()) {
        return summary;
    }
    json transfers = json::array();
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        if (shown(filter, phase.transfers[i])) {
            transfers.push_back(summary["transfers"][i]);
        }
    }
    json tiles = json::array();
    for (const json& tile : summary["tiles"]) {
        if (filter.contains(tile["tile"].get<std::uint16_t>())) {
            tiles.push_back(tile);
        }
    }
    summary["transfers"] = std::move(transfers);
    summary["tiles"] = std::move(tiles);
    return summary;
}

} // namespace

// For each failing phase, prints at most the first ten violations and then the number left. With
// 25 violations and 10 listed, that is "... and 15 more". Returns false if any phase failed.
bool report_check_failures(const Description& description, std::span<const PhaseCheck> checks,
                           std::ostream& err) {
    bool holds = true;
    for (const PhaseCheck& check : checks) {
        const auto& verification = check.verification;
        if (verification.holds()) {
            continue;
        }
        holds = false;
        err << "error: phase " << in_quotes(description.phases.at(check.phase_index).name)
            << " fails its independent check with " << count(verification.violation_count, "violation")
            << " (a fault of the library, not of the input); the first ones:\n";
        const std::size_t shown = std::min<std::size_t>(verification.violations.size(), 10);
        for (std::size_t i = 0; i < shown; ++i) {
            err << "  " << exchange::describe(verification.violations[i]) << '\n';
        }
        if (verification.violation_count > shown) {
            err << "  ... and " << verification.violation_count - shown << " more\n";
        }
    }
    return holds;
}

// The --rows form and the output directory are checked before the description is read, so bad
// options fail before any compilation work.
int run_compile(const CompileCommand& command, const Session& session, std::ostream& out,
                std::ostream& err) {
    const std::string origin = command.description.string();
    return guarded(err, origin, [&] {
        Reporter reporter(session, err, origin);
        const RowsForm rows = rows_form(command.rows);
        check_output_directory(command.out);
        const Description description =
            read_placed(reporter, command.description, command.placement);
        const Pipeline pipeline(description);
        // command.verify decides whether the independent checks run as part of compilation.
        const Compilation compilation = pipeline.compile(command.verify, reporter.callback());
        reporter.add_times(compilation.times);
        reporter.warn(compilation.warnings);
        // A failed check is a library fault. The command stops with EXIT_INTERNAL before anything
        // is written.
        if (!report_check_failures(description, compilation.checks, err)) {
            return EXIT_INTERNAL;
        }
        std::vector<OutputFile> pages;
        if (command.html) {
            // The page paths are copied out because the pages themselves are moved into the output
            // options below.
            pages = viewer_pages(pipeline, compilation, *command.html);
        }
        std::vector<fs::path> page_paths;
        for (const OutputFile& page : pages) {
            page_paths.push_back(page.path);
        }
        reporter.stage(Stage::Write, [&] {
            write_output(command.out, compilation,
                         compilation_summary(description, compilation, origin, rows),
                         OutputOptions{.rows = rows, .files = std::move(pages), .progress = reporter.callback()});
        });
        // Clears the status line and prints timings before the summary goes to out.
        reporter.finish();
        if (session.quiet) {
            return EXIT_OK;
        }

        out << "compiled " << origin << " into " << command.out.string() << '\n';
        for (std::size_t i = 0; i < compilation.phases.size(); ++i) {
            const PhaseResult& phase = compilation.phases[i];
            out << "  phase " << in_quotes(description.phases[i].name) << ": "
                << count(phase.transfers.size(), "transfer") << ", "
                << count(phase.active_tiles.size(), "active tile") << ", horizon " << phase.programs.event_cycles << " cycles";
            // Checks are matched to phases by position. A phase without one gets no "verified"
            // note.
            if (i < compilation.checks.size()) {
                const auto& verification = compilation.checks[i].verification;
                out << ", verified (" << verification.captures_checked << " captures on "
                    << verification.tiles_checked << " tiles)";
            }
            out << '\n';
        }
        // Host transfer results pair by position with the described host transfers.
        for (std::size_t i = 0; i < compilation.host_transfers.size(); ++i) {
            const HostTransferResult& host = compilation.host_transfers[i];
            const HostTransferDescription& described = description.host_transfers[i];
            out << "  host transfer " << in_quotes(described.name) << ": "
                << (described.direction == HostDirection::HostToTile ? "host to tile " : "tile ")
                << described.tile
                << (described.direction == HostDirection::HostToTile ? "" : " to host") << ", "
                << described.bytes << " bytes in " << count(host.packets, "packet")
                << (described.direction == HostDirection::TileToHost ? " and the closing packet, "
                                                                     : ", ")
                << (host.combined ? "request issued by the tile itself"
                                  : "request issued by tile " + std::to_string(host.xreq_tile))
                << '\n';
        }
        // Totals code bytes and exchange rows over every compiled tile.
        std::size_t code_bytes = 0;
        std::size_t row_count = 0;
        for (const TileArtifacts& tile : compilation.tiles) {
            code_bytes += tile.code.size();
            row_count += tile.rows.size();
        }
        out << "  " << count(compilation.tiles.size(), "tile") << ": " << code_bytes << " bytes of code, "
            << row_count << " exchange rows\n";
        for (std::size_t i = 0; i < page_paths.size(); ++i) {
            out << (i == 0 ? "  viewer pages: " : ", ") << page_paths[i].string();
        }
        out << (page_paths.empty() ? "" : "\n");
        if (!command.verify) {
            out << "  (phases not verified: --no-verify)\n";
        }
        return EXIT_OK;
    });
}

int run_schedule(const ScheduleCommand& command, const Session& session, std::ostream& out,
                 std::ostream& err) {
    const std::string origin = command.description.string();
    return guarded(err, origin, [&] {
        Reporter reporter(session, err, origin);
        // Rejects the conflicting pair before any output path is claimed or any work is done.
        if (command.json && command.listing) {
            throw InputError("--json", "--json prints the phase's summary, not listings; leave out "
                                       "--listing, or --json");
        }
        // Every output path is claimed before anything is computed or written.
        OutputFiles files;
        // files.add returns the index used by the later write. The 0 given for an absent option is
        // never used, because each write sits under the same condition.
        const std::size_t trace_file = command.trace ? files.add(*command.trace, "--trace") : 0;
        const std::size_t svg_file = command.svg ? files.add(*command.svg, "--svg") : 0;
        const std::size_t html_file = command.html ? files.add(*command.html, "--html") : 0;

        const Description description =
            read_placed(reporter, command.description, command.placement);
        const Pipeline pipeline(description);
        // The phase and the --tiles list are resolved before the phase is built, so bad names fail
        // early.
        const std::size_t index = find_phase(description, command.phase);
        const std::set<std::uint16_t> filter = tile_filter(command.tiles, description.tile_count);
        const PhaseResult phase = pipeline.build_phase(index, reporter.callback());
        reporter.add_times(phase.times);
        reporter.warn(phase.warnings);
        // With --tiles, the timeline is limited to the filter's tiles, already sorted by the set.
        // Without it, the whole phase is covered.
        const TimelineScope scope = timeline_scope(
            phase, command.tiles ? std::optional(std::vector<std::uint16_t>(filter.begin(), filter.end()))
                                 : std::nullopt);
        if (command.svg) {
            // The SVG size is checked before any file content is produced.
            check_svg_limits(pipeline, phase, scope);
        }
        std::size_t flows_left_out = 0;
        if (command.trace) {
            PhaseTrace trace = phase_trace(pipeline, phase, scope);
            flows_left_out = trace.flows_left_out;
            // Content handed to files here is committed together in the Write stage below.
            files.write(trace_file, trace.text);
        }
        if (command.svg) {
            files.write(svg_file, phase_svg(pipeline, phase, scope));
        }
        if (command.html) {
            files.write(html_file, phase_viewer_html(pipeline, phase, command.tiles));
        }
        // A final check, so an interrupt arriving after the last progress report still stops the
        // command before commit.
        reporter.poll();
        reporter.stage(Stage::Write, [&] { files.commit(); });
        reporter.finish();

        if (command.json) {
            // Indented by two, with non-ASCII text kept, and invalid UTF-8 replaced instead of
            // throwing.
            out << filtered_phase_summary(description, phase, filter).dump(2, ' ', false, json_replace) << '\n';
            return EXIT_OK;
        }
        print_schedule_table(pipeline, phase, filter, out);
        if (command.listing) {
            // With a filter, every filtered tile is listed, even idle ones; without one, only the
            // active tiles are listed.
            const std::vector<std::uint16_t> listed =
                filter.empty() ? phase.active_tiles : std::vector<std::uint16_t>(filter.begin(), filter.end());
            for (const std::uint16_t tile : listed) {
                const auto& program = phase.programs.programs[tile];
                out << "\ntile " << tile << " (physical "
                    << pipeline.topology().logical_to_physical[tile] << ")";
                if (!program) {
                    out << ": idle in this phase\n";
                    continue;
                }
                // With a binding, the listing shows absolute addresses from the program's base.
                // Without one, base stays empty.
                const PhaseBinding* binding = pipeline.binding(index, tile);
                std::optional<std::uint32_t> base;
                if (binding != nullptr) {
                    base = binding->program_address;
                    out << ", program at " << hex(*base, 5);
                }
                out << ", horizon " << phase.programs.tile_event_cycles[tile] << " cycles\n";
                const auto listing = format_listing(*program, base, "  ");
                // The program was built by the library, so a decode failure is raised as an
                // internal error, not an input error.
                if (!listing) {
                    throw std::runtime_error("the program of tile " + std::to_string(tile) +
                                             " does not decode: " + to_string(listing.error()));
                }
                out << *listing;
            }
        }
        if (command.trace) {
            out << "\nwrote the trace to " << command.trace->string();
            if (flows_left_out != 0) {
                out << " without its " << flows_left_out << " flow arrows (more than "
                    << TRACE_FLOW_CAP << "; --tiles picks tiles whose arrows are written)";
            }
            out << '\n';
        }
        if (command.svg) {
            // Only the first of these file notes is preceded by a blank line.
            out << (command.trace ? "" : "\n") << "wrote the timeline to " << command.svg->string()
                << '\n';
        }
        if (command.html) {
            out << (command.trace || command.svg ? "" : "\n") << "wrote the viewer to "
                << command.html->string() << '\n';
        }
        return EXIT_OK;
    });
}

namespace {

enum class WordKind : std::uint8_t { Exchange, Code };

// Lists the rows of a tile's rows file, each decoded from its own address. Rows that are not
// exchange programs (packet words, patch tables) are shown as words.
void list_rows(const TileRows& rows, std::ostream& out) {
    out << "tile " << rows.tile << " (physical " << rows.physical_tile << "): "
        << count(rows.rows.size(), "row") << '\n';
    for (const auto& row : rows.rows) {
        out << "\nrow at " << hex(row.address, 5) << ", " << count(row.words.size(), "word");
        const auto listing = format_listing(row.words, row.address, "  ");
        if (listing) {
            out << ":\n" << *listing;
            continue;
        }
        out << ", not an exchange program (" << to_string(listing.error()) << "):\n";
        for (std::size_t i = 0; i < row.words.size(); ++i) {
            out << (i % 8 == 0 ? "  " : " ") << hex(row.words[i], 8) << (i % 8 == 7 ? "\n" : "");
        }
        if (row.words.size() % 8 != 0) {
            out << '\n';
        }
    }
}

} // namespace

int run_disasm(const DisasmCommand& command, std::ostream& out, std::ostream& err) {
    // The origin is empty because every error raised here names its own place, such as a file
    // name, an option or a word argument.
    return guarded(err, "", [&] {
        std::optional<WordKind> kind;
        if (command.kind) {
            // Any --kind other than "code" selects exchange words.
            kind = *command.kind == "code" ? WordKind::Code : WordKind::Exchange;
        }
        std::vector<std::uint32_t> words;
        if (command.file) {
            const std::string name = command.file->string();
            if (fs::is_directory(*command.file)) {
                throw InputError(name, "is a directory; give a file of words or a tile's rows file");
            }
            std::ifstream in(*command.file, std::ios::binary);
            if (!in) {
                throw InputError(name, "cannot open the file");
            }
            // Reads the whole file as bytes; the same text is viewed as raw bytes for the binary
            // checks.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            // A .code file holds little-endian words as compile writes them, by default tile code.
            const bool code_file = name.ends_with(".code");
            if (!kind && code_file) {
                kind = WordKind::Code;
            }
            // A rows file is binary or a JSON object; a list of words never starts with '{'.
            const std::size_t first = text.find_first_not_of(" \t\r\n");
            // --kind code or a .code name forces plain words. Otherwise, a binary rows header, a
            // .rows.json name or a leading '{' marks a rows file.
            const bool rows_file = !code_file && kind != WordKind::Code &&
                                   (is_rows_binary(bytes) || name.ends_with(".rows.json") ||
                                    (first != std::string::npos && text[first] == '{'));
            if (rows_file) {
                // The error is placed at --base when it is given, and otherwise at the first word
                // argument.
                if (!command.words.empty() || command.base) {
                    throw InputError(command.base ? "--base" : "word argument 1",
                                     "a rows file gives its own addresses and words; leave out "
                                     "--base and the words");
                }
                list_rows(decode_rows(bytes, name), out);
                return EXIT_OK;
            }
            // .code files are read as little-endian binary words, and any other file as
            // hexadecimal text.
            words = code_file ? read_code_words(text, name) : parse_hex_words(text, name);
        }
        // Word arguments are appended after any file words. A parse error is re-placed at the
        // argument's 1-based position.
        for (std::size_t i = 0; i < command.words.size(); ++i) {
            try {
                const auto parsed = parse_hex_words(command.words[i], "");
                words.insert(words.end(), parsed.begin(), parsed.end());
            } catch (const InputError& error) {
                throw InputError("word argument " + std::to_string(i + 1), error.message());
            }
        }
        if (words.empty()) {
            throw InputError("", "no words to decode: give hexadecimal words or --file");
        }
        std::optional<std::uint32_t> base;
        if (command.base) {
            base = parse_number(*command.base, "--base", 0xFFFF'FFFFull);
            // Addresses must be multiples of 4, because instructions are whole words.
            if (*base % 4 != 0) {
                throw InputError("--base", "the base address " + hex(*base) +
                                               " is not a multiple of 4; instructions are words");
            }
        }
        if (kind == WordKind::Code) {
            // span is the byte distance from the first word's address to the last word's. words is
            // non-empty here, so size() - 1 cannot wrap. The sum below is done in 64 bits.
            const std::uint64_t span = 4ull * (words.size() - 1);
            // For example, three words give a span of 8. A base of 0xFFFFFFF8 would end at
            // 0x100000000 and is rejected, with 0xFFFFFFF4 offered as the largest base.
            if (base && *base + span > 0xFFFF'FFFFull) {
                throw InputError("--base", "the " + count(words.size(), "word") + " from " +
                                               hex(*base) +
                                               " run past the 32-bit address space; give a base "
                                               "of at most " +
                                               hex(0xFFFF'FFFCull - span));
            }
            out << format_code_listing(words, base);
            return EXIT_OK;
        }
        // Exchange words come from the user, so a decode failure is an input error.
        const auto listing = format_listing(words, base);
        if (!listing) {
            throw InputError("", "the decoder rejects the words: " + to_string(listing.error()));
        }
        out << *listing;
        return EXIT_OK;
    });
}

int run_route(const RouteCommand& command, std::ostream& out, std::ostream& err) {
    return guarded(err, "", [&] {
        const topology::Topology topology = topology::Topology::v600();
        // SRC and DST are limited to 0..last; the topology computations below use the physical
        // numbers.
        const auto last = topology.tile_count() - 1;
        const auto source = static_cast<std::uint16_t>(parse_number(command.source, "SRC", last));
        const auto destination =
            static_cast<std::uint16_t>(parse_number(command.destination, "DST", last));
        const std::uint16_t sp = topology.logical_to_physical[source];
        const std::uint16_t dp = topology.logical_to_physical[destination];
        const std::int32_t displacement = topology::route_displacement(sp, dp);
        const std::int32_t mux = topology::time_to_mux(sp, dp);
        const std::int32_t pair_arrival = topology::paired_time_to_mux(sp, dp);
        if (command.json) {
            // Builds the JSON object for one tile, giving its logical and physical numbers and its
            // physical coordinates.
            const auto tile = [](std::uint16_t logical, std::uint16_t physical) {
                return json{{"tile", logical},
                            {"physical_tile", physical},
                            {"row", topology::physical_row(physical)},
                            {"column_group", topology::physical_column_group(physical)},
                            {"lane_bits", topology::physical_lane_bits(physical)}};
            };
            const json document = {
                {"source", tile(source, sp)},
                {"destination", tile(destination, dp)},
                {"displacement", displacement},
                {"direction", topology::direction(sp, dp)},
                {"time_to_mux", mux},
                {"pair_arrival", pair_arrival},
                {"pair", topology::pair_partner(sp) == dp},
            };
            out << document.dump(2) << '\n';
            return EXIT_OK;
        }
        const auto describe = [](std::uint16_t physical) {
            return format("physical %4u (row %2u, column group %2u, lane bits %u)",
                          static_cast<unsigned>(physical), topology::physical_row(physical),
                          topology::physical_column_group(physical),
                          topology::physical_lane_bits(physical));
        };
        out << format("source       tile %4u  ", static_cast<unsigned>(source)) << describe(sp) << '\n'
            << format("destination  tile %4u  ", static_cast<unsigned>(destination)) << describe(dp)
            << '\n'
            << format("displacement %d, direction %u\n", displacement, topology::direction(sp, dp))
            << format("time to mux  %d cycles (a word issued %d cycles after the sender's sync "
                      "reaches the multiplexer at cycle %d)\n",
                      mux, topology::MUX_ARRIVAL_CYCLE - mux, topology::MUX_ARRIVAL_CYCLE)
            << format("pair arrival %d cycles (time by which both tiles of the destination's pair "
                      "have it)\n",
                      pair_arrival);
        if (topology::pair_partner(sp) == dp) {
            out << "the two tiles form a pair\n";
        }
        // The same tile is allowed as input: the report is still printed and the exit status stays
        // EXIT_OK.
        if (source == destination) {
            out << "note: source and destination are the same tile; no transfer can join them\n";
        }
        return EXIT_OK;
    });
}

int run_verify(const VerifyCommand& command, const Session& session, std::ostream& out,
               std::ostream& err) {
    const std::string origin = command.description.string();
    return guarded(err, origin, [&] {
        Reporter reporter(session, err, origin);
        const Description description =
            read_placed(reporter, command.description, command.placement);
        const Pipeline pipeline(description);
        // Either the one phase from --phase or every described phase, in description order.
        std::vector<std::size_t> phases;
        if (command.phase) {
            phases.push_back(find_phase(description, *command.phase));
        } else {
            for (std::size_t i = 0; i < description.phases.size(); ++i) {
                phases.push_back(i);
            }
        }
        bool holds = true;
        // Text is buffered, so nothing reaches out until every phase is checked and the status
        // line is cleared; then either JSON or text is printed.
        std::ostringstream text;
        json reports = json::array();
        for (const std::size_t index : phases) {
            const PhaseResult phase = pipeline.build_phase(index, reporter.callback());
            reporter.add_times(phase.times);
            reporter.warn(phase.warnings);
            // Verification runs inside the Verify stage, so its time appears in the timings.
            const PhaseCheck check = reporter.stage(Stage::Verify, [&] { return pipeline.verify(phase); });
            const auto& verification = check.verification;
            // Every selected phase is checked, even after one fails.
            holds = holds && verification.holds();
            json violations = json::array();
            for (const auto& violation : verification.violations) {
                violations.push_back(exchange::describe(violation));
            }
            // "violations" is the full count, while "first_violations" holds only the violations
            // the verification kept.
            reports.push_back({
                {"name", description.phases[index].name},
                {"transfers", phase.transfers.size()},
                {"horizon", phase.programs.event_cycles},
                {"holds", verification.holds()},
                {"captures_checked", verification.captures_checked},
                {"tiles_checked", verification.tiles_checked},
                {"violations", verification.violation_count},
                {"first_violations", std::move(violations)},
            });
            text << "phase " << in_quotes(description.phases[index].name) << ": "
                 << count(phase.transfers.size(), "transfer") << ", horizon " << phase.programs.event_cycles
                 << " cycles\n"
                 << "  " << exchange::describe(verification) << '\n';
            for (const auto& violation : verification.violations) {
                text << "  " << exchange::describe(violation) << '\n';
            }
            if (verification.violation_count > verification.violations.size()) {
                text << "  ... and " << verification.violation_count - verification.violations.size()
                     << " more\n";
            }
        }
        reporter.finish();
        if (command.json) {
            out << json{{"holds", holds}, {"phases", std::move(reports)}}.dump(2, ' ', false, json_replace)
                << '\n';
        } else {
            out << text.str();
        }
        // A failed check is reported as a library fault, with EXIT_INTERNAL.
        return holds ? EXIT_OK : EXIT_INTERNAL;
    });
}

int run_memory(const MemoryCommand& command, const Session& session, std::ostream& out,
               std::ostream& err) {
    const std::string origin = command.description.string();
    return guarded(err, origin, [&] {
        Reporter reporter(session, err, origin);
        // --tile is read up to 0xFFFF before any work. Whether it is a real tile is checked
        // against the compiled tiles below.
        const auto tile = static_cast<std::uint16_t>(parse_number(command.tile, "--tile", 0xFFFF));
        const Description description = read_timed(reporter, command.description);
        const Pipeline pipeline(description);
        // Compiles without verification and with each phase's own placement, because read_timed
        // applies no --placement.
        const Compilation compilation = pipeline.compile(false, reporter.callback());
        reporter.add_times(compilation.times);
        reporter.warn(compilation.warnings);
        reporter.finish();
        const auto found = std::find_if(compilation.tiles.begin(), compilation.tiles.end(),
                                        [&](const TileArtifacts& t) { return t.tile == tile; });
        if (found == compilation.tiles.end()) {
            std::vector<std::uint16_t> described;
            for (const TileArtifacts& t : compilation.tiles) {
                described.push_back(t.tile);
            }
            // The message lists at most the first eight compiled tiles, plus their total count.
            throw InputError("--tile", "tile " + std::to_string(tile) + " is not described (described: " +
                                           list_tiles(described, 8) + "); give a described tile");
        }
        if (command.json) {
            out << json{{"tile", found->tile}, {"physical_tile", found->physical_tile},
                        {"memory", memory_map(*found)}}
                       .dump(2, ' ', false, json_replace)
                << '\n';
            return EXIT_OK;
        }
        out << "tile " << found->tile << " (physical " << found->physical_tile << "): "
            << count(found->memory.size(), "region") << '\n';
        for (const MemoryRegion& region : found->memory) {
            // The region's kind, followed by "of" and its owner when an owner is named.
            const std::string what = region.owner.empty() ? region.kind : region.kind + " of " + region.owner;
            // The size is end minus start, so end is the first address past the region.
            out << format("  %s..%s %7llu bytes  ", hex(region.start, 5).c_str(), hex(region.end, 5).c_str(),
                          static_cast<unsigned long long>(region.end - region.start))
                << what << "  (" << region.place << ")\n";
        }
        return EXIT_OK;
    });
}

int run_host_tile(const HostTileCommand& command, std::ostream& out, std::ostream& err) {
    return guarded(err, "", [&] {
        const topology::Topology topology = topology::Topology::v600();
        const auto tile = static_cast<std::uint16_t>(
            parse_number(command.tile, "TILE", topology.tile_count() - 1));
        // Errors from the mapping are placed at the TILE argument.
        const HostTileMapping mapping = host_tile_mapping(topology, tile, "TILE");
        if (command.json) {
            out << json{{"tile", mapping.tile},
                        {"physical_tile", mapping.physical_tile},
                        {"xreq_tile", mapping.xreq_tile},
                        {"xreq_physical_tile", mapping.xreq_physical_tile},
                        {"host_mux", hex(mapping.host_mux, 3)},
                        {"pair_tile", mapping.pair_tile},
                        {"pair_physical_tile", mapping.pair_physical_tile}}
                       .dump(2)
                << '\n';
            return EXIT_OK;
        }
        out << format("tile              %4u  physical %4u\n", static_cast<unsigned>(mapping.tile),
                      static_cast<unsigned>(mapping.physical_tile))
            << format("exchange request  %4u  physical %4u%s\n", static_cast<unsigned>(mapping.xreq_tile),
                      static_cast<unsigned>(mapping.xreq_physical_tile),
                      mapping.xreq_tile == mapping.tile ? " (the tile issues its own requests)" : "")
            << format("host multiplexer  %s\n", hex(mapping.host_mux, 3).c_str())
            << format("pair              %4u  physical %4u\n", static_cast<unsigned>(mapping.pair_tile),
                      static_cast<unsigned>(mapping.pair_physical_tile));
        return EXIT_OK;
    });
}

// Writes the description schema to out; this command cannot fail.
int run_schema(std::ostream& out) {
    out << description_schema();
    return EXIT_OK;
}

} // namespace tarnwick::cli
