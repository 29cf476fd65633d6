/*
 * Checks the receive-event layer of exchange scheduling: how XPIC and PIC receive controls are
 * classified, printed and compared, which of them may share one cycle, and how single controls and
 * same-cycle pairs encode into send-control words. It also covers how append_receive_events turns
 * a cycle-ordered event list into timed words up to a horizon. In the append cases the first
 * appended word issues at cycle 0, a delay(n) word spans n + 1 cycles, and a control takes effect
 * on the cycle after its word ends. Errors are compared as whole values, so each case pins the
 * exact message as well as the failure.
 */
#include "tarnwick/exchange/receive_events.hpp"

#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::exchange {
namespace {

using instruction::delay;
using instruction::delay_pic;
using instruction::delay_xpic;
using instruction::TILE_MUX_EXCHANGE;
using Kind = ReceiveEventKind;
using Words = std::vector<std::uint32_t>;

// Wraps the schedule error for a message in std::unexpected, so expectations can compare a failing
// std::expected result against it directly.
std::unexpected<ExchangeError> schedule(ErrorMessage message) {
    return schedule_error(message);
}

// The four source and neutral kinds are XPIC controls, and Pointer and Format are PIC controls;
// none of the kinds checked here is both.
static_assert(is_xpic(Kind::OrdinarySource) && is_xpic(Kind::OrdinaryNeutral) &&
              is_xpic(Kind::PairedSource) && is_xpic(Kind::PairedNeutral));
static_assert(!is_pic(Kind::OrdinarySource) && !is_pic(Kind::PairedNeutral));
static_assert(is_pic(Kind::Pointer) && is_pic(Kind::Format));
static_assert(!is_xpic(Kind::Pointer) && !is_xpic(Kind::Format));
// Pins two enumerator values, so reordering ReceiveEventKind stops this file from compiling.
static_assert(static_cast<int>(Kind::Format) == 5 && static_cast<int>(Kind::PairedSource) == 2);

TEST(ReceiveEvent, DebugFormNamesFieldsAndKind) {
    // 0x640 is 1600, which is how the debug form prints the instruction word.
    const ReceiveEvent event{189, 0x640, Kind::OrdinaryNeutral};
    EXPECT_EQ(to_string(event),
              "ReceiveEvent { cycles: 189, instruction: 1600, kind: OrdinaryNeutral }");
    EXPECT_EQ(to_string(Kind::PairedSource), "PairedSource");
    // Equality includes the kind: the same cycle and word with a different kind compare unequal.
    EXPECT_NE(event, (ReceiveEvent{189, 0x640, Kind::OrdinarySource}));
}

// Sharing needs the same cycle and one control from each family, and the argument order does not
// matter.
TEST(ReceiveEvents, CanShareOnlyOnePicAndOneXpicAtTheSameCycle) {
    const ReceiveEvent xpic{7, delay_xpic(0, 0, 3), Kind::OrdinarySource};
    const ReceiveEvent pic{7, delay_pic(0, 0, 3), Kind::Pointer};
    EXPECT_TRUE(receive_events_can_share_instruction(xpic, pic));
    EXPECT_TRUE(receive_events_can_share_instruction(pic, xpic));
    EXPECT_FALSE(receive_events_can_share_instruction(xpic, xpic));
    EXPECT_FALSE(receive_events_can_share_instruction(pic, pic));
    // A PIC plus an XPIC still cannot share when their cycles differ, here 7 and 8.
    EXPECT_FALSE(receive_events_can_share_instruction(xpic, ReceiveEvent{8, pic.instruction, Kind::Format}));
}

// Events are grouped by cycle, and each group must be a single event or a pair that could share an
// instruction; order inside a group is free.
TEST(ValidateReceiveEvents, GroupsOfOneOrOneSharingPair) {
    const ReceiveEvent x5{5, delay_xpic(0, 0, 3), Kind::OrdinarySource};
    const ReceiveEvent p5{5, delay_pic(0, 0, 3), Kind::Pointer};
    const ReceiveEvent x9{9, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral};
    const ReceiveEvent p9{9, delay_pic(0, 1, 0), Kind::Format};
    EXPECT_TRUE(validate_receive_events({}).has_value());
    EXPECT_TRUE(validate_receive_events(std::vector{x5, p9}).has_value());
    // p5 is listed before x5 and is accepted, so a pair need not list its XPIC control first.
    EXPECT_TRUE(validate_receive_events(std::vector{p5, x5, x9, p9}).has_value());
    EXPECT_TRUE(validate_receive_events({p5, x5, x9, p9}).has_value()); // a braced list
    const auto incompatible = schedule("incompatible simultaneous receive controls");
    // Two XPIC controls at cycle 5.
    EXPECT_EQ(validate_receive_events(std::vector{x5, ReceiveEvent{5, x9.instruction, Kind::OrdinaryNeutral}}),
              incompatible);
    // Three controls at cycle 5 are rejected even though the first two form a valid pair.
    EXPECT_EQ(validate_receive_events(std::vector{x5, p5, ReceiveEvent{5, p9.instruction, Kind::Format}}),
              incompatible);
    // Cycle 9 holds a single event, but cycle 5 holds two PIC controls and is rejected.
    EXPECT_EQ(validate_receive_events(std::vector{x9, p5, ReceiveEvent{5, p9.instruction, Kind::Format}}),
              incompatible);
}

// Each control encodes into one word whose count operand accepts 0 to 63; 64 is rejected with its
// own message.
TEST(EncodeSendControl, ReferenceWords) {
    EXPECT_EQ(encode_send_control(5, {0, delay_xpic(3, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral}),
              0x70B00640u);
    EXPECT_EQ(encode_send_control(5, {0, delay_pic(2, 0, 0x14000), Kind::Pointer}), 0x70B94000u);
    EXPECT_EQ(encode_send_control(0, {0, delay_pic(0, 1, 2), Kind::Format}), 0x701C0002u);
    EXPECT_EQ(encode_send_control(63, {0, delay_xpic(9, 1, 0x1FFF), Kind::PairedSource}), 0x77F41FFFu);
    EXPECT_EQ(encode_send_control(64, {0, delay_pic(0, 1, 2), Kind::Format}), schedule("SENDPIC count"));
}

TEST(EncodeSendControlPair, ReferenceWordsInEitherEventOrder) {
    const ReceiveEvent neutral{189, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral};
    const ReceiveEvent pointer{189, delay_pic(0, 0, 0x15000), Kind::Pointer};
    // Both orders must give the same two words, so the encoder picks out the XPIC and PIC events
    // by kind rather than by position.
    const std::pair<std::uint32_t, std::uint32_t> expected{0xF54A0109, 0x19015000};
    EXPECT_EQ(encode_send_control_pair(42, 0x14021, 1, std::vector{neutral, pointer}), expected);
    EXPECT_EQ(encode_send_control_pair(42, 0x14021, 1, std::vector{pointer, neutral}), expected);

    // The PIC selector flag lands in bit 27.
    const ReceiveEvent source{1, delay_xpic(0, 0, 0), Kind::OrdinarySource};
    const ReceiveEvent format{1, delay_pic(0, 1, 1), Kind::Format};
    EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source, format}),
              (std::pair<std::uint32_t, std::uint32_t>{0xF8000000, 0x00000001}));
    // Every field at its largest.
    const ReceiveEvent paired{1, delay_xpic(0xFFF, 1, 0x1FFF), Kind::PairedSource};
    const ReceiveEvent full{1, delay_pic(0x7F, 1, 0x3FFFF), Kind::Format};
    // count_minus_one 63, source 0x3FFFF and control 7 are the largest operands accepted; the
    // Rejections cases below pass one past each.
    EXPECT_EQ(encode_send_control_pair(63, 0x3FFFF, 7, std::vector{full, paired}),
              (std::pair<std::uint32_t, std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(EncodeSendControlPair, Rejections) {
    const ReceiveEvent xpic{10, delay_xpic(0, 0, 4), Kind::OrdinarySource};
    const ReceiveEvent pic{10, delay_pic(0, 0, 4), Kind::Pointer};
    // Same PIC control as pic but one cycle later, so the pair's times disagree.
    const ReceiveEvent late_pic{11, delay_pic(0, 0, 4), Kind::Pointer};
    struct Case {
        std::uint32_t count_minus_one;
        std::uint32_t source;
        std::uint32_t control;
        std::vector<ReceiveEvent> events;
        ErrorMessage message;
    };
    // The first five rows break an operand range or the two-event count, the next two give both
    // events the same family, and the last two put the events on different cycles.
    const Case cases[] = {
        {64, 0, 0, {xpic, pic}, "SENDPICP operand"},
        {0, 0x40000, 0, {xpic, pic}, "SENDPICP operand"},
        {0, 0, 8, {xpic, pic}, "SENDPICP operand"},
        {0, 0, 0, {xpic}, "SENDPICP operand"},
        {0, 0, 0, {xpic, pic, pic}, "SENDPICP operand"},
        {0, 0, 0, {xpic, xpic}, "SENDPICP PIC control"},
        {0, 0, 0, {pic, pic}, "SENDPICP XPIC control"},
        {0, 0, 0, {pic, ReceiveEvent{11, xpic.instruction, Kind::OrdinarySource}}, "SENDPICP event time"},
        {0, 0, 0, {xpic, late_pic}, "SENDPICP event time"},
    };
    for (const auto& [count_minus_one, source, control, events, message] : cases) {
        EXPECT_EQ(encode_send_control_pair(count_minus_one, source, control, events), schedule(message))
            << message;
    }
}

// Bundles the status of append_receive_events with the word list and cycle counter that it extends
// in place.
struct AppendResult {
    Status status;
    Words words;
    std::uint32_t cycles;
};

// Starts from an empty word list at cycle 0, so every case lays out its events from the phase
// entry.
AppendResult append(const std::vector<ReceiveEvent>& events, std::uint32_t horizon, bool align) {
    AppendResult result{{}, {}, 0};
    result.status = append_receive_events(result.words, result.cycles, events, horizon, align);
    return result;
}

TEST(AppendReceiveEvents, SingleEventBecomesATimedWord) {
    // A control at cycle 10 becomes a timed word issued at 0 whose delay spans ten cycles, and
    // then delay(9) spends the remaining ten cycles up to horizon 20.
    const ReceiveEvent event{10, delay_xpic(0, 0, 5), Kind::OrdinarySource};
    const AppendResult result = append({event}, 20, false);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.words, (Words{0x64024005, delay(9)}));
    EXPECT_EQ(result.cycles, 20u);
}

TEST(AppendReceiveEvents, LongGapIsFilledBeforeTheTimedWord) {
    // For the 5000-cycle gap, delay(903) covers 904 cycles and the timed word the remaining 4096,
    // ending on the event.
    const ReceiveEvent xpic{5000, delay_xpic(0, 0, 5), Kind::OrdinarySource};
    const AppendResult result = append({xpic}, 5000, false);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.words, (Words{delay(903), 0x67FFC005}));
    EXPECT_EQ(result.cycles, 5000u);

    // A PIC delay reaches at most 128 cycles.
    const ReceiveEvent pic{200, delay_pic(0, 0, 0x14000), Kind::Pointer};
    const AppendResult pic_result = append({pic}, 200, false);
    ASSERT_TRUE(pic_result.status.has_value());
    // delay(71) spans 72 cycles and the PIC word at its largest delay of 127 spans 128, which
    // together reach cycle 200.
    EXPECT_EQ(pic_result.words, (Words{delay(71), delay_pic(127, 0, 0x14000)}));
}

