/*
 * Builds one tile's exchange schedule from outgoing message spans, receive control events, the
 * latest event cycle and the open receive stream. The search methods take a plan row's timing at
 * offset 0 and find the smallest shifted offset that keeps messages from overlapping, keeps
 * receive events off a message's first two cycles, and starts a receive window no earlier than the
 * previous stream ends. The append methods place a row at a given offset and check these rules
 * again. Each appended receiver replaces `receive_stream`, and the next receiver is checked
 * against it. `finish` passes the collected items to build_scheduled_program.
 */
#include "tarnwick/exchange/schedule.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/exchange/scheduled_program.hpp"

#include "exchange/schedule_internal.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

namespace tarnwick::exchange {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Saturates so an event test at the last representable cycle does not wrap to cycle 0.
[[nodiscard]] constexpr std::uint32_t saturating_next(std::uint32_t cycles) noexcept {
    return cycles == U32_MAX ? cycles : cycles + 1;
}

// Whether a receive event lies on a message's first payload cycle or on the cycle after it, where
// no control can be fused into the message.
[[nodiscard]] bool touches_message_start(std::uint32_t cycles, std::uint32_t start) noexcept {
    return cycles == start || cycles == saturating_next(start);
}

[[nodiscard]] bool has_event_at_message_start(std::span<const ReceiveEvent> events,
                                              std::uint32_t start) noexcept {
    return std::ranges::any_of(events, [start](const ReceiveEvent& event) {
        return touches_message_start(event.cycles, start);
    });
}

// The lower bound `bound` − `cycles`, or 0 when the row's event already comes late enough.
[[nodiscard]] constexpr std::uint32_t catch_up(std::uint32_t bound, std::uint32_t cycles) noexcept {
    // Example: bound 40 and cycles 12 give 28; bound 10 and cycles 12 give 0, never a wrapped
    // value.
    return bound > cycles ? bound - cycles : 0;
}

} // namespace

