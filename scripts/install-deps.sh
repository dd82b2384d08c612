#!/usr/bin/env bash
# Installs the Debian packages for what you are about to do:
#
#     scripts/install-deps.sh build      # compilers, CMake, Ninja and the libraries of the build
#     scripts/install-deps.sh test       # the test suites, the hosts they load the plug-in in
#     scripts/install-deps.sh train      # reference unit, training material and model training
#     scripts/install-deps.sh artwork    # the artwork generator and its typeface
#     scripts/install-deps.sh ci         # the extra steps of .ci/run
#     scripts/install-deps.sh all        # everything above
#
# Several purposes may be given at once (scripts/test.sh asks for "build test"). Each purpose
# brings only its own packages, so ask for build too when you build. Idempotent: when everything
# is present it changes nothing and touches no network.
set -euo pipefail

# file: CPack's Debian generator finds the package's libraries with it; patch: the build applies
# the project's fixes to its copy of two JUCE modules.
build=(
    build-essential cmake ninja-build pkg-config file patch
    juce-modules-source nlohmann-json3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libcurl4-openssl-dev libgtk-3-dev
    libwebkit2gtk-4.0-dev
)

# The suites, the benchmarks, the sanitizer and fuzzing builds, the hosts, and the artwork
# check that runs among the tests (its Python packages and typeface); libxtst6 lets the window
# test move a real pointer; SciPy reads the WAV files the Ardour check compares; PyTorch runs the
# checks of the training code.
test=(
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
    xvfb xauth libxtst6 lilv-utils lv2file jalv lv2-dev jackd2 jack-tools procps sox ardour
    python3 python3-numpy python3-scipy python3-pil python3-cairo python3-fonttools fonts-league-mono
    python3-torch
)

train=(
    fluidsynth fluid-soundfont-gm hydrogen-drumkits sox libsndfile1 flite
    python3 python3-torch python3-numpy python3-scipy python3-matplotlib libopenblas0-pthread
)

artwork=(
    python3 python3-numpy python3-pil python3-cairo python3-fonttools fonts-league-mono
)

# The clean-machine check of .ci/run builds a minimal Debian system; the format check
# (scripts/ci-format.sh, scripts/format.sh) runs clang-format 14 over the tracked sources.
ci=(
    debootstrap git clang-format-14
)

usage()
{
    echo "usage: install-deps.sh build|test|train|artwork|ci|all ..." >&2
    exit 2
}

[ $# -gt 0 ] || usage

packages=()
for purpose in "$@"; do
    case "$purpose" in
        build) packages+=("${build[@]}") ;;
        test) packages+=("${test[@]}") ;;
        train) packages+=("${train[@]}") ;;
        artwork) packages+=("${artwork[@]}") ;;
        ci) packages+=("${ci[@]}") ;;
        all) packages+=("${build[@]}" "${test[@]}" "${train[@]}" "${artwork[@]}" "${ci[@]}") ;;
        *) usage ;;
    esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
