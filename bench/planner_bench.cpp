// Whole phases through the phase planner, in the caller's order (InOrder) and in the planner's
// (Planned), on the families the planner is judged on. Each iteration resolves, places and
// finishes the phase; the counters report how close the phase comes to its bounds:
// `efficiency` = lower_bound / horizon, `simple_efficiency` = (bandwidth + 58) / horizon.

#include "planner_phases.hpp"
#include "tarnwick/exchange/planner.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tarnwick::bench::v600;
using tarnwick::exchange::PhasePlanOptions;
using tarnwick::exchange::PhaseTransferRequest;
using tarnwick::exchange::PlacementOrder;

// The fixed overhead of a phase: a word takes about this long from its sender to memory.
constexpr double PHASE_OVERHEAD = 58.0;

void run(benchmark::State& state, const std::vector<PhaseTransferRequest>& requests,
         bool multicast_form = false) {
    const PhasePlanOptions options{
        state.range(0) == 0 ? PlacementOrder::InOrder : PlacementOrder::Planned, multicast_form};
    tarnwick::exchange::PhaseBound bound;
    for (auto _ : state) {
        auto planned = tarnwick::exchange::plan_phase(v600(), requests, options);
        if (!planned) {
            tarnwick::bench::stop("planner", "plan_phase");
        }
        bound = planned->bound;
        benchmark::DoNotOptimize(planned);
    }
    state.counters["transfers"] = static_cast<double>(requests.size());
    state.counters["horizon"] = bound.horizon;
    state.counters["lower_bound"] = bound.lower_bound;
    state.counters["efficiency"] = bound.efficiency;
    state.counters["simple_efficiency"] = (bound.bandwidth + PHASE_OVERHEAD) / bound.horizon;
}

// The first argument of every case, "planned": 0 places in the caller's order, 1 lets the
// planner order.

// All-to-all among n tiles, 16 words a pair: sender by sender, or shuffled.
void BM_AllToAll(benchmark::State& state) {
    auto requests = tarnwick::bench::all_to_all(static_cast<std::uint32_t>(state.range(1)), 16);
    if (state.range(2) != 0) {
        std::mt19937 random(static_cast<std::uint32_t>(state.range(1)));
        std::ranges::shuffle(requests, random);
    }
    run(state, requests);
}
BENCHMARK(BM_AllToAll)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"planned", "tiles", "shuffled"})
    ->ArgsProduct({{0, 1}, {32, 64, 128, 256, 512}, {0, 1}});

// All-gather among n tiles, w words each, senders in a random order.
void BM_AllGather(benchmark::State& state) {
    run(state, tarnwick::bench::all_gather(static_cast<std::uint32_t>(state.range(1)),
                                           static_cast<std::uint32_t>(state.range(2)), 7));
}
BENCHMARK(BM_AllGather)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"planned", "tiles", "words"})
    ->ArgsProduct({{0, 1}, {64, 256, 1472}, {16, 64}});

// 20,000 transfers of 1 to 256 words between random tiles, as generated.
void BM_Random(benchmark::State& state) {
    run(state, tarnwick::bench::random_transfers(20000, 3));
}
BENCHMARK(BM_Random)->Unit(benchmark::kMillisecond)->ArgName("planned")->Arg(0)->Arg(1);

// A 2-D halo on all tiles, 32 words an edge, its northern transfers point-to-point; the second
// argument allows the multicast form.
void BM_Halo(benchmark::State& state) {
    run(state, tarnwick::bench::halo(32), state.range(1) != 0);
}
BENCHMARK(BM_Halo)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"planned", "multicast_form"})
    ->ArgsProduct({{0, 1}, {0, 1}});

// 256 streams of 32 to 64 words into one tile (gather = 1) or out of one (gather = 0).
void BM_GatherScatter(benchmark::State& state) {
    run(state, tarnwick::bench::gather_scatter(256, state.range(1) != 0, 5));
}
BENCHMARK(BM_GatherScatter)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"planned", "gather"})
    ->ArgsProduct({{0, 1}, {0, 1}});

// Multicasts to 4 to 16 tiles and paired transfers of 64 to 256 items, 700 in all.
void BM_MulticastPairedMix(benchmark::State& state) {
    run(state, tarnwick::bench::multicast_paired_mix(700, 9));
}
BENCHMARK(BM_MulticastPairedMix)->Unit(benchmark::kMillisecond)->ArgName("planned")->Arg(0)->Arg(1);

} // namespace
