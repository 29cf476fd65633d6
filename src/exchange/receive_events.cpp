/*
 * Turns receive events, in cycle order, into exchange instruction words appended to `words`.
 * Events sharing a cycle form a group: a lone event becomes one timed word whose advance ends
 * exactly on its cycle, and a pair of controls becomes a two-word SENDPICP issued one cycle
 * earlier. `event_cycles` is a running clock shared by every step. Each appended word moves it
 * forward, and plain delays fill the gaps. After the last group the words are padded out to the
 * horizon. The file also checks a list's simultaneous groups, encodes SENDPIC and SENDPICP words,
 * and prints events for debugging.
 */
#include "tarnwick/exchange/receive_events.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include "exchange/receive_events_internal.hpp"

#include <algorithm>
#include <ostream>

namespace tarnwick::exchange {

namespace {

// A control pair covers at most one full SENDPICP send.
constexpr std::uint32_t CONTROL_PAIR_MAX_ADVANCE =
    instruction::form::send_control_pair::COUNT_MINUS_ONE.max() + 1;

// The end of the run of events starting at `first` whose cycles equal those of events[first].
std::size_t group_end(std::span<const ReceiveEvent> events, std::size_t first) noexcept {
    // Starts one past `first`, so a group always holds at least one event; for cycles 5, 5, 7 and
    // `first` 0 the result is 2.
    std::size_t end = first + 1;
    while (end < events.size() && events[end].cycles == events[first].cycles) {
        ++end;
    }
    return end;
}

// A single event as a timed word whose advance ends exactly at the event's cycle.
Status append_timed_event(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                          const ReceiveEvent& event) {
    // `event_cycles` is where the words so far end, and words only move it forward, so an earlier
    // event cannot be reached.
    if (event.cycles < event_cycles) {
        return schedule_error("receive event order");
    }
    // A timed word must advance at least one cycle, so an event already due at the clock cannot be
    // issued as one.
    if (event.cycles == event_cycles) {
        return schedule_error("receive control issue interval");
    }
    // Empty when the instruction has no timed form.
    const auto maximum_advance = maximum_timed_instruction_advance(event.instruction);
    if (!maximum_advance) {
        return schedule_error("receive timed event");
    }
    // Plain delay covers the gap beyond the word's reach, leaving the timed word the last stretch.
    // With the clock at 10, an event at 100 and a maximum of 32, delays run to 68 and the word
    // advances 32.
    if (event.cycles - event_cycles > *maximum_advance) {
        TARNWICK_PROPAGATE(
            append_plain_delay(words, event_cycles, event.cycles - *maximum_advance));
    }
    std::uint32_t word = event.instruction;
    TARNWICK_PROPAGATE(set_instruction_advance(word, event.cycles - event_cycles));
    words.push_back(word);
    // The clock ends exactly on the event's cycle, which is where the next group's padding starts.
    event_cycles = event.cycles;
    return {};
}

} // namespace

// A value outside the enumerators falls through the switch to the placeholder name.
std::string_view name(ReceiveEventKind kind) noexcept {
    switch (kind) {
    case ReceiveEventKind::OrdinarySource: return "OrdinarySource";
    case ReceiveEventKind::OrdinaryNeutral: return "OrdinaryNeutral";
    case ReceiveEventKind::PairedSource: return "PairedSource";
    case ReceiveEventKind::PairedNeutral: return "PairedNeutral";
    case ReceiveEventKind::Pointer: return "Pointer";
    case ReceiveEventKind::Format: return "Format";
    }
    return "ReceiveEventKind(?)";
}

std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind) { return out << name(kind); }

std::string to_string(ReceiveEventKind kind) { return std::string(name(kind)); }

std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event) {
    debug::Struct(out, "ReceiveEvent")
        .field("cycles", event.cycles)
        .field("instruction", event.instruction)
        .field("kind", event.kind)
        .finish();
    return out;
}

std::string to_string(const ReceiveEvent& event) { return debug::to_string(event); }

// Looks only at runs of equal adjacent cycles. Three or more events on one cycle fail, as do two
// that cannot share one instruction. Order between groups is not checked here.
Status validate_receive_events(std::span<const ReceiveEvent> events) noexcept {
    std::size_t first = 0;
    while (first < events.size()) {
        const std::size_t end = group_end(events, first);
        const std::size_t size = end - first;
        if (size > 2 ||
            (size == 2 && !receive_events_can_share_instruction(events[first], events[first + 1]))) {
            return schedule_error("incompatible simultaneous receive controls");
        }
        first = end;
    }
    return {};
}

