/*
 * Builds a per-tile view of one exchange phase and draws it as an SVG timeline. timeline_scope
 * picks the transfers to show, optionally limited to transfers that touch listed tiles, together
 * with every tile those transfers touch. timeline_slices turns each chosen transfer into a send
 * slice, one receive slice per receiver and a partner-busy slice when a reserved source exists.
 * phase_svg places those slices on one row per tile against a cycle axis, and check_svg_limits
 * refuses scopes too large to draw. The trace writer reuses the scope, slices, tile_label and
 * slice_kind_name.
 */
#include "tarnwick/driver/timeline.hpp"

#include "tarnwick/driver/json_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace tarnwick::driver {

namespace {

// Names at most eight receivers; with 12 the text is the first eight followed by ", ... (12
// tiles)".
std::string peers(const PlacedTransferResult& placed) {
    std::string text;
    const auto& receivers = placed.resolved.receivers;
    for (std::size_t r = 0; r < receivers.size() && r < 8; ++r) {
        text += (r == 0 ? "" : ", ") + std::to_string(receivers[r]);
    }
    if (receivers.size() > 8) {
        text += ", ... (" + std::to_string(receivers.size()) + " tiles)";
    }
    return text;
}

// Escapes the characters that would break element text or a double-quoted attribute; apostrophes
// pass through, and every attribute written here uses double quotes.
std::string escape_xml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about `target` ticks.
std::uint32_t tick_step(std::uint32_t horizon, unsigned target) {
    // raw is at least 1, so log10 is defined and the step is never below 1; horizon 1000 with
    // target 14 gives raw 71.4 and power 10, and factors 1, 2 and 5 fall short, so the step is
    // 100.
    const double raw = std::max(1.0, static_cast<double>(horizon) / target);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw) {
            return static_cast<std::uint32_t>(factor * power);
        }
    }
    // power is the largest power of ten not above raw, so the factor 10 already reaches raw; this
    // return repeats that case.
    return static_cast<std::uint32_t>(10.0 * power);
}

} // namespace

// Serves as the tooltip word in the SVG and as the thread name and category in the trace; a value
// outside the three kinds gives an empty string.
std::string_view slice_kind_name(SliceKind kind) noexcept {
    switch (kind) {
    case SliceKind::Send: return "send";
    case SliceKind::Receive: return "receive";
    case SliceKind::PartnerBusy: return "pair partner";
    }
    return "";
}

// Without a list, every transfer is kept. With a list, only transfers touching a listed tile are
// kept, but all their tiles are shown, so partners of listed tiles appear too. An empty list keeps
// nothing.
TimelineScope timeline_scope(const PhaseResult& phase,
                             const std::optional<std::vector<std::uint16_t>>& listed) {
    TimelineScope scope;
    scope.limited = listed.has_value();
    // A flag per tile number, grown to the largest listed tile.
    std::vector<bool> wanted;
    if (listed) {
        for (const std::uint16_t tile : *listed) {
            if (tile >= wanted.size()) {
                wanted.resize(tile + std::size_t{1});
            }
            wanted[tile] = true;
        }
    }
    const auto is_listed = [&](std::uint16_t tile) { return tile < wanted.size() && wanted[tile]; };
    std::vector<std::uint16_t> tiles;
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        const exchange::ResolvedTransfer& resolved = phase.transfers[i].resolved;
        // A transfer occupies its receivers, its source and, when present, its reserved source.
        std::vector<std::uint16_t> occupied = resolved.receivers;
        occupied.push_back(resolved.source);
        if (resolved.reserved_source) {
            occupied.push_back(*resolved.reserved_source);
        }
        if (listed && std::none_of(occupied.begin(), occupied.end(), is_listed)) {
            continue;
        }
        // Indices into phase.transfers, in phase order; the slices and the trace refer back
        // through them.
        scope.transfers.push_back(i);
        tiles.insert(tiles.end(), occupied.begin(), occupied.end());
    }
    // Ascending and each tile once; this order fixes the SVG row order and the trace's list of
    // processes.
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    scope.tiles = std::move(tiles);
    return scope;
}

// For each transfer in scope order, emits its send slice first, then its receive slices in
// receiver order, then any partner-busy slice; the trace's flow arrows depend on the send coming
// before its receives. A partner-busy slice spans from the placement offset to the sender horizon.
// The .at calls throw if the timing lists are shorter than the receiver list.
std::vector<TimelineSlice> timeline_slices(const PhaseResult& phase, const TimelineScope& scope) {
    std::vector<TimelineSlice> slices;
    for (const std::size_t i : scope.transfers) {
        const PlacedTransferResult& placed = phase.transfers[i];
        const exchange::PhaseTransferTiming& timing = placed.timing;
        slices.push_back({placed.resolved.source, SliceKind::Send, i, placed.offset,
                          timing.payload_start, timing.payload_end, timing.sender_horizon});
        for (std::size_t r = 0; r < placed.resolved.receivers.size(); ++r) {
            slices.push_back({placed.resolved.receivers[r], SliceKind::Receive, i, placed.offset,
                              timing.receiver_payload_starts.at(r),
                              timing.receiver_payload_ends.at(r), timing.receiver_horizons.at(r)});
        }
        if (placed.resolved.reserved_source) {
            slices.push_back({*placed.resolved.reserved_source, SliceKind::PartnerBusy, i,
                              placed.offset, placed.offset, timing.sender_horizon,
                              timing.sender_horizon});
        }
    }
    return slices;
}

