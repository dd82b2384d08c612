#!/usr/bin/env bash
# The format check: every C++ source is as clang-format 14 would write it. Prints the files that
# differ and exits non-zero if there are any; scripts/format.sh rewrites them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/install-deps.sh" ci
exec bash "$root/scripts/format.sh" --check
