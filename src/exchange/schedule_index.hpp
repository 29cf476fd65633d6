#pragma once

// The phase builder's private index of one tile's schedule, kept beside the schedule itself:
// its messages ordered by start, with the largest gap between them per block, so that a search
// skips runs of messages too close together in a logarithm-like number of steps; its receive
// events ordered by cycle (equal cycles in the order they arrived, which is what a stable sort of
// the schedule's events gives); and its encoded program with a checkpoint at every step boundary
// of the encoder, or the error that encoding it gives.
//
// A placement is tried by encoding only what it changes: from the checkpoint just before the
// earliest item it touches, on the ordered sequences seen with its elements added, until the
// encoding reaches a later boundary in the same state as the old one. The trial's words and
// checkpoints are kept, so that committing the placement splices them in rather than encoding
// again.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/exchange/schedule.hpp"

#include "exchange/scheduled_program_internal.hpp"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::exchange::detail {

// A change to one tile's schedule: a sender added, or a receive window's events added (with the
// teardown the window replaces removed), or neither; and the horizon after it.
struct TileChange {
    std::optional<SenderSpan> sender; // its index is that of the row it appends
    const ScheduledSenderRow* sender_row = nullptr;
    std::span<const ReceiveEvent> events; // ordered by cycles
    bool removes_teardown = false;        // the teardown at `teardown_cycles`
    std::uint32_t teardown_cycles = 0;
    std::uint32_t horizon = 0;
};

// The words and checkpoints that trials wrote, for all tiles of a transfer, and the encoder's
// scratch, kept from one trial to the next.
struct TrialPool {
    std::vector<std::uint32_t> words;
    std::vector<EncoderCheckpoint> checkpoints;
    std::vector<ReceiveEvent> encoder_scratch;

    void clear() noexcept {
        words.clear();
        checkpoints.clear();
    }
};

// How a tile's encoding changes with a placement: the old program up to checkpoint `resume`, then
// the trial's words, then the old program from checkpoint `rejoin` on (with its positions moved by
// the elements the placement added), or, when the trial ran to the end, the last step: delays
// from `last_cycles` up to `horizon` and the return (which a trial does not write, since a late
// horizon takes thousands of delay words). A whole encoding (of a tile whose old schedule could
// not be encoded) resumes at the start.
struct EncodingSplice {
    static constexpr std::uint32_t TO_END = UINT32_MAX;

    bool unchanged = false;
    std::optional<ExchangeError> failure; // the changed schedule cannot be encoded
    std::uint32_t resume = 0;
    std::uint32_t rejoin = TO_END;
    std::uint32_t words_begin = 0; // in the pool
    std::uint32_t words_end = 0;
    std::uint32_t checkpoints_begin = 0;
    std::uint32_t checkpoints_end = 0;
    std::uint32_t senders_added = 0;
    std::uint32_t events_added = 0;
    std::uint32_t events_removed = 0;
    std::uint32_t last_cycles = 0;
    std::uint32_t horizon = 0;
};

class ScheduleIndex {
public:
    // The index's lists take their memory from `memory` (the words of its program, which
    // take_program gives up, from the heap).
    explicit ScheduleIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : senders_(memory), gap_maxima_(memory), events_(memory), checkpoints_(memory) {}

    // ---- the tile's part of the offset search ----

    // TileProgramSchedule::earliest_sender_offset on a row measured at offset 0.
    [[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const SenderRowTiming& base,
                                                               std::uint32_t requested) const;

    // Whether a message with payload [start, end) overlaps one of the tile's messages.
    [[nodiscard]] bool overlaps_sender(std::uint32_t start, std::uint32_t end) const noexcept;
    // Whether an event lies on a message start `start` or on the cycle after it.
    [[nodiscard]] bool has_event_at_message_start(std::uint32_t start) const noexcept;
    // Whether a window's events collide with the tile's events or fall on a message start or the
    // cycle after it (see TileProgramSchedule::earliest_receiver_offset).
    [[nodiscard]] bool window_blocked(std::span<const ReceiveEvent> added,
                                      bool replaces_neutral) const noexcept;

    // What a placement at the end of the tile reads next, which prefetch asks the memory for:
    // a search and trial of a message (which may start at offset 0) or of a receive window, or
    // the commit of a placement.
    enum class Use { MessageSearch, Search, Commit };
    void prefetch(Use use) const noexcept;

    // ---- the encoding ----

    // The error that encoding the schedule as it stands gives, if any.
    [[nodiscard]] const std::optional<ExchangeError>& encoding_failure() const noexcept {
        return failure_;
    }
    // The program the schedule as it stands encodes to, when it has no encoding failure.
    [[nodiscard]] std::span<const std::uint32_t> program() const noexcept;

    // Encodes what `change` changes in `schedule` (the tile's schedule, which this indexes) into
    // `pool`, and says in `splice` how the encoding changes. Errors are those of encoding the
    // changed schedule whole.
    [[nodiscard]] Status try_change(const TileProgramSchedule& schedule, const TileChange& change,
                                    TrialPool& pool, EncodingSplice& splice) const;

    // Indexes `change` and takes the encoding `splice` describes (or its failure).
    void commit(const TileChange& change, const TrialPool& pool, const EncodingSplice& splice);

    // The encoded program, which the index gives up: the last use of the index.
    [[nodiscard]] std::vector<std::uint32_t> take_program();

private:
    [[nodiscard]] std::uint32_t gap_after(std::size_t sender) const noexcept;
    [[nodiscard]] std::size_t first_sender_ending_after(std::uint32_t cycles) const noexcept;
    [[nodiscard]] std::size_t sender_position(std::uint32_t start) const noexcept;
    [[nodiscard]] std::uint32_t first_fit(std::uint32_t start, std::uint32_t length) const noexcept;
    void update_gaps(std::size_t from_sender);

    [[nodiscard]] std::span<const EncoderCheckpoint> checkpoints() const noexcept;
    [[nodiscard]] std::size_t resume_step(std::uint32_t cycles) const noexcept;
    [[nodiscard]] std::optional<std::size_t> checkpoint_at(std::size_t from, std::size_t sender,
                                                           std::size_t event) const noexcept;
    [[nodiscard]] std::size_t teardown_position(std::uint32_t cycles) const noexcept;

    // Ordered by start; they never overlap, so their ends are ordered too.
    std::pmr::vector<SenderSpan> senders_;
    // Per block of GAP_BLOCK senders: the largest gap between one of them and the next sender;
    // kept once there are two blocks (a search scans the block it starts in).
    std::pmr::vector<std::uint32_t> gap_maxima_;
    // Ordered by cycles; equal cycles in arrival order.
    std::pmr::vector<ReceiveEvent> events_;
    // The program and the encoder's state before each of its steps; both empty for a tile that
    // holds nothing yet (whose program is RETURN_INSTRUCTION alone), or that cannot be encoded.
    std::vector<std::uint32_t> words_;
    std::pmr::vector<EncoderCheckpoint> checkpoints_;
    std::optional<ExchangeError> failure_;
};

} // namespace tarnwick::exchange::detail
