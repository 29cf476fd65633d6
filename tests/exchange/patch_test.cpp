/*
 * Tests for the functions that write addresses and timing into exchange plan rows. They cover
 * writing the data address of a sender's first plain send and of a receiver's first pointer
 * control, and finishing a point-to-point receiver row by dropping its leading patch index. They
 * also cover shifting a plan later by inserting delay words after the sync, and clearing address
 * fields so that rows compare equal without their addresses. Rows come from the multicast and
 * point-to-point planners on the v600 topology, or are written by hand. Almost every rejection
 * case also checks that the row or word is left exactly as it was.
 */
#include "tarnwick/exchange/patch.hpp"

#include "tarnwick/exchange/multicast.hpp"
#include "tarnwick/exchange/point_to_point.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <random>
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
using Tiles = std::vector<std::uint16_t>;

// Built once on first use and shared by every test here, since the topology is only read.
const topology::Topology& v600() {
    static const topology::Topology topology = topology::Topology::v600();
    return topology;
}

// Wraps schedule_error so that an expected schedule failure can be compared with EXPECT_EQ against
// a function's result.
std::unexpected<ExchangeError> schedule(ErrorMessage message) {
    return schedule_error(message);
}
// The Address error that the patch functions return, carrying the byte address they refused.
std::unexpected<ExchangeError> address(std::uint32_t byte_address) {
    return std::unexpected(ExchangeError(ExchangeError::Address{byte_address}));
}

// The rows of multicast(0, [274], 65, 0).
constexpr PlanRow MULTICAST_SENDER{0x41800003, 0x40A00016, 0x7FE00001, 0x70000001, 0x43A00000};
// Word 2 of this row is the first pointer control; the receiver tests show it equals delay_pic(51,
// 0, address) after patching.
constexpr PlanRow MULTICAST_RECEIVER{0x41800003, 0x64000000, 0x61994000, 0x64030640, 0x40A00038,
                                     0x43A00000};

// 0x52040 / 4 gives word address 0x14810, and shifted left by 3 that is 0xA4080. OR-ed into
// 0x7FE00001 this gives 0x7FEA4081. Word 3, the send with offset, is left alone.
TEST(PatchSenderAddress, WritesTheFirstPlainSendOnly) {
    PlanRow row = MULTICAST_SENDER;
    ASSERT_TRUE(patch_sender_address(row, 0x52040).has_value());
    EXPECT_EQ(row[2] & 0x1FFFF8u, 0xA4080u); // word address 0x14810 in bits 20..3
    EXPECT_EQ(row[2], 0x7FEA4081u);
    PlanRow expected = MULTICAST_SENDER;
    expected[2] = row[2];
    EXPECT_EQ(row, expected); // the send with offset keeps its relative offset

    // Patching again replaces the address.
    ASSERT_TRUE(patch_sender_address(row, 0).has_value());
    // The field is replaced rather than OR-ed, so writing address 0 clears it and restores the
    // original row, whose field was zero.
    EXPECT_EQ(row, MULTICAST_SENDER);
}

// Low bits 5 select eight-byte items, so the field counts items: 0x50000 / 8 = 0xA000, which
// shifted left by 3 puts 0x50000 into the word. 0x50004 is not a multiple of 8, so it is refused
// and the row is left unchanged.
TEST(PatchSenderAddress, PairedSendsCountEightByteItems) {
    const PlanRow paired{SYNC_EXCHANGE_INSTRUCTION, 0x40A0001E, 0x7FE00005, RETURN_INSTRUCTION};
    PlanRow row = paired;
    ASSERT_TRUE(patch_sender_address(row, 0x50000).has_value());
    EXPECT_EQ(row[2], 0x7FE50005u); // item address 0xA000
    row = paired;
    EXPECT_EQ(patch_sender_address(row, 0x50004), address(0x50004));
    EXPECT_EQ(row, paired);
}

// With no plain send to write, the error names the requested byte address.
TEST(PatchSenderAddress, RowWithoutAPlainSendFails) {
    // A send with offset alone does not count.
    PlanRow row{SYNC_EXCHANGE_INSTRUCTION, 0x70000001, RETURN_INSTRUCTION};
    const PlanRow before = row;
    EXPECT_EQ(patch_sender_address(row, 0x100), address(0x100));
    EXPECT_EQ(row, before);
}

