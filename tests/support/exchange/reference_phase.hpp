#pragma once

// The straightforward phase program builder, kept as the reference that the library's builder is
// compared with, result for result. It does everything the plain way: each trial copies the whole
// schedules of the transfer's tiles and encodes their whole programs from scratch, every encoding
// sorts all of a tile's messages and events, and every search scans all of a tile's messages and
// events at every offset step. It has its own copy of the program encoder; it shares with the
// library only the row timing, the per-message encoder, the timeline primitives and the
// validator, which the builder does not restructure.
//
// For tests and fuzz targets only.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/exchange/schedule.hpp"
#include "tarnwick/exchange/transfer.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tarnwick::exchange::reference {

// Counts that tell a test what its phases exercised.
struct Encounters {
    // Control pairs whose aligned fill failed where the library used to take a cycle from an
    // earlier timed word or delay instead ("alignment repair"): the pair now fails to align, and
    // the search moves on.
    std::uint64_t former_alignment_repairs = 0;
    // Trial encodings that failed with "SENDPICP instruction alignment".
    std::uint64_t alignment_failures = 0;
};

// A tile's whole program, encoded the plain way: the senders and events are sorted (stably) and
// encoded left to right. `encounters`, when given, counts what the encoding met.
[[nodiscard]] Result<std::vector<std::uint32_t>>
build_scheduled_program(std::span<const ScheduledSenderRow> senders,
                        std::span<const ReceiveEvent> receive_events, std::uint32_t horizon_cycles,
                        Encounters* encounters = nullptr);

// The receive-event encoder, as build_scheduled_program uses it.
[[nodiscard]] Status append_receive_events(std::vector<std::uint32_t>& words,
                                           std::uint32_t& event_cycles,
                                           std::span<const ReceiveEvent> events,
                                           std::uint32_t horizon_cycles, bool align_control_pairs,
                                           Encounters* encounters = nullptr);

// Which lower bound the receiver search puts on a stream's payload start: always (the builder's
// search), or only where the pointer address does not continue (a weaker search that tests
// compare with it).
enum class PayloadBound { WhenAddressMoves, Always };

// The tile schedule's receiver search on a row analysed at offset 0.
[[nodiscard]] Result<std::uint32_t>
earliest_receiver_offset(const TileProgramSchedule& schedule, const ReceiveRowTiming& base,
                         std::uint32_t received_words, std::uint32_t requested,
                         PayloadBound bound = PayloadBound::Always);

class PhaseBuilder {
public:
    // A search that needs more than `search_budget` trials (a walk of one offset after another
    // past alignment failures, say) gives up: it fails, and gave_up() says so.
    explicit PhaseBuilder(std::uint16_t tile_count,
                          std::uint64_t search_budget = std::numeric_limits<std::uint64_t>::max())
        : tile_states_(tile_count), search_budget_(search_budget) {}

    [[nodiscard]] bool gave_up() const noexcept { return gave_up_; }

    [[nodiscard]] std::span<const TileProgramSchedule> tile_states() const noexcept {
        return tile_states_;
    }
    [[nodiscard]] const Encounters& encounters() const noexcept { return encounters_; }

    [[nodiscard]] Result<std::uint32_t>
    earliest_transfer_offset(const ResolvedTransfer& transfer, std::uint32_t requested,
                             PayloadBound bound = PayloadBound::Always) const;
    [[nodiscard]] Result<PhaseTransferTiming>
    transfer_timing_at(const ResolvedTransfer& transfer, std::uint32_t schedule_offset) const;
    [[nodiscard]] Status transfer_is_encodable_at(const ResolvedTransfer& transfer,
                                                  std::uint32_t schedule_offset) const;
    [[nodiscard]] Result<PhaseTransferTiming> append_transfer_at(const ResolvedTransfer& transfer,
                                                                 std::uint32_t schedule_offset);
    [[nodiscard]] Result<PhasePrograms> finish() &&;

private:
    std::vector<TileProgramSchedule> tile_states_;
    std::uint64_t search_budget_;
    mutable bool gave_up_ = false;
    mutable Encounters encounters_;
};

} // namespace tarnwick::exchange::reference
