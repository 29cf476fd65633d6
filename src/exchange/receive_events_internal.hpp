#pragma once

// Internal steps of the receive-event encoder, shared with the scheduled program encoder, which
// encodes a tile's events one group at a time.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/receive_events.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::exchange::detail {

// The cycle at which the instruction of a control pair at `cycles` is issued, one cycle before it
// takes effect (0 for a pair at the phase entry, which the encoder refuses).
[[nodiscard]] constexpr std::uint32_t issue_cycle(std::uint32_t cycles) noexcept {
    return cycles == 0 ? 0 : cycles - 1;
}

// Encodes one group of simultaneous events: a single event as a timed word, a control pair as a
// SENDPICP issued one cycle before it that runs up to `next_start` (where the next group's
// instruction starts, or the horizon of the list after the last group), at most 64 cycles.
[[nodiscard]] Status append_receive_group(std::vector<std::uint32_t>& words,
                                          std::uint32_t& event_cycles,
                                          std::span<const ReceiveEvent> group,
                                          std::uint32_t next_start, bool align_control_pairs);

} // namespace tarnwick::exchange::detail
