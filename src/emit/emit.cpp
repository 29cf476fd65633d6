/*
 * Turns a validated tile program into little-endian code bytes plus the exchange rows that code
 * relies on. `emit` lays out the whole body: initialize phases, an optional invocation counter
 * kept in a stack frame, input phases, the steps, output phases, and a jump to the runtime's
 * completion routine. `emit_steps` walks the steps in order, dispatching each kind and merging
 * runs of absolute halfword copies into one call of the copy routine. Each exchange step records
 * its rows in an ExchangeRows, whose `finish` sorts them and rejects rows that disagree on any
 * shared byte. Runtime routines are found by name, and a missing one is an error.
 */
#include "tarnwick/emit/emit.hpp"

#include "tarnwick/emit/validate.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <ostream>
#include <sstream>
#include <string_view>

namespace tarnwick::emit {

namespace {

using program::CheckpointStep;
using program::ComputeStep;
using program::ExchangeStep;
using program::PlacedExchangeRow;
using program::RepeatStep;
using program::TileStep;

// Runtime routine names looked up in the symbol table. The worker barrier is looked up only when
// some step is an active exchange.
constexpr std::string_view COMPLETE_SYMBOL = "tarnwick_static_complete";
constexpr std::string_view WORKER_BARRIER_SYMBOL = "tarnwick_static_worker_barrier";
constexpr std::string_view COPY_U16_SYMBOL = "tarnwick_static_copy_u16";
constexpr std::string_view SAMPLE_CYCLE_SYMBOL = "tarnwick_static_sample_cycle";

// Special registers written before an exchange phase.
constexpr std::uint8_t INCOMING_MUX = instruction::SPECIAL_INCOMING_MUX;
constexpr std::uint8_t INCOMING_MUX_PAIR = instruction::SPECIAL_INCOMING_MUX_PAIR;
constexpr std::uint8_t INCOMING_FORMAT = instruction::SPECIAL_INCOMING_FORMAT;
constexpr std::uint8_t INCOMING_BASE = instruction::SPECIAL_INCOMING_BASE;
constexpr std::uint8_t INCOMING_DCOUNT = instruction::SPECIAL_INCOMING_DCOUNT;
constexpr std::uint8_t INCOMING_DELTA = instruction::SPECIAL_INCOMING_DELTA;

// The words around an inactive phase: the tile stays out of the exchange but keeps the sync.
constexpr std::uint32_t INACTIVE_PHASE_WORD = instruction::INACTIVE_EXCHANGE_INSTRUCTION;
constexpr std::uint32_t INACTIVE_PHASE_SYNC = instruction::sync_instruction(1);

// Fixed register numbers used by the emitted code. COPY_PAIRS carries the pair count into the copy
// routine; BARRIER_RETURN and CALL_RETURN are passed to `call`; STACK is moved to open the
// invocation frame; FRAME_DELTA is the offset operand of the frame's loads and stores and is also
// the value put into INCOMING_DELTA.
constexpr std::uint8_t SCRATCH = 0;
constexpr std::uint8_t COPY_PAIRS = 4;
constexpr std::uint8_t BARRIER_RETURN = 7;
constexpr std::uint8_t SPECIAL_VALUE = 8;
constexpr std::uint8_t CALL_RETURN = 10;
constexpr std::uint8_t STACK = 11;
constexpr std::uint8_t FRAME_DELTA = 15;

// The frame holds the remaining invocation count in its first word.
constexpr std::int32_t INVOCATION_FRAME_BYTES = 8;

bool has_after_sample(const TileStep& step) noexcept {
    // Only compute steps report a profile, so every other step kind gives false.
    const auto profile = step_compute_profile(step);
    return profile && profile->after;
}

// A run of consecutive mergeable halfword copies starting at `index`: one call of the copy
// routine with the pairs inline after it. A `before` sample starts a run, an `after` sample ends
// one. Returns the index after the run.
CodegenResult<std::size_t> emit_copy_run(TileCode& code, std::span<const TileStep> steps,
                                         std::size_t index, SymbolTableView symbols,
                                         const ComputeStep& first) {
    // Only the first step of a run can carry a `before` sample, because the loop below stops at
    // any later step that has one.
    if (first.profile.before) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *first.profile.before));
    }
    std::size_t end = index + 1;
    // The check looks at the previous step, so a step with an `after` sample still joins the run
    // and then ends it. Example: with copies A, B (after) and C, `end` moves from index + 1 to
    // index + 2, stops because B has an after sample, and C starts a new run.
    while (end < steps.size() && !has_after_sample(steps[end - 1])) {
        const auto* next = steps[end].get_if<ComputeStep>();
        if (next == nullptr || next->symbol != first.symbol || next->profile.before ||
            !absolute_u16_copy(*next)) {
            break;
        }
        ++end;
    }

    const std::size_t pairs = end - index;
    // Guards the narrowing cast just below.
    if (pairs > std::numeric_limits<std::uint32_t>::max()) {
        return fail(invalid("halfword copy table is too large"));
    }
    // The pair count goes into COPY_PAIRS before the call, and the pairs' address words follow the
    // call word directly in the code.
    TARNWICK_PROPAGATE(code.setzi(COPY_PAIRS, static_cast<std::uint32_t>(pairs)));
    const auto copy = symbol(symbols, COPY_U16_SYMBOL);
    TARNWICK_PROPAGATE(copy);
    TARNWICK_PROPAGATE(code.call(*copy, CALL_RETURN));
    code.words.reserve(code.words.size() + 2 * pairs);
    for (std::size_t i = index; i < end; ++i) {
        // Every step in [index, end) already matched `absolute_u16_copy`: the first in
        // `emit_steps`, the rest in the loop above.
        const auto pair = absolute_u16_copy(*steps[i].get_if<ComputeStep>());
        code.instruction(pair->first);
        code.instruction(pair->second);
    }

    // Only the last step of a run can contribute an `after` sample.
    const auto& last = *steps[end - 1].get_if<ComputeStep>();
    if (last.profile.after) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *last.profile.after));
    }
    return end;
}

