/*
 * Tests the code generator that turns a tile program into instruction words. emit takes the steps,
 * a symbol table, host phases and options, and returns the code as words and as little-endian
 * bytes, plus a sorted list of exchange rows to place in memory. The helpers at the top wrap emit
 * with tile 7 and the case defaults, and hand back either the words or the error. The tests cover
 * complete emissions, merged halfword copies, kernel calls and repeat frames, patch routines, host
 * phase runs, errors from the whole emission, exchange row conflicts, and compile-time checks on
 * the API's parameter types. Expected words are exact encodings, so any change to which
 * instructions are chosen or how they are ordered shows up as a word mismatch.
 */
#include "emit/support.hpp"
#include "tarnwick/emit/emit.hpp"
#include "tarnwick/emit/validate.hpp"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <span>
#include <string>
#include <utility>

namespace tarnwick::emit {
namespace {

using namespace testing;

// Only copy_symbols registers this, so tests using the plain case symbols see the copy routine as
// missing.
constexpr std::uint32_t COPY_ROUTINE = 0x50020; // an address of our own for the copy routine

// Encoder range failures such as "brz operand" come back as the Schedule alternative, and this
// lets a test compare them with invalid(...) errors as one CodegenError type.
CodegenError schedule(ErrorMessage message) {
    return ExchangeError::Schedule{message};
}

// The tile defaults to 7, which is why error messages in these tests name tile 7.
CodegenResult<GeneratedProgram> emit_case(std::vector<TileStep> steps, CodegenOptions options,
                                          std::uint16_t tile = 7,
                                          const SymbolTable& symbols = case_symbols(),
                                          const HostProgram& host = {}) {
    return emit(TileProgram{tile, std::move(steps)}, symbols, host, options);
}

// On failure this records a non-fatal expectation with the error text and returns no words, so the
// caller's EXPECT_EQ also fails and never dereferences an error.
Words emitted_words(std::vector<TileStep> steps, CodegenOptions options = case_options(),
                    const SymbolTable& symbols = case_symbols(), const HostProgram& host = {}) {
    const auto generated = emit_case(std::move(steps), options, 7, symbols, host);
    EXPECT_TRUE(generated) << to_string(generated.error());
    return generated ? code_words(*generated) : Words{};
}

// On an unexpected success this returns an invalid error whose text matches no expected error, so
// the caller's comparison fails too.
CodegenError emit_error(std::vector<TileStep> steps, CodegenOptions options = case_options(),
                        const SymbolTable& symbols = case_symbols(), const HostProgram& host = {}) {
    const auto generated = emit_case(std::move(steps), options, 7, symbols, host);
    EXPECT_FALSE(generated);
    return generated ? invalid("unexpected success") : generated.error();
}

// ---- complete emissions -------------------------------------------------------------------------

TEST(Emit, InactiveExchangeAndKernelCall) {
    // One invocation with default options, so no loop prologue or tail surrounds the body.
    const auto generated = emit_case({inactive_exchange(), gemm_step()}, case_options());
    ASSERT_TRUE(generated) << to_string(generated.error());
    EXPECT_EQ(
        code_words(*generated),
        (Words{0x19800000, 0x438080A4, 0x43F080A7, 0x40C00000, 0x41800001, 0x18A18000, 0x19270000,
               0x19371000, 0x19472000, 0x19500040, 0x18A14400, 0x19050004, 0x43000000}));
    // Thirteen words of four bytes each.
    EXPECT_EQ(generated->bytes.size(), 52u);
    // Little-endian whatever the host: the first word 0x19800000 is 00 00 80 19.
    EXPECT_EQ((std::vector<std::uint8_t>(generated->bytes.begin(), generated->bytes.begin() + 8)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x19, 0xA4, 0x80, 0x80, 0x43}));
    // The inactive exchange still places its row, holding only RET, at 0x60000.
    EXPECT_EQ(generated->exchange_rows, (std::vector<PlacedExchangeRow>{{0x60000, {RET}}}));
}

// With three invocations the body words are unchanged; a prologue comes before them and a loop
// tail after them, ahead of the same two closing words.
TEST(Emit, InvocationLoopRunsTheBodyThreeTimes) {
    CodegenOptions options = case_options();
    options.invocations = 3;
    EXPECT_EQ(emitted_words({inactive_exchange(), gemm_step()}, options),
              (Words{0x22BBFFF8, 0x19000003, 0x4FB0F000, // prologue
                     0x19800000, 0x438080A4, 0x43F080A7, 0x40C00000, 0x41800001, 0x18A18000,
                     0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400, // body
                     0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014814, 0x1905200C, 0x43000000,
                     0x22BB0008, 0x19050004, 0x43000000}));
}

// One repeat pointer starts at the exchange's incoming base and moves 64 per iteration, and word 0
// of the row is patched from a table at 0x61000 with a distinct value per iteration: a count of 3
// gives 0xA5000000, 0xA5000003 and 0xA5000006.
TileStep patched_repeat(std::uint32_t count) {
    ExchangeStep exchange = active_exchange_step();
    exchange.incoming_base = 0x70000;
    Words values(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        values[i] = 0xA5000000 + i * 3;
    }
    exchange.repeat_patches.push_back({0, {0x61000, values}});
    return repeat_step(count, {{0x70000, 64}}, {exchange});
}

TEST(Emit, RepeatedPatchedExchangeHasTheSameCodeForEveryCount) {
    // Only the two words that carry n change across these counts, so the count is a runtime loop
    // bound and the body is not unrolled.
    for (const std::uint32_t n : {2u, 3u, 16u, 100u, 128u}) {
        const auto generated = emit_case({patched_repeat(n)}, case_options(), 0);
        ASSERT_TRUE(generated) << n << ": " << to_string(generated.error());
        const Words words = code_words(*generated);
        EXPECT_EQ(
            words,
            (Words{0x22BBFFF8, 0x19000000 + n, 0x4FB0F000,     0x19070000, 0x4FB0F001, 0x19260000,
                   0x19361000, 0x01B4F000,     0x19500000 + n, 0x18914005, 0x19870000, 0x438080A4,
                   0x43F080A7, 0x18714000,     0x19800001,     0x438080A6, 0x41800003, 0x18A18000,
                   0x01B0F001, 0x22000040,     0x4FB0F001,     0x01B0F000, 0x2200FFFF, 0x4FB0F000,
                   0x1301481B, 0x19052014,     0x43000000,     0x22BB0008, 0x19050004, 0x43000000}))
            << n;
        // One SYNC in the whole code shows the exchange body is emitted once, not once per
        // iteration.
        EXPECT_EQ(std::ranges::count(words, SYNC), 1);
        const TileStep repeat = patched_repeat(n);
        // The step is rebuilt so its patch table can be compared with the second placed row.
        const auto& exchange = *repeat.get_if<RepeatStep>()->body[0].get_if<ExchangeStep>();
        ASSERT_EQ(generated->exchange_rows.size(), 2u);
        // The exchange's own row at 0x60000 sorts ahead of the patch table at 0x61000.
        EXPECT_EQ(generated->exchange_rows[0], (PlacedExchangeRow{0x60000, {0, RET}}));
        EXPECT_EQ(generated->exchange_rows[1], exchange.repeat_patches[0].values);
    }
}

TEST(Emit, ExchangeSequenceWritesTheReceiveState) {
    ExchangeStep exchange = active_exchange_step();
    // Each receive field gets its own value so that each load can be picked out in the expected
    // words.
    exchange.incoming_base = 0x123456; // three words to load
    exchange.incoming_mux = 0x640;
    exchange.incoming_format = 2;
    exchange.incoming_mux_pair = 5;
    exchange.incoming_dcount = 9;
    // The before and after sample calls bracket the whole exchange sequence.
    exchange.profile = {0x8000, 0x8004};
    EXPECT_EQ(emitted_words({exchange}),
              (Words{0x19208000, 0x18A14004,                         // before sample
                     0x19800123, 0x4288A00C, 0x22880456, 0x438080A4, // base
                     0x19800640, 0x438080A0, 0x19800002, 0x438080A3, // mux, format
                     0x19800005, 0x438080A1, 0x43F080A7,             // mux pair, delta
                     0x18714000, 0x19800009, 0x438080A6, SYNC,       // barrier, count, sync
                     0x18A18000, 0x19208004, 0x18A14004,             // call, after sample
                     0x19050004, 0x43000000}));

    // Preserved base registers, a sync of its own and no count: only the barrier and the call.
    ExchangeStep quiet = exchange_step({SYNC, 0, RET}, true);
    // With sync_in_program the emitted code adds no SYNC word of its own.
    quiet.sync_in_program = true;
    // This drops the base, mux, format, mux-pair and delta loads.
    quiet.preserve_base_registers = true;
    EXPECT_EQ(emitted_words({quiet}), (Words{0x18714000, 0x18A18000, 0x19050004, 0x43000000}));

    // A count given with an embedded sync is still written.
    quiet.incoming_dcount = 4;
    // Compared with the previous case, the count adds two words between the barrier and the call.
    EXPECT_EQ(emitted_words({quiet}),
              (Words{0x18714000, 0x19800004, 0x438080A6, 0x18A18000, 0x19050004, 0x43000000}));
}

TEST(Emit, CheckpointIsOneWord) {
    // The profile pair here adds no sample calls, unlike the profile of a compute or exchange
    // step.
    EXPECT_EQ(emitted_words({CheckpointStep{42, 1, {0x8000, 0x8004}}}),
              (Words{0x41801001, 0x19050004, 0x43000000}));
}

// Initialization runs once before the loop prologue. Inputs, the initial and final samples and the
// outputs repeat with each invocation.
TEST(Emit, InvocationSamplesAndHostPhasesSurroundTheBody) {
    CodegenOptions options = case_options();
    options.initial_profile_address = 0x9000;
    options.final_profile_address = 0x9004;
    options.invocations = 2;
    HostProgram host;
    host.initialize = {{0x1000, false, std::nullopt}};
    host.inputs = {{0x2000, true, 0x2100}};
    host.outputs = {{0x3000, false, std::nullopt}};
    EXPECT_EQ(emitted_words({CheckpointStep{}}, options, case_symbols(), host),
              (Words{0x19200001, 0x19301000, 0x18914003,             // initialize
                     0x22BBFFF8, 0x19000002, 0x4FB0F000,             // prologue
                     0x19200001, 0x19302100, 0x19402000, 0x18914002, // inputs (loop start)
                     0x19209000, 0x18A14004, 0x41801000, 0x19209004, 0x18A14004,
                     0x19200001, 0x19303000, 0x18914003, // outputs
                     0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014818, 0x19052018,
                     0x43000000, 0x22BB0008, 0x19050004, 0x43000000}));
}

// ---- halfword copies ----------------------------------------------------------------------------

SymbolTable copy_symbols() {
    // The copy routine is added on top of the case symbols so merged halfword copies can be
    // resolved.
    SymbolTable symbols = case_symbols();
    symbols.emplace("tarnwick_static_copy_u16", COPY_ROUTINE);
    return symbols;
}

// Both copies become one call with a count of 2, and each step's address pair follows the call
// inline as data words.
TEST(Emit, MergesConsecutiveHalfwordCopies) {
    EXPECT_EQ(
        emitted_words({copy_step(0x1000, 0x2000), copy_step(0x1004, 0x2004)}, case_options(),
                      copy_symbols()),
        (Words{0x19400002, 0x18A14008, 0x1000, 0x2000, 0x1004, 0x2004, 0x19050004, 0x43000000}));
}

// A sample on either side of the boundary between two copies ends the run, giving two one-pair
// calls with the sample call between them.
TEST(Emit, SamplesSplitHalfwordCopyRuns) {
    const Words split{0x19400001, 0x18A14008, 0x1000, 0x2000, 0x19208000, 0x18A14004,
                      0x19400001, 0x18A14008, 0x1004, 0x2004, 0x19050004, 0x43000000};
    ComputeStep first = copy_step(0x1000, 0x2000);
    ComputeStep second = copy_step(0x1004, 0x2004);
    first.profile.after = 0x8000;
    EXPECT_EQ(emitted_words({first, second}, case_options(), copy_symbols()), split);
    first.profile.after.reset();
    second.profile.before = 0x8000;
    EXPECT_EQ(emitted_words({first, second}, case_options(), copy_symbols()), split);

    // The group takes the first step's before sample and the last step's after sample.
    first.profile.before = 0x8010;
    second.profile = {std::nullopt, 0x8020};
    EXPECT_EQ(emitted_words({first, second, CheckpointStep{}}, case_options(), copy_symbols()),
              (Words{0x19208010, 0x18A14004, 0x19400002, 0x18A14008, 0x1000, 0x2000, 0x1004, 0x2004,
                     0x19208020, 0x18A14004, 0x41801000, 0x19050004, 0x43000000}));
}

TEST(Emit, UnmergeableCopyIsAKernelCall) {
    // Two arguments: not a halfword copy, so the copy routine is called as a kernel.
    const ComputeStep wide =
        kernel("tarnwick_static_copy_u16", absolute(0x2000), {absolute(0x1000)}, {1, 2});
    // With the copy routine present, the call uses the same output, input and argument loads as
    // any other kernel.
    EXPECT_EQ(emitted_words({wide}, case_options(), copy_symbols()),
              (Words{0x19202000, 0x19301000, 0x19400001, 0x19500002, 0x18A14008, 0x19050004,
                     0x43000000}));
    // Without copy_symbols the kernel path and the merged-copy path fail with different messages.
    EXPECT_EQ(emit_error({wide}),
              invalid("tile 7 references missing kernel symbol tarnwick_static_copy_u16"));
    EXPECT_EQ(emit_error({copy_step(0x1000, 0x2000)}),
              invalid("missing runtime symbol tarnwick_static_copy_u16"));
}

TEST(AbsoluteU16Copy, NeedsOneAbsoluteInputAnAbsoluteOutputAndArgumentOne) {
    // A pair comes back only for exactly one absolute input, an absolute output and arguments of
    // exactly {1}; each following case breaks one of these conditions.
    EXPECT_EQ(absolute_u16_copy(copy_step(0x1000, 0x2000)), std::pair(0x1000u, 0x2000u));
    EXPECT_FALSE(absolute_u16_copy(kernel("c", absolute(2), {absolute(1)}, {2})));
    EXPECT_FALSE(absolute_u16_copy(kernel("c", absolute(2), {absolute(1), absolute(3)}, {1})));
    EXPECT_FALSE(absolute_u16_copy(kernel("c", absolute(2), {pointer(0, 0)}, {1})));
    EXPECT_FALSE(absolute_u16_copy(kernel("c", pointer(0, 0), {absolute(1)}, {1})));
    EXPECT_FALSE(absolute_u16_copy(kernel("c", absolute(2), {}, {1})));
    // A compute step yields its profile, which is empty by default, and any other kind of step
    // yields nothing.
    EXPECT_EQ(step_compute_profile(TileStep{kernel("c", absolute(0), {}, {1})}), StepProfile{});
    EXPECT_FALSE(step_compute_profile(TileStep{CheckpointStep{}}));
}

// ---- kernel calls and repeats -------------------------------------------------------------------

TEST(EmitCompute, LoadsArgumentsAfterTheInputs) {
    const SymbolTable symbols = case_symbols();
    TileCode code;
    // The output is loaded first, then the inputs, then the arguments, then the call is made. With
    // no inputs, the arguments go straight after the output load.
    ASSERT_TRUE(emit_compute(code, 7, kernel("gemm", absolute(0x70000), {}, {5, 6}), symbols,
                             std::nullopt));
    EXPECT_EQ(code.words, (Words{0x19270000, 0x19300005, 0x19400006, 0x18A14400}));

    code.words.clear();
    ASSERT_TRUE(emit_compute(code, 7, gemm_step(), symbols, std::nullopt));
    EXPECT_EQ(code.words, (Words{0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400}));

    code.words.clear();
    // The last argument of emit_compute is the number of repeat pointers in scope. A pointer input
    // is loaded from the repeat frame; a nonzero offset adds an add word, and offset 0 needs only
    // the load.
    const ComputeStep relative =
        kernel("gemm", absolute(0x70000), {pointer(0, 0x40), pointer(0, 0)}, {});
    ASSERT_TRUE(emit_compute(code, 7, relative, symbols, 1));
    EXPECT_EQ(code.words, (Words{0x19270000, 0x01B3F001, 0x22330040, 0x01B4F001, 0x18A14400}));

    // Resolving the kernel symbol fails even though the code already holds words from earlier
    // calls.
    const auto missing = emit_compute(code, 7, gemm_step(), SymbolTable{}, std::nullopt);
    EXPECT_EQ(missing.error(), invalid("tile 7 references missing kernel symbol gemm"));
}

TEST(EmitCompute, RejectsWhatValidationWouldHaveCaught) {
    const SymbolTable symbols = case_symbols();
    TileCode code;
    // A nullopt pointer count means the address is outside any repeat body.
    EXPECT_EQ(emit_address(code, 3, pointer(0, 0), std::nullopt).error(),
              invalid("repeat pointer used outside repeat body"));
    EXPECT_EQ(emit_address(code, 3, pointer(1, 0), 1).error(),
              invalid("repeat pointer index is out of range"));
    // Pointer 0xFFFF has no frame word the load can reach.
    EXPECT_EQ(emit_address(code, 3, pointer(0xFFFF, 0), 0x10000).error(), schedule("ld32 operand"));
    // Thirteen arguments fill m3..m15; a fourteenth has no register.
    EXPECT_EQ(
        emit_compute(code, 7, kernel("gemm", absolute(0), {}, Words(14, 1)), symbols, std::nullopt)
            .error(),
        schedule("setzi operand"));
    // 253 inputs already overflow the registers, while at 256 the u8 count limit is the error
    // reported instead.
    EXPECT_EQ(
        emit_compute(code, 7,
                     kernel("gemm", absolute(0), std::vector<TileAddress>(253, absolute(0)), {}),
                     symbols, std::nullopt)
            .error(),
        invalid("kernel input register overflow"));
    EXPECT_EQ(
        emit_compute(code, 7,
                     kernel("gemm", absolute(0), std::vector<TileAddress>(256, absolute(0)), {}),
                     symbols, std::nullopt)
            .error(),
        invalid("kernel input count exceeds u8"));
}

// Emits a four-iteration repeat for tile 0 at CODE_ADDRESS with an empty row list, and returns
// only the code words.
Words repeat_words(std::vector<RepeatPointer> pointers, std::vector<TileStep> body = {}) {
    const SymbolTable symbols = case_symbols();
    TileCode code;
    ExchangeRows rows;
    const RepeatStep repeat = repeat_step(4, std::move(pointers), std::move(body));
    const auto status = emit_repeat(code, 0, repeat, symbols, std::nullopt, rows, CODE_ADDRESS);
    EXPECT_TRUE(status) << to_string(status.error());
    return code.words;
}

TEST(EmitRepeat, FrameHoldsTheCounterAndThePointers) {
    // Even with no pointers, a frame is reserved for the counter and released at the end.
    EXPECT_EQ(repeat_words({}, {CheckpointStep{}}),
              (Words{0x22BBFFF8, 0x19000004, 0x4FB0F000, 0x41801000, 0x01B0F000, 0x2200FFFF,
                     0x4FB0F000, 0x1301480A, 0x1905200C, 0x43000000, 0x22BB0008}));
    // Each pointer's start value is stored in the frame, and each is advanced by its stride in the
    // loop tail before the counter is decremented.
    EXPECT_EQ(
        repeat_words({{0x70000, 64}, {0x100000, 4}}),
        (Words{0x22BBFFF0, 0x19000004, 0x4FB0F000, 0x19070000, 0x4FB0F001, 0x19000100, 0x4200A00C,
               0x22000000, 0x4FB0F002, // frame
               0x01B0F001, 0x22000040, 0x4FB0F001, 0x01B0F002, 0x22000004, 0x4FB0F002, 0x01B0F000,
               0x2200FFFF, 0x4FB0F000, 0x13014815, 0x19052024, 0x43000000, 0x22BB0010}));
    // Three pointers give the same first word as two, and the word changes at four.
    EXPECT_EQ(repeat_words({{0, 1}, {0, 1}, {0, 1}})[0], 0x22BBFFF0u);
    EXPECT_EQ(repeat_words({{0, 1}, {0, 1}, {0, 1}, {0, 1}})[0], 0x22BBFFE8u);

    // A stride of 70000 does not fit one add immediate, so the advance is a run of several add
    // words between the pointer's load and store.
    const Words wide = repeat_words({{0x70000, 70000}});
    const Words advance{0x01B0F001, 0x22007FFF, 0x22007FFF, 0x22001172, 0x4FB0F001};
    EXPECT_NE(std::ranges::search(wide, advance).begin(), wide.end());
}

// At both code addresses the loop-exit branch cannot be encoded, and the encoder's error passes
// through.
TEST(EmitRepeat, LoopExitMustBeAddressable) {
    CodegenOptions options = case_options();
    options.code_address = 0x52002;
    EXPECT_EQ(emit_error({repeat_step(2, {}, {CheckpointStep{}})}, options),
              schedule("brz operand"));
    options.code_address = 0x1FFFF0;
    EXPECT_EQ(emit_error({repeat_step(2, {}, {CheckpointStep{}})}, options),
              schedule("brz operand"));
    // Without a loop the code address is not used.
    options.code_address = 0x52002;
    // The same address succeeds here because, without a repeat, there is no loop branch to encode.
    EXPECT_TRUE(emit_case({CheckpointStep{}}, options));
}

TEST(EmitRepeat, TooManyPointersForTheFrame) {
    // 8191 pointers need a 32768-byte frame: reserved, but the frame word 4096 is out of reach.
    std::vector<RepeatPointer> pointers(8191, RepeatPointer{0, 4});
    EXPECT_EQ(emit_error({repeat_step(2, pointers, {CheckpointStep{}})}), schedule("st32 operand"));
    // At 8192 pointers the frame-reserving add fails first, before any store.
    pointers.push_back({0, 4});
    EXPECT_EQ(emit_error({repeat_step(2, pointers, {CheckpointStep{}})}),
              schedule("add immediate operand"));
}

// ---- patches and host phases --------------------------------------------------------------------

TEST(EmitPatches, RepeatPatchCallsTheWordPatchRoutine) {
    ExchangeStep exchange = active_exchange_step();
    exchange.repeat_patches = {{0, {0x61000, {1, 2, 3}}}, {1, {0x61100, {4, 5, 6}}}};
    TileCode code;
    // The 3 is the iteration count; each patch becomes one call to the word-patch routine, and
    // both call sequences have the same shape.
    ASSERT_TRUE(emit_exchange_patches(code, exchange, 3, case_symbols()));
    EXPECT_EQ(code.words, (Words{0x19260000, 0x19361000, 0x01B4F000, 0x19500003, 0x18914005,
                                 0x19260004, 0x19361100, 0x01B4F000, 0x19500003, 0x18914005}));
    // Every patch goes through this routine, so a table without it fails.
    EXPECT_EQ(emit_exchange_patches(code, exchange, 3, SymbolTable{}).error(),
              invalid("missing runtime symbol tarnwick_static_patch_word"));

    // An offset this large is rejected as an overflow rather than wrapped.
    exchange.repeat_patches = {{0x40000000, {0x61000, {1}}}};
    EXPECT_EQ(emit_exchange_patches(code, exchange, 1, case_symbols()).error(),
              invalid("exchange patch offset overflow"));
}

TEST(EmitPatches, PatchedWordBeyondTheAddressSpaceFailsBeforeTheCall) {
    // The row's one word at 0xFFFFFFFC still fits, but patching word 1 would pass the end of the
    // 32-bit space.
    ExchangeStep exchange = exchange_step({0, RET}, true, 0xFFFFFFFC);
    exchange.repeat_patches = {{1, {0x61000, {1, 2}}}};
    const TileProgram program{0, {repeat_step(2, {}, {exchange})}};
    // Validation accepts the program, so emit itself has to detect the overflow.
    ASSERT_TRUE(validate(program));
    EXPECT_EQ(emit(program, case_symbols(), {}, case_options()).error(),
              invalid("exchange patch address overflow"));
}

TEST(EmitPatches, SetupPatchCallsTheRowPatchRoutine) {
    ExchangeStep exchange = active_exchange_step();
    exchange.setup_patch = ExchangeSetupPatch{{0x62000, {0, 1}}, {0x63000, {7, 8}}};
    // A setup patch needs the row-patch routine, which case_symbols lacks.
    EXPECT_EQ(emit_error({exchange}), invalid("missing runtime symbol tarnwick_static_patch_row"));

    SymbolTable symbols = case_symbols();
    symbols.emplace("tarnwick_static_patch_row", 0x50018);
    const auto generated = emit_case({exchange}, case_options(), 7, symbols);
    ASSERT_TRUE(generated);
    const Words words = code_words(*generated);
    ASSERT_GE(words.size(), 5u);
    // The setup patch call comes first, before the exchange sequence.
    EXPECT_EQ(Words(words.begin(), words.begin() + 6),
              (Words{0x19260000, 0x19362000, 0x19463000, 0x19500002, 0x18914006, 0x19800000}));
    // Both setup tables are placed as rows next to the exchange's own row, in address order.
    EXPECT_EQ(generated->exchange_rows,
              (std::vector<PlacedExchangeRow>{
                  {0x60000, {0, RET}}, {0x62000, {0, 1}}, {0x63000, {7, 8}}}));
}

TEST(EmitHostPhases, OneCallPerRun) {
    // Consecutive phases form runs, and each run's call carries its length and its first phase's
    // address and run table.
    const std::vector<HostPhase> phases{{0x1000, false, std::nullopt},
                                        {0x2000, false, std::nullopt},
                                        {0x3000, true, 0x4000},
                                        {0x3000, true, std::nullopt}, // only a run's first counts
                                        {0x5000, true, 0x6000}};
    TileCode code;
    ASSERT_TRUE(emit_host_phases(code, case_symbols(), phases));
    EXPECT_EQ(code.words, (Words{0x19200002, 0x19301000, 0x18914003,             //
                                 0x19200002, 0x19304000, 0x19403000, 0x18914002, //
                                 0x19200001, 0x19306000, 0x19405000, 0x18914002}));

    code.words.clear();
    const std::vector<HostPhase> split{
        {0x1000, false, std::nullopt}, {0x1000, true, 0x4000}, {0x1000, false, std::nullopt}};
    ASSERT_TRUE(emit_host_phases(code, case_symbols(), split));
    EXPECT_EQ(code.words, (Words{0x19200001, 0x19301000, 0x18914003,             //
                                 0x19200001, 0x19304000, 0x19401000, 0x18914002, //
                                 0x19200001, 0x19301000, 0x18914003}));
}

TEST(EmitHostPhases, LooksUpOnlyTheRoutinesItNeeds) {
    TileCode code;
    // No phases need no routines and emit nothing.
    EXPECT_TRUE(emit_host_phases(code, SymbolTable{}, {}));
    EXPECT_TRUE(code.words.empty());

    // Active runs need only the host-run routine; inactive runs need the repeat-call routine.
    SymbolTable host_run_only{{"tarnwick_static_host_run", 0x50008}};
    EXPECT_TRUE(
        emit_host_phases(code, host_run_only, std::vector<HostPhase>{{0x3000, true, 0x4000}}));
    EXPECT_EQ(
        emit_host_phases(code, host_run_only, std::vector<HostPhase>{{0x3000, false, std::nullopt}})
            .error(),
        invalid("missing runtime symbol tarnwick_static_repeat_call"));
    // An active run whose first phase has no run table is an error.
    EXPECT_EQ(
        emit_host_phases(code, case_symbols(), std::vector<HostPhase>{{0x3000, true, std::nullopt}})
            .error(),
        invalid("active host phase has no run table"));
}

// ---- failures of the whole emission -------------------------------------------------------------

TEST(Emit, FailsWithoutPartialResults) {
    // Zero invocations is rejected before any code is produced.
    CodegenOptions options = case_options();
    options.invocations = 0;
    EXPECT_EQ(emit_error({CheckpointStep{0, 9, {}}}, options),
              invalid("invocation count must be nonzero"));

    SymbolTable symbols = case_symbols();
    symbols.erase("tarnwick_static_complete");
    // Even an empty program needs the completion routine.
    EXPECT_EQ(emit_error({}, case_options(), symbols),
              invalid("missing runtime symbol tarnwick_static_complete"));
    // Validation comes first.
    EXPECT_EQ(emit_error({CheckpointStep{0, 2, {}}}, case_options(), symbols),
              invalid("checkpoint breakpoint must be zero or one"));

    symbols = case_symbols();
    symbols.erase("tarnwick_static_worker_barrier");
    // The worker barrier is looked up only when the program needs it: an inactive exchange
    // succeeds without it, but an active exchange in a repeat fails.
    EXPECT_TRUE(emit_case({inactive_exchange()}, case_options(), 7, symbols));
    EXPECT_EQ(emit_error({repeat_step(2, {}, {active_exchange_step()})}, case_options(), symbols),
              invalid("missing runtime symbol tarnwick_static_worker_barrier"));

    // A table holding only the completion routine leaves the kernel unresolved.
    EXPECT_EQ(emit_error({gemm_step()}, case_options(), {{"tarnwick_static_complete", 0x50004}}),
              invalid("tile 7 references missing kernel symbol gemm"));

    // Any profile sample needs the cycle-sampling routine.
    ComputeStep sampled = gemm_step();
    sampled.profile.before = 0x8000;
    symbols = case_symbols();
    symbols.erase("tarnwick_static_sample_cycle");
    EXPECT_EQ(emit_error({sampled}, case_options(), symbols),
              invalid("missing runtime symbol tarnwick_static_sample_cycle"));

    // Encoder errors pass through unchanged.
    EXPECT_EQ(emit_error({exchange_step({RET}, false, 0x200000)}), schedule("call operand"));
    symbols = case_symbols();
    symbols["gemm"] = 0x51002;
    // A kernel at 0x51002 cannot be encoded as a call target, and neither can an exchange at
    // 0x200000.
    EXPECT_EQ(emit_error({gemm_step()}, case_options(), symbols), schedule("call operand"));
}

// ---- exchange rows ------------------------------------------------------------------------------

TEST(ExchangeRows, OneRowPerAddressInAscendingOrder) {
    // Rows with the same address and contents are kept once, and the result is sorted by address
    // whatever the step order.
    const auto generated =
        emit_case({exchange_step({0, RET}, true, 0x64000), inactive_exchange(),
                   exchange_step({0, RET}, true, 0x64000), exchange_step({RET}, false, 0x60010)},
                  case_options());
    ASSERT_TRUE(generated);
    EXPECT_EQ(
        generated->exchange_rows,
        (std::vector<PlacedExchangeRow>{{0x60000, {RET}}, {0x60010, {RET}}, {0x64000, {0, RET}}}));

    // The inactive exchange and an active one both place different rows at 0x60000.
    EXPECT_EQ(emit_error({inactive_exchange(), exchange_step({0, RET}, true)}),
              invalid("different exchange rows share an address"));
}

TEST(ExchangeRows, OverlappingRowsMustAgree) {
    // A program overlapping a patch table that gives its words other values cannot sit in memory.
    ExchangeStep exchange = exchange_step({0, 1, RET}, true, 0x60000);
    // The table covers words 1 and 2 of the row at 0x60000. Word 1 agrees, but the table's 2 meets
    // the row's RET.
    exchange.repeat_patches = {{0, {0x60004, {1, 2}}}};
    EXPECT_EQ(emit_error({repeat_step(2, {}, {exchange})}),
              invalid("different exchange rows share an address"));

    // Overlapping rows that agree byte for byte are both kept, each at its own address.
    exchange.repeat_patches = {{0, {0x60004, {1, RET}}}};
    // This table's second word is RET, so both words agree.
    const auto generated = emit_case({repeat_step(2, {}, {exchange})}, case_options());
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->exchange_rows.size(), 2u);

