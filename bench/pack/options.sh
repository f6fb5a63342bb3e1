#!/usr/bin/env bash
# The speed cost of each pixel option as a ratio to the default job.
# Usage: bench/pack/options.sh [SPRITES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target quench >/dev/null
python3 bench/pack/options.py build/release/host/tool/quench "${1:-1000}" "${2:-5}"