TEST(AppendReceiveEvents, ControlPairIsASendpicpCappedAtSixtyFourCycles) {
    const std::vector<ReceiveEvent> events{{10, delay_xpic(0, 0, 0x25), Kind::OrdinarySource},
                                           {10, delay_pic(0, 0, 0x14000), Kind::Pointer}};
    // delay(8) fills cycles 0 to 8, and the pair issues at 9 and takes effect at 10. It runs its
    // capped 64 cycles, and delay(26) adds the last 27 cycles to reach 100.
    const AppendResult plain = append(events, 100, false);
    ASSERT_TRUE(plain.status.has_value());
    EXPECT_EQ(plain.words, (Words{delay(8), 0xF7E00000, 0x00954000, delay(26)}));
    EXPECT_EQ(plain.cycles, 100u);

    // With alignment on, delay(8) is split into delay(7) and delay(0), the same nine cycles, which
    // moves the pair's first word from index 1 to the even index 2.
    const AppendResult aligned = append(events, 100, true);
    ASSERT_TRUE(aligned.status.has_value());
    EXPECT_EQ(aligned.words, (Words{delay(7), delay(0), 0xF7E00000, 0x00954000, delay(26)}));
    // plan_event_cycles confirms that the split left the total length at 100.
    EXPECT_EQ(plan_event_cycles(aligned.words), 100u);
}

