// A whole-chip all-to-all: every one of the 1,472 tiles sends 16 words to every other tile, in
// rounds (round r sends from every tile i to i + r), 2,165,312 transfers in one phase. One
// iteration; `place_us` and `finish_ms` say where the time goes. Its peak memory is that of the
// whole process: /usr/bin/time -v ./whole_chip_bench.

#include "phase_runner.hpp"
#include "phases.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

void BM_WholeChipAllToAll(benchmark::State& state) {
    using tarnwick::bench::TILES;
    tarnwick::bench::place_and_finish(state, tarnwick::bench::all_to_all_size(TILES),
                                      [](std::size_t index) {
                                          return tarnwick::bench::all_to_all_transfer(TILES, index);
                                      });
}
BENCHMARK(BM_WholeChipAllToAll)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
