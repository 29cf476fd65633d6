/*
 * Exposes the exchange layer to Python along one path. A caller's PhysicalTransfer resolves into
 * rows (a ResolvedTransfer holding a MulticastPlan). A PhaseProgramBuilder then places resolved
 * transfers at schedule offsets and finishes into PhasePrograms, which verify_phase replays
 * against PlacedTransfers. The helpers at the top convert Python sequences into plan rows and
 * endpoints, and convert rows back into uint32 arrays. The Builder wrapper runs each builder call
 * with the GIL released under one mutex, and it refuses every call once finish has run.
 */
#include "bindings.hpp"
#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/exchange/verify.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::python {

namespace {

using exchange::ArrivalViolation;
using exchange::ArrivalViolationKind;
using exchange::MulticastPlan;
using exchange::PhasePrograms;
using exchange::PhaseTransferTiming;
using exchange::PhaseVerification;
using exchange::PhysicalTransfer;
using exchange::PlacedTransfer;
using exchange::PlanRow;
using exchange::ResolvedTransfer;
using exchange::TransferWidth;

// A plan row from at most nine words; the words after the given ones are zero.
PlanRow plan_row_from(const py::handle words, const std::string& what) {
    // Conversion and its errors come first. The size check must precede the copy, because copying
    // more than PLAN_ROW_WORDS values would write past the fixed-size row.
    const std::vector<std::uint32_t> given = words_from(words, what);
    if (given.size() > exchange::PLAN_ROW_WORDS) {
        throw py::value_error(what + ": a plan row holds at most 9 words, got " +
                              std::to_string(given.size()));
    }
    // Value-initialising the row zeroes every word, so a row given as [a, b] becomes [a, b, 0, 0,
    // 0, 0, 0, 0, 0].
    PlanRow row{};
    std::copy(given.begin(), given.end(), row.begin());
    return row;
}

py::array_t<std::uint32_t> rows_array(const std::vector<PlanRow>& rows) {
    // The array is rows by PLAN_ROW_WORDS; an empty row list gives a valid array with zero rows.
    py::array_t<std::uint32_t> array({static_cast<py::ssize_t>(rows.size()),
                                      static_cast<py::ssize_t>(exchange::PLAN_ROW_WORDS)});
    // The unchecked view skips bounds checks; both loops stay inside the shape the array was
    // created with.
    auto view = array.mutable_unchecked<2>();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t w = 0; w < exchange::PLAN_ROW_WORDS; ++w) {
            view(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(w)) = rows[r][w];
        }
    }
    return array;
}

std::vector<exchange::TransferEndpoint> destinations_from(const py::handle destinations) {
    // Each element must itself be a sequence; the label passed along names it by index, so a bad
    // item is reported as, for example, destinations[3].
    const py::list items = sequence_items(destinations, "destinations");
    std::vector<exchange::TransferEndpoint> endpoints;
    endpoints.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string what = "destinations[" + std::to_string(i) + "]";
        const py::list pair = sequence_items(items[i], what);
        // Anything but exactly two values is rejected before narrowing, so a (tile, address,
        // extra) triple fails instead of dropping its third value.
        if (pair.size() != 2) {
            throw py::value_error(what + ": expected a (tile, address) pair, got " +
                                  std::to_string(pair.size()) + " values");
        }
        // The tile is narrowed to 16 bits and the address to 32, each with its own labelled path
        // for error messages.
        endpoints.emplace_back(unsigned_as<std::uint16_t>(pair[0], what + ".tile"),
                               unsigned_as<std::uint32_t>(pair[1], what + ".address"));
    }
    return endpoints;
}

// The phase program builder, shared between threads: each call releases the GIL and holds the
// builder's lock, so that calls from several threads take turns instead of racing. The transfer
// a call reads is an immutable Python value that the call's arguments keep alive.
class Builder {
public:
    // The tile count is kept outside the optional builder so tile_count stays readable after
    // finish has emptied builder_.
    explicit Builder(std::uint16_t tile_count)
        : tile_count_(tile_count), builder_(std::in_place, tile_count) {}

