// Whole exchange phases through the phase program builder: every transfer is resolved, placed at
// its earliest offset from 0, appended there, and the phase is finished (every tile's program
// encoded, decoded again and checked against its schedule). Each iteration builds the whole phase.

#include "tarnwick/exchange/phase.hpp"

#include "phase_runner.hpp"
#include "phases.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using tarnwick::bench::v600;
using tarnwick::exchange::PhaseProgramBuilder;
using tarnwick::exchange::PhysicalTransfer;

void stop(const char* what) { tarnwick::bench::stop("phase", what); }

// One phase: resolve, search, append and finish.
void run_phase(const std::vector<PhysicalTransfer>& transfers) {
    PhaseProgramBuilder builder(tarnwick::bench::TILES);
    for (const PhysicalTransfer& physical : transfers) {
        const auto transfer = physical.resolve(v600(), std::nullopt);
        if (!transfer) {
            stop("resolve");
        }
        const auto offset = builder.earliest_transfer_offset(*transfer, 0);
        if (!offset) {
            stop("earliest_transfer_offset");
        }
        if (!builder.append_transfer_at(*transfer, *offset)) {
            stop("append_transfer_at");
        }
    }
    auto programs = std::move(builder).finish();
    if (!programs) {
        stop("finish");
    }
    benchmark::DoNotOptimize(programs);
}

void run(benchmark::State& state, const std::vector<PhysicalTransfer>& transfers) {
    for (auto _ : state) {
        run_phase(transfers);
    }
    state.counters["transfers"] = static_cast<double>(transfers.size());
    state.counters["per_transfer"] = benchmark::Counter(
        static_cast<double>(transfers.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// (a) Every logical tile sends 256 words to the next logical tile.
void BM_NeighbourShift(benchmark::State& state) { run(state, tarnwick::bench::neighbour_shift()); }
BENCHMARK(BM_NeighbourShift)->Unit(benchmark::kMillisecond);

// (b) Streams of 64 words from distinct tiles into tile 0, at consecutive addresses (gaps:0) or
// with a gap after each stream (gaps:1).
void BM_Gather(benchmark::State& state) {
    run(state, tarnwick::bench::gather(static_cast<std::uint16_t>(state.range(0)), state.range(1) != 0));
}
BENCHMARK(BM_Gather)
    ->ArgsProduct({{16, 64, 256, 1024}, {0, 1}})
    ->ArgNames({"streams", "gaps"})
    ->Unit(benchmark::kMillisecond);

// (c) 92 senders, each multicasting 128 words to the 16 tiles after it.
void BM_Multicast(benchmark::State& state) { run(state, tarnwick::bench::multicast()); }
BENCHMARK(BM_Multicast)->Unit(benchmark::kMillisecond);

// (d) 368 paired 64-bit transfers of 128 words.
void BM_Paired(benchmark::State& state) { run(state, tarnwick::bench::paired()); }
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond);

// The phases below report where the time goes: `place_us`, the CPU time of
// earliest_transfer_offset and append_transfer_at per transfer, and `finish_ms`; each transfer is
// resolved just before it is placed, outside the timing.
using tarnwick::bench::place_and_finish;

// (e) All-to-all among n tiles, 16 words, in rounds: round r sends from every tile i to i + r.
void BM_AllToAll(benchmark::State& state) {
    const auto tiles = static_cast<std::uint16_t>(state.range(0));
    place_and_finish(state, tarnwick::bench::all_to_all_size(tiles), [tiles](std::size_t index) {
        return tarnwick::bench::all_to_all_transfer(tiles, index);
    });
}
BENCHMARK(BM_AllToAll)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

// (f) All-gather among n tiles: each multicasts 16 words to all the others.
void BM_AllGather(benchmark::State& state) {
    const auto tiles = static_cast<std::uint16_t>(state.range(0));
    place_and_finish(state, tiles, [tiles](std::size_t sender) {
        return tarnwick::bench::all_gather_transfer(tiles, static_cast<std::uint16_t>(sender));
    });
}
BENCHMARK(BM_AllGather)->Arg(64)->Arg(256)->Arg(1472)->Unit(benchmark::kMillisecond);

// (g) 20,000 random transfers of 1 to 256 words over the whole chip, from a fixed seed.
void BM_RandomPhase(benchmark::State& state) {
    constexpr std::size_t TRANSFERS = 20000;
    std::optional<tarnwick::bench::RandomTransfers> random;
    place_and_finish(state, TRANSFERS, [&random](std::size_t index) {
        if (index == 0) {
            random.emplace(20000);
        }
        return random->next();
    });
}
BENCHMARK(BM_RandomPhase)->Unit(benchmark::kMillisecond);

} // namespace
