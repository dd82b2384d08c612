#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need.
# Idempotent: when everything is present it changes nothing and touches no network.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config git
    juce-modules-source libeigen3-dev nlohmann-json3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libcurl4-openssl-dev libgtk-3-dev
    libwebkit2gtk-4.0-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
    xvfb xauth lilv-utils lv2file jalv lv2-dev jackd2 jack-tools procps
    # reference unit, training material and training
    fluidsynth fluid-soundfont-gm hydrogen-drumkits sox libsndfile1 flite
    python3 python3-torch python3-numpy python3-scipy python3-matplotlib libopenblas0-pthread
    # artwork and typeface
    python3-pil python3-cairo python3-fonttools fonts-league-mono
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
