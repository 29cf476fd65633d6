/*
 * Compiles a Description into per-tile artifacts for the V600 topology. It plans each phase's
 * tile-to-tile transfers through the exchange library, assembles the host transfer programs, then
 * lowers each tile's steps and host phases, emits its code and lays out a memory map. The
 * constructor fills bindings_, one map per phase from tile to the first exchange step naming that
 * phase; build_phase reads it to require that every sender, receiver and pair partner of a phase
 * has such a step. compile fixes the order: all phases first (optionally verified), then all host
 * transfers and their request check, then each tile, because lowering a tile's exchange steps
 * needs every phase's finished programs and the host results. Problems in the input are thrown as
 * InputError carrying the description path of the field concerned, while failures inside decoding,
 * patching or verification are thrown as std::runtime_error.
 */
#include "tarnwick/driver/pipeline.hpp"

#include "explain.hpp"

#include "tarnwick/exchange/host_packet.hpp"
#include "tarnwick/exchange/host_program.hpp"
#include "tarnwick/exchange/parse/decoder.hpp"
#include "tarnwick/exchange/patch.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace tarnwick::driver {

namespace {

// Wraps a name in double quotes for messages, e.g. the name a becomes "a"; the text is copied as
// it is, with no escaping.
std::string in_quotes(std::string_view text) { return '"' + std::string(text) + '"'; }

// A phase whose horizon passes this is almost always a mistyped not_before: its programs wait
// that long and grow with the wait.
constexpr std::uint32_t HORIZON_WARNING_CYCLES = 1u << 20;

// Formats a byte range for messages; end is one past the last byte, as every caller computes it
// from start plus the size, so a 16-byte row at 0x100 prints as 0x100 to 0x110.
std::string range_text(std::uint64_t start, std::uint64_t end) {
    return hex(start, 5) + ".." + hex(end, 5);
}

// Tiles emitted between two progress reports.
constexpr std::size_t PROGRESS_TILE_STRIDE = 256;

// The receive buffer of each destination of a placed phase: the items the transfer delivers to
// that tile (one 32-bit word per item; the tiles of a receiving pair each keep one half of every
// 64-bit item).
std::vector<std::pair<std::uint16_t, MemoryRegion>>
receive_buffers(const PhaseDescription& phase, const std::vector<PlacedTransferResult>& placed) {
    // Indexes phase.transfers by the position in placed, so placed must hold the planner's results
    // in the order of the phase's transfers, as build_phase builds it. The length comes from the
    // resolved word count, not the described one: with destination address 0x100 and 8 resolved
    // words the buffer is 0x100 to 0x120. A transfer with several destinations yields one buffer
    // per destination.
    std::vector<std::pair<std::uint16_t, MemoryRegion>> buffers;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const TransferDescription& transfer = phase.transfers[i];
        for (const DestinationDescription& destination : transfer.destinations) {
            buffers.emplace_back(destination.tile,
                                 MemoryRegion{
                                     .start = destination.address,
                                     .end = std::uint64_t{destination.address} +
                                            4ull * placed[i].resolved.words,
                                     .kind = "receive buffer",
                                     .owner = "transfer " + in_quotes(transfer.name) + " of phase " +
                                              in_quotes(phase.name),
                                     .place = destination.place + ".address",
                                 });
        }
    }
    return buffers;
}

// Two transfers of one phase must not write the same bytes of one tile: which arrives last is
// a matter of timing the user did not choose.
void check_receive_overlaps(std::vector<std::pair<std::uint16_t, MemoryRegion>> buffers,
                            const PhaseDescription& phase) {
    // Sorting by tile, then by start, puts every buffer of one tile together in ascending order;
    // the vector is taken by value, so the caller's order is kept.
    std::sort(buffers.begin(), buffers.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.start) < std::tie(b.first, b.second.start);
    });
    // furthest points at the buffer of the current tile that reaches highest so far, not merely at
    // the previous one, so a short buffer nested in a long one cannot hide a later overlap: with
    // 0x100..0x200, 0x110..0x120 and 0x180..0x190 the third is tested against the first and
    // rejected. The pointer stays valid because buffers is not changed during the loop.
    const std::pair<std::uint16_t, MemoryRegion>* furthest = nullptr;
    for (const auto& buffer : buffers) {
        // Only buffers of the same tile can clash; buffers that merely touch, where one ends at
        // the byte where the next starts, pass because the test is strict.
        if (furthest != nullptr && furthest->first == buffer.first &&
            buffer.second.start < furthest->second.end) {
            const MemoryRegion& a = furthest->second;
            const MemoryRegion& b = buffer.second;
            throw InputError(b.place, "tile " + std::to_string(buffer.first) + " receives the " +
                                          b.owner + " at " + range_text(b.start, b.end) +
                                          " over bytes that the " + a.owner + " also writes at " +
                                          range_text(a.start, a.end) + " (" + a.place +
                                          "): two transfers of phase " + in_quotes(phase.name) +
                                          " must not write the same bytes of a tile; move one "
                                          "of the receive buffers");
        }
        // A new tile restarts the sweep; otherwise the pointer moves only when this buffer reaches
        // further than the one it holds.
        if (furthest == nullptr || furthest->first != buffer.first ||
            buffer.second.end > furthest->second.end) {
            furthest = &buffer;
        }
    }
}

