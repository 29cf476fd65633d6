#include "tarnwick/exchange/phase.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/exchange/parse/validator.hpp"
#include "tarnwick/exchange/row_timing.hpp"

#include "exchange/parse/validator_internal.hpp"
#include "exchange/phase_internal.hpp"
#include "exchange/row_timing_internal.hpp"
#include "exchange/schedule_internal.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <utility>

namespace tarnwick::exchange {

namespace {

using detail::EncodingSplice;
using detail::Placement;
using detail::ReceiverPlacement;
using detail::ScheduleIndex;
using detail::TileChange;

constexpr std::string_view ALIGNMENT_FAILURE = "SENDPICP instruction alignment";
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

[[nodiscard]] bool is_alignment_failure(const ExchangeError& error) {
    const auto* schedule = error.get_if<ExchangeError::Schedule>();
    return schedule != nullptr && schedule->message == ALIGNMENT_FAILURE;
}

// The builder as its const methods see it: the schedules, and their index once there is one (a
// builder that has placed nothing has none, and every tile is empty).
struct Tiles {
    std::span<const TileProgramSchedule> schedules;
    const detail::PhaseIndex* index;

    [[nodiscard]] const ScheduleIndex& at(std::size_t tile) const {
        static const ScheduleIndex empty;
        const ScheduleIndex* found = index != nullptr ? index->find(tile) : nullptr;
        return found != nullptr ? *found : empty;
    }