// Worked case: 0xFFFFC / 4 = 0x3FFFF, which shifted left by 3 is 0x1FFFF8, and OR-ed in that gives
// 0x785FFFFB. For the SENDPICP case, 0x50084 / 4 = 0x14021, giving 0xA0108 | 1. The last case
// shows that byte address 0 clears a full field.
TEST(PatchSenderInstruction, AcceptsSendsAndSendingControlPairs) {
    struct Case {
        std::uint32_t word;
        std::uint32_t byte_address;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0x78400003, 0xFFFFC, 0x785FFFFB},  // largest word address 0x3FFFF
        {0x78400005, 0x1FFFF8, 0x785FFFFD}, // largest item address with 8-byte items
        {0xF0000001, 0x50084, 0xF00A0109},  // SENDPICP with send control 1: word address 0x14021
        {0xF8000006, 0x50000, 0xF8050006},  // SENDPICP with a paired control: 8-byte items
        {0x785FFFFB, 0, 0x78400003},
    };
    for (const auto& [word, byte_address, expected] : cases) {
        std::uint32_t patched = word;
        // The word is printed in hex so that a failing case can be picked out of the table.
        ASSERT_TRUE(patch_sender_instruction(patched, byte_address).has_value()) << std::hex << word;
        EXPECT_EQ(patched, expected) << std::hex << word;
    }
}

// The two 0x40000 cases sit one past the largest field value, 0x3FFFF, reached in words or in
// eight-byte items. 0x102 and 0x104 are not multiples of the item size.
TEST(PatchSenderInstruction, RejectionsLeaveTheWordUnchanged) {
    struct Case {
        std::uint32_t word;
        std::uint32_t byte_address;
    };
    const Case cases[] = {
        {0xF0000000, 0x100},       // SENDPICP without a send control
        {0x70000001, 0x100},       // send with offset
        {0x70B00640, 0x100},       // SENDPIC
        {delay(4), 0x100},         // not a send at all
        {SYNC_EXCHANGE_INSTRUCTION, 0x100},
        {0x78400003, 0x102},       // misaligned words
        {0x78400003, 0x100000},    // word address 0x40000
        {0x78400005, 0x104},       // misaligned items
        {0x78400005, 0x200000},    // item address 0x40000
        {0xF0000004, 0x104},
    };
    for (const auto& [word, byte_address] : cases) {
        std::uint32_t patched = word;
        EXPECT_EQ(patch_sender_instruction(patched, byte_address), address(byte_address))
            << std::hex << word << " " << byte_address;
        EXPECT_EQ(patched, word);
    }
}

// The field holds a word address in bits 17..0: 0x53080 / 4 = 0x14C20 and 0x8F000 / 4 = 0x23C00.
// The second write replaces the first, and comparing with delay_pic(51, 0, 0x23C00) shows that no
// other bits change.
TEST(PatchReceiverAddress, WritesTheFirstPointerControl) {
    PlanRow row = MULTICAST_RECEIVER;
    ASSERT_TRUE(patch_receiver_address(row, 0x53080).has_value());
    EXPECT_EQ(row[2] & 0x3FFFFu, 0x14C20u);
    ASSERT_TRUE(patch_receiver_address(row, 0x8F000).has_value());
    EXPECT_EQ(row[2] & 0x3FFFFu, 0x23C00u);
    PlanRow expected = MULTICAST_RECEIVER;
    expected[2] = delay_pic(51, 0, 0x23C00);
    EXPECT_EQ(row, expected);

    // After a successful write, an out-of-range address (word 0x40000) or a misaligned one is
    // refused, and the earlier address stays in place.
    const PlanRow before = row;
    EXPECT_EQ(patch_receiver_address(row, 0x100000), address(0x100000));
    EXPECT_EQ(patch_receiver_address(row, 0x53082), address(0x53082));
    EXPECT_EQ(row, before);
    // 0xFFFFC is the largest byte address accepted, filling the field with 0x3FFFF.
    ASSERT_TRUE(patch_receiver_address(row, 0xFFFFC).has_value());
    EXPECT_EQ(row[2] & 0x3FFFFu, 0x3FFFFu);
}

