"""`make install` puts every file in its place under PREFIX and DESTDIR, and
`make uninstall` takes all of them away again."""

import gzip
import os
import stat
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS


def installed_files(root):
    found = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, root)] = os.stat(path).st_mode
    return found


def make(target, prefix, destdir):
    # -o installable: the tree is already built, and a test must not start a build of it.
    command = ["make", "--no-print-directory", "-C", ARGS.source, "-o", "installable", "-o", "configure", target,
               f"BUILD={ARGS.build}", f"PREFIX={prefix}", f"DESTDIR={destdir}"]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"make {target} failed:\n{run.stdout}{run.stderr}")


class Install(unittest.TestCase):
    def check_prefix(self, prefix):
        with tempfile.TemporaryDirectory(prefix="kestrion-install-") as destdir:
            make("install", prefix, destdir)
            root = destdir + prefix
            files = installed_files(root)
            # The lintian overrides belong to the Debian package alone.
            self.assertEqual(sorted(files), [
                "bin/kestrion",
                "share/doc/kestrion/changelog.gz",
                "share/doc/kestrion/config.example.json",
                "share/doc/kestrion/copyright",
                "share/kestrion/config.schema.json",
                "share/man/man1/kestrion.1.gz",
            ])
            self.assertEqual(stat.S_IMODE(files["bin/kestrion"]), 0o755)
            for name in sorted(files):
                if name != "bin/kestrion":
                    self.assertEqual(stat.S_IMODE(files[name]), 0o644, name)

            with gzip.open(os.path.join(root, "share/man/man1/kestrion.1.gz"), "rt", encoding="utf-8") as f:
                self.assertEqual(f.read(), helpers.read("docs", "kestrion.1"))
            with open(os.path.join(root, "share/doc/kestrion/config.example.json"), encoding="utf-8") as f:
                self.assertEqual(f.read(), helpers.read("docs", "config.example.json"))
            with open(os.path.join(root, "share/kestrion/config.schema.json"), encoding="utf-8") as f:
                self.assertEqual(f.read(), helpers.read("docs", "config.schema.json"))
            for name in ["copyright", "changelog.gz"]:
                with open(os.path.join(root, "share/doc/kestrion", name), "rb") as installed, \
                        open(os.path.join(ARGS.build, name), "rb") as built:
                    self.assertEqual(installed.read(), built.read(), name)

            with tempfile.TemporaryDirectory() as home:
                status, out, err = helpers.run_program(os.path.join(root, "bin/kestrion"), home)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith(b"\x1b[33mtester\x1b[0m@"))

            make("uninstall", prefix, destdir)
            self.assertEqual(installed_files(destdir), {})
            for directory in ["share/doc/kestrion", "share/kestrion"]:
                self.assertFalse(os.path.exists(os.path.join(root, directory)), directory)

    def test_default_prefix(self):
        self.check_prefix("/usr/local")

    def test_another_prefix(self):
        self.check_prefix("/opt/kestrion")

    def test_uninstall_keeps_what_is_not_ours(self):
        with tempfile.TemporaryDirectory(prefix="kestrion-install-") as destdir:
            make("install", "/usr/local", destdir)
            other = os.path.join(destdir, "usr/local/share/man/man1/other.1")
            with open(other, "w") as f:
                f.write(".TH OTHER 1\n")
            make("uninstall", "/usr/local", destdir)
            self.assertEqual(installed_files(destdir), {"usr/local/share/man/man1/other.1": os.stat(other).st_mode})


if __name__ == "__main__":
    helpers.need_tool("make", "make")
    helpers.main("--source", "--build")
