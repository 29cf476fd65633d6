/*
 * Renders decoded instruction words as one-line assembly-like text and as debug records.
 * format_word decodes a word and hands it to format_instruction, which switches on the form. Some
 * forms re-encode the fields to read a packed control value back out of the word, and that value
 * goes through format_pic_control or format_xpic_control. The debug form of DecodedInstruction
 * walks the form's field descriptors and names each member through a fixed table of member
 * pointers, while name(Form) gives each enumerator's spelling.
 */
#include "tarnwick/instruction/format.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/instruction.hpp"
#include "tarnwick/instruction/decode.hpp"

#include <array>
#include <cstdio>
#include <ostream>
#include <utility>

namespace tarnwick::instruction {

namespace {

// Formats in two passes: snprintf with a null buffer returns the needed length, the string is
// sized to exactly that, and the second call gets size()+1 so its terminating null lands on the
// string's own terminator slot. A negative length (an encoding failure) gives an empty string.
template <class... Values>
std::string text(const char* pattern, Values... values) {
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(result.data(), result.size() + 1, pattern, values...);
    return result;
}

// Adds an "s" for every count but 1, e.g. 1 gives "1 cycle" and 3 gives "3 cycles"; 0 also takes
// the plural.
std::string plural(Word count, const char* noun) {
    return text("%u %s%s", count, noun, count == 1 ? "" : "s");
}

// Only zones 3, 7 and 15 get a parenthesised name; every other zone gets an empty suffix, so the
// caller prints the bare number.
std::string_view sync_zone_name(Word zone) {
    switch (zone) {
    case 3: return " (exchange)";
    case 7: return " (all)";
    case 15: return " (host)";
    default: return "";
    }
}

// Shows the special register as two hex digits, then its name in parentheses only when
// special_register_name returns a non-empty one, then the source register, e.g. "put 0x%02x
// (name), m15" or without the parentheses for an unnamed register.
std::string put_text(const DecodedInstruction& put) {
    const std::string_view role = special_register_name(put.special);
    return text("put 0x%02x", put.special) +
           (role.empty() ? std::string() : " (" + std::string(role) + ")") +
           text(", m%u", put.register_);
}

// The debug names of the decoded fields.
constexpr std::array<std::pair<FieldMember, std::string_view>, 25> FIELD_NAMES = {{
    {&DecodedInstruction::register_, "register_"},
    {&DecodedInstruction::target_word, "target_word"},
    {&DecodedInstruction::immediate, "immediate"},
    {&DecodedInstruction::base, "base"},
    {&DecodedInstruction::destination, "destination"},
    {&DecodedInstruction::source, "source"},
    {&DecodedInstruction::delta, "delta"},
    {&DecodedInstruction::word_offset, "word_offset"},
    {&DecodedInstruction::special, "special"},
    {&DecodedInstruction::cycles, "cycles"},
    {&DecodedInstruction::a, "a"},
    {&DecodedInstruction::b, "b"},
    {&DecodedInstruction::c, "c"},
    {&DecodedInstruction::count_minus_one, "count_minus_one"},
    {&DecodedInstruction::base_word, "base_word"},
    {&DecodedInstruction::direction, "direction"},
    {&DecodedInstruction::selector, "selector"},
    {&DecodedInstruction::operand, "operand"},
    {&DecodedInstruction::pic_flag, "pic_flag"},
    {&DecodedInstruction::source_word_address, "source_word_address"},
    {&DecodedInstruction::send_control, "send_control"},
    {&DecodedInstruction::xpic_control, "xpic_control"},
    {&DecodedInstruction::pic_operand, "pic_operand"},
    {&DecodedInstruction::zone, "zone"},
    {&DecodedInstruction::breakpoint, "breakpoint"},
}};

// Linear search by member pointer over the 25 entries; a member that is not in the table prints as
// "?" rather than failing.
std::string_view field_name(FieldMember member) {
    for (const auto& [candidate, name] : FIELD_NAMES) {
        if (candidate == member) {
            return name;
        }
    }
    return "?";
}

} // namespace

// The C field is the selection: the neutral value prints as "neutral" and any other as a physical
// tile number. A non-zero B field adds ", paired" before the closing parenthesis, so a value
// always yields "xpic 0x.... (" plus one of the two selections plus ")".
std::string format_xpic_control(Word value) {
    using namespace form::delay_xpic;
    const Word selection = C.extract(value);
    std::string result = text("xpic 0x%04x", value);
    result += selection == TILE_MUX_EXCHANGE ? " (neutral"
                                             : text(" (select physical tile %u", selection);
    result += B.extract(value) != 0 ? ", paired)" : ")";
    return result;
}

// A non-zero B field marks the operand as a format number. Otherwise the operand is a word pointer
// and is also shown as a byte address, four times larger, e.g. operand 0x00100 prints "pic pointer
// 0x00100 (byte 0x00400)".
std::string format_pic_control(Word value) {
    using namespace form::delay_pic;
    const Word operand = C.extract(value);
    if (B.extract(value) != 0) {
        return text("pic format %u", operand);
    }
    return text("pic pointer 0x%05x (byte 0x%05x)", operand, operand * 4u);
}

// An unnamed register yields an empty view, which put_text takes as the cue to omit the
// parentheses.
std::string_view special_register_name(Word special) noexcept {
    switch (special) {
    case SPECIAL_INCOMING_MUX: return "incoming mux";
    case SPECIAL_INCOMING_MUX_PAIR: return "incoming mux pair";
    case SPECIAL_INCOMING_FORMAT: return "incoming format";
    case SPECIAL_INCOMING_BASE: return "incoming base";
    case SPECIAL_INCOMING_DCOUNT: return "incoming dcount";
    case SPECIAL_INCOMING_DELTA: return "incoming delta";
    default: return "";
    }
}

// Branch targets and send sources are held as word numbers and printed as byte addresses, e.g.
// target_word 0x14005 prints as 0x50014. Counts and delays are held minus one, so a field of 0
// prints as one cycle or one word.
std::string format_instruction(const DecodedInstruction& d) {
    // The word as the fields say, for the texts that read a control value out of it.
    const Word word = encode(d);
    switch (d.form) {
    case Form::Setzi: return text("setzi m%u, 0x%x", d.register_, d.immediate);
    case Form::Call: return text("call m%u, 0x%x", d.register_, d.target_word * 4u);
    case Form::Brz: return text("brz m%u, 0x%x", d.register_, d.target_word * 4u);
    case Form::Ld32:
        return text("ld32 m%u, m%u, m%u, %u", d.destination, d.base, d.delta, d.word_offset);
    case Form::St32:
        return text("st32 m%u, m%u, m%u, %u", d.source, d.base, d.delta, d.word_offset);
    case Form::Add:
        // The immediate is a 16-bit two's complement value.
        return text("add m%u, m%u, %d", d.destination, d.source,
                    static_cast<int>(static_cast<std::int16_t>(d.immediate)));
    case Form::And: return text("and m%u, m%u, 0x%x", d.destination, d.source, d.immediate);
    case Form::Shl: return text("shl m%u, m%u, %u", d.destination, d.source, d.immediate);
    case Form::Br:
        // The return marker is chosen by comparing the whole re-encoded word with
        // RETURN_INSTRUCTION, not by inspecting the register alone.
        return text("br m%u", d.register_) + (word == RETURN_INSTRUCTION ? " (return)" : "");
    case Form::Put: return put_text(d);
    case Form::Delay: return "delay " + plural(d.cycles + 1, "cycle");
    case Form::DelayPic:
        return "delay " + plural(d.a + 1, "cycle") + ", then " +
               format_pic_control(form::delay_pic::CONTROL.extract(word));
    case Form::DelayXpic:
        return "delay " + plural(d.a + 1, "cycle") + ", then " +
               format_xpic_control(form::delay_xpic::CONTROL.extract(word));
    case Form::Send:
        return "send " + plural(d.count_minus_one + 1, "word") +
               text(" from 0x%05x, direction %u", d.base_word * 4u, d.direction);
    case Form::SendOff:
        return "send-off " + plural(d.count_minus_one + 1, "word") +
               text(", offset %u, direction %u", d.base_word, d.direction);
    case Form::SendControl:
        // send_control_sets_pic decides which of the two control formatters reads the packed
        // value, so a pic and an xpic control never share one text.
        return "sendpic " + plural(d.count_minus_one + 1, "word") + "; " +
               (send_control_sets_pic(word) ? format_pic_control(send_control_value(word))
                                            : format_xpic_control(send_control_value(word)));
    case Form::SendControlPair:
        // The controls themselves travel in the following word, which decodes as
        // SendControlPairPayload and is printed by the next case.
        return "sendpicp " + plural(d.count_minus_one + 1, "word") +
               text(" from 0x%05x, direction %u; pic %s, controls in the next word",
                    d.source_word_address * 4u, d.send_control,
                    d.pic_flag != 0 ? "format" : "pointer");
    case Form::SendControlPairPayload:
        return "sendpicp controls: " + format_xpic_control(d.xpic_control) +
               text("; pic operand 0x%05x", d.pic_operand);
    case Form::Sync: return text("sync zone %u", d.zone) + std::string(sync_zone_name(d.zone));
    case Form::Checkpoint: return text("checkpoint %u", d.breakpoint);
    case Form::InactiveExchange: return "inactive exchange";
    case Form::Unknown: break;
    }
    // Reached only for Form::Unknown or a form value outside the enum; it prints the stored raw
    // word, not the re-encoded one.
    return text("unknown word 0x%08x", d.word);
}

std::string format_word(Word word) { return format_instruction(decode(word)); }

// Returns the enumerator's own spelling; a value cast from an integer outside the enum reaches the
// "Form(?)" fallback.
std::string_view name(Form form) noexcept {
    switch (form) {
    case Form::Setzi: return "Setzi";
    case Form::Call: return "Call";
    case Form::Brz: return "Brz";
    case Form::Ld32: return "Ld32";
    case Form::St32: return "St32";
    case Form::Add: return "Add";
    case Form::And: return "And";
    case Form::Shl: return "Shl";
    case Form::Br: return "Br";
    case Form::Put: return "Put";
    case Form::Delay: return "Delay";
    case Form::DelayPic: return "DelayPic";
    case Form::DelayXpic: return "DelayXpic";
    case Form::Send: return "Send";
    case Form::SendOff: return "SendOff";
    case Form::SendControl: return "SendControl";
    case Form::SendControlPair: return "SendControlPair";
    case Form::SendControlPairPayload: return "SendControlPairPayload";
    case Form::Sync: return "Sync";
    case Form::Checkpoint: return "Checkpoint";
    case Form::InactiveExchange: return "InactiveExchange";
    case Form::Unknown: return "Unknown";
    }
    return "Form(?)";
}

std::ostream& operator<<(std::ostream& out, Form form) { return out << name(form); }

// Always prints form and word. The form's descriptor is consulted only for known forms, so an
// Unknown instruction shows just those two fields.
std::ostream& operator<<(std::ostream& out, const DecodedInstruction& instruction) {
    debug::Struct record(out, "DecodedInstruction");
    record.field("form", instruction.form).field("word", instruction.word);
    if (instruction.form != Form::Unknown) {
        const FieldMember* previous = nullptr;
        for (const FieldDescriptor& field : descriptor(instruction.form).fields()) {
            // A value split over two fields is one member, printed once.
            if (previous == nullptr || *previous != field.member) {
                record.field(field_name(field.member), instruction.*field.member);
            }
            previous = &field.member;
        }
    }
    record.finish();
    return out;
}

std::string to_string(const DecodedInstruction& instruction) {
    return debug::to_string(instruction);
}

} // namespace tarnwick::instruction
