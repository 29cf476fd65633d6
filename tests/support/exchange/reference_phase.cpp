/*
 * Builds per-tile exchange programs for test phases. PhaseBuilder places resolved transfers onto
 * TileProgramSchedule states, and build_scheduled_program turns a schedule into instruction words.
 * A placement search raises the offset until the sender row overlaps no other sender, no receive
 * event touches its start, and no receiver event collides. It then trial-encodes each affected
 * tile: a SENDPICP alignment failure moves the offset on by one cycle, and any other failure ends
 * the search. append_transfer_at commits updated copies of the affected schedules only after every
 * append succeeds, and finish() encodes and validates each tile whose event_cycles is nonzero.
 */
#include "support/exchange/reference_phase.hpp"

#include "tarnwick/exchange/parse/validator.hpp"
#include "tarnwick/exchange/scheduled_program.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnwick::exchange::reference {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// The upper bound on the cycles that one SENDPICP pair advances; the pair encodes one less (0 to
// 63).
constexpr std::uint32_t CONTROL_PAIR_MAX_ADVANCE = 64;
// is_alignment_failure matches this text exactly, so only a Schedule error with this message
// counts as an alignment failure.
constexpr std::string_view ALIGNMENT_FAILURE = "SENDPICP instruction alignment";

// True only for a Schedule error with exactly that message; no other ExchangeError alternative
// matches.
[[nodiscard]] bool is_alignment_failure(const ExchangeError& error) {
    const auto* schedule = error.get_if<ExchangeError::Schedule>();
    return schedule != nullptr && schedule->message == ALIGNMENT_FAILURE;
}

// ---- the program encoder ----------------------------------------------------------------------

[[nodiscard]] std::size_t group_end(std::span<const ReceiveEvent> events, std::size_t first) {
    // Events must be sorted by cycles so that equal times are adjacent; the result is at least
    // first + 1 and is one past the last event sharing events[first].cycles.
    std::size_t end = first + 1;
    while (end < events.size() && events[end].cycles == events[first].cycles) {
        ++end;
    }
    return end;
}

// Emits one timed instruction for a lone event and moves event_cycles to its time. Times must
// strictly increase: an earlier event fails as an order error, and an equal one as an
// issue-interval error.
[[nodiscard]] Status append_timed_event(std::vector<std::uint32_t>& words,
                                        std::uint32_t& event_cycles, const ReceiveEvent& event) {
    if (event.cycles < event_cycles) {
        return schedule_error("receive event order");
    }
    if (event.cycles == event_cycles) {
        return schedule_error("receive control issue interval");
    }
    const auto maximum_advance = maximum_timed_instruction_advance(event.instruction);
    if (!maximum_advance) {
        return schedule_error("receive timed event");
    }
    // When the gap exceeds the instruction's own advance, a plain delay first runs the clock to
    // the event minus that maximum. For example, a maximum of 100, a clock at 10 and an event at
    // 500 give a delay to 400 and then a word advancing 100.
    if (event.cycles - event_cycles > *maximum_advance) {
        TARNWICK_PROPAGATE(append_plain_delay(words, event_cycles, event.cycles - *maximum_advance));
    }
    std::uint32_t word = event.instruction;
    TARNWICK_PROPAGATE(set_instruction_advance(word, event.cycles - event_cycles));
    words.push_back(word);
    event_cycles = event.cycles;
    return {};
}

// Whether the library's former repair would have aligned a pair whose aligned fill up to
// `instruction_start` failed: a plain fill, then (if that leaves the pair on an odd word) a delay
// or timed word after the last SENDPICP giving one of its cycles to a new one-cycle delay.
[[nodiscard]] bool former_repair_applies(std::vector<std::uint32_t> words, std::uint32_t event_cycles,
                                         std::uint32_t instruction_start) {
    // words is a copy, so this check never alters the caller's program.
    if (!append_plain_delay(words, event_cycles, instruction_start)) {
        return false;
    }
    // An even word count puts the next word on an even index, so the plain fill already aligns the
    // pair.
    if (words.size() % 2 == 0) {
        return true;
    }
    std::size_t after_last_pair = 0;
    // Steps two words over each pair so a pair's second word is never read as an instruction, and
    // records the index just past the last pair.
    for (std::size_t cursor = 0; cursor < words.size();) {
        const bool pair = instruction::is_send_control_pair(words[cursor]);
        cursor += pair ? 2 : 1;
        if (pair) {
            after_last_pair = cursor;
        }
    }
    // Scans backwards over the words after the last pair for a delay word whose advance is at
    // least 2 and can be lowered by one.
    for (std::size_t index = words.size(); index > after_last_pair; --index) {
        std::uint32_t word = words[index - 1];
        const bool splittable = instruction::is_delay(word) || instruction::is_delay_pic(word) ||
                                instruction::is_delay_xpic(word);
        const std::uint32_t advance = instruction_advance(word);
        if (splittable && advance >= 2 && set_instruction_advance(word, advance - 1)) {
            return true;
        }
    }
    return false;
}