    // Byte-level overlap at an unaligned address.
    ExchangeStep setup = active_exchange_step();
    // Little-endian, the first table puts 44 33 22 11 at 0x62000 and the second puts 22 11 66 55
    // at 0x62002. The two overlapping bytes, 22 11, agree.
    setup.setup_patch = ExchangeSetupPatch{{0x62000, {0x11223344}}, {0x62002, {0x55661122}}};
    SymbolTable symbols = case_symbols();
    symbols.emplace("tarnwick_static_patch_row", 0x50018);
    EXPECT_TRUE(emit_case({setup}, case_options(), 7, symbols));
    // Now the byte at 0x62002 becomes 23, which no longer matches the 22 from the first table.
    setup.setup_patch->values.words = {0x55661123};
    EXPECT_EQ(emit_case({setup}, case_options(), 7, symbols).error(),
              invalid("different exchange rows share an address"));
}

TEST(ExchangeRows, ALongRowIsCheckedAgainstEveryRowItCovers) {
    // The long row covers 0x60000 to 0x6001F: inside matches word 1, later_agreeing matches words
    // 5 and 6, and after starts one byte past the end.
    const PlacedExchangeRow long_row{0x60000, {1, 2, 3, 4, 5, 6, 7, 8}};
    const PlacedExchangeRow inside{0x60004, {2}};
    const PlacedExchangeRow later_agreeing{0x60014, {6, 7}};
    // Word 7 of the long row is 8, but this row puts 9 there. After sorting, other rows sit
    // between it and the long row.
    const PlacedExchangeRow later_conflicting{0x6001C, {9}}; // only the long row reaches it
    const PlacedExchangeRow after{0x60020, {9}};

    ExchangeRows rows;
    // Rows are recorded out of order; finish sorts them by address.
    for (const auto* row : {&after, &later_agreeing, &long_row, &inside}) {
        rows.record(*row);
    }
    const auto kept = rows.finish();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<PlacedExchangeRow>{long_row, inside, later_agreeing, after}));

    // Rows recorded earlier are kept, so calling finish again checks the new row against all of
    // them.
    rows.record(later_conflicting);
    EXPECT_EQ(rows.finish().error(), invalid("different exchange rows share an address"));
}

