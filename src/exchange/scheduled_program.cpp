/*
 * Builds one tile's exchange program from its outgoing messages and receive events.
 * build_scheduled_program orders the senders by start (stable) and the events by cycle, checks
 * them, then drives ProgramEncoder::step until it is done. Each step writes one group of
 * simultaneous events, or one message with the controls inside it, or the final delays and return.
 * A message goes through append_message_payload, which cuts the payload into send words with
 * receive-control words between them; emit_sender_words fixes the word-count parity that a control
 * pair needs, and write_chunk appends one send word and advances the shared counters.
 */
#include "tarnwick/exchange/scheduled_program.hpp"

#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include "exchange/receive_events_internal.hpp"
#include "exchange/scheduled_program_internal.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::exchange {

namespace {

using instruction::Word;

// The most words each send form carries.
constexpr std::uint32_t INITIAL_SEND_MAX = instruction::form::send::COUNT_MINUS_ONE.max() + 1;
constexpr std::uint32_t SEND_OFF_MAX = instruction::form::send_off::COUNT_MINUS_ONE_MAX + 1;
constexpr std::uint32_t SEND_CONTROL_MAX =
    instruction::form::send_control_pair::COUNT_MINUS_ONE.max() + 1;

using instruction::is_send;

// Appends one payload chunk: the initial send while it has not been written, send-with-offset
// words afterwards.
[[nodiscard]] Status write_chunk(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                                 std::uint32_t initial_instruction, std::uint32_t direction,
                                 std::uint32_t& remaining, std::uint32_t& sent, bool& started,
                                 std::uint32_t chunk) {
    // The first chunk rewrites the row's own initial send with the chunk's count; every later
    // chunk is a send-with-offset word. Either way one chunk is exactly one program word.
    if (!started) {
        const auto resized = resize_send(initial_instruction, chunk);
        TARNWICK_PROPAGATE(resized);
        words.push_back(*resized);
        started = true;
    } else {
        words.push_back(instruction::send_off(chunk - 1, direction, 0));
    }
    // A row whose payload count disagrees with its interval can run past 32 bits: such a
    // message cannot end at its interval's end.
    if (event_cycles > std::numeric_limits<std::uint32_t>::max() - chunk) {
        return schedule_error("sender payload horizon");
    }
    event_cycles += chunk;
    sent += chunk;
    remaining -= chunk;
    return {};
}

// Precondition: first < events.size(). For events with cycles {5, 5, 7} and first 0 this returns
// 2, so the group is [0, 2).
[[nodiscard]] std::size_t group_end(std::span<const ReceiveEvent> events, std::size_t first) {
    std::size_t end = first + 1;
    while (end < events.size() && events[end].cycles == events[first].cycles) {
        ++end;
    }
    return end;
}

} // namespace

// A count of 0 is rejected too, so an initial send always carries at least one word. The field
// stores the count minus one.
Result<std::uint32_t> resize_send(std::uint32_t instruction, std::uint32_t words) {
    if (!is_send(instruction) || words < 1 || words > INITIAL_SEND_MAX) {
        return schedule_error("initial send size");
    }
    return instruction::form::send::COUNT_MINUS_ONE.replace(instruction, words - 1);
}

// Words other than sends and sends-with-offset are skipped. The count is the sum of
// instruction_advance over the initial send and every send-with-offset, and exactly one initial
// send is required. The result is (initial send word, total payload words).
Result<std::pair<std::uint32_t, std::uint32_t>> sender_payload(const PlanRow& row) {
    std::optional<std::uint32_t> initial;
    std::uint32_t count = 0;
    for (const std::uint32_t word : row) {
        const bool initial_send = is_send(word);
        if (!initial_send && !instruction::is_send_off(word)) {
            continue;
        }
        if (initial_send) {
            if (initial) {
                return schedule_error("multiple initial sends");
            }
            initial = word;
        }
        const std::uint32_t advance = instruction_advance(word);
        if (count > std::numeric_limits<std::uint32_t>::max() - advance) {
            return schedule_error("sender payload overflow");
        }
        count += advance;
    }
    if (!initial) {
        return schedule_error("sender payload");
    }
    return std::pair{*initial, count};
}

