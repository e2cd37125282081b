"""The Debian changelog made from CHANGELOG.md: one entry per released version
in dpkg's format, the words of every change kept, and a CHANGELOG.md that the
package cannot be described by stopping the build with the reason."""

import email.utils
import datetime
import gzip
import os
import re
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS

MAINTAINER = "kestrion developers <maintainers@kestrion.org>"


def convert(markdown, version="1.2.0", maintainer=MAINTAINER):
    """(exit status, Debian changelog or None, stderr) of the conversion."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "CHANGELOG.md")
        output = os.path.join(work, "changelog")
        with open(source, "w", encoding="utf-8") as f:
            f.write(markdown)
        run = subprocess.run(
            [ARGS.cmake, f"-DCHANGELOG={source}", f"-DOUTPUT={output}", "-DPACKAGE=kestrion",
             f"-DVERSION={version}", f"-DMAINTAINER={maintainer}", "-P",
             os.path.join(ARGS.source, "packaging", "changelog.cmake")],
            capture_output=True, text=True, timeout=60)
        text = None
        if os.path.exists(output):
            with open(output, encoding="utf-8") as f:
                text = f.read()
        leftovers = sorted(set(os.listdir(work)) - {"CHANGELOG.md", "changelog"})
        if leftovers:
            raise AssertionError(f"the conversion left {leftovers} behind")
        return run.returncode, text, run.stderr


def parse(text, *options):
    """dpkg-parsechangelog's fields of the changelog text."""
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".changelog") as f:
        f.write(text)
        f.flush()
        out = subprocess.run(["dpkg-parsechangelog", "-l", f.name, *options], check=True, capture_output=True,
                             text=True).stdout
    entries, fields, name = [], {}, None
    for line in out.split("\n"):
        if not line:
            if fields:
                entries.append(fields)
            fields, name = {}, None
        elif line.startswith(" "):
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(": ")
            fields[name] = value
    if fields:
        entries.append(fields)
    return entries


TWO_VERSIONS = """\
# Changelog

Some words about the file; they are not a change.

## [Unreleased]

### Added

- Something not released yet.

## [1.2.0] - 2024-02-29

- A change of its own; it has no group. [It keeps its brackets]
  and its second line.

### Fixed

- The reader of `~/.config/kestrion/config.json`; and a word longer than a row:
  https://example.org/a/very/long/address/that/cannot/be/broken/anywhere/at/all/really
- Another.

## 1.1.0 - 2000-01-01

### Added

- The first change.

[1.2.0]: https://example.org/1.2.0
"""

TWO_VERSIONS_DEBIAN = f"""\
kestrion (1.2.0) unstable; urgency=medium

  * A change of its own; it has no group. [It keeps its brackets] and its
    second line.
  * Fixed:
    - The reader of `~/.config/kestrion/config.json`; and a word longer than a
      row:
      https://example.org/a/very/long/address/that/cannot/be/broken/anywhere/at/all/really
    - Another.

 -- {MAINTAINER}  Thu, 29 Feb 2024 00:00:00 +0000

kestrion (1.1.0) unstable; urgency=medium

  * Added:
    - The first change.

 -- {MAINTAINER}  Sat, 01 Jan 2000 00:00:00 +0000
"""


