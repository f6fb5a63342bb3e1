"""The installed Python module: run with the installed package on PYTHONPATH,
QUENCH_SAMPLES naming samples/sprites (scripts/test-install.sh does both)."""
import json
import os
import shutil
import tempfile
import threading
import unittest

import quench

SAMPLES = os.environ["QUENCH_SAMPLES"]

try:
    import numpy
except ImportError:
    numpy = None


def square(side, margin, red):
    """An RGBA image: opaque `red` inside a transparent margin."""
    image = numpy.zeros((side, side, 4), dtype=numpy.uint8)
    image[margin:side - margin, margin:side - margin] = (red, 0, 0, 255)
    return image


class PackToFolder(unittest.TestCase):
    def test_writes_the_atlas_with_options_by_keyword(self):
        with tempfile.TemporaryDirectory() as out:
            result = quench.pack([SAMPLES], out, padding=2, rotate=True, format="json-array",
                                 max_size=(256, 256))
            self.assertEqual(result["files"], ["atlas.png", "atlas.json"])
            self.assertTrue({"atlas.json", "atlas.png"} <= set(os.listdir(out)))
            with open(os.path.join(out, "atlas.json")) as data:
                frames = json.load(data)["frames"]
            self.assertEqual(len(frames), result["sprites"])

    def test_errors_name_the_input_and_leave_nothing(self):
        with tempfile.TemporaryDirectory() as out:
            missing = os.path.join(out, "missing.png")
            with self.assertRaises(quench.PackError) as caught:
                quench.pack([os.path.join(SAMPLES, "coin.png"), missing], os.path.join(out, "atlas"))
            self.assertIn(missing, str(caught.exception))
            self.assertFalse(os.path.exists(os.path.join(out, "atlas", "atlas.png")))

    def test_keywords_take_typed_pairs_and_lists_or_the_options_text(self):
        coin = os.path.join(SAMPLES, "coin.png")
        cases = [  # keyword, value, what the frame or the files show
            ("pivot", (0.5, 1.0), lambda r: r["frames"][0]["pivot"] == (0.5, 1.0)),
            ("pivot", "0,0.25", lambda r: r["frames"][0]["pivot"] == (0.0, 0.25)),
            ("nine_slice", (1, 2, 3, 4), lambda r: r["frames"][0]["borders"] == (1, 2, 3, 4)),
            ("nine_slice", 2, lambda r: r["frames"][0]["borders"] == (2, 2, 2, 2)),
            ("scale", [1, 0.5], lambda r: "atlas@0.5x.json" in r["data_files"]),
            ("max_size", [64, 32], lambda r: r["pages"][0]["png"] and r["frames"][0]["pivot"] is None),
            ("maps", [], lambda r: r["frames"][0]["borders"] is None),
        ]
        for key, value, holds in cases:
            with self.subTest(key=key, value=value):
                self.assertTrue(holds(quench.pack([coin], None, format="phaser3", **{key: value})))
        with self.assertRaises(quench.PackOptionError) as caught:
            quench.pack([coin], None, pivot=(5000, 0))  # the range the command line has
        self.assertIn("--pivot", str(caught.exception))
        with self.assertRaises(quench.PackOptionError):
            quench.pack([coin], None, padding=(1, 2))  # one value, not a list
        with self.assertRaises(TypeError):
            quench.pack([coin], None, padding={"x": 1})

    def test_numbered_frames_come_back_as_animations(self):
        with tempfile.TemporaryDirectory() as art:
            for name in ("walk_02.png", "walk_01.png", "idle.png"):
                shutil.copy(os.path.join(SAMPLES, "coin.png"), os.path.join(art, name))
            result = quench.pack([art], None, strip_extension=True)
            self.assertEqual(result["animations"], {"walk": ["walk_01", "walk_02"]})
            self.assertEqual(quench.pack([art], None, animations=False)["animations"], {})

    def test_a_bad_option_is_an_option_error(self):
        with self.assertRaises(quench.PackOptionError) as caught:
            quench.pack([SAMPLES], None, trim="sometimes")
        self.assertIn("--trim", str(caught.exception))
        self.assertTrue(issubclass(quench.PackOptionError, quench.PackError))


@unittest.skipIf(numpy is None, "numpy is not installed")
class PackInMemory(unittest.TestCase):
    def test_arrays_in_pages_and_frames_out(self):
        images = [("a", square(20, 4, 200)), ("b", square(12, 1, 100))]
        result = quench.pack(images)
        self.assertEqual(result["files"], [])
        self.assertEqual(len(result["pages"]), 1)
        page = result["pages"][0]
        self.assertEqual(page["pixels"].shape, (page["height"], page["width"], 4))
        self.assertTrue(page["png"].startswith(b"\x89PNG"))
        for frame, (name, image) in zip(result["frames"], images):
            self.assertEqual(frame["name"], name)
            margin = (image.shape[0] - frame["w"]) // 2
            self.assertEqual((frame["offset_x"], frame["offset_y"]), (margin, margin))
            placed = page["pixels"][frame["y"]:frame["y"] + frame["h"], frame["x"]:frame["x"] + frame["w"]]
            numpy.testing.assert_array_equal(placed, image[margin:margin + frame["h"], margin:margin + frame["w"]])
        self.assertIn("atlas.json", result["data_files"])

    def test_rects_of_files_and_arrays(self):
        coin = os.path.join(SAMPLES, "coin.png")
        rects = quench.rects([("s", square(10, 3, 1)), coin])
        self.assertEqual([(r["x"], r["y"], r["w"], r["h"]) for r in rects][0], (3, 3, 4, 4))
        self.assertEqual(rects[1]["name"], coin)  # a named file keeps its name as given
        self.assertFalse(rects[1]["empty"])

    def test_other_threads_run_while_it_packs(self):
        # The GIL is released during the job: a Python thread keeps counting.
        counted = []
        done = threading.Event()

        def count():
            while not done.is_set():
                counted.append(1)

        counter = threading.Thread(target=count)
        counter.start()
        try:
            for _ in range(3):
                quench.pack([(str(i), square(64, 2, i)) for i in range(200)], rotate=True)
        finally:
            done.set()
            counter.join()
        self.assertGreater(len(counted), 0)


if __name__ == "__main__":
    unittest.main()
