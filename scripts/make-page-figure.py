#!/usr/bin/env python3
"""Draws docs/atlas-page.png: one atlas page as quench packs it, magnified,
over a checkerboard (transparency) with every frame outlined.

Usage: scripts/make-page-figure.py [QUENCH] [OUT.png]
(defaults: build/release/host/tool/quench and docs/atlas-page.png)

The sprites are generated (discs, rings and diamonds of many sizes in
transparent margins, a few animation frames), packed with trimming and
rotation into one json-hash atlas. Standard library only.
"""
import importlib.util
import json
import math
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
ZOOM = 2
_spec = importlib.util.spec_from_file_location("bleed", os.path.join(ROOT, "scripts/make-bleed-figure.py"))
_bleed = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_bleed)
png_bytes, read_rgba_png = _bleed.png_bytes, _bleed.read_rgba_png


def sprite(rng, kind, side):
    """A side x side RGBA sprite with a transparent margin and a soft edge."""
    margin = rng.randint(1, max(1, side // 5))
    colour = [rng.randint(40, 230) for _ in range(3)]
    c, r = (side - 1) / 2, side / 2 - margin
    rows = []
    for y in range(side):
        row = []
        for x in range(side):
            dx, dy = x - c, y - c
            if kind == "disc":
                d = r - math.hypot(dx, dy)
            elif kind == "ring":
                d = min(r - math.hypot(dx, dy), math.hypot(dx, dy) - r * 0.5)
            else:
                d = (r - abs(dx) - abs(dy)) * 0.7
            a = max(0, min(255, int(d * 128 + 128)))
            shade = 0.6 + 0.4 * (1 - y / side)
            row += [int(v * shade) for v in colour] + [a] if a else [0, 0, 0, 0]
        rows.append(row)
    return side, side, rows


def main():
    quench = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/host/tool/quench"))
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs/atlas-page.png")
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as folder:
        art = os.path.join(folder, "art")
        os.mkdir(art)
        for i in range(60):
            kind = rng.choice(["disc", "ring", "diamond"])
            side = rng.choice([8, 12, 16, 24, 32, 48, 64]) + rng.randint(0, 7)
            w, h, rows = sprite(rng, kind, side)
            with open(os.path.join(art, "%s_%02d.png" % (kind, i)), "wb") as f:
                f.write(png_bytes(w, h, rows))
        subprocess.run([quench, "pack", art, "-o", os.path.join(folder, "out"), "--rotate", "--padding", "1"],
                       check=True)
        data = json.load(open(os.path.join(folder, "out", "atlas.json")))
        w, h, page = read_rgba_png(os.path.join(folder, "out", "atlas.png"))
    out = []
    for y in range(h * ZOOM):
        row = []
        for x in range(w * ZOOM):
            back = 236 if ((x // 8) + (y // 8)) % 2 else 250
            p = page[y // ZOOM][(x // ZOOM) * 4:(x // ZOOM) * 4 + 4]
            a = p[3] / 255
            row += [int(p[i] * a + back * (1 - a)) for i in range(3)] + [255]
        out.append(row)
    for frame in data["frames"].values():
        f = frame["frame"]
        fw, fh = (f["h"], f["w"]) if frame["rotated"] else (f["w"], f["h"])
        x0, y0, x1, y1 = f["x"] * ZOOM, f["y"] * ZOOM, (f["x"] + fw) * ZOOM - 1, (f["y"] + fh) * ZOOM - 1
        for x in range(x0, x1 + 1):
            for y in (y0, y1):
                out[y][x * 4:x * 4 + 4] = [220, 40, 90, 255]
        for y in range(y0, y1 + 1):
            for x in (x0, x1):
                out[y][x * 4:x * 4 + 4] = [220, 40, 90, 255]
    with open(target, "wb") as f:
        f.write(png_bytes(w * ZOOM, h * ZOOM, out))
    print("wrote %s (%dx%d page, %d frames)" % (os.path.relpath(target), w, h, len(data["frames"])))


if __name__ == "__main__":
    main()
