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

echo "== examples against the installed package"
cmake -S examples/pack_folder -B "$work/pack_folder" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/pack_folder" >/dev/null
"$work/pack_folder/pack_folder" samples/sprites "$work/example-out"
[ -s "$work/example-out/atlas.png" ] || fail "the find_package example wrote no atlas"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -s -C "$work" -f "$source_dir/examples/pack_in_memory/Makefile" \
  VPATH="$source_dir/examples/pack_in_memory" pack_in_memory
"$work/pack_in_memory" | grep -q '^square5: page 0' || fail "the pkg-config example printed no frames"

echo "== the Python module, installed"
PYTHONPATH="$prefix/lib/python3/dist-packages" QUENCH_SAMPLES="$source_dir/samples/sprites" \
  /usr/bin/python3 -m unittest discover -s tests/python -p 'test_*.py'

echo "== the Debian package, unpacked into an empty root"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/quench_*.deb)
dpkg-deb -f "$deb" Depends
for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the package depends on $dependency, which is not installed here"
done
dpkg -x "$deb" "$work/root"
(cd / && env -u LD_LIBRARY_PATH "$work/root/usr/bin/quench" --version)
found=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/quench" info | sed -n 's/^library  //p')
[ "$found" = "$work/root/usr/lib/quench/78639774377d69ddda35750e5f321bd3.so" ] ||
  fail "the packaged tool loaded '$found'"
(cd / && PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import quench, sys; sys.exit(0 if quench.rects([sys.argv[1]])[0]["w"] > 0 else 1)' "$source_dir/samples/sprites") ||
  fail "the packaged Python module does not work"
for page in quench quench-pack quench-rects quench-info; do
  [ -s "$work/root/usr/share/man/man1/$page.1" ] || fail "no man page $page.1 in the package"
done
[ -s "$work/root/usr/share/bash-completion/completions/quench" ] || fail "no bash completion in the package"
completed=$(bash -c 'source "$1"; COMP_WORDS=("$2" pack --for); COMP_CWORD=2; _quench; echo "${COMPREPLY[*]}"' \
  _ "$work/root/usr/share/bash-completion/completions/quench" "$work/root/usr/bin/quench")
[ "$completed" = --format ] || fail "the bash completion offered '$completed' for 'quench pack --for'"
echo "install tests passed"
