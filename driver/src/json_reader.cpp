/*
 * Reads a description's JSON text into an nlohmann document and turns every reading fault into an
 * InputError whose place is a path such as "phases[2].transfers". parse_json_text drives a SAX
 * handler that builds the document and refuses a key repeated in one object. JsonNode then wraps
 * one value of that document together with its place. Its accessors (field, elements, u32, string
 * and the rest) check the type, presence and range, and throw with that path when a check fails. A
 * JsonNode keeps only a pointer into the document, so the document must outlive every node taken
 * from it.
 */
#include "tarnwick/driver/json_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace tarnwick::driver {

using nlohmann::json;

namespace {

// An empty place leaves the message on its own; otherwise the result is "place: message", for
// example "phases[0].name: missing required field; ...".
std::string join_place(std::string_view place, std::string_view message) {
    if (place.empty()) {
        return std::string(message);
    }
    std::string text(place);
    text += ": ";
    text += message;
    return text;
}

// Builds the document from the parser's events and tracks where it is, so that a repeated key
// can be reported at its place: nlohmann's parser keeps the last of two equal keys silently, and
// in a hand-written description that is almost always a mistake. A handler of our own rather than
// nlohmann's parse callback: after every object the callback parser searches its parent for
// discarded values, which makes an array of n objects (a phase's transfers) cost n^2.
class DocumentBuilder {
public:
    // The builder writes straight into the caller's document, which must outlive it; the first
    // value the parser reports becomes the root.
    explicit DocumentBuilder(json& root) : root_(root) {}