    [[nodiscard]] Result<std::size_t> lookup(std::uint16_t tile) const {
        if (tile >= schedules.size()) {
            return fail(ExchangeError::Tile{tile});
        }
        return std::size_t{tile};
    }
};

// Asks for every cache line of `object`: a schedule and an index each span two.
template <class T>
void prefetch_object(const T& object) noexcept {
    constexpr std::uintptr_t LINE = 64;
    const auto first = reinterpret_cast<std::uintptr_t>(&object) & ~(LINE - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(&object) + sizeof(T);
    for (std::uintptr_t line = first; line < end; line += LINE) {
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
}

// A placement at scale waits mostly on memory: each tile's schedule and index lie apart, and a
// transfer reads a few lines of each. Asking for them as soon as the tiles are known lets those
// loads overlap: the schedule and index of a tile first, and once they have arrived, the ends of
// their contents that a placement reads (and for a message search, their starts too).
void prefetch_tile(const Tiles& tiles, std::size_t tile) noexcept {
    if (tile < tiles.schedules.size()) {
        prefetch_object(tiles.schedules[tile]);
        prefetch_object(tiles.at(tile));
    }
}

void prefetch_contents(const Tiles& tiles, std::size_t tile, ScheduleIndex::Use use) noexcept {
    if (tile < tiles.schedules.size()) {
        const TileProgramSchedule& schedule = tiles.schedules[tile];
        if (use == ScheduleIndex::Use::Commit && !schedule.receive_events.empty()) {
            __builtin_prefetch(&schedule.receive_events.back());
        }
        tiles.at(tile).prefetch(use);
    }
}

// The source and the first receiver of a transfer, at the start of a search or an append.
void prefetch_transfer(const Tiles& tiles, const ResolvedTransfer& transfer) noexcept {
    prefetch_tile(tiles, transfer.source);
    if (!transfer.receivers.empty()) {
        prefetch_tile(tiles, transfer.receivers.front());
    }
}

void prefetch_transfer_contents(const Tiles& tiles, const ResolvedTransfer& transfer,
                                ScheduleIndex::Use source_use,
                                ScheduleIndex::Use receiver_use) noexcept {
    prefetch_contents(tiles, transfer.source, source_use);
    if (!transfer.receivers.empty()) {
        prefetch_contents(tiles, transfer.receivers.front(), receiver_use);
    }
}

// In a loop over the receivers of a transfer, the tiles a few receivers ahead: their objects,
// and the contents of those whose objects were asked for before. The loop runs forwards, or
// backwards from the last receiver.
class ReceiversAhead {
public:
    enum class Direction { Forwards, Backwards };

    ReceiversAhead(const Tiles& tiles, std::span<const std::uint16_t> receivers,
                   ScheduleIndex::Use use, Direction direction = Direction::Forwards) noexcept
        : tiles_(tiles), receivers_(receivers), use_(use), direction_(direction) {
        for (std::size_t step = 0; step < std::min(receivers.size(), 2 * AHEAD); ++step) {
            prefetch_tile(tiles, receivers[position(step)]);
        }
    }

    // Before the loop takes receiver `index`.
    void before(std::size_t index) const noexcept {
        const std::size_t step = position(index); // the position of a step is its own inverse
        if (step + 2 * AHEAD < receivers_.size()) {
            prefetch_tile(tiles_, receivers_[position(step + 2 * AHEAD)]);
        }
        if (step + AHEAD < receivers_.size()) {
            prefetch_contents(tiles_, receivers_[position(step + AHEAD)], use_);
        }
    }

private:
    static constexpr std::size_t AHEAD = 4;

    // The receiver the loop takes at its `step`th step.
    [[nodiscard]] std::size_t position(std::size_t step) const noexcept {
        return direction_ == Direction::Forwards ? step : receivers_.size() - 1 - step;
    }

    const Tiles& tiles_;
    std::span<const std::uint16_t> receivers_;
    ScheduleIndex::Use use_;
    Direction direction_;
};

// The transfer's receiver rows, one per receiver; a transfer whose rows do not match its receiver
// list is refused rather than read out of range.
[[nodiscard]] Status check_receiver_rows(const ResolvedTransfer& transfer) {
    if (transfer.plan.receivers.size() != transfer.receivers.size()) {
        return fail(ExchangeError::ReceiverSet{});
    }
    return {};
}

// Starts placing `transfer`: nothing measured yet.
void begin(Placement& placement, const ResolvedTransfer& transfer) {
    placement.transfer.source = transfer.source;
    placement.transfer.reserved_source = transfer.reserved_source;
    placement.transfer.receivers.assign(transfer.receivers.begin(), transfer.receivers.end());
    placement.transfer.words = transfer.words;
    placement.transfer.plan.sender = transfer.plan.sender;
    placement.transfer.plan.receivers.assign(transfer.plan.receivers.begin(),
                                             transfer.plan.receivers.end());
    placement.measured = 0;
    placement.proven_offset.reset();
    placement.pool.clear();
}

// Looks up and measures receiver `index` of the placement's transfer.
[[nodiscard]] Status measure_receiver(const Tiles& tiles, Placement& placement, std::size_t index) {
    const auto tile = tiles.lookup(placement.transfer.receivers[index]);
    TARNWICK_PROPAGATE(tile);
    if (placement.measured == placement.receiver_room.size()) {
        placement.receiver_room.emplace_back();
    }
    ReceiverPlacement& receiver = placement.receiver_room[placement.measured];
    TARNWICK_PROPAGATE(detail::fill_receive_row_timing(placement.transfer.plan.receivers[index], 0,
                                                       receiver.base));
    receiver.tile = *tile;
    receiver.searched.reset();
    receiver.window_offset.reset();
    receiver.tried.reset();
    ++placement.measured;
    return {};
}

// The receiver's window at `offset`, computed once per offset.
[[nodiscard]] Status window_at(const Tiles& tiles, ReceiverPlacement& receiver, std::uint32_t words,
                               std::uint32_t offset) {
    if (receiver.window_offset == offset) {
        return {};
    }
    receiver.window_offset.reset();
    TARNWICK_PROPAGATE(detail::fill_receive_window(receiver.base, offset, words,
                                                   tiles.schedules[receiver.tile].receive_stream,
                                                   receiver.window));
    receiver.window_offset = offset;
    return {};
}

// The change a receive window makes to its tile.
[[nodiscard]] TileChange receiver_change(const TileProgramSchedule& schedule,
                                         const ReceiverPlacement& receiver) {
    TileChange change;
    change.events = receiver.window.events;
    change.removes_teardown = detail::replaces_teardown(schedule.receive_stream, receiver.base.mode,
                                                        receiver.window.source_start);
    if (schedule.receive_stream) {
        change.teardown_cycles = schedule.receive_stream->source_end_cycles;
    }
    change.horizon = std::max(schedule.event_cycles, receiver.window.horizon);
    return change;
}

// Whether the receiver's tile could take its window at `offset` and still be encoded (see
// try_placement); the outcome and what the trial encoded stay with the receiver.
[[nodiscard]] Status try_receiver(const Tiles& tiles, Placement& placement,
                                  ReceiverPlacement& receiver, std::uint32_t offset) {
    if (receiver.tried != offset) {
        receiver.trial = [&]() -> Status {
            TARNWICK_PROPAGATE(window_at(tiles, receiver, placement.transfer.words, offset));
            const TileProgramSchedule& schedule = tiles.schedules[receiver.tile];
            const auto stream = detail::next_receive_stream(schedule, receiver.base.mode,
                                                            receiver.window,
                                                            placement.transfer.words);
            TARNWICK_PROPAGATE(stream);
            receiver.stream = *stream;
            return tiles.at(receiver.tile)
                .try_change(schedule, receiver_change(schedule, receiver), placement.pool,
                            receiver.splice);
        }();
        receiver.tried = offset;
    }
    return receiver.trial;
}

// TileProgramSchedule::earliest_receiver_offset with the tile's index; the window at the offset
// it returns stays with the receiver, and so does the trial there, made while the tile is at
// hand: the search mostly ends at that offset.
[[nodiscard]] Result<std::uint32_t> search_receiver(const Tiles& tiles, Placement& placement,
                                                    ReceiverPlacement& receiver,
                                                    std::uint32_t requested) {
    const std::uint32_t words = placement.transfer.words;
    const std::optional<ReceiveStream>& previous = tiles.schedules[receiver.tile].receive_stream;
    const auto offset = detail::receiver_lower_bound(receiver.base, previous, requested);
    TARNWICK_PROPAGATE(offset);
    const ScheduleIndex& index = tiles.at(receiver.tile);
    for (std::uint32_t candidate = *offset;; ++candidate) {
        TARNWICK_PROPAGATE(window_at(tiles, receiver, words, candidate));
        const bool replaces_neutral =
            previous && previous->source_end_cycles == receiver.window.source_start;
        if (!index.window_blocked(receiver.window.events, replaces_neutral)) {
            receiver.searched = candidate;
            (void)try_receiver(tiles, placement, receiver, candidate);
            return candidate;
        }
        if (candidate == U32_MAX) {
            return schedule_error("receive offset overflow");
        }
    }
}

// Whether every tile of the transfer could take it at `offset` and still be encoded, each tried
// on its own schedule as it stands (the reserved tile is not tried). What the trials encoded stays
// with the placement; a receiver's trial made at this offset by its search is taken as it is.
[[nodiscard]] Status try_placement(const Tiles& tiles, Placement& placement, std::uint32_t offset) {
    const ResolvedTransfer& transfer = placement.transfer;
    const auto source = tiles.lookup(transfer.source);
    TARNWICK_PROPAGATE(source);
    {
        const TileProgramSchedule& schedule = tiles.schedules[*source];
        const ScheduleIndex& index = tiles.at(*source);
        const auto timing = sender_row_timing(transfer.plan.sender, offset);
        TARNWICK_PROPAGATE(timing);
        if (index.overlaps_sender(timing->start_cycles, timing->end_cycles)) {
            return schedule_error("overlapping outgoing messages");
        }
        if (index.has_event_at_message_start(timing->start_cycles)) {
            return schedule_error("unencodable initial send control");
        }
        const ScheduledSenderRow row{transfer.plan.sender, timing->start_cycles,
                                     timing->end_cycles};
        TileChange change;
        change.sender =
            detail::sender_span(row, static_cast<std::uint32_t>(schedule.senders.size()));
        change.sender_row = &row;
        change.horizon = std::max(schedule.event_cycles, timing->horizon_cycles);
        TARNWICK_PROPAGATE(
            index.try_change(schedule, change, placement.pool, placement.source_splice));
    }
    TARNWICK_PROPAGATE(check_receiver_rows(transfer));
    for (std::size_t index = 0; index < transfer.receivers.size(); ++index) {
        if (index == placement.measured) {
            TARNWICK_PROPAGATE(measure_receiver(tiles, placement, index));
        }
        TARNWICK_PROPAGATE(try_receiver(tiles, placement, placement.receiver_room[index], offset));
    }
    return {};
}

// The builder's offset search (see earliest_transfer_offset), measuring every row once.
[[nodiscard]] Result<std::uint32_t> search(const Tiles& tiles, Placement& placement,
                                           std::uint32_t requested) {
    const ResolvedTransfer& transfer = placement.transfer;
    const auto source = tiles.lookup(transfer.source);
    TARNWICK_PROPAGATE(source);
    prefetch_transfer(tiles, transfer);
    const auto sender_base = sender_row_timing(transfer.plan.sender, 0);
    TARNWICK_PROPAGATE(sender_base);
    prefetch_transfer_contents(tiles, transfer, ScheduleIndex::Use::MessageSearch,
                               ScheduleIndex::Use::Search);
    const ScheduleIndex& source_index = tiles.at(*source);
    // Each tile's search gives the smallest offset it accepts at or after the one it is asked
    // for, so an offset it gave stands until the offset moves again; it is not asked twice.
    std::optional<std::uint32_t> sender_searched;
    bool receivers_measured = false;
    bool existing_content_checked = false;

    const ReceiversAhead search_ahead(tiles, transfer.receivers, ScheduleIndex::Use::Search);
    std::uint32_t offset = requested;
    for (;;) {
        const std::uint32_t previous = offset;
        if (sender_searched != offset) {
            const auto sender_offset = source_index.earliest_sender_offset(*sender_base, offset);
            TARNWICK_PROPAGATE(sender_offset);
            offset = *sender_offset;
            sender_searched = offset;
        }
        if (transfer.reserved_source) {
            const auto reserved = tiles.lookup(*transfer.reserved_source);
            TARNWICK_PROPAGATE(reserved);
            // The partner must have finished everything scheduled on it so far.
            offset = std::max(offset, tiles.schedules[*reserved].event_cycles);
        }
        if (!receivers_measured) {
            TARNWICK_PROPAGATE(check_receiver_rows(transfer));
        }
        for (std::size_t index = 0; index < transfer.receivers.size(); ++index) {
            if (!receivers_measured) {
                // Later passes mostly find a receiver searched at the offset already.
                search_ahead.before(index);
                TARNWICK_PROPAGATE(measure_receiver(tiles, placement, index));
            }
            ReceiverPlacement& receiver = placement.receiver_room[index];
            if (receiver.searched == offset) {
                continue;
            }
            const auto receiver_offset = search_receiver(tiles, placement, receiver, offset);
            TARNWICK_PROPAGATE(receiver_offset);
            offset = *receiver_offset;
        }
        receivers_measured = true;
        if (offset != previous) {
            continue; // a later tile moved the offset: ask the earlier ones again
        }
        const Status encodable = try_placement(tiles, placement, offset);
        if (encodable) {
            placement.proven_offset = offset;
            return offset;
        }
        if (!is_alignment_failure(encodable.error())) {
            return fail(encodable.error());
        }
        // A tile that cannot be encoded as it is (a placement appended at an offset no search
        // proved, say) is not mended by a later offset of this transfer: its error is returned
        // rather than trying every offset up to the end of the timeline.
        if (!existing_content_checked) {
            existing_content_checked = true;
            if (const auto& failure = tiles.at(*source).encoding_failure()) {
                return fail(*failure);
            }
            for (const ReceiverPlacement& receiver : placement.receivers()) {
                if (const auto& failure = tiles.at(receiver.tile).encoding_failure()) {
                    return fail(*failure);
                }
            }
        }
        if (offset == U32_MAX) {
            return schedule_error("receive offset overflow");
        }
        // Every trial so far was at this offset or before: none is taken again.
        placement.pool.clear();
        ++offset;
    }
}

// Where the placement's transfer lands at `offset`, measuring what is not measured yet.
[[nodiscard]] Result<PhaseTransferTiming> timing_of(const Tiles& tiles, Placement& placement,
                                                    std::uint32_t offset) {
    const ResolvedTransfer& transfer = placement.transfer;
    TARNWICK_PROPAGATE(tiles.lookup(transfer.source));
    const auto sender = scheduled_sender_timing(transfer.plan.sender, offset);
    TARNWICK_PROPAGATE(sender);
    TARNWICK_PROPAGATE(check_receiver_rows(transfer));
    PhaseTransferTiming timing;
    timing.payload_start = sender->payload_start;
    timing.payload_end = sender->payload_end;
    timing.sender_horizon = sender->horizon;
    timing.horizon = sender->horizon;
    timing.receiver_payload_starts.reserve(transfer.receivers.size());
    timing.receiver_payload_ends.reserve(transfer.receivers.size());
    timing.receiver_horizons.reserve(transfer.receivers.size());
    for (std::size_t index = 0; index < transfer.receivers.size(); ++index) {
        if (index == placement.measured) {
            TARNWICK_PROPAGATE(measure_receiver(tiles, placement, index));
        }
        ReceiverPlacement& receiver = placement.receiver_room[index];
        TARNWICK_PROPAGATE(window_at(tiles, receiver, transfer.words, offset));
        timing.receiver_payload_starts.push_back(receiver.window.payload_start);
        timing.receiver_payload_ends.push_back(receiver.window.payload_end);
        timing.receiver_horizons.push_back(receiver.window.horizon);
        timing.horizon = std::max(timing.horizon, receiver.window.horizon);
    }
    return timing;
}

} // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count) : tile_states_(tile_count) {}

PhaseProgramBuilder::PhaseProgramBuilder(const PhaseProgramBuilder& other)
    : tile_states_(other.tile_states_),
      index_(other.index_ ? std::make_unique<detail::PhaseIndex>(*other.index_) : nullptr) {}

PhaseProgramBuilder& PhaseProgramBuilder::operator=(const PhaseProgramBuilder& other) {
    if (this != &other) {
        *this = PhaseProgramBuilder(other);
    }
    return *this;
}

PhaseProgramBuilder::PhaseProgramBuilder(PhaseProgramBuilder&&) noexcept = default;
PhaseProgramBuilder& PhaseProgramBuilder::operator=(PhaseProgramBuilder&&) noexcept = default;
PhaseProgramBuilder::~PhaseProgramBuilder() = default;

namespace {

// Runs `work` on a placement of `transfer`: the builder's own, which append_transfer_at takes when
// the work proved an offset, unless another thread is using it (the const methods may run on
// several threads at once); else one of its own.
template <class Work>
auto with_placement(std::span<const TileProgramSchedule> schedules, detail::PhaseIndex* index,
                    const ResolvedTransfer& transfer, Work work) {
    const Tiles tiles{schedules, index};
    if (index != nullptr && !index->placement_in_use.test_and_set(std::memory_order_acquire)) {
        begin(index->placement, transfer);
        auto result = work(tiles, index->placement);
        index->placement.version = index->version;
        index->placement_in_use.clear(std::memory_order_release);
        return result;
    }
    Placement placement;
    begin(placement, transfer);
    return work(tiles, placement);
}

} // namespace

Result<std::uint32_t>
PhaseProgramBuilder::earliest_transfer_offset(const ResolvedTransfer& transfer,
                                              std::uint32_t requested) const {
    return with_placement(tile_states_, index_.get(), transfer,
                          [requested](const Tiles& tiles, Placement& placement) {
                              return search(tiles, placement, requested);
                          });
}

Result<PhaseTransferTiming>
PhaseProgramBuilder::transfer_timing_at(const ResolvedTransfer& transfer,
                                        std::uint32_t schedule_offset) const {
    Placement placement;
    begin(placement, transfer);
    return timing_of(Tiles{tile_states_, index_.get()}, placement, schedule_offset);
}

Status PhaseProgramBuilder::transfer_is_encodable_at(const ResolvedTransfer& transfer,
                                                     std::uint32_t schedule_offset) const {
    return with_placement(tile_states_, index_.get(), transfer,
                          [schedule_offset](const Tiles& tiles, Placement& placement) {
                              const Status encodable =
                                  try_placement(tiles, placement, schedule_offset);
                              if (encodable) {
                                  placement.proven_offset = schedule_offset;
                              }
                              return encodable;
                          });
}

Result<PhaseTransferTiming>
PhaseProgramBuilder::append_transfer_at(const ResolvedTransfer& transfer,
                                        std::uint32_t schedule_offset) {
    if (!index_) {
        index_ = std::make_unique<detail::PhaseIndex>(tile_states_.size());
    }
    detail::PhaseIndex& index = *index_;
    Placement& placement = index.placement;
    const Tiles tiles{tile_states_, &index};
    // A placement the last search or trial proved at this offset, with the tiles as they were
    // then, is taken as it is.
    const bool proven = placement.proven_offset == schedule_offset &&
                        placement.version == index.version && placement.transfer == transfer;
    if (!proven) {
        begin(placement, transfer);
    }
    prefetch_transfer(tiles, transfer);
    prefetch_transfer_contents(tiles, transfer, ScheduleIndex::Use::Commit,
                               ScheduleIndex::Use::Commit);

    // The checks, in the order of the whole-schedule appends: the timing, the sender, the
    // reserved tile, the receivers.
    auto timing = timing_of(tiles, placement, schedule_offset);
    TARNWICK_PROPAGATE(timing);
    const std::size_t source = transfer.source; // looked up by timing_of
    const ScheduledSenderRow row{transfer.plan.sender, timing->payload_start, timing->payload_end};
    if (!proven) {
        if (tiles.at(source).overlaps_sender(row.start_cycles, row.end_cycles)) {
            return schedule_error("overlapping outgoing messages");
        }
        if (tiles.at(source).has_event_at_message_start(row.start_cycles)) {
            return schedule_error("unencodable initial send control");
        }
    }
    std::optional<std::size_t> reserved;
    if (transfer.reserved_source) {
        const auto found = tiles.lookup(*transfer.reserved_source);
        TARNWICK_PROPAGATE(found);
        reserved = *found;
    }
    if (!proven) {
        for (const ReceiverPlacement& receiver : placement.receivers()) {
            TARNWICK_PROPAGATE(detail::next_receive_stream(
                tile_states_[receiver.tile], receiver.base.mode, receiver.window, transfer.words));
        }
    }

    // What each tile's encoding becomes; a tile that cannot be encoded keeps its error, which a
    // search reports and finish returns.
    TileChange sender_change;
    sender_change.sender =
        detail::sender_span(row, static_cast<std::uint32_t>(tile_states_[source].senders.size()));
    sender_change.sender_row = &row;
    sender_change.horizon = std::max(tile_states_[source].event_cycles, timing->sender_horizon);
    if (!proven) {
        (void)tiles.at(source).try_change(tile_states_[source], sender_change, placement.pool,
                                          placement.source_splice);
        for (ReceiverPlacement& receiver : placement.receivers()) {
            (void)try_receiver(tiles, placement, receiver, schedule_offset);
        }
    }
    TileChange reserved_change;
    EncodingSplice reserved_splice;
    if (reserved) {
        reserved_change.horizon =
            std::max(tile_states_[*reserved].event_cycles, timing->sender_horizon);
        (void)tiles.at(*reserved).try_change(tile_states_[*reserved], reserved_change,
                                             placement.pool, reserved_splice);
    }

    // Every tile takes its change, each made on the tile as it was: a tile that occurs twice
    // keeps the change stored last (source, then the reserved tile, then the receivers in order).
    std::vector<std::uint32_t>& last_change = index.last_change;
    last_change.resize(tile_states_.size());
    std::uint32_t change_number = 0;
    last_change[source] = change_number++;
    if (reserved) {
        last_change[*reserved] = change_number++;
    }
    for (const ReceiverPlacement& receiver : placement.receivers()) {
        last_change[receiver.tile] = change_number++;
    }
    change_number = 0;
    if (last_change[source] == change_number++) {
        TileProgramSchedule& schedule = tile_states_[source];
        index.make(source).commit(sender_change, placement.pool, placement.source_splice);
        schedule.event_cycles = sender_change.horizon;
        schedule.senders.push_back(row);
    }
    if (reserved && last_change[*reserved] == change_number++) {
        index.make(*reserved).commit(reserved_change, placement.pool, reserved_splice);
        tile_states_[*reserved].event_cycles = reserved_change.horizon;
    }
    // The search took the receivers in order; the last it took are likeliest to be still at
    // hand (their lines in the cache, their pages in the TLB), so the commits start from those.
    // Each tile takes one change, so the order changes nothing else.
    const ReceiversAhead commit_ahead(tiles, transfer.receivers, ScheduleIndex::Use::Commit,
                                      ReceiversAhead::Direction::Backwards);
    for (std::size_t left = placement.measured; left != 0; --left) {
        const std::size_t number = left - 1;
        commit_ahead.before(number);
        const ReceiverPlacement& receiver = placement.receiver_room[number];
        if (last_change[receiver.tile] != change_number + number) {
            continue;
        }
        TileProgramSchedule& schedule = tile_states_[receiver.tile];
        index.make(receiver.tile)
            .commit(receiver_change(schedule, receiver), placement.pool, receiver.splice);
        detail::place_receive_window(schedule, receiver.window, receiver.stream);
    }
    ++index.version;
    placement.proven_offset.reset();
    return timing;
}

Result<PhasePrograms> PhaseProgramBuilder::finish() && {
    PhasePrograms result;
    result.tile_event_cycles.reserve(tile_states_.size());
    for (const TileProgramSchedule& schedule : tile_states_) {
        result.tile_event_cycles.push_back(schedule.event_cycles);
        result.event_cycles = std::max(result.event_cycles, schedule.event_cycles);
    }
    result.programs.resize(tile_states_.size());
    // Each program is decoded again and checked against its schedule, with working lists kept
    // from one tile to the next.
    parse::detail::ValidationLists lists;
    for (std::size_t tile = 0; tile < tile_states_.size(); ++tile) {
        const TileProgramSchedule& schedule = tile_states_[tile];
        if (schedule.event_cycles == 0) {
            continue;
        }
        // Every tile with a horizon took a placement, so the index exists; its program was
        // encoded by the trials.
        ScheduleIndex& index = index_->make(tile);
        if (const auto& failure = index.encoding_failure()) {
            return fail(*failure);
        }
        std::vector<std::uint32_t> program = index.take_program();
        TARNWICK_PROPAGATE(parse::detail::check_tile_program(tile, schedule, program, lists));
        result.programs[tile] = std::move(program);
    }
    tile_states_.clear();
    index_.reset();
    return result;
}

std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing) {
    debug::Struct(out, "PhaseTransferTiming")
        .field("payload_start", timing.payload_start)
        .field("payload_end", timing.payload_end)
        .field("sender_horizon", timing.sender_horizon)
        .field("receiver_payload_starts", timing.receiver_payload_starts)
        .field("receiver_payload_ends", timing.receiver_payload_ends)
        .field("receiver_horizons", timing.receiver_horizons)
        .field("horizon", timing.horizon)
        .finish();
    return out;
}

std::string to_string(const PhaseTransferTiming& timing) {
    return debug::to_string(timing);
}

std::ostream& operator<<(std::ostream& out, const PhasePrograms& programs) {
    debug::Struct(out, "PhasePrograms")
        .field("programs", programs.programs)
        .field("tile_event_cycles", programs.tile_event_cycles)
        .field("event_cycles", programs.event_cycles)
        .finish();
    return out;
}

std::string to_string(const PhasePrograms& programs) {
    return debug::to_string(programs);
}

} // namespace tarnwick::exchange
