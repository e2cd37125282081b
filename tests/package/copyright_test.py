"""The package's copyright file: valid in Debian's machine-readable format
(DEP-5), made from LICENSE, and naming BLAKE3 and libm exactly when their
code is compiled or linked into the program."""

import os
import re
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def paragraphs(text):
    """The file's paragraphs, each a list of (field name, first line, further lines)."""
    result = []
    for number, block in enumerate(re.split(r"\n[ \t]*\n", text.strip("\n"))):
        fields = []
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if not fields:
                    raise AssertionError(f"paragraph {number}: a continuation line opens it: {line!r}")
                fields[-1][2].append(line)
            else:
                match = re.fullmatch(r"([!-9;-~][!-9;-~]*):[ \t]*(.*)", line)
                if not match:
                    raise AssertionError(f"paragraph {number}: not a field: {line!r}")
                fields.append((match.group(1).lower(), match.group(2).strip(), []))
        names = [name for name, _, _ in fields]
        if len(set(names)) != len(names):
            raise AssertionError(f"paragraph {number}: a field given twice: {names}")
        result.append({name: (first, rest) for name, first, rest in fields})
    return result


def licence_names(expression):
    """The short names of a License expression; "X with Y exception" is one name."""
    return [name.strip() for name in re.split(r",|\s+or\s+|\s+and\s+", expression) if name.strip()]


def check_dep5(test, text):
    """Fails the test unless text is a valid DEP-5 copyright file."""
    test.assertNotIn("\t", text, "tabs have no place in the file")
    test.assertTrue(text.endswith("\n") and not text.endswith("\n\n"), "one line feed ends the file")
    header, *rest = paragraphs(text)
    test.assertEqual(header.get("format", ("",))[0], FORMAT)
    files, standalone = [], {}
    for number, paragraph in enumerate(rest, 1):
        if "files" in paragraph:
            files.append(paragraph)
            for field in ["copyright", "license"]:
                test.assertIn(field, paragraph, f"Files: {paragraph['files'][0]} has no {field.title()}:")
                test.assertTrue(paragraph[field][0], f"Files: {paragraph['files'][0]}: {field.title()}: is empty")
        elif "license" in paragraph:
            name, lines = paragraph["license"]
            test.assertTrue(lines, f"the stand-alone License: {name} has no text")
            test.assertNotIn(name, standalone, f"License: {name} is given twice")
            standalone[name] = lines
        else:
            test.fail(f"paragraph {number} is neither a Files nor a License paragraph: {sorted(paragraph)}")
        for name, (_, lines) in paragraph.items():
            for line in lines:
                test.assertTrue(line == " ." or line.strip() != "", f"{name}: a blank continuation line")
    test.assertTrue(files, "no Files paragraph")
    test.assertEqual(files[0]["files"][0], "*", "the paragraph for the whole tree comes first")

    used = set()
    for paragraph in files:
        expression, inline = paragraph["license"]
        names = licence_names(expression)
        test.assertTrue(names, f"Files: {paragraph['files'][0]}: no licence named")
        for name in names:
            if name not in standalone:
                test.assertTrue(inline, f"License: {name} has no text, inline or in a paragraph of its own")
            used.add(name)
            if " " in name:
                test.assertRegex(name, r"^\S+ with \S+ exception$", "an exception is named \"X with Y exception\"")
    test.assertEqual(set(standalone) - used, set(), "licence paragraphs that no Files paragraph uses")
    return files, standalone


def make_copyright(source_dir, output, blake3_dir, static_libm=True):
    return subprocess.run(
        [ARGS.cmake, f"-DSOURCE_DIR={source_dir}", f"-DOUTPUT={output}", f"-DBLAKE3_DIR={blake3_dir}",
         f"-DSTATIC_LIBM={'ON' if static_libm else 'OFF'}", "-P",
         os.path.join(ARGS.source, "packaging", "copyright.cmake")],
        capture_output=True, text=True, timeout=60)


def licence_parts():
    """(copyright holders, DEP-5 text of the licence) as LICENSE gives them."""
    text = helpers.read("LICENSE")
    holders = re.search(r"^Copyright \(c\) (.+)$", text, re.M).group(1)
    body = text[text.index("Permission is hereby granted"):].rstrip("\n")
    return holders, [" " + line if line else " ." for line in body.split("\n")]


