#pragma once

// Tile instruction words: the encoders and predicates of every form, built on the form table of
// instruction/form.hpp, the one place where the bit layout of a tile instruction is fixed.
//
// Validating encoders (`encode_…`) check every operand and fail with a Schedule message naming the
// instruction. The short unchecked constructors (`delay`, `delay_pic`, `delay_xpic`, `send_off`,
// `setzi_m`, `br_m`, `put_special_from_m8`, …) are for operands already known to fit: the delay
// constructors, `send_off` and the send-control constructors cut each operand to its field,
// `setzi_m` and `br_m` do not.
//
// Everything here is constexpr, so reference words can be checked at compile time.

#include "tarnwick/error.hpp"
#include "tarnwick/instruction/form.hpp"

#include <cstdint>

namespace tarnwick::instruction {

// Opcode masks and opcodes.
inline constexpr Word OPCODE_MASK = form::delay_xpic::MASK; // six-bit major opcode, 31..26
inline constexpr Word LONG_OPCODE_MASK = form::send::MASK;  // five-bit opcode of the sends
inline constexpr Word SEND_OPCODE = form::send::OPCODE;
inline constexpr Word DELAY_XPIC_OPCODE = form::delay_xpic::OPCODE;
inline constexpr Word DELAY_PIC_OPCODE = form::delay_pic::OPCODE;

// Classification masks for the words that carry no dedicated predicate.
inline constexpr Word DELAY_MASK = form::delay::MASK;
inline constexpr Word DELAY_OPCODE = form::delay::OPCODE;
inline constexpr Word SYNC_MASK = form::sync::MASK;
inline constexpr Word SYNC_OPCODE = form::sync::OPCODE;
inline constexpr Word CHECKPOINT_OPCODE = form::checkpoint::OPCODE;
inline constexpr Word SEND_FORM_MASK = form::send_off::MASK; // also SENDPIC's
inline constexpr Word SEND_OFF_OPCODE = form::send_off::OPCODE;
inline constexpr Word SEND_CONTROL_OPCODE = form::send_control::OPCODE;
inline constexpr Word SEND_CONTROL_PAIR_MASK = form::send_control_pair::MASK;
inline constexpr Word SEND_CONTROL_PAIR_OPCODE = form::send_control_pair::OPCODE;

static_assert(form::delay_pic::MASK == OPCODE_MASK &&
              form::send_control::MASK == SEND_FORM_MASK);

// The neutral incoming multiplexer selection (above every tile number).
inline constexpr Word TILE_MUX_EXCHANGE = 0x640;

// Largest operands of the fields.
inline constexpr auto MAX_REGISTER = static_cast<std::uint8_t>(form::setzi::REGISTER.max());
inline constexpr Word SETZI_IMMEDIATE_LIMIT = form::setzi::IMMEDIATE.max() + 1; // exclusive
// Exclusive, call and brz targets: byte addresses of the 19-bit word target.
inline constexpr Word CODE_ADDRESS_LIMIT = (form::call::TARGET_WORD.max() + 1) * 4;
// Exclusive: the ld32/st32 word offset and the and/shl immediate.
inline constexpr auto WORD_OFFSET_LIMIT =
    static_cast<std::uint16_t>(form::ld32::WORD_OFFSET.max() + 1);
inline constexpr Word SEND_COUNT_MINUS_ONE_MAX = form::send::COUNT_MINUS_ONE.max();
inline constexpr Word SEND_DIRECTION_MAX = form::send::DIRECTION.max();
inline constexpr Word SEND_BASE_WORD_MAX = form::send::BASE_WORD.max();
// A send control (a send's direction field): bits 1..0 choose the directions its data takes (a
// control of 0 sends nothing), bit 2 says that its source address counts 8-byte items (the paired
// sends 5, 6 and 7).
inline constexpr Word SEND_CONTROL_DIRECTIONS = 3;
inline constexpr Word SEND_CONTROL_WIDE_ITEMS = 4;

// Special registers that generated code writes (from an m register, with `put`).
inline constexpr std::uint8_t SPECIAL_INCOMING_MUX = 0xA0;
inline constexpr std::uint8_t SPECIAL_INCOMING_MUX_PAIR = 0xA1;
inline constexpr std::uint8_t SPECIAL_INCOMING_FORMAT = 0xA3;
inline constexpr std::uint8_t SPECIAL_INCOMING_BASE = 0xA4;
inline constexpr std::uint8_t SPECIAL_INCOMING_DCOUNT = 0xA6;
inline constexpr std::uint8_t SPECIAL_INCOMING_DELTA = 0xA7;

namespace detail {

[[nodiscard]] constexpr bool is_register(std::uint8_t r) noexcept { return r <= MAX_REGISTER; }
// A byte address that a word target field can name: a multiple of 4 below the field's reach.
[[nodiscard]] constexpr bool is_code_target(Field target_word, Word address) noexcept {
    return address % 4 == 0 && address < (target_word.max() + 1) * 4;
}

// The add immediate is a signed 16-bit value.
inline constexpr std::int32_t ADD_IMMEDIATE_MAX =
    static_cast<std::int32_t>(form::add::IMMEDIATE.max() >> 1);
inline constexpr std::int32_t ADD_IMMEDIATE_MIN = -ADD_IMMEDIATE_MAX - 1;

} // namespace detail

// ---- unchecked constructors -------------------------------------------------------------------

// setzi: operands are not masked.
[[nodiscard]] constexpr Word setzi_m(std::uint8_t register_, Word immediate) noexcept {
    using namespace form::setzi;
    return OPCODE | REGISTER.place(register_) | IMMEDIATE.place(immediate);
}

// br (branch to register): not masked.
[[nodiscard]] constexpr Word br_m(std::uint8_t register_) noexcept {
    using namespace form::br;
    return OPCODE | REGISTER.place(register_);
}

// put: copies m8 into the special register numbered `special`.
[[nodiscard]] constexpr Word put_special_from_m8(std::uint8_t special) noexcept {
    using namespace form::put;
    return OPCODE | REGISTER.place(8) | SPECIAL.place(special);
}

// delay: cycles minus one.
[[nodiscard]] constexpr Word encode_exchange_delay(Word cycles) noexcept {
    using namespace form::delay;
    return OPCODE | CYCLES.insert(cycles);
}

// PIC delay: a (cycles minus one), b (selector flag), c (incoming operand).
[[nodiscard]] constexpr Word encode_exchange_delay_pic(Word a, Word b, Word c) noexcept {
    using namespace form::delay_pic;
    return OPCODE | A.insert(a) | B.insert(b) | C.insert(c);
}

// XPIC delay: a (cycles minus one), b, c (incoming multiplexer selection).
[[nodiscard]] constexpr Word encode_exchange_delay_xpic(Word a, Word b, Word c) noexcept {
    using namespace form::delay_xpic;
    return OPCODE | A.insert(a) | B.insert(b) | C.insert(c);
}

[[nodiscard]] constexpr Word delay(Word cycles) noexcept { return encode_exchange_delay(cycles); }
[[nodiscard]] constexpr Word delay_pic(Word a, Word b, Word c) noexcept {
    return encode_exchange_delay_pic(a, b, c);
}
[[nodiscard]] constexpr Word delay_xpic(Word a, Word b, Word c) noexcept {
    return encode_exchange_delay_xpic(a, b, c);
}

// send with offset: a 12-bit count_minus_one and an 11-bit base_word.
[[nodiscard]] constexpr Word send_off(Word count_minus_one, Word direction, Word base_word) noexcept {
    using namespace form::send_off;
    return OPCODE | insert_count_minus_one(count_minus_one) | BASE_WORD.insert(base_word) |
           DIRECTION.insert(direction);
}

// SENDPIC carrying the XPIC control of `xpic_delay` (its b and c).
[[nodiscard]] constexpr Word send_control_xpic(Word count_minus_one, Word xpic_delay) noexcept {
    using namespace form::send_control;
    return OPCODE | COUNT_MINUS_ONE.insert(count_minus_one) |
           SELECTOR.insert(form::delay_xpic::B.extract(xpic_delay)) |
           OPERAND.insert(form::delay_xpic::C.extract(xpic_delay));
}

// SENDPIC carrying the PIC control of `pic_delay` (its b and c).
[[nodiscard]] constexpr Word send_control_pic(Word count_minus_one, Word pic_delay) noexcept {
    using namespace form::send_control;
    return OPCODE | COUNT_MINUS_ONE.insert(count_minus_one) |
           SELECTOR.insert(PIC_SELECTOR + form::delay_pic::B.extract(pic_delay)) |
           OPERAND.insert(form::delay_pic::C.extract(pic_delay));
}

// First word of a SENDPICP whose PIC control is that of `pic_delay`: its flag b is the pair's PIC
// flag, its operand goes into the payload word.
[[nodiscard]] constexpr Word send_control_pair_first(Word count_minus_one, Word source_word_address,
                                                     Word send_control, Word pic_delay) noexcept {
    using namespace form::send_control_pair;
    return OPCODE | PIC_FLAG.insert(form::delay_pic::B.extract(pic_delay)) |
           COUNT_MINUS_ONE.insert(count_minus_one) |
           SOURCE_WORD_ADDRESS.insert(source_word_address) | SEND_CONTROL.insert(send_control);
}

// Payload word of a SENDPICP: the XPIC control of `xpic_delay` and the PIC operand of `pic_delay`.
[[nodiscard]] constexpr Word send_control_pair_payload(Word xpic_delay, Word pic_delay) noexcept {
    using namespace form::send_control_pair_payload;
    return XPIC_CONTROL.insert(form::delay_xpic::CONTROL.extract(xpic_delay)) |
           PIC_OPERAND.insert(form::delay_pic::C.extract(pic_delay));
}

[[nodiscard]] constexpr Word sync_instruction(std::uint8_t zone) noexcept {
    using namespace form::sync;
    return OPCODE | ZONE.place(zone);
}

[[nodiscard]] constexpr Word checkpoint_instruction(std::uint8_t breakpoint) noexcept {
    using namespace form::checkpoint;
    return OPCODE | BREAKPOINT.place(breakpoint);
}

inline constexpr Word SYNC_EXCHANGE_INSTRUCTION = sync_instruction(3); // opens every row
inline constexpr Word SYNC_ALL_INSTRUCTION = sync_instruction(7);
inline constexpr Word SYNC_HOST_INSTRUCTION = sync_instruction(15);
inline constexpr Word RETURN_INSTRUCTION = br_m(10); // br m10, closes every row
// Keeps a tile out of an exchange phase; generated code follows it with sync zone 1.
inline constexpr Word INACTIVE_EXCHANGE_INSTRUCTION = form::inactive_exchange::OPCODE;

// ---- validating encoders ----------------------------------------------------------------------

[[nodiscard]] constexpr Result<Word> encode_setzi_m(std::uint8_t register_, Word immediate) noexcept {
    if (!detail::is_register(register_) || !form::setzi::IMMEDIATE.fits(immediate)) {
        return schedule_error("setzi operand");
    }
    return setzi_m(register_, immediate);
}

// call: the target is a byte address; the word holds it divided by 4.
[[nodiscard]] constexpr Result<Word> encode_call_m_immediate(std::uint8_t return_register,
                                                             Word target_address) noexcept {
    using namespace form::call;
    if (!detail::is_register(return_register) ||
        !detail::is_code_target(TARGET_WORD, target_address)) {
        return schedule_error("call operand");
    }
    return OPCODE | REGISTER.place(return_register) | TARGET_WORD.place(target_address / 4);
}

// brz: branches to a byte address when the register is zero.
[[nodiscard]] constexpr Result<Word> encode_brz_m_immediate(std::uint8_t register_,
                                                            Word target_address) noexcept {
    using namespace form::brz;
    if (!detail::is_register(register_) || !detail::is_code_target(TARGET_WORD, target_address)) {
        return schedule_error("brz operand");
    }
    return OPCODE | REGISTER.place(register_) | TARGET_WORD.place(target_address / 4);
}

[[nodiscard]] constexpr Result<Word> encode_br_m(std::uint8_t register_) noexcept {
    if (!detail::is_register(register_)) {
        return schedule_error("branch register");
    }
    return br_m(register_);
}

// put: copies m`register_` into the special register numbered `special` (any number).
[[nodiscard]] constexpr Result<Word> encode_put_special_m(std::uint8_t special,
                                                         std::uint8_t register_) noexcept {
    using namespace form::put;
    if (!detail::is_register(register_)) {
        return schedule_error("put source register");
    }
    return OPCODE | REGISTER.place(register_) | SPECIAL.place(special);
}

[[nodiscard]] constexpr Result<Word> encode_ld32_m_immediate(std::uint8_t destination,
                                                             std::uint8_t base, std::uint8_t delta,
                                                             std::uint16_t word_offset) noexcept {
    using namespace form::ld32;
    if (!detail::is_register(destination) || !detail::is_register(base) ||
        !detail::is_register(delta) || !WORD_OFFSET.fits(word_offset)) {
        return schedule_error("ld32 operand");
    }
    return OPCODE | BASE.place(base) | DESTINATION.place(destination) | DELTA.place(delta) |
           WORD_OFFSET.place(word_offset);
}

[[nodiscard]] constexpr Result<Word> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                             std::uint8_t delta,
                                                             std::uint16_t word_offset) noexcept {
    using namespace form::st32;
    if (!detail::is_register(source) || !detail::is_register(base) ||
        !detail::is_register(delta) || !WORD_OFFSET.fits(word_offset)) {
        return schedule_error("st32 operand");
    }
    return OPCODE | BASE.place(base) | SOURCE.place(source) | DELTA.place(delta) |
           WORD_OFFSET.place(word_offset);
}