[[nodiscard]] Status encode_sorted_program(std::vector<std::uint32_t>& words,
                                           std::span<const ScheduledSenderRow* const> senders,
                                           std::span<const ReceiveEvent> events,
                                           std::uint32_t horizon_cycles, Encounters* encounters) {
    // Senders arrive sorted by start, and each must start no earlier than the previous one ends;
    // an end equal to the next start is allowed.
    for (std::size_t index = 1; index < senders.size(); ++index) {
        if (senders[index]->start_cycles < senders[index - 1]->end_cycles) {
            return schedule_error("overlapping outgoing messages");
        }
    }
    TARNWICK_PROPAGATE(validate_receive_events(events));
    // Events are consumed in order: those before a sender's start are emitted as receive events up
    // to that start, those up to its end inclusive go inside the message, and the rest run to the
    // horizon.
    std::uint32_t event_cycles = 0;
    std::size_t next = 0;
    for (const ScheduledSenderRow* sender : senders) {
        std::size_t before = next;
        while (before < events.size() && events[before].cycles < sender->start_cycles) {
            ++before;
        }
        // align_control_pairs is always true here, so every pair in a program built by this
        // encoder goes through the aligned fill.
        TARNWICK_PROPAGATE(append_receive_events(words, event_cycles, events.subspan(next, before - next), sender->start_cycles, true, encounters));
        std::size_t inside = before;
        while (inside < events.size() && events[inside].cycles <= sender->end_cycles) {
            ++inside;
        }
        TARNWICK_PROPAGATE(append_sender_message(words, event_cycles, *sender, events.subspan(before, inside - before)));
        next = inside;
    }
    TARNWICK_PROPAGATE(append_receive_events(words, event_cycles, events.subspan(next), horizon_cycles, true, encounters));
    // Every program ends with the return word, even one with no senders and no events.
    words.push_back(instruction::RETURN_INSTRUCTION);
    return {};
}

// ---- the tile schedule's searches ---------------------------------------------------------------

[[nodiscard]] constexpr std::uint32_t saturating_next(std::uint32_t cycles) noexcept {
    // Stays at U32_MAX instead of wrapping to 0.
    return cycles == U32_MAX ? cycles : cycles + 1;
}

// An event touches a message start if it falls on the start cycle or on the cycle after it.
[[nodiscard]] bool touches_message_start(std::uint32_t cycles, std::uint32_t start) noexcept {
    return cycles == start || cycles == saturating_next(start);
}

[[nodiscard]] bool has_event_at_message_start(std::span<const ReceiveEvent> events,
                                              std::uint32_t start) noexcept {
    return std::ranges::any_of(events, [start](const ReceiveEvent& event) {
        return touches_message_start(event.cycles, start);
    });
}

// The distance cycles must move to reach bound, or 0 if already at or past it, which avoids
// unsigned wrap.
[[nodiscard]] constexpr std::uint32_t catch_up(std::uint32_t bound, std::uint32_t cycles) noexcept {
    return bound > cycles ? bound - cycles : 0;
}