TEST(PatchReceiverAddress, SkipsFormatControlsAndFindsSendpicpPointers) {
    // Format controls first, then a format SENDPICP whose payload reads like a pointer PIC delay,
    // then a pointer SENDPICP.
    const PlanRow row{SYNC_EXCHANGE_INSTRUCTION,
                      delay_pic(52, 1, 1),
                      0xF8200000,
                      delay_pic(0, 0, 0x1234),
                      0xF0200000,
                      0x19014000,
                      delay_pic(3, 0, 0x777),
                      RETURN_INSTRUCTION};
    // Only word 5, the payload of the pointer SENDPICP in word 4, changes: 0x60000 / 4 = 0x18000
    // replaces 0x14000. Word 3 is the format SENDPICP's payload and is skipped. The later pointer
    // delay_pic in word 6 is not touched, so only the first pointer is written.
    PlanRow patched = row;
    ASSERT_TRUE(patch_receiver_address(patched, 0x60000).has_value());
    PlanRow expected = row;
    expected[5] = 0x19018000;
    EXPECT_EQ(patched, expected);

    // Only format controls: no pointer.
    PlanRow formats{SYNC_EXCHANGE_INSTRUCTION, delay_pic(52, 1, 1), delay_pic(3, 1, 0), RETURN_INSTRUCTION};
    const PlanRow formats_before = formats;
    EXPECT_EQ(patch_receiver_address(formats, 0x60000), address(0x60000));
    EXPECT_EQ(formats, formats_before);

    // A pointer SENDPICP in the last word has no payload to patch.
    PlanRow truncated{SYNC_EXCHANGE_INSTRUCTION, 0, 0, 0, 0, 0, 0, 0, 0xF0200000};
    const PlanRow truncated_before = truncated;
    // A SENDPICP with no word after it is a schedule error, not an address error.
    EXPECT_EQ(patch_receiver_address(truncated, 0x60000), schedule("truncated SENDPICP payload"));
    EXPECT_EQ(truncated, truncated_before);
}

// The unfinished receiver row begins with a patch index. Finishing drops it, so words 2..7 are the
// unfinished words 3..8 moved one place earlier. Word 1 then carries sender value 9 in
// delay_xpic(112, 0, 9), and the freed last word is 0. Timing is unchanged.
TEST(FinalizePointReceiver, DropsThePatchIndexAndSelectsTheSender) {
    const auto point = point_to_point(v600(), 274, 1286, 64);
    ASSERT_TRUE(point.has_value());
    const PlanRow& unfinished = point->receivers.at(0);
    const auto finished = finalize_point_receiver(unfinished, 9);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ((*finished)[0], SYNC_EXCHANGE_INSTRUCTION);
    EXPECT_EQ((*finished)[1], delay_xpic(112, 0, 9));
    EXPECT_EQ((*finished)[5], RETURN_INSTRUCTION);
    EXPECT_EQ((*finished)[8], 0u);
    for (std::size_t word = 2; word < 8; ++word) {
        EXPECT_EQ((*finished)[word], unfinished[word + 1]);
    }
    EXPECT_EQ(plan_event_cycles(*finished), plan_event_cycles(unfinished));
}

// Word 0 is the patch index and must be at most 7: with index 7 the value 5 lands in word 7 of the
// finished row. Sender values must be below 0x2000, and index 8 or 0xFFFFFFFF is refused.
TEST(FinalizePointReceiver, Rejections) {
    PlanRow row{1, SYNC_EXCHANGE_INSTRUCTION, delay_xpic(112, 0, 0), RETURN_INSTRUCTION};
    EXPECT_TRUE(finalize_point_receiver(row, 0x1FFF).has_value());
    EXPECT_EQ(finalize_point_receiver(row, 0x2000), schedule("point receiver patch index"));
    row[0] = 7;
    EXPECT_EQ((*finalize_point_receiver(row, 5))[7], 5u);
    row[0] = 8;
    EXPECT_EQ(finalize_point_receiver(row, 5), schedule("point receiver patch index"));
    row[0] = 0xFFFFFFFF;
    EXPECT_EQ(finalize_point_receiver(row, 5), schedule("point receiver patch index"));
}