// Writes `count` payload words. When final_word_parity is set, words.size() must afterwards have
// that parity; the caller passes 0 so that a control pair written next lands on an even word.
Status emit_sender_words(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                         std::uint32_t initial_instruction, std::uint32_t direction,
                         std::uint32_t& remaining, std::uint32_t& sent, bool& started,
                         std::uint32_t count, std::optional<std::uint32_t> final_word_parity) {
    if (remaining < count) {
        return schedule_error("sender payload overflow");
    }
    const auto parity_of = [&words](std::size_t extra) {
        return static_cast<std::uint32_t>((words.size() + extra) % 2);
    };
    // A control needs an initial send already written, so with nothing to write the control can
    // only follow a started message. Here parity cannot be fixed, because no chunk exists to
    // split.
    if (count == 0) {
        if (!started) {
            return schedule_error("unencodable initial send control");
        }
        if (final_word_parity && parity_of(0) != *final_word_parity) {
            return schedule_error("SENDPICP instruction alignment");
        }
        return {};
    }

    // The chunks: the first up to 64 words while the initial send is unwritten (else 4,096), then
    // full 4,096-word chunks, then the rest.
    const std::uint32_t first = std::min(count, started ? SEND_OFF_MAX : INITIAL_SEND_MAX);
    // Example, unstarted with count 100 and the limits of 64 and 4,096 given above: first 64,
    // after_first 36, full 0, tail 36, chunk_count 2.
    const std::uint32_t after_first = count - first;
    const std::uint32_t full = after_first / SEND_OFF_MAX;
    const std::uint32_t tail = after_first % SEND_OFF_MAX;
    const std::size_t chunk_count = 1 + std::size_t{full} + (tail != 0 ? 1 : 0);
    const auto chunk_at = [&](std::size_t index) -> std::uint32_t {
        if (index == 0) {
            return first;
        }
        return index <= full ? SEND_OFF_MAX : tail;
    };

    // With the wrong parity, the last chunk larger than one word is split into one word and the
    // rest, which adds one word.
    std::optional<std::size_t> split;
    // Continuing the example with words.size() 3: writing 2 words gives 5, which is odd, but 0 is
    // wanted. The tail of 36 is split into 1 and 35, so 3 words are written and the size ends at
    // 6.
    if (final_word_parity && parity_of(chunk_count) != *final_word_parity) {
        // Scans from the last chunk backwards. A chunk of one word cannot be split; when every
        // chunk is one word, the parity cannot be met.
        for (std::size_t index = chunk_count; index-- > 0;) {
            if (chunk_at(index) > 1) {
                split = index;
                break;
            }
        }
        if (!split) {
            return schedule_error("SENDPICP instruction alignment");
        }
    }

    for (std::size_t index = 0; index < chunk_count; ++index) {
        std::uint32_t chunk = chunk_at(index);
        if (split && *split == index) {
            TARNWICK_PROPAGATE(write_chunk(words, event_cycles, initial_instruction, direction,
                                           remaining, sent, started, 1));
            chunk -= 1;
        }
        TARNWICK_PROPAGATE(write_chunk(words, event_cycles, initial_instruction, direction,
                                       remaining, sent, started, chunk));
    }
    if (final_word_parity && parity_of(0) != *final_word_parity) {
        return schedule_error("SENDPICP instruction alignment");
    }
    return {};
}

// Plain delays bring event_cycles to the message's start. The payload must then end exactly at
// sender.end_cycles, or append_message_payload fails.
Status append_sender_message(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                             const ScheduledSenderRow& sender,
                             std::span<const ReceiveEvent> controls) {
    TARNWICK_PROPAGATE(append_plain_delay(words, event_cycles, sender.start_cycles));
    const auto payload = sender_payload(sender.row);
    TARNWICK_PROPAGATE(payload);
    return detail::append_message_payload(words, event_cycles, sender.end_cycles, *payload, controls);
}