// ---- what a caller writes from the headers
// --------------------------------------------------------

// The row list keeps pointers into the steps it is given, so a temporary, gone before the rows are
// read, does not compile.
template <class Steps>
concept EmitsSteps = requires(TileCode& code, Steps&& steps, ExchangeRows& rows) {
    // The concept holds only if this call compiles for the given Steps type.
    emit_steps(code, 0, std::forward<Steps>(steps), SymbolTableView{}, std::nullopt, rows,
               std::nullopt, std::nullopt, 0);
};
template <class Repeat>
concept EmitsRepeat = requires(TileCode& code, Repeat&& repeat, ExchangeRows& rows) {
    emit_repeat(code, 0, std::forward<Repeat>(repeat), SymbolTableView{}, std::nullopt, rows, 0);
};
// The same lifetime rule applies when a row is recorded directly.
template <class Row>
concept RecordsRow = requires(ExchangeRows& rows, Row&& row) {
    rows.record(std::forward<Row>(row));
};

TEST(EmitApi, RefusesTemporariesWhoseRowsWouldBeRecorded) {
    // Lvalue containers and spans are accepted. Owning prvalues, whose rows would be read after
    // they are gone, are rejected.
    static_assert(EmitsSteps<std::vector<TileStep>&>);
    static_assert(EmitsSteps<const std::vector<TileStep>&>);
    static_assert(EmitsSteps<std::span<const TileStep>>);
    static_assert(!EmitsSteps<std::vector<TileStep>>);
    static_assert(!EmitsSteps<std::array<TileStep, 1>>);
    static_assert(EmitsRepeat<const RepeatStep&>);
    static_assert(!EmitsRepeat<RepeatStep>);
    static_assert(RecordsRow<const PlacedExchangeRow&>);
    static_assert(!RecordsRow<PlacedExchangeRow>);
}