TEST(AppendReceiveEvents, ControlPairEndsOneCycleBeforeTheNextEvent) {
    // Pair at 10 issued at 9; the next event at 20 would be issued at 19, so the pair covers 10.
    const std::vector<ReceiveEvent> events{
        {10, delay_xpic(0, 0, 0x25), Kind::OrdinarySource},
        {10, delay_pic(0, 0, 0x14000), Kind::Pointer},
        {20, delay_xpic(0, 0, TILE_MUX_EXCHANGE), Kind::OrdinaryNeutral},
        {20, delay_pic(0, 1, 0), Kind::Format},
    };
    // The first pair runs from cycle 9 to 18, ten cycles, and the second from 19 up to horizon 30,
    // eleven cycles; neither needs a closing delay.
    const AppendResult result = append(events, 30, false);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.words, (Words{delay(8), 0xF1200000, 0x00954000, 0xF9400000, 0x19000000}));
    EXPECT_EQ(result.cycles, 30u);
}

TEST(AppendReceiveEvents, PairRightAfterATimedWordWithoutACycleToAlignItFails) {
    // A pointer at e and a pair at e + 1, issued at e: no cycle between them for the extra delay
    // word that the pair's even index needs. The pair does not align (the phase search then tries
    // the next offset); no earlier word gives up a cycle for it.
    const std::vector<ReceiveEvent> pair{{3, delay_xpic(0, 0, 5), Kind::OrdinarySource},
                                         {3, delay_pic(0, 1, 0), Kind::Format}};
    // delay_pic(1) fills cycles 0 and 1 for the pointer at 2, which leaves the pair to issue at 2
    // from the odd index 1.
    const AppendResult near = append({{2, delay_pic(0, 0, 2), Kind::Pointer}, pair[0], pair[1]}, 9, true);
    EXPECT_EQ(near.status, schedule("SENDPICP instruction alignment"));

    // Far from the phase entry, too.
    const std::uint32_t e = 600002;
    std::vector<ReceiveEvent> far{{e, delay_pic(0, 0, 2), Kind::Pointer}, pair[0], pair[1]};
    // Both pair events move together, so they still share a cycle.
    far[1].cycles = far[2].cycles = e + 1;
    EXPECT_EQ(append(far, e + 7, true).status, schedule("SENDPICP instruction alignment"));

    // One cycle later the pair has a cycle for its delay word, and aligns.
    const auto pair_words = encode_send_control_pair(5, 0, 0, pair);
    ASSERT_TRUE(pair_words.has_value());
    std::vector<ReceiveEvent> later = pair;
    later[0].cycles = later[1].cycles = 4;
    later.insert(later.begin(), ReceiveEvent{2, delay_pic(0, 0, 2), Kind::Pointer});
    const AppendResult aligned = append(later, 9, true);
    ASSERT_TRUE(aligned.status.has_value());
    // The pointer word keeps cycles 0 and 1, and delay(0) takes cycle 2, which puts the pair at
    // index 2.
    EXPECT_EQ(aligned.words, (Words{delay_pic(1, 0, 2), delay(0), pair_words->first, pair_words->second}));
    EXPECT_EQ(aligned.cycles, 9u);
}

