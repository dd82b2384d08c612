#!/usr/bin/env bash
# The built plug-ins as hosts see them:
#   1. velmora-host-tests: the VST3 and LV2 builds loaded through JUCE's hosting classes and
#      compared sample by sample with the processor called directly;
#   2. Debian's lilv tools: lv2ls lists the plug-in's URI, lv2info shows its eleven parameters;
#   3. Debian's jalv runs the LV2 build on a dummy JACK server (no sound card needed) over a
#      programme file played with jack-play and recorded with jack-record; the recording is checked
#      for length and for level against velmora-render's rendering of the same file.
# lv2file and lv2apply cannot be used: lv2file offers no bounded block length, which JUCE's LV2
# wrapper requires, and lv2apply cannot feed the wrapper's atom port.
#
# Configures its own build (build-ci-hosts), or reuses an existing build folder named by
# VELMORA_HOSTS_BUILD_DIR or VELMORA_BUILD_DIR (its configuration is left as it is); builds only
# what it runs, and exits non-zero on the first failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=dummy-jack.sh
source "$root/scripts/dummy-jack.sh"
build="${VELMORA_HOSTS_BUILD_DIR:-${VELMORA_BUILD_DIR:-$root/build-ci-hosts}}"
uri="http://orvalen.com/plugins/velmora"
sampleRate=48000    # Hz, JACK's and the programme's
jackPeriod=256      # samples per JACK cycle, also the renderer's block size
programmeSeconds=2
recordSeconds=4     # long enough for the programme, the start-up and the latency
levelToleranceDb=0.5
lengthToleranceSeconds=0.1  # s; the recorded span varies by some 30 ms from run to run
# jack-play leaves before its ring buffer (4096 frames) has played out: the programme carries
# silence after it so that none of its sound is lost.
programmeTailSeconds=0.25
steadyFrom=0.6      # s after the onset, past the 0.5 s gain ramps
steadyLength=1.0    # s

"$root/scripts/install-deps.sh" build test

if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_TOOLS=ON -DVELMORA_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build" -j"${VELMORA_JOBS:-$(nproc)}" --target velmora-host-tests velmora-host-realtime-tests \
    velmora-host-block-tests velmora-render

