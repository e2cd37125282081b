"""The packages are reproducible: built a second time, later, from a copy in
another folder (of another depth), in another time zone, with another umask
and locale, they are the same bytes as the first build's (the ctest fixture
package.deb.build). dpkg-buildpackage takes SOURCE_DATE_EPOCH from
debian/changelog, and dpkg-buildflags maps the build folder out of the
binary."""

import filecmp
import glob
import os
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS


class Reproducible(unittest.TestCase):
    def test_second_build_gives_the_same_packages(self):
        first = sorted(glob.glob(os.path.join(ARGS.package_dir, f"*_{ARGS.version}_*.deb")))
        if not first:
            raise AssertionError(f"no packages in {ARGS.package_dir} (see the test package.deb.build)")
        with tempfile.TemporaryDirectory(prefix="kestrion-reproducible-") as work:
            out = os.path.join(work, "a", "folder", "of", "another", "depth")
            environment = {name: value for name, value in os.environ.items()
                           if name not in ("DESTDIR", "SOURCE_DATE_EPOCH")}
            environment.update(TZ="Pacific/Kiritimati", LC_ALL="C", LANG="C")
            build = subprocess.run(
                ["sh", "-c", 'umask 0002 && exec "$0" --nocheck "$1"',
                 os.path.join(ARGS.source, "scripts", "build-deb"), out],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment, timeout=840)
            self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
            second = sorted(glob.glob(os.path.join(out, f"*_{ARGS.version}_*.deb")))
            self.assertEqual([os.path.basename(p) for p in second], [os.path.basename(p) for p in first])
            for a, b in zip(first, second):
                with self.subTest(os.path.basename(a)):
                    if not filecmp.cmp(a, b, shallow=False):
                        listing = [helpers.output("dpkg-deb", "-c", p) for p in (a, b)]
                        self.fail(f"{a} and {b} differ; their listings:\n{listing[0]}\n{listing[1]}")


if __name__ == "__main__":
    helpers.need_debian_package_tools()
    helpers.main("--source", "--package-dir", "--version")
