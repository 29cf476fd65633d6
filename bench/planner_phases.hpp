#pragma once

// The phase families the planner is judged on, as requests in the order a caller might give them.
// Every family is deterministic for its arguments (seeded where it is random).

#include "phases.hpp"
#include "tarnwick/exchange/planner.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tarnwick::bench {

using exchange::PhaseTransferRequest;

// Logical tiles spread evenly over the card: the k-th of n.
inline std::uint16_t spread(std::uint32_t k, std::uint32_t n) {
    return static_cast<std::uint16_t>(k * TILES / n);
}

inline PhaseTransferRequest word_request(std::uint16_t source, std::uint32_t source_address,
                                         std::vector<exchange::TransferEndpoint> destinations,
                                         std::uint32_t words) {
    return PhaseTransferRequest{
        PhysicalTransfer{
            source, {source_address}, std::move(destinations), words, TransferWidth::Word32},
        std::nullopt, 0};
}

// Every ordered pair of `tiles` tiles exchanges `words` words, sender by sender.
inline std::vector<PhaseTransferRequest> all_to_all(std::uint32_t tiles, std::uint32_t words) {
    std::vector<PhaseTransferRequest> requests;
    for (std::uint32_t from = 0; from < tiles; ++from) {
        for (std::uint32_t to = 0; to < tiles; ++to) {
            if (from != to) {
                requests.push_back(word_request(spread(from, tiles), 0x40000 + 4 * words * to,
                                                {{spread(to, tiles), 0x60000 + 4 * words * from}},
                                                words));
            }
        }
    }
    return requests;
}

// Each of `tiles` tiles multicasts `words` words to all the others; senders in a random order.
inline std::vector<PhaseTransferRequest> all_gather(std::uint32_t tiles, std::uint32_t words,
                                                    std::uint32_t seed) {
    std::vector<std::uint32_t> senders(tiles);
    std::iota(senders.begin(), senders.end(), 0u);
    std::mt19937 random(seed);
    std::shuffle(senders.begin(), senders.end(), random);
    std::vector<PhaseTransferRequest> requests;
    for (const std::uint32_t from : senders) {
        std::vector<exchange::TransferEndpoint> destinations;
        for (std::uint32_t to = 0; to < tiles; ++to) {
            if (to != from) {
                destinations.emplace_back(spread(to, tiles), 0x40000 + 4 * words * from);
            }
        }
        requests.push_back(word_request(spread(from, tiles), 0x40000 + 4 * words * from,
                                        std::move(destinations), words));
    }
    return requests;
}

// `count` transfers between random distinct tiles of the card, 1 to 256 words each.
inline std::vector<PhaseTransferRequest> random_transfers(std::uint32_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> tile(0, TILES - 1);
    std::uniform_int_distribution<std::uint32_t> words(1, 256);
    std::uniform_int_distribution<std::uint32_t> slot(0, 255);
    std::vector<PhaseTransferRequest> requests;
    while (requests.size() < count) {
        const std::uint32_t from = tile(random);
        const std::uint32_t to = tile(random);
        if (from == to) {
            continue;
        }
        const std::uint32_t size = words(random);
        requests.push_back(
            word_request(static_cast<std::uint16_t>(from), 0x40000 + 1024 * slot(random),
                         {{static_cast<std::uint16_t>(to), 0x80000 + 1024 * slot(random)}}, size));
    }
    return requests;
}

// A 2-D halo on all tiles: a grid of 32 rows of 46 tiles (tile = 46 * row + column), each tile
// sending `words` words to each of its up to four neighbours, row by row. The north halo sits at
// the receiving tile's incoming base, so transfers from the northern neighbour are point-to-point.
inline std::vector<PhaseTransferRequest> halo(std::uint32_t words) {
    constexpr std::int32_t COLUMNS = 46;
    constexpr std::int32_t ROWS = 32;
    constexpr std::uint32_t NORTH_HALO = 0x61000;
    std::vector<PhaseTransferRequest> requests;
    const std::uint32_t edge = 4 * words;
    for (std::int32_t row = 0; row < ROWS; ++row) {
        for (std::int32_t column = 0; column < COLUMNS; ++column) {
            const auto tile = static_cast<std::uint16_t>(row * COLUMNS + column);
            // To the south: the neighbour's north halo, at its incoming base.
            const std::int32_t steps[4][3] = {{1, 0, 0}, {0, 1, 3}, {-1, 0, 1}, {0, -1, 2}};
            for (const auto& [down, right, halo_index] : steps) {
                const std::int32_t to_row = row + down;
                const std::int32_t to_column = column + right;
                if (to_row < 0 || to_row >= ROWS || to_column < 0 || to_column >= COLUMNS) {
                    continue;
                }
                const auto to = static_cast<std::uint16_t>(to_row * COLUMNS + to_column);
                const std::uint32_t halo_address =
                    NORTH_HALO + static_cast<std::uint32_t>(halo_index) * edge;
                PhaseTransferRequest request =
                    word_request(tile, 0x60000 + static_cast<std::uint32_t>(halo_index) * edge,
                                 {{to, halo_address}}, words);
                request.incoming_base = NORTH_HALO;
                requests.push_back(std::move(request));
            }
        }
    }
    return requests;
}

