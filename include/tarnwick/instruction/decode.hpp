#pragma once

// The decoder of tile instruction words: any word into its form and named fields, read through
// the form table. It never fails: a word of no form decodes as Form::Unknown.

#include "tarnwick/instruction/form.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace tarnwick::instruction {

// The fields of `word` read as a word of `form`, whether or not the word has that form. This is
// how the payload word of a SENDPICP is read, which has no fixed bits of its own.
[[nodiscard]] constexpr DecodedInstruction decode_as(Form form, Word word) noexcept {
    DecodedInstruction decoded{.form = form, .word = word};
    if (form == Form::Unknown) {
        return decoded;
    }
    for (const FieldDescriptor& field : descriptor(form).fields()) {
        decoded.*field.member |= field.bits.extract(word) << field.value_low;
    }
    return decoded;
}

// The form of `word` and its fields. A SENDPICP's first word decodes as SendControlPair (its
// descriptor says it takes two words); its payload is read with decode_as.
[[nodiscard]] constexpr DecodedInstruction decode(Word word) noexcept {
    for (const FormDescriptor& form : FORMS) {
        if (form.form != Form::SendControlPairPayload && form.matches(word)) {
            return decode_as(form.form, word);
        }
    }
    return decode_as(Form::Unknown, word);
}

// Every word of a sequence decoded in order, one entry per word: the word after a SENDPICP's first
// word is its payload. A SENDPICP first word at the end has no payload; nothing fails.
[[nodiscard]] constexpr std::vector<DecodedInstruction> decode_words(std::span<const Word> words) {
    std::vector<DecodedInstruction> decoded;
    decoded.reserve(words.size());
    bool payload_next = false;
    for (const Word word : words) {
        decoded.push_back(payload_next ? decode_as(Form::SendControlPairPayload, word)
                                       : decode(word));
        payload_next = !payload_next && decoded.back().form == Form::SendControlPair;
    }
    return decoded;
}

} // namespace tarnwick::instruction
