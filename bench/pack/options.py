#!/usr/bin/env python3
"""The speed cost of each pixel option of `quench pack`, as a ratio to the
default job on the same sprites, measured in the same run.

Usage: bench/pack/options.py QUENCH [SPRITES] [REPEATS]
(bench/pack/options.sh builds the tool and runs this.)

The sprites are generated: sides 8..128, an ellipse with a soft rim inside
transparent margins, colour left under part of the transparent pixels (as
painting tools do), and for each sprite a normal map beside it (NAME_n.png) for --maps.
Each configuration runs REPEATS times, interleaved with the others so that
load on the machine spreads evenly; the medians of wall time and of CPU time
(less sensitive to other work on a shared machine) count.
"""
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def png_bytes(w, h, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + pixels[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def make_sprites(folder, count):
    rng = random.Random(17)
    for i in range(count):
        w, h = rng.randint(8, 128), rng.randint(8, 128)
        left, top = rng.randint(0, w // 4), rng.randint(0, h // 4)
        right, bottom = rng.randint(0, w // 4), rng.randint(0, h // 4)
        base = bytes(rng.getrandbits(8) for _ in range(16))
        sprite, normal = bytearray(w * h * 4), bytearray(w * h * 4)
        for y in range(h):
            for x in range(w):
                o = (y * w + x) * 4
                # An ellipse in the content box: the box's corners stay
                # transparent inside the trimmed rectangle, with a soft rim.
                cw, ch = max(1, w - left - right), max(1, h - top - bottom)
                dx, dy = (x + 0.5 - left - cw / 2) / (cw / 2), (y + 0.5 - top - ch / 2) / (ch / 2)
                d = dx * dx + dy * dy
                a = 255 if d <= 0.8 else 96 if d <= 1.0 else 0
                colour = base[(x * 3 + y) % 16], base[(x + y * 5) % 16], base[(x ^ y) % 16]
                if a or (x + y) % 3 == 0:
                    sprite[o:o + 4] = bytes((*colour, a))
                normal[o:o + 4] = bytes((128 + (x - w // 2) % 64, 128 + (y - h // 2) % 64, 255, 255))
        with open(os.path.join(folder, "s%04d.png" % i), "wb") as f:
            f.write(png_bytes(w, h, bytes(sprite)))
        with open(os.path.join(folder, "s%04d_n.png" % i), "wb") as f:
            f.write(png_bytes(w, h, bytes(normal)))


CONFIGS = [
    ("default (json-hash: no bleed, cleared)", []),
    ("--alpha-bleed 0 --clear-transparent off", ["--alpha-bleed", "0", "--clear-transparent", "off"]),
    ("--alpha-bleed 1 (spine's and libgdx's default)", ["--alpha-bleed", "1"]),
    ("--alpha-bleed 4", ["--alpha-bleed", "4"]),
    ("--alpha-bleed 16", ["--alpha-bleed", "16"]),
    ("--premultiply", ["--premultiply"]),
    ("--alpha-threshold 100", ["--alpha-threshold", "100"]),
    ("--trim-margin 2", ["--trim-margin", "2"]),
    ("--scale 1,0.5", ["--scale", "1,0.5"]),
    ("--scale 0.5", ["--scale", "0.5"]),
    ("--image-format webp (lossless)", ["--image-format", "webp"]),
    ("--image-format webp --webp-quality 80", ["--image-format", "webp", "--webp-quality", "80"]),
    ("--maps _n", ["--maps", "_n", "--format", "phaser3"]),
]


def main():
    quench = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    scratch = tempfile.mkdtemp(prefix="quench-options-")
    try:
        sprites = os.path.join(scratch, "sprites")
        os.mkdir(sprites)
        make_sprites(sprites, count)
        only = os.path.join(scratch, "only")
        os.mkdir(only)
        for f in os.listdir(sprites):
            if not f.endswith("_n.png"):
                os.link(os.path.join(sprites, f), os.path.join(only, f))
        times = {name: [] for name, _ in CONFIGS}
        cpu = {name: [] for name, _ in CONFIGS}
        for r in range(repeats):
            for name, options in CONFIGS:
                # Only the --maps run sees the _n files; the others pack the
                # sprites alone.
                args = [quench, "pack", sprites, "-o", os.path.join(scratch, "out")] + options
                if "--maps" not in options:
                    args[2] = only
                used = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                subprocess.run(args, check=True)
                times[name].append(time.perf_counter() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[name].append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
                shutil.rmtree(os.path.join(scratch, "out"))
        base = statistics.median(times[CONFIGS[0][0]])
        baseCpu = statistics.median(cpu[CONFIGS[0][0]])
        print("%d sprites, %d runs each, medians; CPU = user + system time of all threads" % (count, repeats))
        print("| configuration | wall time | ratio | CPU time | ratio |")
        print("|---|---|---|---|---|")
        for name, _ in CONFIGS:
            t, c = statistics.median(times[name]), statistics.median(cpu[name])
            print("| %s | %.3f s | %.2f | %.2f s | %.2f |" % (name, t, t / base, c, c / baseCpu))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