// The order is fixed: the before sample, the patches, the special-register setup, then either the
// barrier and optional sync or the two inactive words, then the call of the exchange program, the
// after sample and finally row recording.
CodegenStatus emit_exchange(TileCode& code, const ExchangeStep& exchange, SymbolTableView symbols,
                            std::optional<std::uint32_t> worker_barrier,
                            ExchangeRows& exchange_rows,
                            std::optional<std::uint32_t> repeat_count) {
    if (exchange.profile.before) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *exchange.profile.before));
    }
    if (exchange.setup_patch) {
        TARNWICK_PROPAGATE(
            emit_exchange_setup_patch(code, exchange, *exchange.setup_patch, symbols));
    }
    if (!exchange.repeat_patches.empty()) {
        // `emit` passes no repeat count at top level, so repeat patches are accepted only when
        // this is reached inside a repeat that supplies one.
        if (!repeat_count) {
            return fail(invalid("exchange patches outside repeat"));
        }
        TARNWICK_PROPAGATE(emit_exchange_patches(code, exchange, *repeat_count, symbols));
    }

    // `put_special` takes its value from a register, so each value is staged in SPECIAL_VALUE
    // first. The base and delta writes are skipped together when the step preserves them.
    if (!exchange.preserve_base_registers) {
        TARNWICK_PROPAGATE(code.setzi(SPECIAL_VALUE, exchange.incoming_base));
        TARNWICK_PROPAGATE(code.put_special(INCOMING_BASE, SPECIAL_VALUE));
    }
    if (exchange.incoming_mux) {
        TARNWICK_PROPAGATE(code.setzi(SPECIAL_VALUE, *exchange.incoming_mux));
        TARNWICK_PROPAGATE(code.put_special(INCOMING_MUX, SPECIAL_VALUE));
    }
    // A zero format leaves the register as it is.
    if (exchange.incoming_format != 0) {
        TARNWICK_PROPAGATE(code.setzi(SPECIAL_VALUE, exchange.incoming_format));
        TARNWICK_PROPAGATE(code.put_special(INCOMING_FORMAT, SPECIAL_VALUE));
    }
    if (exchange.incoming_mux_pair) {
        TARNWICK_PROPAGATE(code.setzi(SPECIAL_VALUE, *exchange.incoming_mux_pair));
        TARNWICK_PROPAGATE(code.put_special(INCOMING_MUX_PAIR, SPECIAL_VALUE));
    }
    if (!exchange.preserve_base_registers) {
        TARNWICK_PROPAGATE(code.put_special(INCOMING_DELTA, FRAME_DELTA));
    }

    if (exchange.active) {
        if (!worker_barrier) {
            // Only reachable by calling emit_steps directly without the barrier's address.
            return fail(invalid("missing runtime symbol tarnwick_static_worker_barrier"));
        }
        TARNWICK_PROPAGATE(code.call(*worker_barrier, BARRIER_RETURN));
        // The count is written when the step gives one, or when this code issues the sync itself;
        // in the second case it defaults to 1.
        if (exchange.incoming_dcount || !exchange.sync_in_program) {
            TARNWICK_PROPAGATE(code.setzi(SPECIAL_VALUE, exchange.incoming_dcount.value_or(1)));
            TARNWICK_PROPAGATE(code.put_special(INCOMING_DCOUNT, SPECIAL_VALUE));
        }
        if (!exchange.sync_in_program) {
            code.instruction(instruction::SYNC_EXCHANGE_INSTRUCTION);
        }
    } else {
        // An inactive tile emits the two fixed words instead of the barrier, yet still calls the
        // exchange program below.
        code.instruction(INACTIVE_PHASE_WORD);
        code.instruction(INACTIVE_PHASE_SYNC);
    }
    TARNWICK_PROPAGATE(code.call(exchange.program.address, CALL_RETURN));
    if (exchange.profile.after) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *exchange.profile.after));
    }

    // ExchangeRows stores pointers, so these rows, owned by the step, must outlive `exchange_rows`
    // until `finish` has copied them.
    exchange_rows.record(exchange.program);
    if (exchange.setup_patch) {
        exchange_rows.record(exchange.setup_patch->offsets);
        exchange_rows.record(exchange.setup_patch->values);
    }
    for (const auto& patch : exchange.repeat_patches) {
        exchange_rows.record(patch.values);
    }
    return {};
}

