"""What a packager gives the build is what the build uses: their flags on
every compile line, BLAKE3 from the folder they name, the C++ runtime linked
dynamically where they turn the static one off. Each case configures a build
of its own (the program alone) and reads the commands CMake wrote."""

import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS


def configure(build, *options, env=None):
    return subprocess.run(
        [ARGS.cmake, "-S", ARGS.source, "-B", build, "-G", "Ninja", "-DKESTRION_TESTS=OFF",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *options],
        capture_output=True, text=True, timeout=300, env=env)


def without_libblake3(folder):
    """The environment of a machine whose pkg-config knows libpci but no
    libblake3, as where the distribution ships none."""
    found = subprocess.run(["pkg-config", "--variable=pcfiledir", "libpci"], capture_output=True, text=True)
    return dict(os.environ, PKG_CONFIG_LIBDIR=found.stdout.strip() or folder, PKG_CONFIG_PATH="")


def compile_commands(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        return json.load(f)


def link_line(build):
    """The command line that links the program, from build.ninja."""
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
        text = f.read()
    block = text[text.index("build kestrion:"):]
    return block[:block.index("\n\n")]


class BuildOptions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.build = os.path.join(self.dir.name, "b")

    def tearDown(self):
        self.dir.cleanup()

    def configured(self, *options, env=None):
        run = configure(self.build, *options, env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run

    def test_a_packagers_release_flags_reach_every_compile_line(self):
        # Fedora's CMake macros give -DNDEBUG in the Release flags, Arch's
        # makepkg its CFLAGS and CXXFLAGS in the environment.
        env = dict(os.environ, CFLAGS="-DPACKAGER_C_FLAG", CXXFLAGS="-DPACKAGER_CXX_FLAG")
        self.configured("-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG",
                        "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG", env=env)
        commands = compile_commands(self.build)
        self.assertTrue(commands)
        for entry in commands:
            command = entry["command"]
            language_flag = "-DPACKAGER_C_FLAG" if entry["file"].endswith(".c") else "-DPACKAGER_CXX_FLAG"
            self.assertIn(" -DNDEBUG", command, entry["file"])
            self.assertIn(language_flag, command, entry["file"])
            self.assertNotIn("-O2", command, entry["file"])

    def test_the_projects_release_flags_where_none_are_given(self):
        self.configured("-DCMAKE_BUILD_TYPE=Release")
        for entry in compile_commands(self.build):
            self.assertIn(" -O2 ", entry["command"], entry["file"])
            self.assertNotIn("-DNDEBUG", entry["command"], entry["file"])

    def test_blake3_sources_from_the_folder_named(self):
        debian = sorted(glob.glob("/usr/share/cargo/registry/blake3-*/c"))
        if not debian:
            self.skipTest("no BLAKE3 C sources to copy (Debian package librust-blake3-dev)")
        sources = os.path.join(self.dir.name, "blake3-c")
        shutil.copytree(debian[-1], sources)
        run = self.configured(f"-DKESTRION_BLAKE3_SOURCE_DIR={sources}", env=without_libblake3(self.dir.name))
        self.assertIn(f"the official C sources in {sources}, compiled in", run.stdout)
        files = {entry["file"] for entry in compile_commands(self.build)}
        self.assertIn(os.path.join(sources, "blake3.c"), files)

    def test_no_blake3_names_both_ways_to_give_it(self):
        run = configure(self.build, f"-DKESTRION_BLAKE3_SOURCE_DIR={self.dir.name}/nowhere",
                        env=without_libblake3(self.dir.name))
        self.assertNotEqual(run.returncode, 0)
        error = re.sub(r"\s+", " ", run.stderr)
        self.assertIn("libblake3", error)
        self.assertIn("KESTRION_BLAKE3_SOURCE_DIR", error)
        self.assertNotIn("librust-blake3-dev", error)

    def test_the_static_runtime_is_linked_unless_turned_off(self):
        for static, expected in (("ON", True), ("OFF", False)):
            with self.subTest(static=static):
                self.configured(f"-DKESTRION_STATIC_RUNTIME={static}")
                line = link_line(self.build)
                self.assertEqual("-static-libstdc++" in line, expected, line)
                self.assertEqual("-l:libm.a" in line, expected, line)


if __name__ == "__main__":
    helpers.need_tool("ninja", "ninja-build")
    helpers.need_tool("pkg-config", "pkgconf")
    helpers.main("--source", "--cmake")
