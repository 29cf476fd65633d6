/*
 * Maps logical tile numbers to physical ones through a vector indexed by logical number; v600
 * fills it with v600_logical_to_physical for every logical number below V600_TILE_COUNT. Every
 * lookup reports an unknown tile as ExchangeError::Tile carrying the logical number that was asked
 * about. Pairing and timing questions go from logical to physical numbers, work on physical
 * numbers, and, where needed, come back by searching the table.
 */
#include "tarnwick/topology.hpp"

#include "tarnwick/debug.hpp"

#include <algorithm>
#include <ostream>

namespace tarnwick::topology {

Topology Topology::v600() {
    Topology topology;
    topology.logical_to_physical.reserve(V600_TILE_COUNT);
    for (std::uint16_t logical = 0; logical < V600_TILE_COUNT; ++logical) {
        topology.logical_to_physical.push_back(v600_logical_to_physical(logical));
    }
    return topology;
}

// Any index at or past the table size fails, so an empty Topology rejects every tile.
Result<std::uint16_t> Topology::physical(std::uint16_t logical) const noexcept {
    if (logical >= logical_to_physical.size()) {
        return fail(ExchangeError::Tile{logical});
    }
    return logical_to_physical[logical];
}

// The partner's logical number comes from a linear reverse search, so the first logical slot
// holding that physical number wins. The error names the asked-for tile, not the partner.
Result<std::uint16_t> Topology::paired_logical(std::uint16_t logical) const noexcept {
    const Result<std::uint16_t> own = physical(logical);
    TARNWICK_PROPAGATE(own);
    const auto partner = static_cast<std::uint16_t>(pair_partner(*own));
    const auto found = std::ranges::find(logical_to_physical, partner);
    const auto index = static_cast<std::size_t>(found - logical_to_physical.begin());
    // A partner that no u16 logical number can name counts as missing.
    if (found == logical_to_physical.end() || index > 0xFFFFu) {
        return fail(ExchangeError::Tile{logical});
    }
    return static_cast<std::uint16_t>(index);
}

// Compares the sender's time to the mux of the receiver's own physical tile with the time to its
// pair partner's mux. Only a strictly smaller local time gives true; equal times give false. An
// unknown receiver is reported before an unknown sender.
Result<bool> Topology::paired_receiver_is_early(std::uint16_t receiver_logical,
                                                std::uint16_t sender_logical) const noexcept {
    const Result<std::uint16_t> receiver = physical(receiver_logical);
    TARNWICK_PROPAGATE(receiver);
    const Result<std::uint16_t> sender = physical(sender_logical);
    TARNWICK_PROPAGATE(sender);
    const std::int32_t local = time_to_mux(*sender, *receiver);
    const std::int32_t borrowed = time_to_mux(*sender, pair_partner(*receiver));
    return local < borrowed;
}

std::ostream& operator<<(std::ostream& out, const Topology& topology) {
    debug::Struct(out, "Topology")
        .field("logical_to_physical", topology.logical_to_physical)
        .finish();
    return out;
}

std::string to_string(const Topology& topology) {
    return debug::to_string(topology);
}

} // namespace tarnwick::topology