// A transfer must not write over what the tile's program is made of.
void check_receives_into_rows(std::uint16_t tile, std::vector<MemoryRegion> receives,
                              const std::vector<TileRow>& rows) {
    // Pointers let the caller's rows be ordered without copying them; receives was taken by value,
    // so sorting it changes nothing for the caller.
    std::vector<const TileRow*> ordered;
    for (const TileRow& row : rows) {
        ordered.push_back(&row);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const TileRow* a, const TileRow* b) { return a->row.address < b->row.address; });
    std::sort(receives.begin(), receives.end(),
              [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
    // Both lists ascend by start; a receive buffer meets a row when it starts before the row
    // ends and ends after the row starts.
    std::size_t first_row = 0;
    for (const MemoryRegion& receive : receives) {
        // first_row only moves forward: a row that ends at or before one buffer's start also ends
        // before every later buffer, whose starts are no lower. Rows are ordered by start, not by
        // end, so this scan stops at the first row still reaching past the buffer, and rows after
        // it may end sooner.
        while (first_row < ordered.size() &&
               std::uint64_t{ordered[first_row]->row.address} + 4 * ordered[first_row]->row.words.size() <=
                   receive.start) {
            ++first_row;
        }
        // Candidates are rows that start before the buffer ends; a row among them that ends at or
        // before the buffer's start, possible because rows may overlap each other, is skipped by
        // the test below. The first row left is reported, e.g. a buffer at 0x400..0x440 over an
        // exchange program at 0x420..0x480 throws.
        for (std::size_t r = first_row; r < ordered.size() && ordered[r]->row.address < receive.end; ++r) {
            const TileRow& row = *ordered[r];
            const std::uint64_t end = std::uint64_t{row.row.address} + 4 * row.row.words.size();
            if (end <= receive.start) {
                continue;
            }
            throw InputError(receive.place,
                             "tile " + std::to_string(tile) + " receives the " + receive.owner +
                                 " at " + range_text(receive.start, receive.end) + " over its " +
                                 row.origin() + " at " + range_text(row.row.address, end) + " (" +
                                 row.place + "): a transfer must not write over the tile's code, "
                                 "exchange programs, rows or host words; move the receive buffer");
        }
    }
}

// Copies the described transfer into the library's form; any width other than Paired64 maps to
// Word32, and each destination keeps only its tile and address.
exchange::PhysicalTransfer physical_transfer(const TransferDescription& transfer) {
    exchange::PhysicalTransfer physical;
    physical.source = transfer.source;
    physical.source_addresses = transfer.source_addresses;
    for (const DestinationDescription& destination : transfer.destinations) {
        physical.destinations.push_back(exchange::TransferEndpoint{destination.tile, destination.address});
    }
    physical.words = transfer.words;
    physical.width = transfer.width == Width::Paired64 ? exchange::TransferWidth::Paired64
                                                       : exchange::TransferWidth::Word32;
    return physical;
}

program::StepProfile lower_profile(const ProfileDescription& profile) {
    return program::StepProfile{.before = profile.before, .after = profile.after};
}

// An absolute address wins; otherwise the address is a repeat pointer plus an offset from it.
program::TileAddress lower_address(const AddressDescription& address) {
    if (address.absolute) {
        return program::TileAddress::Absolute{*address.absolute};
    }
    return program::TileAddress::RepeatPointer{address.pointer, address.offset};
}

// An entry that names one tile already points at it; an entry for several tiles gets the tile
// number added, e.g. its place followed by (tile 17), so a message names the tile that failed.
std::string tile_place(const TileDescription& entry, std::uint16_t tile) {
    if (entry.tiles.size() == 1) {
        return entry.place;
    }
    return entry.place + " (tile " + std::to_string(tile) + ")";
}

// Checks that the rows of one tile and its code do not overlap, and orders them by address.
// Rows with equal addresses and words are one row.
std::vector<program::PlacedExchangeRow> place_rows(std::vector<TileRow> rows,
                                                   std::uint16_t tile) {
    // Code rows join the overlap test but are left out of the returned rows.
    const auto is_code = [](const TileRow& r) { return r.kind == "code"; };
    // A stable sort keeps the input order among rows at one address, so at equal addresses the row
    // pushed earlier becomes previous; in compile that is the code row before exchange rows, and
    // those before host rows.
    std::stable_sort(rows.begin(), rows.end(), [](const TileRow& a, const TileRow& b) {
        return a.row.address < b.row.address;
    });
    std::vector<program::PlacedExchangeRow> placed;
    const TileRow* previous = nullptr;
    std::uint64_t previous_end = 0;
    for (const TileRow& row : rows) {
        // Widened to 64 bits, so a row at 0xFFFFFFF0 with 8 words ends at 0x1'0000'0010 and is
        // caught below rather than wrapping; a row ending exactly at 0x1'0000'0000 is allowed.
        const std::uint64_t end = std::uint64_t{row.row.address} + 4u * std::uint64_t{row.row.words.size()};
        const auto describe = [](const TileRow& r, std::uint64_t r_end) {
            return r.origin() + " at " + range_text(r.row.address, r_end);
        };
        if (end > 0x1'0000'0000ull) {
            throw InputError(row.place, "on tile " + std::to_string(tile) + ", the " +
                                            describe(row, end) + " runs past the 32-bit address space");
        }
        // Comparing with the previous kept row is enough: every overlap other than an exact
        // duplicate throws, so the last kept row is also the one that reaches furthest.
        if (previous != nullptr && row.row.address < previous_end) {
            // Rows with the same address and the same words are one row, and the repeat is dropped
            // without updating previous; code rows are never merged, not even with each other.
            if (!is_code(*previous) && !is_code(row) && previous->row == row.row) {
                continue; // the same words at the same place
            }
            // When the earlier row belongs to a host transfer, recognised by the owner that
            // build_host_transfer gives its rows, the error is placed at the host transfer's field
            // and the other row's place goes in parentheses; otherwise the later row is blamed.
            const bool previous_is_host = previous->owner.starts_with("host transfer");
            throw InputError(previous_is_host ? previous->place : row.place,
                             "on tile " + std::to_string(tile) + ", the " + describe(row, end) +
                                 " overlaps the " + describe(*previous, previous_end) + " (" +
                                 (previous_is_host ? row.place : previous->place) +
                                 "): what a tile keeps in memory must not share bytes; move one "
                                 "of them");
        }
        if (!is_code(row)) {
            placed.push_back(row.row);
        }
        previous = &row;
        previous_end = end;
    }
    return placed;
}

} // namespace

// bindings_ is sized to the phase count before the walk, so each exchange step's phase index
// selects its map directly; the maps are written only here.
Pipeline::Pipeline(const Description& description)
    : description_(description), topology_(topology::Topology::v600()),
      bindings_(description.phases.size()) {
    // Bind each tile to each phase through its first exchange step naming the phase. Later steps
    // of the same tile and phase must agree on the receive base, since it decides how the
    // phase's transfers to the tile are assembled.
    const auto walk = [this](const auto& self, const std::vector<StepDescription>& steps,
                             std::uint16_t tile) -> void {
        for (const StepDescription& step : steps) {
            if (const auto* exchange = std::get_if<ExchangeStepDescription>(&step.step)) {
                const PhaseDescription& phase = description_.phases[exchange->phase_index];
                // The program address falls back from the step to the phase and then to 0, in the
                // same order lower_step uses, so the binding and the lowered step agree.
                const PhaseBinding binding{
                    .incoming_base = exchange->incoming_base,
                    .program_address = exchange->program_address.value_or(
                        phase.program_address.value_or(0)),
                    .place = step.place,
                };
                // emplace keeps the first binding; a later step of the same tile and phase only
                // has its incoming base compared, and its program address and place are not
                // recorded.
                const auto [found, inserted] = bindings_[exchange->phase_index].emplace(tile, binding);
                if (!inserted && found->second.incoming_base != binding.incoming_base) {
                    throw InputError(step.place + ".incoming_base",
                                     "tile " + std::to_string(tile) + " already receives phase " +
                                         in_quotes(phase.name) + " with incoming base " +
                                         hex(found->second.incoming_base) + " (" +
                                         found->second.place + ")");
                }
            } else if (const auto* repeat = std::get_if<RepeatStepDescription>(&step.step)) {
                // The lambda receives itself as self because a lambda cannot name itself; this
                // lets it descend into repeat bodies, so exchange steps nested at any depth bind
                // the tile.
                self(self, repeat->body, tile);
            }
        }
    };
    // Each tile of an entry is bound separately, so one entry listing tiles 4 and 5 adds both
    // tiles to every phase its steps name.
    for (const TileDescription& entry : description_.tiles) {
        for (const std::uint16_t tile : entry.tiles) {
            walk(walk, entry.steps, tile);
        }
    }
}

// Returns a pointer into bindings_, which stays valid because the maps are not changed after
// construction; a phase index past the end throws std::out_of_range from at(), and a tile with no
// exchange step of that phase gives nullptr.
const PhaseBinding* Pipeline::binding(std::size_t phase, std::uint16_t tile) const {
    const auto& map = bindings_.at(phase);
    const auto found = map.find(tile);
    return found == map.end() ? nullptr : &found->second;
}

