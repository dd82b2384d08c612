#!/usr/bin/env bash
# The main job: builds the offline renderer and renders the built-in demo programme (10 s of
# drums, bass and chords, 48 kHz stereo) through Velmora into out/demo.wav, then prints the
# render's summary. Extra arguments go to the renderer, e.g. scripts/demo.sh --set driveKnob=0.6
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-preamble.sh" build

# A new build folder gets Ninja and only the programs (the tests need the test packages).
configure_build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$jobs" --target velmora-render

mkdir -p out
"$build_dir/tools/render/velmora-render" --demo out/demo.wav "$@"
