// The phase program builder against the straightforward reference builder of the test support
// library, on thousands of random phases from fixed seeds: every offset, timing, encodability,
// error, schedule and finished phase must be the same.

#include "tarnwick/exchange/phase.hpp"

#include "support/exchange/random_phase.hpp"
#include "support/exchange/reference_phase.hpp"
#include "support/print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

namespace tarnwick::exchange {
namespace {

using testing::RandomTransfers;
using testing::V600_TILES;

struct Placed {
    ResolvedTransfer transfer;
    std::uint32_t offset;
    PhaseTransferTiming timing;
};

// Both builders, driven alike; every answer of the one must be the answer of the other.
class Twins {
public:
    explicit Twins(std::uint16_t tile_count) : builder_(tile_count), reference_(tile_count) {}

    // Searches from `requested` and appends there; nothing when the search failed.
    std::optional<Placed> place(const ResolvedTransfer& transfer, std::uint32_t requested) {
        const auto offset = builder_.earliest_transfer_offset(transfer, requested);
        EXPECT_EQ(offset, reference_.earliest_transfer_offset(transfer, requested));
        if (!offset) {
            return std::nullopt;
        }
        EXPECT_EQ(builder_.transfer_timing_at(transfer, *offset),
                  reference_.transfer_timing_at(transfer, *offset));
        const auto appended = builder_.append_transfer_at(transfer, *offset);
        EXPECT_EQ(appended, reference_.append_transfer_at(transfer, *offset));
        if (!appended) {
            ADD_FAILURE() << "the searched offset was refused: " << appended.error();
            return std::nullopt;
        }
        return Placed{transfer, *offset, *appended};
    }

    // Appends at an offset that no search proved; nothing when the append was refused.
    std::optional<Placed> append(const ResolvedTransfer& transfer, std::uint32_t offset) {
        EXPECT_EQ(builder_.transfer_timing_at(transfer, offset),
                  reference_.transfer_timing_at(transfer, offset));
        EXPECT_EQ(builder_.transfer_is_encodable_at(transfer, offset),
                  reference_.transfer_is_encodable_at(transfer, offset));
        const auto appended = builder_.append_transfer_at(transfer, offset);
        EXPECT_EQ(appended, reference_.append_transfer_at(transfer, offset));
        if (!appended) {
            return std::nullopt;
        }
        return Placed{transfer, offset, *appended};
    }

    [[nodiscard]] bool same_schedules() const {
        return std::ranges::equal(builder_.tile_states(), reference_.tile_states());
    }

    [[nodiscard]] const reference::Encounters& encounters() const { return reference_.encounters(); }

    void finish() {
        const auto programs = std::move(builder_).finish();
        EXPECT_EQ(programs, std::move(reference_).finish());
    }

private:
    PhaseProgramBuilder builder_;
    reference::PhaseBuilder reference_;
};

// A transfer that names a tile outside a builder of `tile_count` tiles, or whose receiver rows do
// not match its receivers.
ResolvedTransfer malformed(ResolvedTransfer transfer, RandomTransfers& random,
                           std::uint16_t tile_count) {
    switch (random.below(3)) {
    case 0: transfer.receivers.back() = static_cast<std::uint16_t>(tile_count + random.below(40)); break;
    case 1: transfer.source = static_cast<std::uint16_t>(tile_count + random.below(40)); break;
    default: transfer.plan.receivers.pop_back(); break;
    }
    return transfer;
}

struct Tally {
    int phases = 0;
    int with_former_repair = 0;
    int with_alignment_failure = 0;
};

// One random phase: transfers placed at their earliest offsets from 0 or from a later bound
// (offered out of time order), relays placed after their data arrived, and now and then a
// transfer appended at an offset no search proved (over an earlier message of its sender, say)
// or one that names a tile outside the builder.
void run_phase(std::uint32_t seed, int transfers, Tally& tally, std::size_t tile_pairs = 6) {
    RandomTransfers random(seed, tile_pairs, true);
    // One phase in eight has fewer tiles than the chip, so that some transfers fall outside it.
    const std::uint16_t tile_count =
        seed % 8 == 0 ? static_cast<std::uint16_t>(*std::ranges::max_element(random.tiles())) : V600_TILES;
    Twins twins(tile_count);
    std::vector<Placed> placed;
    std::uint32_t horizon = 0;
    for (int step = 0; step < transfers; ++step) {
        const std::uint32_t action = random.below(100);
        std::uint32_t requested = 0;
        ResolvedTransfer transfer;
        if (action < 15 && !placed.empty()) {
            // A relay: passes on what a tile received, once it has arrived.
            const Placed& earlier = placed[random.below(static_cast<std::uint32_t>(placed.size()))];
            transfer = random.from(earlier.transfer.receivers.front());
            requested = earlier.timing.horizon;
        } else {
            transfer = random.next();
            if (random.below(4) == 0) {
                requested = random.below(horizon + 1);
            }
        }
        if (action >= 95) {
            transfer = malformed(std::move(transfer), random, tile_count);
        }
        std::optional<Placed> done;
        if (action >= 85 && action < 95) {
            // An offset no search proved: anywhere, or that of an earlier transfer.
            const std::uint32_t offset =
                placed.empty() || random.below(2) == 0
                    ? random.below(horizon + 64)
                    : placed[random.below(static_cast<std::uint32_t>(placed.size()))].offset;
            done = twins.append(transfer, offset);
        } else {
            done = twins.place(transfer, requested);
        }
        if (done) {
            horizon = std::max(horizon, done->timing.horizon);
            placed.push_back(std::move(*done));
        }
        ASSERT_TRUE(twins.same_schedules()) << "seed " << seed << ", step " << step;
        ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed << ", step " << step;
    }
    ++tally.phases;
    tally.with_former_repair += twins.encounters().former_alignment_repairs > 0 ? 1 : 0;
    tally.with_alignment_failure += twins.encounters().alignment_failures > 0 ? 1 : 0;
    twins.finish();
    ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed << ", finish";
}

TEST(PhaseBuilderAgainstReference, RandomPhases) {
    Tally tally;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        run_phase(seed, 36, tally);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) {
            return;
        }
    }
    std::cout << "phases: " << tally.phases << ", with a pair the former alignment repair aligned: "
              << tally.with_former_repair << ", with an alignment failure in a trial: "
              << tally.with_alignment_failure << '\n';
    // The phases reach the placements that used to be repaired, and the search's answer to them.
    EXPECT_GT(tally.with_former_repair, 50);
    EXPECT_GT(tally.with_alignment_failure, 100);
}

// Four tiles and long phases: a tile sends some eighty messages, so that searches from early
// offsets skip runs of messages across several blocks of the builder's index of them.
TEST(PhaseBuilderAgainstReference, CrowdedTiles) {
    Tally tally;
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        run_phase(seed, 320, tally, 2);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace tarnwick::exchange