// Each delay(n) word adds n + 1 cycles, up to 0x80000 per word. So 524358 = (0x7FFFF + 1) + (69 +
// 1) needs two words. The words after the sync move two places later, and the comparison stops two
// short of the end because the row keeps its length.
TEST(OffsetPlan, InsertsDelaysAfterTheSync) {
    const auto plan = multicast(v600(), 0, Tiles{1, 2}, 4096, 0);
    ASSERT_TRUE(plan.has_value());
    for (const PlanRow& original : {plan->sender, plan->receivers[0]}) {
        PlanRow row = original;
        ASSERT_TRUE(offset_plan(row, 524358).has_value());
        EXPECT_EQ(row[0], SYNC_EXCHANGE_INSTRUCTION);
        EXPECT_EQ(row[1], delay(0x7FFFF));
        EXPECT_EQ(row[2], delay(69));
        EXPECT_TRUE(std::equal(original.begin() + 1, original.end() - 2, row.begin() + 3));
        EXPECT_EQ(*plan_event_cycles(row), *plan_event_cycles(original) + 524358);
    }
}

// A zero offset succeeds at once, even on a row with no sync or return.
TEST(OffsetPlan, ZeroCyclesLeavesAnyRowUntouched) {
    PlanRow row{5, 6, 7};
    ASSERT_TRUE(offset_plan(row, 0).has_value());
    EXPECT_EQ(row, (PlanRow{5, 6, 7}));
}

// The full row has its return in the last word, so there are no free words and
// PlanOffsetRange{requested 1, available 0}. The six-delay row has its return at word 6, so two
// free words give 2 × 0x80000 = 1048576 cycles. These fill both words with delay(0x7FFFF) and push
// the return to word 8.
TEST(OffsetPlan, FreeWordsBoundTheOffset) {
    PlanRow full{SYNC_EXCHANGE_INSTRUCTION, delay(1), delay(1), delay(1), delay(1),
                 delay(1), delay(1), delay(1), RETURN_INSTRUCTION};
    const PlanRow full_before = full;
    EXPECT_EQ(offset_plan(full, 1),
              std::unexpected(ExchangeError(ExchangeError::PlanOffsetRange{1, 0})));
    EXPECT_EQ(full, full_before);

    const PlanRow six{SYNC_EXCHANGE_INSTRUCTION, delay(1), delay(1), delay(1), delay(1), delay(1),
                      RETURN_INSTRUCTION};
    PlanRow row = six;
    ASSERT_TRUE(offset_plan(row, 1048576).has_value());
    EXPECT_EQ(row[1], delay(0x7FFFF));
    EXPECT_EQ(row[2], delay(0x7FFFF));
    EXPECT_EQ(row[8], RETURN_INSTRUCTION);
    row = six;
    EXPECT_EQ(offset_plan(row, 1048577),
              std::unexpected(ExchangeError(ExchangeError::PlanOffsetRange{1048577, 1048576})));
    // 0xFFFFFFFF is refused with the same capacity, so a huge request is not split into
    // wrapped-around delays.
    EXPECT_EQ(offset_plan(row, 0xFFFFFFFF),
              std::unexpected(ExchangeError(ExchangeError::PlanOffsetRange{0xFFFFFFFF, 1048576})));
    EXPECT_EQ(row, six);
}

// Word 0 must be the sync ("plan offset entry") and the row must contain a return ("plan offset
// return"). On failure the row is unchanged.
TEST(OffsetPlan, NeedsTheSyncAndTheReturn) {
    PlanRow no_sync{delay(3), RETURN_INSTRUCTION};
    EXPECT_EQ(offset_plan(no_sync, 5), schedule("plan offset entry"));
    EXPECT_EQ(no_sync, (PlanRow{delay(3), RETURN_INSTRUCTION}));
    PlanRow no_return{SYNC_EXCHANGE_INSTRUCTION, delay(3)};
    EXPECT_EQ(offset_plan(no_return, 5), schedule("plan offset return"));
    EXPECT_EQ(no_return, (PlanRow{SYNC_EXCHANGE_INSTRUCTION, delay(3)}));
}