    // Reads only the stored count, without the lock or the finished check.
    [[nodiscard]] std::uint16_t tile_count() const noexcept { return tile_count_; }

    template <class Operation>
    auto run(Operation&& operation) {
        // The GIL is released before the mutex is taken. Taking the lock while holding the GIL
        // could deadlock: one thread would hold the mutex waiting for the GIL, while another holds
        // the GIL waiting for the mutex. The operation therefore runs without the GIL and must
        // touch only C++ objects.
        const py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        // After finish, builder_ is empty, so this check makes every later call, including a
        // second finish, raise ValueError.
        if (!builder_) {
            throw py::value_error(
                "the builder was finished: a PhaseProgramBuilder serves one phase");
        }
        return operation(*builder_);
    }

    PhasePrograms finish() {
        return run([this](exchange::PhaseProgramBuilder& builder) {
            // finish consumes the builder as an rvalue. The reset runs under the same lock, so no
            // other thread can reach the moved-from builder.
            auto programs = std::move(builder).finish();
            builder_.reset();
            // The result is unwrapped only after the reset, so even a finish that fails leaves the
            // builder used up.
            return unwrap(std::move(programs));
        });
    }

private:
    // Copy of the constructor argument, independent of builder_.
    std::uint16_t tile_count_;
    // Serialises every run call; it is never taken while the GIL is held.
    std::mutex mutex_;
    // Constructed in place from the tile count, and emptied by finish to mark the builder as used
    // up.
    std::optional<exchange::PhaseProgramBuilder> builder_;
};