// Maps a logical tile to everything the host needs to reach it; place is the description field
// blamed on failure. The tile must have both a physical number and a pair partner in the topology,
// and the library must give a host hierarchy and mux for the physical tile.
HostTileMapping host_tile_mapping(const topology::Topology& topology, std::uint16_t tile,
                                  const std::string& place) {
    const auto physical = topology.physical(tile);
    const auto pair = topology.paired_logical(tile);
    if (!physical || !pair) {
        throw InputError(place, "tile " + std::to_string(tile) + " is outside the V600 (tiles 0 to " +
                                    std::to_string(topology.tile_count() - 1) + "); give a tile in range");
    }
    const auto hierarchy = exchange::host_hierarchy(*physical);
    const auto mux = exchange::host_mux_for_tile(*physical);
    if (!hierarchy || !mux) {
        throw InputError(place, "the host cannot reach physical tile " + std::to_string(*physical) +
                                    library_form(!hierarchy ? hierarchy.error() : mux.error()));
    }
    // The exchange-request tile comes back as a physical number; its logical number is its index
    // in logical_to_physical, found by linear search, e.g. if entry 12 holds that physical number,
    // the request tile is 12.
    const auto& table = topology.logical_to_physical;
    const auto xreq = std::find(table.begin(), table.end(), hierarchy->xreq_physical_tile);
    if (xreq == table.end()) {
        throw InputError(place, "the exchange-request tile (physical " +
                                    std::to_string(hierarchy->xreq_physical_tile) + ") of tile " +
                                    std::to_string(tile) + " is not on the V600; the host cannot "
                                    "serve this tile");
    }
    // pair_physical_tile indexes the table directly with the partner's logical number as returned
    // by topology.paired_logical.
    return HostTileMapping{
        .tile = tile,
        .physical_tile = *physical,
        .xreq_tile = static_cast<std::uint16_t>(xreq - table.begin()),
        .xreq_physical_tile = hierarchy->xreq_physical_tile,
        .host_mux = *mux,
        .pair_tile = *pair,
        .pair_physical_tile = table[*pair],
    };
}

// Builds one phase on its own: progress counts only this phase's transfers, from 0 to its count.
PhaseResult Pipeline::build_phase(std::size_t phase_index, const ProgressCallback& progress) const {
    const std::size_t count = description_.phases.at(phase_index).transfers.size();
    return build_phase(phase_index, progress, 0, count);
}

// transfers_before and transfers_total place this phase's transfers within a larger count, so
// compile can report progress over all phases: with 30 transfers before it and 100 in all, a phase
// reports 30 before placing and 30 plus its placed count after finishing.
PhaseResult Pipeline::build_phase(std::size_t phase_index, const ProgressCallback& progress,
                                  std::size_t transfers_before, std::size_t transfers_total) const {
    const PhaseDescription& phase = description_.phases.at(phase_index);
    const auto report = [&](Stage stage, std::size_t placed) {
        if (progress) {
            progress(Progress{.stage = stage,
                              .done = phase_index,
                              .total = description_.phases.size(),
                              .transfers_done = transfers_before + placed,
                              .transfers_total = transfers_total,
                              .phase = phase.name});
        }
    };
    // Returns the tile's binding for this phase, or throws with a message that tells the user
    // which exchange step to add; role is either sends or receives.
    const auto require_binding = [&](std::uint16_t tile, const std::string& place,
                                     std::string_view role) -> const PhaseBinding& {
        const PhaseBinding* found = binding(phase_index, tile);
        if (found == nullptr) {
            throw InputError(place, "tile " + std::to_string(tile) + " " + std::string(role) +
                                        " in phase " + in_quotes(phase.name) +
                                        " but none of its steps is an exchange step of that phase; "
                                        "add {\"kind\": \"exchange\", \"phase\": " + in_quotes(phase.name) +
                                        "} to the steps of tile " + std::to_string(tile));
        }
        return *found;
    };

    PhaseResult result;
    result.phase_index = phase_index;
    std::vector<exchange::PhaseTransferRequest> requests;
    requests.reserve(phase.transfers.size());
    for (const TransferDescription& transfer : phase.transfers) {
        // The source's binding is only required, not used: the sender must still have an exchange
        // step of the phase.
        require_binding(transfer.source, transfer.place + ".source", "sends");
        // The receive base is passed only for a single destination; for a transfer with several
        // destinations it stays empty, though every destination must still be bound.
        std::optional<std::uint32_t> incoming_base;
        for (const DestinationDescription& destination : transfer.destinations) {
            const PhaseBinding& receiver =
                require_binding(destination.tile, destination.place + ".tile", "receives");
            if (transfer.destinations.size() == 1) {
                incoming_base = receiver.incoming_base;
            }
        }
        requests.push_back(exchange::PhaseTransferRequest{
            .transfer = physical_transfer(transfer), .incoming_base = incoming_base,
            .not_before = transfer.not_before});
    }
    // The planner resolves, places and finishes the phase in one call; its time counts as
    // placement.
    report(Stage::Place, 0);
    // The immediately called lambda ends the timer's scope with the planner call, so the Place
    // time excludes the error handling below.
    auto planned = [&] {
        const StageTimer timer(result.times, Stage::Place);
        return exchange::plan_phase(topology_, requests,
                                    exchange::PhasePlanOptions{
                                        .order = phase.placement == Placement::InOrder
                                                     ? exchange::PlacementOrder::InOrder
                                                     : exchange::PlacementOrder::Planned,
                                        .allow_multicast_form = phase.multicast_form});
    }();
    if (!planned) {
        const exchange::PlanError& error = planned.error();
        // An error with no transfer index concerns the phase as a whole, and the only advice is to
        // spread its transfers over more phases.
        if (!error.transfer) {
            throw InputError(phase.place, "the phase cannot be finished: " +
                                              to_string(error.error) +
                                              "; split its transfers over several phases");
        }
        const TransferDescription& transfer = phase.transfers[*error.transfer];
        // Resolving the failed transfer again on its own tells two cases apart: if it resolves, it
        // was valid but could not be fitted with the others; if not, the library refuses it even
        // alone.
        const bool resolves = requests[*error.transfer].transfer.resolve(
                                  topology_, requests[*error.transfer].incoming_base)
                                  .has_value();
        throw transfer_fault(transfer, error.error,
                             resolves ? "the transfer cannot be placed"
                                      : "the library rejects the transfer");
    }
    // position inverts the placement order: placement_order lists transfer indices in the order
    // they were placed, so for {2, 0, 1} transfer 2 was placed first and position becomes {1, 2,
    // 0}.
    std::vector<std::size_t> position(planned->placement_order.size(), 0);
    for (std::size_t step = 0; step < planned->placement_order.size(); ++step) {
        position[planned->placement_order[step]] = step;
    }
    // planned->transfers, timings and forms are read with the same index i as the phase's
    // transfers, so each result lines up with the described transfer at that index, which
    // receive_buffers and lower_source_patch depend on.
    for (std::size_t i = 0; i < planned->transfers.size(); ++i) {
        result.transfers.push_back(PlacedTransferResult{
            .resolved = std::move(planned->transfers[i].transfer),
            .offset = planned->transfers[i].offset,
            .timing = std::move(planned->timings[i]),
            .form = planned->forms[i],
            .placement_position = position[i]});
    }
    result.bound = planned->bound;
    // Receive overlaps can only be checked after planning, because the buffer lengths come from
    // the resolved word counts.
    check_receive_overlaps(receive_buffers(phase, result.transfers), phase);
    report(Stage::Finish, result.transfers.size());
    result.programs = std::move(planned->programs);
    // The warning is placed at the not_before of the transfer that waits longest (the first one if
    // several tie) when that wait is above zero, and otherwise at the phase itself; e.g. a phase
    // running to cycle 2,000,000 with a transfer at not_before 1,900,000 points at that field.
    if (result.programs.event_cycles > HORIZON_WARNING_CYCLES) {
        const auto latest = std::max_element(
            phase.transfers.begin(), phase.transfers.end(),
            [](const TransferDescription& a, const TransferDescription& b) { return a.not_before < b.not_before; });
        std::size_t longest = 0;
        // Empty entries count as length 0; the longest program size goes into the message to show
        // how much the wait costs.
        for (const auto& program : result.programs.programs) {
            longest = std::max(longest, program ? program->size() : 0);
        }
        const bool waits = latest != phase.transfers.end() && latest->not_before > 0;
        result.warnings.push_back(InputWarning{
            .place = waits ? latest->place + ".not_before" : phase.place,
            .message = "phase " + in_quotes(phase.name) + " runs to cycle " +
                       std::to_string(result.programs.event_cycles) + ", past 2^20 (" +
                       thousands(HORIZON_WARNING_CYCLES) + ") cycles" +
                       (waits ? ", as not_before is " + std::to_string(latest->not_before) : "") +
                       "; programs wait that long and grow with the wait (the longest has " +
                       std::to_string(longest) + " words); lower not_before or split the phase"});
    }
    // The programs vector is indexed by tile number, and a tile has a program only if it takes
    // part in the phase; these tiles become active_tiles, in ascending order.
    for (std::size_t tile = 0; tile < result.programs.programs.size(); ++tile) {
        if (!result.programs.programs[tile]) {
            continue;
        }
        const auto number = static_cast<std::uint16_t>(tile);
        result.active_tiles.push_back(number);
        // Senders and receivers were required to be bound above, so a tile that reaches the error
        // below is one the planner keeps busy without any transfer naming it.
        if (binding(phase_index, number) != nullptr) {
            continue;
        }
        // Only a paired sender's partner takes part without sending or receiving.
        std::string place = phase.place;
        // The message is placed at the first transfer whose reserved source is this tile, falling
        // back to the phase when none is found.
        for (std::size_t i = 0; i < result.transfers.size(); ++i) {
            if (result.transfers[i].resolved.reserved_source == number) {
                place = phase.transfers[i].place;
                break;
            }
        }
        throw InputError(place, "tile " + std::to_string(number) +
                                    " is kept busy in phase " + in_quotes(phase.name) +
                                    " as the pair partner of a paired sender, but none of its "
                                    "steps is an exchange step of that phase");
    }
    return result;
}

