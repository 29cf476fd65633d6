/*
 * Generates random resolved transfers among a small set of V600 tiles and provides a lazily built
 * shared V600 topology. The constructor picks distinct even tiles and adds each one's odd
 * neighbour. next() and from() retry attempt() until a transfer resolves, so they loop for as long
 * as resolution keeps failing. attempt() draws one of six kinds: paired 64-bit to one or two tile
 * pairs (0), one to three receivers (1), point-to-point with an incoming base (2), or a single
 * receiver without one (3 to 5). Receive addresses come from per-tile cursors in next_address_
 * that receive_address advances.
 */
#include "support/exchange/random_phase.hpp"

#include <algorithm>
#include <optional>

namespace tarnwick::exchange::testing {

const topology::Topology& v600() {
    // A function-local static builds the topology once, on the first call, and every caller shares
    // it.
    static const topology::Topology topology = topology::Topology::v600();
    return topology;
}

RandomTransfers::RandomTransfers(std::uint32_t seed, std::size_t tile_pairs, bool coincidences)
    : random_(seed), coincidences_(coincidences) {
    // Drawing pair indices keeps every chosen tile even and first + 1 below V600_TILES; a repeated
    // pair is drawn again, so tile_pairs must not exceed V600_TILES / 2 or this loop never ends.
    std::uniform_int_distribution<std::uint16_t> pairs(0, V600_TILES / 2 - 1);
    while (tiles_.size() < 2 * tile_pairs) {
        const auto first = static_cast<std::uint16_t>(2 * pairs(random_));
        if (std::ranges::find(tiles_, first) == tiles_.end()) {
            tiles_.push_back(first);
            tiles_.push_back(static_cast<std::uint16_t>(first + 1));
        }
    }
    // Every tile's receive cursor starts at 0x40000.
    next_address_.assign(V600_TILES, 0x40000);
}

std::uint32_t RandomTransfers::below(std::uint32_t limit) {
    // limit must be at least 1; with 0, limit - 1 wraps and the range becomes the whole 32-bit
    // span.
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random_);
}

ResolvedTransfer RandomTransfers::next() {
    for (;;) {
        // A new source tile is drawn on each retry.
        const std::uint16_t source = tiles_[below(static_cast<std::uint32_t>(tiles_.size()))];
        if (auto transfer = attempt(source)) {
            return *transfer;
        }
    }
}

ResolvedTransfer RandomTransfers::from(std::uint16_t relay) {
    for (;;) {
        if (auto transfer = attempt(relay)) {
            return *transfer;
        }
    }
}

// The receive buffer of a tile grows with each stream; one stream in four leaves a gap of 8 to 128
// bytes, so that the stream sets the incoming pointer again.
std::uint32_t RandomTransfers::receive_address(std::uint16_t tile, std::uint32_t bytes) {
    if (below(4) == 0) {
        // The gap is 8 times 1 to 16 bytes; for example, a draw of 3 skips 32 bytes.
        next_address_[tile] += 8 * (1 + below(16));
    }
    const std::uint32_t address = next_address_[tile];
    next_address_[tile] += bytes;
    return address;
}

std::optional<ResolvedTransfer> RandomTransfers::attempt(std::uint16_t source) {
    const std::uint32_t kind = below(6);
    // The source address is a multiple of 8 from 0x50000 to 0x50000 + 8 * 1023; the width starts
    // as 32-bit, and each kind fills in the word count and receivers.
    PhysicalTransfer transfer{source, {0x50000 + 8 * below(1024)}, {}, 0, TransferWidth::Word32};
    std::optional<std::uint32_t> incoming_base;
    const auto any_tile = [this] { return tiles_[below(static_cast<std::uint32_t>(tiles_.size()))]; };
    if (kind == 0) {
        // Paired: one or two receiving pairs.
        const std::uint32_t items = 64 + below(200);
        transfer.width = TransferWidth::Paired64;
        transfer.words = 2 * items;
        const std::uint32_t pair_count = 1 + below(2);
        for (std::uint32_t pair = 0; pair < pair_count; ++pair) {
            // Index 2 * k of tiles_ is always the even tile of a pair, because the constructor
            // pushes each pair as (even, odd).
            const std::uint16_t first = tiles_[2 * below(static_cast<std::uint32_t>(tiles_.size() / 2))];
            const std::uint32_t address = receive_address(first, 8 * items);
            // Copying the even tile's cursor to the odd tile keeps both receive buffers at the
            // same address and lets them continue together.
            next_address_[first + 1u] = next_address_[first];
            transfer.destinations.emplace_back(first, address);
            transfer.destinations.emplace_back(static_cast<std::uint16_t>(first + 1), address);
        }
    } else {
        // One transfer in three is short (1 to 60 words) and the rest take 1 to 400 words.
        transfer.words = 1 + (below(3) == 0 ? below(60) : below(400));
        const std::uint32_t receivers = kind == 1 ? 1 + below(3) : 1;
        for (std::uint32_t index = 0; index < receivers; ++index) {
            const std::uint16_t tile = any_tile();
            transfer.destinations.emplace_back(tile, receive_address(tile, 4 * transfer.words));
        }
        if (kind == 2) {
            // Only kind 2 passes an incoming base, the first receiver's address.
            incoming_base = transfer.destinations[0].second; // point-to-point
        }
    }
    auto resolved = transfer.resolve(v600(), incoming_base);
    if (!resolved) {
        return std::nullopt;
    }
    // With coincidences on, half of the non-paired transfers take a word count of the
    // pointer-minus-source gap adjusted by -1, 0 or +1. For example, source 10 and pointer 25 give
    // 14, 15 or 16 words.
    if (coincidences_ && kind != 0 && below(2) == 0) {
        const auto timing = receive_row_timing(resolved->plan.receivers.front(), 0);
        if (timing && timing->source_cycles && timing->pointer_cycles &&
            *timing->pointer_cycles > *timing->source_cycles) {
            transfer.words = *timing->pointer_cycles - *timing->source_cycles + below(3) - 1;
            resolved = transfer.resolve(v600(), incoming_base);
            if (!resolved) {
                // If the retimed transfer no longer resolves, the attempt fails and the caller
                // draws again, with the receive cursors already advanced.
                return std::nullopt;
            }
        }
    }
    return *resolved;
}

} // namespace tarnwick::exchange::testing
