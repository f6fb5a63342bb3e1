#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Usage: scripts/install-deps.sh [--tool | --engines] [extra-package ...]
#   --tool:    only what building the tool and its libraries needs
#              (scripts/run-example.sh; scripts/install.sh adds the Python
#              module's and the man pages' packages as extras).
#   --engines: also what the in-engine suite needs (scripts/engine-tests.sh):
#              a browser, a headless game engine, and Node.js with npm.
# Without root it runs apt-get through sudo; without sudo either, it prints
# the one command to run as root and exits 1.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libspng-dev libwebp-dev libstb-dev zlib1g-dev libdeflate-dev libutfcpp-dev
          nlohmann-json3-dev libtomlplusplus-dev libxxhash-dev libkainjow-mustache-dev
          libastcenc-dev libsquish-dev libimagequant-dev)
case "${1:-}" in
  --tool) shift ;;
  *)
    packages+=(python3 pybind11-dev python3-dev help2man clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev python3-numpy file
               dpkg-dev make strace)
    if [ "${1:-}" = --engines ]; then
      shift
      # chromium-sandbox: Chromium's setuid sandbox, for a user where the
      # kernel allows no unprivileged user namespaces (containers, hardened
      # kernels); without either, Chromium refuses to start for anyone but root.
      packages+=(chromium chromium-sandbox godot3-server)
      # A Node.js from elsewhere (with its own npm) is kept; Debian's is the fallback.
      command -v node >/dev/null || packages+=(nodejs)
      command -v npm >/dev/null || packages+=(npm)
    fi
    ;;
esac
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "error: missing Debian packages; as root, run:" >&2
    echo "  apt-get update && ${install[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "installing: ${missing[*]}" >&2
# apt's own output goes to a log, shown only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "error: installing the packages failed" >&2
  exit 1
fi
echo "installed what was missing" >&2
