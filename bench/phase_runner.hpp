#pragma once

// Builds a phase whose transfers are made one at a time and reports where the time goes: the
// benchmark's time is placing and finishing; `place_us` is the CPU time of earliest_transfer_offset
// and append_transfer_at per transfer, `finish_ms` that of finish. Each batch of transfers is made
// and resolved just before it is placed, with the timing paused.

#include "tarnwick/exchange/phase.hpp"

#include "phases.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>
#include <vector>

namespace tarnwick::bench {

// The CPU time of this thread, in seconds: the machine is shared, wall-clock time is not ours.
inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// `make(index)` gives transfer `index` of `count`, in placing order.
template <class Make>
void place_and_finish(benchmark::State& state, std::size_t count, Make make) {
    constexpr std::size_t BATCH = 256;
    double place_seconds = 0;
    double finish_seconds = 0;
    std::vector<exchange::ResolvedTransfer> batch;
    for (auto _ : state) {
        exchange::PhaseProgramBuilder builder(TILES);
        for (std::size_t first = 0; first < count; first += BATCH) {
            state.PauseTiming();
            batch.clear();
            for (std::size_t index = first; index < std::min(count, first + BATCH); ++index) {
                auto transfer = make(index).resolve(v600(), std::nullopt);
                if (!transfer) {
                    stop("phase", "resolve");
                }
                batch.push_back(std::move(*transfer));
            }
            state.ResumeTiming();
            const double start = thread_cpu_seconds();
            for (const exchange::ResolvedTransfer& transfer : batch) {
                const auto offset = builder.earliest_transfer_offset(transfer, 0);
                if (!offset) {
                    stop("phase", "earliest_transfer_offset");
                }
                if (!builder.append_transfer_at(transfer, *offset)) {
                    stop("phase", "append_transfer_at");
                }
            }
            place_seconds += thread_cpu_seconds() - start;
        }
        const double start = thread_cpu_seconds();
        auto programs = std::move(builder).finish();
        if (!programs) {
            stop("phase", "finish");
        }
        benchmark::DoNotOptimize(programs);
        finish_seconds += thread_cpu_seconds() - start;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["transfers"] = static_cast<double>(count);
    state.counters["place_us"] = place_seconds * 1e6 / (iterations * static_cast<double>(count));
    state.counters["finish_ms"] = finish_seconds * 1e3 / iterations;
}

} // namespace tarnwick::bench