// A fixed seed keeps the 300 samples the same on every run. Tiles are drawn from 0..1471, and a
// receiver equal to the sender is moved to the next tile modulo 1472.
TEST(OffsetPlan, LengthensEveryRowByExactlyTheOffset) {
    std::mt19937 random(0x24);
    std::uniform_int_distribution<std::uint16_t> tile(0, 1471);
    std::uniform_int_distribution<std::uint32_t> count_of(1, 4148);
    for (int sample = 0; sample < 300; ++sample) {
        const std::uint16_t sender = tile(random);
        std::uint16_t receiver = tile(random);
        if (receiver == sender) {
            receiver = static_cast<std::uint16_t>((receiver + 1) % 1472);
        }
        const std::uint32_t count = count_of(random);
        const auto plan = multicast(v600(), sender, Tiles{receiver}, count, 0);
        ASSERT_TRUE(plan.has_value());
        for (const PlanRow& original : {plan->sender, plan->receivers[0]}) {
            const auto end = static_cast<std::size_t>(
                std::ranges::find(original, RETURN_INSTRUCTION) - original.begin());
            // Each word after the return gives 0x80000 cycles: a return at word 5 leaves three
            // words, 1572864 cycles. Every fifth sample asks for exactly the capacity to reach the
            // boundary, and capacity + 1 must always be refused.
            const auto capacity = static_cast<std::uint32_t>(8 - end) * 0x80000u;
            std::uniform_int_distribution<std::uint32_t> cycles_of(1, capacity);
            const std::uint32_t cycles = sample % 5 == 0 ? capacity : cycles_of(random);
            PlanRow row = original;
            ASSERT_TRUE(offset_plan(row, cycles).has_value()) << cycles;
            EXPECT_EQ(*plan_event_cycles(row), *plan_event_cycles(original) + cycles);
            row = original;
            EXPECT_EQ(offset_plan(row, capacity + 1),
                      std::unexpected(ExchangeError(ExchangeError::PlanOffsetRange{capacity + 1, capacity})));
        }
    }
}

// The send and the SENDPICP lose bits 20..3. The SENDPICP's payload 0x19015000 loses its pointer
// operand and becomes 0x19000000.
TEST(NormalizedExchangeAddressWords, ClearsEveryAddressField) {
    const std::uint32_t send = *instruction::encode_send(1, 3, 106568);
    const std::vector<std::uint32_t> row{SYNC_EXCHANGE_INSTRUCTION, send, 0xF0ED0253, 0x19015000,
                                         RETURN_INSTRUCTION};
    EXPECT_EQ(normalized_exchange_address_words(row),
              (std::vector<std::uint32_t>{SYNC_EXCHANGE_INSTRUCTION, send & ~0x1FFFF8u,
                                          0xF0ED0253 & ~0x1FFFF8u, 0x19000000, RETURN_INSTRUCTION}));
}

// Only pointer operands are cleared; format, selection and offset operands are kept, and so is
// anything without a following payload. An empty row gives an empty result.
TEST(NormalizedExchangeAddressWords, KeepsControlsThatAreNotAddresses) {
    const std::vector<std::uint32_t> row{
        0xF8ED0250,             // SENDPICP without send control, format PIC: untouched
        0x19015000,             // its payload: format operand kept
        0x70B94123,             // SENDPIC pointer (selector 2): operand cleared
        0x70BD4123,             // SENDPIC format (selector 3): kept
        0x70B00640,             // SENDPIC XPIC: kept
        delay_pic(3, 0, 0x777), // pointer: cleared
        delay_pic(3, 1, 2),     // format: kept
        delay_xpic(3, 0, 0x25), // selection: kept
        0x70001239,             // send with offset: kept
        0xF0200000,             // pointer SENDPICP in the last word: nothing after it
    };
    EXPECT_EQ(normalized_exchange_address_words(row),
              (std::vector<std::uint32_t>{0xF8ED0250, 0x19015000, 0x70B80000, 0x70BD4123, 0x70B00640,
                                          delay_pic(3, 0, 0), delay_pic(3, 1, 2), delay_xpic(3, 0, 0x25),
                                          0x70001239, 0xF0200000}));
    EXPECT_TRUE(normalized_exchange_address_words({}).empty());
}

// Two receiver rows written with different addresses differ word for word, yet they normalize to
// the same words, so a plan's shape can be compared apart from its buffers.
TEST(NormalizedExchangeAddressWords, PatchedRowsCompareEqualWithoutAddresses) {
    PlanRow left = MULTICAST_RECEIVER;
    PlanRow right = MULTICAST_RECEIVER;
    ASSERT_TRUE(patch_receiver_address(left, 0x60000).has_value());
    ASSERT_TRUE(patch_receiver_address(right, 0x8F000).has_value());
    EXPECT_NE(left, right);
    EXPECT_EQ(normalized_exchange_address_words(left), normalized_exchange_address_words(right));
    EXPECT_EQ(normalized_exchange_address_words(left)[3], TILE_MUX_EXCHANGE | 0x64030000u);
}

} // namespace
} // namespace tarnwick::exchange
