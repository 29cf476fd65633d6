#!/usr/bin/env bash
# Builds tarnwick twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer), runs the
# whole CTest suite in each, then installs the plain build and builds a consumer project against it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Test-only packages, and the viewer's browser test: Debian's chromium, run headless, a font for
# its screenshots, and python3 to drive it. It must run here, not skip for want of a browser.
bash scripts/setup.sh tests chromium fonts-dejavu-core python3
export TARNWICK_REQUIRE_BROWSER=1
jobs=$(nproc)

echo "== plain build"
# Everything is switched on explicitly: the main job configures the same tree with the tool alone.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON -DTARNWICK_BUILD_TESTS=ON \
    -DTARNWICK_BUILD_BENCHMARKS=ON -DTARNWICK_BUILD_EXAMPLES=ON -DTARNWICK_BUILD_PYTHON=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (address, undefined)"
# Warnings are errors in the plain build only: with the sanitizers' instrumentation g++ reports
# false "may be used uninitialized" warnings that say nothing about the code. No Python package:
# an instrumented module does not load into an uninstrumented interpreter.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=OFF \
    -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== installed package consumer"
rm -rf build/install build/package-consumer
cmake --install build --prefix build/install
cmake -S tests/package -B build/package-consumer -DCMAKE_PREFIX_PATH="$PWD/build/install"
cmake --build build/package-consumer
./build/package-consumer/consumer
./build/package-consumer/driver_consumer
for installed in bin/tarnwick share/man/man1/tarnwick.1 share/bash-completion/completions/tarnwick; do
    [[ -f build/install/$installed ]] || { echo "not installed: $installed" >&2; exit 1; }
done
# The installed Python package, found as the README says, compiles an example.
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
PYTHONPATH="$PWD/build/install/lib/python$python_version/site-packages" /usr/bin/python3 \
    examples/python/tree_reduction.py build/package-consumer/tree-reduction > /dev/null

echo "== fuzz smoke (libFuzzer with address and undefined sanitizers, up to 30 s per target)"
bash scripts/fuzz_smoke.sh

echo "== all checks passed"
