#!/usr/bin/env bash
# Writes docs/editor.png, the editor at its default size (920 x 404), and docs/editor-readout.png,
# the same with the input knob held and its value read-out showing: a real window on a private
# virtual display, read back from the display server by the EditorWindow test.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELMORA_BUILD_DIR:-build}"
output="${1:-docs/editor.png}"
readout_output="${2:-docs/editor-readout.png}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build_dir" -j "${VELMORA_JOBS:-4}" --target velmora-tests

mkdir -p "$(dirname "$output")" "$(dirname "$readout_output")"
VELMORA_EDITOR_SCREENSHOT="$output" VELMORA_EDITOR_READOUT_SCREENSHOT="$readout_output" \
    xvfb-run -a -s "-screen 0 1280x720x24" \
    "$build_dir/tests/velmora-tests" --gtest_filter='EditorWindow.DrawsOnARealDisplay'

for file in "$output" "$readout_output"; do
    test -s "$file" || { echo "editor-screenshot: $file was not written" >&2; exit 1; }
done
echo "editor-screenshot: wrote $output and $readout_output"