TEST(EmitApi, ReadsAPlainMapAsTheSymbolTable) {
    const SymbolTable table = case_symbols();
    // A std::map with the same entries gives the same result as the case symbol table.
    std::map<std::string, std::uint32_t> plain(table.begin(), table.end());
    const std::vector<TileStep> steps{active_exchange_step(), gemm_step()};
    const auto expected = emit(TileProgram{7, steps}, table, {}, case_options());
    ASSERT_TRUE(expected);
    EXPECT_EQ(emit(TileProgram{7, steps}, plain, {}, case_options()), expected);

    plain.erase("gemm");
    EXPECT_EQ(emit(TileProgram{7, steps}, plain, {}, case_options()).error(),
              invalid("tile 7 references missing kernel symbol gemm"));
    // symbol looks up one runtime symbol and reports it as missing when the table has no entry for
    // the name.
    EXPECT_EQ(symbol({}, "tarnwick_static_complete").error(),
              invalid("missing runtime symbol tarnwick_static_complete"));
}

TEST(EmitApi, AcceptsBracedLists) {
    const HostPhase phase{0x3000, true, 0x4000};
    TileCode braced;
    TileCode listed;
    // A braced list of phases yields the same code as a vector holding the same phases.
    ASSERT_TRUE(emit_host_phases(braced, case_symbols(), {phase, phase}));
    ASSERT_TRUE(emit_host_phases(listed, case_symbols(), std::vector{phase, phase}));
    EXPECT_EQ(braced, listed);

    // validate_steps also takes a braced list, and its failure compares equal to fail applied to
    // the error.
    EXPECT_TRUE(validate_steps({TileStep{CheckpointStep{}}}, std::nullopt, std::nullopt));
    EXPECT_EQ(validate_steps({TileStep{CheckpointStep{0, 2, {}}}}, std::nullopt, std::nullopt),
              fail(invalid("checkpoint breakpoint must be zero or one")));
}

} // namespace
} // namespace tarnwick::emit
