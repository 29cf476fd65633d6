#pragma once

// The word formats of every tile instruction the library writes or reads, each described once.
//
// A form is written as its bit pattern, bit 31 first: '0' and '1' are the fixed bits that tell the
// form apart, and each letter marks the bits of one named field, fields running from the highest
// bit to the lowest. The masks and shifts are derived from the pattern at compile time; a pattern
// that is not 32 bits long, names a field twice, splits a field or leaves a letter unnamed does
// not compile. Encoders, the decoder, the formatter and every module that reads or writes a field
// take it from here.
//
// The forms are disjoint (checked below), so a word has at most one form. The second word of a
// SENDPICP has no fixed bits: it is read as `SendControlPairPayload` only when it follows the
// first word, never recognised on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tarnwick::instruction {

using Word = std::uint32_t;

// Bits high..low of a word.
struct Field {
    unsigned high = 0;
    unsigned low = 0;

    [[nodiscard]] constexpr unsigned width() const noexcept { return high - low + 1; }
    // The largest value the field holds.
    [[nodiscard]] constexpr Word max() const noexcept {
        return width() >= 32 ? ~Word{0} : (Word{1} << width()) - 1;
    }
    [[nodiscard]] constexpr Word mask() const noexcept { return max() << low; }
    [[nodiscard]] constexpr bool fits(Word value) const noexcept { return value <= max(); }
    [[nodiscard]] constexpr Word extract(Word word) const noexcept { return (word >> low) & max(); }
    // The value moved into place as it is: the caller guarantees that it fits.
    [[nodiscard]] constexpr Word place(Word value) const noexcept { return value << low; }
    // The value cut to the field's width and moved into place.
    [[nodiscard]] constexpr Word insert(Word value) const noexcept {
        return (value & max()) << low;
    }
    // `word` with this field replaced by `value` (cut to the width); every other bit stays.
    [[nodiscard]] constexpr Word replace(Word word, Word value) const noexcept {
        return (word & ~mask()) | insert(value);
    }

    friend constexpr bool operator==(Field, Field) = default;
};

// The fields `upper` and `lower`, adjacent in the word, read as one.
[[nodiscard]] consteval Field join(Field upper, Field lower) {
    if (upper.low != lower.high + 1) {
        throw "joined fields must be adjacent";
    }
    return Field{upper.high, lower.low};
}

enum class Form : std::uint8_t {
    // Tile code.
    Setzi,
    Call,
    Brz,
    Ld32,
    St32,
    Add,
    And,
    Shl,
    Br,
    Put,
    // Exchange words.
    Delay,
    DelayPic,
    DelayXpic,
    Send,
    SendOff,
    SendControl,            // SENDPIC
    SendControlPair,        // SENDPICP, first word
    SendControlPairPayload, // SENDPICP, second word
    Sync,
    Checkpoint,
    InactiveExchange, // the fixed word that keeps a tile out of an exchange phase
    // No form matches.
    Unknown,
};

inline constexpr std::size_t FORM_COUNT = static_cast<std::size_t>(Form::Unknown);

// One word decoded: its form and its named fields, each as encoded (a delay's `cycles` is the
// cycle count minus one, a call's `target_word` the target byte address divided by 4, an add's
// `immediate` the 16-bit two's complement). Only the fields of `form` are read; the rest are 0.
struct DecodedInstruction {
    Form form = Form::Unknown;
    Word word = 0;

    Word register_ = 0;   // setzi, br: the register; call: the return register; brz: the tested
                          // register; put: the source register
    Word target_word = 0; // call, brz
    Word immediate = 0;   // setzi, add, and, shl
    Word base = 0;        // ld32, st32
    Word destination = 0; // ld32, add, and, shl
    Word source = 0;      // st32, add, and, shl
    Word delta = 0;       // ld32, st32
    Word word_offset = 0; // ld32, st32
    Word special = 0;     // put: the special register number
    Word cycles = 0;      // delay
    Word a = 0;           // PIC and XPIC delays: cycles minus one
    Word b = 0;           // PIC delay: the selector flag; XPIC delay: bit 13 of the control
    Word c = 0;           // PIC delay: the incoming operand; XPIC delay: the selection
    Word count_minus_one = 0;     // every send form
    Word base_word = 0;           // send, send with offset
    Word direction = 0;           // send, send with offset: the send control
    Word selector = 0;            // SENDPIC
    Word operand = 0;             // SENDPIC
    Word pic_flag = 0;            // SENDPICP
    Word source_word_address = 0; // SENDPICP
    Word send_control = 0;        // SENDPICP
    Word xpic_control = 0;        // SENDPICP payload: the XPIC delay's bits 13..0
    Word pic_operand = 0;         // SENDPICP payload: the PIC delay's bits 17..0
    Word zone = 0;                // sync
    Word breakpoint = 0;          // checkpoint

