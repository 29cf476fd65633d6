#pragma once

// How far a long run is: the driver reports each stage's advance through a callback and times
// the stages, so that a host program (the command-line tool, a Python session) can show progress
// and per-stage timings. The driver itself prints nothing.
//
// A callback may throw to stop the work (the tool does so on an interrupt): the exception leaves
// the driver's functions as it came, and nothing they were writing is left behind.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnwick::driver {

// The stages of a compilation, in the order they run.
enum class Stage : std::uint8_t {
    Read,    // the description parsed
    Resolve, // transfers resolved into rows
    Place,   // transfers placed at their earliest offsets
    Finish,  // phases finished: each tile's program encoded and checked
    Verify,  // the independent physical check of each phase
    Host,    // host transfers planned and assembled
    Emit,    // each tile's code generated
    Write,   // artefacts written
};
inline constexpr std::size_t STAGE_COUNT = 8;

// "read", "resolve", ...
[[nodiscard]] std::string_view stage_name(Stage stage) noexcept;

struct Progress {
    Stage stage = Stage::Read;
    // Of the stage's units: phases (resolve, place, finish, verify), host transfers, tiles or
    // files. `done` counts finished units; `total` is 0 when the stage has no units.
    std::size_t done = 0;
    std::size_t total = 0;
    // Transfers placed so far in the whole run, and in all, for a rate.
    std::size_t transfers_done = 0;
    std::size_t transfers_total = 0;
    // The phase being worked on, where there is one.
    std::string_view phase;
};

using ProgressCallback = std::function<void(const Progress&)>;

// Time spent in each stage, indexed by Stage.
struct StageTimes {
    std::array<std::chrono::nanoseconds, STAGE_COUNT> spent{};

    [[nodiscard]] std::chrono::nanoseconds& operator[](Stage stage) noexcept {
        return spent[static_cast<std::size_t>(stage)];
    }
    [[nodiscard]] std::chrono::nanoseconds operator[](Stage stage) const noexcept {
        return spent[static_cast<std::size_t>(stage)];
    }
};

// Adds the time from its construction to its destruction to one stage.
class StageTimer {
public:
    StageTimer(StageTimes& times, Stage stage) noexcept
        : times_(times), stage_(stage), start_(std::chrono::steady_clock::now()) {}
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;
    ~StageTimer() { times_[stage_] += std::chrono::steady_clock::now() - start_; }

private:
    StageTimes& times_;
    Stage stage_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace tarnwick::driver
