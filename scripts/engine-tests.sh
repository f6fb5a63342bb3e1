#!/usr/bin/env bash
# The in-engine acceptance suite: packs generated sprites with the real tool and
# has each engine load and draw every frame (Phaser 3, PixiJS 7 and 8, the Spine
# runtime, Godot 3, CSS) in Debian's headless Chromium, or parse it (cocos2d).
# Installs what it needs: Debian's chromium and godot3-server, and the npm
# packages pinned in tests/engines/package-lock.json (never a browser download).
# Usage: scripts/engine-tests.sh [test file ...]   (default: every tests/engines/*.test.mjs)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --engines

cmake --preset release >/dev/null
cmake --build --preset release --target quench

# npm ci only when the lock file changed since the last install.
suite=tests/engines
stamp=$suite/node_modules/.quench-lock.sha256
want=$(sha256sum "$suite/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  (cd "$suite" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi

if [ $# -eq 0 ]; then set -- "$suite"/*.test.mjs; fi
QUENCH_TOOL="$PWD/build/release/host/tool/quench" QUENCH_ENGINE_WORK="$PWD/build/engines" \
  node --test --test-reporter=tap "$@"