    friend constexpr bool operator==(const DecodedInstruction&,
                                     const DecodedInstruction&) = default;
};

using FieldMember = Word DecodedInstruction::*;

// Where one field of a form lives, and which member of a decoded word holds it. A value split over
// two fields gives the second part the bit of the value at which it starts.
struct FieldDescriptor {
    FieldMember member = nullptr;
    Field bits;
    unsigned value_low = 0;
};

inline constexpr std::size_t MAX_FORM_FIELDS = 4;

struct FormDescriptor {
    Form form = Form::Unknown;
    std::string_view mnemonic;
    std::string_view pattern;
    Word mask = 0; // the fixed bits
    Word bits = 0; // their values
    std::array<FieldDescriptor, MAX_FORM_FIELDS> field_array{};
    std::size_t field_count = 0;
    std::size_t words = 1; // 2 for a SENDPICP, whose payload follows its first word

    [[nodiscard]] constexpr bool matches(Word word) const noexcept { return (word & mask) == bits; }
    [[nodiscard]] constexpr std::span<const FieldDescriptor> fields() const noexcept {
        return std::span(field_array).first(field_count);
    }
};

namespace detail {

struct FieldName {
    char letter;
    FieldMember member;
    unsigned value_low = 0;
};

[[nodiscard]] consteval FormDescriptor describe(Form form, std::string_view mnemonic,
                                                std::string_view pattern,
                                                std::initializer_list<FieldName> names,
                                                std::size_t words = 1) {
    if (pattern.size() != 32) {
        throw "a pattern has 32 bits";
    }
    if (names.size() > MAX_FORM_FIELDS) {
        throw "too many fields";
    }
    FormDescriptor descriptor{
        .form = form, .mnemonic = mnemonic, .pattern = pattern, .words = words};
    unsigned previous_low = 32;
    for (const FieldName& name : names) {
        const std::size_t first = pattern.find(name.letter);
        const std::size_t last = pattern.rfind(name.letter);
        if (first == std::string_view::npos) {
            throw "a named field is missing from the pattern";
        }
        if (pattern.substr(first, last - first + 1).find_first_not_of(name.letter) !=
            std::string_view::npos) {
            throw "a field's bits must be contiguous";
        }
        const Field bits{static_cast<unsigned>(31 - first), static_cast<unsigned>(31 - last)};
        if (bits.high >= previous_low) {
            throw "fields are named from the highest bit to the lowest";
        }
        previous_low = bits.low;
        // A split value's parts are named from its low bits up, each part where the last ended.
        unsigned value_bits_before = 0;
        for (const FieldDescriptor& earlier : descriptor.fields()) {
            value_bits_before += earlier.member == name.member ? earlier.bits.width() : 0;
        }
        if (name.value_low != value_bits_before) {
            throw "a split field's parts must follow one another in its value";
        }
        descriptor.field_array[descriptor.field_count++] = {name.member, bits, name.value_low};
    }
    for (std::size_t index = 0; index < pattern.size(); ++index) {
        const char symbol = pattern[index];
        const Word bit = Word{1} << (31 - index);
        if (symbol == '0' || symbol == '1') {
            descriptor.mask |= bit;
            descriptor.bits |= symbol == '1' ? bit : 0;
            continue;
        }
        bool named = false;
        for (const FieldName& name : names) {
            named = named || name.letter == symbol;
        }
        if (!named) {
            throw "every letter of a pattern names a field";
        }
    }
    return descriptor;
}

using D = DecodedInstruction;

} // namespace detail