// Rebuilds the library's placed transfers from the results, copying each resolved transfer with
// its offset, and checks them against the phase's programs on the same topology. A check that
// cannot run throws std::runtime_error naming the phase; whatever the check finds is returned in
// the PhaseCheck.
PhaseCheck Pipeline::verify(const PhaseResult& phase) const {
    std::vector<exchange::PlacedTransfer> placed;
    placed.reserve(phase.transfers.size());
    for (const PlacedTransferResult& transfer : phase.transfers) {
        placed.push_back(exchange::PlacedTransfer{.transfer = transfer.resolved, .offset = transfer.offset});
    }
    auto verification = exchange::verify_phase(topology_, placed, phase.programs);
    if (!verification) {
        throw std::runtime_error("the check of phase " +
                                 in_quotes(description_.phases[phase.phase_index].name) +
                                 " could not run: " + to_string(verification.error()));
    }
    return PhaseCheck{.phase_index = phase.phase_index, .verification = std::move(*verification)};
}

HostTransferResult Pipeline::build_host_transfer(std::size_t index) const {
    const HostTransferDescription& host = description_.host_transfers.at(index);
    // rejects always throws, so each failure test below ends the function, and the dereferences
    // after those tests only run on success.
    const auto rejects = [&](const ExchangeError& error) { throw host_transfer_fault(host, error); };
    HostTransferResult result;
    const HostTileMapping mapping = host_tile_mapping(topology_, host.tile, host.place + ".tile");
    result.physical_tile = mapping.physical_tile;
    result.xreq_physical_tile = mapping.xreq_physical_tile;
    result.xreq_tile = mapping.xreq_tile;
    // combined is set when the tile that issues the exchange request is the target itself; then
    // one program does both jobs and no separate request program is built.
    result.combined = result.xreq_physical_tile == result.physical_tile;

    // Both directions take the target tile's address, host offset, byte count and packet address;
    // only tile-to-host also takes a command address, which is 0 when absent.
    const auto target =
        host.direction == HostDirection::HostToTile
            ? exchange::assemble_host_to_tile_target_program(result.physical_tile, host.tile_address,
                                                             host.host_offset, host.bytes,
                                                             host.packet_address)
            : exchange::assemble_tile_to_host_target_program(result.physical_tile, host.tile_address,
                                                             host.host_offset, host.bytes,
                                                             host.packet_address,
                                                             host.command_address.value_or(0));
    if (!target) {
        rejects(target.error());
    }
    // The request program is assembled for the target's physical tile at the request packet
    // address, and its packet words are stored on the request tile below in both cases.
    const auto request = exchange::assemble_host_xreq_program(result.physical_tile, host.xreq_packet_address);
    if (!request) {
        rejects(request.error());
    }
    result.packet_words = target->packet_words.size();
    // The count is half the packet words, less one for tile-to-host: 10 packet words give 5
    // packets for host-to-tile and 4 for tile-to-host.
    result.packets = result.packet_words / 2 - (host.direction == HostDirection::TileToHost ? 1 : 0);

    // Every row of this transfer carries this owner; place_rows recognises host rows by its
    // leading words when it chooses which side of an overlap to blame.
    const std::string owner = "host transfer " + in_quotes(host.name);
    const auto add = [&](std::uint16_t tile, std::uint32_t address, std::vector<std::uint32_t> words,
                         std::string kind, std::string place) {
        result.rows.emplace_back(tile, TileRow{.row = {address, std::move(words)},
                                               .kind = std::move(kind),
                                               .owner = owner,
                                               .place = std::move(place)});
    };
    if (result.combined) {
        auto combined = exchange::wrap_combined_host_operation(result.physical_tile, target->instructions,
                                                               host.xreq_packet_address);
        if (!combined) {
            rejects(combined.error());
        }
        add(host.tile, host.program_address, std::move(*combined), "program",
            host.place + ".program_address");
    } else {
        // Without a combined program the request tile needs its own program, so the otherwise
        // optional xreq_program_address is required here.
        if (!host.xreq_program_address) {
            throw InputError(host.place + ".xreq_program_address",
                             "missing required field: the exchange request of tile " +
                                 std::to_string(host.tile) + " is issued by tile " +
                                 std::to_string(result.xreq_tile) + ", which needs a program");
        }
        auto wrapped = exchange::wrap_host_target_operation(result.physical_tile, target->instructions);
        if (!wrapped) {
            rejects(wrapped.error());
        }
        auto xreq_program =
            exchange::wrap_host_xreq_operation(result.xreq_physical_tile, request->instructions);
        if (!xreq_program) {
            rejects(xreq_program.error());
        }
        // The target tile gets the wrapped target program at program_address, and the request tile
        // gets the request program at xreq_program_address; compile later places both rows in the
        // memory of their tiles.
        add(host.tile, host.program_address, std::move(*wrapped), "program",
            host.place + ".program_address");
        add(result.xreq_tile, *host.xreq_program_address, std::move(*xreq_program),
            "exchange-request program", host.place + ".xreq_program_address");
    }
    // Packet rows are added in both cases: the target's packet words go on the target tile and the
    // request packet goes on the request tile.
    add(host.tile, host.packet_address, target->packet_words, "packet words",
        host.place + ".packet_address");
    add(result.xreq_tile, host.xreq_packet_address, request->packet_words,
        "exchange-request packet", host.place + ".xreq_packet_address");
    return result;
}

