#pragma once

// A tile's exchange rows as `tarnwick compile` stores them beside its code, in two forms:
//
// - tile-NNNN.rows.bin, compact: little-endian 32-bit words. A header of five words, the magic
//   ROWS_BINARY_MAGIC ("TWRW" in file order), the format version ROWS_BINARY_VERSION, the logical
//   tile, the physical tile and the row count; then each row as its byte address, its word count
//   and its words. docs/rows-format.md describes it for readers in other languages.
// - tile-NNNN.rows.json, for reading: {"tile", "physical_tile", "rows": [{"address", "words"}]},
//   addresses and words as hexadecimal strings.

#include "tarnwick/program.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::driver {

inline constexpr std::uint32_t ROWS_BINARY_MAGIC = 0x57525754; // "TWRW" in file order
inline constexpr std::uint32_t ROWS_BINARY_VERSION = 1;

struct TileRows {
    std::uint16_t tile = 0;
    std::uint16_t physical_tile = 0;
    std::vector<program::PlacedExchangeRow> rows;

    friend bool operator==(const TileRows&, const TileRows&) = default;
};

[[nodiscard]] std::vector<std::uint8_t> encode_rows_binary(const TileRows& rows);
[[nodiscard]] std::string encode_rows_json(const TileRows& rows);

// Reads either form, told apart by the binary magic; a file that is neither, or is cut short,
// is an InputError at `origin`.
[[nodiscard]] TileRows decode_rows(std::span<const std::uint8_t> bytes, std::string_view origin);

// Whether `bytes` begin as a binary rows file.
[[nodiscard]] bool is_rows_binary(std::span<const std::uint8_t> bytes) noexcept;

} // namespace tarnwick::driver
