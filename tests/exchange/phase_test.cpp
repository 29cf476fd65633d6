#include "tarnwick/exchange/phase.hpp"

#include "tarnwick/exchange/multicast.hpp"
#include "tarnwick/exchange/parse/validator.hpp"
#include "tarnwick/exchange/patch.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/instruction.hpp"
#include "tarnwick/topology.hpp"

#include "support/exchange/random_phase.hpp"
#include "support/exchange/reference_phase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

// Counts allocations, so that a test can show what a builder allocates.
namespace {
std::atomic<std::size_t> allocations{0};
} // namespace

// operator delete frees what this operator new took from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
#pragma GCC diagnostic pop

namespace tarnwick::exchange {
namespace {

using instruction::RETURN_INSTRUCTION;
using Words = std::vector<std::uint32_t>;

std::unexpected<ExchangeError> schedule(ErrorMessage message) {
    return schedule_error(message);
}

const topology::Topology& v600() {
    static const topology::Topology topology = topology::Topology::v600();
    return topology;
}

constexpr std::uint16_t V600_TILES = 1472;

ResolvedTransfer resolved(std::uint16_t source, std::vector<TransferEndpoint> destinations,
                          std::uint32_t words, TransferWidth width = TransferWidth::Word32,
                          std::optional<std::uint32_t> incoming_base = std::nullopt) {
    const PhysicalTransfer physical{source, {0x50000}, std::move(destinations), words, width};
    auto transfer = physical.resolve(v600(), incoming_base);
    EXPECT_TRUE(transfer.has_value()) << transfer.error();
    return *transfer;
}

TEST(PhaseRecords, DebugForms) {
    EXPECT_EQ(to_string(PhaseTransferTiming{1, 2, 3, {4, 5}, {6, 7}, {8, 9}, 10}),
              "PhaseTransferTiming { payload_start: 1, payload_end: 2, sender_horizon: 3, "
              "receiver_payload_starts: [4, 5], receiver_payload_ends: [6, 7], "
              "receiver_horizons: [8, 9], horizon: 10 }");
    EXPECT_EQ(to_string(PhasePrograms{{std::nullopt, Words{RETURN_INSTRUCTION}}, {0, 0}, 0}),
              "PhasePrograms { programs: [None, Some([1134559232])], tile_event_cycles: [0, 0], "
              "event_cycles: 0 }");
    EXPECT_EQ(to_string(ScheduledSenderRow{PlanRow{1, 2}, 3, 4}),
              "ScheduledSenderRow { row: [1, 2, 0, 0, 0, 0, 0, 0, 0], start_cycles: 3, "
              "end_cycles: 4 }");
}

TEST(PhaseProgramBuilder, EmptyPhase) {
    const std::size_t before = allocations.load();
    PhaseProgramBuilder builder(V600_TILES);
    // The schedules themselves, and nothing per tile beyond them.
    EXPECT_EQ(allocations.load() - before, 1u);
    EXPECT_EQ(builder.tile_states().size(), V600_TILES);

    const auto programs = std::move(builder).finish();
    ASSERT_TRUE(programs.has_value());
    EXPECT_EQ(programs->programs,
              (std::vector<std::optional<Words>>(V600_TILES, std::nullopt)));
    EXPECT_EQ(programs->tile_event_cycles, std::vector<std::uint32_t>(V600_TILES, 0));
    EXPECT_EQ(programs->event_cycles, 0u);

    EXPECT_EQ(PhaseProgramBuilder(0).finish(), (PhasePrograms{{}, {}, 0}));
}

TEST(PhaseProgramBuilder, TilesBeyondTheBuilderAreRefusedByEveryMethod) {
    const ResolvedTransfer base = resolved(0, {{736, 0x60000}, {1286, 0x60000}}, 64);
    ResolvedTransfer bad_source = base;
    bad_source.source = 1472;
    ResolvedTransfer bad_receiver = base;
    bad_receiver.receivers[1] = 1500;
    ResolvedTransfer bad_reserved = base;
    bad_reserved.reserved_source = 2000;

    PhaseProgramBuilder builder(V600_TILES);
    const std::vector<std::pair<ResolvedTransfer, std::uint16_t>> cases{
        {bad_source, 1472}, {bad_receiver, 1500}};
    for (const auto& [transfer, tile] : cases) {
        const auto expected = fail(ExchangeError::Tile{tile});
        EXPECT_EQ(builder.earliest_transfer_offset(transfer, 0), expected);
        EXPECT_EQ(builder.transfer_timing_at(transfer, 0), expected);
        EXPECT_EQ(builder.transfer_is_encodable_at(transfer, 0), expected);
        EXPECT_EQ(builder.append_transfer_at(transfer, 0), expected);
    }
    // The reserved partner is looked up where it is used: by the search and by the append.
    EXPECT_EQ(builder.earliest_transfer_offset(bad_reserved, 0), fail(ExchangeError::Tile{2000}));
    EXPECT_EQ(builder.append_transfer_at(bad_reserved, 0), fail(ExchangeError::Tile{2000}));
    EXPECT_TRUE(builder.transfer_is_encodable_at(bad_reserved, 0).has_value());

    // A receiver list that does not match the receiver rows is refused, never read out of range.
    ResolvedTransfer short_rows = base;
    short_rows.plan.receivers.pop_back();
    EXPECT_EQ(builder.earliest_transfer_offset(short_rows, 0), fail(ExchangeError::ReceiverSet{}));
    EXPECT_EQ(builder.append_transfer_at(short_rows, 0), fail(ExchangeError::ReceiverSet{}));
    EXPECT_TRUE(std::ranges::all_of(builder.tile_states(), [](const TileProgramSchedule& tile) {
        return tile == TileProgramSchedule{};
    }));
}

TEST(PhaseProgramBuilder, PairedTransferOccupiesTheSendersPartner) {
    const ResolvedTransfer transfer =
        resolved(0, {{2, 0x60000}, {3, 0x60000}}, 128, TransferWidth::Paired64);
    ASSERT_EQ(transfer.reserved_source, std::optional<std::uint16_t>{1});
    PhaseProgramBuilder builder(V600_TILES);
    const auto offset = builder.earliest_transfer_offset(transfer, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    const auto timing = builder.append_transfer_at(transfer, *offset);
    ASSERT_TRUE(timing.has_value()) << timing.error();
    const auto programs = std::move(builder).finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    for (std::uint16_t tile = 0; tile < V600_TILES; ++tile) {
        EXPECT_EQ(programs->programs[tile].has_value(), tile <= 3) << tile;
    }
    // The partner only waits for the sender row to end.
    const Words& partner = *programs->programs[1];
    EXPECT_EQ(programs->tile_event_cycles[1], timing->sender_horizon);
    EXPECT_EQ(partner.back(), RETURN_INSTRUCTION);
    EXPECT_TRUE(std::all_of(partner.begin(), partner.end() - 1, instruction::is_delay));
    EXPECT_EQ(plan_event_cycles(partner), timing->sender_horizon);
    EXPECT_EQ(programs->event_cycles, timing->horizon);
}

TEST(PhaseProgramBuilder, SecondCopyOfATransfer) {
    const ResolvedTransfer transfer = resolved(5, {{700, 0x60000}, {1200, 0x60000}}, 200);
    PhaseProgramBuilder builder(V600_TILES);
    const auto predicted = builder.transfer_timing_at(transfer, 0);
    const auto first = builder.append_transfer_at(transfer, 0);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(predicted, first);

    const std::vector<TileProgramSchedule> before(builder.tile_states().begin(),
                                                  builder.tile_states().end());
    EXPECT_EQ(builder.append_transfer_at(transfer, 0), schedule("overlapping outgoing messages"));
    EXPECT_TRUE(std::ranges::equal(builder.tile_states(), before));

    const auto offset = builder.earliest_transfer_offset(transfer, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    const auto second = builder.transfer_timing_at(transfer, *offset);
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(second->payload_start, first->payload_end);
    EXPECT_EQ(builder.append_transfer_at(transfer, *offset), second);
    EXPECT_TRUE(std::move(builder).finish().has_value());
}

// A receiver that cannot take the transfer leaves the sender's tile untouched as well.
TEST(PhaseProgramBuilder, FailedAppendChangesNoTile) {
    PhaseProgramBuilder builder(V600_TILES);
    const ResolvedTransfer first = resolved(0, {{300, 0x60000}}, 500);
    ASSERT_TRUE(builder.append_transfer_at(first, 0).has_value());
    const ResolvedTransfer second = resolved(9, {{300, 0x70000}}, 64);
    const std::vector<TileProgramSchedule> before(builder.tile_states().begin(),
                                                  builder.tile_states().end());
    EXPECT_EQ(builder.append_transfer_at(second, 0), schedule("overlapping receive streams"));
    EXPECT_TRUE(std::ranges::equal(builder.tile_states(), before));
    EXPECT_EQ(builder.transfer_is_encodable_at(second, 0), schedule("overlapping receive streams"));
}

TEST(PhaseProgramBuilder, SearchStopsWhereNoLaterOffsetMendsAnAlignment) {
    // Appended without the search, the second transfer leaves tile 2 a program that cannot be
    // encoded: a control pair that no delay can set on an even word.
    PhaseProgramBuilder builder(V600_TILES);
    ASSERT_TRUE(builder.append_transfer_at(resolved(2, {{0, 0x60000}}, 46), 67).has_value());
    ASSERT_TRUE(builder.append_transfer_at(resolved(1409, {{2, 0x60000}}, 54), 24).has_value());
    ASSERT_EQ(builder.tile_states()[2].finish(), schedule("SENDPICP instruction alignment"));

    // A search for another transfer of that tile reports the tile's fault at once (found by
    // fuzzing: it tried offset after offset, up to the end of the timeline, about 2^32 trial
    // encodings, unless some offset happened to mend the tile); tiles that encode are unaffected.
    const ResolvedTransfer outgoing = resolved(2, {{1286, 0x61000}}, 8);
    EXPECT_EQ(builder.earliest_transfer_offset(outgoing, 0), schedule("SENDPICP instruction alignment"));
    EXPECT_EQ(builder.earliest_transfer_offset(outgoing, 5000), schedule("SENDPICP instruction alignment"));
    const ResolvedTransfer elsewhere = resolved(9, {{1286, 0x61000}}, 8);
    EXPECT_TRUE(builder.earliest_transfer_offset(elsewhere, 0).has_value());
}

// Every transfer placed at its earliest offset from 0 is appended there, `finish` succeeds, and
// every program validates against its schedule with its tile's horizon.
TEST(PhaseProgramBuilder, RandomPhases) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        testing::RandomTransfers phase(seed);
        PhaseProgramBuilder builder(V600_TILES);
        for (int index = 0; index < 16; ++index) {
            const ResolvedTransfer transfer = phase.next();
            const auto offset = builder.earliest_transfer_offset(transfer, 0);
            ASSERT_TRUE(offset.has_value()) << offset.error() << " seed " << seed;
            const auto timing = builder.transfer_timing_at(transfer, *offset);
            ASSERT_EQ(builder.append_transfer_at(transfer, *offset), timing) << "seed " << seed;
        }
        const std::vector<TileProgramSchedule> schedules(builder.tile_states().begin(),
                                                         builder.tile_states().end());
        const auto programs = std::move(builder).finish();
        ASSERT_TRUE(programs.has_value()) << programs.error() << " seed " << seed;
        for (std::size_t tile = 0; tile < schedules.size(); ++tile) {
            const auto& program = programs->programs[tile];
            EXPECT_EQ(program.has_value(), schedules[tile].event_cycles > 0);
            EXPECT_EQ(programs->tile_event_cycles[tile], schedules[tile].event_cycles);
            if (program) {
                EXPECT_EQ(plan_event_cycles(*program), schedules[tile].event_cycles);
                EXPECT_TRUE(parse::validate_tile_program(tile, schedules[tile], *program).has_value());
            }
        }
    }
}

// The receiver search keeps a stream's payload after the previous payload even where the pointer
// address continues. Against the search that applies that bound only where the address moves:
// wherever the weaker search leads to placements that can be appended, both give the same offsets
// and the same programs; where the weaker one fails ("overlapping receive streams" at the offset it
// returned), the search here still finds an offset.
TEST(PhaseProgramBuilder, PayloadBoundOnlyRemovesFailures) {
    int weaker_failed_phases = 0;
    int phases = 0;
    for (std::uint32_t seed = 1000; seed < 2500; ++seed, ++phases) {
        testing::RandomTransfers phase(seed);
        PhaseProgramBuilder builder(V600_TILES);
        reference::PhaseBuilder weaker_builder(V600_TILES);
        bool weaker_failed = false;
        for (int index = 0; index < 12; ++index) {
            const ResolvedTransfer transfer = phase.next();
            const auto offset = builder.earliest_transfer_offset(transfer, 0);
            ASSERT_TRUE(offset.has_value()) << offset.error() << " seed " << seed;
            ASSERT_TRUE(builder.append_transfer_at(transfer, *offset).has_value()) << "seed " << seed;
            if (weaker_failed) {
                continue;
            }
            const auto weaker = weaker_builder.earliest_transfer_offset(
                transfer, 0, reference::PayloadBound::WhenAddressMoves);
            if (!weaker) {
                EXPECT_EQ(weaker, schedule("overlapping receive streams")) << "seed " << seed;
                weaker_failed = true;
                continue;
            }
            ASSERT_EQ(weaker, offset) << "seed " << seed;
            ASSERT_TRUE(weaker_builder.append_transfer_at(transfer, *weaker).has_value());
        }
        const auto programs = std::move(builder).finish();
        ASSERT_TRUE(programs.has_value()) << programs.error() << " seed " << seed;
        if (weaker_failed) {
            ++weaker_failed_phases;
        } else {
            EXPECT_EQ(std::move(weaker_builder).finish(), programs) << "seed " << seed;
        }
    }
    std::cout << "phases: " << phases << ", where the weaker search fails: "
              << weaker_failed_phases << '\n';
    EXPECT_GT(weaker_failed_phases, phases / 20);
}

} // namespace
} // namespace tarnwick::exchange