// Expands a repeat patch of the source form into one patch per send word of the chosen transfer in
// the tile's program; each patch holds a table with one value per iteration, which is the send
// word rewritten to start from that iteration's source address.
std::vector<program::ExchangePatch>
Pipeline::lower_source_patch(const RepeatPatchDescription& patch,
                             const ExchangeStepDescription& step, std::uint16_t tile,
                             const PhaseResult& phase, const std::vector<std::uint32_t>& program) const {
    const PhaseDescription& description = description_.phases[step.phase_index];
    // The outgoing message whose source moves with the iteration.
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < description.transfers.size(); ++i) {
        const TransferDescription& transfer = description.transfers[i];
        // With a named transfer the match is by name; without one the match is by being sent from
        // this tile, and a second such match throws because the choice cannot be made.
        if (patch.transfer ? transfer.name == *patch.transfer : transfer.source == tile) {
            if (!patch.transfer && chosen) {
                throw InputError(patch.place, "tile " + std::to_string(tile) +
                                                  " sends several transfers in phase " +
                                                  in_quotes(description.name) + "; name one with \"transfer\"");
            }
            chosen = i;
        }
    }
    if (!chosen) {
        throw InputError(patch.place, "tile " + std::to_string(tile) + " sends nothing in phase " +
                                          in_quotes(description.name));
    }
    const TransferDescription& transfer = description.transfers[*chosen];
    // A named transfer is still checked to be sent by this tile, since a match by name alone does
    // not ensure it.
    if (transfer.source != tile) {
        throw InputError(patch.place + ".transfer", "transfer " + in_quotes(transfer.name) +
                                                        " is sent by tile " +
                                                        std::to_string(transfer.source) +
                                                        ", not by tile " + std::to_string(tile));
    }
    const exchange::PhaseTransferTiming& timing = phase.transfers[*chosen].timing;
    // Sources are counted in items: 8 bytes for paired 64-bit transfers and 4 otherwise, and every
    // iteration's address must be a whole number of items.
    const std::uint32_t item_bytes = transfer.width == Width::Paired64 ? 8u : 4u;
    for (std::size_t k = 0; k < patch.source_addresses.size(); ++k) {
        if (patch.source_addresses[k] % item_bytes != 0) {
            throw InputError(patch.place + ".source_addresses[" + std::to_string(k) + "]",
                             "source address " + hex(patch.source_addresses[k]) +
                                 " is not a multiple of " + std::to_string(item_bytes));
        }
    }

    // The message's words that name its source: its initial send and any SENDPICP inside it,
    // which names the source of the words it carries (the initial source plus the words sent
    // before it). Sends with offset and SENDPIC words continue from where the last one ended.
    const auto decoded = exchange::parse::diagnose_plan_program(program, std::nullopt);
    // A program that fails to decode throws std::runtime_error, not InputError, and carries no
    // description place.
    if (!decoded) {
        throw std::runtime_error("the program of tile " + std::to_string(tile) +
                                 " does not decode: " + to_string(decoded.error()));
    }
    // original is the item index named by the transfer's first source address, or 0 when it has
    // none; a send is expected to name original plus the items sent before it.
    const std::uint32_t original =
        transfer.source_addresses.empty() ? 0 : transfer.source_addresses.front() / item_bytes;
    const auto count = static_cast<std::uint32_t>(patch.source_addresses.size());
    std::vector<program::ExchangePatch> patches;
    for (const auto& instruction : decoded->instructions) {
        const auto* send = instruction.operation.get_if<exchange::parse::PlanOperation::Send>();
        // Only sends that start inside the transfer's payload window, from payload_start up to but
        // not including payload_end, and that use the Explicit or PicPair encoding name a source;
        // every other word is skipped.
        if (send == nullptr || instruction.start_cycle < timing.payload_start ||
            instruction.start_cycle >= timing.payload_end ||
            (send->encoding != exchange::parse::SendEncoding::Explicit &&
             send->encoding != exchange::parse::SendEncoding::PicPair)) {
            continue;
        }
        // sent counts the cycles since the payload began and is taken as the number of items
        // already sent; e.g. with source 0x200 on a paired transfer, original is 0x40 and a send
        // three cycles in must name 0x43, or the program does not match the transfer.
        const std::uint32_t sent = instruction.start_cycle - timing.payload_start;
        if (send->raw_operand != original + sent) {
            throw std::runtime_error("the send at word " + std::to_string(instruction.word_offset) +
                                     " of tile " + std::to_string(tile) +
                                     " does not name the source of transfer " + in_quotes(transfer.name));
        }
        std::vector<std::uint32_t> values;
        for (std::size_t k = 0; k < patch.source_addresses.size(); ++k) {
            // The send names the item it starts from: the iteration's source plus the items
            // sent before it.
            const std::uint64_t item = std::uint64_t{patch.source_addresses[k] / item_bytes} + sent;
            // Continuing that example, iteration address 0x400 gives item 0x80 + 3 = 0x83, which
            // is written back as byte address 0x418; an item above SEND_BASE_WORD_MAX cannot be
            // encoded and throws.
            if (item > instruction::SEND_BASE_WORD_MAX) {
                throw InputError(patch.place + ".source_addresses[" + std::to_string(k) + "]",
                                 "source address " + hex(patch.source_addresses[k]) +
                                     " is beyond what a send can name (below " +
                                     hex((instruction::SEND_BASE_WORD_MAX + 1) * item_bytes) + ")");
            }
            // Each iteration patches a fresh copy of the original word, so the values do not build
            // on one another and the program itself is left unchanged.
            std::uint32_t value = program[instruction.word_offset];
            const auto patched =
                exchange::patch_sender_instruction(value, static_cast<std::uint32_t>(item) * item_bytes);
            if (!patched) {
                throw std::runtime_error("the send at word " + std::to_string(instruction.word_offset) +
                                         " of tile " + std::to_string(tile) +
                                         " cannot take a source address: " + to_string(patched.error()));
            }
            values.push_back(value);
        }
        // The tables sit back to back from values_address, one table of count words per patched
        // send: with 4 iterations and values_address 0x8000 the tables start at 0x8000, 0x8010,
        // 0x8020 and so on.
        const std::uint64_t table = std::uint64_t{patch.values_address} +
                                    4ull * count * static_cast<std::uint64_t>(patches.size());
        // A table may end exactly at 0x1'0000'0000 but not beyond it.
        if (table + 4ull * count > 0x1'0000'0000ull) {
            throw InputError(patch.place + ".values_address",
                             "the tables of patched values run past the 32-bit address space");
        }
        patches.push_back(program::ExchangePatch{
            .word_offset = instruction.word_offset,
            .values = {static_cast<std::uint32_t>(table), std::move(values)}});
    }
    // A source-form patch that finds no send word throws, so the step never loses its patch
    // silently.
    if (patches.empty()) {
        throw std::runtime_error("no send of transfer " + in_quotes(transfer.name) +
                                 " was found in the program of tile " + std::to_string(tile));
    }
    return patches;
}

