#pragma once

// What the timelines of one finished phase show, and the static SVG timeline.
//
// A tile sends one message at a time and takes one incoming stream at a time, so on each tile the
// payload intervals of its outgoing messages are disjoint, and so are those of its receive
// windows. Every timeline (the trace, the SVG, the interactive viewer) draws them as separate
// lanes of the tile's row, and keeps the parts of a row before and after its payload as details.

#include "tarnwick/driver/pipeline.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::driver {

enum class SliceKind : std::uint8_t {
    Send,        // a message's payload on its sender
    Receive,     // a receive window's payload on a receiver
    PartnerBusy, // a paired sender's pair partner, busy for the whole sender row
};

[[nodiscard]] std::string_view slice_kind_name(SliceKind kind) noexcept;

// One interval of one tile's activity in a phase, in cycles.
struct TimelineSlice {
    std::uint16_t tile = 0;
    SliceKind kind = SliceKind::Send;
    std::size_t transfer = 0;    // index in the phase
    std::uint32_t row_start = 0; // the row's schedule offset
    std::uint32_t start = 0;     // the payload interval [start, end); the whole row for PartnerBusy
    std::uint32_t end = 0;
    std::uint32_t row_end = 0;   // the row's horizon
};

// The part of a phase that a timeline shows: every transfer, or, for listed tiles, the transfers
// that occupy one of them, with all their tiles (the listed tiles and their partners).
struct TimelineScope {
    std::vector<std::size_t> transfers; // ascending
    std::vector<std::uint16_t> tiles;   // every tile those transfers occupy, ascending
    bool limited = false;               // tiles were listed
};

[[nodiscard]] TimelineScope timeline_scope(const PhaseResult& phase,
                                           const std::optional<std::vector<std::uint16_t>>& listed);

// The slices of the scope's transfers, transfer by transfer: the send, the receive windows in
// receiver order, then the pair partner's busy interval.
[[nodiscard]] std::vector<TimelineSlice> timeline_slices(const PhaseResult& phase,
                                                         const TimelineScope& scope);

// "tile 5 (physical 9)".
[[nodiscard]] std::string tile_label(const Pipeline& pipeline, std::uint16_t tile);

// The SVG is drawn only for phases it shows legibly; larger ones belong in the viewer (--html).
inline constexpr std::size_t SVG_MAX_TILES = 64;
inline constexpr std::size_t SVG_MAX_SLICES = 4096;

// Throws an InputError at "--svg" when the scope has more tiles or slices than the SVG draws.
void check_svg_limits(const Pipeline& pipeline, const PhaseResult& phase, const TimelineScope& scope);

// The scope as an SVG document: tiles as rows, cycles across.
[[nodiscard]] std::string phase_svg(const Pipeline& pipeline, const PhaseResult& phase,
                                    const TimelineScope& scope);

} // namespace tarnwick::driver
