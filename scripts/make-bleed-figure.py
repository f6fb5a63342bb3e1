#!/usr/bin/env python3
"""Draws docs/alpha-bleed.png: one sprite packed by quench for an engine that
filters straight alpha (--format spine) without and with its default alpha
bleeding, magnified as such an engine draws the texture under linear
filtering and blended over a light background, and prints the rim each
drawing shows: how far any channel falls below both the sprite's colour and
the background (0 or 1 step is no rim; rounding alone gives 1).

Usage: scripts/make-bleed-figure.py [QUENCH] [OUT.png]
(defaults: build/release/host/tool/quench and docs/alpha-bleed.png)

Bilinear filtering interpolates colour and alpha separately, so where a
sprite's edge meets transparent pixels their colour (black, when cleared)
is mixed in and shows as a dark rim. With bleeding, those pixels carry the
colour of the nearest visible ones and the rim is gone. Standard library only.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SIZE = 20        # sprite side, pixels
ZOOM = 7         # magnification of the drawing
BACKGROUND = (205, 218, 232)


def png_bytes(w, h, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    def sub(row):  # PNG filter 1: each byte minus the one a pixel before
        row = bytes(row)
        return b"\1" + bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(len(row)))
    raw = b"".join(sub(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_rgba_png(path):
    """An 8-bit RGBA, non-interlaced PNG (what quench writes) as rows of bytes."""
    data = open(path, "rb").read()
    at, idat, w, h = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6, "expected RGBA8"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows


def sprite_rows():
    """A warm, soft-edged blob; transparent pixels hold white, as many
    painting tools leave them."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            d = math.hypot(x + 0.5 - SIZE / 2, (y + 0.5 - SIZE / 2) * 1.25)
            a = max(0.0, min(1.0, (SIZE * 0.4 - d) / 1.5 + 0.5))
            if a == 0:
                row += [255, 255, 255, 0]
            else:
                row += [250, 190 - 4 * y, 40, round(a * 255)]
        rows.append(row)
    return rows


def sprite_colour(y):
    """The colour sprite_rows gives row y (clamped to the sprite)."""
    y = min(max(y, 0), SIZE - 1)
    return (250, 190 - 4 * y, 40)


def draw(page, frame):
    """The frame magnified ZOOM times with bilinear filtering of straight
    colour and alpha (clamped to the page), blended over the background;
    returns the drawing and its rim."""
    w, h, rows = page
    fx, fy, fw, fh = frame["x"], frame["y"], frame["w"], frame["h"]

    def texel(x, y):
        x, y = min(max(x, 0), w - 1), min(max(y, 0), h - 1)
        return rows[y][4 * x:4 * x + 4]

    out, rim = [], 0
    for oy in range(fh * ZOOM):
        line = []
        for ox in range(fw * ZOOM):
            u, v = fx + (ox + 0.5) / ZOOM - 0.5, fy + (oy + 0.5) / ZOOM - 0.5
            x0, y0 = math.floor(u), math.floor(v)
            tx, ty = u - x0, v - y0
            c = [0.0] * 4
            for (dx, dy, wt) in ((0, 0, (1 - tx) * (1 - ty)), (1, 0, tx * (1 - ty)), (0, 1, (1 - tx) * ty), (1, 1, tx * ty)):
                p = texel(x0 + dx, y0 + dy)
                for k in range(4):
                    c[k] += wt * p[k]
            a = c[3] / 255
            drawn = [round(c[k] * a + BACKGROUND[k] * (1 - a)) for k in range(3)]
            # A blend of the two sprite rows under the sample and the background never falls below all three.
            rows_y = (y0 - fy, y0 + 1 - fy)
            lower = [min(BACKGROUND[k], *(sprite_colour(r)[k] for r in rows_y)) for k in range(3)]
            if a > 0:
                rim = max(rim, max(lower[k] - drawn[k] for k in range(3)))
            line += drawn + [255]
        out.append(line)
    return out, rim


def pack(quench, folder, options):
    out = os.path.join(folder, "out-" + str(len(os.listdir(folder))))
    subprocess.run([quench, "pack", "blob.png", "-o", out, "--format", "spine", "--trim", "none", "--padding", "4"]
                   + options, check=True, cwd=folder)
    # The region's "bounds: x, y, w, h" line in the .atlas.
    bounds = next(line for line in open(os.path.join(out, "atlas.atlas")) if line.strip().startswith("bounds:"))
    x, y, w, h = (int(v) for v in bounds.split(":")[1].split(","))
    return draw(read_rgba_png(os.path.join(out, "atlas.png")), {"x": x, "y": y, "w": w, "h": h})


def main():
    quench = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/host/tool/quench"))
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs/alpha-bleed.png")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "blob.png"), "wb") as f:
            f.write(png_bytes(SIZE, SIZE, sprite_rows()))
        before, rim_before = pack(quench, folder, ["--alpha-bleed", "0"])
        after, rim_after = pack(quench, folder, [])
    gap = 6
    rows = []
    for y in range(len(before)):
        rows.append(before[y] + [255, 255, 255, 255] * gap + after[y])
    with open(target, "wb") as f:
        f.write(png_bytes(len(rows[0]) // 4, len(rows), rows))
    print("wrote %s (left: --alpha-bleed 0, rim %d steps; right: the default, rim %d steps)"
          % (os.path.relpath(target), rim_before, rim_after))


if __name__ == "__main__":
    main()
