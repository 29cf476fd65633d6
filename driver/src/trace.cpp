/*
 * Writes one exchange phase as Trace Event Format JSON. Each tile in scope becomes a process with
 * one thread per kind of slice it has, and each slice becomes a complete ("X") event. Each receive
 * slice also gets a flow start/finish pair linking it to its sender. Flows are dropped when the
 * scope is unlimited and the send-to-receive links exceed flow_cap. TraceText appends events to
 * the returned text and close writes the tail. Cycles are written as nanoseconds, so every
 * timestamp in microseconds is cycles / 1000.
 */
#include "tarnwick/driver/trace.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::driver {

namespace {

using json = nlohmann::ordered_json;

// Receivers named in a send slice's args; a multicast to more is summarised by its count.
constexpr std::size_t LISTED_RECEIVERS = 16;

// Returns a quoted, escaped JSON string; invalid UTF-8 is replaced instead of throwing.
std::string json_string(std::string_view text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Cycles as trace microseconds, exactly: 1234 cycles -> "1.234".
std::string microseconds(std::uint32_t cycles) {
    std::string text = std::to_string(cycles / 1000);
    const std::uint32_t fraction = cycles % 1000;
    if (fraction != 0) {
        // Adding 1000 and dropping the leading 1 pads to three digits: 1005 cycles gives "005" and
        // then "1.005", while 1200 gives "200", trimmed to "1.2".
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += '.' + digits;
    }
    return text;
}

// Process ids start at 1, so tile 0 is process 1.
std::uint32_t pid(std::uint16_t tile) { return tile + std::uint32_t{1}; }

// Tile 3 is process 4 and its threads are 41 plus the kind's value; the threads of different tiles
// stay apart while kind values stay below 9.
std::uint32_t tid(std::uint16_t tile, SliceKind kind) {
    return 10 * pid(tile) + 1 + static_cast<std::uint32_t>(kind);
}

// Appends to a string it holds by reference. The constructor opens the object and the event array,
// event puts commas between entries, and close ends the array, so close must come last.
class TraceText {
public:
    explicit TraceText(std::string& text) : text_(text) { text_ += "{\"traceEvents\":[\n"; }

    void event(std::string_view fields) {
        text_ += first_ ? "{" : ",\n{";
        text_ += fields;
        text_ += '}';
        first_ = false;
    }

    void close(const json& other) {
        text_ += "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":";
        text_ += other.dump(-1, ' ', false, json::error_handler_t::replace);
        text_ += "}\n";
    }

private:
    std::string& text_;
    bool first_ = true;
};

// Builds the fields of an "M" metadata event; name and args are inserted verbatim, so args must
// already be valid JSON members.
std::string metadata(std::string_view name, std::uint32_t process, std::uint32_t thread,
                     std::string_view args) {
    return "\"ph\":\"M\",\"name\":\"" + std::string(name) + "\",\"pid\":" + std::to_string(process) +
           ",\"tid\":" + std::to_string(thread) + ",\"args\":{" + std::string(args) + '}';
}

} // namespace

PhaseTrace phase_trace(const Pipeline& pipeline, const PhaseResult& phase,
                       const TimelineScope& scope, std::size_t flow_cap) {
    const PhaseDescription& described = pipeline.description().phases.at(phase.phase_index);
    const std::vector<TimelineSlice> slices = timeline_slices(phase, scope);

    PhaseTrace trace;
    TraceText out(trace.text);

    // Names and order: a process per tile, a thread per kind of slice it has.
    constexpr std::size_t KINDS = 3;
    // Records which slice kinds each tile has, so thread names are written only for threads that
    // hold events; a slice tile beyond tile_count makes .at throw.
    std::vector<std::array<bool, KINDS>> used(pipeline.topology().tile_count());
    for (const TimelineSlice& slice : slices) {
        used.at(slice.tile)[static_cast<std::size_t>(slice.kind)] = true;
    }
    // Sort indices keep processes in tile order and threads in kind order.
    for (const std::uint16_t tile : scope.tiles) {
        out.event(metadata("process_name", pid(tile), 0,
                           "\"name\":" + json_string(tile_label(pipeline, tile))));
        out.event(metadata("process_sort_index", pid(tile), 0,
                           "\"sort_index\":" + std::to_string(tile)));
        for (std::size_t k = 0; k < KINDS; ++k) {
            if (!used[tile][k]) {
                continue;
            }
            const auto kind = static_cast<SliceKind>(k);
            out.event(metadata("thread_name", pid(tile), tid(tile, kind),
                               "\"name\":" + json_string(slice_kind_name(kind))));
            out.event(metadata("thread_sort_index", pid(tile), tid(tile, kind),
                               "\"sort_index\":" + std::to_string(k)));
        }
    }

    // One link per receiver of each transfer in scope.
    std::size_t links = 0;
    for (const std::size_t i : scope.transfers) {
        links += phase.transfers[i].resolved.receivers.size();
    }
    // A tile list always keeps flows. Otherwise flows are kept only up to flow_cap links. The link
    // count goes to whichever field matches, and the other keeps its initial value.
    const bool with_flows = scope.limited || links <= flow_cap;
    (with_flows ? trace.flows : trace.flows_left_out) = links;

    // Carried from the latest send slice to the receive slices that follow it.
    std::uint32_t send_start = 0;
    std::uint16_t sender = 0;
    std::size_t flow_id = 0;
    for (const TimelineSlice& slice : slices) {
        const PlacedTransferResult& placed = phase.transfers[slice.transfer];
        const std::string name = json_string(described.transfers[slice.transfer].name);
        std::string args = "\"row_start\":" + std::to_string(slice.row_start) +
                           ",\"payload_start\":" + std::to_string(slice.start) +
                           ",\"payload_end\":" + std::to_string(slice.end) +
                           ",\"row_end\":" + std::to_string(slice.row_end) +
                           ",\"items\":" + std::to_string(placed.resolved.words);
        const auto& receivers = placed.resolved.receivers;
        // Receive events name their source. Send and partner-busy events give the receiver count
        // and list at most the first 16 receivers.
        if (slice.kind == SliceKind::Receive) {
            args += ",\"source\":" + std::to_string(placed.resolved.source);
        } else {
            args += ",\"receiver_count\":" + std::to_string(receivers.size()) + ",\"receivers\":[";
            for (std::size_t r = 0; r < receivers.size() && r < LISTED_RECEIVERS; ++r) {
                args += (r == 0 ? "" : ",") + std::to_string(receivers[r]);
            }
            args += ']';
        }
        const std::string where = ",\"pid\":" + std::to_string(pid(slice.tile)) +
                                  ",\"tid\":" + std::to_string(tid(slice.tile, slice.kind));
        // A complete event at the payload start, lasting until the payload end: a slice from 1200
        // to 2500 cycles gives ts 1.2 and dur 1.3.
        out.event("\"ph\":\"X\",\"name\":" + name + ",\"cat\":\"" +
                  std::string(slice_kind_name(slice.kind)) + '"' + where +
                  ",\"ts\":" + microseconds(slice.start) +
                  ",\"dur\":" + microseconds(slice.end - slice.start) + ",\"args\":{" + args + '}');

        if (!with_flows) {
            continue;
        }
        // A transfer's send comes before its receive windows (timeline_slices' order).
        if (slice.kind == SliceKind::Send) {
            send_start = slice.start;
            sender = slice.tile;
        } else if (slice.kind == SliceKind::Receive) {
            // Flow ids count up from 1, one per receive slice, so every arrow has its own id.
            const std::string flow = ",\"name\":" + name + ",\"cat\":\"transfer\",\"id\":" +
                                     std::to_string(++flow_id);
            // The arrow starts on the sender's send thread at the time its send slice starts.
            out.event("\"ph\":\"s\"" + flow + ",\"pid\":" + std::to_string(pid(sender)) +
                      ",\"tid\":" + std::to_string(tid(sender, SliceKind::Send)) +
                      ",\"ts\":" + microseconds(send_start));
            // The finish event with binding point "e" attaches to the receive slice that encloses
            // its timestamp, the receive start.
            out.event("\"ph\":\"f\",\"bp\":\"e\"" + flow + where + ",\"ts\":" + microseconds(slice.start));
        }
    }

    // Records the phase, its horizon, the timestamp convention and the flow counts beside the
    // events.
    json other = {{"generator", "tarnwick"},
                  {"phase", described.name},
                  {"horizon_cycles", phase.programs.event_cycles},
                  {"time_unit", "one cycle is written as one nanosecond: ts = cycles / 1000"},
                  {"tiles", scope.limited ? "the listed tiles and their partners" : "every active tile"},
                  {"flows", trace.flows},
                  {"flows_left_out", trace.flows_left_out}};
    out.close(other);
    return trace;
}

} // namespace tarnwick::driver