    // Each handler returns true: go on parsing.
    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    // The source text of the number is ignored; only the parsed double is kept.
    bool number_float(json::number_float_t value, const json::string_t& /*text*/) { return add(value); }
    // The parser passes a mutable reference, so the string is moved into the document rather than
    // copied.
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t /*elements*/) { return open(json::object()); }
    bool start_array(std::size_t /*elements*/) { return open(json::array()); }
    // The key is stored in the frame before the duplicate check so that place() ends its path at
    // the repeated key itself, as in "phases[1].name".
    bool key(json::string_t& key) {
        Frame& frame = frames_.back();
        frame.key = key;
        if (!frame.keys.insert(key).second) {
            throw InputError(place(), "this key appears twice in its object; keep one of them");
        }
        // operator[] creates the member as null and slot_ keeps its address; the next value event
        // overwrites it through place_value. The member stays at that address while others are
        // added, because the default object type is a std::map.
        slot_ = &(*frame.value)[std::move(key)];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The parser hands over its own exception (a parse_error, or out_of_range for a number
    // too large): rethrown with its type, as nlohmann's own document builder does.
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Exception& error) {
        // Rethrowing the exception with its own type lets parse_json_text's catch clauses tell a
        // parse_error with a line from other faults.
        throw error;
    }

private:
    // One open container. value points at it inside the document; elements counts the array
    // elements begun so far; key is the last key read in an object; keys holds every key of that
    // object for the duplicate check, and std::less<> lets it be searched without building a new
    // string.
    struct Frame {
        json* value;
        bool is_array;
        std::size_t elements;
        std::string key;
        std::set<std::string, std::less<>> keys;
    };

    // Puts a value where the document expects the next one: the root, the slot of the key just
    // read, or the end of the open array.
    template <class Value>
    bool add(Value&& value) {
        (void)place_value(std::forward<Value>(value));
        // Every value event ends here, and the handler always lets parsing go on.
        return true;
    }

    // Returns the placed value so that open() can push a frame that points at it.
    template <class Value>
    json& place_value(Value&& value) {
        if (frames_.empty()) {
            return root_ = json(std::forward<Value>(value));
        }
        Frame& frame = frames_.back();
        if (frame.is_array) {
            // The count grows before the element is placed, so place() names this element as
            // elements - 1: the first element is [0].
            ++frame.elements;
            return frame.value->emplace_back(std::forward<Value>(value));
        }
        // In an object, key() has always just run before a value, so slot_ points at that key's
        // fresh null member.
        return *slot_ = json(std::forward<Value>(value));
    }

    // is_array is read before the container is moved into the document.
    bool open(json container) {
        const bool is_array = container.is_array();
        json& placed = place_value(std::move(container));
        // The frame's pointer stays valid while the container is open. A parent array grows only
        // after this child is closed, and a parent object's map nodes never move.
        frames_.push_back(Frame{.value = &placed, .is_array = is_array, .elements = 0, .key = {}, .keys = {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // Built from the outermost frame inward. For example, an object frame at key "phases", an
    // array frame with 3 elements begun and an object frame at key "transfers" give
    // "phases[2].transfers".
    [[nodiscard]] std::string place() const {
        std::string text;
        for (const Frame& frame : frames_) {
            if (frame.is_array) {
                // The element being read is the last one begun.
                text += '[' + std::to_string(frame.elements - 1) + ']';
            } else {
                if (!text.empty()) {
                    text += '.';
                }
                text += frame.key;
            }
        }
        return text;
    }

    // root_ is the caller's document; slot_ is the object member awaiting its value; frames_ holds
    // the open containers, innermost last.
    json& root_;
    json* slot_ = nullptr;
    std::vector<Frame> frames_;
};

// The error is reported as one line: a key or a value quoted into it may hold any character
// JSON can escape, so control characters are written back as escapes.
std::string one_line(std::string text) {
    // The cast to unsigned char keeps bytes from 0x80 upward out of this test, so UTF-8 text
    // passes through unchanged; only bytes below 0x20 and DEL are escaped.
    const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    // Most texts hold no control character and are returned as they are, without a copy.
    if (std::none_of(text.begin(), text.end(), is_control)) {
        return text;
    }
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (is_control(c)) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

} // namespace

// Place and message are each escaped before they are joined, so the stored text is always one
// line.
InputError::InputError(std::string place, std::string message)
    : place_(one_line(std::move(place))), message_(one_line(std::move(message))),
      text_(join_place(place_, message_)) {}

json parse_json_text(std::string_view text) {
    try {
        json document;
        DocumentBuilder builder(document);
        json::sax_parse(text.begin(), text.end(), &builder);
        return document;
    } catch (const json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 7: syntax error ..."
        std::string what = error.what();
        const auto at = what.find(" at line ");
        // The search for ": " starts at " at line " so that no earlier colon is taken; when no
        // line was found, the if below rejects the result anyway.
        const auto colon = what.find(": ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && colon != std::string::npos) {
            throw InputError(what.substr(at + 4, colon - at - 4),
                             "malformed JSON: " + what.substr(colon + 2) + "; correct the JSON there");
        }
        // Without a line to quote, the whole text of the exception, tag included, becomes the
        // message.
        throw InputError("", "malformed JSON: " + what + "; correct the JSON");
    } catch (const json::exception& error) {
        // The reader's other faults (a number too large for any numeric type) carry no place:
        // "[json.exception.out_of_range.406] number overflow parsing '1e999'".
        std::string_view what = error.what();
        // The "[json.exception...] " tag is removed only when the text starts with "["; otherwise
        // the text is kept whole.
        if (const auto tag = what.find("] "); what.starts_with('[') && tag != what.npos) {
            what.remove_prefix(tag + 2);
        }
        throw InputError("", "malformed JSON: " + std::string(what) +
                                 "; write numbers that fit in 64 bits");
    }
}

// Checks for a directory first, then opens, reads and parses. Each failure is an InputError with
// an empty place, for the caller to put the file's name on.
json read_json_file(const std::filesystem::path& path) {
    // A directory opens as a stream on Linux and fails only when read, with an exception from
    // the stream buffer that names nothing the user can act on.
    std::error_code status_error;
    // The error_code overload turns a failed status check into "not a directory", which leaves the
    // open below to report the fault.
    if (std::filesystem::is_directory(path, status_error)) {
        throw InputError("", "is a directory, not a description; give the path of its JSON file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError("", "cannot open the file");
    }
    std::string text;
    try {
        // Reads the whole file into one string; a stream that throws on failure is turned into the
        // same message as a bad() stream.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        throw InputError("", "cannot read the file");
    }
    // A read that failed without throwing still leaves badbit set, and is caught here.
    if (in.bad()) {
        throw InputError("", "cannot read the file");
    }
    return parse_json_text(text);
}

// Each name carries its article so that it can follow "found", as in "expected an object, found an
// array".
std::string_view json_type_name(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a fractional number";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: return "nothing";
    }
    // Reached only for a type value outside the enumerators above.
    return "an unknown value";
}

// The precision pads with zeros to at least `digits` and never cuts a value short: hex(0x1f, 8)
// gives "0x0000001f", and hex(0x123456789, 8) gives "0x123456789".
std::string hex(std::uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return buffer;
}

std::string thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit whenever the count of digits after it is a multiple of 3.
        // For 1234567 that puts commas before the '2' and the '5': "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// Holds only the address of the value, so the document it comes from must outlive the node and
// every copy of it.
JsonNode::JsonNode(const nlohmann::json& value, std::string place) : value_(&value), place_(std::move(place)) {}

// Never returns: every check that calls it stops here with this node's place.
void JsonNode::fail(const std::string& message) const { throw InputError(place_, message); }

// "phases[1]" and "name" give "phases[1].name"; at the root the place is just the name.
std::string JsonNode::child_place(std::string_view name) const {
    if (place_.empty()) {
        return std::string(name);
    }
    std::string text = place_;
    text += '.';
    text += name;
    return text;
}

void JsonNode::expect_object() const {
    if (!value_->is_object()) {
        fail("expected an object, found " + std::string(json_type_name(*value_)) +
             "; write {...} with the fields docs/description-format.md lists");
    }
}

// A "comment" key is accepted in any object. The first unknown key in the object's own order,
// which is sorted for this json type, is reported at its own place, together with the list of
// known names.
void JsonNode::allow_only(std::initializer_list<std::string_view> fields) const {
    expect_object();
    for (const auto& [key, value] : value_->items()) {
        if (key == "comment") {
            continue;
        }
        if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
            std::string known;
            for (const std::string_view field : fields) {
                known += known.empty() ? "" : ", ";
                known += field;
            }
            throw InputError(child_place(key), "unknown field (known here: " + known +
                                                   "); correct its spelling or remove it");
        }
    }
}

// A member set to null counts as absent, here as in field() and optional_field(), so "x": null
// means the same as leaving x out.
bool JsonNode::has(std::string_view name) const {
    expect_object();
    const auto found = value_->find(name);
    return found != value_->end() && !found->is_null();
}

JsonNode JsonNode::field(std::string_view name) const {
    expect_object();
    const auto found = value_->find(name);
    if (found == value_->end() || found->is_null()) {
        throw InputError(child_place(name), "missing required field; add it (docs/description-format.md "
                                            "says what it holds)");
    }
    return JsonNode(*found, child_place(name));
}

std::optional<JsonNode> JsonNode::optional_field(std::string_view name) const {
    expect_object();
    const auto found = value_->find(name);
    if (found == value_->end() || found->is_null()) {
        return std::nullopt;
    }
    return JsonNode(*found, child_place(name));
}

// Each node's place gets the element's index, for example "transfers[0]", so a fault deeper down
// names the element it lies in.
std::vector<JsonNode> JsonNode::elements() const {
    if (!value_->is_array()) {
        fail("expected an array, found " + std::string(json_type_name(*value_)));
    }
    std::vector<JsonNode> nodes;
    nodes.reserve(value_->size());
    for (std::size_t i = 0; i < value_->size(); ++i) {
        nodes.emplace_back((*value_)[i], place_ + '[' + std::to_string(i) + ']');
    }
    return nodes;
}

// Accepts a non-negative integer, or a "0x" string of 1 to 16 hex digits; size 3 to 18 counts the
// prefix. The value is then checked against maximum. For example, "0x1FF" read by u8 gives 511,
// which fails with "at most 255". A fractional number falls to the last branch, "found a
// fractional number".
std::uint64_t JsonNode::unsigned_value(std::uint64_t maximum, std::string_view what) const {
    const std::string expected = "expected " + std::string(what) +
                                 " (an integer or a \"0x...\" string), found ";
    std::uint64_t value = 0;
    // nlohmann stores parsed non-negative integers as unsigned, so the signed branch below is
    // where negative numbers arrive.
    if (value_->is_number_unsigned()) {
        value = value_->get<std::uint64_t>();
    } else if (value_->is_number_integer()) {
        const auto signed_value = value_->get<std::int64_t>();
        if (signed_value < 0) {
            fail(expected + "the negative number " + std::to_string(signed_value) + "; give a value from 0");
        }
        value = static_cast<std::uint64_t>(signed_value);
    } else if (value_->is_string()) {
        const auto& text = value_->get_ref<const std::string&>();
        if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
            !std::all_of(text.begin() + 2, text.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            })) {
            fail(expected + "the string \"" + text + "\"; write a number such as 8 or \"0x8\"");
        }
        // At most 16 hex digits reach stoull, so the value always fits in 64 bits.
        value = std::stoull(text.substr(2), nullptr, 16);
    } else {
        fail(expected + std::string(json_type_name(*value_)) + "; write a number such as 8 or \"0x8\"");
    }
    if (value > maximum) {
        fail("value " + std::to_string(value) + " is out of range for " + std::string(what) +
             " (at most " + std::to_string(maximum) + ")");
    }
    return value;
}

// The cast keeps every bit: unsigned_value has already refused anything above the 32-bit maximum.
std::uint32_t JsonNode::u32() const {
    return static_cast<std::uint32_t>(
        unsigned_value(std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit value"));
}

std::uint16_t JsonNode::u16() const {
    return static_cast<std::uint16_t>(
        unsigned_value(std::numeric_limits<std::uint16_t>::max(), "an unsigned 16-bit value"));
}

std::uint8_t JsonNode::u8() const {
    return static_cast<std::uint8_t>(
        unsigned_value(std::numeric_limits<std::uint8_t>::max(), "an unsigned 8-bit value"));
}

bool JsonNode::boolean() const {
    if (!value_->is_boolean()) {
        fail("expected true or false, found " + std::string(json_type_name(*value_)));
    }
    return value_->get<bool>();
}

std::string JsonNode::string() const {
    if (!value_->is_string()) {
        fail("expected a string, found " + std::string(json_type_name(*value_)));
    }
    return value_->get<std::string>();
}

// The first element that fails stops the list, and the error names that element's index.
std::vector<std::uint32_t> JsonNode::u32_list() const {
    std::vector<std::uint32_t> values;
    for (const JsonNode& element : elements()) {
        values.push_back(element.u32());
    }
    return values;
}

} // namespace tarnwick::driver
