#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer run of the model loader's tests. Builds only
# velmora-loader-asan-tests (the model code, juce_core, nlohmann JSON and GoogleTest) in the given
# build folder and exits non-zero on any failure or sanitizer report.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" build test

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"${VELMORA_JOBS:-$(nproc)}" --target velmora-loader-asan-tests
"$build/tests/velmora-loader-asan-tests"
