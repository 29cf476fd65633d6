#pragma once

// The exchange phases the benchmarks build, on the V600: the same shapes are timed whole (phase
// benchmark) and split into finish and verification (verify benchmark).

#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace tarnwick::bench {

using exchange::PhysicalTransfer;
using exchange::TransferWidth;

inline constexpr std::uint16_t TILES = 1472;

inline const topology::Topology& v600() {
    static const topology::Topology topology = topology::Topology::v600();
    return topology;
}

// A benchmark's phase must build; anything else is a fault worth stopping for.
[[noreturn]] inline void stop(const char* benchmark, const char* what) {
    std::fprintf(stderr, "%s benchmark: %s failed\n", benchmark, what);
    std::abort();
}

// (a) Every logical tile sends 256 words to the next logical tile.
inline std::vector<PhysicalTransfer> neighbour_shift() {
    std::vector<PhysicalTransfer> transfers;
    for (std::uint16_t tile = 0; tile < TILES; ++tile) {
        const auto next = static_cast<std::uint16_t>((tile + 1) % TILES);
        transfers.push_back({tile, {0x50000}, {{next, 0x60000}}, 256, TransferWidth::Word32});
    }
    return transfers;
}

// (b) Streams of 64 words from distinct tiles into tile 0, at consecutive addresses, or with a
// gap of 8 bytes after each stream (`gaps`), so that every stream sets the incoming pointer again.
inline std::vector<PhysicalTransfer> gather(std::uint16_t streams, bool gaps = false) {
    std::vector<PhysicalTransfer> transfers;
    const std::uint32_t stride = 64 * 4 + (gaps ? 8 : 0);
    for (std::uint16_t stream = 0; stream < streams; ++stream) {
        // 1,471 is prime, so up to 1,471 streams come from distinct tiles.
        const auto sender = static_cast<std::uint16_t>(1 + stream * 5 % (TILES - 1));
        transfers.push_back({sender,
                             {0x50000},
                             {{0, static_cast<std::uint32_t>(0x40000 + stream * stride)}},
                             64,
                             TransferWidth::Word32});
    }
    return transfers;
}

// (c) 92 senders, each multicasting 128 words to the 16 tiles after it.
inline std::vector<PhysicalTransfer> multicast() {
    std::vector<PhysicalTransfer> transfers;
    for (std::uint16_t group = 0; group < 92; ++group) {
        const auto sender = static_cast<std::uint16_t>(group * 16);
        PhysicalTransfer transfer{sender, {0x50000}, {}, 128, TransferWidth::Word32};
        for (std::uint16_t receiver = 1; receiver <= 16; ++receiver) {
            transfer.destinations.emplace_back(
                static_cast<std::uint16_t>((sender + receiver) % TILES), 0x60000);
        }
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

// (d) 368 paired 64-bit transfers of 128 words: tile 4k sends (its partner 4k + 1 reserved) to the
// pair 4k + 2, 4k + 3.
inline std::vector<PhysicalTransfer> paired() {
    std::vector<PhysicalTransfer> transfers;
    for (std::uint16_t group = 0; group < 368; ++group) {
        const auto sender = static_cast<std::uint16_t>(group * 4);
        transfers.push_back({sender,
                             {0x50000},
                             {{static_cast<std::uint16_t>(sender + 2), 0x60000},
                              {static_cast<std::uint16_t>(sender + 3), 0x60000}},
                             128,
                             TransferWidth::Paired64});
    }
    return transfers;
}

// The large phases are made one transfer at a time, just before each is placed: a whole-chip
// all-to-all has over two million transfers.

// All-to-all among tiles 0 to n - 1 in rounds: in round r (1 to n - 1) every tile i sends
// `words` words to tile (i + r) mod n, which keeps them in its slot for tile i. Transfer `index`
// of the n (n - 1).
inline std::size_t all_to_all_size(std::uint16_t tiles) {
    return std::size_t{tiles} * (tiles - std::size_t{1});
}

inline PhysicalTransfer all_to_all_transfer(std::uint16_t tiles, std::size_t index,
                                            std::uint32_t words = 16) {
    const std::size_t round = 1 + index / tiles;
    const auto sender = static_cast<std::uint16_t>(index % tiles);
    const auto receiver = static_cast<std::uint16_t>((sender + round) % tiles);
    return {sender,
            {0x50000},
            {{receiver, static_cast<std::uint32_t>(0x60000 + sender * words * 4)}},
            words,
            TransferWidth::Word32};
}

// All-gather among tiles 0 to n - 1: every tile multicasts 16 words to all the others, which keep
// them in its slot.
inline PhysicalTransfer all_gather_transfer(std::uint16_t tiles, std::uint16_t sender) {
    PhysicalTransfer transfer{sender, {0x50000}, {}, 16, TransferWidth::Word32};
    transfer.destinations.reserve(tiles - std::size_t{1});
    for (std::uint16_t receiver = 0; receiver < tiles; ++receiver) {
        if (receiver != sender) {
            transfer.destinations.emplace_back(receiver,
                                               static_cast<std::uint32_t>(0x60000 + sender * 64));
        }
    }
    return transfer;
}

// Random transfers of 1 to 256 words between distinct tiles of the whole chip, from a fixed seed;
// each tile receives into a buffer that grows, now and then with a gap.
class RandomTransfers {
public:
    explicit RandomTransfers(std::uint32_t seed) : random_(seed), next_address_(TILES, 0x40000) {}

    PhysicalTransfer next() {
        const auto sender = static_cast<std::uint16_t>(below(TILES));
        auto receiver = static_cast<std::uint16_t>(below(TILES - 1));
        receiver = static_cast<std::uint16_t>(receiver >= sender ? receiver + 1 : receiver);
        const std::uint32_t words = 1 + below(256);
        if (below(4) == 0) {
            next_address_[receiver] += 8;
        }
        const std::uint32_t address = next_address_[receiver];
        next_address_[receiver] += 4 * words;
        return {sender, {0x50000}, {{receiver, address}}, words, TransferWidth::Word32};
    }

private:
    std::uint32_t below(std::uint32_t limit) {
        return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random_);
    }

    std::mt19937 random_;
    std::vector<std::uint32_t> next_address_;
};

} // namespace tarnwick::bench
