#!/usr/bin/env python3
"""Incremental builds of a generated project, as ratios of a full build in the
same run: a rebuild with nothing changed, and one with one sprite changed.

    bench/pack/incremental.py [COUNT]        (default 5000 sprites)

Builds the tool (release preset), writes COUNT noise sprites (sides 8..128,
transparent margins) and a one-atlas quench.toml under
build/bench-incremental/, then times `quench build` end to end, median of
several runs each:
  full       --no-cache: decode, trim, lay out, compose, encode, write
  first      the first build with the cache, which also writes it
  no-op      nothing changed: a stat per input and the outputs
  one change one sprite rewritten, keeping its trimmed size (the remembered
             layout is reused) or with a new size (the layout is searched, or
             with --stable-layout the others stay and it goes in free space)
Targets: no-op <= 2% of full, one change <= 40% of full.
"""
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "build", "release", "host", "tool", "quench")
WORK = os.path.join(ROOT, "build", "bench-incremental")


def png_bytes(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")


def sprite(rng, shape=None):
    """A noise sprite and its shape (sides and margins); the shape is drawn
    unless given, the noise always is."""
    if shape is None:
        w, h = rng.randint(8, 128), rng.randint(8, 128)
        shape = (w, h, rng.randint(0, w // 4), rng.randint(0, w // 4), rng.randint(0, h // 4), rng.randint(0, h // 4))
    w, h, left, right, top, bottom = shape
    pixels = bytearray(w * h * 4)
    noise = rng.randbytes(w * h * 4)
    for y in range(top, h - bottom):
        start, end = (y * w + left) * 4, (y * w + w - right) * 4
        pixels[start:end] = noise[start:end]
        pixels[start + 3:end:4] = b"\xff" * ((end - start) // 4)
    return shape, png_bytes(w, h, bytes(pixels))


def timed(args):
    start = time.perf_counter()
    run = subprocess.run([TOOL] + args, cwd=WORK, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"quench {' '.join(args)} failed:\n{run.stderr}")
    return seconds, run.stdout.strip()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", "quench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "sprites"))
    rng = random.Random(20261221)
    shapes = []
    for i in range(count):
        shape, data = sprite(rng)
        shapes.append(shape)
        with open(os.path.join(WORK, "sprites", f"sprite{i:05d}.png"), "wb") as f:
            f.write(data)
    with open(os.path.join(WORK, "quench.toml"), "w") as f:
        f.write('[[atlas]]\nname = "bench"\ninputs = "sprites"\noutput = "out"\n')
    # Stamps are trusted once they are older than the last build by a file
    # time tick; let the fresh files settle as an artist's would have.
    time.sleep(0.2)

    full = statistics.median(timed(["build", "--no-cache"])[0] for _ in range(3))
    shutil.rmtree(os.path.join(WORK, ".quench-cache"), ignore_errors=True)
    first, line = timed(["build"])
    print(f"# {count} sprites: {line}")
    noop_times = []
    for _ in range(5):
        seconds, line = timed(["build"])
        assert line == "bench: up to date", line
        noop_times.append(seconds)
    noop = statistics.median(noop_times)
    def one_change(k, same_size, extra=()):
        i = (k * 7919 + (0 if same_size else 1)) % count
        w, h, left, right, top, bottom = shapes[i]
        # New pixels; the trimmed size kept, or grown by one margin pixel.
        shape = shapes[i]
        if not same_size:
            margins = [left, right, top, bottom]
            grow = next(j for j in range(4) if margins[j] > 0)
            margins[grow] -= 1
            shape = (w, h, *margins)
        _, data = sprite(random.Random(k), shape)
        with open(os.path.join(WORK, "sprites", f"sprite{i:05d}.png"), "wb") as f:
            f.write(data)
        seconds, line = timed(["build", *extra])
        assert "(1 decoded)" in line, line
        occupancy[extra] = line.split("occupancy ")[1].split(",")[0]
        return seconds

    occupancy = {}
    change_same = statistics.median(one_change(k, True) for k in range(3))
    change = statistics.median(one_change(k, False) for k in range(3))
    stable = statistics.median(one_change(k + 3, False, ("--stable-layout",)) for k in range(3))
    print(f"full build (no cache)     {full * 1000:8.1f} ms  1.000")
    print(f"first build (writes cache){first * 1000:8.1f} ms  {first / full:.3f}")
    print(f"no-op rebuild             {noop * 1000:8.1f} ms  {noop / full:.3f}  (target <= 0.02)")
    print(f"one sprite changed, same size {change_same * 1000:8.1f} ms  {change_same / full:.3f}  (layout reused)")
    print(f"one sprite changed, new size  {change * 1000:8.1f} ms  {change / full:.3f}  (target <= 0.40)")
    print(f"one sprite changed, new size, --stable-layout {stable * 1000:8.1f} ms  {stable / full:.3f}  "
          f"(occupancy {occupancy[('--stable-layout',)]} against {occupancy[()]} searched)")
    ok = noop / full <= 0.02 and change / full <= 0.40
    print("targets met" if ok else "TARGETS MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
