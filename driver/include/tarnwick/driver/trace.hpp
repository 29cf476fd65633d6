#pragma once

// One finished phase as a file in the Trace Event Format (opens in Perfetto UI and other trace
// viewers).
//
// Each tile is one process (pid = tile + 1, named "tile N (physical P)", sorted by tile) with
// the threads "send" (tid = 10 × pid + 1), "receive" (+ 2) and, on the pair partner of a paired
// sender, "pair partner" (+ 3); tids are unique across the file. A slice ("X") is a payload
// interval: a message's payload on "send", a receive window's payload on "receive". Those are
// disjoint on each thread, so every thread nests. The parts of a row before and after its
// payload are in the slice's args (row_start, row_end), with every value in exact cycles.
//
// One cycle is written as one nanosecond: ts and dur are cycles / 1000 (microseconds), and
// displayTimeUnit is "ns".
//
// Flow events ("s" on the send slice, "f" binding to the enclosing receive slice; one id per
// message and receiver) join each message to the receive windows it feeds. They multiply the
// file at full-chip scale: a trace of the whole phase carries them only when there are at most
// `flow_cap` of them; a trace limited to listed tiles always carries them.

#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/timeline.hpp"

#include <cstddef>
#include <string>

namespace tarnwick::driver {

// The most flow events a trace of a whole phase carries.
inline constexpr std::size_t TRACE_FLOW_CAP = 10'000;

struct PhaseTrace {
    std::string text;         // the JSON document, one event per line
    std::size_t flows = 0;    // message-to-receiver links written
    std::size_t flows_left_out = 0;
};

[[nodiscard]] PhaseTrace phase_trace(const Pipeline& pipeline, const PhaseResult& phase,
                                     const TimelineScope& scope,
                                     std::size_t flow_cap = TRACE_FLOW_CAP);

} // namespace tarnwick::driver
