#!/usr/bin/env bash
# Builds the tool and packs the bundled example sprites into an atlas
# (build/example/atlas.png and atlas.json), printing one stats line per phase.
# Installs the Debian packages building the tool needs when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tool
cmake --preset tool >/dev/null
cmake --build --preset tool --target quench
build/tool/host/tool/quench pack samples/sprites -o build/example -v
echo "atlas written to build/example/:"
ls -l build/example
echo "the tool is build/tool/host/tool/quench; scripts/install.sh puts it on your PATH"
