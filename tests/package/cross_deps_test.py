"""A cross build on a machine without the packages it needs says which
`make deps ARCH=...` installs them, before CMake's own words about a compiler
or a program it cannot find."""

import os
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS


class CrossDeps(unittest.TestCase):
    def configure(self, toolchain):
        """CMake's error output configuring a project of nothing with a
        toolchain file that sets `toolchain` and takes the shared cross part."""
        scratch = tempfile.TemporaryDirectory(prefix="kestrion-cross-")
        self.addCleanup(scratch.cleanup)
        source = os.path.join(scratch.name, "source")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(nothing CXX)\n")
        path = os.path.join(scratch.name, "toolchain.cmake")
        shared = os.path.abspath(os.path.join(ARGS.source, "cmake", "toolchains", "debian-cross.cmake"))
        with open(path, "w") as f:
            f.write("".join(f"set({name} {value})\n" for name, value in toolchain.items()) + f"include({shared})\n")
        run = subprocess.run([ARGS.cmake, "-S", source, "-B", os.path.join(scratch.name, "build"),
                              f"-DCMAKE_TOOLCHAIN_FILE={path}"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        return " ".join(run.stderr.split())

    def test_each_missing_piece_names_make_deps(self):
        # No triplet's compiler is ever called kestrion-none; g++ stands in
        # for a cross compiler that is there, before the libraries are looked for.
        cases = {
            "the compiler": ({"KESTRION_TRIPLET": "kestrion-none-linux-gnu", "KESTRION_DEBIAN_ARCH": "arm64"},
                             "no cross compiler kestrion-none-linux-gnu-g++ for arm64"),
            "the sysroot's libraries": ({"KESTRION_TRIPLET": "kestrion-none-linux-gnu",
                                         "KESTRION_CROSS_CXX": "/usr/bin/g++", "KESTRION_DEBIAN_ARCH": "s390x",
                                         "KESTRION_SYSROOT": "/nonexistent"},
                                        "no s390x libraries in /nonexistent"),
        }
        for name, (toolchain, words) in cases.items():
            with self.subTest(name):
                arch = toolchain["KESTRION_DEBIAN_ARCH"]
                self.assertIn(f"{words}: `make deps ARCH={arch}` installs what its build needs", self.configure(toolchain))

    def test_an_architecture_without_a_row_is_named(self):
        self.assertRegex(self.configure({"KESTRION_DEBIAN_ARCH": "kestrion-none"}),
                         r"no row for kestrion-none in \S*scripts/lib/architectures")


if __name__ == "__main__":
    helpers.main("--source", "--cmake")
