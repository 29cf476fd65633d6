/*
 * Reads and writes one tile's placed exchange rows in two forms. The binary form is a run of
 * little-endian 32-bit words: magic, version, tile, physical tile and row count, then for each row
 * its address, its word count and its words. The JSON form is an object with "tile",
 * "physical_tile" and "rows". decode_rows checks the first four bytes for the magic and hands the
 * bytes to the binary or the JSON decoder. Both decoders throw InputError with the origin as its
 * place. encode_rows_binary writes exactly the layout that decode_binary reads back.
 */
#include "tarnwick/driver/rows_file.hpp"

#include "tarnwick/driver/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick::driver {

namespace {

using json = nlohmann::ordered_json;

// Emits the least significant byte first, so the bytes match what WordReader::next and
// is_rows_binary assemble on any host.
void put(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// Hands out little-endian words in order from a borrowed span, keeping a byte position; the span
// and origin are not copied, so both must outlive the reader.
class WordReader {
public:
    WordReader(std::span<const std::uint8_t> bytes, std::string_view origin)
        : bytes_(bytes), origin_(origin) {}

    std::uint32_t next(std::string_view what) {
        // position_ moves only after this check passes, so it never exceeds the size and the
        // subtraction cannot wrap; in a 10-byte input the reads at 0 and 4 succeed and the one at
        // 8 throws.
        if (bytes_.size() - position_ < 4) {
            throw InputError(std::string(origin_), "the binary rows end inside " + std::string(what) +
                                                       " at byte " + std::to_string(position_) +
                                                       "; the file is cut short");
        }
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            word |= std::uint32_t{bytes_[position_ + i]} << (8 * i);
        }
        position_ += 4;
        return word;
    }
    // Rounds down, so 1 to 3 trailing bytes count as no word.
    [[nodiscard]] std::size_t words_left() const noexcept { return (bytes_.size() - position_) / 4; }
    // Needs an exact match, so a stray partial word at the end still counts as not at the end.
    [[nodiscard]] bool at_end() const noexcept { return position_ == bytes_.size(); }
    [[nodiscard]] std::size_t position() const noexcept { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::string_view origin_;
    std::size_t position_ = 0;
};

// Rejects values above 0xFFFF instead of truncating them; `what` names the field in the message.
std::uint16_t tile_number(std::uint32_t value, std::string_view origin, std::string_view what) {
    if (value > 0xFFFF) {
        throw InputError(std::string(origin), "the " + std::string(what) + " " + std::to_string(value) +
                                                  " of the binary rows is not a tile number");
    }
    return static_cast<std::uint16_t>(value);
}

TileRows decode_binary(std::span<const std::uint8_t> bytes, std::string_view origin) {
    WordReader reader(bytes, origin);
    // The magic is skipped unchecked, because decode_rows sends bytes here only after
    // is_rows_binary has matched it.
    reader.next("the magic");
    const std::uint32_t version = reader.next("the header");
    if (version != ROWS_BINARY_VERSION) {
        throw InputError(std::string(origin), "binary rows of format version " + std::to_string(version) +
                                                  "; this tarnwick reads version " +
                                                  std::to_string(ROWS_BINARY_VERSION));
    }
    TileRows rows;
    rows.tile = tile_number(reader.next("the header"), origin, "tile");
    rows.physical_tile = tile_number(reader.next("the header"), origin, "physical tile");
    const std::uint32_t count = reader.next("the header");
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::string what = "row " + std::to_string(r);
        program::PlacedExchangeRow row;
        row.address = reader.next(what);
        const std::uint32_t words = reader.next(what);
        // Checked before reserve, so a damaged count such as 0xFFFFFFFF fails with a message and
        // allocates nothing.
        if (words > reader.words_left()) {
            throw InputError(std::string(origin), what + " claims " + std::to_string(words) +
                                                      " words, more than the file holds; the file "
                                                      "is cut short or damaged");
        }
        row.words.reserve(words);
        for (std::uint32_t w = 0; w < words; ++w) {
            row.words.push_back(reader.next(what));
        }
        rows.rows.push_back(std::move(row));
    }
    // Any leftover bytes, even 1 to 3 that make no whole word, mark the file as damaged.
    if (!reader.at_end()) {
        throw InputError(std::string(origin), "the binary rows go on past their last row at byte " +
                                                  std::to_string(reader.position()) +
                                                  "; the file is damaged");
    }
    return rows;
}

TileRows decode_json(std::span<const std::uint8_t> bytes, std::string_view origin) {
    // Views the bytes as text without copying them.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    nlohmann::json document;
    try {
        document = parse_json_text(text);
    } catch (const InputError& error) {
        // Every input without the magic ends up here, so a parse failure reports both forms as
        // failed and keeps the parser's place after the origin.
        throw InputError(std::string(origin) + (error.place().empty() ? "" : ", " + error.place()),
                         "neither binary rows nor rows JSON: " + error.message());
    }
    // Only the top-level shape is checked here; the field checks below raise their own errors.
    if (!document.is_object() || !document.contains("rows")) {
        throw InputError(std::string(origin), "is not a rows file (a JSON object with \"rows\"); give "
                                              "a tile-NNNN.rows.bin or .rows.json file");
    }
    try {
        const JsonNode root(document, "");
        root.allow_only({"tile", "physical_tile", "rows"});
        TileRows rows;
        rows.tile = root.field("tile").u16();
        rows.physical_tile = root.field("physical_tile").u16();
        for (const JsonNode& entry : root.field("rows").elements()) {
            entry.allow_only({"address", "words"});
            rows.rows.push_back(program::PlacedExchangeRow{.address = entry.field("address").u32(),
                                                           .words = entry.field("words").u32_list()});
        }
        return rows;
    } catch (const InputError& error) {
        // Field errors are rethrown with the origin as their place and the original text as the
        // message.
        throw InputError(std::string(origin), error.what());
    }
}

} // namespace