class CopyrightFile(unittest.TestCase):
    def built(self):
        with open(os.path.join(ARGS.build, "copyright"), encoding="utf-8") as f:
            return f.read()

    def test_built_file_is_valid_and_names_what_is_compiled_in(self):
        files, standalone = check_dep5(self, self.built())
        patterns = [paragraph["files"][0] for paragraph in files]
        self.assertIn("/usr/include/nlohmann/*", patterns)
        self.assertIn("/usr/lib/gcc/*/libstdc++.a", patterns)
        if ARGS.blake3_dir:
            self.assertIn(f"{ARGS.blake3_dir}/*", patterns)
            self.assertIn("Apache-2.0", standalone)
        else:
            self.assertFalse([p for p in patterns if "blake3" in p], patterns)
        self.assertEqual("/usr/lib/*/libm.a" in patterns, ARGS.static_libm == "1", patterns)

    def test_both_ways_of_getting_blake3(self):
        # Debian 12 compiles BLAKE3's C sources in; where the distribution
        # ships libblake3 it is a shared library, and has no paragraph here.
        cases = [
            ("compiled in", "/usr/share/cargo/registry/blake3-9.9.9/c", True),
            ("system library", "", False),
        ]
        for name, blake3_dir, compiled in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                output = os.path.join(work, "copyright")
                run = make_copyright(ARGS.source, output, blake3_dir)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(output, encoding="utf-8") as f:
                    text = f.read()
                files, standalone = check_dep5(self, text)
                self.assertNotIn("@", re.sub(r"<[^<>@\s]+@[^<>\s]+>", "", text), "a placeholder left over")
                blake3 = [p for p in files if p["files"][0] == f"{blake3_dir}/*"]
                if compiled:
                    self.assertEqual(len(blake3), 1)
                    self.assertEqual(blake3[0]["license"][0], "CC0-1.0 or Apache-2.0")
                    self.assertEqual(sorted(standalone), ["Apache-2.0", "CC0-1.0", "Expat",
                                                          "GPL-3+ with GCC-exception-3.1 exception"])
                else:
                    self.assertEqual(blake3, [])
                    self.assertNotRegex(text, r"BLAKE3|CC0|Apache")
                    self.assertEqual(sorted(standalone), ["Expat", "GPL-3+ with GCC-exception-3.1 exception"])

    def test_both_ways_of_getting_libm(self):
        # Where the static libm cannot be linked (i386, ppc64el), the program
        # loads the shared one, and no part of the C library is in it.
        for static_libm in [True, False]:
            with self.subTest(static_libm=static_libm), tempfile.TemporaryDirectory() as work:
                output = os.path.join(work, "copyright")
                run = make_copyright(ARGS.source, output, "", static_libm)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(output, encoding="utf-8") as f:
                    text = f.read()
                files, _ = check_dep5(self, text)
                self.assertNotIn("@", re.sub(r"<[^<>@\s]+@[^<>\s]+>", "", text), "a placeholder left over")
                libm = [p for p in files if p["files"][0] == "/usr/lib/*/libm.a"]
                self.assertEqual(len(libm), 1 if static_libm else 0)
                self.assertEqual("libm" in text, static_libm)

    def test_kestrion_licence_comes_from_LICENSE(self):
        files, standalone = check_dep5(self, self.built())
        holders, text = licence_parts()
        self.assertEqual(files[0]["copyright"], (holders, []))
        self.assertEqual(files[0]["license"], ("Expat", []))
        self.assertEqual(standalone["Expat"], text)

    def test_referenced_licence_files_exist(self):
        for path in sorted(set(re.findall(r"/usr/share/common-licenses/[\w.+-]*\w", self.built()))):
            with self.subTest(path):
                self.assertTrue(os.path.isfile(path), path)

    def test_licence_without_its_parts_fails_and_writes_nothing(self):
        for name, content in [("no copyright line", "MIT License\n\nPermission is hereby granted.\n"),
                              ("no licence text", "Copyright (c) 2026 someone\n")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "LICENSE"), "w", encoding="utf-8") as f:
                    f.write(content)
                output = os.path.join(work, "copyright")
                run = make_copyright(work, output, "")
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("LICENSE", run.stderr)
                self.assertEqual(sorted(os.listdir(work)), ["LICENSE"])


if __name__ == "__main__":
    helpers.main("--source", "--build", "--cmake", "--blake3-dir", "--static-libm")
