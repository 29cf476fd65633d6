// Runs the tarnwick tool on one description and checks what it writes against the library:
//
//   check_tool_outputs TOOL DESCRIPTION WORKDIR
//
// `compile` must write a code file and a rows file for every described tile (so for every tile
// active in a phase), the rows must hold each active tile's finished program at its address, and
// summary.json must report the offsets, payload windows and horizons that the library's builder
// itself reports when the phase is built here directly, in the placement order and forms the
// summary gives, and a lower bound no later than the horizon. `schedule --trace` must write, for
// every phase, a trace that follows the Trace Event Format (a process per tile, threads whose
// slices nest, flows from each message to the receive windows it feeds), for the whole phase and
// for one tile with its partners; `--svg` an SVG document. `verify` must pass.

#include "tarnwick/driver/description.hpp"
#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/rows_file.hpp"
#include "tarnwick/driver/timeline.hpp"

#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/transfer.hpp"

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <span>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarnwick;

// Counts failed checks across the whole run. main returns 1 when it is nonzero. Several steps skip
// their deeper checks once it is nonzero, so they never parse output already known to be wrong.
int failures = 0;

// Records a failed check without stopping, by counting it and printing its description. One run
// therefore reports every mismatch, not just the first.
void expect(bool condition, const std::string& what) {
    if (!condition) {
        ++failures;
        std::cerr << "FAILED: " << what << '\n';
    }
}

