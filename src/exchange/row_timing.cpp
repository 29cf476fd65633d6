/*
 * Derives the receive timing of a receiver plan row. It walks the body between the entry sync
 * instruction and the return, and turns each control-setting word into a ReceiveEvent at the
 * absolute cycle it takes effect. These words are timed PIC and XPIC delays and two-word SENDPICP
 * pairs. The events are then classified into a mode and into once-only cycle fields. A base timing
 * built once can be moved by an offset, or projected into a ScheduledReceiverWindow for a stream
 * of a given word count. The window gets source and payload intervals, keeps the row's trailing
 * guard, re-sorts the events and checks them. Overflow of every shifted value is checked up front
 * by shift_fits, so later sums do not wrap. Debug printers close the file.
 */
#include "tarnwick/exchange/row_timing.hpp"

#include "tarnwick/debug.hpp"

#include "exchange/row_timing_internal.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace tarnwick::exchange {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// True when the sum would exceed 32 bits: for `left` = U32_MAX - 1 and `right` = 2 the check is 2
// > 1.
[[nodiscard]] constexpr bool add_overflows(std::uint32_t left, std::uint32_t right) noexcept {
    return right > U32_MAX - left;
}

// The kind of the control an XPIC delay word carries: source or teardown by its selection,
// ordinary or paired by its flag.
[[nodiscard]] constexpr ReceiveEventKind xpic_kind(std::uint32_t instruction) noexcept {
    const bool paired = instruction::form::delay_xpic::B.extract(instruction) != 0;
    const bool neutral =
        instruction::form::delay_xpic::C.extract(instruction) == instruction::TILE_MUX_EXCHANGE;
    if (paired) {
        return neutral ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::PairedSource;
    }
    return neutral ? ReceiveEventKind::OrdinaryNeutral : ReceiveEventKind::OrdinarySource;
}

// The kind of the control a PIC delay word carries: a format control when its flag is set, else
// the incoming pointer.
[[nodiscard]] constexpr ReceiveEventKind pic_kind(std::uint32_t instruction) noexcept {
    return instruction::form::delay_pic::B.extract(instruction) != 0 ? ReceiveEventKind::Format
                                                                      : ReceiveEventKind::Pointer;
}

// The C field of a PIC delay word: the pointer operand for a Pointer event, the format value for a
// Format event.
[[nodiscard]] constexpr std::uint32_t pic_operand(std::uint32_t instruction) noexcept {
    return instruction::form::delay_pic::C.extract(instruction);
}

// Walks a receiver row's body and collects its events; returns the body's horizon.
[[nodiscard]] Result<std::uint32_t> collect_row_events(const PlanRow& row, std::size_t body_end,
                                                       std::uint32_t cycles,
                                                       std::vector<ReceiveEvent>& events) {
    // Index 0 is the entry sync instruction checked by fill_receive_row_timing. `cycles` starts at
    // the schedule offset, so every event and the returned horizon are absolute cycles.
    std::size_t cursor = 1;
    while (cursor < body_end) {
        const std::uint32_t word = row[cursor];
        if (instruction::is_send_control_pair(word)) {
            if (cursor + 1 >= row.size()) {
                return schedule_error("truncated SENDPICP payload");
            }
            const std::uint32_t payload = row[cursor + 1];
            // Both controls of a pair take effect one cycle after the pair starts.
            if (add_overflows(cycles, 1)) {
                return schedule_error("receive event horizon overflow");
            }
            // Checked on its own because the events sit one cycle past the clock even when the
            // pair's advance is 0.
            const std::uint32_t effect = cycles + 1;
            // Each control as the timed word that would set it alone.
            const std::uint32_t xpic_value = instruction::send_control_pair_xpic_value(payload);
            const std::uint32_t pic_value = instruction::send_control_pair_pic_value(word, payload);
            // Rebuilding each control with advance 0 gives pair controls the same word form as
            // timed controls. xpic_kind, pic_kind and later encoders then treat both alike.
            const std::uint32_t xpic =
                instruction::delay_xpic(0, instruction::form::delay_xpic::B.extract(xpic_value),
                                        instruction::form::delay_xpic::C.extract(xpic_value));
            const std::uint32_t pic =
                instruction::delay_pic(0, instruction::form::delay_pic::B.extract(pic_value),
                                       instruction::form::delay_pic::C.extract(pic_value));
            // The XPIC event is recorded before the PIC event, both at `effect`; with the clock at
            // 40 both land on 41.
            events.push_back(ReceiveEvent{effect, xpic, xpic_kind(xpic)});
            events.push_back(ReceiveEvent{effect, pic, pic_kind(pic)});
            // The clock moves by the pair word's own advance, and the cursor skips the payload
            // word, which adds no cycles.
            const std::uint32_t advance = instruction_advance(word);
            if (add_overflows(cycles, advance)) {
                return schedule_error("receive event horizon overflow");
            }
            cycles += advance;
            cursor += 2;
            continue;
        }
        // Words that are neither PIC nor XPIC delays, such as plain delays, only move the clock.
        const std::uint32_t advance = instruction_advance(word);
        if (add_overflows(cycles, advance)) {
            return schedule_error("receive event horizon overflow");
        }
        cycles += advance;
        // A control set by a timed word takes effect when the word ends.
        if (instruction::is_delay_pic(word)) {
            events.push_back(ReceiveEvent{cycles, word, pic_kind(word)});
        } else if (instruction::is_delay_xpic(word)) {
            events.push_back(ReceiveEvent{cycles, word, xpic_kind(word)});
        }
        cursor += 1;
    }
    return cycles;
}