namespace detail {

// Each loop pass either returns or moves `offset` strictly forward. A conflicting message ends
// after the candidate start, and a start on a receive event adds one.
Result<std::uint32_t> earliest_sender_offset(const TileProgramSchedule& schedule,
                                             const SenderRowTiming& base, std::uint32_t requested) {
    std::uint32_t offset = requested;
    for (;;) {
        // Both ends are checked before adding, so `start` and `end` never wrap.
        if (base.start_cycles > U32_MAX - offset || base.end_cycles > U32_MAX - offset) {
            return schedule_error("send offset overflow");
        }
        const std::uint32_t start = base.start_cycles + offset;
        const std::uint32_t end = base.end_cycles + offset;
        const auto conflict =
            std::ranges::find_if(schedule.senders, [start, end](const ScheduledSenderRow& sender) {
                return start < sender.end_cycles && sender.start_cycles < end;
            });
        if (conflict != schedule.senders.end()) {
            // The new message then starts exactly where the conflicting one ends.
            offset = conflict->end_cycles - base.start_cycles;
            continue;
        }
        // A message start may not coincide with a receive event on its first cycle or the cycle
        // after it, so the offset moves one cycle at a time until it clears.
        if (has_event_at_message_start(schedule.receive_events, start)) {
            if (offset == U32_MAX) {
                return schedule_error("send offset overflow");
            }
            ++offset;
            continue;
        }
        return offset;
    }
}

// With no previous stream the requested offset stands. Otherwise the row's source selection and
// pointer event must each land at or after the previous stream's matching end.
Result<std::uint32_t> receiver_lower_bound(const ReceiveRowTiming& base,
                                           const std::optional<ReceiveStream>& previous,
                                           std::uint32_t requested) {
    std::uint32_t offset = requested;
    if (previous) {
        const std::optional<std::uint32_t> source_cycles =
            base.source_cycles ? base.source_cycles : base.format_start_cycles;
        if (!source_cycles) {
            return schedule_error("receive source timing");
        }
        offset = std::max(offset, catch_up(previous->source_end_cycles, *source_cycles));
        if (!base.pointer_cycles) {
            return schedule_error("receive pointer event");
        }
        offset = std::max(offset, catch_up(previous->pointer_end_cycles, *base.pointer_cycles));
    }
    return offset;
}

Result<std::uint32_t> earliest_receiver_offset(const TileProgramSchedule& schedule,
                                               const ReceiveRowTiming& base,
                                               std::uint32_t received_words,
                                               std::uint32_t requested) {
    const std::optional<ReceiveStream>& previous = schedule.receive_stream;
    const auto lower_bound = receiver_lower_bound(base, previous, requested);
    TARNWICK_PROPAGATE(lower_bound);
    // Counts up one cycle at a time from the lower bound and rebuilds the window for every
    // candidate offset, since the window's events depend on the offset.
    for (std::uint32_t offset = *lower_bound;; ++offset) {
        const auto timing = scheduled_receive_window(base, offset, received_words, previous);
        TARNWICK_PROPAGATE(timing);
        // True when the new source starts exactly where the previous stream's source ends, so its
        // source event may take the previous stream's neutral teardown slot at that cycle.
        const bool replaces_neutral = previous && previous->source_end_cycles == timing->source_start;
        const bool blocked = std::ranges::any_of(timing->events, [&](const ReceiveEvent& added) {
            const bool collides =
                std::ranges::any_of(schedule.receive_events, [&](const ReceiveEvent& existing) {
                    if (existing.cycles != added.cycles ||
                        receive_events_can_share_instruction(added, existing)) {
                        return false;
                    }
                    // The previous stream's teardown that append_receiver_at drops.
                    return !(replaces_neutral && added.kind == ReceiveEventKind::OrdinarySource &&
                             existing.kind == ReceiveEventKind::OrdinaryNeutral);
                });
            // A receive event also may not sit on any message's start cycle or the cycle after it,
            // the same rule that the sender search applies in reverse.
            return collides || std::ranges::any_of(schedule.senders,
                                                   [&](const ScheduledSenderRow& sender) {
                                                       return touches_message_start(
                                                           added.cycles, sender.start_cycles);
                                                   });
        });
        if (!blocked) {
            return offset;
        }
        if (offset == U32_MAX) {
            return schedule_error("receive offset overflow");
        }
    }
}

// The teardown is dropped only when both streams are Ordinary and the new source begins on the
// previous source's last cycle.
bool replaces_teardown(const std::optional<ReceiveStream>& previous, ReceiveMode mode,
                       std::uint32_t source_start) noexcept {
    return previous && source_start == previous->source_end_cycles &&
           previous->mode == ReceiveMode::Ordinary && mode == ReceiveMode::Ordinary;
}

Result<ReceiveStream> next_receive_stream(const TileProgramSchedule& schedule, ReceiveMode mode,
                                          const ScheduledReceiverWindow& window,
                                          std::uint32_t received_words) {
    std::optional<std::uint32_t> next_address;
    if (window.pointer_address) {
        // Paired64 items take 8 bytes and the others take 4. Example: address 256 with 3 received
        // words in Paired64 gives 280. The sum is computed in 64 bits so an overflow can be
        // reported rather than wrap.
        const std::uint64_t item_bytes = mode == ReceiveMode::Paired64 ? 8 : 4;
        const std::uint64_t next = std::uint64_t{*window.pointer_address} +
                                   std::uint64_t{received_words} * item_bytes;
        if (next > U32_MAX) {
            return schedule_error("receive address overflow");
        }
        next_address = static_cast<std::uint32_t>(next);
    }
    if (const auto& previous = schedule.receive_stream) {
        // A window that starts before the previous stream's source or pointer has finished is
        // refused, not shifted. Searching for an offset is left to earliest_receiver_offset.
        if (window.source_start < previous->source_end_cycles ||
            window.payload_start < previous->pointer_end_cycles) {
            return schedule_error("overlapping receive streams");
        }
    }
    return ReceiveStream{mode, window.source_end, window.payload_end, next_address};
}

void place_receive_window(TileProgramSchedule& schedule, const ScheduledReceiverWindow& window,
                          const ReceiveStream& stream) {
    if (replaces_teardown(schedule.receive_stream, stream.mode, window.source_start)) {
        // The multiplexer switches straight from the previous source to this one.
        const std::uint32_t teardown = schedule.receive_stream->source_end_cycles;
        // The search runs from the back, so if several neutrals share the cycle, the one appended
        // last is removed.
        const auto found = std::ranges::find_if(
            schedule.receive_events.rbegin(), schedule.receive_events.rend(),
            [teardown](const ReceiveEvent& event) {
                return event.kind == ReceiveEventKind::OrdinaryNeutral && event.cycles == teardown;
            });
        if (found != schedule.receive_events.rend()) {
            // `std::next(found).base()` is the forward iterator to the element `found` points at.
            schedule.receive_events.erase(std::next(found).base());
        }
    }
    // Events are appended in placement order, not sorted by cycle.
    schedule.receive_events.insert(schedule.receive_events.end(), window.events.begin(),
                                   window.events.end());
    // The horizon only grows, so a window that ends early never shortens the program.
    schedule.event_cycles = std::max(schedule.event_cycles, window.horizon);
    schedule.receive_stream = stream;
}

} // namespace detail

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const PlanRow& row,
                                                                  std::uint32_t requested) const {
    // Timing is computed at offset 0 and then shifted, so the search can try offsets without
    // re-reading the row.
    const auto base = sender_row_timing(row, 0);
    TARNWICK_PROPAGATE(base);
    return detail::earliest_sender_offset(*this, *base, requested);
}

Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset(const PlanRow& row,
                                                                    std::uint32_t received_words,
                                                                    std::uint32_t requested) const {
    const auto base = receive_row_timing(row, 0);
    TARNWICK_PROPAGATE(base);
    return detail::earliest_receiver_offset(*this, *base, received_words, requested);
}