// Inputs shorter than four bytes are never binary; the test assembles the bytes in the same order
// that put writes them.
bool is_rows_binary(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= 4 && (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                 std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24) ==
                                    ROWS_BINARY_MAGIC;
}

std::vector<std::uint8_t> encode_rows_binary(const TileRows& rows) {
    // Five header words plus two per row plus its words, so the buffer is allocated once: rows of
    // 3 and 0 words give 5 + 5 + 2 = 12 words, 48 bytes.
    std::size_t words = 5;
    for (const auto& row : rows.rows) {
        words += 2 + row.words.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(4 * words);
    put(out, ROWS_BINARY_MAGIC);
    put(out, ROWS_BINARY_VERSION);
    // The 16-bit tile numbers widen to full words; decode_binary rejects any value above 0xFFFF
    // when reading them back.
    put(out, rows.tile);
    put(out, rows.physical_tile);
    put(out, static_cast<std::uint32_t>(rows.rows.size()));
    for (const auto& row : rows.rows) {
        put(out, row.address);
        put(out, static_cast<std::uint32_t>(row.words.size()));
        for (const std::uint32_t word : row.words) {
            put(out, word);
        }
    }
    return out;
}

// Addresses and row words go out as 8-digit strings from hex(); tile numbers stay plain integers.
std::string encode_rows_json(const TileRows& rows) {
    json entries = json::array();
    for (const auto& row : rows.rows) {
        json words = json::array();
        for (const std::uint32_t word : row.words) {
            words.push_back(hex(word, 8));
        }
        entries.push_back({{"address", hex(row.address, 8)}, {"words", std::move(words)}});
    }
    const json document = {
        {"tile", rows.tile},
        {"physical_tile", rows.physical_tile},
        {"rows", std::move(entries)},
    };
    // Indents by one space, leaves non-ASCII text unescaped, replaces invalid UTF-8 instead of
    // throwing and ends with a newline.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + '\n';
}

TileRows decode_rows(std::span<const std::uint8_t> bytes, std::string_view origin) {
    return is_rows_binary(bytes) ? decode_binary(bytes, origin) : decode_json(bytes, origin);
}

} // namespace tarnwick::driver
