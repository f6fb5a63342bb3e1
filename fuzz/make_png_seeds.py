#!/usr/bin/env python3
"""Writes the PNG seeds of corpus/png_fuzzer: one small image of each colour
type and depth, plain and interlaced, after the fuzzer's mode byte (0: CRCs as
they stand, 1: CRCs repaired). Rerun after changing the list; the output is
deterministic."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "png_fuzzer")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def samples(width, height, channels, depth):
    rows = []
    for y in range(height):
        bits = "".join(format((x * 7 + y * 13 + c * 5) % (1 << depth), "0%db" % depth)
                       for x in range(width) for c in range(channels))
        bits += "0" * (-len(bits) % 8)
        rows.append(int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b"")
    return rows


def main():
    os.makedirs(HERE, exist_ok=True)
    seeds = {
        "grey1": png(5, 3, 1, 0, samples(5, 3, 1, 1)),
        "grey8_trns": png(4, 4, 8, 0, samples(4, 4, 1, 8), extra=chunk(b"tRNS", b"\x00\x07")),
        "grey16": png(3, 2, 16, 0, samples(3, 2, 1, 16)),
        "rgb8": png(4, 3, 8, 2, samples(4, 3, 3, 8)),
        "palette4_trns": png(6, 2, 4, 3, samples(6, 2, 1, 4),
                             extra=chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", b"\x00\x80")),
        "grey_alpha8": png(3, 3, 8, 4, samples(3, 3, 2, 8)),
        "rgba8": png(8, 2, 8, 6, samples(8, 2, 4, 8)),
        "rgba16": png(2, 2, 16, 6, samples(2, 2, 4, 16)),
        "rgba8_9x9": png(9, 9, 8, 6, samples(9, 9, 4, 8)),
    }
    # Interlaced: Adam7 passes of an 8x8 RGBA image, each pass's rows filtered with type 0.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, 8, dy):
            row = b"".join(bytes(((x * 3 + y) % 256, 0, 0, (x * y) % 256)) for x in range(x0, 8, dx))
            raw += b"\x00" + row
    ihdr = struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 1)
    seeds["rgba8_adam7"] = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) +
                            chunk(b"IEND", b""))
    # A header that claims more pixels than the limits allow.
    seeds["huge_header"] = png(1, 1, 8, 6, samples(1, 1, 4, 8))[:16] + struct.pack(">II", 100000, 100000) + \
        png(1, 1, 8, 6, samples(1, 1, 4, 8))[24:]
    for name, data in seeds.items():
        for mode in (0, 1):
            with open(os.path.join(HERE, "%s_%d" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + data)


if __name__ == "__main__":
    main()