// Lowers one described step for one tile. phases must be indexed by phase and hold every phase's
// finished result, as compile builds it; repeat bodies are lowered recursively.
program::TileStep Pipeline::lower_step(const StepDescription& step, std::uint16_t tile,
                                       const std::vector<PhaseResult>& phases) const {
    if (const auto* exchange = std::get_if<ExchangeStepDescription>(&step.step)) {
        const PhaseResult& phase = phases.at(exchange->phase_index);
        // at(tile) throws std::out_of_range if the phase's program list is shorter than the tile
        // number; an empty entry means the tile has no program in this phase.
        const auto& program = phase.programs.programs.at(tile);
        program::ExchangeStep lowered;
        lowered.active = program.has_value();
        lowered.incoming_base = exchange->incoming_base;
        lowered.preserve_base_registers = exchange->preserve_base_registers;
        lowered.incoming_mux = exchange->incoming_mux;
        lowered.incoming_format = exchange->incoming_format;
        lowered.incoming_mux_pair = exchange->incoming_mux_pair;
        lowered.incoming_dcount = exchange->incoming_dcount;
        lowered.sync_in_program = false; // finished programs start at the phase's first cycle
        // Same fallback as the binding in the constructor: the step's address, then the phase's,
        // then 0.
        lowered.program.address = exchange->program_address.value_or(
            description_.phases[exchange->phase_index].program_address.value_or(0));
        // A tile with no program in the phase still gets a one-word program holding the return
        // instruction at the program address, so the step has code to run.
        lowered.program.words = program ? *program
                                        : std::vector<std::uint32_t>{instruction::RETURN_INSTRUCTION};
        if (exchange->setup_patch) {
            lowered.setup_patch = program::ExchangeSetupPatch{
                .offsets = {exchange->setup_patch->offsets.address, exchange->setup_patch->offsets.words},
                .values = {exchange->setup_patch->values.address, exchange->setup_patch->values.words},
            };
        }
        // Patches given by word offset pass through as one patch each; a source-form patch can
        // expand to several, one per send word, and all of them are appended in the order
        // lower_source_patch returns them.
        for (const RepeatPatchDescription& patch : exchange->repeat_patches) {
            if (!patch.is_source_form()) {
                lowered.repeat_patches.push_back(program::ExchangePatch{
                    .word_offset = *patch.word_offset, .values = {patch.values_address, patch.values}});
                continue;
            }
            for (auto& lowered_patch :
                 lower_source_patch(patch, *exchange, tile, phase, lowered.program.words)) {
                lowered.repeat_patches.push_back(std::move(lowered_patch));
            }
        }
        lowered.profile = lower_profile(exchange->profile);
        return lowered;
    }
    if (const auto* compute = std::get_if<ComputeStepDescription>(&step.step)) {
        program::ComputeStep lowered;
        lowered.symbol = compute->symbol;
        lowered.output_address = lower_address(compute->output);
        for (const AddressDescription& input : compute->inputs) {
            lowered.input_addresses.push_back(lower_address(input));
        }
        lowered.arguments = compute->arguments;
        lowered.profile = lower_profile(compute->profile);
        return lowered;
    }
    if (const auto* repeat = std::get_if<RepeatStepDescription>(&step.step)) {
        program::RepeatStep lowered;
        lowered.count = repeat->count;
        for (const auto& [initial, stride] : repeat->pointers) {
            lowered.iterated_pointers.push_back(
                program::RepeatPointer{.initial_address = initial, .stride_bytes = stride});
        }
        for (const StepDescription& body : repeat->body) {
            lowered.body.push_back(lower_step(body, tile, phases));
        }
        lowered.profile = lower_profile(repeat->profile);
        return lowered;
    }
    // Any step that is none of the three forms above is read as a checkpoint; std::get throws
    // std::bad_variant_access if the step holds another alternative. Checkpoints carry an empty
    // profile.
    const auto& checkpoint = std::get<CheckpointStepDescription>(step.step);
    return program::CheckpointStep{
        .operation = checkpoint.operation, .breakpoint = checkpoint.breakpoint, .profile = {}};
}

// Lowers a tile's list of host phases; a phase that names a host transfer runs this tile's part of
// it, while every other phase keeps its own address, active flag and run table.
std::vector<program::HostPhase>
Pipeline::lower_host_phases(const std::vector<HostPhaseDescription>& phases, std::uint16_t tile,
                            const std::vector<HostTransferResult>& host) const {
    std::vector<program::HostPhase> lowered;
    for (const HostPhaseDescription& phase : phases) {
        if (!phase.host_transfer) {
            lowered.push_back(program::HostPhase{
                .address = phase.address, .active = phase.active, .run_table = phase.run_table});
            continue;
        }
        const HostTransferDescription& transfer = description_.host_transfers[phase.host_transfer_index];
        const HostTransferResult& result = host[phase.host_transfer_index];
        // The target tile runs the transfer's program, combined or not; the request tile runs the
        // separate request program, which exists only when the transfer is not combined; any other
        // tile naming the transfer is an error.
        std::uint32_t address = 0;
        if (tile == transfer.tile) {
            address = transfer.program_address;
        } else if (tile == result.xreq_tile && transfer.xreq_program_address) {
            address = *transfer.xreq_program_address;
        } else {
            throw InputError(phase.place + ".host_transfer",
                             "tile " + std::to_string(tile) + " takes no part in host transfer " +
                                 in_quotes(transfer.name) + " (its target is tile " +
                                 std::to_string(transfer.tile) + ", its request is issued by tile " +
                                 std::to_string(result.xreq_tile) + ")");
        }
        // A host phase tied to a transfer is always active.
        lowered.push_back(program::HostPhase{.address = address, .active = true, .run_table = phase.run_table});
    }
    return lowered;
}

