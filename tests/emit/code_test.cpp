/*
 * Tests for code generation's error type, the TileCode word buffer and its labels, runtime symbol
 * lookup and the debug forms of options and generated programs. CodegenError tests show exchange
 * errors wrapped unchanged, messages compared by text and copied unless they come from a literal,
 * and errors carried across the propagation macro. TileCode tests run each case of a table on a
 * fresh buffer and compare the words or the error, and label tests check the words against ones
 * written with the final address in hand.
 */
#include "tarnwick/emit/code.hpp"
#include "tarnwick/emit/error.hpp"
#include "tarnwick/emit/options.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::emit {
namespace {

using Words = std::vector<std::uint32_t>;

// Builds the error that an encoder's schedule failure becomes once wrapped into a CodegenError, so
// the cases can name just the message.
CodegenError schedule(ErrorMessage message) {
    return ExchangeError::Schedule{message};
}

// ---- CodegenError -------------------------------------------------------------------------------

TEST(CodegenError, WrapsEveryExchangeErrorUnchanged) {
    // One value of each listed ExchangeError variant, each converted implicitly into a
    // CodegenError below.
    const ExchangeError errors[] = {
        ExchangeError::Tile{1472},
        ExchangeError::DuplicateTile{},
        ExchangeError::Count{9},
        ExchangeError::ReceiverSet{},
        ExchangeError::Schedule{"call operand"},
        ExchangeError::PlanOffsetRange{5, 0},
        ExchangeError::Address{3},
        ExchangeError::HostPacket{},
    };
    for (const ExchangeError& error : errors) {
        const CodegenError wrapped = error;
        ASSERT_TRUE(wrapped.is<CodegenError::Exchange>());
        EXPECT_EQ(*wrapped.exchange(), error);
        EXPECT_EQ(wrapped, CodegenError(CodegenError::Exchange{error}));
        // An error wrapped from the exchange layer reports an empty message().
        EXPECT_EQ(wrapped.message(), "");
    }
}

// The debug form nests variant names, so a wrapped schedule error prints as
// Exchange(Schedule("...")).
TEST(CodegenError, DebugFormNamesTheVariant) {
    EXPECT_EQ(to_string(invalid("compute symbol is empty")),
              "Invalid(\"compute symbol is empty\")");
    EXPECT_EQ(to_string(schedule("setzi operand")), "Exchange(Schedule(\"setzi operand\"))");
    EXPECT_EQ(to_string(CodegenError(ExchangeError::Tile{3})), "Exchange(Tile(3))");
}

TEST(CodegenError, InvalidComparesByTextWhetherHeldOrOwned) {
    // Equality looks at the text alone: a literal and a concatenated std::string with the same
    // characters are equal, but an Invalid and an Exchange error with the same text are not.
    EXPECT_EQ(invalid("host run overflow"), invalid(std::string("host run ") + "overflow"));
    EXPECT_NE(invalid("host run overflow"), invalid("exchange patch offset overflow"));
    EXPECT_NE(invalid("call operand"), schedule("call operand"));
    EXPECT_EQ(invalid(std::string("owned")).message(), "owned");
}

// Only a string literal is held by view: a message made from a caller's buffer or string keeps its
// text after the caller reuses or frees it.
TEST(CodegenError, InvalidCopiesEveryTextButALiteral) {
    // The text fits the 32-byte buffer with its null. The fill below overwrites the whole buffer,
    // terminator included, so an error that only viewed it would read garbage afterwards.
    char buffer[32] = "kernel gemm is too large";
    const CodegenError from_buffer = invalid(buffer);
    auto owned = std::make_unique<std::string>("tile 7 references missing kernel symbol gemm");
    const CodegenError from_string = invalid(*owned);
    const CodegenError from_view = invalid(std::string_view(*owned));
    std::ranges::fill(buffer, 'x');
    owned.reset();
    EXPECT_EQ(from_buffer.message(), "kernel gemm is too large");
    EXPECT_EQ(from_string.message(), "tile 7 references missing kernel symbol gemm");
    EXPECT_EQ(from_view.message(), "tile 7 references missing kernel symbol gemm");

    static constexpr char literal[] = "compute symbol is empty";
    // Pointer identity shows the literal is held by view: the message's data() is the literal
    // itself.
    EXPECT_EQ(invalid(literal).message().data(), literal);
}

TEST(CodegenError, EncoderResultsConvertIntoCodegenResults) {
    // An encoder's result passes on into code generation with its error wrapped.
    static_assert(std::is_convertible_v<Result<std::uint32_t>, CodegenResult<std::uint32_t>>);
    static_assert(std::is_convertible_v<Status, CodegenStatus>);
    // Register 16 is out of range for setzi, so the conversion carries the failure over as an
    // Exchange-wrapped schedule error.
    const CodegenResult<std::uint32_t> failed = instruction::encode_setzi_m(16, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), schedule("setzi operand"));
    const CodegenResult<std::uint32_t> word = lift(instruction::encode_setzi_m(2, 0x70000));
    // The same word as the "setzi small" TileCode case, so TileCode::setzi and the encoder agree
    // for a one-word value.
    EXPECT_EQ(word, 0x19270000u);
    const CodegenStatus status = lift(Status{schedule_error("sender delay")});
    EXPECT_EQ(status.error(), schedule("sender delay"));
}