// Reads the events into the optional fields and decides the mode; the first conflict fails.
[[nodiscard]] Status classify_row_events(ReceiveRowTiming& timing) {
    // Expects empty fields, as fill_receive_row_timing leaves them. Each field is set at most
    // once, and a second event of its kind fails.
    for (const ReceiveEvent& event : timing.events) {
        switch (event.kind) {
        case ReceiveEventKind::OrdinarySource:
        case ReceiveEventKind::PairedSource:
            if (timing.source_cycles) {
                return schedule_error("multiple receive sources");
            }
            timing.source_cycles = event.cycles;
            break;
        case ReceiveEventKind::OrdinaryNeutral:
        case ReceiveEventKind::PairedNeutral:
            if (timing.neutral_cycles) {
                return schedule_error("multiple receive teardowns");
            }
            timing.neutral_cycles = event.cycles;
            break;
        case ReceiveEventKind::Pointer:
            if (timing.pointer_cycles) {
                return schedule_error("multiple receive pointers");
            }
            timing.pointer_cycles = event.cycles;
            // The pointer address outlives the event. The window copies it and compares it with
            // the previous stream's next address.
            timing.pointer_address = 4u * pic_operand(event.instruction);
            break;
        case ReceiveEventKind::Format: {
            const std::uint32_t value = pic_operand(event.instruction);
            // Format values 1 and 2 both open the paired format and 0 closes it; any other value
            // fails.
            if (value == 1 || value == 2) {
                if (timing.format_start_cycles) {
                    return schedule_error("multiple paired format starts");
                }
                timing.format_start_cycles = event.cycles;
            } else if (value == 0) {
                if (timing.format_end_cycles) {
                    return schedule_error("multiple paired format ends");
                }
                timing.format_end_cycles = event.cycles;
            } else {
                return schedule_error("paired receive format value");
            }
            break;
        }
        }
    }
    // Any paired mux control or a format start makes the row paired. So a paired source in an
    // otherwise ordinary row still demands a complete format.
    const bool paired =
        timing.format_start_cycles.has_value() ||
        std::ranges::any_of(timing.events, [](const ReceiveEvent& event) {
            return event.kind == ReceiveEventKind::PairedSource ||
                   event.kind == ReceiveEventKind::PairedNeutral;
        });
    if (paired) {
        // A format end before the start closes nothing: the format stays on after the row, and
        // the stream's source interval would come out inverted.
        if (!timing.format_start_cycles || !timing.format_end_cycles ||
            *timing.format_end_cycles < *timing.format_start_cycles) {
            return schedule_error("incomplete paired receive format");
        }
        // stream_intervals then takes the source span from the format rather than from the word
        // count.
        timing.mode = ReceiveMode::Paired64;
    } else {
        // An ordinary row needs both a source and a teardown. Its pointer is only checked later,
        // by stream_intervals.
        if (!timing.source_cycles || !timing.neutral_cycles) {
            return schedule_error("incomplete ordinary receive mux");
        }
        // The teardown cycle kept here is replaced by the stream's end when a scheduled window is
        // built.
        timing.mode = ReceiveMode::Ordinary;
    }
    return {};
}

