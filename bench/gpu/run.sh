#!/usr/bin/env bash
# GPU pages on a real sprite set against the ASTC codec's own encoder: packs
# the set into PNG pages (ASTC-block aligned), then bench/gpu/gpu_bench times
# and scores the tool's ASTC, BC and png8 encoding of each page beside
# `astcenc -medium` on the same page at the same thread count.
# Usage: bench/gpu/run.sh [SPRITES_DIR] [FOOTPRINT] [THREADS]
#   default: Debian wesnoth-1.16-data's unit sprites, astc6x6, 8 threads.
# Needs the Debian packages astcenc (the reference) and, for the default set,
# wesnoth-1.16-data; neither is needed to build or test.
set -euo pipefail
cd "$(dirname "$0")/../.."
sprites=${1:-/usr/share/games/wesnoth/1.16/data/core/images/units}
footprint=${2:-astc6x6}
threads=${3:-8}
command -v astcenc >/dev/null || { echo "error: astcenc not found (Debian package astcenc)" >&2; exit 1; }
[ -d "$sprites" ] || { echo "error: $sprites not found (Debian package wesnoth-1.16-data)" >&2; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench --target quench gpu_bench >/dev/null
out=build/bench-gpu/$footprint
rm -rf "$out"
# The PNG pages as the tool writes them beside the footprint's pages (the same
# composed, bled pixels, sides rounded to whole blocks).
build/bench/host/tool/quench pack "$sprites" -o "$out" --format phaser3 --max-size 2048 \
  --image-format "png,$footprint" --threads "$threads" >/dev/null
build/bench/bench/gpu_bench "$threads" "$footprint" "$out"/atlas.png*.png
