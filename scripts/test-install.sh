#!/usr/bin/env bash
# The installed package without the build tree: installs the release build
# into a temporary prefix, moves it, and runs the installed tool from another
# folder, checking that it loads the library from beside itself.
# Usage: scripts/test-install.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build/release}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QUENCH_LIBRARY

fail() { echo "error: $*" >&2; exit 1; }

echo "== install, move, run"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix=$work/moved
mkdir "$work/elsewhere"
cd "$work/elsewhere"
found=$("$prefix/bin/quench" info | sed -n 's/^library  //p')
[ "$found" = "$prefix/lib/quench/78639774377d69ddda35750e5f321bd3.so" ] ||
  fail "the installed tool loaded '$found', not the library beside it"
"$prefix/bin/quench" pack "$source_dir/samples/sprites" -o out
[ -s out/atlas.png ] && [ -s out/atlas.json ] || fail "the installed quench pack wrote no atlas"
"$prefix/bin/quench" --version
cd "$source_dir"
