"""lintian, Debian's package checker, finds nothing wrong with the Debian
package: no error, no warning and no information tag, and the package's own
overrides are each used. The package is built here with a role address as its
Maintainer, whatever this build directory was configured with."""

import glob
import os
import re
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS

MAINTAINER = "kestrion developers <maintainers@kestrion.org>"

# "E: kestrion: tag-name context": one line per tag; O: is an overridden tag.
TAG = re.compile(r"^([EWIPXO]): kestrion(?: \w+)?: (\S+)(.*)$")


def overridden_tags():
    text = helpers.read("packaging", "lintian-overrides")
    return sorted(re.findall(r"^kestrion: (\S+)", text, re.M))


class Lintian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="kestrion-lintian-")
        environment = {name: value for name, value in os.environ.items() if name != "DESTDIR"}
        build = subprocess.run(
            [ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B",
             cls.work.name, "-D", f"CPACK_DEBIAN_PACKAGE_MAINTAINER={MAINTAINER}"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment, timeout=240)
        if build.returncode != 0:
            raise AssertionError(f"cpack failed:\n{build.stdout}{build.stderr}")
        debs = glob.glob(os.path.join(cls.work.name, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, not one package")
        cls.deb = debs[0]
        run = subprocess.run(
            ["lintian", "--display-info", "--pedantic", "--display-experimental", "--show-overrides",
             "--tag-display-limit", "0", cls.deb],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
        # 0 and 1 (tags found) are verdicts; anything else is lintian failing to run.
        if run.returncode not in (0, 1):
            raise AssertionError(f"lintian failed ({run.returncode}):\n{run.stdout}{run.stderr}")
        cls.tags = [TAG.match(line).groups() for line in run.stdout.splitlines() if TAG.match(line)]
        cls.output = run.stdout
        print(run.stdout, end="")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_built_with_the_role_address(self):
        field = subprocess.run(["dpkg-deb", "-f", self.deb, "Maintainer"], check=True, capture_output=True,
                               text=True).stdout.strip()
        self.assertEqual(field, MAINTAINER)

    def test_no_error_warning_or_information(self):
        found = [f"{level}: {tag}{context}" for level, tag, context in self.tags if level in "EWI"]
        self.assertEqual(found, [], self.output)

    def test_every_override_is_needed(self):
        self.assertEqual(sorted(tag for level, tag, _ in self.tags if level == "O"), overridden_tags())
        self.assertNotIn("unused-override", self.output)
        self.assertNotIn("mismatched-override", self.output)

    def test_every_override_says_why(self):
        blocks = helpers.read("packaging", "lintian-overrides").strip("\n").split("\n\n")
        for block in blocks:
            lines = block.split("\n")
            with self.subTest(lines[-1]):
                self.assertTrue(len(lines) > 1 and all(line.startswith("# ") for line in lines[:-1]), block)
                self.assertRegex(lines[-1], r"^kestrion: \S+ \[usr/bin/kestrion\]$")


if __name__ == "__main__":
    helpers.need_tool("lintian", "lintian")
    helpers.need_tool("dpkg-deb", "dpkg")
    helpers.main("--source", "--build", "--cpack")
