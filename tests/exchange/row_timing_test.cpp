/*
 * Checks how plan rows are timed. A sender row must open with the sync-exchange word and reach a
 * return; its payload interval runs from the first send to the end of the last one, and its
 * horizon runs to the return. A receiver row is read into timed receive events, a mode, and the
 * cycles of its source, teardown, format and pointer controls. Shifting that timing by an offset
 * must match timing the row at that offset. scheduled_receive_window then stretches a row's timing
 * over a number of received items, possibly after a previous stream, and the boundary cases sit at
 * the edge of 32-bit overflow.
 */
#include "tarnwick/exchange/row_timing.hpp"

#include "tarnwick/instruction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::exchange {
namespace {

using instruction::delay;
using instruction::delay_pic;
using instruction::delay_xpic;
using instruction::RETURN_INSTRUCTION;
using instruction::SYNC_EXCHANGE_INSTRUCTION;
using instruction::TILE_MUX_EXCHANGE;
using Kind = ReceiveEventKind;

// Largest cycle value; the overflow cases sit just above and just below it.
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// A plan row: the given words, then zeros.
constexpr PlanRow row_of(std::initializer_list<std::uint32_t> words) {
    // Value-initialised, so the positions past the given words stay zero.
    PlanRow row{};
    std::size_t index = 0;
    for (const std::uint32_t word : words) {
        row[index++] = word;
    }
    return row;
}

// A send of count_minus_one + 1 items; send(3) occupies four cycles in SENDER_ROW's timing.
constexpr std::uint32_t send(std::uint32_t count_minus_one) {
    return *instruction::encode_send(count_minus_one, 1, 0);
}

// Builds the Schedule alternative of ExchangeError, so that failures compare against .error().
ExchangeError schedule(ErrorMessage message) {
    return ExchangeError::Schedule{message};
}

// The ordinary receiver row: source at 1, pointer 0x14000 at 4, teardown at 15.
constexpr PlanRow ORDINARY_ROW =
    row_of({SYNC_EXCHANGE_INSTRUCTION, delay_xpic(0, 0, 5), delay_pic(2, 0, 0x14000), delay(9),
            delay_xpic(0, 0, TILE_MUX_EXCHANGE), RETURN_INSTRUCTION});

// The two receiver rows of a paired transfer of 64 items from physical tile 0 to the pair 64/66
// (receive address 0x60000): the early tile selects and tears down the source, the other one only
// sets the format and pointer.
constexpr PlanRow PAIRED_EARLY_ROW = row_of({0x41800003, 0x64002000, 0x61A40001, 0x60098000,
                                             0x64022640, 0x61A40000, 0x40A00006, 0x43A00000});
// Unlike the early row this one has no paired source or teardown, so its timing leaves those
// cycles empty and holds three events.
constexpr PlanRow PAIRED_LATE_ROW =
    row_of({0x41800003, 0x61AC0001, 0x60098000, 0x61EC0000, 0x40A00006, 0x43A00000});

// ---- sender rows ------------------------------------------------------------------------------

constexpr PlanRow SENDER_ROW =
    row_of({SYNC_EXCHANGE_INSTRUCTION, delay(9), send(3), delay(4), RETURN_INSTRUCTION});

// The sync word takes no cycle here: delay(9) spans cycles 0 to 9, send(3) runs 10 to 13 and ends
// at 14, and delay(4) adds five cycles for horizon 19.
static_assert(sender_row_timing(SENDER_ROW, 0) == SenderRowTiming{10, 14, 19});
// An offset shifts all three values equally.
static_assert(sender_row_timing(SENDER_ROW, 1000) == SenderRowTiming{1010, 1014, 1019});
// At offset 7, scheduled_sender_timing gives the sender timing shifted by seven.
static_assert(scheduled_sender_timing(SENDER_ROW, 7) == ScheduledSenderTiming{17, 21, 26});

TEST(SenderRowTiming, IntervalRunsFromFirstSendToLastSendEnd) {
    // Two payload sends with a delay between them: the delay lies inside the interval. Words after
    // the return are not part of the body.
    const PlanRow row = row_of({SYNC_EXCHANGE_INSTRUCTION, delay(2), instruction::send_off(99, 2, 0),
                                delay(5), send(63), RETURN_INSTRUCTION, delay(100)});
    // delay(2) puts the first send at 53. send_off(99, ...) then takes 100 cycles, delay(5) six
    // and send(63) 64, and the return right after makes the horizon equal to the end.
    EXPECT_EQ(sender_row_timing(row, 50), (SenderRowTiming{53, 53 + 100 + 6 + 64, 53 + 100 + 6 + 64}));
}

TEST(SenderRowTiming, Failures) {
    struct Case {
        PlanRow row;
        std::uint32_t offset;
        ErrorMessage message;
    };
    // A row must start with the sync word, reach a return, and keep its sends before that return;
    // SENDER_ROW's horizon of 19 overflows at offset U32_MAX − 18.
    const Case cases[] = {
        {row_of({delay(9), send(3), RETURN_INSTRUCTION}), 0, "sender row entry"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay(9), send(3)}), 0, "sender row return"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay(9), RETURN_INSTRUCTION, send(3)}), 0,
         "sender payload"},
        {SENDER_ROW, U32_MAX - 18, "sender event horizon overflow"},
    };
    for (const auto& [row, offset, message] : cases) {
        // Both sender functions must report the same error for every row.
        EXPECT_EQ(sender_row_timing(row, offset).error(), schedule(message)) << message;
        EXPECT_EQ(scheduled_sender_timing(row, offset).error(), schedule(message)) << message;
    }
    // At U32_MAX − 19 the horizon lands exactly on U32_MAX, which is still accepted.
    EXPECT_TRUE(sender_row_timing(SENDER_ROW, U32_MAX - 19).has_value());
}