// Whether moving `base` by `offset` keeps every cycle value within 32 bits.
[[nodiscard]] bool shift_fits(const ReceiveRowTiming& base, std::uint32_t offset) noexcept {
    // Every shifted value is at most the largest one. So one check on the maximum covers the
    // horizon, every event and all five optional fields.
    std::uint32_t latest = base.horizon_cycles;
    for (const ReceiveEvent& event : base.events) {
        latest = std::max(latest, event.cycles);
    }
    for (const std::optional<std::uint32_t>& field :
         {base.neutral_cycles, base.source_cycles, base.format_start_cycles,
          base.format_end_cycles, base.pointer_cycles}) {
        if (field) {
            latest = std::max(latest, *field);
        }
    }
    return !add_overflows(latest, offset);
}

[[nodiscard]] constexpr std::optional<std::uint32_t> shifted(std::optional<std::uint32_t> cycles,
                                                             std::uint32_t offset) noexcept {
    // Empty stays empty; the addition is unchecked and relies on shift_fits.
    return cycles ? std::optional<std::uint32_t>(*cycles + offset) : std::nullopt;
}

// Cycle bounds of the source mux hold and of payload arrival; payload_end is always payload_start
// plus the word count.
struct Intervals {
    std::uint32_t source_start;
    std::uint32_t source_end;
    std::uint32_t payload_start;
    std::uint32_t payload_end;
};

// The source and payload intervals of a stream of `received_words` items read with `timing`.
// The fields of `timing` are the row's fields moved by `offset`.
[[nodiscard]] Result<Intervals> stream_intervals(const ReceiveRowTiming& timing,
                                                 std::uint32_t offset,
                                                 std::uint32_t received_words) {
    Intervals intervals{};
    // A paired source span runs over the format, widened to take in any explicit source or
    // teardown. A format of 30 to 90 with a source at 25 and a teardown at 95 gives 25 to 95.
    if (timing.mode == ReceiveMode::Paired64) {
        if (!timing.format_start_cycles) {
            return schedule_error("paired receive format start");
        }
        if (!timing.format_end_cycles) {
            return schedule_error("paired receive format end");
        }
        // These sums are unchecked; the caller has already run shift_fits with the same offset.
        const std::uint32_t format_start = *timing.format_start_cycles + offset;
        const std::uint32_t format_end = *timing.format_end_cycles + offset;
        intervals.source_start =
            timing.source_cycles ? std::min(*timing.source_cycles + offset, format_start)
                                 : format_start;
        const std::uint32_t teardown =
            timing.neutral_cycles ? *timing.neutral_cycles + offset : format_end;
        intervals.source_end = std::max(teardown, format_end);
    } else {
        // An ordinary source span lasts one cycle per word from the source event. A source at 100
        // with 8 words spans 100 to 108.
        if (!timing.source_cycles) {
            return schedule_error("receive source timing");
        }
        intervals.source_start = *timing.source_cycles + offset;
        // The row's own teardown time is not used: the stream holds the source for its items.
        if (add_overflows(intervals.source_start, received_words)) {
            return schedule_error("receive source timing overflow");
        }
        intervals.source_end = intervals.source_start + received_words;
    }
    if (!timing.pointer_cycles) {
        return schedule_error("receive pointer event");
    }
    // In both modes the payload spans one cycle per word from the pointer event.
    intervals.payload_start = *timing.pointer_cycles + offset;
    if (add_overflows(intervals.payload_start, received_words)) {
        return schedule_error("receive payload timing overflow");
    }
    intervals.payload_end = intervals.payload_start + received_words;
    return intervals;
}

} // namespace