// The byte at `address` of a row that covers it, as the row's little-endian words place it.
std::uint8_t row_byte(const PlacedExchangeRow& row, std::uint64_t address) noexcept {
    // Precondition: `address` lies in [row.address, row_end(row)). Example: for a row at 0x100
    // whose first word is 0xAABBCCDD, address 0x102 gives offset 2, word 0 and shift 16, so the
    // byte is 0xBB.
    const std::uint64_t offset = address - row.address;
    const std::uint32_t word = row.words[static_cast<std::size_t>(offset / 4)];
    return static_cast<std::uint8_t>(word >> (8 * (offset % 4)));
}

std::uint64_t row_end(const PlacedExchangeRow& row) noexcept {
    // Computed in 64 bits, so the start address plus the byte length cannot wrap.
    return std::uint64_t{row.address} + 4 * std::uint64_t{row.words.size()};
}

// True when two rows give different contents to a byte that both cover.
bool rows_conflict(const PlacedExchangeRow& a, const PlacedExchangeRow& b) noexcept {
    // With no overlap, `begin` is not below `end`, the loop never runs and the rows do not
    // conflict.
    const std::uint64_t begin = std::max<std::uint64_t>(a.address, b.address);
    const std::uint64_t end = std::min(row_end(a), row_end(b));
    for (std::uint64_t address = begin; address < end; ++address) {
        if (row_byte(a, address) != row_byte(b, address)) {
            return true;
        }
    }
    return false;
}

} // namespace

CodegenResult<std::vector<PlacedExchangeRow>> ExchangeRows::finish() const {
    const auto by_address = [](const PlacedExchangeRow* a, const PlacedExchangeRow* b) {
        return a->address < b->address;
    };
    // Rows are usually recorded in address order already; sort a copy only when they are not.
    std::vector<const PlacedExchangeRow*> sorted;
    std::span<const PlacedExchangeRow* const> ordered = rows_;
    if (!std::is_sorted(rows_.begin(), rows_.end(), by_address)) {
        sorted = rows_;
        // A stable sort keeps rows that share an address in the order they were recorded.
        std::stable_sort(sorted.begin(), sorted.end(), by_address);
        ordered = sorted;
    }

    std::vector<PlacedExchangeRow> result;
    result.reserve(ordered.size());
    // Of the rows kept so far, which agree wherever they overlap, the one reaching furthest. Every
    // kept row starts at or before the next row, so each covers a leading part of it, and the
    // furthest one covers all those parts: the next row agrees with every kept row exactly when
    // it agrees with that one.
    const PlacedExchangeRow* furthest = nullptr;
    for (const PlacedExchangeRow* row : ordered) {
        // Rows that share an address are adjacent after sorting, so comparing with the last kept
        // row is enough. Their word vectors must be identical, even when one is a prefix of the
        // other, and the copy is dropped.
        if (!result.empty() && result.back().address == row->address) {
            if (result.back().words != row->words) {
                return fail(invalid("different exchange rows share an address"));
            }
            continue;
        }
        if (furthest != nullptr && rows_conflict(*furthest, *row)) {
            return fail(invalid("different exchange rows share an address"));
        }
        result.push_back(*row);
        // A row that ends no further than the current furthest one adds no new coverage.
        if (furthest == nullptr || row_end(*row) > row_end(*furthest)) {
            furthest = row;
        }
    }
    return result;
}

