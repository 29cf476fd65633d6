#include "exchange/schedule_index.hpp"

#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tarnwick::exchange::detail {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t GAP_BLOCK = 32;
constexpr std::size_t NO_POSITION = std::numeric_limits<std::size_t>::max();

// What a tile that holds nothing encodes to.
constexpr std::array<std::uint32_t, 1> EMPTY_PROGRAM{instruction::RETURN_INSTRUCTION};
constexpr std::array<EncoderCheckpoint, 1> EMPTY_CHECKPOINTS{};

[[nodiscard]] constexpr std::uint32_t saturating_next(std::uint32_t cycles) noexcept {
    return cycles == U32_MAX ? cycles : cycles + 1;
}

// Replaces target[first, last) with `replacement`, moving the tail once.
template <class T, class Allocator>
void splice_into(std::vector<T, Allocator>& target, std::size_t first, std::size_t last,
                 std::span<const T> replacement) {
    const std::size_t removed = last - first;
    if (replacement.size() > removed) {
        target.insert(target.begin() + static_cast<std::ptrdiff_t>(last),
                      replacement.begin() + static_cast<std::ptrdiff_t>(removed),
                      replacement.end());
    } else {
        target.erase(target.begin() + static_cast<std::ptrdiff_t>(first + replacement.size()),
                     target.begin() + static_cast<std::ptrdiff_t>(last));
    }
    std::copy_n(replacement.begin(), std::min(removed, replacement.size()),
                target.begin() + static_cast<std::ptrdiff_t>(first));
}

// The first of `items` for which `before` fails (it holds for a prefix), found by galloping from
// the end: a placement mostly lands after everything a tile holds.
template <class T, class Before>
[[nodiscard]] std::size_t partition_point_from_end(std::span<const T> items, Before before) {
    std::size_t high = items.size(); // `before` fails from here on
    for (std::size_t step = 1; high > 0 && !before(items[high - 1]); step *= 2) {
        const std::size_t low = high > step ? high - step : 0;
        if (!before(items[low])) {
            high = low;
            continue;
        }
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(low + 1);
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(high - 1);
        return static_cast<std::size_t>(std::partition_point(first, last, before) - items.begin());
    }
    return high;
}

// The same for the message searches, which start as often at the start of the timeline (a search
// from offset 0) as after everything a tile holds.
template <class T, class Before>
[[nodiscard]] std::size_t partition_point_from_either_end(std::span<const T> items, Before before) {
    if (items.empty() || before(items.back())) {
        return items.size();
    }
    if (!before(items.front())) {
        return 0;
    }
    return partition_point_from_end(items.first(items.size() - 1), before);
}

// The same, galloping from the start: a resumed encoding mostly rejoins the old one soon.
template <class T, class Before>
[[nodiscard]] std::size_t partition_point_from_start(std::span<const T> items, Before before) {
    std::size_t low = 0; // `before` holds for everything before this
    for (std::size_t step = 1; low < items.size() && before(items[low]); step *= 2) {
        const std::size_t probe = std::min(items.size(), low + step);
        if (before(items[probe - 1])) {
            low = probe;
            continue;
        }
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(low + 1);
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(probe - 1);
        return static_cast<std::size_t>(std::partition_point(first, last, before) - items.begin());
    }
    return low;
}

// Positions among events ordered by cycles: the first at or after `cycles`, the first after it.
[[nodiscard]] std::size_t first_event_from(std::span<const ReceiveEvent> events,
                                           std::uint32_t cycles) {
    return partition_point_from_end(
        events, [cycles](const ReceiveEvent& event) { return event.cycles < cycles; });
}
[[nodiscard]] std::size_t first_event_after(std::span<const ReceiveEvent> events,
                                            std::uint32_t cycles) {
    return partition_point_from_end(
        events, [cycles](const ReceiveEvent& event) { return event.cycles <= cycles; });
}

} // namespace

// ---- searches ---------------------------------------------------------------------------------

namespace {

template <class T, class Allocator>
void prefetch_last(const std::vector<T, Allocator>& items) noexcept {
    if (!items.empty()) {
        __builtin_prefetch(&items.back());
    }
}

} // namespace

