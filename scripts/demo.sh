#!/usr/bin/env bash
# The main job: builds the offline renderer and renders the built-in demo programme (10 s of
# drums, bass and chords, 48 kHz stereo) through Velmora into out/demo.wav, then prints the
# render's summary. Extra arguments go to the renderer, e.g. scripts/demo.sh --set driveKnob=0.6
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

build_dir="${VELMORA_BUILD_DIR:-build}"
jobs="${VELMORA_JOBS:-$(nproc)}"

# Ninja for a new build folder; an existing one keeps the generator it was made with.
generator=()
[ -f "$build_dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs" --target velmora-render

mkdir -p out
"$build_dir/tools/render/velmora-render" --demo out/demo.wav "$@"