void bind_transfers(py::module_& module) {
    using namespace pybind11::literals;

    // The enum is registered before PhysicalTransfer's constructor, whose default width argument
    // pybind11 converts to a Python object when the constructor is defined.
    py::enum_<TransferWidth>(module, "TransferWidth", "The item width of a transfer.")
        .value("Word32", TransferWidth::Word32, "32-bit words")
        .value("Paired64", TransferWidth::Paired64, "64-bit items received by tile pairs");

    auto plan =
        py::class_<MulticastPlan>(module, "MulticastPlan", R"(The patched rows of one transfer.

Every row is nine instruction words, the used ones first and zeros after them; each begins with
the exchange sync and ends with the return word.)");
    // Keyword-only. Each row goes through plan_row_from, so short rows are zero-padded and rows
    // longer than PLAN_ROW_WORDS raise ValueError, labelled sender or receivers[i].
    plan.def(py::init([](const py::object& sender, const py::object& receivers) {
                 MulticastPlan result{.sender = plan_row_from(sender, "sender"), .receivers = {}};
                 // Receiver rows keep their input order, which is the receiver order the receivers
                 // property reports.
                 const py::list rows = sequence_items(receivers, "receivers");
                 for (std::size_t i = 0; i < rows.size(); ++i) {
                     result.receivers.push_back(
                         plan_row_from(rows[i], "receivers[" + std::to_string(i) + "]"));
                 }
                 return result;
             }),
             py::kw_only(), "sender"_a, "receivers"_a,
             "Rows of at most nine words each; missing words are zero.")
        .def_property_readonly(
            "sender", [](const MulticastPlan& p) { return words_array(p.sender); },
            "The sender's row: a uint32 array of nine words.")
        .def_property_readonly(
            "receivers", [](const MulticastPlan& p) { return rows_array(p.receivers); },
            "One row per receiver, in receiver order: a uint32 array of shape (receivers, 9).");
    value_methods(plan);

    auto resolved = py::class_<ResolvedTransfer>(
        module, "ResolvedTransfer",
        R"(A transfer turned into rows, with the tiles it occupies: what the phase builder places.

Made by PhysicalTransfer.resolve(); can also be made from hand-written rows.)");
    resolved
        .def(py::init([](std::uint16_t source, const py::object& receivers, std::uint32_t words,
                         MulticastPlan plan, std::optional<std::uint16_t> reserved_source) {
                 // Stores the fields as given; nothing here relates the receivers list to the
                 // number of receiver rows in plan.
                 return ResolvedTransfer{.source = source,
                                         .reserved_source = reserved_source,
                                         .receivers = u16_list_from(receivers, "receivers"),
                                         .words = words,
                                         .plan = std::move(plan)};
             }),
             py::kw_only(), "source"_a, "receivers"_a, "words"_a, "plan"_a,
             "reserved_source"_a = py::none())
        .def_readonly("source", &ResolvedTransfer::source, "The sender's logical tile.")
        .def_readonly("reserved_source", &ResolvedTransfer::reserved_source,
                      "For a paired transfer, the sender's pair partner, which the transfer also "
                      "keeps busy; else None.")
        .def_property_readonly(
            "receivers", [](const ResolvedTransfer& t) { return py::cast(t.receivers); },
            "The receiving tiles, in destination order.")
        .def_readonly("words", &ResolvedTransfer::words,
                      "The item count each receiver takes in: the words of a Word32 transfer, half "
                      "of them for Paired64.")
        .def_readonly("plan", &ResolvedTransfer::plan, "The rows (a MulticastPlan).");
    value_methods(resolved);

    auto physical = py::class_<PhysicalTransfer>(
        module, "PhysicalTransfer", R"(One transfer of an exchange phase as a caller describes it.

A sender tile and the byte address its payload is sent from, the receiving tiles with the byte
address each receives at, the payload size in 32-bit words and the item width. Tiles are logical
numbers. resolve() turns it into rows; the phase builder or plan_phase places those.

    >>> t = tarnwick.PhysicalTransfer(source=0, source_addresses=[0x60000],
    ...                               destinations=[(1, 0x61000), (2, 0x61000)], words=64)
    >>> t.resolve().receivers
    [1, 2]

Immutable: make a new one to change a field.)");
    physical
        .def(py::init([](std::uint16_t source, const py::object& source_addresses,
                         const py::object& destinations, std::uint32_t words, TransferWidth width) {
                 // Fields are converted in argument order, so a bad source_addresses is reported
                 // before a bad destinations list.
                 return PhysicalTransfer{.source = source,
                                         .source_addresses =
                                             words_from(source_addresses, "source_addresses"),
                                         .destinations = destinations_from(destinations),
                                         .words = words,
                                         .width = width};
             }),
             py::kw_only(), "source"_a, "source_addresses"_a, "destinations"_a, "words"_a,
             "width"_a = TransferWidth::Word32,
             R"(source: the sender's logical tile.
source_addresses: byte addresses on the sender; the payload is sent from the first, the
    others have no effect.
destinations: (tile, byte address) pairs, in receiver order.
words: payload size in 32-bit words.
width: TransferWidth.Word32, or TransferWidth.Paired64 for 64-bit items received by tile pairs
    (then `words` must be even).)")
        .def_readonly("source", &PhysicalTransfer::source)
        .def_property_readonly(
            "source_addresses",
            [](const PhysicalTransfer& t) { return py::cast(t.source_addresses); })
        .def_property_readonly(
            "destinations", [](const PhysicalTransfer& t) { return py::cast(t.destinations); },
            "The (tile, address) pairs, as a list of tuples.")
        .def_readonly("words", &PhysicalTransfer::words)
        .def_readonly("width", &PhysicalTransfer::width)
        .def("destination_tiles", &PhysicalTransfer::destination_tiles,
             "The destinations' tiles, in order.")
        .def("item_count", &PhysicalTransfer::item_count,
             R"(The number of items (words, or 64-bit pairs of words for Paired64), or None for a
zero word count or an odd one of a Paired64 transfer.)")
        .def("assembles_point_to_point", &PhysicalTransfer::assembles_point_to_point,
             "incoming_base"_a = py::none(),
             R"(Whether resolve(incoming_base=...) assembles the transfer point-to-point: a Word32
transfer to a single destination whose address is that base.)")
        .def(
            "resolve",
            [](const PhysicalTransfer& transfer, const topology::Topology* topology,
               std::optional<std::uint32_t> incoming_base) {
                // The Python-side topology may be None and is passed through topology_or_v600. The
                // optional base decides between point-to-point and multicast assembly, as the
                // docstring below describes.
                return unwrap(transfer.resolve(topology_or_v600(topology), incoming_base));
            },
            py::kw_only(), topology_argument(), "incoming_base"_a = py::none(),
            R"(Assembles and patches the transfer's rows: a ResolvedTransfer.

incoming_base: the receive base address the caller arranged for the receiving tile (the
    incoming_base of its exchange step), or None. A Word32 transfer to one destination whose
    address is that base is assembled point-to-point, selecting the sender directly; other Word32
    transfers are multicasts that point each receiver at its address; Paired64 transfers are
    paired multicasts that also occupy the sender's pair partner.

Raises ExchangeError, the first of: Schedule("missing transfer source address"),
Schedule("unaligned transfer payload") (zero words, or odd for Paired64), Tile(source) for a
Paired64 sender without a partner, the assembly errors (Tile, DuplicateTile, Count,
ReceiverSet, Schedule) and the address errors of patching (Address).)");
    value_methods(physical);
}

