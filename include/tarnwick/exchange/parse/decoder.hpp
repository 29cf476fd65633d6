#pragma once

// The exchange program decoder: reads a row of exchange instruction words (a sender or receiver
// row, or a whole timed tile exchange program) back into operations, each with its word offset,
// optional byte address and the cycle window it occupies on a timeline starting at cycle 0.
//
// The decoder understands exactly the words the exchange encoders write. It never rejects an
// unrecognised word: that word decodes as `Unknown`, takes no cycles, and decoding goes on. It
// fails only on a SENDPICP whose payload word is missing and on overflow of the cycle or address
// counters.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwick::exchange::parse {

// Which incoming multiplexer control of the tile a control addresses.
enum class IncomingControlStream : std::uint8_t {
    Pic = 0,  // incoming pointer or format; 19-bit values
    Xpic = 1, // incoming source selection; 14-bit values
};

[[nodiscard]] std::string_view name(IncomingControlStream stream) noexcept;
std::ostream& operator<<(std::ostream& out, IncomingControlStream stream);

// One incoming-multiplexer control.
struct IncomingControl {
    IncomingControlStream stream = IncomingControlStream::Pic;
    std::uint32_t value = 0;

    friend constexpr bool operator==(const IncomingControl&, const IncomingControl&) = default;
};

std::ostream& operator<<(std::ostream& out, const IncomingControl& control);
[[nodiscard]] std::string to_string(const IncomingControl& control);

// The incoming-multiplexer controls a send carries: none, one or two, held inline (a send never
// carries more), so decoded operations are plain values that copy without allocating.
class IncomingControlList {
public:
    static constexpr std::size_t CAPACITY = 2;

    constexpr IncomingControlList() noexcept = default;
    constexpr IncomingControlList(IncomingControl only) noexcept : controls_{only}, size_(1) {}
    constexpr IncomingControlList(IncomingControl first, IncomingControl second) noexcept
        : controls_{first, second}, size_(2) {}

    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] constexpr const IncomingControl* begin() const noexcept { return controls_.data(); }
    [[nodiscard]] constexpr const IncomingControl* end() const noexcept {
        return controls_.data() + size_;
    }
    [[nodiscard]] constexpr const IncomingControl& operator[](std::size_t index) const noexcept {
        return controls_[index];
    }

    friend constexpr bool operator==(const IncomingControlList& left,
                                     const IncomingControlList& right) noexcept {
        return std::ranges::equal(left, right);
    }

private:
    std::array<IncomingControl, CAPACITY> controls_{};
    std::uint8_t size_ = 0;
};

// How a send instruction was encoded.
enum class SendEncoding : std::uint8_t {
    Explicit = 0, // send with a word address
    Offset = 1,   // send with offset, 12-bit count
    Pic = 2,      // SENDPIC: a send carrying one receive control
    PicPair = 3,  // SENDPICP: a two-word send carrying a PIC and an XPIC control
};

[[nodiscard]] std::string_view name(SendEncoding encoding) noexcept;
std::ostream& operator<<(std::ostream& out, SendEncoding encoding);

// One decoded instruction. The alternatives print as themselves: `Delay`, `Return`, `Sync(3)`,
// `Unknown(1098911744)`, `IncomingControl { stream: Xpic, value: 130 }`, `Send { ... }`.
class PlanOperation {
public:
    // An exchange delay: no payload, its length is its cycle window.
    struct Delay {
        friend constexpr bool operator==(const Delay&, const Delay&) = default;
    };
    // A delay that also sets one incoming-multiplexer control when it ends.
    struct IncomingControl {
        parse::IncomingControl control;
        friend constexpr bool operator==(const IncomingControl&, const IncomingControl&) = default;
    };
    // A send of any encoding.
    struct Send {
        SendEncoding encoding = SendEncoding::Explicit;
        // Words covered: the count field plus one; also the cycles the send occupies.
        std::uint32_t words = 0;
        // The operand field as encoded: a word address or offset, or for SENDPIC the control bits.
        std::uint32_t raw_operand = 0;
        // The 3-bit send control (direction) in bits 2..0; absent for SENDPIC, whose low bits
        // carry the control.
        std::optional<std::uint8_t> send_control;
        // The incoming-multiplexer controls carried by the send: none, one or two.
        IncomingControlList controls;
        friend constexpr bool operator==(const Send&, const Send&) = default;
    };
    // A sync instruction and its zone.
    struct Sync {
        std::uint8_t zone = 0;
        friend constexpr bool operator==(const Sync&, const Sync&) = default;
    };
    // The word that ends a row.
    struct Return {
        friend constexpr bool operator==(const Return&, const Return&) = default;
    };
    // Any other word.
    struct Unknown {
        std::uint32_t word = 0;
        friend constexpr bool operator==(const Unknown&, const Unknown&) = default;
    };

    using Variant = std::variant<Delay, IncomingControl, Send, Sync, Return, Unknown>;

    template <class V>
        requires std::is_constructible_v<Variant, V>
    constexpr PlanOperation(V value) noexcept : value_(value) {} // NOLINT: implicit by design

