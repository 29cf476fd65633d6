#!/usr/bin/env bash
# The main job: builds the library and the tarnwick tool (nothing else) and compiles the
# halo-exchange example description into per-tile code and exchange rows. Arguments are passed
# to `tarnwick compile` (for example --no-verify or --rows both).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=OFF \
    -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF -DTARNWICK_BUILD_PYTHON=OFF > /dev/null
cmake --build build -j "$(nproc)" --target tarnwick-cli
rm -rf build/main-job/halo_grid
./build/tools/tarnwick compile examples/halo_grid.json --out build/main-job/halo_grid "$@"
cat << MESSAGE

The tool is $PWD/build/tools/tarnwick. To run it as \`tarnwick\`, either
  export PATH="$PWD/build/tools:\$PATH"
or install it with its manual page and bash completion under a prefix:
  cmake --install build --prefix ~/.local    # then ~/.local/bin/tarnwick; man tarnwick
MESSAGE
