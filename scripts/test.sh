#!/usr/bin/env bash
# Builds everything and runs every test: the GoogleTest suites through CTest (under a virtual
# display for the GUI tests), then the built plug-ins in real hosts.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build test

build_dir="${VELMORA_BUILD_DIR:-build}"
jobs="${VELMORA_JOBS:-$(nproc)}"

# Ninja for a new build folder; an existing one keeps the generator it was made with.
generator=()
[ -f "$build_dir/CMakeCache.txt" ] || generator=(-G Ninja)
# A folder the demo made has no tests and benchmarks yet: switch them on.
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TOOLS=ON
cmake --build "$build_dir" -j "$jobs"

# GUI tests need an X display; a private virtual one keeps them off the user's screen.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900

VELMORA_BUILD_DIR="$(cd "$build_dir" && pwd)" VELMORA_JOBS="$jobs" bash scripts/ci-hosts.sh