// Every form, in the order of `Form`.
inline constexpr std::array<FormDescriptor, FORM_COUNT> FORMS = {
    detail::describe(Form::Setzi, "setzi", "00011001rrrriiiiiiiiiiiiiiiiiiii",
                     {{'r', &detail::D::register_}, {'i', &detail::D::immediate}}),
    detail::describe(Form::Call, "call", "00011000rrrr0ttttttttttttttttttt",
                     {{'r', &detail::D::register_}, {'t', &detail::D::target_word}}),
    detail::describe(Form::Brz, "brz", "00010011rrrr0ttttttttttttttttttt",
                     {{'r', &detail::D::register_}, {'t', &detail::D::target_word}}),
    detail::describe(Form::Ld32, "ld32", "00000001bbbbddddeeeeoooooooooooo",
                     {{'b', &detail::D::base},
                      {'d', &detail::D::destination},
                      {'e', &detail::D::delta},
                      {'o', &detail::D::word_offset}}),
    detail::describe(Form::St32, "st32", "01001111bbbbsssseeeeoooooooooooo",
                     {{'b', &detail::D::base},
                      {'s', &detail::D::source},
                      {'e', &detail::D::delta},
                      {'o', &detail::D::word_offset}}),
    detail::describe(Form::Add, "add", "00100010ssssddddiiiiiiiiiiiiiiii",
                     {{'s', &detail::D::source},
                      {'d', &detail::D::destination},
                      {'i', &detail::D::immediate}}),
    detail::describe(Form::And, "and", "01000010ssssdddd0000iiiiiiiiiiii",
                     {{'s', &detail::D::source},
                      {'d', &detail::D::destination},
                      {'i', &detail::D::immediate}}),
    detail::describe(Form::Shl, "shl", "01000010ssssdddd1010iiiiiiiiiiii",
                     {{'s', &detail::D::source},
                      {'d', &detail::D::destination},
                      {'i', &detail::D::immediate}}),
    detail::describe(Form::Br, "br", "01000011rrrr00000000000000000000",
                     {{'r', &detail::D::register_}}),
    detail::describe(Form::Put, "put", "01000011rrrr000010000000ssssssss",
                     {{'r', &detail::D::register_}, {'s', &detail::D::special}}),
    detail::describe(Form::Delay, "delay", "0100000010100ccccccccccccccccccc",
                     {{'c', &detail::D::cycles}}),
    detail::describe(Form::DelayPic, "pic-delay", "011000aaaaaaabcccccccccccccccccc",
                     {{'a', &detail::D::a}, {'b', &detail::D::b}, {'c', &detail::D::c}}),
    detail::describe(Form::DelayXpic, "xpic-delay", "011001aaaaaaaaaaaabccccccccccccc",
                     {{'a', &detail::D::a}, {'b', &detail::D::b}, {'c', &detail::D::c}}),
    detail::describe(Form::Send, "send", "01111ccccccbbbbbbbbbbbbbbbbbbddd",
                     {{'c', &detail::D::count_minus_one},
                      {'b', &detail::D::base_word},
                      {'d', &detail::D::direction}}),
    // The count's low six bits come first, its high six bits after the fixed bit 20.
    detail::describe(Form::SendOff, "send-off", "01110llllll0hhhhhhbbbbbbbbbbbddd",
                     {{'l', &detail::D::count_minus_one},
                      {'h', &detail::D::count_minus_one, 6},
                      {'b', &detail::D::base_word},
                      {'d', &detail::D::direction}}),
    detail::describe(Form::SendControl, "sendpic", "01110cccccc1ssoooooooooooooooooo",
                     {{'c', &detail::D::count_minus_one},
                      {'s', &detail::D::selector},
                      {'o', &detail::D::operand}}),
    detail::describe(Form::SendControlPair, "sendpicp", "1111fccccccaaaaaaaaaaaaaaaaaaddd",
                     {{'f', &detail::D::pic_flag},
                      {'c', &detail::D::count_minus_one},
                      {'a', &detail::D::source_word_address},
                      {'d', &detail::D::send_control}},
                     2),
    detail::describe(Form::SendControlPairPayload, "sendpicp-payload",
                     "xxxxxxxxxxxxxxpppppppppppppppppp",
                     {{'x', &detail::D::xpic_control}, {'p', &detail::D::pic_operand}}),
    detail::describe(Form::Sync, "sync", "010000011000000000000000zzzzzzzz",
                     {{'z', &detail::D::zone}}),
    detail::describe(Form::Checkpoint, "checkpoint", "010000011000000000010000nnnnnnnn",
                     {{'n', &detail::D::breakpoint}}),
    detail::describe(Form::InactiveExchange, "inactive-exchange",
                     "01000000110000000000000000000000", {}),
};

