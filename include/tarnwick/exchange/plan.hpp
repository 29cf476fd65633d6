#pragma once

// The plan row: the fixed nine-word container of every sender and receiver row. The used words
// come first; every word after them is zero. Also the rows of one transfer, and a sender row as
// placed on a tile's timeline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace tarnwick::exchange {

inline constexpr std::size_t PLAN_ROW_WORDS = 9;
using PlanRow = std::array<std::uint32_t, PLAN_ROW_WORDS>;

// The rows of one transfer: the sender's row and one row per receiver, in the caller's order.
struct MulticastPlan {
    PlanRow sender{};
    std::vector<PlanRow> receivers;

    friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);
[[nodiscard]] std::string to_string(const MulticastPlan& plan);

// A sender row placed on a tile's timeline, with its payload interval [start_cycles, end_cycles).
struct ScheduledSenderRow {
    PlanRow row{};
    std::uint32_t start_cycles = 0;
    std::uint32_t end_cycles = 0;

    friend bool operator==(const ScheduledSenderRow&, const ScheduledSenderRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender);
[[nodiscard]] std::string to_string(const ScheduledSenderRow& sender);

} // namespace tarnwick::exchange