// Echoes a shell command, runs it, and returns its exit code. It returns -1 when the process did
// not exit normally (killed by a signal, say), so a crash never compares equal to 0.
int run(const std::string& command) {
    std::cout << "$ " << command << std::endl;
    // std::system hands the string to the shell. That is why paths go through quote, and why
    // redirections such as "> /dev/null" work in the commands below.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps a path in single quotes so the shell takes it as one word even when it contains spaces.
std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

json read_json(const fs::path& path) {
    std::ifstream in(path);
    expect(static_cast<bool>(in), "can open " + path.string());
    // The false third argument makes nlohmann's parse return a discarded value instead of throwing
    // on malformed input.
    return json::parse(in, nullptr, false);
}

driver::TileRows read_rows(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    expect(static_cast<bool>(in), "can open " + path.string());
    // istreambuf_iterator reads every byte, whitespace included, unlike operator>>. The extra
    // parentheses keep the declaration from being parsed as a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file goes to the library's row decoder as one byte span, with the path passed
    // alongside.
    return driver::decode_rows(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                               path.string());
}

// The phase built straight through the library's builder, with the receive bases the tiles
// describe, in the order and the forms the summary reports the planner chose.
exchange::PhasePrograms build_directly(const driver::Description& description,
                                       const driver::Pipeline& pipeline, std::size_t index,
                                       const json& summary) {
    // Transfers are resolved against the v600 topology, and a fresh builder sized to the described
    // tile count is filled only with this phase's transfers.
    const auto topology = topology::Topology::v600();
    exchange::PhaseProgramBuilder builder(description.tile_count);
    const driver::PhaseDescription& phase = description.phases[index];
    // order inverts the summary's per-transfer placement_position: order[position] is the index of
    // the transfer placed there. For example, positions [2,0,1] for transfers 0,1,2 give order
    // [1,2,0], so transfer 1 is placed first.
    std::vector<std::size_t> order(phase.transfers.size());
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        const std::size_t position = summary["transfers"][i]["placement_position"];
        expect(position < order.size(), "phase " + phase.name + ": a placement position in range");
        // The clamp keeps an out-of-range position from writing past the end; the check above has
        // already recorded it as a failure.
        order[std::min(position, order.size() - 1)] = i;
    }
    std::set<std::size_t> placed(order.begin(), order.end());
    // A position reported twice leaves another slot at its default 0 while one slot is written
    // twice. The set of distinct indices is then smaller than order.
    expect(placed.size() == order.size(), "phase " + phase.name + ": every transfer placed once");
    // Placement order matters: each append fills the tiles' schedules, and a later transfer's
    // earliest offset depends on what is already placed.
    for (const std::size_t i : order) {
        const driver::TransferDescription& transfer = phase.transfers[i];
        exchange::PhysicalTransfer physical;
        physical.source = transfer.source;
        physical.source_addresses = transfer.source_addresses;
        for (const auto& destination : transfer.destinations) {
            physical.destinations.emplace_back(destination.tile, destination.address);
        }
        physical.words = transfer.words;
        physical.width = transfer.width == driver::Width::Paired64 ? exchange::TransferWidth::Paired64
                                                                : exchange::TransferWidth::Word32;
        const json& reported = summary["transfers"][i];
        // A transfer the planner turned into a multicast is resolved without a receive base.
        std::optional<std::uint32_t> base;
        // Only a single-destination transfer that the summary does not report as multicast gets an
        // incoming base. That base is the one the pipeline binds for this phase and destination
        // tile.
        if (transfer.destinations.size() == 1 && reported["form"] != "multicast") {
            base = pipeline.binding(index, transfer.destinations[0].tile)->incoming_base;
        }
        const auto resolved = physical.resolve(topology, base);
        // Searches from the transfer's not_before cycle for the first offset the builder accepts,
        // then appends the transfer there. The offset and timing this yields are what the summary
        // must report.
        const auto offset = builder.earliest_transfer_offset(*resolved, transfer.not_before);
        const auto timing = builder.append_transfer_at(*resolved, *offset);
        const std::string name = "phase " + phase.name + " transfer " + transfer.name;
        expect(reported["name"] == transfer.name, name + ": name");
        // The expected form follows from resolution: a reserved source means paired multicast.
        // Otherwise assembles_point_to_point, asked with the same base, decides between
        // point-to-point and multicast.
        expect(reported["form"] == (resolved->reserved_source ? "paired_multicast"
                                    : physical.assembles_point_to_point(base) ? "point_to_point"
                                                                              : "multicast"),
               name + ": form");
        expect(reported["offset"] == *offset, name + ": offset");
        expect(reported["payload_start"] == timing->payload_start, name + ": payload start");
        expect(reported["payload_end"] == timing->payload_end, name + ": payload end");
        expect(reported["horizon"] == timing->horizon, name + ": horizon");
        // Receivers are compared by position. The summary's receivers array must list tiles in the
        // resolved order, each with the payload window and horizon found at the same index of the
        // timing vectors.
        for (std::size_t r = 0; r < resolved->receivers.size(); ++r) {
            const json& receiver = reported["receivers"][r];
            expect(receiver["tile"] == resolved->receivers[r], name + ": receiver tile");
            expect(receiver["payload_start"] == timing->receiver_payload_starts[r] &&
                       receiver["payload_end"] == timing->receiver_payload_ends[r] &&
                       receiver["horizon"] == timing->receiver_horizons[r],
                   name + ": receive window of tile " + std::to_string(resolved->receivers[r]));
        }
    }
    // finish is rvalue-qualified and consumes the builder, hence the std::move. Its per-tile
    // programs and horizons are what check_compile compares with the tool's output.
    return *std::move(builder).finish();
}

