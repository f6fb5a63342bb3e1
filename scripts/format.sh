#!/usr/bin/env bash
# Applies .clang-format to every C and C++ source in the tree.
# Usage: scripts/format.sh [--check]
#   --check: change nothing; list the files that differ and exit 1 if any does.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
# Every source outside build trees and npm's folders (a tree without git works too).
mapfile -t files < <(find . \( -name .git -o -name 'build*' -o -name node_modules \) -prune -o \
  -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) -print | sort)
if [ "${1:-}" = --check ]; then
  differ=()
  for f in "${files[@]}"; do
    "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
  done
  if [ ${#differ[@]} -gt 0 ]; then
    printf 'not formatted (run scripts/format.sh): %s\n' "${differ[@]}" >&2
    exit 1
  fi
  exit 0
fi
"$clang_format" -i "${files[@]}"
