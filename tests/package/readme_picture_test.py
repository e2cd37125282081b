"""The README picture's converter shows the program's escapes as a terminal
does, and the committed picture is one it made."""

import importlib.machinery
import importlib.util
import os
import unittest
import xml.etree.ElementTree as ET

import helpers
from helpers import ARGS

SVG = "{http://www.w3.org/2000/svg}"


def load_script():
    path = os.path.join(ARGS.source, "scripts", "readme-picture")
    loader = importlib.machinery.SourceFileLoader("readme_picture", path)
    module_spec = importlib.util.spec_from_loader("readme_picture", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


class Converter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.script = load_script()

    def test_plays_the_programs_escapes(self):
        data = ("\x1b[33mOS:\x1b[0m Debian\n"
                "\x1b[38;2;95;135;255mme\x1b[0m@\n"
                "\x1b[48;5;1m  \x1b[0m\x1b[48;5;12m  \x1b[0m\n").encode()
        rows = self.script.play(data, 80)
        palette = self.script.PALETTE
        self.assertEqual(["".join(c.char for c in row) for row in rows], ["OS: Debian", "me@", "    "])
        self.assertEqual([c.fg for c in rows[0]], [palette[3]] * 3 + [None] * 7)
        self.assertEqual([c.fg for c in rows[1]], ["#5f87ff", "#5f87ff", None])
        self.assertEqual([c.bg for c in rows[2]], [palette[1]] * 2 + [palette[12]] * 2)

    def test_svg_places_text_and_swatches_on_their_cells(self):
        rows = self.script.play("\x1b[33mOS:\x1b[0m a<b\n\x1b[48;5;9m  \x1b[0m\n".encode(), 80)
        root = ET.fromstring(self.script.to_svg(rows, "t"))
        texts = {t.text: t.attrib for t in root.iter(SVG + "text")}
        self.assertEqual(texts["OS:"]["fill"], self.script.PALETTE[3])
        self.assertNotIn("fill", texts["a<b"])
        cell = self.script.CELL_WIDTH
        self.assertAlmostEqual(float(texts["a<b"]["x"]) - float(texts["OS:"]["x"]), 4 * cell)
        swatches = [r.attrib for r in root.iter(SVG + "rect") if r.get("fill") == self.script.PALETTE[9]]
        self.assertEqual(len(swatches), 1)
        self.assertAlmostEqual(float(swatches[0]["width"]), 2 * cell)

    def test_block_characters_are_rectangles(self):
        rows = self.script.play("\u2588\u2588\u2591 x\n".encode(), 80)
        root = ET.fromstring(self.script.to_svg(rows, "t"))
        self.assertEqual([t.text for t in root.iter(SVG + "text")], ["x"])
        rects = [r.attrib for r in root.iter(SVG + "rect")][1:]  # after the background
        self.assertEqual(len(rects), 2)
        self.assertNotIn("fill-opacity", rects[0])
        self.assertIn("fill-opacity", rects[1])

    def test_rows_wrap_and_carriage_returns_overwrite(self):
        for data, columns, shown in [(b"abcdef\n", 4, ["abcd", "ef"]), (b"abcd\rxy\nz\n", 80, ["xycd", "z"])]:
            with self.subTest(data=data):
                rows = self.script.play(data, columns)
                self.assertEqual(["".join(c.char for c in row) for row in rows], shown)

    def test_refuses_escapes_it_cannot_show(self):
        for data in [b"\x1b[1mbold\n", b"\x1b]0;title\x07\n", b"\x1b[2J", b"\x1b[38;5;300mx", b"\x07"]:
            with self.subTest(data=data):
                with self.assertRaises(ValueError):
                    self.script.play(data, 80)

    def test_committed_picture_is_a_whole_run(self):
        path = os.path.join(ARGS.source, "docs", "screenshot.svg")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(self.script.GENERATOR, text)
        root = ET.fromstring(text)
        fills = {r.get("fill") for r in root.iter(SVG + "rect")}
        # Both swatch rows, so the run got to its end.
        self.assertTrue(set(self.script.PALETTE) <= fills)
        words = " ".join(t.text for t in root.iter(SVG + "text"))
        for label in helpers.default_labels().values():
            if label != "Local IP":  # a machine may have no IPv4 address
                self.assertRegex(words, rf"\b{label}( \([^)]*\))?:")


if __name__ == "__main__":
    helpers.main("--source")
