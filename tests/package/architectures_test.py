"""The table of architectures (scripts/lib/architectures) is the one place
each architecture is named: the Makefile, the scripts and the toolchain
files take their architectures from it, and a row without its toolchain file,
or a toolchain file without its row, is found here."""

import os
import re
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS


def rows():
    """Each row of the table as a list of its columns."""
    return [line.split() for line in helpers.read("scripts", "lib", "architectures").splitlines()
            if line.strip() and not line.startswith("#")]


def cross_architectures():
    return [row[0] for row in rows() if row[3] != "host"]


class Architectures(unittest.TestCase):
    def test_each_row_has_its_toolchain_file_and_each_file_its_row(self):
        folder = os.path.join(ARGS.source, "cmake", "toolchains")
        files = {name[:-len(".cmake")] for name in os.listdir(folder) if name.endswith(".cmake")} - {"debian-cross"}
        self.assertEqual(files, set(cross_architectures()))
        for arch in files:
            with self.subTest(arch=arch):
                text = helpers.read("cmake", "toolchains", f"{arch}.cmake")
                self.assertRegex(text, rf"set\(KESTRION_DEBIAN_ARCH {re.escape(arch)}\)")
                self.assertIn("include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)", text)

    def test_each_row_is_whole(self):
        for row in rows():
            with self.subTest(arch=row[0]):
                self.assertEqual(len(row), 10, row)
                _arch, triplet, multiarch, runs, sysroot, debian, elf_class, byte_order, machine, flags = row
                self.assertRegex(triplet, r"^[a-z0-9_]+-linux-gnu[a-z]*$")
                self.assertRegex(multiarch, r"^(=|[a-z0-9_]+-linux-gnu[a-z]*)$")
                self.assertRegex(runs, r"^(host|kernel|qemu-[a-z0-9]+)$")
                self.assertRegex(sysroot, r"^(-|/\S+)$")
                self.assertRegex(debian, r"^[0-9]+$")
                self.assertIn(elf_class, ("32", "64"))
                self.assertIn(byte_order, ("le", "be"))
                self.assertRegex(machine, r"^[0-9]+$")
                self.assertRegex(flags, r"^0x[0-9a-f]+$")
        self.assertEqual([row[0] for row in rows() if row[3] == "host"], ["amd64"])

    def test_the_makefile_offers_the_tables_architectures(self):
        names = " ".join(cross_architectures())
        run = subprocess.run(["make", "-s", "-C", ARGS.source, "help"], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"ARCH=<arch>, one of {names}, cross-builds", run.stdout)
        run = subprocess.run(["make", "-s", "-C", ARGS.source, "configure", "ARCH=amd64"], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(f"ARCH is one of {names} (or not set, for this machine's own), not 'amd64'", run.stderr)

    def test_the_scripts_refuse_an_architecture_the_table_lacks_naming_those_it_has(self):
        names = " ".join(cross_architectures())
        with tempfile.TemporaryDirectory(prefix="kestrion-arch-") as scratch:
            # install-deps looks the architecture up before it asks dpkg or
            # apt anything; the stand-ins see that nothing is asked.
            log = os.path.join(scratch, "calls.log")
            for tool in ["dpkg", "dpkg-query", "apt-get", "sudo"]:
                path = os.path.join(scratch, tool)
                with open(path, "w") as f:
                    f.write(f'#!/bin/sh\necho "{tool} $*" >>"{log}"\nexit 1\n')
                os.chmod(path, 0o755)
            release = os.path.join(scratch, "os-release")
            with open(release, "w") as f:
                f.write('ID=debian\nVERSION_ID="13"\n')
            env = {"PATH": f"{scratch}:/usr/bin:/bin", "KESTRION_OS_RELEASE": release}
            # (script, its arguments, the architecture it is given)
            cases = [("install-deps", ["--tests", "amd64"], "amd64"),
                     ("install-deps", ["kestrion-none"], "kestrion-none"),
                     ("with-sysroot", ["kestrion-none", "true"], "kestrion-none")]
            for script, arguments, arch in cases:
                with self.subTest(script=script, arguments=arguments):
                    run = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", script), *arguments],
                                         capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL,
                                         timeout=60)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(f"{script}: unknown architecture '{arch}' ({names})", run.stderr)
            self.assertFalse(os.path.exists(log), "nothing is asked of dpkg or apt")

    def test_with_sysroot_runs_the_command_as_it_is_where_no_sysroot_is_named(self):
        for row in rows():
            if row[3] == "host" or row[4] != "-":
                continue
            with self.subTest(arch=row[0]):
                run = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "with-sysroot"), row[0],
                                      "sh", "-c", 'echo "$0 $1"', "as", "given"],
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "as given\n", ""))


if __name__ == "__main__":
    helpers.main("--source")