Result<std::uint32_t> encode_send_control(std::uint32_t count_minus_one,
                                          const ReceiveEvent& event) noexcept {
    // The count must fit the SENDPIC field and is refused rather than clamped.
    if (!instruction::form::send_control::COUNT_MINUS_ONE.fits(count_minus_one)) {
        return schedule_error("SENDPIC count");
    }
    // The kind, not the word, chooses which delay's fields are carried.
    return is_xpic(event.kind) ? instruction::send_control_xpic(count_minus_one, event.instruction)
                               : instruction::send_control_pic(count_minus_one, event.instruction);
}

Result<std::pair<std::uint32_t, std::uint32_t>>
encode_send_control_pair(std::uint32_t count_minus_one, std::uint32_t source_word_address,
                         std::uint32_t send_control, std::span<const ReceiveEvent> events) noexcept {
    using namespace instruction::form::send_control_pair;
    // Exactly two events are required. The first word packs the count, source address, send
    // control and PIC control. The second word carries both controls.
    if (!COUNT_MINUS_ONE.fits(count_minus_one) || !SOURCE_WORD_ADDRESS.fits(source_word_address) ||
        !SEND_CONTROL.fits(send_control) || events.size() != 2) {
        return schedule_error("SENDPICP operand");
    }
    // The PIC and XPIC controls may come in either order, but two PIC-kind events leave no XPIC
    // control and fail below.
    const auto pic = std::ranges::find_if(
        events, [](const ReceiveEvent& event) { return is_pic(event.kind); });
    if (pic == events.end()) {
        return schedule_error("SENDPICP PIC control");
    }
    const auto xpic = std::ranges::find_if(
        events, [](const ReceiveEvent& event) { return is_xpic(event.kind); });
    if (xpic == events.end()) {
        return schedule_error("SENDPICP XPIC control");
    }
    // Both controls come from one instruction and take effect together, so differing cycles cannot
    // be encoded.
    if (pic->cycles != xpic->cycles) {
        return schedule_error("SENDPICP event time");
    }
    return std::pair{instruction::send_control_pair_first(count_minus_one, source_word_address,
                                                          send_control, pic->instruction),
                     instruction::send_control_pair_payload(xpic->instruction, pic->instruction)};
}

namespace detail {

Status append_receive_group(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                            std::span<const ReceiveEvent> group, std::uint32_t next_start,
                            bool align_control_pairs) {
    if (group.size() == 1) {
        return append_timed_event(words, event_cycles, group.front());
    }
    // A control pair (a larger group is refused by the pair encoder below): one SENDPICP issued
    // one cycle before the event.
    const std::uint32_t event = group.front().cycles;
    // The pair is issued one cycle early, and phase entry has no earlier cycle.
    if (event == 0) {
        return schedule_error("receive control at phase entry");
    }
    const std::uint32_t instruction_start = event - 1;
    const Status filled =
        align_control_pairs ? append_plain_delay_aligned(words, event_cycles, instruction_start, 0)
                            : append_plain_delay(words, event_cycles, instruction_start);
    if (!filled) {
        return filled;
    }
    // `next_start` is where the next group's first word must begin, and a clock already past it
    // cannot be honoured.
    if (next_start < event_cycles) {
        return schedule_error("receive control order");
    }
    // The pair runs until the next start but no longer than one full send. With the clock at 49
    // and `next_start` at 60, the advance is 11 and the count field gets 10. A gap left by a
    // capped advance is padded by the next group or by the final delay.
    const std::uint32_t advance = std::min(next_start - event_cycles, CONTROL_PAIR_MAX_ADVANCE);
    // Zero when the next start equals the issue cycle, leaving the pair no cycle to occupy.
    if (advance == 0) {
        return schedule_error("empty SENDPICP interval");
    }
    // Source address and send control are zero; only the timing and the two controls vary.
    const auto pair = encode_send_control_pair(advance - 1, 0, 0, group);
    if (!pair) {
        return fail(pair.error());
    }
    words.push_back(pair->first);
    words.push_back(pair->second);
    // The two words together move the clock by `advance`.
    event_cycles += advance;
    return {};
}

} // namespace detail

Status append_receive_events(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                             std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                             bool align_control_pairs) {
    std::size_t cursor = 0;
    while (cursor < events.size()) {
        const std::size_t end = group_end(events, cursor);
        // For a following group the bound is its cycles minus one, via issue_cycle. For the last
        // group it is the horizon. Only a control pair uses this bound.
        const std::uint32_t next_start =
            end < events.size() ? detail::issue_cycle(events[end].cycles) : horizon_cycles;
        if (const Status status = detail::append_receive_group(
                words, event_cycles, events.subspan(cursor, end - cursor), next_start,
                align_control_pairs);
            !status) {
            return status;
        }
        cursor = end;
    }
    // Pads the clock to the horizon, so the words span the whole list.
    return append_plain_delay(words, event_cycles, horizon_cycles);
}

} // namespace tarnwick::exchange