    [[nodiscard]] constexpr const Variant& value() const noexcept { return value_; }

    template <class V>
    [[nodiscard]] constexpr bool is() const noexcept {
        return std::holds_alternative<V>(value_);
    }

    template <class V>
    [[nodiscard]] constexpr const V* get_if() const noexcept {
        return std::get_if<V>(&value_);
    }

    // The alternative's name: "Delay", "Send", ...
    [[nodiscard]] std::string_view name() const noexcept;

    friend constexpr bool operator==(const PlanOperation&, const PlanOperation&) = default;

private:
    Variant value_;
};

std::ostream& operator<<(std::ostream& out, const PlanOperation::Delay& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation::IncomingControl& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation::Send& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation::Sync& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation::Return& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation::Unknown& operation);
std::ostream& operator<<(std::ostream& out, const PlanOperation& operation);
[[nodiscard]] std::string to_string(const PlanOperation& operation);

// One decoded instruction placed in its row.
struct DecodedPlanInstruction {
    // Index of the instruction's first word in the row.
    std::uint32_t word_offset = 0;
    // Byte address of that word, when the row's base address was given.
    std::optional<std::uint32_t> address;
    // The cycle window; end_cycle - start_cycle is the instruction's advance.
    std::uint32_t start_cycle = 0;
    std::uint32_t end_cycle = 0;
    PlanOperation operation = PlanOperation::Unknown{};

    friend constexpr bool operator==(const DecodedPlanInstruction&,
                                     const DecodedPlanInstruction&) = default;
};

std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction);
[[nodiscard]] std::string to_string(const DecodedPlanInstruction& instruction);

// A whole row, decoded.
struct PlanProgramDiagnostic {
    // Every instruction, in row order; the payload word of a SENDPICP is part of its pair.
    std::vector<DecodedPlanInstruction> instructions;
    // Total cycles of the row: the end of its last instruction, 0 for an empty row.
    std::uint32_t event_cycles = 0;
    // Number of words in the row.
    std::uint32_t row_words = 0;

    friend constexpr bool operator==(const PlanProgramDiagnostic&,
                                     const PlanProgramDiagnostic&) = default;
};

std::ostream& operator<<(std::ostream& out, const PlanProgramDiagnostic& diagnostic);
[[nodiscard]] std::string to_string(const PlanProgramDiagnostic& diagnostic);

namespace detail {

// The cycles and words of one decoded instruction.
struct DecodedExtent {
    std::uint32_t advance = 0;
    // 2 for a SENDPICP, else 1; 0 when a SENDPICP's payload word is missing, and then the
    // operation decoded with it means nothing.
    std::size_t width = 0;
};

// Decodes the instruction whose first word is `words[offset]`, with `offset` inside the row, and
// sets `extent` to its extent.
[[nodiscard]] constexpr PlanOperation
decode_operation_at(std::span<const std::uint32_t> words, std::size_t offset,
                    DecodedExtent& extent) noexcept {
    const std::uint32_t word = words[offset];
    namespace form = instruction::form;
    // Each word's advance is the timeline's; a return, a sync and an unknown word take no cycles.
    // It is taken in each branch, where the word's kind is known, so that the compiler need not
    // classify the word a second time.
    if (word == instruction::RETURN_INSTRUCTION) {
        extent = {instruction_advance(word), 1};
        return PlanOperation::Return{};
    }
    if (instruction::is_delay(word)) {
        extent = {instruction_advance(word), 1};
        return PlanOperation::Delay{};
    }
    if (instruction::is_delay_pic(word)) {
        extent = {instruction_advance(word), 1};
        return PlanOperation::IncomingControl{
            IncomingControl{IncomingControlStream::Pic, form::delay_pic::CONTROL.extract(word)}};
    }
    if (instruction::is_delay_xpic(word)) {
        extent = {instruction_advance(word), 1};
        return PlanOperation::IncomingControl{
            IncomingControl{IncomingControlStream::Xpic, form::delay_xpic::CONTROL.extract(word)}};
    }
    if (instruction::is_send_control_pair(word)) {
        if (offset + 1 >= words.size()) {
            extent = {};
            return PlanOperation::Unknown{word};
        }
        const std::uint32_t payload = words[offset + 1];
        const std::uint32_t advance = instruction_advance(word);
        extent = {advance, 2};
        return PlanOperation::Send{
            .encoding = SendEncoding::PicPair,
            .words = advance,
            .raw_operand = form::send_control_pair::SOURCE_WORD_ADDRESS.extract(word),
            .send_control =
                static_cast<std::uint8_t>(form::send_control_pair::SEND_CONTROL.extract(word)),
            .controls = {IncomingControl{IncomingControlStream::Xpic,
                                         instruction::send_control_pair_xpic_value(payload)},
                         IncomingControl{IncomingControlStream::Pic,
                                         instruction::send_control_pair_pic_value(word, payload)}},
        };
    }
    if (instruction::is_send_control(word)) {
        const IncomingControl control{instruction::send_control_sets_pic(word)
                                          ? IncomingControlStream::Pic
                                          : IncomingControlStream::Xpic,
                                      instruction::send_control_value(word)};
        const std::uint32_t advance = instruction_advance(word);
        extent = {advance, 1};
        return PlanOperation::Send{
            .encoding = SendEncoding::Pic,
            .words = advance,
            .raw_operand = form::send_control::OPERAND.extract(word),
            .send_control = std::nullopt,
            .controls = IncomingControlList{control},
        };
    }
    if (instruction::is_send(word)) {
        const std::uint32_t advance = instruction_advance(word);
        extent = {advance, 1};
        return PlanOperation::Send{
            .encoding = SendEncoding::Explicit,
            .words = advance,
            .raw_operand = form::send::BASE_WORD.extract(word),
            .send_control = static_cast<std::uint8_t>(form::send::DIRECTION.extract(word)),
            .controls = {}};
    }
    if (instruction::is_send_off(word)) {
        const std::uint32_t advance = instruction_advance(word);
        extent = {advance, 1};
        return PlanOperation::Send{
            .encoding = SendEncoding::Offset,
            .words = advance,
            .raw_operand = form::send_off::BASE_WORD.extract(word),
            .send_control = static_cast<std::uint8_t>(form::send_off::DIRECTION.extract(word)),
            .controls = {}};
    }
    if (instruction::is_sync(word)) {
        extent = {instruction_advance(word), 1};
        return PlanOperation::Sync{static_cast<std::uint8_t>(form::sync::ZONE.extract(word))};
    }
    extent = {instruction_advance(word), 1};
    return PlanOperation::Unknown{word};
}

} // namespace detail

