// Instruction words: arbitrary words through the decoder, the encoders and the formatter, and
// arbitrary field values of a chosen form through the encoder and the decoder.
//
// Promises checked: a word has at most one form, and decoding a word of a known form then
// encoding its fields, with the generic encoder and with the library's named encoder of that
// form, gives the word back; a word of no form matches no pattern; every word reads back as a
// SENDPICP payload; the predicates and the timeline's advance agree with the decoded form and
// fields; fields written into a form read back cut to their widths; the formatter gives text for
// every word.

#include "fuzz_input.hpp"

#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"
#include "tarnwick/instruction/decode.hpp"
#include "tarnwick/instruction/format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace tarnwick;
using namespace tarnwick::fuzz;
using namespace tarnwick::instruction;

[[nodiscard]] std::uint8_t u8(Word value) { return static_cast<std::uint8_t>(value); }
[[nodiscard]] std::uint16_t u16(Word value) { return static_cast<std::uint16_t>(value); }

// The word that the library's own encoder of the form makes from the decoded fields; nothing for
// a SENDPIC whose XPIC operand is wider than any XPIC control.
[[nodiscard]] std::optional<Word> named_encoding(const DecodedInstruction& d) {
    const auto checked = [](const Result<Word>& word) {
        TARNWICK_FUZZ_CHECK(word.has_value());
        return *word;
    };
    switch (d.form) {
    case Form::Setzi: return checked(encode_setzi_m(u8(d.register_), d.immediate));
    case Form::Call: return checked(encode_call_m_immediate(u8(d.register_), d.target_word * 4));
    case Form::Brz: return checked(encode_brz_m_immediate(u8(d.register_), d.target_word * 4));
    case Form::Ld32:
        return checked(encode_ld32_m_immediate(u8(d.destination), u8(d.base), u8(d.delta),
                                               u16(d.word_offset)));
    case Form::St32:
        return checked(
            encode_st32_m_immediate(u8(d.source), u8(d.base), u8(d.delta), u16(d.word_offset)));
    case Form::Add:
        return checked(encode_add_m_immediate(u8(d.destination), u8(d.source),
                                              static_cast<std::int16_t>(d.immediate)));
    case Form::And:
        return checked(encode_and_m_immediate(u8(d.destination), u8(d.source), u16(d.immediate)));
    case Form::Shl:
        return checked(encode_shl_m_immediate(u8(d.destination), u8(d.source), u16(d.immediate)));
    case Form::Br: return checked(encode_br_m(u8(d.register_)));
    case Form::Put: return checked(encode_put_special_m(u8(d.special), u8(d.register_)));
    case Form::Delay: return delay(d.cycles);
    case Form::DelayPic: return delay_pic(d.a, d.b, d.c);
    case Form::DelayXpic: return delay_xpic(d.a, d.b, d.c);
    case Form::Send: return checked(encode_send(d.count_minus_one, d.direction, d.base_word));
    case Form::SendOff: return send_off(d.count_minus_one, d.direction, d.base_word);
    case Form::SendControl:
        if (d.selector >= form::send_control::PIC_SELECTOR) {
            return send_control_pic(
                d.count_minus_one,
                delay_pic(0, d.selector - form::send_control::PIC_SELECTOR, d.operand));
        }
        if (!form::delay_xpic::C.fits(d.operand)) {
            return std::nullopt;
        }
        return send_control_xpic(d.count_minus_one, delay_xpic(0, d.selector, d.operand));
    case Form::SendControlPair:
        return send_control_pair_first(d.count_minus_one, d.source_word_address, d.send_control,
                                       delay_pic(0, d.pic_flag, 0));
    case Form::SendControlPairPayload:
        return send_control_pair_payload(delay_xpic(0, form::delay_xpic::B.extract(d.xpic_control),
                                                    form::delay_xpic::C.extract(d.xpic_control)),
                                         delay_pic(0, 0, d.pic_operand));
    case Form::Sync: return sync_instruction(u8(d.zone));
    case Form::Checkpoint: return checkpoint_instruction(u8(d.breakpoint));
    case Form::InactiveExchange: return INACTIVE_EXCHANGE_INSTRUCTION;
    case Form::Unknown: break;
    }
    return std::nullopt;
}