// Any error from detail::fill_receive_row_timing is passed through.
Result<ReceiveRowTiming> receive_row_timing(const PlanRow& row, std::uint32_t schedule_offset) {
    ReceiveRowTiming timing;
    TARNWICK_PROPAGATE(detail::fill_receive_row_timing(row, schedule_offset, timing));
    return timing;
}

Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                      std::uint32_t offset) {
    // The whole shift is checked before any value changes; mode and pointer_address are copied as
    // they are.
    if (!shift_fits(base, offset)) {
        return schedule_error("receive offset overflow");
    }
    ReceiveRowTiming timing = base;
    for (ReceiveEvent& event : timing.events) {
        event.cycles += offset;
    }
    timing.neutral_cycles = shifted(base.neutral_cycles, offset);
    timing.source_cycles = shifted(base.source_cycles, offset);
    timing.format_start_cycles = shifted(base.format_start_cycles, offset);
    timing.format_end_cycles = shifted(base.format_end_cycles, offset);
    timing.pointer_cycles = shifted(base.pointer_cycles, offset);
    // The horizon moves with the events, so the row keeps its length.
    timing.horizon_cycles = base.horizon_cycles + offset;
    return timing;
}

namespace detail {

Status fill_receive_row_timing(const PlanRow& row, std::uint32_t schedule_offset,
                               ReceiveRowTiming& timing) {
    // A receiver row must start with the exchange sync instruction, and its body ends at the
    // return found next.
    if (row[0] != instruction::SYNC_EXCHANGE_INSTRUCTION) {
        return schedule_error("receive row entry");
    }
    const std::optional<std::size_t> return_index = detail::find_row_return(row);
    if (!return_index) {
        return schedule_error("receive row return");
    }
    // The events vector is moved out, cleared and moved back, so its capacity survives the reset
    // of every other field.
    std::vector<ReceiveEvent> events = std::move(timing.events);
    events.clear();
    timing = ReceiveRowTiming{};
    timing.events = std::move(events);
    // On failure `timing` is left partly filled: reset fields plus whatever events and
    // classifications were reached.
    const Result<std::uint32_t> horizon =
        collect_row_events(row, *return_index, schedule_offset, timing.events);
    TARNWICK_PROPAGATE(horizon);
    TARNWICK_PROPAGATE(classify_row_events(timing));
    timing.horizon_cycles = *horizon;
    return {};
}

// The offset search calls this for every candidate offset, so the shifted timing is never
// materialised: every value is read from `base` and moved by the offset once the whole shift is
// known to fit; and the window's events reuse the room of the window it writes.
Status fill_receive_window(const ReceiveRowTiming& base, std::uint32_t schedule_offset,
                           std::uint32_t received_words, const std::optional<ReceiveStream>& previous,
                           ScheduledReceiverWindow& window) {
    // Checked once here, so stream_intervals and the event moves below can add the offset without
    // wrapping.
    if (!shift_fits(base, schedule_offset)) {
        return schedule_error("receive offset overflow");
    }
    const Result<Intervals> intervals = stream_intervals(base, schedule_offset, received_words);
    TARNWICK_PROPAGATE(intervals);
    // The incoming pointer already points where an ordinary stream starts when the previous
    // ordinary stream ended exactly there.
    const bool carries_pointer = base.mode == ReceiveMode::Ordinary && previous.has_value() &&
                                 previous->mode == ReceiveMode::Ordinary &&
                                 previous->next_address == base.pointer_address;

    // The part of the row that runs after its receive activity still counts.
    const Result<Intervals> unshifted = stream_intervals(base, 0, received_words);
    TARNWICK_PROPAGATE(unshifted);
    const std::uint32_t base_activity_end =
        std::max(unshifted->source_end, unshifted->payload_end);
    // The guard is the row's tail past its activity at offset 0, kept after the moved activity. A
    // horizon of 120 with activity ending at 100 gives a guard of 20, so activity ending at 150
    // yields a horizon of 170. A horizon inside the activity gives no guard.
    const std::uint32_t guard =
        base.horizon_cycles > base_activity_end ? base.horizon_cycles - base_activity_end : 0u;
    // In ordinary mode both ends depend on received_words, so the horizon follows the stream
    // rather than the row's own teardown.
    const std::uint32_t activity_end = std::max(intervals->source_end, intervals->payload_end);
    if (add_overflows(activity_end, guard)) {
        return schedule_error("receive horizon overflow");
    }

    window.source_start = intervals->source_start;
    window.source_end = intervals->source_end;
    window.payload_start = intervals->payload_start;
    window.payload_end = intervals->payload_end;
    window.horizon = activity_end + guard;
    // Only cycles move with the offset; the pointer address does not.
    window.pointer_address = base.pointer_address;

    // Clearing keeps the window's capacity, and the events are rebuilt from `base` alone.
    window.events.clear();
    for (const ReceiveEvent& event : base.events) {
        if (event.kind == ReceiveEventKind::Pointer && carries_pointer) {
            continue;
        }
        ReceiveEvent placed = event;
        // The teardown happens exactly when the last word has arrived.
        placed.cycles = event.kind == ReceiveEventKind::OrdinaryNeutral
                            ? window.source_end
                            : event.cycles + schedule_offset;
        // In order of cycles, equal cycles in row order (a stable insertion: a row has a few
        // events at most).
        auto position = window.events.end();
        // Steps back only past strictly later events, so inserting 50 into 40, 50, 60 lands after
        // the existing 50.
        while (position != window.events.begin() && std::prev(position)->cycles > placed.cycles) {
            --position;
        }
        window.events.insert(position, placed);
    }
    // A moved teardown can land on another event's cycle. The check then fails if more than two
    // events share a cycle or the two cannot share one instruction.
    return validate_receive_events(window.events);
}

} // namespace detail