// The propagation macro converts the error into the caller's error type, and takes a named
// result's error by copy: the result still holds its owned message afterwards.
CodegenStatus propagate_exchange(const Status& status) {
    // The macro returns early from a function whose result type differs from the argument's,
    // converting the Status error into a CodegenStatus error.
    TARNWICK_PROPAGATE(status);
    return {};
}
// Takes the result by non-const reference so the test can check afterwards that propagating did
// not move the owned message out; reached is only written when the result holds a value.
CodegenResult<int> propagate_named(CodegenResult<int>& result, int& reached) {
    TARNWICK_PROPAGATE(result);
    reached = *result;
    return reached + 1;
}

TEST(CodegenError, PropagateReturnsTheErrorInTheCallersType) {
    EXPECT_EQ(propagate_exchange(Status{}), CodegenStatus{});
    EXPECT_EQ(propagate_exchange(schedule_error("sender delay")).error(), schedule("sender delay"));

    int reached = 0;
    CodegenResult<int> value = 41;
    // 41 is read through *result and returned plus one, so 42 also shows the early return was not
    // taken.
    EXPECT_EQ(propagate_named(value, reached), 42);
    EXPECT_EQ(reached, 41);
    CodegenResult<int> failed = fail(invalid(std::string("an owned message")));
    EXPECT_EQ(propagate_named(failed, reached).error().message(), "an owned message");
    // The source result still holds its owned message, proving the macro copied the error rather
    // than moving it.
    EXPECT_EQ(failed.error().message(), "an owned message");
}

// ---- TileCode -----------------------------------------------------------------------------------

struct EmitCase {
    const char* name;
    std::function<CodegenStatus(TileCode&)> emit;
    Words words;
};

TEST(TileCode, AppendsTheEncodedWords) {
    // Values up to 0xFFFFF take one setzi word; larger ones take three, as both setzi long and all
    // ones show. add_unsigned emits nothing for 0 and splits values above 32767 into steps of
    // 32767, e.g. 70000 = 32767 + 32767 + 4466 (0x1172). Jump is the setzi words for its target
    // plus one final word, two words near and four far.
    const EmitCase cases[] = {
        {"setzi small", [](TileCode& c) { return c.setzi(2, 0x70000); }, {0x19270000}},
        {"setzi largest short", [](TileCode& c) { return c.setzi(0, 0xFFFFF); }, {0x190FFFFF}},
        {"setzi long",
         [](TileCode& c) { return c.setzi(0, 0x100000); },
         {0x19000100, 0x4200A00C, 0x22000000}},
        {"setzi all ones",
         [](TileCode& c) { return c.setzi(0, 0xFFFFFFFF); },
         {0x190FFFFF, 0x4200A00C, 0x22000FFF}},
        {"setzi m3",
         [](TileCode& c) { return c.setzi(3, 0x12345678); },
         {0x19312345, 0x4233A00C, 0x22330678}},
        {"add_unsigned 0", [](TileCode& c) { return c.add_unsigned(0, 0); }, {}},
        {"add_unsigned 64", [](TileCode& c) { return c.add_unsigned(0, 64); }, {0x22000040}},
        {"add_unsigned 32767", [](TileCode& c) { return c.add_unsigned(0, 32767); }, {0x22007FFF}},
        {"add_unsigned 70000",
         [](TileCode& c) { return c.add_unsigned(0, 70000); },
         {0x22007FFF, 0x22007FFF, 0x22001172}},
        {"jump", [](TileCode& c) { return c.jump(0x52014); }, {0x19052014, 0x43000000}},
        {"jump far",
         [](TileCode& c) { return c.jump(0x100000); },
         {0x19000100, 0x4200A00C, 0x22000000, 0x43000000}},
        {"call", [](TileCode& c) { return c.call(0x50014, 9); }, {0x18914005}},
        {"brz", [](TileCode& c) { return c.brz(0, 0x52050); }, {0x13014814}},
        {"put_special", [](TileCode& c) { return c.put_special(0xA7, 15); }, {0x43F080A7}},
        {"ld32", [](TileCode& c) { return c.ld32(4, 11, 15, 0); }, {0x01B4F000}},
        {"st32", [](TileCode& c) { return c.st32(0, 11, 15, 1); }, {0x4FB0F001}},
        {"add_immediate", [](TileCode& c) { return c.add_immediate(11, 11, -8); }, {0x22BBFFF8}},
    };
    // Each case gets its own empty TileCode, so the expected words are exactly what that one call
    // appended.
    for (const auto& [name, emit, words] : cases) {
        TileCode code;
        ASSERT_TRUE(emit(code)) << name;
        EXPECT_EQ(code.words, words) << name;
    }
}

