#pragma once

// The JSON Schema of the description format (docs/description.schema.json, built in), for
// editors and for checking descriptions before they reach the reader. The reader remains the
// judge: it also checks what a schema cannot say (names that refer to phases, tile ranges
// against the topology, alignment).

#include <string_view>

namespace tarnwick::driver {

[[nodiscard]] std::string_view description_schema() noexcept;

} // namespace tarnwick::driver
