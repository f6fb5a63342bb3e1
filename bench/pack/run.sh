#!/usr/bin/env bash
# Compares `quench pack` with two npm packers on 1,000 generated sprites.
# The npm packages are installed under build/bench-npm, never in the sources.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target quench >/dev/null
npm_dir=build/bench-npm
if [ ! -d "$npm_dir/node_modules/free-tex-packer-core" ] || [ ! -d "$npm_dir/node_modules/maxrects-packer" ]; then
  mkdir -p "$npm_dir"
  (cd "$npm_dir" && npm init -y >/dev/null && npm install --no-audit --no-fund maxrects-packer free-tex-packer-core pngjs >/dev/null)
fi
node bench/pack/compare.mjs build/release/host/tool/quench "$npm_dir/node_modules" build/bench-pack-scratch "${1:-1000}"