work="$(mktemp -d)"
pids=()
cleanup()
{
    # Clients before the JACK server (started first); a client that has lost its server can hang
    # in its shutdown, so whatever is left after a few seconds is killed outright.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for _ in $(seq 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The plug-ins write their default preset into the documents folder: keep it out of the real one.
export HOME="$work/home"
mkdir -p "$HOME/Documents"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_DOCUMENTS_DIR="$HOME/Documents"

fail()
{
    echo "ci-hosts: $*" >&2
    exit 1
}

echo "== hosted VST3 and LV2 tests"
"$build/tests/host/velmora-host-tests" --gtest_brief=1
"$build/tests/host/velmora-host-realtime-tests" --gtest_brief=1
"$build/tests/host/velmora-host-block-tests" --gtest_brief=1

echo "== lv2ls and lv2info"
LV2_PATH="$(ls -d "$build"/Velmora_artefacts/*/LV2 2>/dev/null | head -n 1)"
[ -n "$LV2_PATH" ] || fail "no LV2 build under $build/Velmora_artefacts"
export LV2_PATH
# grep -q leaves at the first match; under pipefail the writer's broken pipe would fail the test,
# so the lists are read whole first.
grep -qx "$uri" <<< "$(lv2ls)" || fail "lv2ls does not list $uri"
lv2info "$uri" > "$work/lv2info.txt" || fail "lv2info cannot read $uri"
lv2info -p "$work/plugin.ttl" "$uri" > /dev/null || fail "lv2info cannot describe $uri"
grep -q "Name: *Velmora" "$work/lv2info.txt" || fail "lv2info shows no plug-in named Velmora"
# The objects of the patch:writable statement, up to the end of that statement.
writable="$(awk '/ext\/patch#writable>/ { inside = 1 } inside { print; if ($0 ~ /[;.][ \t]*$/) inside = 0 }' \
    "$work/plugin.ttl" | grep -o "<$uri:[A-Za-z]*>" | sed "s|<$uri:||; s|>||" | sort)"
expected="$(printf '%s\n' driveKnob outputKnob intrimKnob outtrimKnob drymixKnob lpKnob hpKnob \
    ultraButton powerButton AgainButton BiasButton | sort)"
[ "$writable" = "$expected" ] || fail "lv2info shows the parameters: $(echo $writable)"
# LV2 reads minor version 0 and odd numbers as a development build that hosts may hide.
minor="$(awk '/lv2:minorVersion/ { print $2 + 0 }' "$work/plugin.ttl")"
micro="$(awk '/lv2:microVersion/ { print $2 + 0 }' "$work/plugin.ttl")"
[ -n "$minor" ] && [ -n "$micro" ] && [ "$minor" -gt 0 ] && [ $((minor % 2)) -eq 0 ] && [ $((micro % 2)) -eq 0 ] \
    || fail "the LV2 version ${minor:-?}.${micro:-?} marks a development build"
grep -q 'doap:revision "[0-9.]*"' "$work/plugin.ttl" || fail "the LV2 Turtle carries no release version"
echo "lv2info: $uri version $minor.$micro with $(echo "$writable" | wc -l) parameters"

echo "== jalv on a dummy JACK server"
command -v jackd jalv jack-play jack-record sox >/dev/null || fail "jackd, jalv, jack-tools or sox missing"
programme="$work/programme.wav"
sox -n -r "$sampleRate" -c 2 -b 32 -e float "$programme" \
    synth "$programmeSeconds" sine 110 sine 164 gain -9 pad 0 "$programmeTailSeconds"

start_dummy_jack "velmora-ci-$$" "$sampleRate" "$jackPeriod" "$work/jackd.log"

client="velmora"
# jalv leaves when its standard input ends; keep it open.
tail -f /dev/null | jalv -n "$client" -x "$uri" > "$work/jalv.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -qx "$client:audio_out_2" <<< "$(jack_lsp 2>/dev/null)" && break
    sleep 0.1
done
grep -qx "$client:audio_out_2" <<< "$(jack_lsp 2>/dev/null)" || fail "jalv did not start: $(cat "$work/jalv.log")"

recording="$work/recording.wav"
jack-record -p "$client:audio_out_%d" -t "$recordSeconds" "$recording" > "$work/record.log" 2>&1 &
recorder=$!
pids+=($recorder)
sleep 0.3
JACK_PLAY_CONNECT_TO="$client:audio_in_%d" jack-play "$programme" > "$work/play.log" 2>&1 \
    || fail "jack-play failed: $(cat "$work/play.log")"
wait "$recorder" || fail "jack-record failed: $(cat "$work/record.log")"

rendered="$work/rendered.wav"
"$build/tools/render/velmora-render" --block "$jackPeriod" --latency raw "$programme" "$rendered" > /dev/null \
    || fail "velmora-render failed"

# Where the sound starts in a file and how long it lasts (silence below -60 dBFS cut off).
onset()
{
    sox "$1" "$work/lead.wav" silence 1 0.001 -60d 2>/dev/null
    awk -v all="$(soxi -D "$1" 2>/dev/null)" -v rest="$(soxi -D "$work/lead.wav" 2>/dev/null)" 'BEGIN { print all - rest }'
}
span()
{
    sox "$1" "$work/span.wav" silence 1 0.001 -60d reverse silence 1 0.001 -60d reverse 2>/dev/null
    soxi -D "$work/span.wav" 2>/dev/null
}
# RMS level of a steady stretch, past the gain ramps of a freshly created processor.
steadyRmsDb()
{
    sox "$1" -n trim "$(awk -v o="$2" -v s="$steadyFrom" 'BEGIN { print o + s }')" "$steadyLength" stats 2>&1 \
        | awk '/^RMS lev dB/ { print $4 }'
}
peak()
{
    sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }'
}

# Both instances have settled on silence before the programme reaches them (jalv's while it
# waits, the renderer's in its pre-roll), so both sounds start with the programme.
recordedSpan="$(span "$recording")"
renderedSpan="$(span "$rendered")"
recordedDb="$(steadyRmsDb "$recording" "$(onset "$recording")")"
renderedDb="$(steadyRmsDb "$rendered" "$(onset "$rendered")")"
recordedPeak="$(peak "$recording")"
echo "jalv: sound for ${recordedSpan} s (programme ${programmeSeconds} s), steady level ${recordedDb} dBFS RMS," \
     "peak $recordedPeak; velmora-render: sound for ${renderedSpan} s, steady level ${renderedDb} dBFS RMS"

# The sound outlasts the programme by the processor's own decay tail, which the renderer's output
# has too: the host's output must last as long as the renderer's sound, and at least the programme.
awk -v a="$recordedSpan" -v b="$renderedSpan" -v p="$programmeSeconds" -v t="$lengthToleranceSeconds" \
    'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a > 0 && d <= t && a >= p - t) }' \
    || fail "jalv's output lasts $recordedSpan s, the renderer's $renderedSpan s, the programme $programmeSeconds s"
awk -v a="$recordedDb" -v b="$renderedDb" -v t="$levelToleranceDb" \
    'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && a > -60 && d <= t) }' \
    || fail "jalv's output is at $recordedDb dBFS RMS, the renderer's at $renderedDb dBFS"
awk -v p="$recordedPeak" 'BEGIN { exit !(p != "" && p < 1.0) }' || fail "jalv's output clips (peak $recordedPeak)"

# The values LV2 hosts are told (jalv), pluginval, and Ardour with its own sessions, on the same build.
VELMORA_BUILD_DIR="$build" bash "$root/scripts/ci-lv2-values.sh"
VELMORA_BUILD_DIR="$build" bash "$root/scripts/ci-pluginval.sh"
VELMORA_BUILD_DIR="$build" bash "$root/scripts/ci-ardour.sh"

echo "ci-hosts: all passed"
