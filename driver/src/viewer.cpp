#include "tarnwick/driver/viewer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace tarnwick::driver {

// The page, from driver/viewer/viewer.html (generated viewer_page.cpp).
extern const std::string_view VIEWER_PAGE;

namespace {

using json = nlohmann::json;

constexpr std::string_view DATA_MARKER = "/*phase-data*/";

// Later cycles of a row as differences from earlier ones: short numbers keep a phase of
// hundreds of thousands of transfers to a few megabytes.
std::int64_t after(std::uint32_t later, std::uint32_t earlier) {
    return std::int64_t{later} - std::int64_t{earlier};
}

// The phase in the form the page reads: per transfer its name, source, items and offset; its
// send as three differences (payload start - offset, payload end - start, horizon - end); its
// receivers as (tile, payload start - offset, end - start, horizon - end); pair partners as
// (transfer, tile) pairs; per active tile its physical number.
json phase_data(const Pipeline& pipeline, const PhaseResult& phase,
                const std::optional<std::string>& tile_filter) {
    const PhaseDescription& described = pipeline.description().phases.at(phase.phase_index);
    json names = json::array(), sources = json::array(), items = json::array(),
         offsets = json::array(), sends = json::array(), receiver_counts = json::array(),
         receivers = json::array(), partners = json::array();
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        const PlacedTransferResult& placed = phase.transfers[i];
        const exchange::PhaseTransferTiming& timing = placed.timing;
        names.push_back(described.transfers[i].name);
        sources.push_back(placed.resolved.source);
        items.push_back(placed.resolved.words);
        offsets.push_back(placed.offset);
        sends.push_back(after(timing.payload_start, placed.offset));
        sends.push_back(after(timing.payload_end, timing.payload_start));
        sends.push_back(after(timing.sender_horizon, timing.payload_end));
        receiver_counts.push_back(placed.resolved.receivers.size());
        for (std::size_t r = 0; r < placed.resolved.receivers.size(); ++r) {
            receivers.push_back(placed.resolved.receivers[r]);
            receivers.push_back(after(timing.receiver_payload_starts.at(r), placed.offset));
            receivers.push_back(
                after(timing.receiver_payload_ends.at(r), timing.receiver_payload_starts.at(r)));
            receivers.push_back(
                after(timing.receiver_horizons.at(r), timing.receiver_payload_ends.at(r)));
        }
        if (placed.resolved.reserved_source) {
            partners.push_back(i);
            partners.push_back(*placed.resolved.reserved_source);
        }
    }
    json physical = json::array();
    for (const std::uint16_t tile : phase.active_tiles) {
        physical.push_back(pipeline.topology().logical_to_physical.at(tile));
    }
    json data = {
        {"phase", described.name},
        {"horizon", phase.programs.event_cycles},
        {"tileCount", pipeline.topology().tile_count()},
        {"tiles", phase.active_tiles},
        {"physical", std::move(physical)},
        {"names", std::move(names)},
        {"source", std::move(sources)},
        {"items", std::move(items)},
        {"offset", std::move(offsets)},
        {"send", std::move(sends)},
        {"receiverCount", std::move(receiver_counts)},
        {"receivers", std::move(receivers)},
        {"partners", std::move(partners)},
    };
    data["lowerBound"] = phase.bound.lower_bound;
    if (phase.bound.critical_tile) {
        data["criticalTile"] = *phase.bound.critical_tile;
    }
    if (tile_filter) {
        data["filter"] = *tile_filter;
    }
    return data;
}

} // namespace

std::string phase_viewer_html(const Pipeline& pipeline, const PhaseResult& phase,
                              const std::optional<std::string>& tile_filter) {
    const std::string data =
        phase_data(pipeline, phase, tile_filter).dump(-1, ' ', false, json::error_handler_t::replace);
    const std::size_t marker = VIEWER_PAGE.find(DATA_MARKER);
    if (marker == std::string_view::npos) {
        throw std::logic_error("the viewer page has no place for the phase's data");
    }
    std::string page;
    page.reserve(VIEWER_PAGE.size() + data.size() + data.size() / 64);
    page.append(VIEWER_PAGE.substr(0, marker));
    // Inside a script element the data must not close it: '<' occurs in JSON only within
    // strings, where \u003c means the same.
    for (const char c : data) {
        if (c == '<') {
            page += "\\u003c";
        } else {
            page += c;
        }
    }
    page.append(VIEWER_PAGE.substr(marker + DATA_MARKER.size()));
    return page;
}

} // namespace tarnwick::driver
