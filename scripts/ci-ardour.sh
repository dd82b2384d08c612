#!/usr/bin/env bash
# The built VST3 and LV2 in Debian's Ardour 7, headless (ardour7-lua on its Dummy backend): for
# each format a session with one stereo track holding Velmora with its drive set, the test
# programme placed as the track's region, exported and compared with velmora-render's rendering
# of the same file (lag 0, level within 0.01 dB, residual after the first second at most -55 dB);
# then the session is opened again, the drive must have come back and the export must not change.
#
# Lua cannot import audio, so scripts/ardour/add-region.py writes the region into the saved
# session file. velmora-render's output is latency-compensated like Ardour's export, and it settles
# its fresh instance on silence first, as Ardour's instance has settled by the time the export
# starts; the first second is still left out of the residual, as the check asks.
#
# Reuses the build folder VELMORA_BUILD_DIR (default: build), building what it needs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build}"
jobs="${VELMORA_JOBS:-$(nproc)}"
here="$root/scripts/ardour"
python=/usr/bin/python3     # Debian's, with NumPy and SciPy
sampleRate=48000            # Hz
programmeSeconds=3
drive=0.6                   # raw value, away from the default 0.1
skipSeconds=1
levelToleranceDb=0.01
residualLimitDb=-55
# Debian's Ardour ships this export format (32-bit float WAV); the preset naming it is written below.
floatFormat="20b4ab09-6452-4cb3-bd66-b921cdbd2942"
presetId="6f1c2a8e-3d4b-4e5f-9a0b-7c8d9e0f1a2b"

fail()
{
    echo "ci-ardour: $*" >&2
    exit 1
}

command -v ardour7-lua > /dev/null || fail "ardour7-lua missing (scripts/install-deps.sh installs ardour)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || fail "no $scanner"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$jobs" --target Velmora_VST3 Velmora_LV2 velmora-render
vst3="$(ls -d "$build"/Velmora_artefacts/*/VST3/Velmora.vst3 2>/dev/null | head -n 1)"
lv2="$(ls -d "$build"/Velmora_artefacts/*/LV2 2>/dev/null | head -n 1)"
[ -n "$vst3" ] && [ -n "$lv2" ] || fail "no VST3 or LV2 build under $build/Velmora_artefacts"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Ardour's settings, plug-in caches and sessions, and the plug-ins' presets, stay in a temporary home.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DOCUMENTS_DIR="$HOME/Documents"
mkdir -p "$HOME/Documents" "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/export"
ln -s "$vst3" "$HOME/.vst3/Velmora.vst3"
export LV2_PATH="$lv2"

cat > "$XDG_CONFIG_HOME/ardour7/export/velmora-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$presetId" name="Velmora test: 32-bit float WAV">
  <ExportFormat id="$floatFormat"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# Ardour finds VST3 plug-ins through the scanner's cache; Debian's scanner needs Ardour's libraries.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$HOME/.vst3/Velmora.vst3" > "$work/scan.log" 2>&1 \
    || fail "the VST3 scanner failed: $(cat "$work/scan.log")"

programme="$work/programme.wav"
sox -n -r "$sampleRate" -c 2 -b 32 -e float "$programme" synth "$programmeSeconds" sine 110 sine 164 gain -9 tremolo 2 60
length=$((sampleRate * programmeSeconds))
"$build/tools/render/velmora-render" --set driveKnob="$drive" "$programme" "$work/reference.wav" > /dev/null \
    || fail "velmora-render failed"
"$build/tools/render/velmora-render" "$programme" "$work/reference-default-drive.wav" > /dev/null \
    || fail "velmora-render failed"

# ardour7-lua prints its own chatter; only the scripts' lines and errors are kept.
ardour()
{
    local log="$work/ardour.log"
    if ! ardour7-lua "$@" > "$log" 2>&1; then
        cat "$log" >&2
        fail "ardour7-lua $(basename "$1") failed"
    fi
    grep -E '^(create|export)-session:' "$log" || true
}

compare()
{
    "$python" -W ignore "$here/compare.py" "$1" "$2" "$skipSeconds" "$levelToleranceDb" "$residualLimitDb"
}

for format in vst3 lv2; do
    start=$SECONDS
    session="$work/$format"
    ardour "$here/create-session.lua" "$session" "$format" "$sampleRate" "$format" "$drive" "$here/common.lua"
    cp "$programme" "$session/interchange/$format/audiofiles/programme.wav"
    "$python" "$here/add-region.py" "$session/$format.ardour" Velmora programme.wav "$length" 2 \
        || fail "cannot place the region in $session/$format.ardour"

    shown="$(ardour "$here/export-session.lua" "$session" "$format" "$length" "$work/export" "$format-first" \
        "$presetId" "$here/common.lua")"
    echo "$shown"
    [ -f "$work/export/$format-first.wav" ] || fail "$format: Ardour wrote no export"
    result="$(compare "$work/export/$format-first.wav" "$work/reference.wav")" \
        || fail "$format: Ardour's export differs from velmora-render's: $result"
    echo "ardour: $format export against velmora-render: $result"
    # The drive must be audible: the default drive's rendering must not match.
    compare "$work/export/$format-first.wav" "$work/reference-default-drive.wav" > /dev/null \
        && fail "$format: Ardour's export sounds like the default drive"

    shown="$(ardour "$here/export-session.lua" "$session" "$format" "$length" "$work/export" "$format-reopened" \
        "$presetId" "$here/common.lua")"
    echo "$shown"
    # Ardour 7.3 shows an LV2 property control only at a value it set itself, and does not save it
    # (PluginPropertyControl::get_value / get_state): after reopening it shows 0 whatever the
    # plug-in restored. There the restored drive is checked by the export alone.
    if [ "$format" = vst3 ]; then
        awk -v s="$(echo "$shown" | awk '/drive shown/ { print $NF }')" -v d="$drive" \
            'BEGIN { x = s - d; if (x < 0) x = -x; exit !(s != "" && x < 1e-4) }' \
            || fail "$format: the reopened session shows the drive at ${shown##* }, not $drive"
    fi
    result="$(compare "$work/export/$format-reopened.wav" "$work/export/$format-first.wav")" \
        || fail "$format: the reopened session's export changed: $result"
    echo "ardour: $format reopened export against the first: $result ($((SECONDS - start)) s)"
done
echo "ci-ardour: all passed"
