#pragma once

// The subcommands of the `tarnwick` tool. Each returns the process exit status: 0 on success,
// 2 for a fault of the input (one line on the error stream naming its place, what is wrong, the
// rule and the fix), 1 for an internal failure or a phase that fails its independent check, and
// 128 + the signal number when the run was interrupted.

#include "tarnwick/driver/pipeline.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_INTERNAL = 1;
inline constexpr int EXIT_BAD_INPUT = 2;

// How a command talks to the user beyond its results.
struct Session {
    bool quiet = false;    // no progress and no account of success
    bool strict = false;   // warnings are faults of the input
    bool timings = false;  // the time of each stage on the error stream
    bool progress = false; // progress on the error stream (the tool sets it for a terminal)
    // Polled while a command runs; a nonzero value is the signal that asks it to stop.
    std::function<int()> interrupted;
};

struct CompileCommand {
    std::filesystem::path description;
    std::filesystem::path out;
    std::optional<std::filesystem::path> html; // inside `out`
    bool verify = true;
    std::string rows = "bin"; // bin, json or both
    std::optional<std::string> placement; // in-order or planned, for every phase
};

struct ScheduleCommand {
    std::filesystem::path description;
    std::string phase;
    bool listing = false;
    std::optional<std::string> tiles;
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> svg;
    std::optional<std::filesystem::path> html;
    bool json = false;
    std::optional<std::string> placement; // in-order or planned, for every phase
};

struct DisasmCommand {
    std::vector<std::string> words;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> base;
    std::optional<std::string> kind; // code or exchange; by default from the file
};

struct RouteCommand {
    std::string source;
    std::string destination;
    bool json = false;
};

struct VerifyCommand {
    std::filesystem::path description;
    std::optional<std::string> phase;
    bool json = false;
    std::optional<std::string> placement; // in-order or planned, for every phase
};

struct MemoryCommand {
    std::filesystem::path description;
    std::string tile;
    bool json = false;
};

struct HostTileCommand {
    std::string tile;
    bool json = false;
};

// Prints the first violations of every check that failed; returns whether all held.
[[nodiscard]] bool report_check_failures(const driver::Description& description,
                                         std::span<const driver::PhaseCheck> checks,
                                         std::ostream& err);

[[nodiscard]] int run_compile(const CompileCommand& command, const Session& session, std::ostream& out,
                              std::ostream& err);
[[nodiscard]] int run_schedule(const ScheduleCommand& command, const Session& session,
                               std::ostream& out, std::ostream& err);
[[nodiscard]] int run_disasm(const DisasmCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] int run_route(const RouteCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] int run_verify(const VerifyCommand& command, const Session& session, std::ostream& out,
                             std::ostream& err);
[[nodiscard]] int run_memory(const MemoryCommand& command, const Session& session, std::ostream& out,
                             std::ostream& err);
[[nodiscard]] int run_host_tile(const HostTileCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] int run_schema(std::ostream& out);

} // namespace tarnwick::cli
