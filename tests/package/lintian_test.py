"""lintian, Debian's package checker, finds nothing wrong with the packages
that debian/ makes: no error, no warning and no information tag on the
.changes (the source package, the binary package and its debug symbols), and
the package's own overrides are each used and each say why. blhc finds no
compiler or linker line of the build log without dpkg-buildflags' flags."""

import os
import re
import shutil
import subprocess
import unittest

import helpers
from helpers import ARGS

MAINTAINER = "kestrion developers <maintainers@kestrion.org>"
OVERRIDES = ("debian", "kestrion.lintian-overrides")

# "E: kestrion: tag-name context": one line per tag; O: is an overridden tag.
TAG = re.compile(r"^([EWIPXO]): kestrion(?:-dbgsym)?(?: \w+)?: (\S+)(.*)$")


# One debian/ serves Debian 12 and Debian 13. Debian 12's lintian knows
# Standards-Version 4.6.2 as its newest and warns (newer-standards-version) of
# any later one; Debian 13's lintian says, as information only, that 4.6.2 is
# out of date. So while Debian 12 is built for, that one information tag
# comes with the newest version Debian 12 accepts, and it is the only tag
# allowed through.
OLDEST_RELEASES_STANDARDS = "4.6.2"


def tolerated(level, tag, context):
    return (level, tag) == ("I", "out-of-date-standards-version") and \
        context.strip().startswith(OLDEST_RELEASES_STANDARDS + " ") and \
        helpers.control_field("Standards-Version") == OLDEST_RELEASES_STANDARDS


def overridden_tags():
    text = helpers.read(*OVERRIDES)
    return sorted(re.findall(r"^kestrion: (\S+)", text, re.M))


class Lintian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        architecture = ARGS.architecture or helpers.output("dpkg", "--print-architecture").strip()
        stem = os.path.join(ARGS.package_dir, f"kestrion_{ARGS.version}_{architecture}")
        cls.changes, cls.log = stem + ".changes", stem + ".build"
        if not os.path.exists(cls.changes):
            raise AssertionError(f"{cls.changes} was not built (see the test package.deb.build)")
        run = subprocess.run(
            ["lintian", "--display-info", "--pedantic", "--display-experimental", "--show-overrides",
             "--tag-display-limit", "0", cls.changes],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=400)
        # 0 and 1 (tags found) are verdicts; anything else is lintian failing to run.
        if run.returncode not in (0, 1):
            raise AssertionError(f"lintian failed ({run.returncode}):\n{run.stdout}{run.stderr}")
        cls.tags = [TAG.match(line).groups() for line in run.stdout.splitlines() if TAG.match(line)]
        cls.output = run.stdout
        print(run.stdout, end="")

    def test_maintainer_is_the_role_address(self):
        control = helpers.read("debian", "control")
        self.assertEqual(re.search(r"^Maintainer: (.*)$", control, re.M).group(1), MAINTAINER)

    def test_no_error_warning_or_information(self):
        found = [f"{level}: {tag}{context}" for level, tag, context in self.tags
                 if level in "EWI" and not tolerated(level, tag, context)]
        self.assertEqual(found, [], self.output)

    def test_every_override_is_needed(self):
        self.assertEqual(sorted(tag for level, tag, _ in self.tags if level == "O"), overridden_tags())
        self.assertNotIn("unused-override", self.output)
        self.assertNotIn("mismatched-override", self.output)

    def test_every_override_says_why(self):
        blocks = helpers.read(*OVERRIDES).strip("\n").split("\n\n")
        for block in blocks:
            lines = block.split("\n")
            with self.subTest(lines[-1]):
                self.assertTrue(len(lines) > 1 and all(line.startswith("# ") for line in lines[:-1]), block)
                self.assertRegex(lines[-1], r"^kestrion: \S+ \[usr/bin/kestrion\]$")

    def test_build_log_has_every_build_flag(self):
        if not shutil.which("blhc"):
            self.skipTest("blhc is not installed (Debian package blhc; scripts/install-deps installs it)")
        with open(self.log, encoding="utf-8", errors="replace") as f:
            if re.search(r"^\[\d+/\d+\] \S*clang\+\+ ", f.read(), re.M):
                self.skipTest("a clang build: blhc knows GCC's command lines only (it finds no compiler command)")
        run = subprocess.run(["blhc", self.log], capture_output=True, text=True, timeout=120)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))


if __name__ == "__main__":
    helpers.need_debian_package_tools()
    helpers.need_tool("lintian", "lintian")
    helpers.main("--source", "--package-dir", "--version", "--architecture")