void ScheduleIndex::prefetch(Use use) const noexcept {
    if (use == Use::MessageSearch && !senders_.empty() && !events_.empty()) {
        // A message search may start at offset 0.
        __builtin_prefetch(senders_.data());
        __builtin_prefetch(events_.data());
    }
    if (use != Use::Commit) {
        prefetch_last(senders_);
    }
    prefetch_last(events_);
    prefetch_last(checkpoints_);
    if (use == Use::Commit) {
        prefetch_last(words_);
    }
}

std::uint32_t ScheduleIndex::gap_after(std::size_t sender) const noexcept {
    return sender + 1 < senders_.size()
               ? senders_[sender + 1].start_cycles - senders_[sender].end_cycles
               : U32_MAX;
}

void ScheduleIndex::update_gaps(std::size_t from_sender) {
    const std::size_t blocks = (senders_.size() + GAP_BLOCK - 1) / GAP_BLOCK;
    if (blocks < 2) {
        return; // a search scans the first block itself: its maximum is never read
    }
    gap_maxima_.resize(blocks);
    for (std::size_t block = from_sender / GAP_BLOCK; block < blocks; ++block) {
        std::uint32_t largest = 0;
        const std::size_t end = std::min(senders_.size(), (block + 1) * GAP_BLOCK);
        for (std::size_t sender = block * GAP_BLOCK; sender < end; ++sender) {
            largest = std::max(largest, gap_after(sender));
        }
        gap_maxima_[block] = largest;
    }
}

// The smallest position p >= start at which a message of `length` cycles, [p, p + length),
// overlaps no message of the tile (start + length fits in 32 bits).
std::uint32_t ScheduleIndex::first_fit(std::uint32_t start, std::uint32_t length) const noexcept {
    const std::size_t from = first_sender_ending_after(start);
    if (from == senders_.size() || senders_[from].start_cycles >= start + length) {
        return start;
    }
    // Every position up to the end of a message whose gap to the next is shorter than `length`
    // is taken; the first message followed by a long enough gap ends where the new one fits.
    const std::size_t block_end = std::min(senders_.size(), (from / GAP_BLOCK + 1) * GAP_BLOCK);
    for (std::size_t sender = from; sender < block_end; ++sender) {
        if (gap_after(sender) >= length) {
            return senders_[sender].end_cycles;
        }
    }
    for (std::size_t block = from / GAP_BLOCK + 1; block < gap_maxima_.size(); ++block) {
        if (gap_maxima_[block] < length) {
            continue;
        }
        for (std::size_t sender = block * GAP_BLOCK;; ++sender) {
            if (gap_after(sender) >= length) {
                return senders_[sender].end_cycles;
            }
        }
    }
    return senders_.back().end_cycles; // not reached: nothing follows the last message
}

Result<std::uint32_t> ScheduleIndex::earliest_sender_offset(const SenderRowTiming& base,
                                                            std::uint32_t requested) const {
    std::uint32_t offset = requested;
    for (;;) {
        if (base.start_cycles > U32_MAX - offset || base.end_cycles > U32_MAX - offset) {
            return schedule_error("send offset overflow");
        }
        const std::uint32_t start = base.start_cycles + offset;
        const std::uint32_t fit = first_fit(start, base.end_cycles - base.start_cycles);
        if (fit != start) {
            // Every start before `fit` overlaps a message: the smallest one that does not.
            offset = fit - base.start_cycles;
            continue;
        }
        if (has_event_at_message_start(start)) {
            if (offset == U32_MAX) {
                return schedule_error("send offset overflow");
            }
            ++offset;
            continue;
        }
        return offset;
    }
}

std::size_t ScheduleIndex::first_sender_ending_after(std::uint32_t cycles) const noexcept {
    return partition_point_from_either_end(
        std::span<const SenderSpan>(senders_),
        [cycles](const SenderSpan& sender) { return sender.end_cycles <= cycles; });
}

bool ScheduleIndex::overlaps_sender(std::uint32_t start, std::uint32_t end) const noexcept {
    const std::size_t first = first_sender_ending_after(start);
    return first != senders_.size() && senders_[first].start_cycles < end;
}

bool ScheduleIndex::has_event_at_message_start(std::uint32_t start) const noexcept {
    const std::size_t first = partition_point_from_either_end(
        std::span<const ReceiveEvent>(events_),
        [start](const ReceiveEvent& event) { return event.cycles < start; });
    return first != events_.size() &&
           (events_[first].cycles == start || events_[first].cycles == saturating_next(start));
}

