#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Usage: scripts/install-deps.sh [--engines] [extra-package ...]
#   --engines: also what the in-engine suite needs (scripts/engine-tests.sh):
#              a browser, a headless game engine, and Node.js with npm.
set -euo pipefail

packages=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libspng-dev libwebp-dev libstb-dev zlib1g-dev libdeflate-dev libutfcpp-dev nlohmann-json3-dev libtomlplusplus-dev libxxhash-dev libkainjow-mustache-dev pkg-config python3 file
          pybind11-dev python3-dev python3-numpy help2man dpkg-dev make strace)
if [ "${1:-}" = --engines ]; then
  shift
  packages+=(chromium godot3-server)
  # A Node.js from elsewhere (with its own npm) is kept; Debian's is the fallback.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
