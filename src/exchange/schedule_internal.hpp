#pragma once

// Internal steps of the tile program schedule, on rows already analysed at offset 0; the phase
// builder, which keeps its own index of each schedule, shares the receiver placement with it.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/exchange/schedule.hpp"

#include <cstdint>
#include <optional>

namespace tarnwick::exchange::detail {

[[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const TileProgramSchedule& schedule,
                                                           const SenderRowTiming& base,
                                                           std::uint32_t requested);

[[nodiscard]] Result<std::uint32_t> earliest_receiver_offset(const TileProgramSchedule& schedule,
                                                             const ReceiveRowTiming& base,
                                                             std::uint32_t received_words,
                                                             std::uint32_t requested);

// The lower bound that the receiver search puts on a row's offset after the `previous` stream:
// its source selection (or format start) no earlier than the previous source end, and its
// pointer control no earlier than the previous payload end, whether or not the pointer address
// continues (append_receiver_at refuses a payload that starts earlier either way).
[[nodiscard]] Result<std::uint32_t>
receiver_lower_bound(const ReceiveRowTiming& base, const std::optional<ReceiveStream>& previous,
                     std::uint32_t requested);

// Whether a stream of `mode` whose source interval starts at `source_start` drops the teardown
// of the `previous` stream: both ordinary, the multiplexer switches straight to the new source.
[[nodiscard]] bool replaces_teardown(const std::optional<ReceiveStream>& previous, ReceiveMode mode,
                                     std::uint32_t source_start) noexcept;

// The stream a window of `mode` leaves as the tile's last, or the error append_receiver_at gives
// for it: the next receive address beyond 32 bits, or a stream that starts before the previous
// one ends.
[[nodiscard]] Result<ReceiveStream> next_receive_stream(const TileProgramSchedule& schedule,
                                                        ReceiveMode mode,
                                                        const ScheduledReceiverWindow& window,
                                                        std::uint32_t received_words);

// Adds a window that next_receive_stream accepted, leaving `stream` as the tile's last.
void place_receive_window(TileProgramSchedule& schedule, const ScheduledReceiverWindow& window,
                          const ReceiveStream& stream);

} // namespace tarnwick::exchange::detail
