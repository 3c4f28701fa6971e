#!/usr/bin/env bash
# Fails when a C or C++ file of the project is not formatted as .clang-format says.
# `bash scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h' \
    'bench/*.cpp' 'bench/*.h' 'bench/*.c' 'soak/*.cpp' 'soak/*.h' |
  xargs -0 clang-format --style=file "${mode[@]}"
[ "${1:-}" = "--fix" ] || echo "check-format: every file is formatted as .clang-format says"
