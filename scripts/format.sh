#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format 14 in the look .clang-format describes:
#
#     scripts/format.sh            rewrites the files that differ, in place
#     scripts/format.sh --check    changes nothing: names each file that differs, exits 1 if any
#
# The files are the checkout's tracked .cpp, .h, .inl and .mm files. Build folders and what the
# build generates (BinaryData, JUCE's own code) are never tracked, so they are never touched;
# third-party code checked in later goes in the exclusions below.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

formatter=clang-format-14

check=false
case "$*" in
    "") ;;
    --check) check=true ;;
    *) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac

command -v "$formatter" > /dev/null \
    || { echo "format: $formatter is not installed (scripts/install-deps.sh ci installs it)" >&2; exit 1; }
git rev-parse --is-inside-work-tree > /dev/null 2>&1 \
    || { echo "format: $(pwd) is not a git checkout; the files to format are its tracked ones" >&2; exit 1; }

excluded=()   # pathspecs of third-party sources, e.g. ':(exclude)ThirdParty/*'
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.inl' '*.mm' "${excluded[@]}")
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ sources found" >&2; exit 1; }

if ! "$check"; then
    printf '%s\0' "${files[@]}" | xargs -0 "$formatter" -i --style=file
    exit 0
fi

differing=()
for file in "${files[@]}"; do
    "$formatter" --dry-run --Werror --style=file "$file" > /dev/null 2>&1 || differing+=("$file")
done

if [ ${#differing[@]} -gt 0 ]; then
    printf '%s\n' "${differing[@]}"
    echo "format: ${#differing[@]} of ${#files[@]} files are not formatted (scripts/format.sh formats them)" >&2
    exit 1
fi
echo "format: all ${#files[@]} files are formatted"