// The advance that the timeline gives a word of this form, from its decoded fields.
[[nodiscard]] Word expected_advance(const DecodedInstruction& d) {
    switch (d.form) {
    case Form::Delay: return d.cycles + 1;
    case Form::DelayPic:
    case Form::DelayXpic: return d.a + 1;
    case Form::Send:
    case Form::SendOff:
    case Form::SendControl:
    case Form::SendControlPair: return d.count_minus_one + 1;
    default: return 0;
    }
}

void check_word(Word word) {
    const DecodedInstruction decoded = decode(word);
    TARNWICK_FUZZ_CHECK(decoded.word == word);
    std::size_t matching = 0;
    for (const FormDescriptor& form : FORMS) {
        if (form.form != Form::SendControlPairPayload && form.matches(word)) {
            ++matching;
            TARNWICK_FUZZ_CHECK(form.form == decoded.form);
        }
    }
    TARNWICK_FUZZ_CHECK(matching == (decoded.form == Form::Unknown ? 0u : 1u));
    TARNWICK_FUZZ_CHECK(encode(decoded) == word);
    if (const std::optional<Word> named = named_encoding(decoded)) {
        TARNWICK_FUZZ_NOTE("named encoder");
        TARNWICK_FUZZ_CHECK(*named == word);
    }

    TARNWICK_FUZZ_CHECK(is_delay(word) == (decoded.form == Form::Delay));
    TARNWICK_FUZZ_CHECK(is_delay_pic(word) == (decoded.form == Form::DelayPic));
    TARNWICK_FUZZ_CHECK(is_delay_xpic(word) == (decoded.form == Form::DelayXpic));
    TARNWICK_FUZZ_CHECK(is_send(word) == (decoded.form == Form::Send));
    TARNWICK_FUZZ_CHECK(is_send_off(word) == (decoded.form == Form::SendOff));
    TARNWICK_FUZZ_CHECK(is_send_control(word) == (decoded.form == Form::SendControl));
    TARNWICK_FUZZ_CHECK(is_send_control_pair(word) == (decoded.form == Form::SendControlPair));
    TARNWICK_FUZZ_CHECK(is_sync(word) == (decoded.form == Form::Sync));
    TARNWICK_FUZZ_CHECK(exchange::instruction_advance(word) == expected_advance(decoded));

    const DecodedInstruction payload = decode_as(Form::SendControlPairPayload, word);
    TARNWICK_FUZZ_CHECK(encode(payload) == word);
    TARNWICK_FUZZ_CHECK(named_encoding(payload) == word);

    TARNWICK_FUZZ_CHECK(!format_instruction(decoded).empty());
    TARNWICK_FUZZ_CHECK(!format_instruction(payload).empty());
}

void check_words(std::span<const Word> words) {
    const std::vector<DecodedInstruction> decoded = decode_words(words);
    TARNWICK_FUZZ_CHECK(decoded.size() == words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        check_word(words[index]);
        const bool payload = index > 0 && decoded[index - 1].form == Form::SendControlPair;
        TARNWICK_FUZZ_CHECK((decoded[index].form == Form::SendControlPairPayload) == payload);
        TARNWICK_FUZZ_CHECK(encode(decoded[index]) == words[index]);
    }
}

// Arbitrary values written into the fields of arbitrary forms.
void check_fields(FuzzInput& in) {
    while (!in.empty()) {
        const auto form = static_cast<Form>(in.in_range<std::size_t>(0, FORM_COUNT - 1));
        const FormDescriptor& descriptor = instruction::descriptor(form);
        DecodedInstruction fields{.form = form};
        for (const FieldDescriptor& field : descriptor.fields()) {
            fields.*field.member = in.integral<Word>();
        }
        const Word word = encode(fields);
        TARNWICK_FUZZ_CHECK(descriptor.matches(word));
        DecodedInstruction expected{.form = form, .word = word};
        for (const FieldDescriptor& field : descriptor.fields()) {
            const Word part = (fields.*field.member >> field.value_low) & field.bits.max();
            expected.*field.member |= part << field.value_low;
        }
        TARNWICK_FUZZ_CHECK(decode_as(form, word) == expected);
        if (form != Form::SendControlPairPayload) {
            TARNWICK_FUZZ_CHECK(decode(word) == expected);
        }
        check_word(word);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    if (in.boolean()) {
        check_fields(in);
    } else {
        check_words(words_of(in.rest()));
    }
    return 0;
}