// Throws std::out_of_range for a tile beyond the topology's logical-to-physical map.
std::string tile_label(const Pipeline& pipeline, std::uint16_t tile) {
    return "tile " + std::to_string(tile) + " (physical " +
           std::to_string(pipeline.topology().logical_to_physical.at(tile)) + ")";
}

// Counts slices by the same rule as timeline_slices without building them, so an oversized scope
// fails before any drawing.
void check_svg_limits(const Pipeline& pipeline, const PhaseResult& phase, const TimelineScope& scope) {
    std::size_t slices = 0;
    for (const std::size_t i : scope.transfers) {
        const exchange::ResolvedTransfer& resolved = phase.transfers[i].resolved;
        slices += 1 + resolved.receivers.size() + (resolved.reserved_source ? 1 : 0);
    }
    if (scope.tiles.size() <= SVG_MAX_TILES && slices <= SVG_MAX_SLICES) {
        return;
    }
    const std::string& name = pipeline.description().phases.at(phase.phase_index).name;
    throw InputError("--svg", "phase \"" + name + "\" shows " + std::to_string(scope.tiles.size()) +
                                  " tiles and " + std::to_string(slices) +
                                  " slices, more than the SVG timeline draws legibly (" +
                                  std::to_string(SVG_MAX_TILES) + " tiles, " +
                                  std::to_string(SVG_MAX_SLICES) +
                                  " slices); write the interactive timeline with --html FILE, "
                                  "or pick fewer tiles with --tiles");
}

