#!/usr/bin/env bash
# Builds quench (the tool, its libraries, the Python module, the man pages)
# and installs it under PREFIX: bin/quench, lib/quench/, include/quench/, a
# CMake package, a pkg-config file, the Python module where that prefix's
# python3 looks (cmake/InstallPythonModule.cmake), man pages and the bash
# completion.
# Usage: scripts/install.sh [PREFIX]   (default: /usr/local)
#        scripts/install.sh --deb     builds the Debian packages quench and
#                                     quench-dev in build/tool/ instead
# Installs the Debian packages the build needs when any is missing; runs the
# copy into PREFIX through sudo when PREFIX is not writable. $DESTDIR, when
# set, is put in front of every installed path (a staged install).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=false
if [ "${1:-}" = --deb ]; then
  deb=true
  shift
fi
prefix=${1:-/usr/local}
case $prefix in
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac
prefix=${prefix%/}

extras=(python3 python3-dev pybind11-dev help2man)
$deb && extras+=(dpkg-dev file)
scripts/install-deps.sh --tool "${extras[@]}"

cmake --preset tool -DQUENCH_BUILD_PYTHON=ON >/dev/null
cmake --build --preset tool
if $deb; then
  (cd build/tool && cpack -G DEB >/dev/null)
  echo "built: $(cd build/tool && ls quench_*.deb quench-dev_*.deb | tr '\n' ' ')(in build/tool/)"
  exit 0
fi

target=${DESTDIR:-}$prefix
as_root=()
probe=$target
while [ ! -e "$probe" ]; do probe=$(dirname "$probe"); done
if [ ! -w "$probe" ] || { [ -d "$target/bin" ] && [ ! -w "$target/bin" ]; }; then
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: $target is not writable: run as root, or name a prefix such as ~/.local" >&2; exit 1; }
    as_root=(sudo)
  fi
fi
"${as_root[@]}" cmake --install build/tool --prefix "$prefix" >/dev/null
echo "installed $("$target/bin/quench" --version) as $target/bin/quench"

case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: $prefix/bin is not on your PATH; add it with: export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
# The module went where this prefix's python3 looks, or else into
# lib/python3/dist-packages.
if ! (cd / && /usr/bin/python3 -c 'import quench' 2>/dev/null) && [ -d "$target/lib/python3/dist-packages" ]; then
  echo "note: for 'import quench', set PYTHONPATH=$prefix/lib/python3/dist-packages"
fi
case $prefix in
  /usr | /usr/local) ;;
  *) echo "note: for pkg-config, set PKG_CONFIG_PATH=$prefix/lib/pkgconfig" ;;
esac
