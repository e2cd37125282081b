"""make dist's tarball: named by CHANGELOG.md's latest release, with its
SHA-256 beside it, the same bytes each time, every committed file under one
folder, and a tree that CMake configures without git."""

import hashlib
import os
import re
import subprocess
import tarfile
import tempfile
import unittest

import helpers
from helpers import ARGS


class Dist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.version = re.search(r"^## \[(\d[^]]*)\] - ", helpers.read("CHANGELOG.md"), re.M).group(1)
        cls.name = f"kestrion-{cls.version}"
        cls.tarball = os.path.join(cls.dir.name, "a", cls.name + ".tar.gz")
        for folder in ("a", "b"):
            subprocess.run([os.path.join(ARGS.source, "scripts", "dist"), os.path.join(cls.dir.name, folder)],
                           check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_version_is_the_projects(self):
        self.assertIn(f"project(kestrion VERSION {self.version} ", helpers.read("CMakeLists.txt"))

    def test_the_checksum_file_is_sha256sums(self):
        with open(self.tarball, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(self.tarball + ".sha256", encoding="utf-8") as f:
            self.assertEqual(f.read(), f"{digest}  {self.name}.tar.gz\n")

    def test_made_twice_the_same_bytes(self):
        with open(self.tarball, "rb") as a, open(os.path.join(self.dir.name, "b", self.name + ".tar.gz"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_every_committed_file_under_one_folder(self):
        committed = set(helpers.output("git", "-C", ARGS.source, "ls-tree", "-r", "-z", "--name-only", "HEAD").split("\0")) - {""}
        with tarfile.open(self.tarball) as tar:
            names = {m.name for m in tar.getmembers() if not m.isdir()}
        self.assertEqual(names, {f"{self.name}/{path}" for path in committed})

    def test_the_tree_configures_without_git(self):
        with tarfile.open(self.tarball) as tar:
            tar.extractall(self.dir.name)
        tree = os.path.join(self.dir.name, self.name)
        # GIT_DIR points at nothing, so that a git checkout above the temporary
        # folder cannot stand in for the missing one.
        env = dict(os.environ, GIT_DIR=os.path.join(self.dir.name, "no-git"))
        run = subprocess.run([ARGS.cmake, "-S", tree, "-B", os.path.join(tree, "b"), "-G", "Ninja",
                              "-DKESTRION_TESTS=OFF"], capture_output=True, text=True, timeout=300, env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    helpers.need_tool("git", "git")
    helpers.need_tool("ninja", "ninja-build")
    # The tree must be the top of a git checkout. A tarball unpacked inside
    # another checkout (the Debian package's build under build/) is not one,
    # although git would answer for the checkout around it.
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    helpers.skip_unless(
        top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(source),
        "not a git checkout (a build from the tarball itself): make dist makes the tarball from a commit")
    helpers.main("--source", "--cmake")