// ---- receiver rows ----------------------------------------------------------------------------

TEST(ReceiveRowTiming, OrdinaryRow) {
    // delay_xpic(0) at cycle 0 gives the source at 1, and delay_pic(2) at cycle 1 gives the
    // pointer at 4. delay(9) then fills 4 to 13, and the teardown word at 14 lands at 15. The
    // pointer operand 0x14000 yields address 0x50000, four times the operand.
    const ReceiveRowTiming expected{
        .mode = ReceiveMode::Ordinary,
        .events = {{1, delay_xpic(0, 0, 5), Kind::OrdinarySource},
                   {4, delay_pic(2, 0, 0x14000), Kind::Pointer},
                   {15, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral}},
        .neutral_cycles = 15,
        .source_cycles = 1,
        .format_start_cycles = std::nullopt,
        .format_end_cycles = std::nullopt,
        .pointer_cycles = 4,
        .horizon_cycles = 15,
        .pointer_address = 0x50000,
    };
    EXPECT_EQ(receive_row_timing(ORDINARY_ROW, 0), expected);
}

TEST(ReceiveRowTiming, PairedRows) {
    // The early row's events keep their encoded words and are tagged by role, and its horizon of
    // 125 lies past the last format control at 118.
    const auto early = receive_row_timing(PAIRED_EARLY_ROW, 0);
    ASSERT_TRUE(early.has_value()) << to_string(early.error());
    EXPECT_EQ(early->mode, ReceiveMode::Paired64);
    const std::vector<ReceiveEvent> early_events{
        {1, 0x64002000, Kind::PairedSource},  {54, 0x61A40001, Kind::Format},
        {56, 0x60098000, Kind::Pointer},      {65, 0x64022640, Kind::PairedNeutral},
        {118, 0x61A40000, Kind::Format},
    };
    EXPECT_EQ(early->events, early_events);
    EXPECT_EQ(early->source_cycles, 1u);
    EXPECT_EQ(early->neutral_cycles, 65u);
    EXPECT_EQ(early->format_start_cycles, 54u);
    EXPECT_EQ(early->format_end_cycles, 118u);
    EXPECT_EQ(early->pointer_cycles, 56u);
    EXPECT_EQ(early->pointer_address, 0x60000u);
    EXPECT_EQ(early->horizon_cycles, 125u);

    const auto late = receive_row_timing(PAIRED_LATE_ROW, 0);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->mode, ReceiveMode::Paired64);
    EXPECT_EQ(late->events.size(), 3u);
    // The late row has no source or teardown, so those stay empty while its format span matches
    // the early row's.
    EXPECT_EQ(late->source_cycles, std::nullopt);
    EXPECT_EQ(late->neutral_cycles, std::nullopt);
    EXPECT_EQ(late->format_start_cycles, 54u);
    EXPECT_EQ(late->format_end_cycles, 118u);
    EXPECT_EQ(late->horizon_cycles, 125u);
}