// Checks a compile output directory against the library. It covers the summary and manifest, each
// described tile's code and rows files, and, phase by phase, that a direct build reproduces the
// reported horizons and places each active tile's program in its rows.
void check_compile(const driver::Description& description, const driver::Pipeline& pipeline,
                   const fs::path& out) {
    const json summary = read_json(out / "summary.json");
    expect(summary["generator"] == "tarnwick", "summary names its generator");
    expect(summary["phases"].size() == description.phases.size(), "one summary entry per phase");

    // The described tiles are the union of every tile entry's list, so a tile named in two entries
    // counts once.
    std::set<std::uint16_t> described;
    for (const auto& entry : description.tiles) {
        described.insert(entry.tiles.begin(), entry.tiles.end());
    }
    // Keyed by tile number, so a tile the summary lists twice collapses into one entry. The size
    // check below then reports the mismatch.
    std::map<std::uint16_t, json> tiles;
    for (const json& tile : summary["tiles"]) {
        tiles[tile["tile"].get<std::uint16_t>()] = tile;
    }
    expect(tiles.size() == described.size(), "one summary entry per described tile");

    // Every file is listed in the manifest, and nothing else is in the directory.
    const json manifest = read_json(out / "tarnwick-manifest.json");
    std::set<std::string> listed;
    for (const json& file : manifest["files"]) {
        listed.insert(file.get<std::string>());
    }
    std::set<std::string> present;
    // Walks subdirectories too and compares relative paths in generic, forward-slash form. Nested
    // files must be listed under that same spelling.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
            present.insert(entry.path().lexically_relative(out).generic_string());
        }
    }
    // The manifest does not list itself, so its own name is added before the comparison.
    listed.insert("tarnwick-manifest.json");
    expect(listed == present, "the manifest lists every file of the output");

    std::map<std::uint16_t, driver::TileRows> rows_of;
    for (const std::uint16_t tile : described) {
        const std::string name = "tile " + std::to_string(tile);
        const fs::path code = out / tiles[tile]["code_file"].get<std::string>();
        // fs::exists comes first in each condition, so file_size is never asked about a missing
        // file, which would throw.
        expect(fs::exists(code) && fs::file_size(code) > 0 && fs::file_size(code) % 4 == 0,
               name + ": a code file of whole words");
        expect(fs::exists(code) && fs::file_size(code) == tiles[tile]["code_bytes"],
               name + ": code size as summarised");
        // Both forms of the rows hold the same rows.
        rows_of[tile] = read_rows(out / tiles[tile]["rows_file"].get<std::string>());
        // Both the binary and the JSON rows file go through read_rows. Equality of the decoded
        // TileRows shows that the two carry the same rows.
        expect(rows_of[tile] == read_rows(out / tiles[tile]["rows_json_file"].get<std::string>()),
               name + ": the binary and JSON rows agree");
        expect(rows_of[tile].tile == tile && rows_of[tile].rows.size() == tiles[tile]["rows"],
               name + ": row count as summarised");
        expect(tiles[tile]["memory"].is_array() && !tiles[tile]["memory"].empty(),
               name + ": a memory map");
    }

    for (std::size_t index = 0; index < description.phases.size(); ++index) {
        const json& reported = summary["phases"][index];
        // The phase's summary entry supplies the placement order and forms that the direct build
        // follows.
        const auto programs = build_directly(description, pipeline, index, reported);
        const std::string phase = "phase " + description.phases[index].name;
        expect(reported["horizon"] == programs.event_cycles, phase + ": horizon");
        expect(reported["lower_bound"] <= reported["horizon"], phase + ": a lower bound");
        std::set<std::uint16_t> active;
        for (const json& tile : reported["tiles"]) {
            const auto number = tile["tile"].get<std::uint16_t>();
            active.insert(number);
            // tile_event_cycles.at throws if the summary names an active tile for which the direct
            // build has no horizon.
            expect(tile["horizon"] == programs.tile_event_cycles.at(number),
                   phase + ": horizon of tile " + std::to_string(number));
        }
        // Iterates over every tile the builder knows, not only those the summary lists. A program
        // the summary omits fails here, and so does a listed tile without one.
        for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
            const auto number = static_cast<std::uint16_t>(tile);
            const std::string name = phase + ", tile " + std::to_string(tile);
            expect(programs.programs[tile].has_value() == active.contains(number),
                   name + ": listed as active exactly when it has a program");
            if (!programs.programs[tile]) {
                continue;
            }
            expect(described.contains(number), name + ": active and described");
            // The finished program sits in the tile's rows at the address its step gives.
            const std::uint32_t address = pipeline.binding(index, number)->program_address;
            // When several rows share the address, the last one decides. A program present there
            // but differing from the direct build counts as not found.
            bool found = false;
            for (const auto& row : rows_of[number].rows) {
                if (row.address == address) {
                    found = row.words == *programs.programs[tile];
                }
            }
            expect(found, name + ": its program is in its rows at " + std::to_string(address));
        }
    }
}

