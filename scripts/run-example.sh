#!/usr/bin/env bash
# Builds the tool and packs the bundled example sprites into an atlas
# (build/example/atlas.png and atlas.json), printing one stats line per phase.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quench
build/release/host/tool/quench pack samples/sprites -o build/example -v
echo "atlas written to build/example/:"
ls -l build/example
