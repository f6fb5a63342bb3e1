#!/usr/bin/env bash
# Runs every shell and TOML block of README.md, in order, as a reader would
# type them at the top of a fresh checkout: in a copy of the source tree
# (without build trees), with a private HOME, and with scripts/install.sh's
# default prefix staged under a temporary DESTDIR that is put on PATH,
# PKG_CONFIG_PATH and PYTHONPATH. A TOML block is written to quench.toml in
# the current folder at that point. A block right after a line
# `<!-- readme-test: skip (REASON) -->` is not run (the test command itself,
# one that changes the system); it is listed. Any failing command fails the run,
# naming the README line of its block.
# Usage: scripts/test-readme.sh [README]   (default: README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
readme=$(realpath "${1:-README.md}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/home" "$work/stage" "$work/checkout"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - . | tar -C "$work/checkout" -xf -

/usr/bin/python3 - "$readme" "$work/readme.sh" <<'PY'
import re, sys
readme, script = sys.argv[1], sys.argv[2]
lines = open(readme, encoding="utf-8").read().split("\n")
out = ["set -eEuo pipefail", "trap 'echo \"error: README.md:$readme_line: the block starting here failed\" >&2' ERR"]
skipped, run, i = [], 0, 0
while i < len(lines):
    fence = re.match(r"^```(\w*)\s*$", lines[i])
    if not fence:
        i += 1
        continue
    kind, start = fence.group(1), i + 1
    j = i + 1
    while j < len(lines) and lines[j] != "```":
        j += 1
    body = lines[i + 1:j]
    previous = next((lines[k] for k in range(i - 1, -1, -1) if lines[k].strip()), "")
    skip = re.match(r"^<!-- readme-test: skip \((.*)\) -->$", previous)
    if kind in ("sh", "toml"):
        if skip:
            skipped.append("README.md:%d (%s)" % (start, skip.group(1)))
        elif kind == "sh":
            out += ["readme_line=%d" % start, 'echo "+ README.md:%d" >&2' % start] + body
            run += 1
        else:
            out += ["readme_line=%d" % start, "cat > quench.toml <<'QUENCH_README_TOML'"] + body + ["QUENCH_README_TOML"]
            run += 1
    i = j + 1
open(script, "w").write("\n".join(out) + "\n")
print("README blocks: %d to run" % run)
for s in skipped:
    print("not run: " + s)
PY

python_dir=$(/usr/bin/python3 -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
staged=$work/stage/usr/local
(cd "$work/checkout" &&
  HOME=$work/home DESTDIR=$work/stage PATH="$staged/bin:$PATH" PKG_CONFIG_PATH="$staged/lib/pkgconfig" \
  PYTHONPATH="$staged/lib/$python_dir/dist-packages" bash "$work/readme.sh")
echo "README blocks passed"