TEST(ReceiveRowTiming, ControlPairSetsBothControlsOneCycleAfterItStarts) {
    // A source at 1, then at cycle 5 a 43-cycle pair carrying the teardown and the pointer.
    const PlanRow row = row_of({SYNC_EXCHANGE_INSTRUCTION, delay_xpic(0, 0, 5), delay(3),
                                0xF54A0109, 0x19015000, RETURN_INSTRUCTION});
    // Offset 20 shifts everything. The pair's two controls come out as separate events at 26,
    // listed XPIC first, and the horizon counts one cycle for the source word, four for delay(3)
    // and 43 for the pair.
    const auto timing = receive_row_timing(row, 20);
    ASSERT_TRUE(timing.has_value()) << to_string(timing.error());
    const std::vector<ReceiveEvent> events{
        {21, delay_xpic(0, 0, 5), Kind::OrdinarySource},
        {26, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral},
        {26, delay_pic(0, 0, 0x15000), Kind::Pointer},
    };
    EXPECT_EQ(timing->events, events);
    // The pointer operand 0x15000 gives 0x54000, again four times the operand.
    EXPECT_EQ(timing->pointer_address, 0x54000u);
    EXPECT_EQ(timing->horizon_cycles, 20u + 1 + 4 + 43);

    // The pair's PIC selector (bit 27) makes its PIC control a format control, and the payload's
    // flag bit makes the XPIC control a paired one.
    const PlanRow paired = row_of({SYNC_EXCHANGE_INSTRUCTION, 0xF8000000, 0x80000001, delay(9),
                                   delay_pic(0, 1, 0), RETURN_INSTRUCTION});
    const auto paired_timing = receive_row_timing(paired, 0);
    ASSERT_TRUE(paired_timing.has_value()) << to_string(paired_timing.error());
    EXPECT_EQ(paired_timing->mode, ReceiveMode::Paired64);
    EXPECT_EQ(paired_timing->events[0], (ReceiveEvent{1, delay_xpic(0, 1, 0), Kind::PairedSource}));
    EXPECT_EQ(paired_timing->events[1], (ReceiveEvent{1, delay_pic(0, 1, 1), Kind::Format}));
}

TEST(ReceiveRowTiming, Failures) {
    const std::uint32_t source = delay_xpic(0, 0, 5);
    const std::uint32_t teardown = delay_xpic(0, 0, TILE_MUX_EXCHANGE);
    const std::uint32_t pointer = delay_pic(0, 0, 0x14000);
    struct Case {
        PlanRow row;
        std::uint32_t offset;
        ErrorMessage message;
    };
    // The cases in order are: a missing sync, a missing return, and horizon overflow for a plain
    // row and a pair row. Then come a second source, teardown or pointer, two format starts
    // (values 1 and 2) or two format ends (value 0), and format value 3. Last come a paired format
    // lacking its end or its start or ending before it starts, and an ordinary mux lacking its
    // teardown or its source.
    const Case cases[] = {
        {row_of({delay(1), RETURN_INSTRUCTION}), 0, "receive row entry"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, teardown}), 0, "receive row return"},
        {ORDINARY_ROW, U32_MAX, "receive event horizon overflow"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, 0xF54A0109, 0x19015000, RETURN_INSTRUCTION}), U32_MAX,
         "receive event horizon overflow"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, source, pointer, teardown, RETURN_INSTRUCTION}),
         0, "multiple receive sources"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, pointer, teardown, teardown, RETURN_INSTRUCTION}),
         0, "multiple receive teardowns"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, pointer, pointer, teardown, RETURN_INSTRUCTION}),
         0, "multiple receive pointers"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay_pic(0, 1, 1), delay_pic(0, 1, 2),
                 delay_pic(0, 1, 0), RETURN_INSTRUCTION}),
         0, "multiple paired format starts"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay_pic(0, 1, 1), delay_pic(0, 1, 0),
                 delay_pic(0, 1, 0), RETURN_INSTRUCTION}),
         0, "multiple paired format ends"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, delay_pic(0, 1, 3), teardown, RETURN_INSTRUCTION}),
         0, "paired receive format value"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay_xpic(0, 1, 5), delay_pic(0, 1, 1),
                 RETURN_INSTRUCTION}),
         0, "incomplete paired receive format"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay_xpic(0, 1, 5), delay_pic(0, 1, 0),
                 RETURN_INSTRUCTION}),
         0, "incomplete paired receive format"},
        // A format that ends before it starts is never closed (found by fuzzing: its window's
        // source interval came out inverted, from the format start back to the earlier end).
        {row_of({SYNC_EXCHANGE_INSTRUCTION, delay_pic(0, 1, 0), delay_pic(0, 1, 2),
                 delay_xpic(0, 0, 5), RETURN_INSTRUCTION}),
         0, "incomplete paired receive format"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, source, pointer, delay(9), RETURN_INSTRUCTION}), 0,
         "incomplete ordinary receive mux"},
        {row_of({SYNC_EXCHANGE_INSTRUCTION, pointer, teardown, RETURN_INSTRUCTION}), 0,
         "incomplete ordinary receive mux"},
    };
    for (const auto& [row, offset, message] : cases) {
        EXPECT_EQ(receive_row_timing(row, offset).error(), schedule(message)) << message;
    }
}

