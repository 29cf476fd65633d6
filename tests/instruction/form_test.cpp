/*
 * Tests the instruction word encoders, the decoder and the formatter against one another. A table
 * pairs raw words with the encoder calls that should produce them, their decoded form and their
 * text, and each row is checked through encode, decode, re-encode and format. A descriptor-driven
 * test fills every field of every form at its limits. Sequence tests check that decode_words reads
 * the word after a SENDPICP first word as its payload, and the send-control accessors must recover
 * the control fields of the delay words a send was built from.
 */
#include "tarnwick/instruction.hpp"
#include "tarnwick/instruction/decode.hpp"
#include "tarnwick/instruction/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::instruction {
namespace {

// One word of each form (a few of some): the word, the call that makes it, its form and its text.
struct FormCase {
    // The raw word that the call must produce.
    Word word;
    // The call's result; a constant such as RETURN_INSTRUCTION converts into it, so every row goes
    // through the same has_value check.
    Result<Word> call;
    // Source text of the call, which SCOPED_TRACE shows when a row fails.
    std::string_view call_text;
    Form form;
    // Expected output of format_instruction.
    std::string_view text;
};

// Delay texts show the count plus one as cycles, and a count of 0 reads as the singular "1 cycle".
const FormCase FORM_CASES[] = {
    {0x19FFFFFF, encode_setzi_m(15, 0xFFFFF), "encode_setzi_m(15, 0xFFFFF)", Form::Setzi,
     "setzi m15, 0xfffff"},
    {0x19270000, setzi_m(2, 0x70000), "setzi_m(2, 0x70000)", Form::Setzi, "setzi m2, 0x70000"},
    {0x18A13040, encode_call_m_immediate(10, 0x4C100), "encode_call_m_immediate(10, 0x4C100)",
     Form::Call, "call m10, 0x4c100"},
    {0x13013040, encode_brz_m_immediate(0, 0x4C100), "encode_brz_m_immediate(0, 0x4C100)",
     Form::Brz, "brz m0, 0x4c100"},
    {0x01B8F001, encode_ld32_m_immediate(8, 11, 15, 1), "encode_ld32_m_immediate(8, 11, 15, 1)",
     Form::Ld32, "ld32 m8, m11, m15, 1"},
    {0x4FB2F000, encode_st32_m_immediate(2, 11, 15, 0), "encode_st32_m_immediate(2, 11, 15, 0)",
     Form::St32, "st32 m2, m11, m15, 0"},
    {0x22BBFFE0, encode_add_m_immediate(11, 11, -32), "encode_add_m_immediate(11, 11, -32)",
     Form::Add, "add m11, m11, -32"},
    {0x22007FFF, encode_add_m_immediate(0, 0, 32767), "encode_add_m_immediate(0, 0, 32767)",
     Form::Add, "add m0, m0, 32767"},
    {0x42800001, encode_and_m_immediate(0, 8, 1), "encode_and_m_immediate(0, 8, 1)", Form::And,
     "and m0, m8, 0x1"},
    {0x427AA002, encode_shl_m_immediate(10, 7, 2), "encode_shl_m_immediate(10, 7, 2)", Form::Shl,
     "shl m10, m7, 2"},
    {0x43000000, encode_br_m(0), "encode_br_m(0)", Form::Br, "br m0"},
    {0x43A00000, RETURN_INSTRUCTION, "RETURN_INSTRUCTION", Form::Br, "br m10 (return)"},
    {0x438080A6, encode_put_special_m(0xA6, 8), "encode_put_special_m(0xA6, 8)", Form::Put,
     "put 0xa6 (incoming dcount), m8"},
    {0x43F080A7, encode_put_special_m(0xA7, 15), "encode_put_special_m(0xA7, 15)", Form::Put,
     "put 0xa7 (incoming delta), m15"},
    {0x43308010, encode_put_special_m(0x10, 3), "encode_put_special_m(0x10, 3)", Form::Put,
     "put 0x10, m3"},
    {0x40A00007, delay(7), "delay(7)", Form::Delay, "delay 8 cycles"},
    {0x40A00000, delay(0), "delay(0)", Form::Delay, "delay 1 cycle"},
    {0x61800000, delay_pic(48, 0, 0), "delay_pic(48, 0, 0)", Form::DelayPic,
     "delay 49 cycles, then pic pointer 0x00000 (byte 0x00000)"},
    {0x61A40001, delay_pic(52, 1, 1), "delay_pic(52, 1, 1)", Form::DelayPic,
     "delay 53 cycles, then pic format 1"},
    {0x641C0000, delay_xpic(112, 0, 0), "delay_xpic(112, 0, 0)", Form::DelayXpic,
     "delay 113 cycles, then xpic 0x0000 (select physical tile 0)"},
    {0x64008640, delay_xpic(2, 0, TILE_MUX_EXCHANGE), "delay_xpic(2, 0, TILE_MUX_EXCHANGE)",
     Form::DelayXpic, "delay 3 cycles, then xpic 0x0640 (neutral)"},
    {0x64002005, delay_xpic(0, 1, 5), "delay_xpic(0, 1, 5)", Form::DelayXpic,
     "delay 1 cycle, then xpic 0x2005 (select physical tile 5, paired)"},
    {0x782A03CB, encode_send(1, 3, 82041), "encode_send(1, 3, 82041)", Form::Send,
     "send 2 words from 0x501e4, direction 3"},
    {0x766FC001, send_off(4083, 1, 0), "send_off(4083, 1, 0)", Form::SendOff,
     "send-off 4084 words, offset 0, direction 1"},
    {0x70B00640, send_control_xpic(5, delay_xpic(3, 0, TILE_MUX_EXCHANGE)),
     "send_control_xpic(5, delay_xpic(3, 0, TILE_MUX_EXCHANGE))", Form::SendControl,
     "sendpic 6 words; xpic 0x0640 (neutral)"},
    {0x70B94000, send_control_pic(5, delay_pic(2, 0, 0x14000)),
     "send_control_pic(5, delay_pic(2, 0, 0x14000))", Form::SendControl,
     "sendpic 6 words; pic pointer 0x14000 (byte 0x50000)"},
    {0x701C0002, send_control_pic(0, delay_pic(0, 1, 2)), "send_control_pic(0, delay_pic(0, 1, 2))",
     Form::SendControl, "sendpic 1 word; pic format 2"},
    {0xF54A0109, send_control_pair_first(42, 0x14021, 1, delay_pic(0, 0, 0x15000)),
     "send_control_pair_first(42, 0x14021, 1, delay_pic(0, 0, 0x15000))", Form::SendControlPair,
     "sendpicp 43 words from 0x50084, direction 1; pic pointer, controls in the next word"},
    {0xF8000000, send_control_pair_first(0, 0, 0, delay_pic(0, 1, 1)),
     "send_control_pair_first(0, 0, 0, delay_pic(0, 1, 1))", Form::SendControlPair,
     "sendpicp 1 word from 0x00000, direction 0; pic format, controls in the next word"},
    {0x41800003, SYNC_EXCHANGE_INSTRUCTION, "SYNC_EXCHANGE_INSTRUCTION", Form::Sync,
     "sync zone 3 (exchange)"},
    {0x41800001, sync_instruction(1), "sync_instruction(1)", Form::Sync, "sync zone 1"},
    {0x41801001, checkpoint_instruction(1), "checkpoint_instruction(1)", Form::Checkpoint,
     "checkpoint 1"},
    {0x40C00000, INACTIVE_EXCHANGE_INSTRUCTION, "INACTIVE_EXCHANGE_INSTRUCTION",
     Form::InactiveExchange, "inactive exchange"},
};

TEST(InstructionForm, EveryFormEncodesDecodesAndFormats) {
    for (const FormCase& c : FORM_CASES) {
        SCOPED_TRACE(c.call_text);
        ASSERT_TRUE(c.call.has_value());
        // Comparing with the table word checks the encoder; re-encoding the decoded record must
        // give the same word back, so a decoder that drops a field fails even if the text looks
        // right.
        EXPECT_EQ(*c.call, c.word);
        const DecodedInstruction decoded = decode(c.word);
        EXPECT_EQ(decoded.form, c.form);
        EXPECT_EQ(encode(decoded), c.word);
        EXPECT_EQ(format_instruction(decoded), c.text);
    }
}

TEST(InstructionForm, WordsOfNoFormDecodeAsUnknown) {
    // 0x41800100 and 0x41801100 lie between the sync and checkpoint patterns.
    for (const Word word : {0x00000000u, 0x41800100u, 0x41801100u, 0x43000001u, 0x80000000u}) {
        const DecodedInstruction decoded = decode(word);
        EXPECT_EQ(decoded.form, Form::Unknown) << format_word(word);
        // Words of no form still re-encode to themselves, so the decoded record keeps the raw word
        // for them.
        EXPECT_EQ(encode(decoded), word);
    }
    EXPECT_EQ(format_word(0x41800100), "unknown word 0x41800100");
}

TEST(InstructionForm, DecodedFieldsAreNamedAsEncoded) {
    // Field names follow the encoder's argument order: encode_ld32_m_immediate(8, 11, 15, 1)
    // decodes to destination 8, base 11, delta 15 and word offset 1.
    EXPECT_EQ(decode(0x01B8F001), (DecodedInstruction{.form = Form::Ld32,
                                                      .word = 0x01B8F001,
                                                      .base = 11,
                                                      .destination = 8,
                                                      .delta = 15,
                                                      .word_offset = 1}));
    // The count of a send with offset is split over two fields and read as one value.
    EXPECT_EQ(decode(0x766FC001), (DecodedInstruction{.form = Form::SendOff,
                                                      .word = 0x766FC001,
                                                      .count_minus_one = 4083,
                                                      .base_word = 0,
                                                      .direction = 1}));
    // The first SENDPICP word decodes to count 42, source address 0x14021 and send control 1,
    // which matches the send_control_pair_first call in the table.
    EXPECT_EQ(decode(0xF54A0109), (DecodedInstruction{.form = Form::SendControlPair,
                                                      .word = 0xF54A0109,
                                                      .count_minus_one = 42,
                                                      .pic_flag = 0,
                                                      .source_word_address = 0x14021,
                                                      .send_control = 1}));
    // to_string prints the word in decimal: 421986304 is 0x19270000, and immediate 458752 is
    // 0x70000.
    EXPECT_EQ(
        to_string(decode(0x19270000)),
        "DecodedInstruction { form: Setzi, word: 421986304, register_: 2, immediate: 458752 }");
}

TEST(InstructionForm, EveryFieldRoundTripsAtItsLimits) {
    for (const FormDescriptor& form : FORMS) {
        for (const Word fill : {0u, 0xFFFFFFFFu, 0x55555555u}) {
            SCOPED_TRACE(form.mnemonic);
            DecodedInstruction fields{.form = form.form};
            for (const FieldDescriptor& field : form.fields()) {
                // Each field takes its bits of the fill pattern, shifted up to value_low, and ORs
                // them into its member, so a value split over two fields, such as the send-off
                // count, is assembled from both parts.
                fields.*field.member |= field.bits.extract(fill) << field.value_low;
            }
            const Word word = encode(fields);
            EXPECT_TRUE(form.matches(word));
            DecodedInstruction decoded = decode_as(form.form, word);
            // decode_as fills in the word, which the hand-built fields leave at 0.
            decoded.word = 0;
            EXPECT_EQ(decoded, fields);
            // A payload word is recognised only by its position after a first word, so decode on
            // its own is not checked for that form.
            if (form.form != Form::SendControlPairPayload) {
                EXPECT_EQ(decode(word).form, form.form);
            }
        }
    }
}

TEST(InstructionForm, SequencesReadTheWordAfterASendControlPairAsItsPayload) {
    // The first payload's upper bits read like another SENDPICP; it is still a payload.
    const Word payload =
        send_control_pair_payload(delay_xpic(0, 1, 0x1FFF), delay_pic(0, 0, 0x15000));
    ASSERT_TRUE(is_send_control_pair(payload));
    const std::vector<Word> words = {0xF54A0109, payload, 0xF54A0109, 0x19015000, 0x41800003,
                                     0xF54A0109};
    // decode_words goes by position: word 1 is the payload of word 0, word 2 starts a new pair
    // whose payload is word 3, and word 5 has no word after it.
    const std::vector<DecodedInstruction> decoded = decode_words(words);
    ASSERT_EQ(decoded.size(), words.size());
    EXPECT_EQ(decoded[0].form, Form::SendControlPair);
    EXPECT_EQ(decoded[1].form, Form::SendControlPairPayload);
    // The paired flag of delay_xpic(0, 1, 0x1FFF) shows above the operand, as 0x2005 does for
    // delay_xpic(0, 1, 5) in the table.
    EXPECT_EQ(decoded[1].xpic_control, 0x3FFFu);
    EXPECT_EQ(decoded[2].form, Form::SendControlPair);
    EXPECT_EQ(format_instruction(decoded[3]),
              "sendpicp controls: xpic 0x0640 (neutral); pic operand 0x15000");
    EXPECT_EQ(decoded[4].form, Form::Sync);
    // A first word at the end has no payload, and decoding goes on regardless.
    EXPECT_EQ(decoded[5].form, Form::SendControlPair);
}

TEST(InstructionForm, ControlsCarriedBySendsReadBackAsTheirDelays) {
    const Word xpic = delay_xpic(0, 1, 0x25);
    const Word pic = delay_pic(0, 1, 2);
    const Word sendpic_x = send_control_xpic(0, xpic);
    const Word sendpic_p = send_control_pic(0, pic);
    // A SENDPIC records whether it carries a pic or an xpic control and stores that delay word's
    // CONTROL field; a pair keeps the xpic control in its payload and needs both words to rebuild
    // the pic control.
    EXPECT_FALSE(send_control_sets_pic(sendpic_x));
    EXPECT_TRUE(send_control_sets_pic(sendpic_p));
    EXPECT_EQ(send_control_value(sendpic_x), form::delay_xpic::CONTROL.extract(xpic));
    EXPECT_EQ(send_control_value(sendpic_p), form::delay_pic::CONTROL.extract(pic));
    const Word first = send_control_pair_first(0, 0, 0, pic);
    const Word payload = send_control_pair_payload(xpic, pic);
    EXPECT_EQ(send_control_pair_xpic_value(payload), form::delay_xpic::CONTROL.extract(xpic));
    EXPECT_EQ(send_control_pair_pic_value(first, payload), form::delay_pic::CONTROL.extract(pic));
}

} // namespace
} // namespace tarnwick::instruction
