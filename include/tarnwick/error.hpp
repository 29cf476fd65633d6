#pragma once

// The error of every exchange-side operation, and the result types built on it.
//
// An ExchangeError is a small tagged value: it never allocates, so the phase search can make and
// drop errors in its inner loop. Schedule messages are string literals naming the violated
// constraint ("sender delay", "receive horizon overflow"); they compare by text.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

namespace detail {

// Text that is not an array (string literals and char buffers have constructors of their own) and
// converts to std::string_view: a std::string, a std::string_view, a const char*.
template <class Text>
concept RuntimeText = !std::is_array_v<Text> && std::convertible_to<const Text&, std::string_view>;

// The text of a writable char buffer: up to its first NUL, or all of it.
template <std::size_t N>
[[nodiscard]] constexpr std::string_view buffer_text(const char (&buffer)[N]) noexcept {
    return {buffer, static_cast<std::size_t>(std::ranges::find(buffer, '\0') - buffer)};
}

} // namespace detail

// The message of an ExchangeError::Schedule: a fixed text naming the violated constraint, always a
// string literal and held by view. A text made at run time (a std::string, a string_view, a char
// buffer) is refused at compile time instead of being held by view: it could be gone before the
// error is read. It is not copied either, because that would make every ExchangeError larger or
// allocating, and the phase search and emission rely on a small, trivially copyable error. A
// message compares with any text by ==, and converts to std::string_view.
class ErrorMessage {
public:
    // consteval: a const array that is not a constant of static storage (a local array, say) fails
    // to compile here.
    template <std::size_t N>
    consteval ErrorMessage(const char (&literal)[N]) noexcept // NOLINT: implicit by design
        : text_(literal, N - 1) {}

    template <std::size_t N>
    ErrorMessage(char (&buffer)[N]) = delete;
    template <detail::RuntimeText Text>
    ErrorMessage(const Text& text) = delete;

    [[nodiscard]] constexpr std::string_view view() const noexcept { return text_; }
    constexpr operator std::string_view() const noexcept { return text_; } // NOLINT: implicit

    friend constexpr bool operator==(const ErrorMessage& a, const ErrorMessage& b) noexcept {
        return a.text_ == b.text_;
    }
    template <detail::RuntimeText Text>
    friend constexpr bool operator==(const ErrorMessage& a, const Text& b) noexcept {
        return a.text_ == std::string_view(b);
    }

private:
    std::string_view text_;
};

// The text itself, as a std::string_view prints.
std::ostream& operator<<(std::ostream& out, const ErrorMessage& message);

class ExchangeError {
public:
    // A logical tile outside the topology or the builder.
    struct Tile {
        std::uint16_t tile;
        friend constexpr bool operator==(const Tile&, const Tile&) = default;
    };
    // The sender is also the receiver.
    struct DuplicateTile {
        friend constexpr bool operator==(const DuplicateTile&, const DuplicateTile&) = default;
    };
    // A word or item count out of range.
    struct Count {
        std::uint32_t count;
        friend constexpr bool operator==(const Count&, const Count&) = default;
    };
    // A receiver list that is empty, repeats a tile, includes the sender or breaks the pairing rules.
    struct ReceiverSet {
        friend constexpr bool operator==(const ReceiverSet&, const ReceiverSet&) = default;
    };
    // An encoding or scheduling constraint failed.
    struct Schedule {
        ErrorMessage message;
        friend constexpr bool operator==(const Schedule&, const Schedule&) = default;
    };
    // A plan offset beyond what a row's delays can absorb.
    struct PlanOffsetRange {
        std::uint32_t cycles;
        std::uint32_t maximum;
        friend constexpr bool operator==(const PlanOffsetRange&, const PlanOffsetRange&) = default;
    };
    // A misaligned or out-of-range byte address.
    struct Address {
        std::uint32_t address;
        friend constexpr bool operator==(const Address&, const Address&) = default;
    };
    // Any host packet, planning or program failure.
    struct HostPacket {
        friend constexpr bool operator==(const HostPacket&, const HostPacket&) = default;
    };

    using Variant = std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, PlanOffsetRange,
                                 Address, HostPacket>;

    template <class V>
        requires std::is_constructible_v<Variant, V>
    constexpr ExchangeError(V value) noexcept : value_(value) {} // NOLINT: implicit by design

    [[nodiscard]] constexpr const Variant& value() const noexcept { return value_; }

    template <class V>
    [[nodiscard]] constexpr bool is() const noexcept {
        return std::holds_alternative<V>(value_);
    }

    template <class V>
    [[nodiscard]] constexpr const V* get_if() const noexcept {
        return std::get_if<V>(&value_);
    }

    // The variant's name: "Tile", "Schedule", ...
    [[nodiscard]] std::string_view name() const noexcept;

    friend constexpr bool operator==(const ExchangeError&, const ExchangeError&) = default;

private:
    Variant value_;
};

// `Tile(1472)`, `Schedule("sender delay")`, `PlanOffsetRange { cycles: 5, maximum: 0 }`.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);
[[nodiscard]] std::string to_string(const ExchangeError& error);

template <class T>
using Result = std::expected<T, ExchangeError>;
using Status = Result<void>;

// Shorthand for the failing return of a Result-returning function.
[[nodiscard]] constexpr std::unexpected<ExchangeError> fail(ExchangeError error) noexcept {
    return std::unexpected<ExchangeError>(error);
}

// Shorthand for the most common failure: a named scheduling constraint.
[[nodiscard]] constexpr std::unexpected<ExchangeError>
schedule_error(ErrorMessage message) noexcept {
    return std::unexpected<ExchangeError>(ExchangeError::Schedule{message});
}

} // namespace tarnwick

// The one way errors travel up through the library: returns from the enclosing function with the
// error of the expression (a Result or Status, or a CodegenResult or CodegenStatus) when it holds
// one, and otherwise does nothing. The error converts into the enclosing function's error type, so
// an ExchangeError leaves a code generation function as CodegenError::Exchange. A named result
// keeps its value and error; a temporary's error is moved out.
//
//     const Result<MulticastPlan> plan = multicast(topology, source, receivers, words, 0);
//     TARNWICK_PROPAGATE(plan);
//     TARNWICK_PROPAGATE(patch_sender_address(plan->sender, address));
#define TARNWICK_PROPAGATE(...)                                                                    \
    do {                                                                                           \
        if (auto&& tarnwick_result_ = (__VA_ARGS__); !tarnwick_result_) {                          \
            return ::std::unexpected(                                                              \
                ::std::forward<decltype(tarnwick_result_)>(tarnwick_result_).error());             \
        }                                                                                          \
    } while (false)
