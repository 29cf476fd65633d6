#pragma once

// Listings of exchange programs: each instruction decoded on one line with its address (or word
// offset), its word(s) in hexadecimal, its cycle window and the operation with its fields. Listings
// of tile code: each word on one line with its address (or word offset) and its instruction.

#include "tarnwick/exchange/parse/decoder.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::driver {

// The operation of one decoded instruction in words: "send explicit 52 words from 0x50000 ...".
[[nodiscard]] std::string describe_operation(const exchange::parse::PlanOperation& operation);

// A listing of `words` as decoded by the library's decoder, one instruction a line, with a
// heading. Instructions are located by byte address when `base_address` is given, otherwise by
// word offset. Returns the decoder's error for a row it cannot decode.
[[nodiscard]] Result<std::string> format_listing(std::span<const std::uint32_t> words,
                                                 std::optional<std::uint32_t> base_address,
                                                 std::string_view indent = "");

// A listing of tile code, one word a line, with a heading. Words are located by byte address when
// `base_address` is given (the caller keeps the last word below 2^32), otherwise by word offset.
[[nodiscard]] std::string format_code_listing(std::span<const std::uint32_t> words,
                                              std::optional<std::uint32_t> base_address);

// Reads the words of a tile code file: little-endian 32-bit words, as `compile` writes them.
// `origin` names the file in errors.
[[nodiscard]] std::vector<std::uint32_t> read_code_words(std::string_view bytes,
                                                         std::string_view origin);

// Reads hexadecimal words ("0x41800003", "41800003"), separated by white space or commas, with
// '#' starting a comment that runs to the end of the line. `origin` names the text in errors.
[[nodiscard]] std::vector<std::uint32_t> parse_hex_words(std::string_view text,
                                                         std::string_view origin);

} // namespace tarnwick::driver
