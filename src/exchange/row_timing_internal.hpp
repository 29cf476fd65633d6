#pragma once

// Internal steps of row timing analysis, for the phase builder, which measures many rows and asks
// for many windows of each: they write into a value the caller keeps, reusing its room.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/plan.hpp"
#include "tarnwick/exchange/row_timing.hpp"

#include <cstdint>
#include <optional>

namespace tarnwick::exchange::detail {

// receive_row_timing, written into `timing`; on failure the timing holds nothing of use.
[[nodiscard]] Status fill_receive_row_timing(const PlanRow& row, std::uint32_t schedule_offset,
                                             ReceiveRowTiming& timing);

// scheduled_receive_window, written into `window` (its events reuse the window's room); on
// failure the window holds nothing of use.
[[nodiscard]] Status fill_receive_window(const ReceiveRowTiming& base,
                                         std::uint32_t schedule_offset,
                                         std::uint32_t received_words,
                                         const std::optional<ReceiveStream>& previous,
                                         ScheduledReceiverWindow& window);

} // namespace tarnwick::exchange::detail
