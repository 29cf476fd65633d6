#!/usr/bin/env bash
# The golden outputs of the tarnwick tool, checked in under tests/tools/golden/<example>/:
#
#   scripts/goldens.sh test     compare today's outputs with them (the tool_golden_* tests)
#   scripts/goldens.sh rebase   rewrite them from today's outputs
#
# Rebase only after a deliberate change of output. Review `git diff -- tests/tools/golden`, and
# commit the rebased files in a commit of their own that says why the outputs changed. The build
# tree is TARNWICK_BUILD_DIR (default build); it is configured if it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
if [[ $# -ne 1 || ! $mode =~ ^(test|rebase)$ ]]; then
    echo "usage: scripts/goldens.sh test|rebase" >&2
    exit 2
fi
build="${TARNWICK_BUILD_DIR:-build}"

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target tarnwick-cli
TARNWICK_GOLDEN_MODE="$mode" ctest --test-dir "$build" -R '^tool_golden_' --no-tests=error \
    --output-on-failure
if [[ $mode == rebase ]]; then
    git status --short -- tests/tools/golden
fi