TEST(ReceiveRowTiming, ShiftingTheBaseEqualsTimingTheRowAtTheOffset) {
    // The offsets include U32_MAX − 125, the largest at which the paired rows' horizon of 125
    // still fits.
    for (const PlanRow& row : {ORDINARY_ROW, PAIRED_EARLY_ROW, PAIRED_LATE_ROW}) {
        const auto base = receive_row_timing(row, 0);
        ASSERT_TRUE(base.has_value());
        for (const std::uint32_t offset : {0u, 1u, 977u, U32_MAX - 125u}) {
            EXPECT_EQ(receive_row_timing_from_base(*base, offset), receive_row_timing(row, offset))
                << offset;
        }
    }
    const auto base = receive_row_timing(ORDINARY_ROW, 0);
    ASSERT_TRUE(base.has_value());
    // ORDINARY_ROW's horizon is 15, so offset U32_MAX − 14 already overflows and U32_MAX − 15
    // reaches exactly U32_MAX.
    EXPECT_EQ(receive_row_timing_from_base(*base, U32_MAX).error(),
              schedule("receive offset overflow"));
    EXPECT_EQ(receive_row_timing_from_base(*base, U32_MAX - 14).error(),
              schedule("receive offset overflow"));
    EXPECT_EQ(receive_row_timing_from_base(*base, U32_MAX - 15)->horizon_cycles, U32_MAX);
}

// ---- receive windows --------------------------------------------------------------------------

class ReceiveWindow : public ::testing::Test {
protected:
    // A fatal assertion in SetUp skips the test body.
    void SetUp() override {
        const auto timing = receive_row_timing(ORDINARY_ROW, 0);
        ASSERT_TRUE(timing.has_value());
        ordinary = *timing;
    }
    // Timing of ORDINARY_ROW at offset 0, shared by every test in this fixture; the failure cases
    // copy and edit it.
    ReceiveRowTiming ordinary;
};

TEST_F(ReceiveWindow, OrdinaryStreamHoldsItsSourceForItsItems) {
    // At offset 100 with 8 items, the payload runs from the pointer at 104 to 112. The teardown
    // moves to 112 − 3 = 109, which also ends the source span, and the horizon stays at the row's
    // 15 + 100 = 115 because that is later.
    const ScheduledReceiverWindow expected{
        .events = {{101, delay_xpic(0, 0, 5), Kind::OrdinarySource},
                   {104, delay_pic(2, 0, 0x14000), Kind::Pointer},
                   {109, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral}},
        .source_start = 101,
        .source_end = 109,
        .payload_start = 104,
        .payload_end = 112,
        .horizon = 115,
        .pointer_address = 0x50000,
    };
    EXPECT_EQ(scheduled_receive_window(ordinary, 100, 8, std::nullopt), expected);
}