namespace {

// The rows that the exchange steps of a tile put in its memory, named for messages and the
// memory map; `described` and `lowered` are the same steps before and after lowering.
void label_step_rows(const Description& description, const std::vector<StepDescription>& described,
                     const std::vector<program::TileStep>& lowered, std::vector<TileRow>& rows) {
    // described and lowered are walked with the same index, so lowered must come from described in
    // order, as it does in compile; the loop stops at the shorter of the two. std::get throws if
    // the lowered step is not of the matching kind.
    for (std::size_t i = 0; i < described.size() && i < lowered.size(); ++i) {
        const StepDescription& step = described[i];
        if (const auto* exchange = std::get_if<ExchangeStepDescription>(&step.step)) {
            const auto& lowered_step = std::get<program::ExchangeStep>(lowered[i]);
            // Every row of an exchange step is owned by its phase, so messages say which phase put
            // words there.
            const std::string phase = "phase " + in_quotes(description.phases[exchange->phase_index].name);
            rows.push_back(TileRow{.row = lowered_step.program, .kind = "exchange program",
                                   .owner = phase, .place = step.place});
            if (lowered_step.setup_patch) {
                rows.push_back(TileRow{.row = lowered_step.setup_patch->offsets, .kind = "setup patch offsets",
                                       .owner = phase, .place = step.place + ".setup_patch"});
                rows.push_back(TileRow{.row = lowered_step.setup_patch->values, .kind = "setup patch values",
                                       .owner = phase, .place = step.place + ".setup_patch"});
            }
            // A patch of the source form lowers to one table per word it patches, so the tables
            // are named by the step's list of patches rather than by one entry of it.
            for (const program::ExchangePatch& patch : lowered_step.repeat_patches) {
                rows.push_back(TileRow{.row = patch.values, .kind = "repeat patch values",
                                       .owner = phase, .place = step.place + ".repeat_patches"});
            }
        } else if (const auto* repeat = std::get_if<RepeatStepDescription>(&step.step)) {
            // Repeat bodies are walked together with the matching lowered body, so rows of nested
            // exchange steps are labelled too.
            label_step_rows(description, repeat->body,
                            std::get<program::RepeatStep>(lowered[i]).body, rows);
        }
    }
}

// Two of a tile's rows that give different words to the same bytes, if any.
std::optional<std::pair<const TileRow*, const TileRow*>> conflicting_rows(const std::vector<TileRow>& rows) {
    // Every pair of rows is compared, so the cost grows with the square of the row count; the rows
    // are not sorted first.
    const auto end = [](const TileRow& r) { return std::uint64_t{r.row.address} + 4 * r.row.words.size(); };
    // word_at reads a word only at an address that is a whole number of words from the row's
    // start, and gives no word otherwise, so rows out of step with each other conflict: for a row
    // at 0x100 and one at 0x102, the comparison at 0x102 sets no word against a word and is
    // reported.
    const auto word_at = [](const TileRow& r, std::uint64_t address) -> std::optional<std::uint32_t> {
        if ((address - r.row.address) % 4 != 0) {
            return std::nullopt;
        }
        return r.row.words[static_cast<std::size_t>((address - r.row.address) / 4)];
    };
    for (std::size_t a = 0; a < rows.size(); ++a) {
        for (std::size_t b = a + 1; b < rows.size(); ++b) {
            // The shared range runs from the later start to the earlier end; rows that do not meet
            // give an empty range and pass.
            const std::uint64_t from = std::max<std::uint64_t>(rows[a].row.address, rows[b].row.address);
            const std::uint64_t to = std::min(end(rows[a]), end(rows[b]));
            for (std::uint64_t address = from; address < to; address += 4) {
                if (word_at(rows[a], address) != word_at(rows[b], address)) {
                    return std::pair{&rows[a], &rows[b]};
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Each host transfer's request tile must list the transfer in one of its host phases, or nothing
// would issue the request. The search covers every tile entry naming that tile and remembers the
// place of the last such entry for the message; if no entry names the tile, the message leaves the
// entry out.
void Pipeline::check_host_requests(const std::vector<HostTransferResult>& host) const {
    for (std::size_t index = 0; index < host.size(); ++index) {
        const HostTransferDescription& transfer = description_.host_transfers[index];
        const std::uint16_t requester = host[index].xreq_tile;
        const auto names_it = [&](const std::vector<HostPhaseDescription>& phases) {
            return std::any_of(phases.begin(), phases.end(), [&](const HostPhaseDescription& phase) {
                return phase.host_transfer && phase.host_transfer_index == index;
            });
        };
        std::string entry;
        bool issued = false;
        for (const TileDescription& tile : description_.tiles) {
            if (std::find(tile.tiles.begin(), tile.tiles.end(), requester) == tile.tiles.end()) {
                continue;
            }
            entry = tile.place;
            // A mention in any of initialize, inputs or outputs counts.
            issued = issued || names_it(tile.initialize) || names_it(tile.inputs) || names_it(tile.outputs);
        }
        if (issued) {
            continue;
        }
        throw InputError(transfer.place,
                         "the exchange request of host transfer " + in_quotes(transfer.name) +
                             " is issued by tile " + std::to_string(requester) +
                             (host[index].combined ? " (the target itself)" : "") +
                             ", but no host phase of that tile" + (entry.empty() ? "" : " (" + entry + ")") +
                             " names it, so on the card the transfer would wait forever; add "
                             "{\"host_transfer\": " + in_quotes(transfer.name) +
                             "} to the \"host\" inputs, outputs or initialize of tile " +
                             std::to_string(requester));
    }
}

// Warns about entries that give their tiles no step and no host phase; the message names either
// the one tile or the first and last tiles of the entry's list.
std::vector<InputWarning> Pipeline::description_warnings() const {
    std::vector<InputWarning> warnings;
    for (const TileDescription& entry : description_.tiles) {
        if (!entry.steps.empty() || !entry.initialize.empty() || !entry.inputs.empty() ||
            !entry.outputs.empty()) {
            continue;
        }
        const std::string tiles = entry.tiles.size() == 1
                                      ? "tile " + std::to_string(entry.tiles.front())
                                      : "tiles " + std::to_string(entry.tiles.front()) + " to " +
                                            std::to_string(entry.tiles.back());
        warnings.push_back(InputWarning{
            .place = entry.place,
            .message = tiles + (entry.tiles.size() == 1 ? " takes" : " take") +
                       " part in no phase and run" + (entry.tiles.size() == 1 ? "s" : "") +
                       " no step, so the code generated for " +
                       (entry.tiles.size() == 1 ? "it" : "them") +
                       " does nothing; give the entry steps or remove it"});
    }
    return warnings;
}

// Warnings start with those about the description itself, and each phase's warnings are then added
// in phase order.
Compilation Pipeline::compile(bool verify_phases, const ProgressCallback& progress) const {
    Compilation compilation;
    compilation.warnings = description_warnings();
    const auto report = [&](Stage stage, std::size_t done, std::size_t total, std::string_view phase = {}) {
        if (progress) {
            progress(Progress{.stage = stage, .done = done, .total = total,
                              .transfers_done = 0, .transfers_total = 0, .phase = phase});
        }
    };
    // The total over all phases lets each phase report its transfers within one running count.
    std::size_t transfers_total = 0;
    for (const PhaseDescription& phase : description_.phases) {
        transfers_total += phase.transfers.size();
    }
    std::size_t transfers_before = 0;
    for (std::size_t phase = 0; phase < description_.phases.size(); ++phase) {
        compilation.phases.push_back(build_phase(phase, progress, transfers_before, transfers_total));
        const PhaseResult& built = compilation.phases.back();
        transfers_before += built.transfers.size();
        // Each phase's stage times are added to the compilation totals; verification time goes
        // straight into the totals through its own timer.
        for (const Stage stage : {Stage::Resolve, Stage::Place, Stage::Finish}) {
            compilation.times[stage] += built.times[stage];
        }
        compilation.warnings.insert(compilation.warnings.end(), built.warnings.begin(), built.warnings.end());
        // Verification runs right after each phase is built, so checks holds one entry per phase,
        // in order, only when verify_phases is set; the timer lives until the end of this block.
        if (verify_phases) {
            report(Stage::Verify, phase, description_.phases.size(), description_.phases[phase].name);
            const StageTimer timer(compilation.times, Stage::Verify);
            compilation.checks.push_back(verify(built));
        }
    }

    // Tiles named by any entry; host rows for a tile outside this set are rejected, because such a
    // tile would get no code.
    std::set<std::uint16_t> described;
    for (const TileDescription& entry : description_.tiles) {
        described.insert(entry.tiles.begin(), entry.tiles.end());
    }
    std::map<std::uint16_t, std::vector<TileRow>> host_rows;
    std::map<std::uint16_t, std::vector<MemoryRegion>> host_buffers;
    {
        // The Host timer covers building every host transfer and the request check.
        const StageTimer timer(compilation.times, Stage::Host);
        for (std::size_t index = 0; index < description_.host_transfers.size(); ++index) {
            report(Stage::Host, index, description_.host_transfers.size());
            HostTransferResult result = build_host_transfer(index);
            for (auto& [tile, row] : result.rows) {
                if (!described.contains(tile)) {
                    throw InputError(row.place, "tile " + std::to_string(tile) + " runs the " + row.origin() +
                                                    ", but no entry of \"tiles\" describes it; add "
                                                    "an entry for tile " + std::to_string(tile));
                }
                host_rows[tile].push_back(row);
            }
            const HostTransferDescription& transfer = description_.host_transfers[index];
            // A host buffer spans the transfer's bytes from its tile address, e.g. 100 bytes at
            // 0x2000 end at 0x2064, and it appears only in the target tile's memory map.
            host_buffers[transfer.tile].push_back(MemoryRegion{
                .start = transfer.tile_address,
                .end = std::uint64_t{transfer.tile_address} + transfer.bytes,
                .kind = "host buffer",
                .owner = "host transfer " + in_quotes(transfer.name),
                .place = transfer.place + ".tile_address"});
            compilation.host_transfers.push_back(std::move(result));
        }
        // The request check needs every host transfer's request tile, so it runs only after all of
        // them are built.
        check_host_requests(compilation.host_transfers);
    }

    // Receive buffers per tile, over every phase.
    std::map<std::uint16_t, std::vector<MemoryRegion>> receives;
    // Buffers of different phases are collected together; within one phase they were already
    // checked not to overlap, and here they are only tested against the tile's rows and listed in
    // its memory map.
    for (const PhaseResult& phase : compilation.phases) {
        for (auto& [tile, buffer] : receive_buffers(description_.phases[phase.phase_index], phase.transfers)) {
            receives[tile].push_back(std::move(buffer));
        }
    }

    const emit::CodegenOptions options{
        .code_address = description_.options.code_address,
        .invocations = description_.options.invocations,
        .initial_profile_address = description_.options.initial_profile_address,
        .final_profile_address = description_.options.final_profile_address,
    };
    // This timer lives until the function returns, so the Emit time covers lowering, emission, the
    // checks and the final sort.
    const StageTimer timer(compilation.times, Stage::Emit);
    std::size_t emitted = 0;
    for (const TileDescription& entry : description_.tiles) {
        for (const std::uint16_t tile : entry.tiles) {
            // Progress is reported before the first tile and then every 256 tiles (at 0, 256, 512
            // and so on), out of the number of distinct described tiles.
            if (emitted % PROGRESS_TILE_STRIDE == 0) {
                report(Stage::Emit, emitted, described.size());
            }
            ++emitted;
            const std::string place = tile_place(entry, tile);
            program::TileProgram program{.tile = tile, .steps = {}};
            for (const StepDescription& step : entry.steps) {
                // Lowering needs every phase's programs, which is why all phases are built before
                // any tile.
                program.steps.push_back(lower_step(step, tile, compilation.phases));
            }
            const program::HostProgram host{
                .initialize = lower_host_phases(entry.initialize, tile, compilation.host_transfers),
                .inputs = lower_host_phases(entry.inputs, tile, compilation.host_transfers),
                .outputs = lower_host_phases(entry.outputs, tile, compilation.host_transfers),
            };
            std::vector<TileRow> labelled;
            // The labelled rows name what each exchange step stores, for error messages, the
            // receive check and the memory map; they are not passed to place_rows.
            label_step_rows(description_, entry.steps, program.steps, labelled);
            auto generated = emit::emit(program, description_.symbols, host, options);
            if (!generated) {
                // When code generation fails, two labelled rows that give different words to the
                // same bytes are reported first, with the library's message appended; otherwise
                // the library's message is passed on with a hint.
                if (const auto conflict = conflicting_rows(labelled)) {
                    const TileRow& a = *conflict->first;
                    const TileRow& b = *conflict->second;
                    const auto end = [](const TileRow& r) { return std::uint64_t{r.row.address} + 4 * r.row.words.size(); };
                    throw InputError(b.place, "on tile " + std::to_string(tile) + ", the " + b.origin() +
                                                  " at " + range_text(b.row.address, end(b)) +
                                                  " gives other words to bytes of the " + a.origin() +
                                                  " at " + range_text(a.row.address, end(a)) + " (" +
                                                  a.place + "): rows of one tile may share bytes only "
                                                  "with equal words; move one of them (library: " +
                                                  to_string(generated.error()) + ")");
                }
                const std::string error = to_string(generated.error());
                // A missing runtime symbol is recognised by its text in the library's message, so
                // the hint can point the user at symbols.
                const bool missing_symbol = error.find("missing runtime symbol") != std::string::npos;
                throw InputError(place, "the library cannot generate the code of tile " +
                                            std::to_string(tile) + ": " + error +
                                            (missing_symbol ? "; add the symbol's address to \"symbols\""
                                                            : "; check the tile's steps, \"symbols\" and \"options\""));
            }
            std::vector<TileRow> rows;
            // The code row starts with no words and is then sized to cover the generated bytes
            // rounded up to whole words, e.g. 10 bytes give 3 words, so overlap tests see the full
            // span of the code; its words are zero.
            rows.push_back(TileRow{.row = {options.code_address, {}}, .kind = "code", .owner = {},
                                   .place = "options.code_address"});
            rows.back().row.words.resize((generated->bytes.size() + 3) / 4);
            // The library's exchange rows and this tile's host rows join the code row; place_rows
            // later checks them all for overlap and drops the code row.
            for (auto& row : generated->exchange_rows) {
                rows.push_back(TileRow{.row = std::move(row), .kind = "exchange row", .owner = {}, .place = place});
            }
            const auto host_found = host_rows.find(tile);
            if (host_found != host_rows.end()) {
                rows.insert(rows.end(), host_found->second.begin(), host_found->second.end());
            }
            // operator[] adds an empty list for a tile with no receive buffers, so every tile is
            // handled alike.
            std::vector<MemoryRegion>& tile_receives = receives[tile];
            // kept is what the receive check and the memory map see: the labelled rows, the code
            // row and the host rows, but not the library's exchange rows.
            std::vector<TileRow> kept = labelled;
            kept.push_back(rows.front());
            if (host_found != host_rows.end()) {
                kept.insert(kept.end(), host_found->second.begin(), host_found->second.end());
            }
            check_receives_into_rows(tile, tile_receives, kept);

            TileArtifacts artifacts{
                .tile = tile,
                .physical_tile = topology_.logical_to_physical[tile],
                .code = std::move(generated->bytes),
                .rows = place_rows(std::move(rows), tile),
                .memory = {},
            };
            // The code region ends at the exact byte count rather than at the rounded row, while
            // every other row spans four bytes per word.
            for (const TileRow& row : kept) {
                artifacts.memory.push_back(MemoryRegion{
                    .start = row.row.address,
                    .end = std::uint64_t{row.row.address} +
                           (row.kind == "code" ? artifacts.code.size() : 4 * row.row.words.size()),
                    .kind = row.kind, .owner = row.owner, .place = row.place});
            }
            artifacts.memory.insert(artifacts.memory.end(), tile_receives.begin(), tile_receives.end());
            if (const auto found = host_buffers.find(tile); found != host_buffers.end()) {
                artifacts.memory.insert(artifacts.memory.end(), found->second.begin(), found->second.end());
            }
            // A stable sort by start, then end, keeps equal regions in the order they were added:
            // rows, then receive buffers, then host buffers.
            std::stable_sort(artifacts.memory.begin(), artifacts.memory.end(),
                             [](const MemoryRegion& a, const MemoryRegion& b) {
                                 return std::tie(a.start, a.end) < std::tie(b.start, b.end);
                             });
            compilation.tiles.push_back(std::move(artifacts));
        }
    }
    // Entries may list tiles in any order, so the artifacts are sorted by tile number at the end.
    std::sort(compilation.tiles.begin(), compilation.tiles.end(),
              [](const TileArtifacts& a, const TileArtifacts& b) { return a.tile < b.tile; });
    return compilation;
}

} // namespace tarnwick::driver