// Converts microseconds to cycles at 1 ns per cycle, so 1.234 becomes 1234. Rounding to nearest,
// rather than truncating, recovers the exact integer from a double such as 1.2339999.
std::uint32_t trace_cycles(const json& microseconds) {
    return static_cast<std::uint32_t>(std::llround(microseconds.get<double>() * 1000.0));
}

// A complete ("X") event reduced to its half-open cycle interval [start, end) and its name. Flows
// are matched to slices by that name.
struct TraceSlice {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string name;
};

// A trace must follow the Trace Event Format: one named process per tile, every thread's slices
// nest, every value in exact cycles (1 ns each), and every flow starts inside a send slice and
// ends inside a receive window of the same transfer. `tiles` are the processes it must have.
void check_trace_file(const fs::path& trace, const std::string& name,
                      const std::set<std::uint16_t>& tiles, std::size_t slices, std::size_t flows) {
    const json document = read_json(trace);
    expect(document.is_object() && document.contains("traceEvents") &&
               document["traceEvents"].is_array() && document["displayTimeUnit"] == "ns",
           name + ": a Trace Event Format object whose time unit is the nanosecond");
    // Stops on any failure so far, not only this trace's, because the steps below index into
    // traceEvents and rely on the shape checked above.
    if (failures != 0) {
        return;
    }
    std::set<std::uint16_t> processes;
    std::map<std::pair<int, int>, std::string> threads;
    std::map<std::pair<int, int>, std::vector<TraceSlice>> tracks;
    std::map<std::uint64_t, std::vector<json>> flow_events;
    std::size_t complete = 0;
    for (const json& event : document["traceEvents"]) {
        // value() with defaults keeps an event that lacks ph, pid or tid from throwing.
        const std::string ph = event.value("ph", "");
        const std::pair<int, int> thread{event.value("pid", 0), event.value("tid", 0)};
        if (ph == "M" && event["name"] == "process_name") {
            // A process id is its tile number plus one, so pid 1 must be named "tile 0 …". The
            // trailing space keeps "tile 1" from matching "tile 12".
            expect(event["args"]["name"].get<std::string>().starts_with(
                       "tile " + std::to_string(thread.first - 1) + " "),
                   name + ": process " + std::to_string(thread.first) + " is named after its tile");
            expect(processes.insert(static_cast<std::uint16_t>(thread.first - 1)).second,
                   name + ": one process per tile");
        } else if (ph == "M" && event["name"] == "thread_name") {
            threads[thread] = event["args"]["name"].get<std::string>();
        } else if (ph == "X") {
            ++complete;
            const json& args = event["args"];
            // Start and duration are converted separately and then summed. The end must equal
            // args.payload_end, and the slice must lie within row_start and row_end.
            const TraceSlice slice{trace_cycles(event["ts"]),
                                   trace_cycles(event["ts"]) + trace_cycles(event["dur"]),
                                   event["name"].get<std::string>()};
            expect(slice.start == args["payload_start"] && slice.end == args["payload_end"] &&
                       slice.end > slice.start && args["row_start"] <= slice.start &&
                       slice.end <= args["row_end"],
                   name + ": " + slice.name + " is written in exact cycles inside its row");
            tracks[thread].push_back(slice);
        } else if (ph == "s" || ph == "f") {
            flow_events[event["id"].get<std::uint64_t>()].push_back(event);
        }
    }
    expect(processes == tiles, name + ": one process per tile shown");
    expect(complete == slices, name + ": one slice per message, receive window and busy partner");

    // Checks nesting per thread by sorting slices by start and keeping a stack of the ends of the
    // slices still open. On equal starts the longer slice sorts first, so a parent precedes its
    // child.
    for (auto& [thread, track] : tracks) {
        const auto named = threads.find(thread);
        expect(named != threads.end() && (named->second == "send" || named->second == "receive" ||
                                          named->second == "pair partner"),
               name + ": every thread with slices is named send, receive or pair partner");
        std::sort(track.begin(), track.end(), [](const TraceSlice& a, const TraceSlice& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        std::vector<std::uint32_t> open; // ends of the enclosing slices
        for (const TraceSlice& slice : track) {
            // Slices ending at or before this start are closed. Because intervals are half-open, a
            // slice that begins exactly where another ends is a sibling, not an overlap.
            while (!open.empty() && open.back() <= slice.start) {
                open.pop_back();
            }
            // Example: open holds 100 from [0,100), and [50,90) nests and pushes 90. Then [95,120)
            // pops 90, finds 100 still open, and since 120 > 100 it is reported as overlapping.
            expect(open.empty() || slice.end <= open.back(),
                   name + ": " + slice.name + " on thread " + std::to_string(thread.second) +
                       " overlaps a slice it does not nest in");
            open.push_back(slice.end);
        }
    }

    // A flow event is inside when its thread has the given name and a slice of the same transfer
    // name covers its timestamp. The interval is half-open, so a point at the slice's end lies
    // outside.
    const auto inside = [&](const json& event, const std::string& kind) {
        const std::pair<int, int> thread{event["pid"], event["tid"]};
        const std::uint32_t at = trace_cycles(event["ts"]);
        const std::string transfer = event["name"].get<std::string>();
        const auto& track = tracks[thread];
        return threads[thread] == kind &&
               std::any_of(track.begin(), track.end(), [&](const TraceSlice& slice) {
                   return slice.name == transfer && slice.start <= at && at < slice.end;
               });
    };
    for (const auto& [id, events] : flow_events) {
        const std::string flow = name + ": flow " + std::to_string(id);
        // Events under one id keep document order, so the start must precede the end in the file.
        // "bp":"e" binds the end to the slice enclosing it.
        expect(events.size() == 2 && events[0]["ph"] == "s" && events[1]["ph"] == "f" &&
                   events[1]["bp"] == "e",
               flow + " has one start and one end binding to its enclosing slice");
        if (events.size() == 2) {
            expect(inside(events[0], "send"), flow + " starts inside its message's send slice");
            expect(inside(events[1], "receive"), flow + " ends inside a receive window of its transfer");
        }
    }
    // The number of distinct flow ids must equal the sum of receivers over all transfers, one per
    // message and receiver.
    expect(flow_events.size() == flows, name + ": one flow per message and receiver");
}

// The tiles a transfer occupies.
std::vector<std::uint16_t> occupied(const driver::PlacedTransferResult& placed) {
    // Lists the receivers, then the source, then the reserved source if present, without removing
    // duplicates. Each entry accounts for one expected slice.
    std::vector<std::uint16_t> tiles = placed.resolved.receivers;
    tiles.push_back(placed.resolved.source);
    if (placed.resolved.reserved_source) {
        tiles.push_back(*placed.resolved.reserved_source);
    }
    return tiles;
}

// The trace of the whole phase, and the trace limited to its first active tile, which shows that
// tile and its partners.
void check_traces(const driver::Pipeline& pipeline, const driver::PhaseResult& phase, const fs::path& whole,
                  const fs::path& limited, std::uint16_t listed) {
    const std::string name = "trace of phase " + pipeline.description().phases[phase.phase_index].name;
    // The whole trace expects one slice per occupied tile of each transfer and one flow per
    // receiver. The limited trace keeps only the transfers touching the listed tile, and its
    // processes are every tile those transfers occupy.
    std::size_t slices = 0, flows = 0, limited_slices = 0, limited_flows = 0;
    std::set<std::uint16_t> partners;
    for (const auto& placed : phase.transfers) {
        const std::vector<std::uint16_t> tiles = occupied(placed);
        slices += tiles.size();
        flows += placed.resolved.receivers.size();
        if (std::find(tiles.begin(), tiles.end(), listed) != tiles.end()) {
            limited_slices += tiles.size();
            limited_flows += placed.resolved.receivers.size();
            partners.insert(tiles.begin(), tiles.end());
        }
    }
    // The whole-phase trace must show exactly the phase's active tiles as processes.
    check_trace_file(whole, name, {phase.active_tiles.begin(), phase.active_tiles.end()}, slices, flows);
    check_trace_file(limited, name + " for tile " + std::to_string(listed), partners,
                     limited_slices, limited_flows);
}

// Checks only the document's frame: the XML prologue, an svg element declaring the SVG namespace,
// and a closing tag followed by a newline.
void check_svg(const std::string& name, const fs::path& svg) {
    std::ifstream in(svg);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect(text.starts_with("<?xml") && text.find("<svg xmlns=\"http://www.w3.org/2000/svg\"") != std::string::npos &&
               text.ends_with("</svg>\n"),
           name + ": an SVG document");
}

} // namespace

// Exits with 2 on bad usage, 1 when any check failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: check_tool_outputs TOOL DESCRIPTION WORKDIR\n";
        return 2;
    }
    const fs::path tool = argv[1];
    const fs::path description_path = argv[2];
    const fs::path work = argv[3];
    // Wipes the work directory first, so files left by an earlier run cannot satisfy the manifest
    // or existence checks.
    fs::remove_all(work);
    fs::create_directories(work);

    const driver::Description description = driver::read_description(description_path);
    // A pipeline built from the same description supplies the bindings and phase results that the
    // tool's output is compared with.
    const driver::Pipeline pipeline(description);

    const fs::path out = work / "out";
    // "--rows both" requests both the binary and JSON rows files, which check_compile compares.
    expect(run(quote(tool) + " compile " + quote(description_path) + " --out " + quote(out) +
               " --rows both") == 0,
           "compile succeeds");
    // The output is inspected only if nothing has failed so far, since check_compile reads files
    // that a failed compile may not have written.
    if (failures == 0) {
        check_compile(description, pipeline, out);
    }
    // A second run replaces the first output.
    expect(run(quote(tool) + " compile " + quote(description_path) + " --out " + quote(out) +
               " --no-verify > /dev/null") == 0,
           "compile replaces its earlier output");

    for (std::size_t index = 0; index < description.phases.size(); ++index) {
        const std::string phase = description.phases[index].name;
        const driver::PhaseResult built = pipeline.build_phase(index);
        // The limited trace is restricted to the first listed active tile, which requires the
        // phase to have at least one active tile.
        const std::uint16_t first = built.active_tiles.front();
        const fs::path trace = work / (phase + ".trace.json");
        const fs::path limited = work / (phase + ".tile.trace.json");
        const fs::path svg = work / (phase + ".svg");
        const std::string schedule = quote(tool) + " schedule " + quote(description_path) +
                                     " --phase '" + phase + "'";
        // The SVG only where the phase is small enough for it, else limited to one tile.
        const bool small = built.active_tiles.size() <= driver::SVG_MAX_TILES;
        // The SVG comes from the full run for a small phase and from the --tiles run otherwise.
        // Either way svg is requested once per phase, at the path check_svg reads.
        expect(run(schedule + " --listing --trace " + quote(trace) +
                   (small ? " --svg " + quote(svg) : "") + " > " + quote(work / (phase + ".txt"))) == 0,
               "schedule succeeds for phase " + phase);
        expect(run(schedule + " --tiles " + std::to_string(first) + " --trace " + quote(limited) +
                   (small ? "" : " --svg " + quote(svg)) + " > /dev/null") == 0,
               "schedule --tiles succeeds for phase " + phase);
        // failures includes every earlier failure, so after any failing check the remaining
        // phases' traces and SVGs go unchecked.
        if (failures == 0) {
            check_traces(pipeline, built, trace, limited, first);
            check_svg("phase " + phase, svg);
        }
    }
    // verify's listing is kept in verify.txt in the work directory; only its exit status decides
    // the check.
    expect(run(quote(tool) + " verify " + quote(description_path) + " > " + quote(work / "verify.txt")) == 0,
           "verify passes");

    if (failures != 0) {
        std::cerr << failures << " checks failed\n";
        return 1;
    }
    std::cout << "all checks passed\n";
    return 0;
}