bool operator==(const ExchangeRows& a, const ExchangeRows& b) noexcept {
    // Compares the recorded rows by value in recording order, not the sorted, deduplicated result
    // of `finish`.
    return std::ranges::equal(
        a.rows_, b.rows_,
        [](const PlacedExchangeRow* x, const PlacedExchangeRow* y) { return *x == *y; });
}

std::ostream& operator<<(std::ostream& out, const ExchangeRows& rows) {
    out << "ExchangeRows { recorded: [";
    const char* separator = "";
    for (const PlacedExchangeRow* row : rows.recorded()) {
        out << separator << *row;
        separator = ", ";
    }
    out << "] }";
    return out;
}

std::string to_string(const ExchangeRows& rows) {
    std::ostringstream out;
    out << rows;
    return std::move(out).str();
}

CodegenResult<GeneratedProgram> emit(const program::TileProgram& program, SymbolTableView symbols,
                                     const program::HostProgram& host,
                                     const CodegenOptions& options) {
    // Rejected before any code is generated.
    if (options.invocations == 0) {
        return fail(invalid("invocation count must be nonzero"));
    }
    TARNWICK_PROPAGATE(validate(program));
    const auto complete = symbol(symbols, COMPLETE_SYMBOL);
    TARNWICK_PROPAGATE(complete);

    TileCode code;
    code.words.reserve(16 + 12 * program.steps.size());
    TARNWICK_PROPAGATE(emit_host_phases(code, symbols, host.initialize));

    // A single invocation gets no frame, no counter and no loop.
    const bool looped = options.invocations > 1;
    if (looped) {
        // Opens the frame and stores the invocation count in it, so the counter survives whatever
        // the body does to SCRATCH.
        TARNWICK_PROPAGATE(code.add_immediate(STACK, STACK, -INVOCATION_FRAME_BYTES));
        TARNWICK_PROPAGATE(code.setzi(SCRATCH, options.invocations));
        TARNWICK_PROPAGATE(code.st32(SCRATCH, STACK, FRAME_DELTA, 0));
    }
    // The label is bound after the initialize phases, so those run once and everything from the
    // input phases on runs on every invocation.
    const Label invocation_start = code.new_label();
    TARNWICK_PROPAGATE(code.bind(invocation_start, options.code_address));

    TARNWICK_PROPAGATE(emit_host_phases(code, symbols, host.inputs));
    if (options.initial_profile_address) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *options.initial_profile_address));
    }

    std::optional<std::uint32_t> worker_barrier;
    if (std::ranges::any_of(program.steps,
                            [](const TileStep& step) { return active_exchange(step); })) {
        const auto barrier = symbol(symbols, WORKER_BARRIER_SYMBOL);
        TARNWICK_PROPAGATE(barrier);
        worker_barrier = *barrier;
    }

    ExchangeRows exchange_rows;
    exchange_rows.reserve(program.steps.size());
    TARNWICK_PROPAGATE(emit_steps(code, program.tile, program.steps, symbols, worker_barrier,
                                  exchange_rows, std::nullopt, std::nullopt, options.code_address));

    if (options.final_profile_address) {
        TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *options.final_profile_address));
    }
    TARNWICK_PROPAGATE(emit_host_phases(code, symbols, host.outputs));

    if (looped) {
        // Example with 3 invocations: the stored count becomes 2, then 1, and the first two times
        // `brz` falls through to the backward jump. After the third pass it becomes 0, `brz` is
        // taken, and the body has run three times.
        TARNWICK_PROPAGATE(code.ld32(SCRATCH, STACK, FRAME_DELTA, 0));
        TARNWICK_PROPAGATE(code.add_immediate(SCRATCH, SCRATCH, -1));
        TARNWICK_PROPAGATE(code.st32(SCRATCH, STACK, FRAME_DELTA, 0));
        const Label done = code.new_label();
        // `done` is still unbound here, so this branch is a pending placeholder that the `bind`
        // below patches. The jump goes backward to a label already bound, which `jump` requires.
        TARNWICK_PROPAGATE(code.brz(SCRATCH, done));
        TARNWICK_PROPAGATE(code.jump(invocation_start));
        TARNWICK_PROPAGATE(code.bind(done, options.code_address));
        TARNWICK_PROPAGATE(code.add_immediate(STACK, STACK, INVOCATION_FRAME_BYTES));
    }
    TARNWICK_PROPAGATE(code.jump(*complete));

    // Rows are checked only after all the code exists. A conflict discards the whole program.
    auto rows = exchange_rows.finish();
    TARNWICK_PROPAGATE(rows);

    GeneratedProgram generated;
    // Either branch produces the same little-endian byte order. The first copies memory directly,
    // and the second writes each word's bytes low to high.
    if constexpr (std::endian::native == std::endian::little) {
        // The words already sit in memory in the order the bytes must have.
        const auto* first = reinterpret_cast<const std::uint8_t*>(code.words.data());
        generated.bytes.assign(first, first + 4 * code.words.size());
    } else {
        generated.bytes.resize(4 * code.words.size());
        std::uint8_t* out = generated.bytes.data();
        for (const std::uint32_t word : code.words) {
            out[0] = static_cast<std::uint8_t>(word);
            out[1] = static_cast<std::uint8_t>(word >> 8);
            out[2] = static_cast<std::uint8_t>(word >> 16);
            out[3] = static_cast<std::uint8_t>(word >> 24);
            out += 4;
        }
    }
    generated.exchange_rows = *std::move(rows);
    return generated;
}

