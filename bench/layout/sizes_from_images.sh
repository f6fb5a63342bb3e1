#!/usr/bin/env bash
# Writes the trimmed sizes of the distinct sprites under a folder of PNGs, one
# "w h" per line, for layout_bench: `quench pack` trims and merges duplicates,
# and every distinct frame of its data file is one sprite.
#
#   bench/layout/sizes_from_images.sh QUENCH_BINARY IMAGE_FOLDER OUT_FILE
#
# Real sets for the bench, e.g. Debian's hedgewars-data:
#   bench/layout/sizes_from_images.sh build/release/host/tool/quench \
#       /usr/share/games/hedgewars/Data/Graphics build/hedgewars.sizes
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 QUENCH_BINARY IMAGE_FOLDER OUT_FILE" >&2
  exit 2
fi
quench=$1 images=$2 out=$3
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
"$quench" pack "$images" -o "$scratch/atlas" --max-size 16384 --format json-array >/dev/null
python3 - "$scratch/atlas" "$out" <<'PY'
import json, pathlib, sys
seen, sizes = set(), []
for data in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    for frame in json.loads(data.read_text())["frames"]:
        f = frame["frame"]
        key = (data.name, f["x"], f["y"])
        if f["w"] == 0 or key in seen:
            continue
        seen.add(key)
        w, h = (f["h"], f["w"]) if frame.get("rotated") else (f["w"], f["h"])
        sizes.append(f"{w} {h}\n")
pathlib.Path(sys.argv[2]).write_text("".join(sizes))
PY
echo "$(wc -l < "$out") sprites in $out"
