// Links the installed driver and compiles the smallest useful description through it.

#include <tarnwick/driver/description.hpp>
#include <tarnwick/driver/json_reader.hpp>
#include <tarnwick/driver/pipeline.hpp>

#include <cstdio>

int main() {
    using namespace tarnwick::driver;
    // A two-tile description: one phase moves 8 words from tile 0 to tile 1, and tiles 0 and 1
    // each run that phase as an exchange step.
    const Description description = parse_description(parse_json_text(R"({
        "topology": "V600",
        "symbols": {"tarnwick_static_worker_barrier": "0x40000",
                    "tarnwick_static_complete": "0x40004"},
        "options": {"code_address": "0x44000"},
        "phases": [{"name": "p", "program_address": "0x48000", "transfers": [
            {"name": "t", "source": 0, "source_address": "0x60000",
             "destinations": [{"tile": 1, "address": "0x61000"}], "words": 8}]}],
        "tiles": [{"tile_range": [0, 1],
                   "steps": [{"kind": "exchange", "phase": "p", "incoming_base": "0x61000"}]}]
    })"));
    // Compiling with verification produces the checks read below; success needs two compiled tiles
    // and exactly one check whose verification holds.
    const Compilation compilation = Pipeline(description).compile(/*verify=*/true);
    if (compilation.tiles.size() != 2 || compilation.checks.size() != 1 ||
        !compilation.checks[0].verification.holds()) {
        // A nonzero exit status reports the mismatch.
        std::fprintf(stderr, "unexpected compilation of the smallest description\n");
        return 1;
    }
    std::printf("tarnwick::driver found and linked\n");
    return 0;
}
