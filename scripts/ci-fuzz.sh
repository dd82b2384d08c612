#!/usr/bin/env bash
# Fuzzes the two readers of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: setStateInformation (host projects, preset files) and
# RT_LSTM::load_json (model documents). Seeds come from velmora-fuzz-seeds (state blobs as the
# processor writes them, small documents of every input size) and the shipped model documents.
# Each fuzzer runs for FUZZ_SECONDS (default 60). Configures its own clang build (build-ci-fuzz),
# builds only the fuzzers and the shared code they run, and exits non-zero on any finding; the
# input that caused it is copied to build-ci-fuzz/findings/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_FUZZ_BUILD_DIR:-$root/build-ci-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$sanitizers -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"

"$root/scripts/install-deps.sh" build test

# -O1 and line tables only: enough for readable reports, and the quickest to compile.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
    -DVELMORA_BUILD_FUZZERS=ON -DVELMORA_BUILD_TOOLS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
# The resource generator runs during the build; its exit must not hinge on leak reports.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j"${VELMORA_JOBS:-$(nproc)}" \
    --target velmora-fuzz-state velmora-fuzz-model velmora-fuzz-seeds

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The fuzzers keep their documents folder under the temporary folder; keep it inside ours.
export TMPDIR="$work"
findings="$build/findings"
mkdir -p "$findings"

export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"

"$build/tests/fuzz/velmora-fuzz-seeds" "$work/state-seeds" "$work/model-seeds" "$root/Resources/models"

status=0
run()
{
    local name="$1" maxLength="$2" seeds="$3"
    mkdir -p "$work/$name-corpus"
    echo "== $name: ${seconds} s"
    if ! "$build/tests/fuzz/velmora-fuzz-$name" "$work/$name-corpus" "$seeds" \
            -max_total_time="$seconds" -max_len="$maxLength" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$findings/$name-" 2>&1 | tail -n 40; then
        echo "ci-fuzz: $name found a fault; inputs in $findings" >&2
        status=1
    fi
}

run state 4096 "$work/state-seeds"
run model 200000 "$work/model-seeds"

[ "$status" -eq 0 ] && echo "ci-fuzz: nothing found"
exit "$status"
