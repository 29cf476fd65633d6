/*
 * Checks ExchangeError's debug text for each variant, its member-wise equality, and the
 * compile-time rule that a Schedule message must be a string literal. It also checks that the
 * error stays small, trivially copyable, and usable inside a constexpr Result.
 */
#include "tarnwick/error.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {
namespace {

// Pairs an error with the exact text that to_string must produce for it.
struct DebugFormCase {
    ExchangeError error;
    std::string form;
};

TEST(ExchangeError, DebugFormNamesTheVariantAndItsPayload) {
    const DebugFormCase cases[] = {
        {ExchangeError::Tile{1472}, "Tile(1472)"},
        {ExchangeError::DuplicateTile{}, "DuplicateTile"},
        {ExchangeError::Count{4149}, "Count(4149)"},
        {ExchangeError::ReceiverSet{}, "ReceiverSet"},
        {ExchangeError::Schedule{"sender delay"}, "Schedule(\"sender delay\")"},
        {ExchangeError::PlanOffsetRange{5, 0}, "PlanOffsetRange { cycles: 5, maximum: 0 }"},
        {ExchangeError::Address{3}, "Address(3)"},
        {ExchangeError::HostPacket{}, "HostPacket"},
    };
    // EXPECT_EQ does not stop the loop, so every mismatching variant is reported, not only the
    // first one.
    for (const auto& [error, form] : cases) {
        EXPECT_EQ(to_string(error), form);
    }
}

TEST(ExchangeError, ComparesMemberWise) {
    EXPECT_EQ(ExchangeError(ExchangeError::Tile{3}), ExchangeError(ExchangeError::Tile{3}));
    EXPECT_NE(ExchangeError(ExchangeError::Tile{3}), ExchangeError(ExchangeError::Tile{4}));
    EXPECT_NE(ExchangeError(ExchangeError::Tile{3}), ExchangeError(ExchangeError::Count{3}));
    EXPECT_NE(ExchangeError(ExchangeError::PlanOffsetRange{5, 0}),
              ExchangeError(ExchangeError::PlanOffsetRange{5, 1}));
    // Messages compare by their text, with each other and with any text.
    const std::string built = std::string("sender ") + "delay";
    const ExchangeError::Schedule schedule{"sender delay"};
    EXPECT_TRUE(schedule.message == built);
    EXPECT_TRUE(std::string_view(built) == schedule.message);
    EXPECT_FALSE(schedule.message == "sender");
    EXPECT_EQ(schedule, ExchangeError::Schedule{"sender delay"});
}

// A Schedule message is held by view, so it takes string literals alone: a text made at run time
// could be gone before the error is read.
template <class Text>
concept ScheduleMessage = requires(Text&& text) {
    // The concept holds only when brace-initialising Schedule from the forwarded argument type
    // compiles.
    ExchangeError::Schedule{std::forward<Text>(text)};
};

TEST(ExchangeError, ScheduleMessagesAreStringLiterals) {
    // 13 is the length of "sender delay" (12 characters) plus its terminating null, so this is the
    // exact type of that literal.
    static_assert(ScheduleMessage<const char(&)[13]>);
    // A writable array of the same size is refused, so only constant literal storage is accepted.
    static_assert(!ScheduleMessage<char(&)[13]>);
    static_assert(!ScheduleMessage<std::string>);
    static_assert(!ScheduleMessage<const std::string&>);
    static_assert(!ScheduleMessage<std::string_view>);
    static_assert(!ScheduleMessage<const char*>);
}

TEST(ExchangeError, IsSmallAndTriviallyCopyable) {
    static_assert(std::is_trivially_copyable_v<ExchangeError>);
    // The 24-byte bound keeps the error cheap to return by value inside Result.
    static_assert(sizeof(ExchangeError) <= 24);
    // This runs in constant evaluation, so schedule_error, has_value, error() and the comparison
    // must all be usable in a constexpr context.
    constexpr Result<int> failed = schedule_error("sender delay");
    static_assert(!failed.has_value());
    static_assert(failed.error() == ExchangeError::Schedule{"sender delay"});
}

} // namespace
} // namespace tarnwick
