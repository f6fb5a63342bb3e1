#!/usr/bin/env bash
# Builds `quench` at an earlier commit in its own worktree under /tmp, for
# pack_bench --earlier, and prints the binary's path.
#
#   bench/pack/earlier.sh COMMIT
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 COMMIT" >&2
  exit 2
fi
cd "$(dirname "$0")/../.."
commit=$(git rev-parse --short "$1")
tree=/tmp/quench-earlier-$commit
if [ ! -d "$tree" ]; then
  git worktree add --detach "$tree" "$commit" >/dev/null
fi
(cd "$tree" && cmake --preset release >/dev/null && cmake --build --preset release --target quench >/dev/null)
echo "$tree/build/release/host/tool/quench"
