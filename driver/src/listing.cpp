/*
 * Turns 32-bit program words into text listings and reads such words from files or text.
 * format_listing runs the library's plan diagnosis over a program and prints one row per decoded
 * operation: its location, raw word or words, cycle span and the text from describe_operation.
 * format_code_listing runs the general instruction decoder over any words instead. read_code_words
 * reads the bytes of a .code file and parse_hex_words reads hex text; both report bad input as an
 * InputError placed at the given origin.
 */
#include "tarnwick/driver/listing.hpp"

#include "tarnwick/driver/json_reader.hpp"

#include "tarnwick/instruction.hpp"
#include "tarnwick/instruction/decode.hpp"
#include "tarnwick/instruction/format.hpp"

#include <cstdio>
#include <sstream>

namespace tarnwick::driver {

namespace {

namespace parse = exchange::parse;

// snprintf cuts the result at 159 characters and always ends it with a NUL, so the buffer can be
// returned as a string.
std::string format(const char* pattern, auto... values) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// The formatter is chosen by the stream the control arrives on; every stream other than Xpic uses
// the pic formatter.
std::string describe_control(const parse::IncomingControl& control) {
    return control.stream == parse::IncomingControlStream::Xpic
               ? instruction::format_xpic_control(control.value)
               : instruction::format_pic_control(control.value);
}

} // namespace

// Tests each kind of operation in turn; "?" is returned only when none of the listed kinds match.
std::string describe_operation(const parse::PlanOperation& operation) {
    if (operation.is<parse::PlanOperation::Delay>()) {
        return "delay";
    }
    if (const auto* control = operation.get_if<parse::PlanOperation::IncomingControl>()) {
        return "delay, then " + describe_control(control->control);
    }
    if (const auto* send = operation.get_if<parse::PlanOperation::Send>()) {
        std::string text;
        switch (send->encoding) {
        case parse::SendEncoding::Explicit:
            // The operand is shown times 4, in five hex digits: operand 0x100 prints as "from
            // 0x00400". The PicPair case below shows it the same way.
            text = format("send %u words from 0x%05x", send->words, send->raw_operand * 4u);
            break;
        case parse::SendEncoding::Offset:
            text = format("send-off %u words, offset %u", send->words, send->raw_operand);
            break;
        case parse::SendEncoding::Pic: text = format("sendpic %u words", send->words); break;
        case parse::SendEncoding::PicPair:
            text = format("sendpicp %u words from 0x%05x", send->words, send->raw_operand * 4u);
            break;
        }
        // The direction is added only when the send has one, and each incoming control follows
        // after a "; ".
        if (send->send_control) {
            text += format(", direction %u", static_cast<unsigned>(*send->send_control));
        }
        for (const parse::IncomingControl& control : send->controls) {
            text += "; " + describe_control(control);
        }
        return text;
    }
    if (const auto* sync = operation.get_if<parse::PlanOperation::Sync>()) {
        // The sync is printed by rebuilding its instruction word from the zone and formatting that
        // word.
        return instruction::format_word(instruction::sync_instruction(sync->zone));
    }
    if (operation.is<parse::PlanOperation::Return>()) {
        return "return";
    }
    if (const auto* unknown = operation.get_if<parse::PlanOperation::Unknown>()) {
        return format("unknown word 0x%08x", unknown->word);
    }
    return "?";
}

// A failed diagnosis returns its error unchanged. Otherwise the listing is one header row, one row
// per instruction and a totals row, each row starting with indent.
Result<std::string> format_listing(std::span<const std::uint32_t> words,
                                   std::optional<std::uint32_t> base_address,
                                   std::string_view indent) {
    const auto diagnostic = parse::diagnose_plan_program(words, base_address);
    if (!diagnostic) {
        return std::unexpected(diagnostic.error());
    }
    std::ostringstream out;
    out << indent
        << format("%-10s  %-17s  %-15s  %s\n", base_address ? "address" : "offset", "words",
                  "cycles", "operation");
    for (const parse::DecodedPlanInstruction& instruction : diagnostic->instructions) {
        // The location is an absolute address when the diagnosis gave one, and otherwise an offset
        // from the first word, such as "+12".
        const std::string location = instruction.address ? format("0x%08x", *instruction.address)
                                                         : format("+%u", instruction.word_offset);
        // A PicPair send takes two words, so both are printed in the words column.
        const bool pair = instruction.operation.is<parse::PlanOperation::Send>() &&
                          instruction.operation.get_if<parse::PlanOperation::Send>()->encoding ==
                              parse::SendEncoding::PicPair;
        std::string hex_words = format("%08x", words[instruction.word_offset]);
        if (pair) {
            hex_words += format(" %08x", words[instruction.word_offset + 1]);
        }
        // The span is half-open: [4, 9) starts at cycle 4 and ends before cycle 9.
        const std::string cycles = format("[%u, %u)", instruction.start_cycle, instruction.end_cycle);
        out << indent
            << format("%-10s  %-17s  %-15s  ", location.c_str(), hex_words.c_str(), cycles.c_str())
            << describe_operation(instruction.operation) << '\n';
    }
    // The totals come from the diagnosis (its row words and event cycles), not from counting the
    // rows printed.
    out << indent
        << format("%u words, %u cycles\n", diagnostic->row_words, diagnostic->event_cycles);
    return out.str();
}

// Lists every word, even one that is not a valid instruction. Each row's address is base + 4 *
// index, kept to 32 bits: base 0x1000 and index 3 give 0x0000100c.
std::string format_code_listing(std::span<const std::uint32_t> words,
                                std::optional<std::uint32_t> base_address) {
    std::ostringstream out;
    out << format("%-10s  %-8s  %s\n", base_address ? "address" : "offset", "word", "instruction");
    const std::vector<instruction::DecodedInstruction> decoded = instruction::decode_words(words);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string location =
            base_address ? format("0x%08x", static_cast<std::uint32_t>(*base_address + 4 * index))
                         : format("+%zu", index);
        out << format("%-10s  %08x  ", location.c_str(), words[index])
            << instruction::format_instruction(decoded[index]) << '\n';
    }
    out << format("%zu words\n", words.size());
    return out.str();
}