void bind_builder(py::module_& module) {
    using namespace pybind11::literals;

    auto timing = py::class_<PhaseTransferTiming>(
        module, "PhaseTransferTiming",
        "Where a transfer lands on the phase timeline at a given offset, in cycles.");
    timing
        .def_readonly("payload_start", &PhaseTransferTiming::payload_start,
                      "The sender's payload interval starts here...")
        .def_readonly("payload_end", &PhaseTransferTiming::payload_end,
                      "... and ends here (exclusive).")
        .def_readonly("sender_horizon", &PhaseTransferTiming::sender_horizon,
                      "Where the sender row ends.")
        .def_property_readonly(
            "receiver_payload_starts",
            [](const PhaseTransferTiming& t) { return py::cast(t.receiver_payload_starts); },
            "Per receiver, in receiver order: where its receive window's payload starts.")
        .def_property_readonly(
            "receiver_payload_ends",
            [](const PhaseTransferTiming& t) { return py::cast(t.receiver_payload_ends); })
        .def_property_readonly(
            "receiver_horizons",
            [](const PhaseTransferTiming& t) { return py::cast(t.receiver_horizons); })
        .def_readonly("horizon", &PhaseTransferTiming::horizon,
                      "The largest of the sender's and the receivers' horizons.");
    value_methods(timing);

    auto programs = py::class_<PhasePrograms>(
        module, "PhasePrograms",
        R"(A finished phase: every tile's timed exchange program and horizon.

The caller places each tile's program in that tile's memory and calls it from the tile's code (an
ExchangeStep's program). A program has no entry sync and ends with the return word.)");
    // Builds a phase by hand, for checking edited programs. The three lists are taken as given,
    // with no check that programs and tile_event_cycles have the same length.
    programs
        .def(py::init([](const py::object& programs_of_tiles, const py::object& tile_event_cycles,
                         std::uint32_t event_cycles) {
                 PhasePrograms result;
                 const py::list items = sequence_items(programs_of_tiles, "programs");
                 for (std::size_t i = 0; i < items.size(); ++i) {
                     // None marks an idle tile and is stored as an empty optional, which programs,
                     // program and active_tiles all report back as None or skip.
                     if (items[i].is_none()) {
                         result.programs.emplace_back();
                     } else {
                         result.programs.emplace_back(
                             words_from(items[i], "programs[" + std::to_string(i) + "]"));
                     }
                 }
                 // Horizons are read as plain 32-bit words, one per tile.
                 result.tile_event_cycles = words_from(tile_event_cycles, "tile_event_cycles");
                 result.event_cycles = event_cycles;
                 return result;
             }),
             py::kw_only(), "programs"_a, "tile_event_cycles"_a, "event_cycles"_a,
             R"(A phase from its parts, for checking programs made or changed by hand with
verify_phase: per tile a program (words) or None, per tile its horizon, the phase horizon.)")
        .def_property_readonly(
            "programs",
            [](const PhasePrograms& p) {
                // Each present program is copied into a new uint32 array, and an idle tile gives
                // None, keeping list index equal to tile number.
                py::list list;
                for (const auto& program : p.programs) {
                    list.append(program ? py::object(words_array(*program))
                                        : py::object(py::none()));
                }
                return list;
            },
            "Per tile: its program as a uint32 array, or None for a tile that does nothing in the "
            "phase.")
        .def(
            "program",
            [](const PhasePrograms& p, std::uint16_t tile) -> py::object {
                // The bound is the length of the programs list, not the builder's tile count. For
                // example, with four programs, tile 4 raises IndexError and tiles 0 to 3 are
                // accepted.
                if (tile >= p.programs.size()) {
                    throw py::index_error("tile " + std::to_string(tile) +
                                          " is beyond the phase's " +
                                          std::to_string(p.programs.size()) + " tiles");
                }
                const auto& program = p.programs[tile];
                return program ? py::object(words_array(*program)) : py::object(py::none());
            },
            "tile"_a, "One tile's program as a uint32 array, or None when the tile is idle.")
        .def_property_readonly(
            "active_tiles",
            [](const PhasePrograms& p) {
                py::list tiles;
                // Walking indices upward makes the result ascending without sorting.
                for (std::size_t tile = 0; tile < p.programs.size(); ++tile) {
                    if (p.programs[tile]) {
                        tiles.append(tile);
                    }
                }
                return tiles;
            },
            "The tiles that have a program, ascending.")
        .def_property_readonly(
            "tile_event_cycles",
            [](const PhasePrograms& p) { return words_array(p.tile_event_cycles); },
            "Per tile: its horizon in cycles (0 for an idle tile), as a uint32 array.")
        .def_readonly("event_cycles", &PhasePrograms::event_cycles,
                      "The phase horizon: the largest tile horizon, 0 without tiles.");
    value_methods(programs);

    // The Python PhaseProgramBuilder is the locking wrapper, not the library builder itself. Its
    // default tile count is V600_TILE_COUNT.
    py::class_<Builder>(module, "PhaseProgramBuilder",
                        R"(Places the transfers of one exchange phase and finishes it.

For each ResolvedTransfer, in the caller's order, ask for the earliest offset at which all its
tiles can take it and append it there; then finish() encodes every active tile's timed exchange
program and proves each one against its schedule by decoding it again:

    builder = tarnwick.PhaseProgramBuilder()
    for transfer in resolved:
        builder.append_transfer_at(transfer, builder.earliest_transfer_offset(transfer))
    programs = builder.finish()

Appends are all or nothing: a failed append leaves every tile as it was. plan_phase does all of
this, and can also choose the order. Methods release the GIL; calls on one builder from several
threads take turns.)")
        .def(py::init<std::uint16_t>(), "tile_count"_a = topology::V600_TILE_COUNT,
             "A builder with `tile_count` idle tiles, indexed by the logical tiles that transfers "
             "name.")
        .def_property_readonly("tile_count", &Builder::tile_count)
        .def(
            "earliest_transfer_offset",
            [](Builder& builder, const ResolvedTransfer& transfer, std::uint32_t requested) {
                // Queries receive the builder as const, so earliest_transfer_offset and
                // transfer_timing_at cannot change placement state. The transfer reference points
                // into the Python argument, which stays alive for the call.
                return builder.run([&](const exchange::PhaseProgramBuilder& b) {
                    return unwrap(b.earliest_transfer_offset(transfer, requested));
                });
            },
            "transfer"_a, "requested"_a = 0,
            R"(The earliest schedule offset, at or after `requested`, at which the sender, a paired
sender's partner and every receiver can take the transfer and still be encoded;
append_transfer_at succeeds there.

Raises ExchangeError: Tile(n) for a tile beyond the builder, Schedule("receive offset overflow")
when no offset within 32 bits works, and the row timing and encoding errors of the transfer.)")
        .def(
            "transfer_timing_at",
            [](Builder& builder, const ResolvedTransfer& transfer, std::uint32_t offset) {
                return builder.run([&](const exchange::PhaseProgramBuilder& b) {
                    return unwrap(b.transfer_timing_at(transfer, offset));
                });
            },
            "transfer"_a, "schedule_offset"_a,
            "Where the transfer would land at `schedule_offset` (a PhaseTransferTiming); changes "
            "nothing.")
        .def(
            "transfer_is_encodable_at",
            [](Builder& builder, const ResolvedTransfer& transfer, std::uint32_t offset) {
                // Nothing is returned, so Python sees None on success; the call's only observable
                // outcome is the exception raised when the transfer cannot be encoded at that
                // offset.
                builder.run([&](const exchange::PhaseProgramBuilder& b) {
                    unwrap(b.transfer_is_encodable_at(transfer, offset));
                });
            },
            "transfer"_a, "schedule_offset"_a,
            R"(Returns None when the source and every receiver could take the transfer at
`schedule_offset` and still be encoded; raises the ExchangeError that says why not otherwise.
Changes nothing.)")
        .def(
            "append_transfer_at",
            [](Builder& builder, const ResolvedTransfer& transfer, std::uint32_t offset) {
                // The only builder call that changes placement, so it receives the builder
                // mutably. Its all-or-nothing behaviour comes from the library builder, not from
                // this wrapper.
                return builder.run([&](exchange::PhaseProgramBuilder& b) {
                    return unwrap(b.append_transfer_at(transfer, offset));
                });
            },
            "transfer"_a, "schedule_offset"_a,
            R"(Places the transfer at `schedule_offset` on all its tiles and returns its
PhaseTransferTiming, or raises ExchangeError and changes nothing ("overlapping outgoing
messages", a receive stream that would start before the one appended before it, ...).)")
        .def(
            "finish", &Builder::finish,
            R"(Encodes every active tile's program, checks each against its schedule, and returns the
PhasePrograms. The builder is used up: any later call raises ValueError.)");
}

void bind_verify(py::module_& module) {
    using namespace pybind11::literals;

    py::enum_<ArrivalViolationKind>(module, "ArrivalViolationKind",
                                    "How a finished phase breaks the machine model at a tile.")
        .value("MissingCapture", ArrivalViolationKind::MissingCapture,
               "a required capture cycle at which the tile's selection is neutral")
        .value("WrongCapture", ArrivalViolationKind::WrongCapture,
               "a required capture cycle at which the tile selects another source")
        .value("StraySelection", ArrivalViolationKind::StraySelection,
               "a selection at a cycle at which no transfer needs a capture")
        .value("MissingIssue", ArrivalViolationKind::MissingIssue,
               "a cycle of a payload interval at which the sender issues no payload word")
        .value("StrayIssue", ArrivalViolationKind::StrayIssue,
               "a payload word outside every payload interval of the tile's transfers")
        .value("CaptureCollision", ArrivalViolationKind::CaptureCollision,
               "a cycle at which two transfers need a capture of the same tile")
        .value("IssueCollision", ArrivalViolationKind::IssueCollision,
               "a cycle of two payload intervals of the same sender");

    auto placed = py::class_<PlacedTransfer>(
        module, "PlacedTransfer",
        "A resolved transfer and the schedule offset at which it was appended to its phase.");
    placed
        .def(py::init([](ResolvedTransfer transfer, std::uint32_t offset) {
                 return PlacedTransfer{.transfer = std::move(transfer), .offset = offset};
             }),
             "transfer"_a, "offset"_a)
        .def_readonly("transfer", &PlacedTransfer::transfer)
        .def_readonly("offset", &PlacedTransfer::offset);
    value_methods(placed);

    auto violation = py::class_<ArrivalViolation>(
        module, "ArrivalViolation",
        R"(A run of consecutive cycles of one tile at which a phase breaks the machine model in
the same way. str() is one readable line; tiles are logical, selections physical numbers.)");
    violation.def_readonly("kind", &ArrivalViolation::kind)
        .def_readonly("tile", &ArrivalViolation::tile, "The tile (logical).")
        .def_readonly("cycle", &ArrivalViolation::cycle,
                      "The first cycle of the run on the phase timeline.")
        .def_readonly(
            "length", &ArrivalViolation::length,
            "The number of cycles of the run; None for a selection that is never released.")
        .def_readonly("required", &ArrivalViolation::required,
                      "The selection required, where one is.")
        .def_readonly("found", &ArrivalViolation::found, "The selection found, where one is.")
        .def_readonly(
            "transfer", &ArrivalViolation::transfer,
            "The index of the transfer concerned in the list given to verify_phase, where one is.")
        .def("__str__", [](const ArrivalViolation& v) { return exchange::describe(v); });
    value_methods(violation);

    auto verification = py::class_<PhaseVerification>(
        module, "PhaseVerification", "The outcome of verify_phase. str() is one readable line.");
    verification
        .def_property_readonly("holds", &PhaseVerification::holds,
                               "Whether the phase moves every word where it must.")
        .def_readonly("captures_checked", &PhaseVerification::captures_checked,
                      "One per item and capturing tile: a multicast counts once per receiver, a "
                      "paired transfer once per receiving pair.")
        .def_readonly("tiles_checked", &PhaseVerification::tiles_checked,
                      "Tiles that have a program or take part in a transfer.")
        .def_property_readonly(
            "violations", [](const PhaseVerification& v) { return list_to(v.violations); },
            "The first 64 violations, in tile then cycle order.")
        .def_readonly("violation_count", &PhaseVerification::violation_count,
                      "All violations, listed or not.")
        .def("__str__", [](const PhaseVerification& v) { return exchange::describe(v); });
    value_methods(verification);

    module.def(
        "verify_phase",
        [](const py::object& transfers, const PhasePrograms& programs,
           const topology::Topology* topology) {
            // The Python list is converted into an owned vector of PlacedTransfer while the GIL is
            // still held, because the conversion reads Python objects.
            const std::vector<PlacedTransfer> placed =
                list_of<PlacedTransfer>(transfers, "transfers");
            // The topology is resolved before the GIL is released, since the argument may be None.
            const topology::Topology& table = topology_or_v600(topology);
            // From here on, verification reads only the vector, the topology and the PhasePrograms
            // held by the programs argument. The caller's references keep these alive, so no
            // Python object is touched without the GIL.
            const py::gil_scoped_release release;
            return unwrap(exchange::verify_phase(table, placed, programs));
        },
        "transfers"_a, "programs"_a, py::kw_only(), topology_argument(),
        R"(The independent physical check of a finished phase; returns a PhaseVerification.

It shares nothing with the builder's bookkeeping: it replays every tile's program with the
decoder and compares, cycle by cycle, what each tile's incoming multiplexer selects and when each
sender issues payload words with what the transfers require. `transfers` are the phase's
PlacedTransfers (each resolved transfer with the offset it was appended at; plan_phase returns
them), `programs` what finish() or plan_phase returned.

Raises ExchangeError only for malformed input: a tile outside the topology or the programs, a
sender row whose timing fails, cycles beyond 32 bits, a program the decoder rejects. A phase that
breaks the model is a result: see holds and violations. Releases the GIL.)");
}

} // namespace

// Registration order puts transfer types first, then the builder, then verification.
void bind_exchange(py::module_& module) {
    bind_transfers(module);
    bind_builder(module);
    bind_verify(module);
}

} // namespace tarnwick::python
