#pragma once

// The scheduled program encoder as a sequence of steps that can be resumed.
//
// The encoder works strictly left to right over a tile's senders ordered by start and its events
// ordered by cycle (equal cycles in the order they arrived). Each step encodes one item: a group
// of simultaneous events outside every message, or one message with the events inside it (its
// controls), or, last, the delays up to the horizon and RETURN_INSTRUCTION. What a step writes
// depends only on the state before it (the program's word count parity and event cycles), on its
// item, and, for a control pair, on where the next item starts. A checkpoint holds that state at a
// step boundary, so an encoding can be resumed there, on a sequence with a few elements added or
// removed after it; once it reaches a later boundary in the same state as the old encoding, with
// the same items ahead, the rest of the program is the old one.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/exchange/schedule.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tarnwick::exchange::detail {

// A placed sender as the encoder orders it: its payload interval, its index in the tile's list of
// senders (which only grows), and its row's initial send word and payload count (sender_payload),
// measured once; an initial send of 0 stands for a row whose payload cannot be read.
struct SenderSpan {
    std::uint32_t start_cycles = 0;
    std::uint32_t end_cycles = 0;
    std::uint32_t index = 0;
    std::uint32_t initial_send = 0;
    std::uint32_t payload_words = 0;

    friend constexpr bool operator==(const SenderSpan&, const SenderSpan&) = default;
};

// The encoder's state at a step boundary: the next sender and event to encode (positions in the
// ordered sequences), the number of program words written and their event cycles, and the last
// cycle that the item of the next step reaches (a group's cycle, a message's end with the controls
// up to it, or the largest cycle for the last step), by which a change finds the step it alters.
struct EncoderCheckpoint {
    std::uint32_t sender = 0;
    std::uint32_t event = 0;
    std::uint32_t words = 0;
    std::uint32_t cycles = 0;
    std::uint32_t reach = UINT32_MAX;

    friend constexpr bool operator==(const EncoderCheckpoint&, const EncoderCheckpoint&) = default;
};

// An ordered sequence seen with a few elements inserted and at most one removed, without copying
// it. An element inserted at base position p comes right before base element p, after the
// elements inserted at p before it; a removal at p drops base element p.
template <class T, std::size_t MAXIMUM_EDITS>
class EditedSequence {
public:
    explicit EditedSequence(std::span<const T> base) noexcept : base_(base), size_(base.size()) {}

    // Edits come in order of base position; at one position, insertions before the removal.
    void insert(std::size_t base_position, const T& value) noexcept {
        add(Edit{base_position, false, value});
        ++inserted_;
        ++size_;
        unchanged_from_ = base_position + inserted_ - removed_;
    }
    void remove(std::size_t base_position) noexcept {
        add(Edit{base_position, true, T{}});
        ++removed_;
        --size_;
        unchanged_from_ = base_position + 1 + inserted_ - removed_;
    }
    // After the last edit (none may follow): keeps the stretch the edits change as one run when
    // it is short, so that reading it walks no edits.
    void close() noexcept {
        if (edit_count_ == 0 || unchanged_from_ - first_edited_ > RUN_MAXIMUM) {
            return;
        }
        for (std::size_t index = first_edited_; index < unchanged_from_; ++index) {
            run_[index - first_edited_] = walk(index);
        }
        run_size_ = unchanged_from_ - first_edited_;
    }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::span<const T> base() const noexcept { return base_; }
    [[nodiscard]] bool edited() const noexcept { return edit_count_ != 0; }

    [[nodiscard]] const T& operator[](std::size_t index) const noexcept {
        if (index < first_edited_) {
            return base_[index];
        }
        if (index >= unchanged_from_) {
            return base_[base_position(index)];
        }
        if (index - first_edited_ < run_size_) {
            return run_[index - first_edited_];
        }
        return walk(index);
    }

    // The first position from which the sequence continues the base unchanged: at or after it,
    // position p holds base element base_position(p).
    [[nodiscard]] std::size_t unchanged_from() const noexcept { return unchanged_from_; }
    [[nodiscard]] std::size_t base_position(std::size_t position) const noexcept {
        return position - inserted_ + removed_;
    }

    // Elements [first, first + count) as one span: of the base or of the run where they lie in
    // one, else copied into `scratch`.
    [[nodiscard]] std::span<const T> span(std::size_t first, std::size_t count,
                                          std::vector<T>& scratch) const {
        if (first + count <= first_edited_) {
            return base_.subspan(first, count);
        }
        if (first >= unchanged_from_) {
            return base_.subspan(base_position(first), count);
        }
        if (first >= first_edited_ && first + count - first_edited_ <= run_size_) {
            return std::span<const T>(run_).subspan(first - first_edited_, count);
        }
        scratch.clear();
        for (std::size_t index = first; index < first + count; ++index) {
            scratch.push_back((*this)[index]);
        }
        return scratch;
    }

private:
    struct Edit {
        std::size_t position;
        bool removal;
        T value;
    };
    // The longest run close keeps: a window's events with a few of the tile's among them.
    static constexpr std::size_t RUN_MAXIMUM = 8;