Result<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& base,
                                                         std::uint32_t schedule_offset,
                                                         std::uint32_t received_words,
                                                         const std::optional<ReceiveStream>& previous) {
    // A fresh window, filled by detail::fill_receive_window, with any error passed through.
    ScheduledReceiverWindow window;
    TARNWICK_PROPAGATE(
        detail::fill_receive_window(base, schedule_offset, received_words, previous, window));
    return window;
}

// ---- debug forms ------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const SenderRowTiming& timing) {
    debug::Struct(out, "SenderRowTiming")
        .field("start_cycles", timing.start_cycles)
        .field("end_cycles", timing.end_cycles)
        .field("horizon_cycles", timing.horizon_cycles)
        .finish();
    return out;
}

std::string to_string(const SenderRowTiming& timing) { return debug::to_string(timing); }

std::ostream& operator<<(std::ostream& out, const ScheduledSenderTiming& timing) {
    debug::Struct(out, "ScheduledSenderTiming")
        .field("payload_start", timing.payload_start)
        .field("payload_end", timing.payload_end)
        .field("horizon", timing.horizon)
        .finish();
    return out;
}

std::string to_string(const ScheduledSenderTiming& timing) { return debug::to_string(timing); }

// A value outside the enumerators falls through to the placeholder name.
std::string_view name(ReceiveMode mode) noexcept {
    switch (mode) {
    case ReceiveMode::Ordinary: return "Ordinary";
    case ReceiveMode::Paired64: return "Paired64";
    }
    return "ReceiveMode(?)";
}

std::ostream& operator<<(std::ostream& out, ReceiveMode mode) { return out << name(mode); }

std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing) {
    debug::Struct(out, "ReceiveRowTiming")
        .field("mode", timing.mode)
        .field("events", timing.events)
        .field("neutral_cycles", timing.neutral_cycles)
        .field("source_cycles", timing.source_cycles)
        .field("format_start_cycles", timing.format_start_cycles)
        .field("format_end_cycles", timing.format_end_cycles)
        .field("pointer_cycles", timing.pointer_cycles)
        .field("horizon_cycles", timing.horizon_cycles)
        .field("pointer_address", timing.pointer_address)
        .finish();
    return out;
}

std::string to_string(const ReceiveRowTiming& timing) { return debug::to_string(timing); }

std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream) {
    debug::Struct(out, "ReceiveStream")
        .field("mode", stream.mode)
        .field("source_end_cycles", stream.source_end_cycles)
        .field("pointer_end_cycles", stream.pointer_end_cycles)
        .field("next_address", stream.next_address)
        .finish();
    return out;
}

std::string to_string(const ReceiveStream& stream) { return debug::to_string(stream); }

std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window) {
    debug::Struct(out, "ScheduledReceiverWindow")
        .field("events", window.events)
        .field("source_start", window.source_start)
        .field("source_end", window.source_end)
        .field("payload_start", window.payload_start)
        .field("payload_end", window.payload_end)
        .field("horizon", window.horizon)
        .field("pointer_address", window.pointer_address)
        .finish();
    return out;
}

std::string to_string(const ScheduledReceiverWindow& window) { return debug::to_string(window); }

} // namespace tarnwick::exchange