namespace detail {

// Walks the controls one simultaneous group at a time. Before each group it writes plain payload
// words up to the cycle before the group's event. The group's control word (or pair) then carries
// the next payload chunk, up to the next group's control cycle or the message end. Any payload
// left after the last group goes out as ordinary send chunks.
Status append_message_payload(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                              std::uint32_t end_cycles,
                              std::pair<std::uint32_t, std::uint32_t> payload,
                              std::span<const ReceiveEvent> controls) {
    const std::uint32_t initial_instruction = payload.first;
    const std::uint32_t direction = instruction::form::send::DIRECTION.extract(initial_instruction);
    const std::uint32_t initial_source =
        instruction::form::send::BASE_WORD.extract(initial_instruction);
    std::uint32_t remaining = payload.second;
    std::uint32_t sent = 0;
    bool started = false;

    for (std::size_t first = 0; first < controls.size();) {
        const std::size_t end = group_end(controls, first);
        const std::span<const ReceiveEvent> group = controls.subspan(first, end - first);
        const bool pair = group.size() > 1;
        const std::uint32_t cycle = group.front().cycles;

        if (cycle == 0) {
            return schedule_error("send control at phase entry");
        }
        // A control word is issued one cycle before its event's cycle, so an event at cycle 0
        // cannot be reached.
        const std::uint32_t control_start = cycle - 1;
        if (control_start < event_cycles) {
            return schedule_error("send control order");
        }
        const std::uint32_t distance = control_start - event_cycles;
        // The control word must itself carry at least one payload word, so the payload words
        // before it must leave one over.
        if (distance >= remaining) {
            return schedule_error("send control beyond payload");
        }
        TARNWICK_PROPAGATE(emit_sender_words(
            words, event_cycles, initial_instruction, direction, remaining, sent, started, distance,
            pair ? std::optional<std::uint32_t>{0} : std::nullopt));

        // How far this control's chunk may run: up to the next group's issue cycle, else up to the
        // message end.
        std::uint32_t next_boundary = end_cycles;
        bool next_is_pair = false;
        if (end < controls.size()) {
            const std::uint32_t next_cycle = controls[end].cycles;
            next_boundary = next_cycle == 0 ? 0 : next_cycle - 1;
            next_is_pair = group_end(controls, end) - end > 1;
        }
        if (next_boundary < event_cycles) {
            return schedule_error("send control order");
        }
        std::uint32_t available = next_boundary - event_cycles;
        // Leave a payload word between this control word and a following pair, with which the
        // pair can be set on an even word.
        if (next_is_pair && (words.size() + group.size()) % 2 == 1 && available > 1) {
            available -= 1;
        }
        // The chunk is zero when the next group issues on this very cycle or no payload is left;
        // either is an error rather than an empty control.
        const std::uint32_t chunk = std::min({available, SEND_CONTROL_MAX, remaining});
        if (chunk == 0) {
            return schedule_error("empty receive-control continuation");
        }
        if (pair) {
            // A pair names the absolute source word of its chunk, which is the initial send's base
            // plus the words already sent.
            if (initial_source > std::numeric_limits<std::uint32_t>::max() - sent) {
                return schedule_error("SENDPICP source overflow");
            }
            const auto encoded =
                encode_send_control_pair(chunk - 1, initial_source + sent, direction, group);
            TARNWICK_PROPAGATE(encoded);
            words.push_back(encoded->first);
            words.push_back(encoded->second);
        } else {
            const auto encoded = encode_send_control(chunk - 1, group.front());
            TARNWICK_PROPAGATE(encoded);
            words.push_back(*encoded);
        }
        event_cycles += chunk; // chunk <= available, so this stays at or below next_boundary
        sent += chunk;
        remaining -= chunk;
        first = end;
    }

    // With no controls, or when every control came before anything was written, the initial send
    // still has to be written. With no payload left, write_chunk fails on a count of 0.
    if (!started) {
        const std::uint32_t chunk = std::min(remaining, INITIAL_SEND_MAX);
        TARNWICK_PROPAGATE(write_chunk(words, event_cycles, initial_instruction, direction,
                                       remaining, sent, started, chunk));
    }
    while (remaining > 0) {
        const std::uint32_t chunk = std::min(remaining, SEND_OFF_MAX);
        TARNWICK_PROPAGATE(write_chunk(words, event_cycles, initial_instruction, direction,
                                       remaining, sent, started, chunk));
    }
    // A row whose payload count does not fill its interval from start to end fails here.
    if (event_cycles != end_cycles) {
        return schedule_error("sender payload horizon");
    }
    return {};
}

// Writes the item at the current checkpoint and moves the state past it. state_.words grows by the
// words appended here, so it counts program words even when `words` holds only a trial's part.
Status ProgramEncoder::step(std::vector<std::uint32_t>& words) {
    const std::size_t sender = state_.sender;
    const std::size_t event = state_.event;
    const std::size_t written_before = words.size();
    std::uint32_t cycles = state_.cycles;
    if (before_next_message(event)) {
        // A group of simultaneous events. A control pair runs up to the next group's instruction,
        // or to the start of the next message, or to the horizon.
        const std::uint32_t group_cycles = events_[event].cycles;
        std::size_t end = event + 1;
        while (end < events_.size() && events_[end].cycles == group_cycles) {
            ++end;
        }
        // A group's controls may run until the next message starts, or until the horizon after the
        // last message. A further group before that message moves the limit earlier, to where that
        // group's instruction issues.
        std::uint32_t next_start = sender < senders_.size() ? senders_[sender].start_cycles : horizon_;
        if (before_next_message(end)) {
            next_start = issue_cycle(events_[end].cycles);
        }
        TARNWICK_PROPAGATE(append_receive_group(
            words, cycles, events_.span(event, end - event, controls_), next_start, true));
        state_.event = static_cast<std::uint32_t>(end);
    } else if (sender < senders_.size()) {
        // A message with the events inside it.
        const SenderSpan& span = senders_[sender];
        std::size_t end = event;
        // Events at cycles up to and including the message's end are its controls. Later ones wait
        // for a following step.
        while (end < events_.size() && events_[end].cycles <= span.end_cycles) {
            ++end;
        }
        // append_sender_message, with the payload measured when the message was placed.
        TARNWICK_PROPAGATE(append_plain_delay(words, cycles, span.start_cycles));
        // An initial send of 0 marks a payload that could not be read when the span was made.
        // Reading the row again returns that error. A span index past the tile's rows names the
        // row a trial appends.
        if (span.initial_send == 0) {
            const ScheduledSenderRow& row = span.index < rows_.size() ? rows_[span.index] : *appended_row_;
            TARNWICK_PROPAGATE(sender_payload(row.row));
        }
        TARNWICK_PROPAGATE(append_message_payload(words, cycles, span.end_cycles,
                                                  {span.initial_send, span.payload_words},
                                                  events_.span(event, end - event, controls_)));
        state_.sender = static_cast<std::uint32_t>(sender + 1);
        state_.event = static_cast<std::uint32_t>(end);
    } else {
        TARNWICK_PROPAGATE(append_plain_delay(words, cycles, horizon_));
        words.push_back(instruction::RETURN_INSTRUCTION);
        done_ = true;
    }
    // Each branch that succeeds reaches here, so the checkpoint always describes the state after a
    // whole step.
    state_.words += static_cast<std::uint32_t>(words.size() - written_before);
    state_.cycles = cycles;
    state_.reach = next_reach();
    return {};
}

// Senders are checked in start order: one that starts before the previous end overlaps it, and
// touching ends are allowed. A group of events sharing a cycle may hold at most two, and two only
// when they can share one instruction.
Status check_program_input(const SenderSequence& senders, const EventSequence& events) {
    for (std::size_t index = 1; index < senders.size(); ++index) {
        if (senders[index].start_cycles < senders[index - 1].end_cycles) {
            return schedule_error("overlapping outgoing messages");
        }
    }
    for (std::size_t first = 0; first < events.size();) {
        std::size_t end = first + 1;
        while (end < events.size() && events[end].cycles == events[first].cycles) {
            ++end;
        }
        if (end - first > 2 ||
            (end - first == 2 && !receive_events_can_share_instruction(events[first], events[first + 1]))) {
            return schedule_error("incompatible simultaneous receive controls");
        }
        first = end;
    }
    return {};
}

// An unreadable payload becomes initial send 0 and 0 words instead of an error here, so the error
// surfaces only when the message is encoded.
SenderSpan sender_span(const ScheduledSenderRow& sender, std::uint32_t index) {
    const auto payload = sender_payload(sender.row);
    return SenderSpan{sender.start_cycles, sender.end_cycles, index, payload ? payload->first : 0,
                      payload ? payload->second : 0};
}

std::vector<SenderSpan> ordered_senders(std::span<const ScheduledSenderRow> rows) {
    std::vector<SenderSpan> spans;
    spans.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        spans.push_back(sender_span(rows[index], static_cast<std::uint32_t>(index)));
    }
    // The stable sort keeps equal starts in append order, and each span keeps its append index, so
    // the encoder can still find its row.
    std::ranges::stable_sort(spans, {}, &SenderSpan::start_cycles);
    return spans;
}

} // namespace detail

