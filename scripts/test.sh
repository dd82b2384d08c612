#!/usr/bin/env bash
# Builds everything and runs every test: the GoogleTest suites through CTest (under a virtual
# display for the GUI tests), then the built plug-ins in real hosts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-preamble.sh" build test

# Ninja for a new build folder. A folder the demo made has no tests and benchmarks yet: switch
# them on.
configure_build -G Ninja -- -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TOOLS=ON
cmake --build "$build_dir" -j "$jobs"

# GUI tests need an X display; a private virtual one keeps them off the user's screen.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900

VELMORA_BUILD_DIR="$(cd "$build_dir" && pwd)" VELMORA_JOBS="$jobs" bash scripts/ci-hosts.sh
