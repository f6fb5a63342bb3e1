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
# The library file PROGRAM dlopens, as the dynamic loader reports it.
loaded_library() {
  local file
  file=$(cd / && env -u LD_LIBRARY_PATH LD_DEBUG=files "$1" 2>&1 >/dev/null |
    sed -n 's/.*file=\([^ ]*78639774377d69ddda35750e5f321bd3\.so\).*/\1/p' | head -1)
  [ -n "$file" ] && realpath "$file"
}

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

echo "== a prefix in the home folder: ~/.local, with no variable for the tool, Python or the linker"
home=$work/home
mkdir -p "$home"
HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null
(cd / && HOME=$home env -u PYTHONPATH /usr/bin/python3 -c \
  'import quench, sys; sys.exit(0 if quench.rects([sys.argv[1]])[0]["w"] > 0 else 1)' "$source_dir/samples/sprites") ||
  fail "'import quench' does not work from the user site of ~/.local"
# The README's pkg-config line: the program starts without LD_LIBRARY_PATH and
# libquench_pack.so loads the library beside itself, not the build tree's.
(cd "$work" && PKG_CONFIG_PATH="$home/.local/lib/pkgconfig" c++ -std=c++20 -o home_pack_in_memory \
  "$source_dir/examples/pack_in_memory/pack_in_memory.cpp" $(PKG_CONFIG_PATH="$home/.local/lib/pkgconfig" pkg-config --cflags --libs quench))
loaded=$(loaded_library "$work/home_pack_in_memory")
[ "$loaded" = "$(realpath "$home/.local/lib/quench/78639774377d69ddda35750e5f321bd3.so")" ] ||
  fail "a program linked against ~/.local's libquench_pack.so loaded '$loaded'"

echo "== scripts without root and without sudo"
shims=$work/shims
mkdir "$shims"
printf '#!/bin/sh\necho 1000\n' >"$shims/id"
printf '#!/bin/sh\nexit 1\n' >"$shims/dpkg-query"   # every package missing
chmod +x "$shims/id" "$shims/dpkg-query"
for tool in bash env sed grep; do ln -s "$(command -v $tool)" "$shims/$tool"; done
set +e
said=$(PATH=$shims scripts/install-deps.sh --tool 2>&1)
status=$?
set -e
[ $status -eq 1 ] || fail "install-deps.sh without root or sudo exited $status, not 1: $said"
apt_line=$(grep 'apt-get install' <<<"$said") || fail "install-deps.sh without sudo printed no apt-get line: $said"
[ "$(grep -c 'apt-get' <<<"$said")" -eq 1 ] || fail "more than one apt-get line: $said"
for needed in cmake g++ libspng-dev libwebp-dev libtomlplusplus-dev; do
  grep -qw -- "$needed" <<<"$apt_line" || fail "building the tool needs $needed: $apt_line"
done
for extra in libgtest-dev clang chromium git; do
  ! grep -qw -- "$extra" <<<"$apt_line" || fail "building the tool does not need $extra: $apt_line"
done

echo "== the Debian packages, unpacked into an empty root"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/quench_*.deb)
dev=$(ls "$work"/quench-dev_*.deb)
dpkg-deb -f "$deb" Depends
dpkg-deb -f "$dev" Depends | grep -q '^quench (= ' || fail "quench-dev does not depend on its quench"
for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the package depends on $dependency, which is not installed here"
done
for library in libspng0 libwebp7 libdeflate0 zlib1g libtomlplusplus3 libxxhash0 python3; do
  dpkg-deb -f "$deb" Depends | grep -q "\b$library\b" || fail "the package's Depends omit $library"
done
dpkg-deb -c "$deb" >"$work/runtime.list"
dpkg-deb -c "$dev" >"$work/dev.list"
! grep -q 'include/quench/' "$work/runtime.list" || fail "headers are in the runtime package"
grep -q 'include/quench/pack.hpp' "$work/dev.list" || fail "no pack.hpp in quench-dev"
grep -q 'pkgconfig/quench.pc' "$work/dev.list" || fail "no pkg-config file in quench-dev"
dpkg -x "$deb" "$work/root"
dpkg -x "$dev" "$work/root"
(cd / && env -u LD_LIBRARY_PATH "$work/root/usr/bin/quench" --version)
found=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/quench" info | sed -n 's/^library  //p')
[ "$found" = "$work/root/usr/lib/quench/78639774377d69ddda35750e5f321bd3.so" ] ||
  fail "the packaged tool loaded '$found'"
(cd / && PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import quench, sys; sys.exit(0 if quench.rects([sys.argv[1]])[0]["w"] > 0 else 1)' "$source_dir/samples/sprites") ||
  fail "the packaged Python module does not work"
for page in man1/quench.1 man1/quench-pack.1 man1/quench-build.1 man1/quench-init.1 man1/quench-clean.1 \
            man1/quench-rects.1 man1/quench-info.1 man5/quench-project.5; do
  [ -s "$work/root/usr/share/man/$page.gz" ] || fail "no man page $page.gz in the package"
done
for page in man1/quench.1 man1/quench-pack.1 man1/quench-build.1; do
  text=$(zcat "$work/root/usr/share/man/$page.gz")
  grep -q '^\.SH EXAMPLES' <<<"$text" && grep -q '^\.SH "SEE ALSO"' <<<"$text" ||
    fail "$page has no EXAMPLES or SEE ALSO"
done
zcat "$work/root/usr/share/man/man1/quench-pack.1.gz" | grep -q '^\.B phaser3$' || fail "quench-pack(1) has no format table"
zcat "$work/root/usr/share/man/man5/quench-project.5.gz" | grep -q '^\.B padding = 0$' ||
  fail "quench-project(5) does not list the pack options as keys"
[ -s "$work/root/usr/share/doc/quench/README.md.gz" ] || fail "no README in the package"
# A program built against the unpacked packages, with no build tree to fall
# back on: libquench_pack.so finds the library beside itself.
(cd "$work" && PKG_CONFIG_PATH="$work/root/usr/lib/pkgconfig" c++ -std=c++20 -o root_pack_in_memory \
  "$source_dir/examples/pack_in_memory/pack_in_memory.cpp" $(PKG_CONFIG_PATH="$work/root/usr/lib/pkgconfig" pkg-config --cflags --libs quench))
(cd / && env -u LD_LIBRARY_PATH "$work/root_pack_in_memory" | grep -q '^square5: page 0') ||
  fail "a program linked against the package's libquench_pack.so printed no frames"
loaded=$(loaded_library "$work/root_pack_in_memory")
[ "$loaded" = "$(realpath "$work/root/usr/lib/quench/78639774377d69ddda35750e5f321bd3.so")" ] ||
  fail "a program linked against the package's libquench_pack.so loaded '$loaded', not the package's library"
[ -s "$work/root/usr/share/bash-completion/completions/quench" ] || fail "no bash completion in the package"
completed=$(bash -c 'source "$1"; COMP_WORDS=("$2" pack --for); COMP_CWORD=2; _quench; echo "${COMPREPLY[*]}"' \
  _ "$work/root/usr/share/bash-completion/completions/quench" "$work/root/usr/bin/quench")
[ "$completed" = --format ] || fail "the bash completion offered '$completed' for 'quench pack --for'"
echo "install tests passed"
