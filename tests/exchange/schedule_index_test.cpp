// The phase builder's index of a tile's schedule encodes only what a change changes. Against the
// reference encoder, which encodes the whole schedule from scratch: random schedules grown one
// change at a time (a message, a few receive events, some of them replacing a teardown, or a later
// horizon), dense enough that groups of simultaneous controls, pairs that cannot be aligned and
// controls inside messages are common. After every change the index must give the same program,
// or the same error, as encoding the whole schedule.

#include "exchange/schedule_index.hpp"

#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/instruction.hpp"

#include "support/exchange/reference_phase.hpp"
#include "support/print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <vector>

namespace tarnwick::exchange::detail {
namespace {

using instruction::delay_pic;
using instruction::delay_xpic;
using instruction::TILE_MUX_EXCHANGE;
using Kind = ReceiveEventKind;

class RandomChanges {
public:
    explicit RandomChanges(std::uint32_t seed) : random_(seed) {}

    std::uint32_t below(std::uint32_t limit) {
        return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random_);
    }

    // A sender row of `words` payload words after `lead` cycles, and its interval at `offset`.
    static ScheduledSenderRow sender(std::uint32_t lead, std::uint32_t words, std::uint32_t offset) {
        PlanRow row{};
        std::size_t next = 0;
        row[next++] = instruction::SYNC_EXCHANGE_INSTRUCTION;
        if (lead > 0) {
            row[next++] = instruction::delay(lead - 1);
        }
        const std::uint32_t first = std::min(words, 64u);
        row[next++] = *instruction::encode_send(first - 1, 1, 0x400);
        if (words > first) {
            row[next++] = instruction::send_off(words - first - 1, 1, 0);
        }
        row[next] = instruction::RETURN_INSTRUCTION;
        const auto timing = sender_row_timing(row, offset);
        return ScheduledSenderRow{row, timing->start_cycles, timing->end_cycles};
    }

    ReceiveEvent event(std::uint32_t cycles) {
        switch (below(6)) {
        case 0: return {cycles, delay_xpic(0, 0, 5 + below(3)), Kind::OrdinarySource};
        case 1: return {cycles, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral};
        case 2: return {cycles, delay_xpic(0, 1, 9), Kind::PairedSource};
        case 3: return {cycles, delay_pic(0, 1, below(3)), Kind::Format};
        default: return {cycles, delay_pic(0, 0, 0x14000 + below(64)), Kind::Pointer};
        }
    }

private:
    std::mt19937 random_;
};

// The schedule with `change` made (with the sender row it appends, if any).
TileProgramSchedule changed(TileProgramSchedule schedule, const TileChange& change,
                            const ScheduledSenderRow* row) {
    if (row != nullptr) {
        schedule.senders.push_back(*row);
    }
    if (change.removes_teardown) {
        const auto found = std::ranges::find_if(
            schedule.receive_events.rbegin(), schedule.receive_events.rend(),
            [&change](const ReceiveEvent& event) {
                return event.kind == Kind::OrdinaryNeutral && event.cycles == change.teardown_cycles;
            });
        if (found != schedule.receive_events.rend()) {
            schedule.receive_events.erase(std::next(found).base());
        }
    }
    schedule.receive_events.insert(schedule.receive_events.end(), change.events.begin(),
                                   change.events.end());
    schedule.event_cycles = change.horizon;
    return schedule;
}

TEST(ScheduleIndex, EncodesEveryChangeAsTheWholeScheduleEncodes) {
    int changes = 0;
    int failures = 0;
    int incremental = 0; // changes kept on a tile that could be encoded
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        RandomChanges random(seed);
        TileProgramSchedule schedule;
        ScheduleIndex index;
        TrialPool pool;
        for (int step = 0; step < 40; ++step, ++changes) {
            const std::uint32_t horizon = schedule.event_cycles;
            // Mostly near the end of what the tile holds, sometimes anywhere before it.
            const std::uint32_t from = random.below(4) == 0 ? 0 : (horizon > 90 ? horizon - 90 : 0);
            const std::uint32_t at = from + random.below(horizon - from + 100);
            TileChange change;
            std::optional<ScheduledSenderRow> row;
            std::vector<ReceiveEvent> events;
            switch (random.below(4)) {
            case 0: {
                row = RandomChanges::sender(random.below(3), 1 + random.below(random.below(3) == 0 ? 300 : 40), at);
                const bool overlaps = std::ranges::any_of(schedule.senders, [&row](const ScheduledSenderRow& sender) {
                    return row->start_cycles < sender.end_cycles && sender.start_cycles < row->end_cycles;
                });
                if (overlaps) {
                    continue; // the builder refuses it before trying
                }
                change.sender = sender_span(*row, static_cast<std::uint32_t>(schedule.senders.size()));
                change.sender_row = &*row;
                change.horizon = std::max(horizon, row->end_cycles + random.below(4));
                break;
            }
            case 1:
            case 2: {
                const std::uint32_t count = 1 + random.below(4);
                for (std::uint32_t index = 0; index < count; ++index) {
                    events.push_back(random.event(at + random.below(12)));
                }
                std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);
                change.events = events;
                // Now and then the first event replaces a teardown at its cycle.
                if (random.below(3) == 0) {
                    change.removes_teardown = true;
                    change.teardown_cycles = events.front().cycles;
                }
                change.horizon = std::max(horizon, events.back().cycles + random.below(70));
                break;
            }
            default: change.horizon = horizon + random.below(80); break;
            }

            const TileProgramSchedule next = changed(schedule, change, row ? &*row : nullptr);
            const auto expected = reference::build_scheduled_program(next.senders, next.receive_events,
                                                                     next.event_cycles);
            const bool encodable_before = !index.encoding_failure().has_value();
            pool.clear();
            EncodingSplice splice;
            const Status tried = index.try_change(schedule, change, pool, splice);
            if (expected) {
                ASSERT_TRUE(tried.has_value()) << tried.error() << ", seed " << seed << ", step " << step;
            } else {
                ++failures;
                ASSERT_EQ(tried, fail(expected.error())) << "seed " << seed << ", step " << step;
            }
            // Like the builder, the change is mostly kept only where it can be encoded.
            if (!tried && random.below(8) != 0) {
                continue;
            }
            index.commit(change, pool, splice);
            schedule = next;
            if (expected) {
                incremental += encodable_before ? 1 : 0;
                ASSERT_FALSE(index.encoding_failure().has_value());
                ASSERT_TRUE(std::ranges::equal(index.program(), *expected))
                    << "seed " << seed << ", step " << step;
            } else {
                ASSERT_EQ(index.encoding_failure(), expected.error()) << "seed " << seed;
            }
        }
    }
    std::cout << "changes: " << changes << ", failing: " << failures
              << ", kept on a tile that could be encoded: " << incremental << '\n';
    // The schedules reach the encoder's failures, and most changes are encoded incrementally.
    EXPECT_GT(failures, changes / 20);
    EXPECT_GT(incremental, changes / 2);
}

} // namespace
} // namespace tarnwick::exchange::detail