CodegenStatus emit_steps(TileCode& code, std::uint16_t tile, std::span<const TileStep> steps,
                         SymbolTableView symbols, std::optional<std::uint32_t> worker_barrier,
                         ExchangeRows& exchange_rows,
                         std::optional<std::size_t> repeat_pointer_count,
                         std::optional<std::uint32_t> repeat_count, std::uint32_t code_address) {
    std::size_t index = 0;
    while (index < steps.size()) {
        const TileStep& step = steps[index];
        if (const auto* compute = step.get_if<ComputeStep>()) {
            // Only calls to the copy routine whose shape passes `absolute_u16_copy` are merged;
            // other copy calls go through `emit_compute`.
            if (compute->symbol == COPY_U16_SYMBOL && absolute_u16_copy(*compute)) {
                const auto end = emit_copy_run(code, steps, index, symbols, *compute);
                TARNWICK_PROPAGATE(end);
                // A merged run advances the index past all of its steps, which is why this branch
                // skips the shared increment.
                index = *end;
                continue;
            }
            if (compute->profile.before) {
                TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *compute->profile.before));
            }
            TARNWICK_PROPAGATE(emit_compute(code, tile, *compute, symbols, repeat_pointer_count));
            if (compute->profile.after) {
                TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *compute->profile.after));
            }
        } else if (const auto* exchange = step.get_if<ExchangeStep>()) {
            // The repeat count is reached only here, while `repeat_pointer_count` goes to
            // `emit_compute` and `code_address` to `emit_repeat`.
            TARNWICK_PROPAGATE(emit_exchange(code, *exchange, symbols, worker_barrier,
                                             exchange_rows, repeat_count));
        } else if (const auto* repeat = step.get_if<RepeatStep>()) {
            if (repeat->profile.before) {
                TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *repeat->profile.before));
            }
            TARNWICK_PROPAGATE(emit_repeat(code, tile, *repeat, symbols, worker_barrier,
                                           exchange_rows, code_address));
            if (repeat->profile.after) {
                TARNWICK_PROPAGATE(emit_cycle_sample(code, symbols, *repeat->profile.after));
            }
        } else if (const auto* checkpoint = step.get_if<CheckpointStep>()) {
            // A checkpoint emits one word. Step kinds not matched here emit nothing.
            code.instruction(instruction::checkpoint_instruction(checkpoint->breakpoint));
        }
        ++index;
    }
    return {};
}

CodegenStatus emit_cycle_sample(TileCode& code, SymbolTableView symbols, std::uint32_t address) {
    // Register 2 carries the sample address into the sampling routine.
    TARNWICK_PROPAGATE(code.setzi(2, address));
    const auto sample = symbol(symbols, SAMPLE_CYCLE_SYMBOL);
    TARNWICK_PROPAGATE(sample);
    return code.call(*sample, CALL_RETURN);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
absolute_u16_copy(const ComputeStep& compute) noexcept {
    // The step must have exactly one input, exactly one argument equal to 1, and absolute input
    // and output addresses. A step whose argument is 2, for example, is not merged.
    if (compute.input_addresses.size() != 1 || compute.arguments.size() != 1 ||
        compute.arguments.front() != 1) {
        return std::nullopt;
    }
    const auto* source = compute.input_addresses.front().get_if<program::TileAddress::Absolute>();
    const auto* destination = compute.output_address.get_if<program::TileAddress::Absolute>();
    if (source == nullptr || destination == nullptr) {
        return std::nullopt;
    }
    return std::pair{source->address, destination->address};
}

std::optional<program::StepProfile> step_compute_profile(const TileStep& step) noexcept {
    if (const auto* compute = step.get_if<ComputeStep>()) {
        return compute->profile;
    }
    return std::nullopt;
}

} // namespace tarnwick::emit