TEST_F(ReceiveWindow, TeardownMovesPastThePointerAndEventsStaySorted) {
    // With 40 items the teardown moves from 15 to 41, after the row's own horizon.
    const auto window = scheduled_receive_window(ordinary, 0, 40, std::nullopt);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->events.back(),
              (ReceiveEvent{41, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral}));
    EXPECT_EQ(window->payload_end, 44u);
    EXPECT_EQ(window->horizon, 44u);
    // With 2 items the teardown lands before the pointer and is sorted ahead of it.
    const auto short_window = scheduled_receive_window(ordinary, 0, 2, std::nullopt);
    ASSERT_TRUE(short_window.has_value());
    ASSERT_EQ(short_window->events.size(), 3u);
    EXPECT_EQ(short_window->events[1].kind, Kind::OrdinaryNeutral);
    EXPECT_EQ(short_window->events[1].cycles, 3u);
    EXPECT_EQ(short_window->horizon, 15u);
}

TEST_F(ReceiveWindow, PointerIsDroppedOnlyWhereTheOrdinaryStreamContinues) {
    const auto pointer_count = [&](const std::optional<ReceiveStream>& previous) {
        const auto window = scheduled_receive_window(ordinary, 100, 8, previous);
        EXPECT_TRUE(window.has_value());
        // The projection makes the count compare each event's kind with Pointer.
        return std::ranges::count(window->events, Kind::Pointer, &ReceiveEvent::kind);
    };
    // Only an ordinary previous stream whose next address equals this row's 0x50000 drops the
    // pointer; a paired stream, another address, no address or no previous stream all keep it.
    EXPECT_EQ(pointer_count(ReceiveStream{ReceiveMode::Ordinary, 90, 95, 0x50000}), 0);
    EXPECT_EQ(pointer_count(ReceiveStream{ReceiveMode::Paired64, 90, 95, 0x50000}), 1);
    EXPECT_EQ(pointer_count(ReceiveStream{ReceiveMode::Ordinary, 90, 95, 0x50004}), 1);
    EXPECT_EQ(pointer_count(ReceiveStream{ReceiveMode::Ordinary, 90, 95, std::nullopt}), 1);
    EXPECT_EQ(pointer_count(std::nullopt), 1);
    // The payload interval still comes from the row's pointer event.
    const auto window = scheduled_receive_window(
        ordinary, 100, 8, ReceiveStream{ReceiveMode::Ordinary, 90, 95, 0x50000});
    EXPECT_EQ(window->payload_start, 104u);
    EXPECT_EQ(window->payload_end, 112u);
}

TEST_F(ReceiveWindow, PairedStreamSpansItsFormat) {
    const auto early = receive_row_timing(PAIRED_EARLY_ROW, 0);
    const auto late = receive_row_timing(PAIRED_LATE_ROW, 0);
    ASSERT_TRUE(early.has_value() && late.has_value());
    // Paired timing is shifted by the offset without moving any control. The source moves from 1
    // to 11, the format end from 118 to 128 and the pointer from 56 to 66. The payload ends at 66
    // + 64 = 130, and the horizon moves from 125 to 135.
    const auto window = scheduled_receive_window(*early, 10, 64, std::nullopt);
    ASSERT_TRUE(window.has_value()) << to_string(window.error());
    EXPECT_EQ(window->source_start, 11u);
    EXPECT_EQ(window->source_end, 128u);
    EXPECT_EQ(window->payload_start, 66u);
    EXPECT_EQ(window->payload_end, 130u);
    EXPECT_EQ(window->horizon, 135u);
    std::vector<std::uint32_t> cycles;
    for (const ReceiveEvent& event : window->events) {
        cycles.push_back(event.cycles);
    }
    EXPECT_EQ(cycles, (std::vector<std::uint32_t>{11, 64, 66, 75, 128}));
    // A paired stream keeps its pointer even after an ordinary stream that ends at its address.
    const auto after = scheduled_receive_window(
        *early, 10, 64, ReceiveStream{ReceiveMode::Ordinary, 5, 5, 0x60000});
    // Whole results are compared, so the ordinary previous stream changes nothing for a paired
    // row.
    EXPECT_EQ(after, window);

    const auto late_window = scheduled_receive_window(*late, 0, 64, std::nullopt);
    ASSERT_TRUE(late_window.has_value());
    // With no source event, the late row's source span equals its format span, 54 to 118.
    EXPECT_EQ(late_window->source_start, 54u);
    EXPECT_EQ(late_window->source_end, 118u);
    EXPECT_EQ(late_window->horizon, 125u);
}

