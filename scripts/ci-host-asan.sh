#!/usr/bin/env bash
# The built VST3 and LV2 under AddressSanitizer, loaded through JUCE's hosting classes and sent
# blocks of 2 and 8 times the prepared size, and blocks after a preparation for 0 samples
# (velmora-host-block-tests). Everything in this build is instrumented: the plug-ins, their JUCE
# wrappers and the host program. Configures its own build folder (VELMORA_HOST_ASAN_BUILD_DIR,
# default build-host-asan), builds only what it runs, and exits non-zero on any failure or report.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_HOST_ASAN_BUILD_DIR:-$root/build-host-asan}"
jobs="${VELMORA_JOBS:-$(nproc)}"
sanitize="-fsanitize=address -fno-omit-frame-pointer"

bash "$root/scripts/install-deps.sh" build test

# JUCE's singletons and caches live until the process ends: leak reports would be noise here.
# The build runs instrumented programs too (the LV2 manifest generator loads the plug-in).
export ASAN_OPTIONS="detect_leaks=0"

launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address"
cmake --build "$build" -j"$jobs" --target velmora-host-block-tests

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" "$build/tests/host/velmora-host-block-tests" --gtest_brief=1
echo "ci-host-asan: all passed"