Result<std::vector<std::uint32_t>>
build_scheduled_program(std::span<const ScheduledSenderRow> senders,
                        std::span<const ReceiveEvent> receive_events, std::uint32_t horizon_cycles) {
    const std::vector<detail::SenderSpan> spans = detail::ordered_senders(senders);
    // Events are usually appended in cycle order already; only an unsorted list is copied.
    std::vector<ReceiveEvent> sorted_events;
    std::span<const ReceiveEvent> events = receive_events;
    // Only the order by cycle is checked. The stable sort keeps equal cycles in arrival order,
    // which the encoder relies on for groups.
    if (!std::ranges::is_sorted(events, {}, &ReceiveEvent::cycles)) {
        sorted_events.assign(events.begin(), events.end());
        std::ranges::stable_sort(sorted_events, {}, &ReceiveEvent::cycles);
        events = sorted_events;
    }
    const detail::SenderSequence sender_sequence{std::span<const detail::SenderSpan>(spans)};
    const detail::EventSequence event_sequence{events};
    TARNWICK_PROPAGATE(detail::check_program_input(sender_sequence, event_sequence));
    std::vector<std::uint32_t> words;
    words.reserve(8 + 2 * events.size() + 4 * senders.size());
    std::vector<ReceiveEvent> scratch;
    // A whole encoding: no appended row, a default start checkpoint (nothing written, cycle 0) and
    // a local scratch. The steps run until the return is written, and any error stops the loop.
    detail::ProgramEncoder encoder(senders, nullptr, sender_sequence, event_sequence, horizon_cycles,
                                   {}, scratch);
    while (!encoder.done()) {
        TARNWICK_PROPAGATE(encoder.step(words));
    }
    return words;
}

} // namespace tarnwick::exchange