bool ScheduleIndex::window_blocked(std::span<const ReceiveEvent> added,
                                   bool replaces_neutral) const noexcept {
    for (const ReceiveEvent& event : added) {
        for (std::size_t existing = first_event_from(events_, event.cycles);
             existing < events_.size() && events_[existing].cycles == event.cycles; ++existing) {
            // The previous stream's teardown that the new source selection replaces is no
            // collision.
            if (!receive_events_can_share_instruction(event, events_[existing]) &&
                !(replaces_neutral && event.kind == ReceiveEventKind::OrdinarySource &&
                  events_[existing].kind == ReceiveEventKind::OrdinaryNeutral)) {
                return true;
            }
        }
        // A message starting at the event's cycle or the cycle before it.
        const std::uint32_t earliest_start = event.cycles == 0 ? 0 : event.cycles - 1;
        const std::size_t sender = partition_point_from_end(
            std::span<const SenderSpan>(senders_), [earliest_start](const SenderSpan& span) {
                return span.start_cycles < earliest_start;
            });
        if (sender != senders_.size() && senders_[sender].start_cycles <= event.cycles) {
            return true;
        }
    }
    return false;
}

// Where a message starting at `start` goes among the tile's messages.
std::size_t ScheduleIndex::sender_position(std::uint32_t start) const noexcept {
    return partition_point_from_end(
        std::span<const SenderSpan>(senders_),
        [start](const SenderSpan& sender) { return sender.start_cycles <= start; });
}

// ---- encoding ---------------------------------------------------------------------------------

std::span<const std::uint32_t> ScheduleIndex::program() const noexcept {
    return words_.empty() ? std::span<const std::uint32_t>(EMPTY_PROGRAM) : words_;
}

std::span<const EncoderCheckpoint> ScheduleIndex::checkpoints() const noexcept {
    return checkpoints_.empty() ? std::span<const EncoderCheckpoint>(EMPTY_CHECKPOINTS)
                                : checkpoints_;
}

// The first step a change at `cycles` can alter: the first step whose item reaches `cycles` or
// later, or the step before it when that one is a control pair, whose words run up to where the
// next item starts (a single event's or a message's words do not depend on what follows). A change
// of the horizon alone (`cycles` the largest cycle) alters the last step, and a pair before it.
std::size_t ScheduleIndex::resume_step(std::uint32_t cycles) const noexcept {
    const std::span<const EncoderCheckpoint> steps = checkpoints();
    const std::size_t first = partition_point_from_end(
        steps, [cycles](const EncoderCheckpoint& step) { return step.reach < cycles; });
    if (first == 0 || first == steps.size()) {
        return first == 0 ? 0 : first - 1;
    }
    // The step before `first` took a group of events, and more than one: a pair.
    const bool pair_before = steps[first].sender == steps[first - 1].sender &&
                             steps[first].event - steps[first - 1].event > 1;
    return pair_before ? first - 1 : first;
}

// The checkpoint after `from` with these positions; positions grow with every step.
std::optional<std::size_t> ScheduleIndex::checkpoint_at(std::size_t from, std::size_t sender,
                                                        std::size_t event) const noexcept {
    const std::span<const EncoderCheckpoint> steps = checkpoints().subspan(from);
    const std::size_t key = sender + event;
    const std::size_t found =
        partition_point_from_start(steps, [key](const EncoderCheckpoint& step) {
            return std::size_t{step.sender} + step.event < key;
        });
    if (found == steps.size() || steps[found].sender != sender || steps[found].event != event) {
        return std::nullopt;
    }
    return from + found;
}

// The position of the teardown a stream replaces: the last OrdinaryNeutral event at `cycles`,
// the one appended last; NO_POSITION when there is none.
std::size_t ScheduleIndex::teardown_position(std::uint32_t cycles) const noexcept {
    for (std::size_t after = first_event_after(events_, cycles);
         after > 0 && events_[after - 1].cycles == cycles; --after) {
        if (events_[after - 1].kind == ReceiveEventKind::OrdinaryNeutral) {
            return after - 1;
        }
    }
    return NO_POSITION;
}

