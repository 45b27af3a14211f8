#!/usr/bin/env bash
# Fails when a tracked C or C++ file is off the project's layout (.clang-format, clang-format 14),
# naming each such file. `scripts/check_format.sh --fix` rewrites them in place instead.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need clang-format-14
cd "$ROOT"
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.inc')
if [ "${1:-}" = --fix ]; then
    clang-format-14 -i "${files[@]}"
    exit 0
fi
mapfile -t off < <(clang-format-14 --dry-run --Werror "${files[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#off[@]} -gt 0 ]; then
    printf 'off the project layout (scripts/check_format.sh --fix rewrites them):\n' >&2
    printf '  %s\n' "${off[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files in the project layout"
