#!/usr/bin/python3
"""Every benchmark in one run, on the same generated images, as ratios.

    cmake --preset bench && cmake --build --preset bench && /usr/bin/python3 bench/side_by_side.py [build/bench]

Tight rect: each figure is throughput over the read-every-byte loop measured
in the same run (1.0 = the speed of reading every pixel once). Pillow and numpy
run here on the images tight_rect_bench dumps. Blit (when blit_bench is built):
throughput over memcpy per row. Parallel-for: speed-up over one worker, beside
the all-core over single-core read bandwidth.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bench")
BIN = os.path.join(BUILD, "bench")


def run_json(binary, *flags):
    # A file, not stdout: a benchmark may print its own tables to the console.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([os.path.join(BIN, binary), "--benchmark_out=" + out.name, "--benchmark_out_format=json",
                        *flags], check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    rates = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        rates[name.split("/min_time")[0].split("/real_time")[0]] = b.get("bytes_per_second", 0.0)
    return rates


def load_sets(directory):
    sets = {}
    for f in sorted(os.listdir(directory)):
        if f.endswith(".txt"):
            name = f[:-4]
            w, h, n = map(int, open(os.path.join(directory, f)).read().split())
            raw = np.fromfile(os.path.join(directory, name + ".rgba"), dtype=np.uint8)
            sets[name] = (w, h, n, raw.reshape(n, h, w, 4))
    return sets


def numpy_bbox(img):
    alpha = img[:, :, 3]
    rows = np.flatnonzero(alpha.any(axis=1))
    if rows.size == 0:
        return None
    cols = np.flatnonzero(alpha.any(axis=0))
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1


def best_rate(fn, nbytes, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return nbytes / best


def main():
    shapes = ["sprites64_cold", "sprites64_hot", "sprites256", "one_pixel_4096", "full_4096", "empty_4096"]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([os.path.join(BIN, "tight_rect_bench"), "--dump-images=" + tmp], check=True)
        # Interleaved repetitions, medians: on a shared machine the load drifts
        # within a run, and back-to-back repetitions of one benchmark would
        # each see a different machine than its baseline.
        native = run_json("tight_rect_bench", "--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                          "--benchmark_enable_random_interleaving=true")
        sets = load_sets(tmp)
        python = {}
        for name, (w, h, n, pixels) in sets.items():
            images = [Image.frombuffer("RGBA", (w, h), pixels[i].tobytes(), "raw", "RGBA", 0, 1) for i in range(n)]
            nbytes = pixels.nbytes
            python[("pillow", name)] = best_rate(lambda: [im.getchannel("A").getbbox() for im in images], nbytes)
            python[("numpy", name)] = best_rate(lambda: [numpy_bbox(pixels[i]) for i in range(n)], nbytes)

    impls = ["checked_body", "library", "one_pass", "one_pass_wide", "edges_inward", "opencv", "pillow", "numpy"]
    print("\ntight rect, single thread: throughput / read-every-byte (same run)")
    print("%-14s" % "" + "".join("%16s" % s for s in shapes))
    for impl in impls:
        row = []
        for s in shapes:
            base = native.get("tight_rect/read_every_byte/" + s, 0.0)
            rate = python.get((impl, s)) or native.get("tight_rect/%s/%s" % (impl, s), 0.0)
            row.append("%16.3f" % (rate / base) if rate and base else "%16s" % "-")
        print("%-14s" % impl + "".join(row))
    print("%-14s" % "read GB/s" + "".join("%16.1f" % (native.get("tight_rect/read_every_byte/" + s, 0) / 1e9)
                                          for s in shapes))

    if os.path.exists(os.path.join(BIN, "blit_bench")):
        blit = run_json("blit_bench", "--benchmark_repetitions=3")
        print("\nblit: throughput / memcpy per row (same run)")
        print("%-8s %6s %10s %10s" % ("where", "width", "library", "per-pixel"))
        for where in ("cache", "cache1m", "dram", "dram16m"):
            for width in (16, 64, 256, 1024, 4096):
                key = lambda impl: "blit/%s/%s/%d" % (impl, where, width)
                base = blit.get(key("memcpy_per_row"), 0.0)
                if base:
                    print("%-8s %6d %10.3f %10.3f" % (where, width, blit.get(key("library"), 0) / base,
                                                        blit.get(key("per_pixel"), 0) / base))

    par = run_json("parallel_bench")
    print("\nparallel-for: speed-up over 1 worker (library) and read bandwidth scaling (same run)")
    for s in ("sprites64_cold", "sprites64_hot"):
        threads = sorted({int(k.rsplit("/", 1)[1]) for k in par if ("/" + s + "/") in k})
        lib1, read1 = par["parallel/library/%s/1" % s], par["parallel/read_every_byte/%s/1" % s]
        for t in threads:
            lib, read = par["parallel/library/%s/%d" % (s, t)], par["parallel/read_every_byte/%s/%d" % (s, t)]
            print("%-16s %3d workers  speed-up %6.2f  (%.2f of N)  read scaling %6.2f  vs read limit %5.2f"
                  % (s, t, lib / lib1, lib / lib1 / t, read / read1, lib / read))


if __name__ == "__main__":
    main()