// Unlike the search, this method does not shift the row. An overlap or an event at the message
// start is an error, and on error the schedule is left unchanged.
Status TileProgramSchedule::append_sender_at(const PlanRow& row, std::uint32_t schedule_offset) {
    const auto timing = sender_row_timing(row, schedule_offset);
    TARNWICK_PROPAGATE(timing);
    const bool overlaps = std::ranges::any_of(senders, [&](const ScheduledSenderRow& sender) {
        return timing->start_cycles < sender.end_cycles && sender.start_cycles < timing->end_cycles;
    });
    if (overlaps) {
        return schedule_error("overlapping outgoing messages");
    }
    if (has_event_at_message_start(receive_events, timing->start_cycles)) {
        return schedule_error("unencodable initial send control");
    }
    event_cycles = std::max(event_cycles, timing->horizon_cycles);
    senders.push_back(ScheduledSenderRow{row, timing->start_cycles, timing->end_cycles});
    return {};
}

Result<ScheduledReceiverWindow> TileProgramSchedule::append_receiver_at(
    const PlanRow& row, std::uint32_t schedule_offset, std::uint32_t received_words) {
    const auto base = receive_row_timing(row, 0);
    TARNWICK_PROPAGATE(base);
    // The window is built against the current stream before any member changes. If the stream
    // check fails, nothing in the schedule has been altered.
    auto window = scheduled_receive_window(*base, schedule_offset, received_words, receive_stream);
    TARNWICK_PROPAGATE(window);
    const auto stream = detail::next_receive_stream(*this, base->mode, *window, received_words);
    TARNWICK_PROPAGATE(stream);
    // This must follow next_receive_stream, because placing replaces `receive_stream`, which the
    // check reads.
    detail::place_receive_window(*this, *window, *stream);
    return window;
}

Result<std::vector<std::uint32_t>> TileProgramSchedule::finish() const {
    // Encoding is deferred to this point. Appends only collect items, and any encoding failure is
    // reported here.
    return build_scheduled_program(senders, receive_events, event_cycles);
}

std::ostream& operator<<(std::ostream& out, const TileProgramSchedule& schedule) {
    debug::Struct(out, "TileProgramSchedule")
        .field("senders", schedule.senders)
        .field("receive_events", schedule.receive_events)
        .field("event_cycles", schedule.event_cycles)
        .field("receive_stream", schedule.receive_stream)
        .finish();
    return out;
}

std::string to_string(const TileProgramSchedule& schedule) { return debug::to_string(schedule); }

} // namespace tarnwick::exchange