TEST(AppendReceiveEvents, Failures) {
    const ReceiveEvent xpic0{0, delay_xpic(0, 0, 5), Kind::OrdinarySource};
    const ReceiveEvent pic0{0, delay_pic(0, 0, 5), Kind::Pointer};
    const ReceiveEvent xpic10{10, delay_xpic(0, 0, 5), Kind::OrdinarySource};
    const ReceiveEvent pic10{10, delay_pic(0, 0, 5), Kind::Pointer};
    struct Case {
        std::vector<ReceiveEvent> events;
        std::uint32_t horizon;
        ErrorMessage message;
    };
    // Each row breaks one rule. A control at cycle 0 has no earlier cycle to issue in, and a pair
    // there hits the phase entry. A horizon before the event breaks delay order, and a plain delay
    // word is not a timed event. Cycles must not go backwards, horizons 8 and 9 leave a pair at 10
    // no room, and a same-cycle group must be exactly one XPIC and one PIC.
    const Case cases[] = {
        {{xpic0}, 10, "receive control issue interval"},
        {{xpic0, pic0}, 10, "receive control at phase entry"},
        {{xpic10}, 5, "plan delay order"},
        {{ReceiveEvent{10, delay(0), Kind::OrdinarySource}}, 20, "receive timed event"},
        {{xpic10, ReceiveEvent{3, delay_pic(0, 0, 5), Kind::Pointer}}, 20, "receive event order"},
        {{xpic10, ReceiveEvent{10, delay_pic(0, 0, 5), Kind::Pointer}, pic0}, 20, "receive control order"},
        {{xpic10, pic10}, 8, "receive control order"},
        {{xpic10, pic10}, 9, "empty SENDPICP interval"},
        {{xpic10, pic10, ReceiveEvent{10, delay_pic(0, 1, 0), Kind::Format}}, 20, "SENDPICP operand"},
        {{xpic10, ReceiveEvent{10, delay_xpic(0, 0, 6), Kind::OrdinarySource}}, 20,
         "SENDPICP PIC control"},
    };
    for (const auto& [events, horizon, message] : cases) {
        EXPECT_EQ(append(events, horizon, false).status, schedule(message)) << message;
    }
    // Alignment errors of the fill pass through: a pair at cycle 1 after an odd program.
    Words words{instruction::SYNC_EXCHANGE_INSTRUCTION};
    std::uint32_t cycles = 0;
    const std::vector<ReceiveEvent> pair{{1, delay_xpic(0, 0, 5), Kind::OrdinarySource},
                                         {1, delay_pic(0, 0, 5), Kind::Pointer}};
    // The SYNC word already in the list means that the pair, which must issue at cycle 0 for an
    // event at 1, lands on the odd index 1 with no earlier cycle to spend on a delay word.
    EXPECT_EQ(append_receive_events(words, cycles, pair, 10, true),
              schedule("SENDPICP instruction alignment"));
}

} // namespace
} // namespace tarnwick::exchange