// add: a signed 16-bit immediate. A bad immediate is reported before a bad register.
[[nodiscard]] constexpr Result<Word> encode_add_m_immediate(std::uint8_t destination,
                                                            std::uint8_t source,
                                                            std::int32_t immediate) noexcept {
    using namespace form::add;
    if (immediate < detail::ADD_IMMEDIATE_MIN || immediate > detail::ADD_IMMEDIATE_MAX) {
        return schedule_error("add immediate operand");
    }
    if (!detail::is_register(destination) || !detail::is_register(source)) {
        return schedule_error("add register operand");
    }
    return OPCODE | SOURCE.place(source) | DESTINATION.place(destination) |
           IMMEDIATE.insert(static_cast<Word>(immediate));
}

[[nodiscard]] constexpr Result<Word> encode_and_m_immediate(std::uint8_t destination,
                                                            std::uint8_t source,
                                                            std::uint16_t immediate) noexcept {
    using namespace form::and_;
    if (!detail::is_register(destination) || !detail::is_register(source) ||
        !IMMEDIATE.fits(immediate)) {
        return schedule_error("and operand");
    }
    return OPCODE | SOURCE.place(source) | DESTINATION.place(destination) |
           IMMEDIATE.place(immediate);
}

[[nodiscard]] constexpr Result<Word> encode_shl_m_immediate(std::uint8_t destination,
                                                            std::uint8_t source,
                                                            std::uint16_t immediate) noexcept {
    using namespace form::shl;
    if (!detail::is_register(destination) || !detail::is_register(source) ||
        !IMMEDIATE.fits(immediate)) {
        return schedule_error("shift-left operand");
    }
    return OPCODE | SOURCE.place(source) | DESTINATION.place(destination) |
           IMMEDIATE.place(immediate);
}

