#!/usr/bin/env bash
# ThreadSanitizer run of the threaded host-stress tests: parameters set from another thread while
# the audio thread processes, and 32 instances processing at once. Configures its own build
# (build-ci-tsan) with the whole shared code instrumented, builds only velmora-thread-tests, runs
# the threaded tests once and exits non-zero on any report.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_TSAN_BUILD_DIR:-$root/build-ci-tsan}"
flags="-fsanitize=thread -fno-omit-frame-pointer"

"$root/scripts/install-deps.sh" build test

# -O1 and line tables only: enough for readable reports, and the quickest to compile.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_TOOLS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"${VELMORA_JOBS:-$(nproc)}" --target velmora-thread-tests

# halt_on_error: the first race ends the run with a non-zero status.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run=("$build/tests/velmora-thread-tests" --gtest_filter='HostStressThreads.*')
# Some kernels randomise mappings more widely than ThreadSanitizer expects; without address
# randomisation it runs everywhere.
if command -v setarch >/dev/null; then
    setarch "$(uname -m)" -R "${run[@]}"
else
    "${run[@]}"
fi
echo "ci-tsan: no data races"
