#pragma once

// The formatter of tile instruction words: one word as one line of text, for every form, tile
// code and exchange words alike ("setzi m2, 0x70000", "delay 8 cycles", "unknown word 0x00000001").

#include "tarnwick/instruction/form.hpp"

#include <iosfwd>
#include <string>
#include <string_view>

namespace tarnwick::instruction {

// A decoded word as text. A SENDPICP's first word and its payload are each a line of their own.
[[nodiscard]] std::string format_instruction(const DecodedInstruction& instruction);

// format_instruction(decode(word)).
[[nodiscard]] std::string format_word(Word word);

// A receive control value as text: "xpic 0x0640 (neutral)", "xpic 0x2005 (select physical tile
// 5, paired)", "pic pointer 0x15000 (byte 0x54000)", "pic format 1".
[[nodiscard]] std::string format_xpic_control(Word value);
[[nodiscard]] std::string format_pic_control(Word value);

// The role of a special register that generated code writes ("incoming base"), or "" for others.
[[nodiscard]] std::string_view special_register_name(Word special) noexcept;

// The enumerator's name: "Setzi", "SendControlPair", ...
[[nodiscard]] std::string_view name(Form form) noexcept;
std::ostream& operator<<(std::ostream& out, Form form);

// `DecodedInstruction { form: Setzi, word: 427229184, register_: 2, immediate: 458752 }`: the
// form, the word and the form's fields.
std::ostream& operator<<(std::ostream& out, const DecodedInstruction& instruction);
[[nodiscard]] std::string to_string(const DecodedInstruction& instruction);

} // namespace tarnwick::instruction
