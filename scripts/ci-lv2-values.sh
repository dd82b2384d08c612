#!/usr/bin/env bash
# The parameter values LV2 hosts are told: Debian's jalv (its GTK front end under a virtual display,
# on a dummy JACK server) prints every message the plug-in sends it (-d). A new instance must report
# the defaults its Turtle declares; an instance started from a saved state (-l) the restored values.
# jalv's console front end cannot be used: jalv 1.6.6's "controls" command prints a property's
# value from the first port's slot, so it shows 0 for every patch:writable property whatever the
# plug-in says, and the console front end never reads the plug-in's messages.
#
# Reuses the build folder VELMORA_BUILD_DIR (default: build), building what it needs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=dummy-jack.sh
source "$root/scripts/dummy-jack.sh"
build="${VELMORA_BUILD_DIR:-$root/build}"
jobs="${VELMORA_JOBS:-$(nproc)}"
uri="http://orvalen.com/plugins/velmora"
python=/usr/bin/python3
values="$root/scripts/lv2/lv2-values.py"
sampleRate=48000    # Hz
jackPeriod=256      # samples
waitSeconds=30      # for jalv to start and report, on a loaded machine
tolerance=0.0001
# The state restored: the hosted tests' "oversampled" settings (tests/host/HostTestSignal.h).
restored="AgainButton 0
BiasButton 1
driveKnob 0.6
drymixKnob 80
hpKnob 60
intrimKnob 2
lpKnob 12000
outputKnob -3
outtrimKnob -1.5
powerButton 0
ultraButton 0"

fail()
{
    echo "ci-lv2-values: $*" >&2
    exit 1
}

command -v jackd jalv.gtk3 xvfb-run > /dev/null || fail "jackd, jalv.gtk3 or xvfb-run missing"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$jobs" --target Velmora_LV2 velmora-host-reference
LV2_PATH="$(ls -d "$build"/Velmora_artefacts/*/LV2 2>/dev/null | head -n 1)"
[ -n "$LV2_PATH" ] || fail "no LV2 build under $build/Velmora_artefacts"
export LV2_PATH

work="$(mktemp -d)"
pids=()
cleanup()
{
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
mkdir -p "$HOME/Documents"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_DOCUMENTS_DIR="$HOME/Documents"

start_dummy_jack "velmora-lv2-values-$$" "$sampleRate" "$jackPeriod" "$work/jackd.log"

# Runs jalv until the plug-in has reported every parameter twice (its first run, and its answer to
# jalv's patch:Get), then prints the last value reported for each.
reported()
{
    local log="$1" count="$2"
    shift 2
    # In a process group of its own, so that jalv, the virtual display and xvfb-run end together.
    setsid xvfb-run -a stdbuf -oL jalv.gtk3 -d "$@" "$uri" > "$log" 2>&1 &
    local pid=$!
    for _ in $(seq $((waitSeconds * 10))); do
        [ "$(grep -c 'a patch:Set' "$log" || true)" -ge "$count" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    "$python" "$values" reported "$log" "$uri"
}

same()
{
    awk -v t="$tolerance" 'NR == FNR { want[$1] = $2; next }
        { seen[$1] = 1; d = $2 - want[$1]; if (d < 0) d = -d; if (!($1 in want) || d > t) bad = bad " " $1 "=" $2 }
        END { for (k in want) if (!(k in seen)) bad = bad " " k "=missing"; if (bad != "") { print bad; exit 1 } }' "$1" "$2"
}

numParameters=11
"$python" "$values" defaults "$LV2_PATH/Velmora.lv2/dsp.ttl" "$uri" > "$work/defaults.txt"
[ "$(wc -l < "$work/defaults.txt")" -eq "$numParameters" ] || fail "the Turtle declares $(wc -l < "$work/defaults.txt") defaults"
reported "$work/new.log" $((2 * numParameters)) -n velmora-new > "$work/new.txt"
difference="$(same "$work/defaults.txt" "$work/new.txt")" \
    || fail "a new instance reports values other than its Turtle's defaults:$difference"
echo "jalv: a new instance reports the Turtle's defaults: $(tr '\n' ' ' < "$work/new.txt")"

"$build/tests/host/velmora-host-reference" "$sampleRate" 512 oversampled "$work/audio.f32" "$work/state.bin" after-prepare \
    > /dev/null || fail "velmora-host-reference failed"
"$python" "$values" state "$work/state" "$uri" "$work/state.bin"
echo "$restored" > "$work/expected.txt"
reported "$work/restored.log" $((2 * numParameters)) -n velmora-restored -l "$work/state" > "$work/restored.txt"
difference="$(same "$work/expected.txt" "$work/restored.txt")" \
    || fail "an instance started from a saved state reports:$difference"
echo "jalv: an instance started from a saved state reports its values: $(tr '\n' ' ' < "$work/restored.txt")"
echo "ci-lv2-values: all passed"