struct EncoderErrorCase {
    std::function<CodegenStatus(TileCode&)> emit;
    ErrorMessage message;
};

// Each failure keeps the encoder's own schedule message instead of being turned into an Invalid
// error; add_unsigned reports the add encoder's register message.
TEST(TileCode, PassesEncoderErrorsOnUnchanged) {
    const EncoderErrorCase cases[] = {
        {[](TileCode& c) { return c.setzi(16, 0); }, "setzi operand"},
        {[](TileCode& c) { return c.setzi(16, 0x100000); }, "setzi operand"},
        {[](TileCode& c) { return c.call(0x50002, 10); }, "call operand"},
        {[](TileCode& c) { return c.call(0x200000, 10); }, "call operand"},
        {[](TileCode& c) { return c.brz(0, 0x200000); }, "brz operand"},
        {[](TileCode& c) { return c.brz(0, 0x52002); }, "brz operand"},
        {[](TileCode& c) { return c.put_special(0xA4, 16); }, "put source register"},
        {[](TileCode& c) { return c.ld32(0, 11, 15, 0x1000); }, "ld32 operand"},
        {[](TileCode& c) { return c.st32(0, 11, 15, 0x1000); }, "st32 operand"},
        {[](TileCode& c) { return c.add_immediate(11, 11, 32768); }, "add immediate operand"},
        {[](TileCode& c) { return c.add_immediate(16, 11, 1); }, "add register operand"},
        {[](TileCode& c) { return c.add_unsigned(16, 1); }, "add register operand"},
    };
    for (const auto& [emit, message] : cases) {
        TileCode code;
        const CodegenStatus status = emit(code);
        ASSERT_FALSE(status) << message.view();
        EXPECT_EQ(status.error(), schedule(message));
    }
}

// The address is the base plus four bytes per word held: five words give 0x52000 + 0x14 = 0x52014.
// From 0xFFFFFFEB the sum is exactly 0xFFFFFFFF, while one byte more would need 2^32 and fails;
// asking for an address appends nothing.
TEST(TileCode, AddressCountsFourBytesPerWord) {
    TileCode code;
    EXPECT_EQ(code.address(0x52000), 0x52000u);
    for (int i = 0; i < 5; ++i) {
        code.instruction(0);
    }
    EXPECT_EQ(code.address(0x52000), 0x52014u);
    EXPECT_EQ(code.address(0xFFFFFFEB), 0xFFFFFFFFu);
    EXPECT_EQ(code.address(0xFFFFFFEC).error(), invalid("generated code address overflow"));
    EXPECT_EQ(code.words.size(), 5u);
}

// ---- labels -------------------------------------------------------------------------------------

// A branch written before its label is bound gets the label's address when it is bound: the words
// are those of a brz written with the final address in hand.
TEST(TileCode, BindCompletesEveryBranchWrittenToTheLabel) {
    // done is bound after four words, since each brz is one word and the jump two, so its address
    // is 0x52000 + 16 = 0x52010. The jump needs start already bound, which is why start is bound
    // first.
    TileCode code;
    const Label start = code.new_label();
    const Label done = code.new_label();
    ASSERT_TRUE(code.bind(start, 0x52000));
    ASSERT_TRUE(code.brz(1, done));
    ASSERT_TRUE(code.brz(2, done));
    ASSERT_TRUE(code.jump(start));
    ASSERT_TRUE(code.bind(done, 0x52000));
    ASSERT_TRUE(code.brz(3, done)); // bound: written at once

    TileCode expected;
    ASSERT_TRUE(expected.brz(1, 0x52010));
    ASSERT_TRUE(expected.brz(2, 0x52010));
    ASSERT_TRUE(expected.jump(0x52000));
    ASSERT_TRUE(expected.brz(3, 0x52010));
    EXPECT_EQ(code.words, expected.words);
}