[[nodiscard]] constexpr const FormDescriptor& descriptor(Form form) noexcept {
    return FORMS[static_cast<std::size_t>(form)];
}

namespace detail {

// The bits of `member` in `form` (the part starting at value bit `value_low` of a split value).
[[nodiscard]] consteval Field field(Form form, FieldMember member, unsigned value_low = 0) {
    for (const FieldDescriptor& candidate : descriptor(form).fields()) {
        if (candidate.member == member && candidate.value_low == value_low) {
            return candidate.bits;
        }
    }
    throw "the form has no such field";
}

[[nodiscard]] consteval bool forms_are_in_order() {
    for (std::size_t index = 0; index < FORM_COUNT; ++index) {
        if (static_cast<std::size_t>(FORMS[index].form) != index) {
            return false;
        }
    }
    return true;
}

// No word has two forms: any two forms disagree on a bit that both fix. The payload word has no
// fixed bits and is never recognised on its own.
[[nodiscard]] consteval bool forms_are_disjoint() {
    for (const FormDescriptor& left : FORMS) {
        for (const FormDescriptor& right : FORMS) {
            const bool payload = left.form == Form::SendControlPairPayload ||
                                 right.form == Form::SendControlPairPayload;
            const Word common = left.mask & right.mask;
            if (&left != &right && !payload && (left.bits & common) == (right.bits & common)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::forms_are_in_order());
static_assert(detail::forms_are_disjoint());

// Each form by name, for the code that builds, recognises or rewrites words: its fixed bits
// (MASK) and their values (OPCODE) as plain constants, which the compiler folds as early as
// literals, and its fields.
namespace form {

namespace setzi {
inline constexpr Word MASK = descriptor(Form::Setzi).mask;
inline constexpr Word OPCODE = descriptor(Form::Setzi).bits;
inline constexpr Field REGISTER = detail::field(Form::Setzi, &detail::D::register_);
inline constexpr Field IMMEDIATE = detail::field(Form::Setzi, &detail::D::immediate);
} // namespace setzi

namespace call {
inline constexpr Word MASK = descriptor(Form::Call).mask;
inline constexpr Word OPCODE = descriptor(Form::Call).bits;
inline constexpr Field REGISTER = detail::field(Form::Call, &detail::D::register_);
inline constexpr Field TARGET_WORD = detail::field(Form::Call, &detail::D::target_word);
} // namespace call

namespace brz {
inline constexpr Word MASK = descriptor(Form::Brz).mask;
inline constexpr Word OPCODE = descriptor(Form::Brz).bits;
inline constexpr Field REGISTER = detail::field(Form::Brz, &detail::D::register_);
inline constexpr Field TARGET_WORD = detail::field(Form::Brz, &detail::D::target_word);
} // namespace brz

namespace ld32 {
inline constexpr Word MASK = descriptor(Form::Ld32).mask;
inline constexpr Word OPCODE = descriptor(Form::Ld32).bits;
inline constexpr Field BASE = detail::field(Form::Ld32, &detail::D::base);
inline constexpr Field DESTINATION = detail::field(Form::Ld32, &detail::D::destination);
inline constexpr Field DELTA = detail::field(Form::Ld32, &detail::D::delta);
inline constexpr Field WORD_OFFSET = detail::field(Form::Ld32, &detail::D::word_offset);
} // namespace ld32

namespace st32 {
inline constexpr Word MASK = descriptor(Form::St32).mask;
inline constexpr Word OPCODE = descriptor(Form::St32).bits;
inline constexpr Field BASE = detail::field(Form::St32, &detail::D::base);
inline constexpr Field SOURCE = detail::field(Form::St32, &detail::D::source);
inline constexpr Field DELTA = detail::field(Form::St32, &detail::D::delta);
inline constexpr Field WORD_OFFSET = detail::field(Form::St32, &detail::D::word_offset);
} // namespace st32

namespace add {
inline constexpr Word MASK = descriptor(Form::Add).mask;
inline constexpr Word OPCODE = descriptor(Form::Add).bits;
inline constexpr Field SOURCE = detail::field(Form::Add, &detail::D::source);
inline constexpr Field DESTINATION = detail::field(Form::Add, &detail::D::destination);
inline constexpr Field IMMEDIATE = detail::field(Form::Add, &detail::D::immediate);
} // namespace add

namespace and_ {
inline constexpr Word MASK = descriptor(Form::And).mask;
inline constexpr Word OPCODE = descriptor(Form::And).bits;
inline constexpr Field SOURCE = detail::field(Form::And, &detail::D::source);
inline constexpr Field DESTINATION = detail::field(Form::And, &detail::D::destination);
inline constexpr Field IMMEDIATE = detail::field(Form::And, &detail::D::immediate);
} // namespace and_

namespace shl {
inline constexpr Word MASK = descriptor(Form::Shl).mask;
inline constexpr Word OPCODE = descriptor(Form::Shl).bits;
inline constexpr Field SOURCE = detail::field(Form::Shl, &detail::D::source);
inline constexpr Field DESTINATION = detail::field(Form::Shl, &detail::D::destination);
inline constexpr Field IMMEDIATE = detail::field(Form::Shl, &detail::D::immediate);
} // namespace shl

namespace br {
inline constexpr Word MASK = descriptor(Form::Br).mask;
inline constexpr Word OPCODE = descriptor(Form::Br).bits;
inline constexpr Field REGISTER = detail::field(Form::Br, &detail::D::register_);
} // namespace br

namespace put {
inline constexpr Word MASK = descriptor(Form::Put).mask;
inline constexpr Word OPCODE = descriptor(Form::Put).bits;
inline constexpr Field REGISTER = detail::field(Form::Put, &detail::D::register_);
inline constexpr Field SPECIAL = detail::field(Form::Put, &detail::D::special);
} // namespace put

namespace delay {
inline constexpr Word MASK = descriptor(Form::Delay).mask;
inline constexpr Word OPCODE = descriptor(Form::Delay).bits;
inline constexpr Field CYCLES = detail::field(Form::Delay, &detail::D::cycles);
} // namespace delay

namespace delay_pic {
inline constexpr Word MASK = descriptor(Form::DelayPic).mask;
inline constexpr Word OPCODE = descriptor(Form::DelayPic).bits;
inline constexpr Field A = detail::field(Form::DelayPic, &detail::D::a);
inline constexpr Field B = detail::field(Form::DelayPic, &detail::D::b);
inline constexpr Field C = detail::field(Form::DelayPic, &detail::D::c);
// The PIC control the word sets: `b` and `c`, 19 bits. A control value read from elsewhere (a
// decoded program, a SENDPIC) has the same layout, so B and C read it too.
inline constexpr Field CONTROL = join(B, C);
} // namespace delay_pic

namespace delay_xpic {
inline constexpr Word MASK = descriptor(Form::DelayXpic).mask;
inline constexpr Word OPCODE = descriptor(Form::DelayXpic).bits;
inline constexpr Field A = detail::field(Form::DelayXpic, &detail::D::a);
inline constexpr Field B = detail::field(Form::DelayXpic, &detail::D::b);
inline constexpr Field C = detail::field(Form::DelayXpic, &detail::D::c);
// The XPIC control the word sets: `b` and `c`, 14 bits; B and C read a control value too.
inline constexpr Field CONTROL = join(B, C);
} // namespace delay_xpic

namespace send {
inline constexpr Word MASK = descriptor(Form::Send).mask;
inline constexpr Word OPCODE = descriptor(Form::Send).bits;
inline constexpr Field COUNT_MINUS_ONE = detail::field(Form::Send, &detail::D::count_minus_one);
inline constexpr Field BASE_WORD = detail::field(Form::Send, &detail::D::base_word);
inline constexpr Field DIRECTION = detail::field(Form::Send, &detail::D::direction);
} // namespace send

namespace send_off {
inline constexpr Word MASK = descriptor(Form::SendOff).mask;
inline constexpr Word OPCODE = descriptor(Form::SendOff).bits;
inline constexpr Field COUNT_LOW = detail::field(Form::SendOff, &detail::D::count_minus_one);
inline constexpr Field COUNT_HIGH = detail::field(Form::SendOff, &detail::D::count_minus_one, 6);
inline constexpr Field BASE_WORD = detail::field(Form::SendOff, &detail::D::base_word);
inline constexpr Field DIRECTION = detail::field(Form::SendOff, &detail::D::direction);
// The largest count_minus_one, both parts full.
inline constexpr Word COUNT_MINUS_ONE_MAX =
    (COUNT_HIGH.max() << COUNT_LOW.width()) | COUNT_LOW.max();

// The 12-bit count_minus_one of a send with offset.
[[nodiscard]] constexpr Word count_minus_one(Word word) noexcept {
    return (COUNT_HIGH.extract(word) << COUNT_LOW.width()) | COUNT_LOW.extract(word);
}
// count_minus_one split into its two fields, cut to 12 bits.
[[nodiscard]] constexpr Word insert_count_minus_one(Word count_minus_one) noexcept {
    return COUNT_LOW.insert(count_minus_one) |
           COUNT_HIGH.insert(count_minus_one >> COUNT_LOW.width());
}
} // namespace send_off

namespace send_control {
inline constexpr Word MASK = descriptor(Form::SendControl).mask;
inline constexpr Word OPCODE = descriptor(Form::SendControl).bits;
inline constexpr Field COUNT_MINUS_ONE =
    detail::field(Form::SendControl, &detail::D::count_minus_one);
inline constexpr Field SELECTOR = detail::field(Form::SendControl, &detail::D::selector);
inline constexpr Field OPERAND = detail::field(Form::SendControl, &detail::D::operand);
// Selectors 0 and 1 carry an XPIC control (the selector's low bit is the control's `b`), 2 and 3 a
// PIC control (2 plus its `b`).
inline constexpr Word PIC_SELECTOR = 2;
} // namespace send_control

namespace send_control_pair {
inline constexpr Word MASK = descriptor(Form::SendControlPair).mask;
inline constexpr Word OPCODE = descriptor(Form::SendControlPair).bits;
inline constexpr Field PIC_FLAG = detail::field(Form::SendControlPair, &detail::D::pic_flag);
inline constexpr Field COUNT_MINUS_ONE =
    detail::field(Form::SendControlPair, &detail::D::count_minus_one);
inline constexpr Field SOURCE_WORD_ADDRESS =
    detail::field(Form::SendControlPair, &detail::D::source_word_address);
inline constexpr Field SEND_CONTROL =
    detail::field(Form::SendControlPair, &detail::D::send_control);
} // namespace send_control_pair

namespace send_control_pair_payload {
inline constexpr Word MASK = descriptor(Form::SendControlPairPayload).mask;
inline constexpr Word OPCODE = descriptor(Form::SendControlPairPayload).bits;
inline constexpr Field XPIC_CONTROL =
    detail::field(Form::SendControlPairPayload, &detail::D::xpic_control);
inline constexpr Field PIC_OPERAND =
    detail::field(Form::SendControlPairPayload, &detail::D::pic_operand);
} // namespace send_control_pair_payload

namespace sync {
inline constexpr Word MASK = descriptor(Form::Sync).mask;
inline constexpr Word OPCODE = descriptor(Form::Sync).bits;
inline constexpr Field ZONE = detail::field(Form::Sync, &detail::D::zone);
} // namespace sync

namespace checkpoint {
inline constexpr Word MASK = descriptor(Form::Checkpoint).mask;
inline constexpr Word OPCODE = descriptor(Form::Checkpoint).bits;
inline constexpr Field BREAKPOINT = detail::field(Form::Checkpoint, &detail::D::breakpoint);
} // namespace checkpoint

namespace inactive_exchange {
inline constexpr Word MASK = descriptor(Form::InactiveExchange).mask;
inline constexpr Word OPCODE = descriptor(Form::InactiveExchange).bits;
} // namespace inactive_exchange

} // namespace form

} // namespace tarnwick::instruction