Status ScheduleIndex::try_change(const TileProgramSchedule& schedule, const TileChange& change,
                                 TrialPool& pool, EncodingSplice& splice) const {
    splice = EncodingSplice{};
    SenderSequence senders{std::span<const SenderSpan>(senders_)};
    EventSequence events{std::span<const ReceiveEvent>(events_)};
    // The earliest cycle the change touches; the horizon is beyond every other.
    std::uint32_t changed_from = U32_MAX;
    bool items_changed = false;
    if (change.sender) {
        senders.insert(sender_position(change.sender->start_cycles), *change.sender);
        changed_from = change.sender->start_cycles;
        items_changed = true;
        splice.senders_added = 1;
    }
    const std::size_t removed =
        change.removes_teardown ? teardown_position(change.teardown_cycles) : NO_POSITION;
    bool removal_placed = removed == NO_POSITION;
    for (const ReceiveEvent& event : change.events) {
        const std::size_t position = first_event_after(events_, event.cycles);
        if (!removal_placed && position > removed) {
            events.remove(removed);
            removal_placed = true;
        }
        events.insert(position, event);
    }
    if (!removal_placed) {
        events.remove(removed);
    }
    senders.close();
    events.close();
    if (removed != NO_POSITION) {
        changed_from = std::min(changed_from, change.teardown_cycles);
        splice.events_removed = 1;
        items_changed = true;
    }
    if (!change.events.empty()) {
        changed_from = std::min(changed_from, change.events.front().cycles);
        splice.events_added = static_cast<std::uint32_t>(change.events.size());
        items_changed = true;
    }
    const std::uint32_t horizon = schedule.event_cycles;
    const bool horizon_changed = change.horizon != horizon;
    if (!items_changed && !horizon_changed) {
        splice.unchanged = true;
        return failure_ ? fail(*failure_) : Status{};
    }

    const bool whole = failure_.has_value();
    EncoderCheckpoint start;
    if (whole) {
        // The old schedule cannot be encoded: the changed one is encoded whole, with every check.
        if (const Status checked = check_program_input(senders, events); !checked) {
            splice.failure = checked.error();
            return checked;
        }
    } else {
        // Only the groups the window joins can have become invalid: a group is one event, or a
        // PIC and an XPIC event.
        for (const ReceiveEvent& event : change.events) {
            std::size_t pic = 0;
            std::size_t xpic = 0;
            const auto count = [&](const ReceiveEvent& member) {
                ++(is_pic(member.kind) ? pic : xpic);
            };
            for (std::size_t existing = first_event_from(events_, event.cycles);
                 existing < events_.size() && events_[existing].cycles == event.cycles;
                 ++existing) {
                if (existing != removed) {
                    count(events_[existing]);
                }
            }
            for (const ReceiveEvent& added : change.events) {
                if (added.cycles == event.cycles) {
                    count(added);
                }
            }
            if (pic + xpic > 1 && (pic != 1 || xpic != 1)) {
                const auto failure = schedule_error("incompatible simultaneous receive controls");
                splice.failure = failure.error();
                return failure;
            }
        }
        // A change of the horizon alone resumes before the last step, at the item that may be a
        // control pair running up to the horizon.
        const std::size_t resume = resume_step(changed_from);
        splice.resume = static_cast<std::uint32_t>(resume);
        start = checkpoints()[resume];
    }

    // The encoders choose words by the parity of the word count alone.
    if (pool.words.size() % 2 != start.words % 2) {
        pool.words.push_back(0);
    }
    splice.words_begin = static_cast<std::uint32_t>(pool.words.size());
    splice.checkpoints_begin = static_cast<std::uint32_t>(pool.checkpoints.size());
    ProgramEncoder encoder(schedule.senders, change.sender_row, senders, events, change.horizon,
                           start, pool.encoder_scratch);
    for (bool first = true;; first = false) {
        const EncoderCheckpoint& state = encoder.checkpoint();
        if (!first) {
            if (!whole && !horizon_changed && state.sender >= senders.unchanged_from() &&
                state.event >= events.unchanged_from()) {
                // The same items lie ahead as in the old encoding: in the same state, the rest of
                // the program is the old one.
                const auto old =
                    checkpoint_at(splice.resume + 1, senders.base_position(state.sender),
                                  events.base_position(state.event));
                if (old && checkpoints_[*old].cycles == state.cycles &&
                    checkpoints_[*old].words % 2 == state.words % 2) {
                    splice.rejoin = static_cast<std::uint32_t>(*old);
                    break;
                }
            }
        }
        // Field by field: the encoder has just written them one by one, and a wider load of
        // them would wait for those stores to drain.
        pool.checkpoints.push_back(
            EncoderCheckpoint{state.sender, state.event, state.words, state.cycles, state.reach});
        if (encoder.at_last_step()) {
            // The delays up to the horizon and the return, which commit writes: they can only
            // fail when the items ran past the horizon.
            if (state.cycles > change.horizon) {
                const auto failure = schedule_error("plan delay order");
                splice.failure = failure.error();
                return failure;
            }
            splice.last_cycles = state.cycles;
            splice.horizon = change.horizon;
            break;
        }
        if (const Status status = encoder.step(pool.words); !status) {
            splice.failure = status.error();
            return status;
        }
    }
    splice.words_end = static_cast<std::uint32_t>(pool.words.size());
    splice.checkpoints_end = static_cast<std::uint32_t>(pool.checkpoints.size());
    return {};
}

