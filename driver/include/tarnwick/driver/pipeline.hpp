#pragma once

// The road from a description to per-tile artefacts, driven through the library exactly as a
// compiler stage would drive it: place each phase's transfers with the phase planner (in the
// planner's order or the description's) and finish the phase, plan and assemble the host
// transfers, build each tile's TileProgram and emit it.
//
// Every fault of the input, including a transfer or a program that the library rejects, is an
// InputError at the place of the input it comes from, saying what was wrong, the rule or limit
// it breaks and how to mend it, with the library's error in its debug form at the end. The
// pipeline also refuses what the library accepts but the card would not survive: two transfers
// writing the same bytes of a tile in one phase, a transfer writing over a tile's code, programs,
// rows or host words, and a host transfer whose exchange request no host phase issues.
// Anything else that goes wrong is a fault of the driver or the library.

#include "tarnwick/driver/description.hpp"
#include "tarnwick/driver/progress.hpp"

#include "tarnwick/emit/emit.hpp"
#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/planner.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/exchange/verify.hpp"
#include "tarnwick/program.hpp"
#include "tarnwick/topology.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::driver {

struct PlacedTransferResult {
    exchange::ResolvedTransfer resolved;
    std::uint32_t offset = 0;
    exchange::PhaseTransferTiming timing;
    exchange::TransferForm form = exchange::TransferForm::Multicast;
    // Where it came in the order the transfers were placed, from 0.
    std::size_t placement_position = 0;
};

// Something the library accepts but that is most likely a mistake; `--strict` makes it a fault.
struct InputWarning {
    std::string place;
    std::string message;
};

struct PhaseResult {
    std::size_t phase_index = 0;
    std::vector<PlacedTransferResult> transfers; // in description order
    exchange::PhasePrograms programs;
    std::vector<std::uint16_t> active_tiles;     // tiles with a program, ascending
    exchange::PhaseBound bound;                  // measured against the phase's horizon
    std::vector<InputWarning> warnings;
    StageTimes times; // of resolve, place and finish
};

// How one tile takes part in one phase: the first exchange step of the tile that names the phase.
struct PhaseBinding {
    std::uint32_t incoming_base = 0;
    std::uint32_t program_address = 0;
    std::string place; // of that step
};

// A row placed in a tile's memory, with what put it there (for messages and the memory map).
struct TileRow {
    program::PlacedExchangeRow row;
    std::string kind;  // "code", "exchange program", "host program", ...
    std::string owner; // "phase \"p\"", "host transfer \"x\"", or empty
    std::string place; // where in the input it comes from

    // "host program of host transfer \"x\""
    [[nodiscard]] std::string origin() const { return owner.empty() ? kind : kind + " of " + owner; }
};

struct HostTransferResult {
    std::uint16_t physical_tile = 0;
    std::uint16_t xreq_tile = 0; // logical
    std::uint16_t xreq_physical_tile = 0;
    bool combined = false; // the target issues its own exchange request
    std::size_t packets = 0; // data packets, without a tile-to-host transfer's closing packet
    std::size_t packet_words = 0;
    std::vector<std::pair<std::uint16_t, TileRow>> rows; // (tile, row)
};

// One stretch of a tile's memory that the program uses, for the memory map.
struct MemoryRegion {
    std::uint32_t start = 0;
    std::uint64_t end = 0; // exclusive
    std::string kind;      // "code", "exchange program", "exchange row", "receive buffer", ...
    std::string owner;     // what it belongs to: phase "p", transfer "t" of phase "p", ...
    std::string place;     // where in the input it comes from
};

struct TileArtifacts {
    std::uint16_t tile = 0;
    std::uint16_t physical_tile = 0;
    std::vector<std::uint8_t> code;
    std::vector<program::PlacedExchangeRow> rows; // ascending address, no overlaps
    std::vector<MemoryRegion> memory;             // ascending start
};

struct PhaseCheck {
    std::size_t phase_index = 0;
    exchange::PhaseVerification verification;
};

struct Compilation {
    std::vector<PhaseResult> phases;
    std::vector<PhaseCheck> checks; // empty when verification was skipped
    std::vector<HostTransferResult> host_transfers;
    std::vector<TileArtifacts> tiles; // ascending tile number
    std::vector<InputWarning> warnings;
    StageTimes times; // of every stage from resolve to emit
};

// How the host reaches one tile: the tile that issues its exchange requests, the host-link
// multiplexer value and its pair. Logical numbers unless named physical.
struct HostTileMapping {
    std::uint16_t tile = 0;
    std::uint16_t physical_tile = 0;
    std::uint16_t xreq_tile = 0;
    std::uint16_t xreq_physical_tile = 0;
    std::uint32_t host_mux = 0;
    std::uint16_t pair_tile = 0;
    std::uint16_t pair_physical_tile = 0;
};

// The mapping of `tile`; a tile outside the topology, or whose request tile is not on it, is an
// InputError at `place`.
[[nodiscard]] HostTileMapping host_tile_mapping(const topology::Topology& topology, std::uint16_t tile,
                                                const std::string& place);

class Pipeline {
public:
    explicit Pipeline(const Description& description);

    [[nodiscard]] const topology::Topology& topology() const noexcept { return topology_; }
    [[nodiscard]] const Description& description() const noexcept { return description_; }

    // The binding of a tile to a phase, if one of the tile's steps names it.
    [[nodiscard]] const PhaseBinding* binding(std::size_t phase, std::uint16_t tile) const;

    // Resolves, places and finishes one phase, reporting its advance to `progress`.
    [[nodiscard]] PhaseResult build_phase(std::size_t phase_index,
                                          const ProgressCallback& progress = {}) const;

    // The independent physical check of a finished phase.
    [[nodiscard]] PhaseCheck verify(const PhaseResult& phase) const;

    // The whole road. With `verify`, every phase is checked and the checks are returned; a
    // phase that breaks the check is not an input fault and does not stop compilation here.
    [[nodiscard]] Compilation compile(bool verify, const ProgressCallback& progress = {}) const;

    // Warnings about the description as a whole (tiles that take part in nothing).
    [[nodiscard]] std::vector<InputWarning> description_warnings() const;

private:
    [[nodiscard]] PhaseResult build_phase(std::size_t phase_index, const ProgressCallback& progress,
                                          std::size_t transfers_before,
                                          std::size_t transfers_total) const;
    [[nodiscard]] HostTransferResult build_host_transfer(std::size_t index) const;
    // Every host transfer's exchange request must be issued by a host phase of its request tile.
    void check_host_requests(const std::vector<HostTransferResult>& host) const;
    [[nodiscard]] program::TileStep lower_step(const StepDescription& step, std::uint16_t tile,
                                               const std::vector<PhaseResult>& phases) const;
    [[nodiscard]] std::vector<program::ExchangePatch>
    lower_source_patch(const RepeatPatchDescription& patch, const ExchangeStepDescription& step,
                       std::uint16_t tile, const PhaseResult& phase,
                       const std::vector<std::uint32_t>& program) const;
    [[nodiscard]] std::vector<program::HostPhase>
    lower_host_phases(const std::vector<HostPhaseDescription>& phases, std::uint16_t tile,
                      const std::vector<HostTransferResult>& host) const;

    const Description& description_;
    topology::Topology topology_;
    std::vector<std::map<std::uint16_t, PhaseBinding>> bindings_; // per phase
};

} // namespace tarnwick::driver