class Conversion(unittest.TestCase):
    def test_versions_groups_and_wrapping(self):
        status, text, err = convert(TWO_VERSIONS)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(text, TWO_VERSIONS_DEBIAN)
        entries = parse(text, "--format", "rfc822", "--all")
        self.assertEqual([e["Version"] for e in entries], ["1.2.0", "1.1.0"])
        self.assertEqual({e["Maintainer"] for e in entries}, {MAINTAINER})

    def test_weekday_of_every_kind_of_date(self):
        # The weekday is computed, so check it against the calendar, leap
        # days and century years included.
        for iso in ["2026-12-31", "2024-02-29", "2000-02-29", "1900-03-01", "2023-01-01", "2027-03-01"]:
            with self.subTest(iso):
                status, text, err = convert(f"## [1.2.0] - {iso}\n\n- A change.\n")
                self.assertEqual((status, err), (0, ""))
                expected = datetime.datetime.fromisoformat(iso).replace(tzinfo=datetime.timezone.utc)
                self.assertEqual(parse(text)[0]["Date"], email.utils.format_datetime(expected))

    def test_changelogs_that_cannot_describe_the_package(self):
        cases = [
            ("older newest version", "## [1.1.0] - 2024-01-01\n\n- A change.\n", "newest version is 1.1.0"),
            ("nothing released", "## [Unreleased]\n\n- A change.\n", "no released version"),
            ("no such day", "## [1.2.0] - 2023-02-29\n\n- A change.\n", "has no day 29"),
            ("no such month", "## [1.2.0] - 2023-13-01\n\n- A change.\n", "has no month 13"),
            ("not a date", "## [1.2.0] - 31.12.2026\n\n- A change.\n", "is not YYYY-MM-DD"),
            ("no date", "## [1.2.0]\n\n- A change.\n", ":1: a version heading"),
            ("no changes", "## [1.2.0] - 2024-01-01\n\n## [1.1.0] - 2023-01-01\n\n- A change.\n",
             ":1: version 1.2.0 lists no changes"),
            ("version twice", "## [1.2.0] - 2024-01-01\n\n- A.\n\n## [1.2.0] - 2023-01-01\n\n- B.\n",
             ":5: version 1.2.0 appears twice"),
            ("prose under a version", "## [1.2.0] - 2024-01-01\n\nSome prose.\n", ":3: only"),
        ]
        for name, markdown, message in cases:
            with self.subTest(name):
                status, text, err = convert(markdown)
                self.assertNotEqual(status, 0)
                self.assertIsNone(text, "nothing is written")
                self.assertIn(message, " ".join(err.split()))


class ProjectChangelog(unittest.TestCase):
    def installed(self):
        with open(os.path.join(ARGS.build, "changelog.gz"), "rb") as f:
            return f.read()

    def test_newest_entry_is_this_version(self):
        text = gzip.decompress(self.installed()).decode("utf-8")
        entry = parse(text)[0]
        self.assertEqual(entry["Source"], "kestrion")
        self.assertEqual(entry["Version"], ARGS.version)
        self.assertEqual(entry["Maintainer"], ARGS.maintainer)
        self.assertEqual(entry["Distribution"], "unstable")

    def test_every_word_of_every_release_is_kept(self):
        markdown = helpers.read("CHANGELOG.md")
        released = re.split(r"^## ", markdown, flags=re.M)[1:]
        released = [section for section in released if not section.lower().startswith("[unreleased]")]
        text = gzip.decompress(self.installed()).decode("utf-8")
        entries = re.split(r"^kestrion \(", text, flags=re.M)[1:]
        self.assertEqual(len(entries), len(released))
        for section, entry in zip(released, entries):
            words = []
            for line in section.split("\n")[1:]:
                line = re.sub(r"^(### |[-*] )", "", line.strip())
                if not re.match(r"\[[^]]+\]: ", line):
                    words += line.split()
            body = [line for line in entry.split("\n")[1:] if not line.startswith(" -- ")]
            kept = [re.sub(r":$", "", w) for w in " ".join(body).split() if w not in ("*", "-")]
            self.assertEqual(kept, [re.sub(r":$", "", w) for w in words])

    def test_debian_changelog_is_made_from_CHANGELOG_md(self):
        # debian/changelog must be in the source before any build, so it is
        # kept in the tree: `make debian-changelog` writes it again.
        status, text, err = convert(helpers.read("CHANGELOG.md"), ARGS.version, helpers.control_field("Maintainer"))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(helpers.read("debian", "changelog"), text,
                         "debian/changelog is not CHANGELOG.md's: run make debian-changelog")

    def test_rows_fit_debian_width(self):
        text = gzip.decompress(self.installed()).decode("utf-8")
        for line in text.split("\n"):
            if not line.startswith(" -- ") and len(line.split()) > 1:
                self.assertLess(len(line), 80, line)

    def test_compressed_as_debian_wants(self):
        data = self.installed()
        self.assertEqual(data[:3], b"\x1f\x8b\x08")
        self.assertEqual(data[3] & 0x08, 0, "no file name stored (gzip -n)")
        self.assertEqual(data[4:8], b"\0\0\0\0", "no time stored (gzip -n)")
        self.assertEqual(data[8], 2, "maximum compression (gzip -9)")


if __name__ == "__main__":
    helpers.need_tool("dpkg-parsechangelog", "dpkg-dev")
    helpers.main("--source", "--build", "--cmake", "--version", "--maintainer")
