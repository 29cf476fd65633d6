/*
 * Formats transfer widths and transfers for debugging, and turns a PhysicalTransfer into a
 * ResolvedTransfer that carries a multicast plan. resolve first checks the payload and then picks
 * one of three planners. Paired64 uses the paired planner. A single Word32 receiver whose incoming
 * base already equals its destination address gets a point-to-point plan with a finalized receiver
 * row. Every other transfer gets a general multicast. resolve then patches the sender row with the
 * first source address and, except in the point-to-point case, each receiver row with its
 * destination's address.
 */
#include "tarnwick/exchange/transfer.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/exchange/multicast.hpp"
#include "tarnwick/exchange/paired.hpp"
#include "tarnwick/exchange/patch.hpp"
#include "tarnwick/exchange/point_to_point.hpp"

#include <cstddef>
#include <ostream>
#include <utility>

namespace tarnwick::exchange {

std::string_view name(TransferWidth width) noexcept {
    switch (width) {
    case TransferWidth::Word32: return "Word32";
    case TransferWidth::Paired64: return "Paired64";
    }
    // Reached only for a value outside the listed enumerators, since the switch has no case for
    // it.
    return "TransferWidth(?)";
}

std::ostream& operator<<(std::ostream& out, TransferWidth width) { return out << name(width); }

std::string to_string(TransferWidth width) { return std::string(name(width)); }

std::ostream& operator<<(std::ostream& out, const ResolvedTransfer& transfer) {
    debug::Struct(out, "ResolvedTransfer")
        .field("source", transfer.source)
        .field("reserved_source", transfer.reserved_source)
        .field("receivers", transfer.receivers)
        .field("words", transfer.words)
        .field("plan", transfer.plan)
        .finish();
    return out;
}

std::string to_string(const ResolvedTransfer& transfer) { return debug::to_string(transfer); }

std::ostream& operator<<(std::ostream& out, const PhysicalTransfer& transfer) {
    debug::Struct(out, "PhysicalTransfer")
        .field("source", transfer.source)
        .field("source_addresses", transfer.source_addresses)
        .field("destinations", transfer.destinations)
        .field("words", transfer.words)
        .field("width", transfer.width)
        .finish();
    return out;
}

std::string to_string(const PhysicalTransfer& transfer) { return debug::to_string(transfer); }

// Keeps destination order, so entry i here matches destinations[i].
std::vector<std::uint16_t> PhysicalTransfer::destination_tiles() const {
    std::vector<std::uint16_t> tiles;
    tiles.reserve(destinations.size());
    for (const TransferEndpoint& destination : destinations) {
        tiles.push_back(destination.first);
    }
    return tiles;
}

std::optional<std::uint32_t> PhysicalTransfer::item_count() const noexcept {
    // Paired64 moves two words per item, so 6 words give 3 items. 5 words, or 0 words of either
    // width, give nullopt.
    const std::uint32_t per_item = width == TransferWidth::Paired64 ? 2u : 1u;
    if (words == 0 || words % per_item != 0) {
        return std::nullopt;
    }
    return words / per_item;
}

bool PhysicalTransfer::assembles_point_to_point(
    std::optional<std::uint32_t> incoming_base) const noexcept {
    // The receiving tile's own receive base: the receiver row needs no pointer control of its own.
    return width == TransferWidth::Word32 && destinations.size() == 1 &&
           incoming_base == destinations.front().second;
}

Result<ResolvedTransfer> PhysicalTransfer::resolve(const topology::Topology& topology,
                                                   std::optional<std::uint32_t> incoming_base) const {
    if (source_addresses.empty()) {
        return schedule_error("missing transfer source address");
    }
    const std::uint32_t source_address = source_addresses.front();
    const std::optional<std::uint32_t> items = item_count();
    if (!items) {
        return schedule_error("unaligned transfer payload");
    }
    // The fourth field takes the item count, not the raw word count; reserved_source and plan are
    // filled in by the branch below.
    ResolvedTransfer resolved{source, std::nullopt, destination_tiles(), *items, {}};

    const bool point_receiver = assembles_point_to_point(incoming_base);

    // The partner tile from paired_logical is recorded as the reserved source alongside the
    // sender.
    if (width == TransferWidth::Paired64) {
        const Result<std::uint16_t> partner = topology.paired_logical(source);
        TARNWICK_PROPAGATE(partner);
        resolved.reserved_source = *partner;
        Result<MulticastPlan> plan = paired_multicast(topology, source, resolved.receivers, *items);
        TARNWICK_PROPAGATE(plan);
        resolved.plan = std::move(*plan);
    } else if (point_receiver) {
        Result<MulticastPlan> point = point_to_point(topology, source, resolved.receivers.front(), *items);
        TARNWICK_PROPAGATE(point);
        const Result<std::uint16_t> sender = topology.physical(source);
        TARNWICK_PROPAGATE(sender);
        // The receiver row is finished against the sender's physical tile number, and the plan
        // keeps only that one row.
        const Result<PlanRow> receiver = finalize_point_receiver(point->receivers.front(), *sender);
        TARNWICK_PROPAGATE(receiver);
        resolved.plan = MulticastPlan{point->sender, {*receiver}};
    } else {
        Result<MulticastPlan> plan = multicast(topology, source, resolved.receivers, *items, 0);
        TARNWICK_PROPAGATE(plan);
        resolved.plan = std::move(*plan);
    }

    // Only the first source address is used; a failing patch's error is passed on.
    TARNWICK_PROPAGATE(patch_sender_address(resolved.plan.sender, source_address));
    // A finalized point receiver already uses the tile's own receive base, so its address is not
    // patched. Other rows are patched index by index against destinations.
    if (!point_receiver) {
        for (std::size_t index = 0; index < resolved.plan.receivers.size(); ++index) {
            TARNWICK_PROPAGATE(
                patch_receiver_address(resolved.plan.receivers[index], destinations[index].second));
        }
    }
    return resolved;
}

} // namespace tarnwick::exchange