[[nodiscard]] constexpr Result<Word> encode_send(Word count_minus_one, Word direction,
                                                 Word base_word) noexcept {
    using namespace form::send;
    if (!COUNT_MINUS_ONE.fits(count_minus_one) || !DIRECTION.fits(direction) ||
        !BASE_WORD.fits(base_word)) {
        return schedule_error("send instruction operand");
    }
    return OPCODE | COUNT_MINUS_ONE.place(count_minus_one) | BASE_WORD.place(base_word) |
           DIRECTION.place(direction);
}

// ---- any form ---------------------------------------------------------------------------------

// The word of a decoded instruction: its form's fixed bits and its fields, each cut to its width.
// An Unknown instruction gives back its word. encode(decode(word)) == word for every word.
[[nodiscard]] constexpr Word encode(const DecodedInstruction& instruction) noexcept {
    if (instruction.form == Form::Unknown) {
        return instruction.word;
    }
    const FormDescriptor& form = descriptor(instruction.form);
    Word word = form.bits;
    for (const FieldDescriptor& field : form.fields()) {
        word |= field.bits.insert(instruction.*field.member >> field.value_low);
    }
    return word;
}

// ---- predicates -------------------------------------------------------------------------------

[[nodiscard]] constexpr bool is_send(Word instruction) noexcept {
    return (instruction & form::send::MASK) == form::send::OPCODE;
}