void ScheduleIndex::commit(const TileChange& change, const TrialPool& pool,
                           const EncodingSplice& splice) {
    // The encoding first: it reads the positions of the old sequences.
    if (splice.failure) {
        failure_ = splice.failure;
        words_.clear();
        checkpoints_.clear();
    } else if (!splice.unchanged) {
        if (failure_) {
            failure_.reset();
            words_.clear();
            checkpoints_.assign(1, EncoderCheckpoint{});
        } else if (checkpoints_.empty()) {
            // A tile's first placement: room for a few more without growing step by step.
            words_.reserve(16);
            words_.assign(EMPTY_PROGRAM.begin(), EMPTY_PROGRAM.end());
            checkpoints_.reserve(8);
            checkpoints_.assign(1, EncoderCheckpoint{});
        }
        const EncoderCheckpoint start = checkpoints_[splice.resume];
        const bool to_end = splice.rejoin == EncodingSplice::TO_END;
        const std::size_t old_words_end =
            to_end ? words_.size() : checkpoints_[splice.rejoin].words;
        const std::span<const std::uint32_t> new_words =
            std::span(pool.words)
                .subspan(splice.words_begin, splice.words_end - splice.words_begin);
        const std::size_t old_word_count = old_words_end - start.words;
        splice_into(words_, start.words, old_words_end, new_words);
        if (to_end) {
            std::uint32_t cycles = splice.last_cycles;
            (void)append_plain_delay(words_, cycles, splice.horizon); // the trial checked the order
            words_.push_back(instruction::RETURN_INSTRUCTION);
        }

        const std::size_t old_checkpoints_end = to_end ? checkpoints_.size() : splice.rejoin;
        const std::span<const EncoderCheckpoint> new_checkpoints =
            std::span(pool.checkpoints)
                .subspan(splice.checkpoints_begin,
                         splice.checkpoints_end - splice.checkpoints_begin);
        splice_into(checkpoints_, splice.resume, old_checkpoints_end, new_checkpoints);
        // The old encoding's rest moves with the elements and words added before it.
        for (std::size_t step = splice.resume + new_checkpoints.size(); step < checkpoints_.size();
             ++step) {
            EncoderCheckpoint& moved = checkpoints_[step];
            moved.sender += splice.senders_added;
            moved.event = moved.event + splice.events_added - splice.events_removed;
            moved.words =
                static_cast<std::uint32_t>(moved.words + new_words.size() - old_word_count);
        }
    }

    if (change.sender) {
        const std::size_t position = sender_position(change.sender->start_cycles);
        if (senders_.empty()) {
            senders_.reserve(4);
        }
        senders_.insert(senders_.begin() + static_cast<std::ptrdiff_t>(position), *change.sender);
        update_gaps(position == 0 ? 0 : position - 1);
    }
    if (change.removes_teardown) {
        if (const std::size_t removed = teardown_position(change.teardown_cycles);
            removed != NO_POSITION) {
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(removed));
        }
    }
    if (events_.empty()) {
        events_.reserve(8);
    }
    for (const ReceiveEvent& event : change.events) {
        events_.insert(events_.begin() +
                           static_cast<std::ptrdiff_t>(first_event_after(events_, event.cycles)),
                       event);
    }
}

std::vector<std::uint32_t> ScheduleIndex::take_program() {
    if (words_.empty()) {
        return {EMPTY_PROGRAM.begin(), EMPTY_PROGRAM.end()};
    }
    return std::move(words_);
}

} // namespace tarnwick::exchange::detail
