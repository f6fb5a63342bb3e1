#!/usr/bin/env python3
"""Writes the bundled example sprites in samples/sprites/.

Only the standard library is used (zlib, struct), and the output is the same
bytes on every run: rerun it after changing a sprite and commit the result.
Usage: scripts/make-samples.py [OUTDIR]   (default: samples/sprites)
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, color_type, bit_depth, rows, plte=None, trns=None):
    """rows: one bytes object per row, already packed as the PNG stores it."""
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))
    if plte is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    return out


def rgba_rows(width, height, pixel):
    return [b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)]


def hero(x, y):
    # A figure with transparent margins: opaque from (5, 3) to (17, 28).
    if 5 <= x <= 17 and 3 <= y <= 28:
        head = (x - 11) ** 2 + (y - 7) ** 2 <= 16
        body = 7 <= x <= 15 and 11 <= y <= 28
        arm = y in (14, 15) and (x == 5 or x == 17 or 6 <= x <= 16)
        if head or body or arm:
            return (200 - 4 * y, 120 + 3 * x, 60, 255)
    return (0, 0, 0, 0)


def shadow(x, y):
    # Grey + alpha: a soft ellipse whose outermost pixels have alpha 1.
    d = ((x - 8) / 7.0) ** 2 + ((y - 5) / 3.0) ** 2
    if d > 1.0:
        return (0, 0)
    alpha = 1 if d > 0.8 else int(160 * (1.0 - d)) + 1
    return (20, alpha)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "samples", "sprites")
    os.makedirs(os.path.join(out, "fx"), exist_ok=True)
    files = {}

    # RGBA 8-bit with transparent margins, odd size.
    files["hero.png"] = png(23, 31, 6, 8, rgba_rows(23, 31, hero))

    # RGBA, fully transparent (colour bytes set, alpha 0: still empty).
    files["empty.png"] = png(9, 7, 6, 8, rgba_rows(9, 7, lambda x, y: (255, 255, 255, 0)))

    # RGB without alpha: every pixel opaque.
    files["crate.png"] = png(15, 9, 2, 8, rgba_rows(15, 9, lambda x, y: (120 + x, 80 + y, 40)[:3]))

    # Palette, 4-bit, with tRNS: index 0 transparent, a ring from (2, 3) to (10, 11).
    plte = [(0, 0, 0), (250, 200, 40), (200, 150, 20), (255, 255, 255)]
    def coin(x, y):
        d = (x - 6) ** 2 + (y - 7) ** 2
        return 0 if d > 16 else (3 if d <= 1 else (1 if d <= 9 else 2))
    coin_rows = []
    for y in range(14):
        idx = [coin(x, y) for x in range(13)] + [0]  # pad to whole bytes
        coin_rows.append(bytes((idx[i] << 4) | idx[i + 1] for i in range(0, 14, 2)))
    files["coin.png"] = png(13, 14, 3, 4, coin_rows, plte=plte, trns=b"\x00")

    # Grey 8-bit with a tRNS key: grey 0 is transparent; a bar at x 2..7, y 4..5.
    files["rune.png"] = png(10, 10, 0, 8,
                            [bytes(180 if 2 <= x <= 7 and 4 <= y <= 5 else 0 for x in range(10)) for y in range(10)],
                            trns=struct.pack(">H", 0))

    # RGBA 16-bit: a gem in the middle. The corner pixel's alpha is 0x00ff of
    # 0xffff: rounded to 8 bits it is 1 (its high byte would say 0), so it counts.
    def gem(x, y):
        if x == 0 and y == 0:
            return (0xFFFF, 0, 0, 0x00FF)
        inside = 3 <= x <= 8 and 2 <= y <= 16 and abs(x - 5.5) * 5 <= (16 - y) + 3
        return (0x3000 + 0x400 * x, 0x8000, 0xFFFF - 0x800 * y, 0xFFFF) if inside else (0, 0, 0, 0)
    files["gem16.png"] = png(11, 19, 6, 16,
                             [b"".join(struct.pack(">HHHH", *gem(x, y)) for x in range(11)) for y in range(19)])

    # In a subfolder: grey + alpha, and a single pixel.
    files["fx/shadow.png"] = png(17, 11, 4, 8, [b"".join(bytes(shadow(x, y)) for x in range(17)) for y in range(11)])
    files["fx/spark.png"] = png(1, 1, 6, 8, [bytes((255, 255, 0, 1))])

    for name, data in sorted(files.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("wrote %d sprites to %s" % (len(files), os.path.normpath(out)))


if __name__ == "__main__":
    main()