std::vector<std::uint32_t> read_code_words(std::string_view bytes, std::string_view origin) {
    // A length that is not a multiple of 4 is refused before any word is built, and the message
    // quotes the byte count.
    if (bytes.size() % 4 != 0) {
        throw InputError(std::string(origin),
                         "holds " + std::to_string(bytes.size()) +
                             " bytes, not a whole number of 32-bit words (a .code file holds "
                             "little-endian words)");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t index = 0; index < words.size(); ++index) {
        std::uint32_t word = 0;
        // Walks bytes 3, 2, 1, 0 of each group of four, so the bytes 01 02 03 04 become 0x04030201
        // (little-endian).
        for (std::size_t byte = 4; byte-- > 0;) {
            word = (word << 8) | static_cast<unsigned char>(bytes[4 * index + byte]);
        }
        words[index] = word;
    }
    return words;
}

// Tokens are separated by spaces, tabs, line ends or commas, and "#" starts a comment that runs to
// the end of the line. Each token is 1 to 8 hex digits, with an optional 0x prefix. The line count
// is kept only for the error's place.
std::vector<std::uint32_t> parse_hex_words(std::string_view text, std::string_view origin) {
    std::vector<std::uint32_t> words;
    std::size_t line = 1;
    std::size_t i = 0;
    const auto is_separator = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
    };
    while (i < text.size()) {
        const char c = text[i];
        // A newline is counted here before it is skipped as a separator; a comment stops in front
        // of its newline, so that newline is counted on the next pass.
        if (c == '\n') {
            ++line;
        }
        if (is_separator(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            continue;
        }
        std::size_t end = i;
        // "#" also ends a token, so "1f#note" reads as the word 0x1f followed by a comment.
        while (end < text.size() && !is_separator(text[end]) && text[end] != '#') {
            ++end;
        }
        std::string_view token = text.substr(i, end - i);
        std::string_view digits = token;
        // The prefix is removed only when digits follow it; a bare "0x" keeps its 'x' and fails
        // the digit test below.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
        }
        std::uint32_t value = 0;
        // More than 8 digits are refused, leading zeros included, so value never overflows 32
        // bits.
        bool valid = !digits.empty() && digits.size() <= 8;
        for (const char d : digits) {
            const int nibble = d >= '0' && d <= '9'   ? d - '0'
                               : d >= 'a' && d <= 'f' ? d - 'a' + 10
                               : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
            if (nibble < 0) {
                valid = false;
                break;
            }
            value = (value << 4) | static_cast<std::uint32_t>(nibble);
        }
        if (!valid) {
            const std::string place = std::string(origin) + (origin.empty() ? "" : ", ") + "line " +
                                      std::to_string(line);
            throw InputError(place, "cannot read \"" + std::string(token) +
                                        "\" as a 32-bit hexadecimal word");
        }
        words.push_back(value);
        i = end;
    }
    return words;
}

} // namespace tarnwick::driver
