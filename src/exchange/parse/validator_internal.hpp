#pragma once

// The tile program validator without its diagnostic, for the phase builder, which checks every
// tile's program and keeps none of the decoded instructions: it decodes each program as it reads
// it, into lists it keeps from one tile to the next.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/parse/decoder.hpp"
#include "tarnwick/exchange/schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tarnwick::exchange::parse::detail {

// A control and the cycle at which it takes effect.
using TimedControl = std::pair<std::uint32_t, IncomingControl>;

// The cycle interval of one outgoing send.
struct OutgoingSend {
    std::uint32_t start;
    std::uint32_t end;
};

// For a scheduled sender in order of start, the latest end among it and the senders before it.
struct SenderReach {
    std::uint32_t start;
    std::uint32_t furthest_end;
};

// The working lists of the checks.
struct ValidationLists {
    std::vector<TimedControl> actual;
    std::vector<OutgoingSend> sends;
    std::vector<TimedControl> expected;
    std::vector<SenderReach> reach;
};

// validate_tile_program, with `lists` for its working lists; success carries no diagnostic.
[[nodiscard]] Status check_tile_program(std::size_t tile, const TileProgramSchedule& schedule,
                                        std::span<const std::uint32_t> words,
                                        ValidationLists& lists);

} // namespace tarnwick::exchange::parse::detail