    void add(const Edit& edit) noexcept {
        if (edit_count_ == 0) {
            first_edited_ = edit.position; // nothing is inserted or removed before it
        }
        edits_[edit_count_++] = edit;
    }
    // Walks the edits in order; `shift` is the number of elements inserted minus the number
    // removed before the position reached, so base element b sits at b + shift.
    [[nodiscard]] const T& walk(std::size_t index) const noexcept {
        std::ptrdiff_t shift = 0;
        const auto at = static_cast<std::ptrdiff_t>(index);
        for (std::size_t edit = 0; edit < edit_count_; ++edit) {
            const Edit& current = edits_[edit];
            const std::ptrdiff_t slot = static_cast<std::ptrdiff_t>(current.position) + shift;
            if (at < slot) {
                break;
            }
            if (current.removal) {
                --shift;
            } else if (at == slot) {
                return current.value;
            } else {
                ++shift;
            }
        }
        return base_[static_cast<std::size_t>(at - shift)];
    }

    std::span<const T> base_;
    std::array<Edit, MAXIMUM_EDITS> edits_; // the first edit_count_ are set
    std::size_t edit_count_ = 0;
    std::size_t inserted_ = 0;
    std::size_t removed_ = 0;
    std::size_t size_;
    // Positions before first_edited_ hold the base's elements (all of them while there is no
    // edit); from unchanged_from_ on, the base's shifted. The run holds those between, once closed.
    std::size_t first_edited_ = SIZE_MAX;
    std::size_t unchanged_from_ = 0;
    std::array<T, RUN_MAXIMUM> run_{};
    std::size_t run_size_ = 0;
};

// A change adds one message, or a receive window's events (a row holds at most five: a source
// selection, a teardown, a pointer, a format start and a format end) and removes one teardown.
using SenderSequence = EditedSequence<SenderSpan, 1>;
using EventSequence = EditedSequence<ReceiveEvent, 6>;

// Encodes a tile's program step by step, from the state `start`. `rows` are the tile's senders in
// append order, and `appended_row` the one a trial adds after them (the spans name rows by
// index); `senders` and `events` are ordered. Each step appends its words to the `words` it is
// given, whose size must have the parity of the checkpoint's word count: the encoders choose
// words by that parity alone, so a resumed encoding writes only the words it changes. `scratch`
// holds a step's events where edits fall among them; a caller that encodes often keeps it, so
// that its room is not allocated again for every encoding.
class ProgramEncoder {
public:
    ProgramEncoder(std::span<const ScheduledSenderRow> rows, const ScheduledSenderRow* appended_row,
                   const SenderSequence& senders, const EventSequence& events,
                   std::uint32_t horizon_cycles, EncoderCheckpoint start,
                   std::vector<ReceiveEvent>& scratch) noexcept
        : rows_(rows), appended_row_(appended_row), senders_(senders), events_(events),
          horizon_(horizon_cycles), state_(start), controls_(scratch) {
        state_.reach = next_reach();
    }

    // Whether the last step has been encoded: the delays up to the horizon and the return.
    [[nodiscard]] bool done() const noexcept { return done_; }
    // Whether the next step is the last.
    [[nodiscard]] bool at_last_step() const noexcept {
        return !done_ && state_.sender == senders_.size() && !before_next_message(state_.event);
    }
    // The state before the next step.
    [[nodiscard]] const EncoderCheckpoint& checkpoint() const noexcept { return state_; }

    [[nodiscard]] Status step(std::vector<std::uint32_t>& words);

private:
    // Whether the event at `index` is encoded before the next message (or after every message).
    [[nodiscard]] bool before_next_message(std::size_t index) const noexcept {
        return index < events_.size() &&
               (state_.sender == senders_.size() ||
                events_[index].cycles < senders_[state_.sender].start_cycles);
    }
    [[nodiscard]] std::uint32_t next_reach() const noexcept {
        if (before_next_message(state_.event)) {
            return events_[state_.event].cycles;
        }
        return state_.sender < senders_.size() ? senders_[state_.sender].end_cycles : UINT32_MAX;
    }

    std::span<const ScheduledSenderRow> rows_;
    const ScheduledSenderRow* appended_row_;
    const SenderSequence& senders_;
    const EventSequence& events_;
    std::uint32_t horizon_;
    EncoderCheckpoint state_;
    bool done_ = false;
    std::vector<ReceiveEvent>& controls_;
};

// The checks that precede a whole encoding: no two senders overlap, and every group of
// simultaneous events is one event, or a PIC and an XPIC event.
[[nodiscard]] Status check_program_input(const SenderSequence& senders,
                                         const EventSequence& events);

// The span of sender `index`, `sender`.
[[nodiscard]] SenderSpan sender_span(const ScheduledSenderRow& sender, std::uint32_t index);

// append_sender_message after its delays up to the message, with the row's payload measured:
// `payload` is what sender_payload gives.
[[nodiscard]] Status append_message_payload(std::vector<std::uint32_t>& words,
                                            std::uint32_t& event_cycles, std::uint32_t end_cycles,
                                            std::pair<std::uint32_t, std::uint32_t> payload,
                                            std::span<const ReceiveEvent> controls);

// The senders of `rows` ordered by start (equal starts in append order).
[[nodiscard]] std::vector<SenderSpan> ordered_senders(std::span<const ScheduledSenderRow> rows);

} // namespace tarnwick::exchange::detail
