/*
 * Turns a Stage value into its lowercase name through a switch over the eight listed stages; any
 * value outside them yields "unknown".
 */
#include "tarnwick/driver/progress.hpp"

namespace tarnwick::driver {

std::string_view stage_name(Stage stage) noexcept {
    switch (stage) {
    case Stage::Read: return "read";
    case Stage::Resolve: return "resolve";
    case Stage::Place: return "place";
    case Stage::Finish: return "finish";
    case Stage::Verify: return "verify";
    case Stage::Host: return "host";
    case Stage::Emit: return "emit";
    case Stage::Write: return "write";
    }
    return "unknown";
}

} // namespace tarnwick::driver
