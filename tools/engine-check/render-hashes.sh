#!/usr/bin/env bash
# Renders the demo and a set of fixed inputs through velmora-render and prints one SHA-256 per
# render, so that a change to the engine can be checked for sample-identical output:
#   tools/engine-check/render-hashes.sh [BUILD_DIR] > after.txt && diff before.txt after.txt
# Inputs: a loud 100 Hz tone followed by silence and a noisy music-like programme, stereo and
# mono, at every rate the model table lists; both ultra modes, both recovery positions, several
# block sizes, and a few knob settings. Every render uses --latency raw and 32-bit float WAV.
set -euo pipefail

build_dir="${1:-build}"
render="$build_dir/tools/render/velmora-render"
[ -x "$render" ] || { echo "render-hashes: no renderer at $render" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The processor writes its default preset under the user's documents: keep it out of the real home.
mkdir -p "$work/home/Documents"
export HOME="$work/home" XDG_DOCUMENTS_DIR="$work/home/Documents"

# A failure here ends the script with the error's last line, not a traceback.
/usr/bin/python3 - "$work" 2> "$work/err" <<'PY' \
    || { echo "render-hashes: writing the inputs failed: $(tail -1 "$work/err")" >&2; exit 1; }
import sys, wave, struct, math
import numpy as np
work = sys.argv[1]
def write(name, rate, data):
    data = np.clip(data, -1.0, 1.0 - 1.0 / 32768)
    pcm = (np.round(data * 32767)).astype('<i2')
    with wave.open(f"{work}/{name}", "wb") as w:
        w.setnchannels(data.shape[1]); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(pcm.tobytes())
for rate in (32000, 44100, 48000, 88200, 96000, 176400, 192000):
    n = int(rate * 0.6)
    t = np.arange(n) / rate
    tone = 0.5 * np.sin(2 * math.pi * 100.0 * t)
    tone[n // 2:] = 0.0
    write(f"tone-{rate}.wav", rate, np.stack([tone, tone * 0.7], axis=1))
    rng = np.random.default_rng(rate)
    swell = 0.6 + 0.4 * np.sin(2 * math.pi * 3.0 * t)
    prog = np.stack([0.3 * swell * (0.5 * np.sin(2 * math.pi * (110 + 20 * c) * t + c)
                                    + 0.3 * np.sin(2 * math.pi * 440 * t)
                                    + 0.15 * np.sin(2 * math.pi * 2637 * t)
                                    + 0.05 * rng.uniform(-1, 1, n)) for c in range(2)], axis=1)
    write(f"prog-{rate}.wav", rate, prog)
    write(f"mono-{rate}.wav", rate, prog[:, :1])
PY

hash_of() { sha256sum "$1" | cut -c1-16; }

run() # name, renderer arguments...
{
    local name="$1"; shift
    if "$render" --latency raw "$@" "$work/out.wav" > /dev/null 2> "$work/err"; then
        echo "$name $(hash_of "$work/out.wav")"
    else
        echo "$name FAILED: $(head -1 "$work/err")"
    fi
}

run "demo default" --demo
run "demo drive0.6 auto-gain" --demo --set driveKnob=0.6 --set AgainButton=0
for rate in 44100 48000 88200 96000 176400 192000; do
    for ultra in 0 1; do
        for bias in 0 1; do
            for block in 512 67; do
                run "tone $rate ultra$ultra bias$bias block$block" --set ultraButton=$ultra --set BiasButton=$bias \
                    --set driveKnob=1 --block $block "$work/tone-$rate.wav"
                run "prog $rate ultra$ultra bias$bias block$block" --set ultraButton=$ultra --set BiasButton=$bias \
                    --block $block "$work/prog-$rate.wav"
            done
        done
        run "prog $rate ultra$ultra mix50 drive0.3 hp200 lp5000 auto" --set ultraButton=$ultra --set drymixKnob=50 \
            --set driveKnob=0.3 --set hpKnob=200 --set lpKnob=5000 --set AgainButton=0 --set intrimKnob=3 \
            --set outtrimKnob=-2 --set outputKnob=4 "$work/prog-$rate.wav"
        run "mono $rate ultra$ultra block256" --set ultraButton=$ultra --block 256 "$work/mono-$rate.wav"
        run "prog $rate ultra$ultra block1" --set ultraButton=$ultra --block 1 "$work/prog-$rate.wav"
        run "prog $rate ultra$ultra power" --set ultraButton=$ultra --set powerButton=1 "$work/prog-$rate.wav"
    done
done
run "prog 32000 ultra1" --set ultraButton=1 "$work/prog-32000.wav"
run "prog 32000 ultra0" --set ultraButton=0 "$work/prog-32000.wav"