TEST(TileCode, LabelErrors) {
    // A label made by a temporary buffer, used below to show another buffer rejects it.
    const Label foreign = TileCode().new_label();
    struct Case {
        const char* name;
        std::function<CodegenStatus(TileCode&)> emit;
        CodegenError error;
    };
    // The register is checked when the branch is written even though the target waits for bind;
    // the target is checked at bind time.
    const Case cases[] = {
        {"brz register checked when written",
         [](TileCode& c) { return c.brz(16, c.new_label()); }, schedule("brz operand")},
        {"target checked when bound",
         [](TileCode& c) -> CodegenStatus {
             const Label far = c.new_label();
             TARNWICK_PROPAGATE(c.brz(0, far));
             return c.bind(far, 0x1FFFFC);
         },
         schedule("brz operand")},
        {"address checked before the branches",
         [](TileCode& c) -> CodegenStatus {
             const Label label = c.new_label();
             TARNWICK_PROPAGATE(c.brz(0, label));
             // One brz word after base 0xFFFFFFFF overflows the address, and that is reported
             // before any waiting branch is completed.
             return c.bind(label, 0xFFFFFFFF);
         },
         invalid("generated code address overflow")},
        {"bound twice",
         [](TileCode& c) -> CodegenStatus {
             const Label label = c.new_label();
             TARNWICK_PROPAGATE(c.bind(label, 0));
             return c.bind(label, 0);
         },
         invalid("label is already bound")},
        {"jump to an unbound label", [](TileCode& c) { return c.jump(c.new_label()); },
         invalid("jump to a label not yet bound")},
        {"label of another buffer", [&](TileCode& c) { return c.brz(0, foreign); },
         invalid("label of another code buffer")},
    };
    for (const auto& [name, emit, error] : cases) {
        TileCode code;
        const CodegenStatus status = emit(code);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error(), error) << name;
    }
}

// Labels are bookkeeping: two buffers with the same words are equal and print alike.
TEST(TileCode, EqualityAndDebugFormCoverTheWordsAlone) {
    // One brz word before the bind puts done at 0x52000 + 4 = 0x52004, the address the plain
    // buffer writes directly.
    TileCode labelled;
    const Label done = labelled.new_label();
    ASSERT_TRUE(labelled.brz(0, done));
    ASSERT_TRUE(labelled.bind(done, 0x52000));
    TileCode plain;
    ASSERT_TRUE(plain.brz(0, 0x52004));
    EXPECT_EQ(labelled, plain);
    EXPECT_EQ(to_string(labelled), to_string(plain));
    // Words print in decimal inside the debug form.
    EXPECT_EQ(to_string(plain), "TileCode { words: [318851073] }");
}

// ---- symbol -------------------------------------------------------------------------------------

TEST(Symbol, LooksUpRuntimeRoutines) {
    // A name not in the table is reported as Invalid with the missing name in the text.
    const SymbolTable symbols{{"tarnwick_static_patch_word", 0x50014}};
    EXPECT_EQ(symbol(symbols, "tarnwick_static_patch_word"), 0x50014u);
    const auto missing = symbol(symbols, "tarnwick_static_complete");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), invalid("missing runtime symbol tarnwick_static_complete"));
}

// ---- options ------------------------------------------------------------------------------------

TEST(CodegenOptions, Defaults) {
    const CodegenOptions options;
    EXPECT_EQ(options.code_address, 0u);
    EXPECT_EQ(options.invocations, 1u);
    EXPECT_FALSE(options.initial_profile_address);
    EXPECT_FALSE(options.final_profile_address);
    EXPECT_EQ(to_string(options), "CodegenOptions { code_address: 0, invocations: 1, "
                                  "initial_profile_address: None, final_profile_address: None }");
}

TEST(GeneratedProgram, DebugForm) {
    // The debug form prints bytes, addresses and words in decimal: 0xA0 is 160, 0x43 is 67,
    // 0x60000 is 393216 and 0x43A00000 is 1134559232.
    const GeneratedProgram generated{{0x00, 0x00, 0xA0, 0x43}, {{0x60000, {0x43A00000}}}};
    EXPECT_EQ(to_string(generated),
              "GeneratedProgram { bytes: [0, 0, 160, 67], exchange_rows: [PlacedExchangeRow { "
              "address: 393216, words: [1134559232] }] }");
}

} // namespace
} // namespace tarnwick::emit