[[nodiscard]] constexpr bool is_send_off(Word instruction) noexcept {
    return (instruction & form::send_off::MASK) == form::send_off::OPCODE;
}

// SENDPIC: a send that carries one receive control.
[[nodiscard]] constexpr bool is_send_control(Word instruction) noexcept {
    return (instruction & form::send_control::MASK) == form::send_control::OPCODE;
}

// First word of SENDPICP: a send that carries a pair of receive controls.
[[nodiscard]] constexpr bool is_send_control_pair(Word instruction) noexcept {
    return (instruction & form::send_control_pair::MASK) == form::send_control_pair::OPCODE;
}

[[nodiscard]] constexpr bool is_payload_send(Word instruction) noexcept {
    return is_send(instruction) || is_send_off(instruction);
}

[[nodiscard]] constexpr bool is_delay(Word instruction) noexcept {
    return (instruction & form::delay::MASK) == form::delay::OPCODE;
}
[[nodiscard]] constexpr bool is_delay_pic(Word instruction) noexcept {
    return (instruction & form::delay_pic::MASK) == form::delay_pic::OPCODE;
}
[[nodiscard]] constexpr bool is_delay_xpic(Word instruction) noexcept {
    return (instruction & form::delay_xpic::MASK) == form::delay_xpic::OPCODE;
}
[[nodiscard]] constexpr bool is_sync(Word instruction) noexcept {
    return (instruction & form::sync::MASK) == form::sync::OPCODE;
}