// Raises the offset from requested until the shifted row [start, end) overlaps no scheduled sender
// and no receive event touches its start. An overlap jumps straight to the conflicting sender's
// end; for example, base start 5 and a conflict ending at 40 give offset 35. The search fails
// instead of wrapping past U32_MAX.
[[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const TileProgramSchedule& schedule,
                                                           const SenderRowTiming& base,
                                                           std::uint32_t requested) {
    std::uint32_t offset = requested;
    for (;;) {
        if (base.start_cycles > U32_MAX - offset || base.end_cycles > U32_MAX - offset) {
            return schedule_error("send offset overflow");
        }
        const std::uint32_t start = base.start_cycles + offset;
        const std::uint32_t end = base.end_cycles + offset;
        const auto conflict =
            std::ranges::find_if(schedule.senders, [start, end](const ScheduledSenderRow& sender) {
                // Half-open intervals: rows that only meet at an end do not conflict.
                return start < sender.end_cycles && sender.start_cycles < end;
            });
        if (conflict != schedule.senders.end()) {
            offset = conflict->end_cycles - base.start_cycles;
            continue;
        }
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

// ---- the builder --------------------------------------------------------------------------------

[[nodiscard]] Result<std::size_t> lookup(std::span<const TileProgramSchedule> tiles,
                                         std::uint16_t tile) {
    // Tiles are indexed by number; a number beyond the schedules is a Tile error.
    if (tile >= tiles.size()) {
        return fail(ExchangeError::Tile{tile});
    }
    return std::size_t{tile};
}

[[nodiscard]] Result<std::span<const PlanRow>> receiver_rows(const ResolvedTransfer& transfer) {
    // Plan receiver rows and the transfer's receiver tiles pair up by index, so their counts must
    // match.
    if (transfer.plan.receivers.size() != transfer.receivers.size()) {
        return fail(ExchangeError::ReceiverSet{});
    }
    return std::span<const PlanRow>(transfer.plan.receivers);
}

[[nodiscard]] Result<std::vector<std::uint32_t>> encode(const TileProgramSchedule& schedule,
                                                        Encounters* encounters) {
    // The schedule's event_cycles is the horizon to which the program is padded.
    return build_scheduled_program(schedule.senders, schedule.receive_events, schedule.event_cycles,
                                   encounters);
}

// Appends the transfer to copies of the source schedule and of each receiver schedule and encodes
// each copy, returning the first failure; tiles itself is never changed. Each copy starts from the
// stored state, so a tile that is both source and receiver is tried with each row separately.
[[nodiscard]] Status encodable_at(std::span<const TileProgramSchedule> tiles,
                                  const ResolvedTransfer& transfer, std::uint32_t schedule_offset,
                                  Encounters& encounters) {
    const auto source = lookup(tiles, transfer.source);
    TARNWICK_PROPAGATE(source);
    {
        TileProgramSchedule trial = tiles[*source];
        TARNWICK_PROPAGATE(trial.append_sender_at(transfer.plan.sender, schedule_offset));
        TARNWICK_PROPAGATE(encode(trial, &encounters));
    }
    const auto rows = receiver_rows(transfer);
    TARNWICK_PROPAGATE(rows);
    for (std::size_t index = 0; index < rows->size(); ++index) {
        const auto tile = lookup(tiles, transfer.receivers[index]);
        TARNWICK_PROPAGATE(tile);
        TileProgramSchedule trial = tiles[*tile];
        TARNWICK_PROPAGATE(trial.append_receiver_at((*rows)[index], schedule_offset, transfer.words));
        TARNWICK_PROPAGATE(encode(trial, &encounters));
    }
    return {};
}

// The error of the first tile of a transfer (its source, then its receivers) whose schedule
// cannot be encoded as it is: no later offset mends that.
[[nodiscard]] Status existing_content_encodes(
    std::span<const TileProgramSchedule> tiles, std::size_t source,
    std::span<const std::pair<std::size_t, ReceiveRowTiming>> receivers) {
    // Passes no counter, since this encodes only content that the search did not add.
    TARNWICK_PROPAGATE(encode(tiles[source], nullptr));
    for (const auto& [tile, base] : receivers) {
        TARNWICK_PROPAGATE(encode(tiles[tile], nullptr));
    }
    return {};
}

} // namespace

// Emits the events up to horizon_cycles. A lone event becomes a timed instruction, while a group
// sharing a cycle becomes a SENDPICP pair whose instruction starts one cycle earlier, so a group
// at cycle 0 fails. On an alignment failure of the fill before a pair, former_alignment_repairs
// counts whether former_repair_applies holds, and the error is still returned.
Status append_receive_events(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                             std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                             bool align_control_pairs, Encounters* encounters) {
    std::size_t cursor = 0;
    while (cursor < events.size()) {
        const std::size_t end = group_end(events, cursor);
        const std::span<const ReceiveEvent> group = events.subspan(cursor, end - cursor);
        const std::uint32_t event = group.front().cycles;
        if (group.size() == 1) {
            TARNWICK_PROPAGATE(append_timed_event(words, event_cycles, group.front()));
            cursor = end;
            continue;
        }
        if (event == 0) {
            return schedule_error("receive control at phase entry");
        }
        const std::uint32_t instruction_start = event - 1;
        const Status filled =
            align_control_pairs ? append_plain_delay_aligned(words, event_cycles, instruction_start, 0)
                                : append_plain_delay(words, event_cycles, instruction_start);
        if (!filled) {
            if (encounters != nullptr && is_alignment_failure(filled.error()) &&
                former_repair_applies(words, event_cycles, instruction_start)) {
                ++encounters->former_alignment_repairs;
            }
            return filled;
        }
        // The pair advances to the cycle before the next event, or to the horizon, capped at 64.
        // For example, a group at 20 fills to 19; a next event at 30 sets next_start to 29, so the
        // advance is 10, encoded as 9, and the clock moves to 29.
        std::uint32_t next_start = horizon_cycles;
        if (end < events.size()) {
            next_start = events[end].cycles == 0 ? 0 : events[end].cycles - 1;
        }
        if (next_start < event_cycles) {
            return schedule_error("receive control order");
        }
        const std::uint32_t advance = std::min(next_start - event_cycles, CONTROL_PAIR_MAX_ADVANCE);
        // Zero means the next instruction would start where this pair starts.
        if (advance == 0) {
            return schedule_error("empty SENDPICP interval");
        }
        const auto pair = encode_send_control_pair(advance - 1, 0, 0, group);
        TARNWICK_PROPAGATE(pair);
        words.push_back(pair->first);
        words.push_back(pair->second);
        event_cycles += advance;
        cursor = end;
    }
    // Pads the time left up to the horizon with plain delay.
    return append_plain_delay(words, event_cycles, horizon_cycles);
}

Result<std::vector<std::uint32_t>>
build_scheduled_program(std::span<const ScheduledSenderRow> senders,
                        std::span<const ReceiveEvent> receive_events, std::uint32_t horizon_cycles,
                        Encounters* encounters) {
    // Sorts pointers and a copy of the events instead of the caller's spans; the stable sorts keep
    // entries with equal times in their input order.
    std::vector<const ScheduledSenderRow*> ordered;
    ordered.reserve(senders.size());
    for (const ScheduledSenderRow& sender : senders) {
        ordered.push_back(&sender);
    }
    std::ranges::stable_sort(ordered, {}, &ScheduledSenderRow::start_cycles);
    std::vector<ReceiveEvent> events(receive_events.begin(), receive_events.end());
    std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);

    std::vector<std::uint32_t> words;
    TARNWICK_PROPAGATE(encode_sorted_program(words, ordered, events, horizon_cycles, encounters));
    return words;
}

// First raises the offset so the new stream's source control comes no earlier than the previous
// stream's source end and, when a new pointer is needed, its pointer control no earlier than the
// previous pointer's end. It then steps one cycle at a time until none of its events is blocked.
Result<std::uint32_t> earliest_receiver_offset(const TileProgramSchedule& schedule,
                                               const ReceiveRowTiming& base,
                                               std::uint32_t received_words,
                                               std::uint32_t requested, PayloadBound bound) {
    std::uint32_t offset = requested;
    const std::optional<ReceiveStream>& previous = schedule.receive_stream;
    if (previous) {
        // A row without source cycles falls back to its format start; with neither, the request
        // fails.
        const std::optional<std::uint32_t> source_cycles =
            base.source_cycles ? base.source_cycles : base.format_start_cycles;
        if (!source_cycles) {
            return schedule_error("receive source timing");
        }
        offset = std::max(offset, catch_up(previous->source_end_cycles, *source_cycles));
        // The pointer wait is skipped only when bound is not Always and the stream continues at
        // the previous stream's next address.
        if (bound == PayloadBound::Always || base.pointer_address != previous->next_address) {
            if (!base.pointer_cycles) {
                return schedule_error("receive pointer event");
            }
            offset = std::max(offset, catch_up(previous->pointer_end_cycles, *base.pointer_cycles));
        }
    }
    for (;;) {
        const auto timing = scheduled_receive_window(base, offset, received_words, previous);
        TARNWICK_PROPAGATE(timing);
        // When the new source starts exactly where the previous source ends, its ordinary source
        // event may take the place of an existing ordinary neutral event at that cycle.
        const bool replaces_neutral = previous && previous->source_end_cycles == timing->source_start;
        // An added event is blocked by an existing event at the same cycle that cannot share its
        // instruction, or by falling on or just after any sender's message start.
        const bool blocked = std::ranges::any_of(timing->events, [&](const ReceiveEvent& added) {
            const bool collides =
                std::ranges::any_of(schedule.receive_events, [&](const ReceiveEvent& existing) {
                    if (existing.cycles != added.cycles ||
                        receive_events_can_share_instruction(added, existing)) {
                        return false;
                    }
                    return !(replaces_neutral && added.kind == ReceiveEventKind::OrdinarySource &&
                             existing.kind == ReceiveEventKind::OrdinaryNeutral);
                });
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
        ++offset;
    }
}

// Iterates to a fixed point: sender placement, the reserved source's event_cycles and each
// receiver can only raise the offset, and the loop repeats until a full pass leaves it unchanged.
// Only then does it count a trial against search_budget_ and trial-encode. An alignment failure
// moves on one cycle and repeats, and any other failure ends the search.
Result<std::uint32_t> PhaseBuilder::earliest_transfer_offset(const ResolvedTransfer& transfer,
                                                             std::uint32_t requested,
                                                             PayloadBound bound) const {
    const std::span<const TileProgramSchedule> tiles = tile_states_;
    const auto source = lookup(tiles, transfer.source);
    TARNWICK_PROPAGATE(source);
    const auto sender_base = sender_row_timing(transfer.plan.sender, 0);
    TARNWICK_PROPAGATE(sender_base);
    std::vector<std::pair<std::size_t, ReceiveRowTiming>> receivers;
    // Receiver base timings are computed on the first pass and reused on later passes.
    bool receivers_analysed = false;
    bool existing_content_checked = false;

    std::uint64_t trials = 0;
    std::uint32_t offset = requested;
    for (;;) {
        const std::uint32_t previous = offset;
        const auto sender_offset = earliest_sender_offset(tiles[*source], *sender_base, offset);
        TARNWICK_PROPAGATE(sender_offset);
        offset = *sender_offset;
        if (transfer.reserved_source) {
            const auto reserved = lookup(tiles, *transfer.reserved_source);
            TARNWICK_PROPAGATE(reserved);
            // The transfer may not start before the reserved source tile's events end.
            offset = std::max(offset, tiles[*reserved].event_cycles);
        }
        if (!receivers_analysed) {
            const auto rows = receiver_rows(transfer);
            TARNWICK_PROPAGATE(rows);
            for (std::size_t index = 0; index < rows->size(); ++index) {
                const auto tile = lookup(tiles, transfer.receivers[index]);
                TARNWICK_PROPAGATE(tile);
                auto base = receive_row_timing((*rows)[index], 0);
                TARNWICK_PROPAGATE(base);
                const auto receiver_offset =
                    earliest_receiver_offset(tiles[*tile], *base, transfer.words, offset, bound);
                TARNWICK_PROPAGATE(receiver_offset);
                offset = *receiver_offset;
                receivers.emplace_back(*tile, std::move(*base));
            }
            receivers_analysed = true;
        } else {
            for (const auto& [tile, base] : receivers) {
                const auto receiver_offset =
                    earliest_receiver_offset(tiles[tile], base, transfer.words, offset, bound);
                TARNWICK_PROPAGATE(receiver_offset);
                offset = *receiver_offset;
            }
        }
        if (offset != previous) {
            continue;
        }
        // The budget counts encoding trials, not fixed-point passes; running out sets gave_up_.
        if (++trials > search_budget_) {
            gave_up_ = true;
            return schedule_error("reference search budget spent");
        }
        const auto encodable = encodable_at(tiles, transfer, offset, encounters_);
        if (encodable) {
            return offset;
        }
        if (!is_alignment_failure(encodable.error())) {
            return fail(encodable.error());
        }
        ++encounters_.alignment_failures;
        // On the first alignment failure, checks that the tiles encode as they already stand; if
        // they do not, no offset can help, and that error is returned.
        if (!existing_content_checked) {
            existing_content_checked = true;
            TARNWICK_PROPAGATE(existing_content_encodes(tiles, *source, receivers));
        }
        if (offset == U32_MAX) {
            return schedule_error("receive offset overflow");
        }
        ++offset;
    }
}

// Computes payload windows and horizons at the given offset without changing any schedule; horizon
// is the latest of the sender's and every receiver's horizon.
Result<PhaseTransferTiming> PhaseBuilder::transfer_timing_at(const ResolvedTransfer& transfer,
                                                             std::uint32_t schedule_offset) const {
    const std::span<const TileProgramSchedule> tiles = tile_states_;
    TARNWICK_PROPAGATE(lookup(tiles, transfer.source));
    const auto sender = scheduled_sender_timing(transfer.plan.sender, schedule_offset);
    TARNWICK_PROPAGATE(sender);
    const auto rows = receiver_rows(transfer);
    TARNWICK_PROPAGATE(rows);
    PhaseTransferTiming timing;
    timing.payload_start = sender->payload_start;
    timing.payload_end = sender->payload_end;
    timing.sender_horizon = sender->horizon;
    timing.horizon = sender->horizon;
    for (std::size_t index = 0; index < rows->size(); ++index) {
        const auto tile = lookup(tiles, transfer.receivers[index]);
        TARNWICK_PROPAGATE(tile);
        const auto base = receive_row_timing((*rows)[index], 0);
        TARNWICK_PROPAGATE(base);
        const auto window = scheduled_receive_window(*base, schedule_offset, transfer.words,
                                                     tiles[*tile].receive_stream);
        TARNWICK_PROPAGATE(window);
        timing.receiver_payload_starts.push_back(window->payload_start);
        timing.receiver_payload_ends.push_back(window->payload_end);
        timing.receiver_horizons.push_back(window->horizon);
        timing.horizon = std::max(timing.horizon, window->horizon);
    }
    return timing;
}

// Uses the same trial encoding as the search, so encounters_ counts alignment repairs here too.
Status PhaseBuilder::transfer_is_encodable_at(const ResolvedTransfer& transfer,
                                              std::uint32_t schedule_offset) const {
    return encodable_at(tile_states_, transfer, schedule_offset, encounters_);
}

// Builds updated copies of every affected tile and assigns them only after all appends succeed, so
// a failure leaves tile_states_ as it was.
Result<PhaseTransferTiming> PhaseBuilder::append_transfer_at(const ResolvedTransfer& transfer,
                                                             std::uint32_t schedule_offset) {
    auto timing = transfer_timing_at(transfer, schedule_offset);
    TARNWICK_PROPAGATE(timing);
    std::vector<std::pair<std::size_t, TileProgramSchedule>> updates;
    const std::size_t source = transfer.source;
    updates.emplace_back(source, tile_states_[source]);
    TARNWICK_PROPAGATE(updates.back().second.append_sender_at(transfer.plan.sender, schedule_offset));
    if (transfer.reserved_source) {
        const auto reserved = lookup(tile_states_, *transfer.reserved_source);
        TARNWICK_PROPAGATE(reserved);
        updates.emplace_back(*reserved, tile_states_[*reserved]);
        // The reserved source is held up to the sender's horizon; its event_cycles never moves
        // backwards.
        auto& cycles = updates.back().second.event_cycles;
        cycles = std::max(cycles, timing->sender_horizon);
    }
    // Receivers index tile_states_ directly, because transfer_timing_at has already looked each of
    // them up.
    for (std::size_t index = 0; index < transfer.receivers.size(); ++index) {
        const std::size_t tile = transfer.receivers[index];
        updates.emplace_back(tile, tile_states_[tile]);
        TARNWICK_PROPAGATE(updates.back().second.append_receiver_at( transfer.plan.receivers[index], schedule_offset, transfer.words));
    }
    for (auto& [tile, schedule] : updates) {
        tile_states_[tile] = std::move(schedule);
    }
    return timing;
}

// Consumes the builder: records each tile's event_cycles and the phase maximum, then encodes and
// validates each tile whose event_cycles is nonzero. tile_states_ is cleared only after every tile
// succeeds.
Result<PhasePrograms> PhaseBuilder::finish() && {
    PhasePrograms result;
    for (const TileProgramSchedule& schedule : tile_states_) {
        result.tile_event_cycles.push_back(schedule.event_cycles);
        result.event_cycles = std::max(result.event_cycles, schedule.event_cycles);
    }
    result.programs.resize(tile_states_.size());
    for (std::size_t tile = 0; tile < tile_states_.size(); ++tile) {
        const TileProgramSchedule& schedule = tile_states_[tile];
        // A tile whose event_cycles is 0 is skipped and keeps an empty program.
        if (schedule.event_cycles == 0) {
            continue;
        }
        auto program = encode(schedule, nullptr);
        TARNWICK_PROPAGATE(program);
        TARNWICK_PROPAGATE(parse::validate_tile_program(tile, schedule, *program));
        result.programs[tile] = std::move(*program);
    }
    tile_states_.clear();
    return result;
}

} // namespace tarnwick::exchange::reference
