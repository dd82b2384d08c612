#!/usr/bin/env bash
# pluginval (Tracktion's plug-in validator, GPL-3, kept outside the project) on the built VST3 and
# LV2: strictness 10, headless (under a virtual display, for its editor tests), with its allocation
# and extreme tests compiled in, each format three times in a random test order for every seed below.
#
# Its source is read from VELMORA_PLUGINVAL_SOURCE (default: ../shared/pluginval beside the
# project), which may be read-only: it is built out of tree with the source's own build.sh into
# VELMORA_PLUGINVAL_BUILD_DIR (default: pluginval/ in the build folder). Without the source, it says
# so and skips. The plug-ins come from VELMORA_BUILD_DIR (default: build), built if needed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build}"
source="${VELMORA_PLUGINVAL_SOURCE:-$root/../shared/pluginval}"
pluginvalBuild="${VELMORA_PLUGINVAL_BUILD_DIR:-$build/pluginval}"
jobs="${VELMORA_JOBS:-$(nproc)}"
uri="http://orvalen.com/plugins/velmora"
strictness=10
repeats=3
seeds=(1 7 42)          # fixed, so that a failure can be replayed with --random-seed
timeoutMs=120000        # ms without output before pluginval gives up; a loaded machine is slow

if [ ! -f "$source/build.sh" ]; then
    echo "ci-pluginval: skipped pluginval: no source at $source (set VELMORA_PLUGINVAL_SOURCE)"
    exit 0
fi

fail()
{
    echo "ci-pluginval: $*" >&2
    exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$jobs" --target Velmora_VST3 Velmora_LV2

# build.sh compiles with nproc's count, which follows OMP_NUM_THREADS; CMake takes the compiler
# launcher from the environment.
launcher=()
command -v ccache > /dev/null && launcher=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$(dirname "$pluginvalBuild")"
pluginval="$(env "${launcher[@]}" OMP_NUM_THREADS="$jobs" bash "$source/build.sh" "$pluginvalBuild" | tail -n 1)" \
    || fail "building pluginval from $source failed"
[ -x "$pluginval" ] || fail "no pluginval binary at $pluginval"

vst3="$(ls -d "$build"/Velmora_artefacts/*/VST3/Velmora.vst3 2>/dev/null | head -n 1)"
lv2="$(ls -d "$build"/Velmora_artefacts/*/LV2/Velmora.lv2 2>/dev/null | head -n 1)"
[ -n "$vst3" ] && [ -n "$lv2" ] || fail "no VST3 or LV2 build under $build/Velmora_artefacts"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The plug-ins write their default preset into the documents folder, and JUCE 7.0.5's LV2 host
# only looks in ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2: a temporary home holds both.
export HOME="$work/home"
mkdir -p "$HOME/Documents" "$HOME/.lv2"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_DOCUMENTS_DIR="$HOME/Documents"
ln -s "$lv2" "$HOME/.lv2/Velmora.lv2"

# Kept out of the LV2 run: "Plugin state restoration" sets each parameter through the host and
# restores the state without a block in between, then reads the host's value. An LV2 plug-in can
# tell its host values only in its output messages during a run, and JUCE 7.0.5's LV2 host refreshes
# only control ports after a restore, so the host still shows what it set (every parameter fails,
# whatever the plug-in does). The plug-in reports every restored value with the next run; the
# hosted tests (tests/host) check that, and this test runs in full on the VST3.
printf '%s\n' "Plugin state restoration" > "$work/lv2-disabled-tests.txt"
: > "$work/vst3-disabled-tests.txt"

run()
{
    local format="$1" target="$2" seed="$3" log="$work/$1-$3.log" start=$SECONDS
    if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$pluginval" --strictness-level "$strictness" \
        --repeat "$repeats" --randomise --random-seed "$seed" --timeout-ms "$timeoutMs" \
        --disabled-tests "$work/$format-disabled-tests.txt" --validate "$target" > "$log" 2>&1; then
        cp "$log" "$build/pluginval-$format-$seed.log"
        { grep -E '^!!!|FAILED' "$log" || tail -n 20 "$log"; } | head -n 40 >&2
        fail "$format failed with seed $seed, log in $build/pluginval-$format-$seed.log (replay: pluginval --strictness-level $strictness --repeat $repeats --randomise --random-seed $seed)"
    fi
    echo "pluginval: $format, seed $seed: passed ($((SECONDS - start)) s)"
}

for seed in "${seeds[@]}"; do
    run vst3 "$vst3" "$seed"
    run lv2 "$uri" "$seed"
done
echo "ci-pluginval: all passed"