// ---- the controls a send carries --------------------------------------------------------------
//
// A control value is laid out as the low bits of the delay word that would set it alone: an XPIC
// control is the XPIC delay's b and c (14 bits), a PIC control the PIC delay's b and c (19 bits),
// so form::delay_xpic and form::delay_pic read it.

// Whether a SENDPIC carries a PIC control (else an XPIC control).
[[nodiscard]] constexpr bool send_control_sets_pic(Word sendpic) noexcept {
    return form::send_control::SELECTOR.extract(sendpic) >= form::send_control::PIC_SELECTOR;
}

// The control value a SENDPIC carries.
[[nodiscard]] constexpr Word send_control_value(Word sendpic) noexcept {
    using namespace form::send_control;
    const Word selector = SELECTOR.extract(sendpic);
    const Word operand = OPERAND.extract(sendpic);
    if (selector < PIC_SELECTOR) {
        return form::delay_xpic::B.place(selector) | form::delay_xpic::C.insert(operand);
    }
    return form::delay_pic::B.place(selector - PIC_SELECTOR) | form::delay_pic::C.insert(operand);
}

// The XPIC control value a SENDPICP carries, from its payload word.
[[nodiscard]] constexpr Word send_control_pair_xpic_value(Word payload) noexcept {
    return form::send_control_pair_payload::XPIC_CONTROL.extract(payload);
}

// The PIC control value a SENDPICP carries: the flag of its first word above the payload's operand.
[[nodiscard]] constexpr Word send_control_pair_pic_value(Word first, Word payload) noexcept {
    return form::delay_pic::B.place(form::send_control_pair::PIC_FLAG.extract(first)) |
           form::delay_pic::C.insert(form::send_control_pair_payload::PIC_OPERAND.extract(payload));
}

} // namespace tarnwick::instruction
