#!/usr/bin/env bash
# Runs every shell and TOML block of README.md, in order, as a reader would
# type them at the top of a fresh checkout: in a copy of the source tree
# (without build trees), with a private HOME, and with scripts/install.sh's
# default prefix staged under a temporary DESTDIR that is put on PATH,
# PKG_CONFIG_PATH and PYTHONPATH. A TOML block is written to quench.toml in
# the current folder at that point. A block right after a line
# `<!-- readme-test: skip (REASON) -->` is not run (the test command itself,
# the benchmarks), nor one after `<!-- readme-test: system (REASON) -->` (it
# installs into the system); both are listed. Any failing command fails the
# run, naming the README line of its block.
# With --here (on a fresh machine: a new user's first hour), the blocks run
# as written in this checkout itself, with the real HOME, PATH and prefix, the
# `system` ones included.
# Usage: scripts/test-readme.sh [--here] [README]   (default: README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
here=false
if [ "${1:-}" = --here ]; then
  here=true
  shift
fi
readme=$(realpath "${1:-README.md}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The blocks, in order, as one script (awk: nothing beyond a bare system).
awk -v here="$here" -v script="$work/readme.sh" '
  BEGIN {
    print "set -eEuo pipefail" > script
    print "trap '\''echo \"error: README.md:$readme_line: the block starting here failed\" >&2'\'' ERR" > script
    # As root on a system without sudo, "sudo CMD" is CMD (the README says so).
    print "if [ \"$(id -u)\" -eq 0 ] && ! command -v sudo >/dev/null; then sudo() { \"$@\"; }; fi" > script
    run = 0
  }
  inblock && $0 == "```" { inblock = 0; if (kind == "toml") print "QUENCH_README_TOML" > script; next }
  inblock { if (keep) print > script; next }
  /^```/ {
    inblock = 1; kind = substr($0, 4); start = NR + 1
    keep = (kind == "sh" || kind == "toml")
    if (keep && match(previous, /^<!-- readme-test: (skip|system) \(.*\) -->$/)) {
      marker = previous; sub(/^<!-- readme-test: /, "", marker); sub(/ -->$/, "", marker)
      if (!(here == "true" && marker ~ /^system/)) { keep = 0; print "not run: README.md:" start " (" marker ")" }
    }
    if (keep) {
      run++
      print "readme_line=" start > script
      if (kind == "sh") print "echo \"+ README.md:" start "\" >&2" > script
      else print "cat > quench.toml <<'\''QUENCH_README_TOML'\''" > script
    }
    next
  }
  /[^ \t]/ { previous = $0 }
  END { print "README blocks: " run " to run" }
' "$readme"

if $here; then
  bash "$work/readme.sh"
  echo "README blocks passed"
  exit 0
fi

mkdir "$work/home" "$work/stage" "$work/checkout"
# The tracked files when this is a git checkout (what a reader's fresh clone
# holds, without what an earlier run of these blocks left); else the tree.
if command -v git >/dev/null && git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z | tar -C "$source_dir" --null -T - -cf - | tar -C "$work/checkout" -xf -
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - . | tar -C "$work/checkout" -xf -
fi
python_dir=$(/usr/bin/python3 -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
staged=$work/stage/usr/local
(cd "$work/checkout" &&
  HOME=$work/home DESTDIR=$work/stage PATH="$staged/bin:$PATH" PKG_CONFIG_PATH="$staged/lib/pkgconfig" \
  PYTHONPATH="$staged/lib/$python_dir/dist-packages" bash "$work/readme.sh")
echo "README blocks passed"

# The install command with a prefix that is not on PATH (the tree is built by
# now): it says the line to add, and the tool there runs.
said=$(cd "$work/checkout" && HOME=$work/home scripts/install.sh "$work/elsewhere" 2>&1)
grep -qF "note: $work/elsewhere/bin is not on your PATH; add it with: export PATH=\"$work/elsewhere/bin:\$PATH\"" <<<"$said" ||
  { echo "error: install.sh to a prefix off PATH did not say so: $said" >&2; exit 1; }
"$work/elsewhere/bin/quench" --version >/dev/null
echo "install.sh to a prefix off PATH: the PATH line printed"
