#!/usr/bin/env bash
# Compiles the portable LSTM kernels for 64-bit and 32-bit ARM with clang and checks that they come
# out as NEON vector code. This machine has no ARM sysroot, so a two-line stand-in replaces <cstddef>
# (the kernels need nothing else from the library); nothing is linked or run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/include"
printf '#pragma once\nnamespace std { typedef __SIZE_TYPE__ size_t; }\n' > "$work/include/cstddef"

# target, extra options, an instruction only NEON code on four float lanes contains
targets=(
    "aarch64-linux-gnu||fmul	v[0-9]*\.4s"
    "armv7a-linux-gnueabihf|-mfpu=neon -mfloat-abi=hard|vmul\.f32	q"
)
for entry in "${targets[@]}"; do
    IFS='|' read -r target options pattern <<< "$entry"
    # shellcheck disable=SC2086
    if ! clang++ --target="$target" $options -std=c++17 -O2 -nostdinc -nostdinc++ -isystem "$work/include" \
        -I "$root/Source" -S -o "$work/kernels-$target.s" "$root/Source/model/LSTMKernelsPortable.cpp" 2> "$work/log"; then
        echo "ci-arm-kernels: the portable kernels do not compile for $target: $(head -n 1 "$work/log")" >&2
        exit 1
    fi
    if ! grep -q "$pattern" "$work/kernels-$target.s"; then
        echo "ci-arm-kernels: the portable kernels for $target contain no NEON vector arithmetic" >&2
        exit 1
    fi
done
echo "portable kernels compile to NEON for ${#targets[@]} ARM targets"
