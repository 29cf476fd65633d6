#pragma once

// The interactive timeline of one finished phase: one self-contained HTML page (no network
// access, no outside script) holding the phase in compact form, drawn on a canvas by a small
// script of its own (driver/viewer/viewer.html). It draws only what is in view, so it stays usable
// for phases of hundreds of thousands of transfers.

#include "tarnwick/driver/pipeline.hpp"

#include <optional>
#include <string>

namespace tarnwick::driver {

// The page for `phase`. `tile_filter`, in the form of --tiles ("0-63,100"), is the page's initial
// tile filter; the page holds the whole phase either way.
[[nodiscard]] std::string phase_viewer_html(const Pipeline& pipeline, const PhaseResult& phase,
                                            const std::optional<std::string>& tile_filter);

} // namespace tarnwick::driver