TEST_F(ReceiveWindow, Failures) {
    // A row with a source and a teardown but no pointer times without error on its own, and fails
    // only once a window needs the pointer.
    const auto no_pointer = receive_row_timing(
        row_of({SYNC_EXCHANGE_INSTRUCTION, delay_xpic(0, 0, 5), delay(9),
                delay_xpic(0, 0, TILE_MUX_EXCHANGE), RETURN_INSTRUCTION}),
        0);
    ASSERT_TRUE(no_pointer.has_value());
    ReceiveRowTiming no_source = ordinary;
    no_source.source_cycles.reset();
    const auto paired = receive_row_timing(PAIRED_EARLY_ROW, 0);
    ASSERT_TRUE(paired.has_value());
    ReceiveRowTiming no_format_start = *paired;
    no_format_start.format_start_cycles.reset();
    ReceiveRowTiming no_format_end = *paired;
    no_format_end.format_end_cycles.reset();

    struct Case {
        const ReceiveRowTiming* base;
        std::uint32_t offset;
        std::uint32_t received_words;
        ErrorMessage message;
    };
    // For the ordinary row, offset U32_MAX − 14 overflows the horizon of 15. With offset U32_MAX −
    // 15 and 15 items, the teardown at 4 + 15 − 3 = 16 overflows. U32_MAX items overflow the
    // teardown, and U32_MAX − 3 items keep the teardown in range but push the payload end, 4 +
    // U32_MAX − 3, past U32_MAX.
    const Case cases[] = {
        {&ordinary, U32_MAX - 14, 8, "receive offset overflow"},
        {&no_source, 0, 8, "receive source timing"},
        {&ordinary, U32_MAX - 15, 15, "receive source timing overflow"},
        {&ordinary, 0, U32_MAX, "receive source timing overflow"},
        {&ordinary, 0, U32_MAX - 3, "receive payload timing overflow"},
        {&*no_pointer, 0, 8, "receive pointer event"},
        {&no_format_start, 0, 64, "paired receive format start"},
        {&no_format_end, 0, 64, "paired receive format end"},
        // No items: the teardown lands on the source selection.
        {&ordinary, 0, 0, "incompatible simultaneous receive controls"},
    };
    for (const auto& [base, offset, received_words, message] : cases) {
        EXPECT_EQ(scheduled_receive_window(*base, offset, received_words, std::nullopt).error(),
                  schedule(message))
            << message;
    }
}

// Debug forms print numbers in decimal, empty optionals as None and filled ones as Some(value);
// 0x40 shows as 64 and 0x64000005 as 1677721605.
TEST(RowTimingDebugForms, NameEveryField) {
    EXPECT_EQ(to_string(SenderRowTiming{1, 2, 3}),
              "SenderRowTiming { start_cycles: 1, end_cycles: 2, horizon_cycles: 3 }");
    EXPECT_EQ(to_string(ScheduledSenderTiming{1, 2, 3}),
              "ScheduledSenderTiming { payload_start: 1, payload_end: 2, horizon: 3 }");
    EXPECT_EQ(to_string(ReceiveStream{ReceiveMode::Paired64, 4, 5, std::nullopt}),
              "ReceiveStream { mode: Paired64, source_end_cycles: 4, pointer_end_cycles: 5, "
              "next_address: None }");
    // A default ReceiveRowTiming is Ordinary, with no events, every optional empty and horizon 0.
    EXPECT_EQ(to_string(ReceiveRowTiming{}),
              "ReceiveRowTiming { mode: Ordinary, events: [], neutral_cycles: None, "
              "source_cycles: None, format_start_cycles: None, format_end_cycles: None, "
              "pointer_cycles: None, horizon_cycles: 0, pointer_address: None }");
    EXPECT_EQ(to_string(ScheduledReceiverWindow{{{3, 0x64000005, Kind::OrdinarySource}}, 3, 4, 5, 6,
                                                7, 0x40}),
              "ScheduledReceiverWindow { events: [ReceiveEvent { cycles: 3, instruction: "
              "1677721605, kind: OrdinarySource }], source_start: 3, source_end: 4, "
              "payload_start: 5, payload_end: 6, horizon: 7, pointer_address: Some(64) }");
}

} // namespace
} // namespace tarnwick::exchange