std::string phase_svg(const Pipeline& pipeline, const PhaseResult& phase, const TimelineScope& scope) {
    const PhaseDescription& described = pipeline.description().phases.at(phase.phase_index);
    const std::vector<TimelineSlice> slices = timeline_slices(phase, scope);
    const std::size_t rows = scope.tiles.size();
    std::map<std::uint16_t, std::size_t> row_of;
    for (std::size_t i = 0; i < rows; ++i) {
        row_of[scope.tiles[i]] = i;
    }

    // Past 48 rows the layout shrinks to 14-pixel rows with a 9-pixel font.
    const double row_height = rows <= 48 ? 26.0 : 14.0;
    const double font = rows <= 48 ? 11.0 : 9.0;
    // Each row holds two bars with 2 pixels of margin: 11 pixels each at row height 26, or 5 at
    // 14.
    const double bar = (row_height - 4) / 2;
    // Gives 10 in normal rows but 4 in compact ones, which fails the 7-pixel test below, so
    // compact rows never show names inside bars.
    const double name_font = std::min(font - 1, bar - 1);
    const double left = 150.0;
    const double plot_width = 1400.0;
    const double top = 78.0;
    const double width = left + plot_width + 30.0;
    // Reserves at least one row, so an empty scope still draws a plot area.
    const double height = top + row_height * static_cast<double>(std::max<std::size_t>(rows, 1)) + 40.0;
    // Clamped to 1 so that scale never divides by zero.
    const std::uint32_t horizon = std::max<std::uint32_t>(phase.programs.event_cycles, 1);
    const double scale = plot_width / horizon;
    // Maps a cycle to a pixel: with a horizon of 700 the scale is 2, so cycle 350 lands at 150 +
    // 700 = 850.
    const auto x = [&](std::uint32_t cycle) { return left + cycle * scale; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height)
        << "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n"
        << "<style>.label{font-size:" << number(font) << "px;fill:#333}"
        << ".tick{font-size:10px;fill:#555}.title{font-size:16px;font-weight:bold;fill:#111}"
        << ".note{font-size:11px;fill:#444}.name{font-size:" << number(font - 1)
        << "px;fill:#fff;pointer-events:none}</style>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    // Heading and legend.
    svg << "<text class=\"title\" x=\"" << number(left) << "\" y=\"22\">Exchange phase "
        << escape_xml(described.name) << "</text>\n"
        << "<text class=\"note\" x=\"" << number(left) << "\" y=\"40\">"
        << scope.transfers.size() << (scope.transfers.size() == 1 ? " transfer, " : " transfers, ")
        << rows << (rows == 1 ? " tile" : " tiles")
        << (scope.limited ? " (the listed tiles and their partners)" : "") << ", horizon "
        << phase.programs.event_cycles << " cycles</text>\n";
    // These colours match the slice colours chosen below.
    const std::pair<const char*, const char*> legend[] = {
        {"#2f6db5", "outgoing message"}, {"#e08a1e", "receive window"}, {"#9a9a9a", "pair partner busy"}};
    // Starts 420 pixels before the plot's right edge, so three entries 140 apart end at that edge.
    double legend_x = left + plot_width - 420.0;
    for (const auto& [colour, text] : legend) {
        svg << "<rect x=\"" << number(legend_x) << "\" y=\"30\" width=\"14\" height=\"10\" fill=\""
            << colour << "\"/><text class=\"note\" x=\"" << number(legend_x + 19) << "\" y=\"39\">"
            << text << "</text>\n";
        legend_x += 140.0;
    }

    // Rows, grid and axis.
    for (std::size_t i = 0; i < rows; ++i) {
        const double y = top + row_height * static_cast<double>(i);
        // Shades every other row to guide the eye across the plot.
        if (i % 2 == 1) {
            svg << "<rect x=\"" << number(left) << "\" y=\"" << number(y) << "\" width=\""
                << number(plot_width) << "\" height=\"" << number(row_height)
                << "\" fill=\"#f3f5f8\"/>\n";
        }
        // Right-aligned 6 pixels left of the plot; a baseline font/3 below the row centre roughly
        // centres the text.
        svg << "<text class=\"label\" x=\"" << number(left - 6) << "\" y=\""
            << number(y + row_height / 2 + font / 3) << "\" text-anchor=\"end\">"
            << escape_xml(tile_label(pipeline, scope.tiles[i])) << "</text>\n";
    }
    const double bottom = top + row_height * static_cast<double>(rows);
    const std::uint32_t step = tick_step(horizon, 14);
    // A 64-bit counter, so adding the step cannot wrap near the 32-bit limit; ticks stop at the
    // last multiple of step not above the horizon.
    for (std::uint64_t cycle = 0; cycle <= horizon; cycle += step) {
        const double tx = x(static_cast<std::uint32_t>(cycle));
        svg << "<line x1=\"" << number(tx) << "\" y1=\"" << number(top - 4) << "\" x2=\""
            << number(tx) << "\" y2=\"" << number(bottom) << "\" stroke=\"#d5d9e0\"/>\n"
            << "<text class=\"tick\" x=\"" << number(tx) << "\" y=\"" << number(top - 8)
            << "\" text-anchor=\"middle\">" << cycle << "</text>\n"
            << "<text class=\"tick\" x=\"" << number(tx) << "\" y=\"" << number(bottom + 14)
            << "\" text-anchor=\"middle\">" << cycle << "</text>\n";
    }
    svg << "<text class=\"note\" x=\"" << number(left + plot_width) << "\" y=\""
        << number(bottom + 30) << "\" text-anchor=\"end\">cycles</text>\n";
    // A dashed red line marks the phase's event horizon; at 0 cycles it sits on the left edge.
    svg << "<line x1=\"" << number(x(phase.programs.event_cycles)) << "\" y1=\"" << number(top - 4)
        << "\" x2=\"" << number(x(phase.programs.event_cycles)) << "\" y2=\"" << number(bottom)
        << "\" stroke=\"#c0392b\" stroke-dasharray=\"4 3\"/>\n";

    // Slices: messages in the upper half of a row, receive windows in the lower half.
    for (const TimelineSlice& slice : slices) {
        const double y = top + row_height * static_cast<double>(row_of.at(slice.tile));
        // Receive windows take the lower bar; sends and partner-busy slices share the upper one.
        const double by = slice.kind == SliceKind::Receive ? y + 2 + bar : y + 2;
        const double bx = x(slice.start);
        // At least one pixel wide, so zero-length slices stay visible.
        const double bw = std::max(1.0, (slice.end - slice.start) * scale);
        const char* colour = slice.kind == SliceKind::Send      ? "#2f6db5"
                             : slice.kind == SliceKind::Receive ? "#e08a1e"
                                                                : "#9a9a9a";
        const PlacedTransferResult& placed = phase.transfers[slice.transfer];
        const std::string& name = described.transfers[slice.transfer].name;
        // The title element gives the hover text: transfer name, kind, cycle range, item count,
        // source and receivers.
        svg << "<rect x=\"" << number(bx) << "\" y=\"" << number(by) << "\" width=\"" << number(bw)
            << "\" height=\"" << number(bar) << "\" fill=\"" << colour
            << "\" stroke=\"#ffffff\" stroke-width=\"0.8\"><title>"
            << escape_xml(name) << ": " << slice_kind_name(slice.kind) << " cycles " << slice.start
            << " to " << slice.end << ", " << placed.resolved.words << " items from tile "
            << placed.resolved.source << " to " << escape_xml(peers(placed)) << "</title></rect>\n";
        // Estimates the label width at 0.62 of the font size per character plus 6 pixels of
        // padding; a 4-character name at size 10 needs 30.8 pixels.
        if (bw > static_cast<double>(name.size()) * name_font * 0.62 + 6 && name_font >= 7) {
            svg << "<text class=\"name\" x=\"" << number(bx + 3) << "\" y=\""
                << number(by + bar / 2 + name_font * 0.36) << "\">" << escape_xml(name) << "</text>\n";
        }
    }
    svg << "</svg>\n";
    return svg.str();
}

} // namespace tarnwick::driver
