#!/usr/bin/env bash
# Builds the tool and runs it on the bundled example sprites.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quench
build/release/host/tool/quench rects samples/sprites