// Decodes the instruction whose first word is `words[offset]`: its operation, its advance in
// cycles and its width in words (2 for a SENDPICP, else 1). An offset outside the row fails with
// "decode offset outside the row".
[[nodiscard]] constexpr Result<std::tuple<PlanOperation, std::uint32_t, std::size_t>>
decode_operation(std::span<const std::uint32_t> words, std::size_t offset) {
    if (offset >= words.size()) {
        return schedule_error("decode offset outside the row");
    }
    detail::DecodedExtent extent;
    const PlanOperation operation = detail::decode_operation_at(words, offset, extent);
    if (extent.width == 0) {
        return schedule_error("truncated SENDPICP payload");
    }
    return std::tuple{operation, extent.advance, extent.width};
}

namespace detail {

// Decodes a row's instructions in order and hands each to `visit` (a DecodedPlanInstruction),
// without keeping them; the row's total cycles, or the error diagnose_plan_program gives.
template <class Visit>
[[nodiscard]] constexpr Result<std::uint32_t>
for_each_plan_instruction(std::span<const std::uint32_t> words,
                          std::optional<std::uint32_t> base_address, Visit&& visit) {
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    if (words.size() > U32_MAX) {
        // Word offsets and the row length are 32-bit; no row comes near this.
        return schedule_error("diagnostic row address overflow");
    }
    std::uint32_t cycle = 0;
    std::size_t offset = 0;
    while (offset < words.size()) {
        DecodedExtent extent;
        const PlanOperation operation = decode_operation_at(words, offset, extent);
        if (extent.width == 0) {
            return schedule_error("truncated SENDPICP payload");
        }
        const std::uint64_t end = std::uint64_t{cycle} + extent.advance;
        if (end > U32_MAX) {
            return schedule_error("diagnostic event horizon overflow");
        }
        std::optional<std::uint32_t> address;
        if (base_address) {
            const std::uint64_t byte_address = std::uint64_t{*base_address} + 4u * std::uint64_t{offset};
            if (byte_address > U32_MAX) {
                return schedule_error("diagnostic row address overflow");
            }
            address = static_cast<std::uint32_t>(byte_address);
        }
        visit(DecodedPlanInstruction{
            .word_offset = static_cast<std::uint32_t>(offset),
            .address = address,
            .start_cycle = cycle,
            .end_cycle = static_cast<std::uint32_t>(end),
            .operation = operation,
        });
        cycle = static_cast<std::uint32_t>(end);
        offset += extent.width;
    }
    return cycle;
}

} // namespace detail

// Decodes a whole row. With a base address, each instruction also gets the byte address of its
// first word.
[[nodiscard]] constexpr Result<PlanProgramDiagnostic>
diagnose_plan_program(std::span<const std::uint32_t> words,
                      std::optional<std::uint32_t> base_address) {
    PlanProgramDiagnostic diagnostic;
    if (words.size() <= std::numeric_limits<std::uint32_t>::max()) {
        diagnostic.instructions.reserve(words.size());
    }
    const Result<std::uint32_t> cycles = detail::for_each_plan_instruction(
        words, base_address, [&diagnostic](const DecodedPlanInstruction& instruction) {
            diagnostic.instructions.push_back(instruction);
        });
    TARNWICK_PROPAGATE(cycles);
    diagnostic.row_words = static_cast<std::uint32_t>(words.size());
    diagnostic.event_cycles = *cycles;
    return diagnostic;
}

} // namespace tarnwick::exchange::parse
