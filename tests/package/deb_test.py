"""The Debian package that debian/ makes (`make deb`, dpkg-buildpackage): its
metadata, its files, a binary for its architecture, and one that runs from
the unpacked tree. The package itself is built once per test run, by the
ctest fixture package.deb.build, for the architecture of this build."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS, output

FILES = {
    "./usr/bin/kestrion": "-rwxr-xr-x",
    "./usr/share/doc/kestrion/changelog.gz": "-rw-r--r--",
    "./usr/share/doc/kestrion/config.example.json": "-rw-r--r--",
    "./usr/share/doc/kestrion/copyright": "-rw-r--r--",
    "./usr/share/kestrion/config.schema.json": "-rw-r--r--",
    "./usr/share/lintian/overrides/kestrion": "-rw-r--r--",
    "./usr/share/man/man1/kestrion.1.gz": "-rw-r--r--",
}


def elf_targets():
    """Debian architecture -> the ELF class (1: 32-bit, 2: 64-bit), byte order
    (1: little-endian, 2: big-endian), machine and flags of its programs, from
    the table of architectures. The flags tell ARM's ABIs apart: EABI version
    5 with the soft-float (armel) or the hard-float (armhf) calling convention."""
    targets = {}
    for line in helpers.read("scripts", "lib", "architectures").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        arch, *_, elf_class, byte_order, machine, flags = line.split()
        targets[arch] = ({"32": 1, "64": 2}[elf_class], {"le": 1, "be": 2}[byte_order], int(machine), int(flags, 16))
    return targets


def depends(field):
    """Package names of a Depends field, alternatives included."""
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            names.add(re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", alternative).group(1))
    return names


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A cross build names the architecture it is for; a native one is this machine's.
        architecture = ARGS.architecture or output("dpkg", "--print-architecture").strip()
        cls.architecture = architecture
        cls.deb = os.path.join(ARGS.package_dir, f"kestrion_{ARGS.version}_{architecture}.deb")
        if not os.path.exists(cls.deb):
            raise AssertionError(f"{cls.deb} was not built (see the test package.deb.build)")
        cls.root = tempfile.TemporaryDirectory(prefix="kestrion-deb-")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def field(self, name):
        return output("dpkg-deb", "-f", self.deb, name).rstrip("\n")

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "kestrion")
        self.assertEqual(self.field("Version"), ARGS.version)
        self.assertEqual(self.field("Architecture"), self.architecture)
        self.assertEqual(self.field("Section"), "utils")
        self.assertEqual(self.field("Maintainer"), helpers.control_field("Maintainer"))
        summary, *body = self.field("Description").split("\n")
        self.assertTrue(summary and len(summary) < 80, summary)
        self.assertGreaterEqual(len(body), 3, "a long description follows the summary")
        for line in body:
            self.assertTrue(line.startswith(" ") and len(line) <= 80, repr(line))
        info = output("dpkg-deb", "-I", self.deb)
        self.assertIn(" control", info)
        self.assertIn(" md5sums", info)

    def test_depends_on_libpci_and_its_name_database(self):
        names = depends(self.field("Depends"))
        self.assertIn("pci.ids", names)
        self.assertIn("libpci3", names)
        self.assertIn("libc6", names)

    def test_depends_on_the_package_of_every_library_the_binary_needs(self):
        helpers.need_tool("readelf", "binutils")
        names = depends(self.field("Depends"))
        dynamic = output("readelf", "-d", os.path.join(self.root.name, "usr/bin/kestrion"))
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        # libpci is loaded when a gpu module runs, not linked: Depends names it.
        self.assertNotIn("libpci.so.3", needed)
        multiarch = output("dpkg-architecture", f"-a{self.architecture}", "-qDEB_HOST_MULTIARCH").strip()
        library_dirs = {f"{prefix}/{folder}" for prefix in ["", "/usr"] for folder in ["lib", "lib64", f"lib/{multiarch}"]}
        for library in needed:
            with self.subTest(library=library):
                owners = subprocess.run(["dpkg-query", "-S", library], capture_output=True, text=True).stdout
                packages = set()
                for line in owners.splitlines():
                    owner, _, path = line.partition(": ")
                    if os.path.basename(path) != library:
                        continue
                    # Only the folders the target's dynamic loader searches
                    # count: not a cross compiler's own copy of the C library
                    # (/usr/s390x-linux-gnu/lib) nor a biarch one (/usr/lib32).
                    if os.path.dirname(path) not in library_dirs:
                        continue
                    # Where several architectures are installed, only the
                    # package's own one (or an unqualified name) counts.
                    for name in owner.split(","):
                        name, _, qualifier = name.strip().partition(":")
                        if qualifier in ("", self.architecture):
                            packages.add(name)
                # A sysroot's libraries are registered nowhere: the symbols
                # file unpacked beside them names their packages.
                if not packages and ARGS.sysroot:
                    symbols = os.path.join(ARGS.sysroot, "DEBIAN", "symbols")
                    with open(symbols, encoding="utf-8") as f:
                        packages = set(re.findall(rf"^{re.escape(library)} (\S+) ", f.read(), re.M))
                self.assertTrue(packages, f"no installed package holds {library}")
                self.assertTrue(packages & names, f"{library} comes from {packages}, not in Depends")

    def test_holds_exactly_the_installed_files(self):
        listing = output("dpkg-deb", "-c", self.deb).splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", path)
            if not mode.startswith("d"):
                files[path] = mode
            else:
                self.assertEqual(mode, "drwxr-xr-x", path)
        self.assertEqual(files, FILES)

    def test_files_are_the_projects(self):
        with gzip.open(os.path.join(self.root.name, "usr/share/man/man1/kestrion.1.gz"), "rt",
                       encoding="utf-8") as f:
            self.assertEqual(f.read(), helpers.read("docs", "kestrion.1"))
        for packaged, source in [("usr/share/doc/kestrion/config.example.json", "docs/config.example.json"),
                                 ("usr/share/kestrion/config.schema.json", "docs/config.schema.json"),
                                 ("usr/share/lintian/overrides/kestrion", "debian/kestrion.lintian-overrides")]:
            with open(os.path.join(self.root.name, packaged), encoding="utf-8") as f:
                self.assertEqual(f.read(), helpers.read(source), packaged)
        # The copyright file names what this architecture's build compiles
        # and links in, as the build here made it.
        with open(os.path.join(self.root.name, "usr/share/doc/kestrion/copyright"), "rb") as packaged, \
                open(os.path.join(ARGS.build, "copyright"), "rb") as built:
            self.assertEqual(packaged.read(), built.read())
        with gzip.open(os.path.join(self.root.name, "usr/share/doc/kestrion/changelog.gz"), "rt",
                       encoding="utf-8") as f:
            self.assertEqual(f.read(), helpers.read("debian", "changelog"))

    def test_changelog_entry_is_by_the_maintainer(self):
        if not shutil.which("dpkg-parsechangelog"):
            self.skipTest("dpkg-parsechangelog is not installed (Debian package dpkg-dev)")
        with gzip.open(os.path.join(self.root.name, "usr/share/doc/kestrion/changelog.gz"), "rt",
                       encoding="utf-8") as f, tempfile.NamedTemporaryFile("w", encoding="utf-8") as copy:
            copy.write(f.read())
            copy.flush()
            fields = output("dpkg-parsechangelog", "-l", copy.name)
        self.assertIn(f"\nVersion: {ARGS.version}\n", fields)
        self.assertIn(f"\nMaintainer: {helpers.control_field('Maintainer')}\n", fields)

    def test_binary_is_for_the_architecture(self):
        targets = elf_targets()
        if self.architecture not in targets:
            self.skipTest(f"no row for {self.architecture} in scripts/lib/architectures")
        with open(os.path.join(self.root.name, "usr/bin/kestrion"), "rb") as f:
            header = f.read(64)
        self.assertEqual(header[:4], b"\x7fELF")
        # The fields after the identification are written in the file's own
        # byte order; e_flags follows e_entry, e_phoff and e_shoff, each as wide
        # as an address.
        byte_order = {1: "little", 2: "big"}[header[5]]
        flags_at = 24 + 3 * (4 if header[4] == 1 else 8)
        self.assertEqual((header[4], header[5], int.from_bytes(header[18:20], byte_order),
                          int.from_bytes(header[flags_at:flags_at + 4], byte_order)),
                         targets[self.architecture])

    def test_binary_is_stripped(self):
        if not shutil.which("file"):
            self.skipTest("file is not installed")
        self.assertIn(", stripped", output("file", "-b", os.path.join(self.root.name, "usr/bin/kestrion")))

    def test_unpacked_binary_runs(self):
        with tempfile.TemporaryDirectory() as home:
            status, out, err = helpers.run_program(os.path.join(self.root.name, "usr/bin/kestrion"), home)
        self.assertEqual((status, err), (0, ""))
        rows = out.decode("utf-8").split("\n")
        self.assertTrue(rows[0].startswith("\x1b[33mtester\x1b[0m@"), rows[0])
        self.assertTrue(any(row.startswith("\x1b[33mKernel:\x1b[0m Linux ") for row in rows))


if __name__ == "__main__":
    helpers.need_debian_package_tools()
    helpers.need_tool("dpkg-deb", "dpkg")
    helpers.main("--source", "--build", "--package-dir", "--version", "--architecture", "--sysroot")
