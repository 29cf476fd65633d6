#pragma once

// Random transfers for tests that build whole phases: point-to-point, multicast and paired 64-bit
// transfers among a small set of V600 tiles, so that they contend for the same tiles, with receive
// buffers that usually continue one another and now and then leave a gap. Every transfer it gives
// resolves.

#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace tarnwick::exchange::testing {

inline constexpr std::uint16_t V600_TILES = 1472;

[[nodiscard]] const topology::Topology& v600();

class RandomTransfers {
public:
    // `tile_pairs` pairs of neighbouring tiles (2k, 2k + 1) take part. With `coincidences`, one
    // 32-bit transfer in two has a word count within a cycle of the distance between its first
    // receiver's source selection and pointer control, so that the stream's teardown, or the
    // source selection of a stream right after it, falls on or next to its pointer control: the
    // simultaneous controls that the encoders turn into SENDPICP pairs.
    explicit RandomTransfers(std::uint32_t seed, std::size_t tile_pairs = 6,
                             bool coincidences = false);

    // The next transfer.
    [[nodiscard]] ResolvedTransfer next();

    // A transfer from `relay` (a tile that has received something) to another tile: with the
    // caller placing it no earlier than the data arrived, the tile passes it on.
    [[nodiscard]] ResolvedTransfer from(std::uint16_t relay);

    // A value in [0, limit).
    [[nodiscard]] std::uint32_t below(std::uint32_t limit);

    [[nodiscard]] const std::vector<std::uint16_t>& tiles() const noexcept { return tiles_; }

private:
    std::uint32_t receive_address(std::uint16_t tile, std::uint32_t bytes);
    [[nodiscard]] std::optional<ResolvedTransfer> attempt(std::uint16_t source);

    std::mt19937 random_;
    bool coincidences_;
    std::vector<std::uint16_t> tiles_;
    std::vector<std::uint32_t> next_address_;
};

} // namespace tarnwick::exchange::testing
