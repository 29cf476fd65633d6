#include "tarnwick/exchange/parse/validator.hpp"

#include "tarnwick/log.hpp"

#include "exchange/parse/validator_internal.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace tarnwick::exchange::parse {

namespace {

using detail::OutgoingSend;
using detail::SenderReach;
using detail::TimedControl;
using detail::ValidationLists;

[[nodiscard]] bool control_order(const TimedControl& left, const TimedControl& right) noexcept {
    return std::tuple(left.first, control_key(left.second)) <
           std::tuple(right.first, control_key(right.second));
}

// Orders `controls` by control_order. The key is the whole control, so the order is total and
// the sorted list unique: any way of sorting gives it. A program's and a schedule's controls are
// mostly in order already, with a few out of place (a stream's pointer control, set after the
// next streams' sources, say), so each is moved back into place, as long as that takes about as
// many moves as the list has controls; a list further out of order is sorted.
void order_controls(std::vector<TimedControl>& controls) {
    std::size_t moves_left = 4 * controls.size();
    for (std::size_t next = 1; next < controls.size(); ++next) {
        if (!control_order(controls[next], controls[next - 1])) {
            continue;
        }
        const TimedControl moving = controls[next];
        std::size_t place = next;
        for (; place > 0 && control_order(moving, controls[place - 1]) && moves_left > 0;
             --place, --moves_left) {
            controls[place] = controls[place - 1];
        }
        controls[place] = moving;
        if (moves_left == 0) {
            std::ranges::sort(controls, control_order);
            return;
        }
    }
}

// The control a scheduled receive event sets.
[[nodiscard]] IncomingControl expected_control(const ReceiveEvent& event) noexcept {
    if (is_xpic(event.kind)) {
        return IncomingControl{IncomingControlStream::Xpic,
                               instruction::form::delay_xpic::CONTROL.extract(event.instruction)};
    }
    return IncomingControl{IncomingControlStream::Pic,
                           instruction::form::delay_pic::CONTROL.extract(event.instruction)};
}

void report_control_mismatch(std::size_t tile, std::span<const TimedControl> actual,
                             std::span<const TimedControl> expected) noexcept {
    // The first index at which the lists differ, or the shorter length when one is a prefix.
    const std::size_t common = std::min(actual.size(), expected.size());
    std::size_t first_mismatch = 0;
    while (first_mismatch < common && actual[first_mismatch] == expected[first_mismatch]) {
        ++first_mismatch;
    }
    const std::size_t window_start = first_mismatch >= 3 ? first_mismatch - 3 : 0;
    const std::size_t window_end = std::min(first_mismatch + 4, std::max(actual.size(), expected.size()));
    const auto at = [first_mismatch](std::span<const TimedControl> controls) {
        return first_mismatch < controls.size() ? std::optional(controls[first_mismatch])
                                                : std::nullopt;
    };
    const auto window = [window_start, window_end](std::span<const TimedControl> controls) {
        return controls.subspan(window_start, std::min(window_end, controls.size()) - window_start);
    };
    const std::size_t actual_len = actual.size();
    const std::size_t expected_len = expected.size();
    const std::optional<TimedControl> actual_at = at(actual);
    const std::optional<TimedControl> expected_at = at(expected);
    const std::span<const TimedControl> actual_window = window(actual);
    const std::span<const TimedControl> expected_window = window(expected);
    log::debug_event(log::PARSE_TARGET, "encoded incoming controls differ from the phase schedule",
                     log::field("tile", tile), log::field("first_mismatch", first_mismatch),
                     log::field("actual_len", actual_len), log::field("expected_len", expected_len),
                     log::field("actual", actual_at), log::field("expected", expected_at),
                     log::field("actual_window", actual_window),
                     log::field("expected_window", expected_window));
}

// Whether the sends overlapping [start, end) fill it exactly, abutting one another. The sends are
// in program order, which orders them by time: they never overlap, so the ones overlapping the
// interval are those from the first that ends after its start to the last that starts before its
// end.
[[nodiscard]] bool covers_exactly(std::span<const OutgoingSend> sends, std::uint32_t start,
                                  std::uint32_t end) noexcept {
    const auto first = std::ranges::partition_point(
        sends, [start](const OutgoingSend& send) { return send.end <= start; });
    const auto last = std::ranges::partition_point(
        first, sends.end(), [end](const OutgoingSend& send) { return send.start < end; });
    if (first == last || first->start != start || std::prev(last)->end != end) {
        return false;
    }
    return std::adjacent_find(first, last, [](const OutgoingSend& left, const OutgoingSend& right) {
               return left.end != right.start;
           }) == last;
}

// For each scheduled sender by start, the latest end among it and the senders that start before
// it: a send [a, b) lies inside some sender when one that starts at or before a ends at or after b.
void sender_reach(std::span<const ScheduledSenderRow> senders, std::vector<SenderReach>& reach) {
    reach.clear();
    for (const ScheduledSenderRow& sender : senders) {
        reach.push_back(SenderReach{sender.start_cycles, sender.end_cycles});
    }
    std::ranges::sort(reach, {}, &SenderReach::start);
    for (std::size_t index = 1; index < reach.size(); ++index) {
        reach[index].furthest_end = std::max(reach[index].furthest_end, reach[index - 1].furthest_end);
    }
}

[[nodiscard]] bool inside_a_sender(std::span<const SenderReach> reach, const OutgoingSend& send) noexcept {
    const auto after = std::ranges::partition_point(
        reach, [&send](const SenderReach& sender) { return sender.start <= send.start; });
    return after != reach.begin() && std::prev(after)->furthest_end >= send.end;
}

// What the checks read from one decoded instruction: the controls it sets, and its interval when
// it is an outgoing send. Inlined into the decoding loop, where the compiler reads the fields
// straight from the decoded word rather than through the stored operation.
[[gnu::always_inline]] inline void read_instruction(const DecodedPlanInstruction& instruction,
                                                    bool& unknown, ValidationLists& lists) {
    if (const auto* control = instruction.operation.get_if<PlanOperation::IncomingControl>()) {
        // A control set by a delay takes effect when the delay ends.
        lists.actual.emplace_back(instruction.end_cycle, control->control);
    } else if (const auto* send = instruction.operation.get_if<PlanOperation::Send>()) {
        // A control carried by a send takes effect one cycle after the send starts. A send lasts
        // at least one cycle, so start + 1 never passes its end.
        for (const IncomingControl& carried : send->controls) {
            lists.actual.emplace_back(instruction.start_cycle + 1, carried);
        }
        // A send with send control 0 transmits nothing; SENDPIC has no send control field.
        if (send->send_control != std::uint8_t{0}) {
            lists.sends.push_back(OutgoingSend{instruction.start_cycle, instruction.end_cycle});
        }
    } else if (instruction.operation.is<PlanOperation::Unknown>()) {
        unknown = true;
    }
}

// The checks after decoding, on what was read from the program's instructions.
[[nodiscard]] Status check_reading(std::size_t tile, const TileProgramSchedule& schedule,
                                   std::uint32_t event_cycles, bool unknown, ValidationLists& lists) {
    if (event_cycles != schedule.event_cycles) {
        return schedule_error("encoded tile horizon mismatch");
    }
    if (unknown) {
        return schedule_error("unknown encoded exchange instruction");
    }
    order_controls(lists.actual);

    lists.expected.clear();
    for (const ReceiveEvent& event : schedule.receive_events) {
        lists.expected.emplace_back(event.cycles, expected_control(event));
    }
    order_controls(lists.expected);

    if (lists.actual != lists.expected) {
        report_control_mismatch(tile, lists.actual, lists.expected);
        return schedule_error("encoded incoming-control mismatch");
    }

    for (const ScheduledSenderRow& sender : schedule.senders) {
        if (!covers_exactly(lists.sends, sender.start_cycles, sender.end_cycles)) {
            return schedule_error("encoded sender interval mismatch");
        }
    }
    sender_reach(schedule.senders, lists.reach);
    for (const OutgoingSend& send : lists.sends) {
        if (!inside_a_sender(lists.reach, send)) {
            return schedule_error("unexpected encoded outgoing interval");
        }
    }
    return {};
}

} // namespace

Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                    const TileProgramSchedule& schedule,
                                                    std::span<const std::uint32_t> words) {
    Result<PlanProgramDiagnostic> diagnostic = diagnose_plan_program(words, std::nullopt);
    TARNWICK_PROPAGATE(diagnostic);
    ValidationLists lists;
    bool unknown = false;
    for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
        read_instruction(instruction, unknown, lists);
    }
    TARNWICK_PROPAGATE(check_reading(tile, schedule, diagnostic->event_cycles, unknown, lists));
    return diagnostic;
}

namespace detail {

Status check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                          std::span<const std::uint32_t> words, ValidationLists& lists) {
    lists.actual.clear();
    lists.sends.clear();
    bool unknown = false;
    const Result<std::uint32_t> event_cycles = parse::detail::for_each_plan_instruction(
        words, std::nullopt, [&](const DecodedPlanInstruction& instruction) {
            read_instruction(instruction, unknown, lists);
        });
    TARNWICK_PROPAGATE(event_cycles);
    return check_reading(tile, schedule, *event_cycles, unknown, lists);
}

} // namespace detail

} // namespace tarnwick::exchange::parse