// `streams` streams of 32 to 64 words from distinct tiles into tile 0 (gather), or from tile 0
// to distinct tiles (scatter).
inline std::vector<PhaseTransferRequest> gather_scatter(std::uint32_t streams, bool gather,
                                                        std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> words(32, 64);
    std::vector<PhaseTransferRequest> requests;
    std::uint32_t address = 0x40000;
    for (std::uint32_t stream = 0; stream < streams; ++stream) {
        const std::uint16_t other = spread(stream + 1, streams + 1);
        const std::uint32_t size = words(random);
        if (gather) {
            requests.push_back(word_request(other, 0x60000, {{0, address}}, size));
        } else {
            requests.push_back(word_request(0, address, {{other, 0x60000}}, size));
        }
        address += 4 * size;
    }
    return requests;
}

// Multicasts of 64 to 256 words to 4 to 16 tiles and paired transfers of 64 to 256 items, among
// all tiles, mixed in a random order: `count` transfers, each sending tile used once.
inline std::vector<PhaseTransferRequest> multicast_paired_mix(std::uint32_t count,
                                                              std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> pairs(TILES / 2);
    std::iota(pairs.begin(), pairs.end(), std::uint16_t{0});
    std::shuffle(pairs.begin(), pairs.end(), random);
    std::uniform_int_distribution<std::uint32_t> pick(0, TILES / 2 - 1);
    std::uniform_int_distribution<std::uint32_t> size(64, 256);
    std::vector<PhaseTransferRequest> requests;
    while (requests.size() < std::min<std::size_t>(count, pairs.size())) {
        const std::size_t index = requests.size();
        const auto sender = static_cast<std::uint16_t>(2 * pairs[index]);
        const auto avoid = [&](std::uint32_t pair) { return pair == pairs[index]; };
        PhaseTransferRequest request{
            PhysicalTransfer{sender, {0x40000}, {}, 0, TransferWidth::Word32}, std::nullopt, 0};
        if (index % 2 == 0) {
            const auto receivers = static_cast<std::uint32_t>(4 + random() % 13);
            request.transfer.words = size(random);
            while (request.transfer.destinations.size() < receivers) {
                const std::uint32_t pair = pick(random);
                const auto tile = static_cast<std::uint16_t>(2 * pair + random() % 2);
                const bool taken =
                    std::ranges::any_of(request.transfer.destinations,
                                        [tile](const auto& d) { return d.first == tile; });
                if (!avoid(pair) && !taken) {
                    request.transfer.destinations.emplace_back(tile, 0x60000);
                }
            }
        } else {
            const auto pair_count = static_cast<std::uint32_t>(1 + random() % 2);
            request.transfer.words = 2 * size(random);
            request.transfer.width = TransferWidth::Paired64;
            while (request.transfer.destinations.size() < 2 * pair_count) {
                const std::uint32_t pair = pick(random);
                const auto first = static_cast<std::uint16_t>(2 * pair);
                const bool taken =
                    std::ranges::any_of(request.transfer.destinations,
                                        [first](const auto& d) { return d.first == first; });
                if (!avoid(pair) && !taken) {
                    request.transfer.destinations.emplace_back(first, 0x60000);
                    request.transfer.destinations.emplace_back(
                        static_cast<std::uint16_t>(first + 1), 0x60000);
                }
            }
        }
        // A paired transfer whose controls would coincide on a receiving tile is drawn again.
        if (request.transfer.resolve(v600(), std::nullopt)) {
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

} // namespace tarnwick::bench
