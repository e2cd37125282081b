"""scripts/install-deps against stand-in package managers and fixture
os-release files: on a fresh Debian machine it installs what
dpkg-checkbuilddeps asks for, and it waits for another package manager's
lock instead of failing at once; on Arch and Fedora and their derivatives
it asks pacman or dnf, never dpkg or apt; anywhere else it names what to
install and fails."""

import os
import re
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS

# Nothing is installed; apt-get writes each call to a log, fails the first
# STUB_INSTALL_FAILS installs, and refuses the first STUB_LOCKED_UPDATES
# updates with the words apt uses for a lock another process holds.
STUBS = {
    "dpkg-query": "exit 1\n",
    "dpkg": 'case $1 in --print-architecture) echo amd64 ;; esac\n',
    "sudo": 'exec "$@"\n',
    "apt-get": """echo "$*" >>"$STUB_LOG"
count() { n=$(cat "$STUB_LOG.$1" 2>/dev/null || echo 0); echo $((n + 1)) >"$STUB_LOG.$1"; echo $n; }
case " $* " in
  *" update "*)
    if [ "$(count update)" -lt "${STUB_LOCKED_UPDATES:-0}" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      exit 100
    fi ;;
  *" install "*) [ "$(count install)" -lt "${STUB_INSTALL_FAILS:-0}" ] && exit 100 ;;
esac
exit 0
""",
}


def build_dependencies():
    """What dpkg-checkbuilddeps wants of a build with its tests: build-essential
    and the first of each set of alternatives in Build-Depends."""
    control = helpers.read("debian", "control")
    field = re.search(r"^Build-Depends:(.*?)^\S", control, re.M | re.S).group(1)
    names = {re.match(r"\s*([a-z0-9.+-]+)", item.split("|")[0]).group(1)
             for item in field.split(",") if item.strip()}
    return {"debhelper" if name == "debhelper-compat" else name for name in names} | {"build-essential"}


DEBIAN = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_ID="12"\n'

# pacman -T names every package as missing, as on a fresh machine, unless
# STUB_ALL_INSTALLED is set; rpm -q finds none. Each call of a package
# manager is logged with its name first; dpkg and apt must never be called
# outside Debian.
OTHER_STUBS = {
    "pacman": """echo "pacman $*" >>"$STUB_LOG"
case $1 in -T) shift; [ -n "${STUB_ALL_INSTALLED:-}" ] && exit 0; printf '%s\\n' "$@"; exit 127 ;; esac
exit 0
""",
    "rpm": 'echo "rpm $*" >>"$STUB_LOG"; [ -n "${STUB_ALL_INSTALLED:-}" ] && exit 0; exit 1\n',
    "dnf": 'echo "dnf $*" >>"$STUB_LOG"\n',
    "dpkg": 'echo "dpkg $*" >>"$STUB_LOG"; exit 1\n',
    "dpkg-query": 'echo "dpkg-query $*" >>"$STUB_LOG"; exit 1\n',
    "apt-get": 'echo "apt-get $*" >>"$STUB_LOG"; exit 1\n',
    "sudo": 'exec "$@"\n',
}

ARCH_PACKAGES = "gcc cmake ninja make pkgconf pciutils hwdata nlohmann-json libblake3".split()
ARCH_TESTS = "gtest b3sum util-linux iproute2 groff python python-jsonschema".split()
FEDORA_PACKAGES = ("gcc-c++ cmake ninja-build make pkgconf-pkg-config pciutils-devel hwdata json-devel "
                   "blake3-devel").split()
FEDORA_TESTS = "gtest-devel b3sum util-linux iproute groff-base python3 python3-jsonschema".split()


def stand_ins(folder, stubs):
    for name, body in stubs.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)


class Runs(unittest.TestCase):
    """Runs the script with stand-ins first on PATH and the os-release given."""

    def run_install_deps(self, *arguments, os_release=DEBIAN, stubs=STUBS, **env):
        scratch = tempfile.TemporaryDirectory(prefix="kestrion-install-deps-")
        self.addCleanup(scratch.cleanup)
        stand_ins(scratch.name, stubs)
        release = os.path.join(scratch.name, "os-release")
        with open(release, "w") as f:
            f.write(os_release)
        log = os.path.join(scratch.name, "calls.log")
        environment = {"PATH": f"{scratch.name}:/usr/bin:/bin", "STUB_LOG": log, "KESTRION_OS_RELEASE": release,
                       **env}
        run = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "install-deps"), *arguments],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment, timeout=60)
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                calls = f.read().splitlines()
        return run, calls


class InstallDeps(Runs):
    @staticmethod
    def installs(calls):
        return [call.split(" install ", 1)[1].split() for call in calls if " install " in f" {call} "]

    def test_the_test_dependencies_hold_every_build_dependency(self):
        run, calls = self.run_install_deps("--tests")
        self.assertEqual(run.returncode, 0, run.stderr)
        (installed,) = self.installs(calls)
        self.assertEqual(sorted(build_dependencies() - set(installed)), [])

    def test_riscv64_is_refused_before_debian_13_saying_why(self):
        scratch = tempfile.TemporaryDirectory(prefix="kestrion-os-release-")
        self.addCleanup(scratch.cleanup)
        for version in ["12", "11"]:
            with self.subTest(version=version):
                path = os.path.join(scratch.name, "os-release")
                with open(path, "w") as f:
                    f.write(f'PRETTY_NAME="Debian GNU/Linux {version}"\nID=debian\nVERSION_ID="{version}"\n')
                run, calls = self.run_install_deps("--tests", "riscv64", KESTRION_OS_RELEASE=path)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(calls, [], "nothing is installed for an architecture the release cannot serve")
                self.assertIn("riscv64 needs Debian 13 (trixie) or later", run.stderr)
                self.assertIn("`make chroot-cross-test ARCH=riscv64`", run.stderr)

    def test_each_install_waits_for_the_dpkg_lock(self):
        for env, timeout in [({}, "300"), ({"KESTRION_APT_LOCK_TIMEOUT": "7"}, "7")]:
            with self.subTest(timeout=timeout):
                run, calls = self.run_install_deps(**env, STUB_INSTALL_FAILS="1")
                self.assertEqual(run.returncode, 0, run.stderr)
                installs = [call for call in calls if " install " in f" {call} "]
                self.assertEqual(len(installs), 2, calls)
                for call in installs:
                    self.assertIn(f"-o DPkg::Lock::Timeout={timeout} install", call)

    def test_an_update_waits_for_the_lists_lock_and_says_so(self):
        run, calls = self.run_install_deps(STUB_INSTALL_FAILS="1", STUB_LOCKED_UPDATES="2")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([call.split()[-1] for call in calls if call.endswith("update")], ["update"] * 3)
        self.assertEqual(run.stdout.count("holds the package lists' lock; waiting for it"), 1, run.stdout)

    def test_a_lock_held_too_long_ends_in_the_packages_to_install_by_hand(self):
        run, calls = self.run_install_deps(KESTRION_APT_LOCK_TIMEOUT="0", STUB_INSTALL_FAILS="9",
                                           STUB_LOCKED_UPDATES="9")
        self.assertEqual(run.returncode, 1)
        self.assertIn("Could not get lock /var/lib/apt/lists/lock", run.stderr)
        self.assertRegex(run.stderr, r"install-deps: could not install; install these packages by hand: g\+\+ ")


class OtherDistributions(Runs):
    # (what, os-release, the package manager, the packages it is asked for with --tests)
    CASES = [
        ("Arch", "ID=arch\n", "pacman", ARCH_PACKAGES + ARCH_TESTS),
        ("Manjaro, like Arch", 'ID=manjaro\nID_LIKE=arch\n', "pacman", ARCH_PACKAGES + ARCH_TESTS),
        ("Fedora", 'NAME="Fedora Linux"\nID=fedora\nVERSION_ID=41\n', "dnf", FEDORA_PACKAGES + FEDORA_TESTS),
        ("Rocky Linux, like Fedora", 'ID="rocky"\nID_LIKE="rhel centos fedora"\n', "dnf",
         FEDORA_PACKAGES + FEDORA_TESTS),
    ]

    def run_other(self, *arguments, os_release, **env):
        return self.run_install_deps(*arguments, os_release=os_release, stubs=OTHER_STUBS, **env)

    def test_each_asks_its_own_package_manager_and_never_dpkg_or_apt(self):
        for what, os_release, manager, packages in self.CASES:
            with self.subTest(what):
                run, calls = self.run_other("--tests", os_release=os_release)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([c for c in calls if c.split()[0] in ("dpkg", "dpkg-query", "apt-get")], [])
                installs = [c.split() for c in calls if c.split()[0] == manager and c.split()[1] in ("-S", "install")]
                self.assertEqual(len(installs), 1, calls)
                flags = ["-S", "--needed", "--noconfirm"] if manager == "pacman" else ["install", "-y"]
                self.assertEqual(installs[0][1:len(flags) + 1], flags)
                self.assertEqual(installs[0][len(flags) + 1:], packages)

    def test_nothing_is_installed_where_everything_is_there(self):
        for what, os_release, manager, _ in self.CASES:
            with self.subTest(what):
                run, calls = self.run_other(os_release=os_release, STUB_ALL_INSTALLED="1")
                self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)
                self.assertFalse([c for c in calls if c.split()[0] == manager and c.split()[1] in ("-S", "install")])

    def test_a_cross_build_or_the_debian_package_is_refused_outside_debian(self):
        for arguments, words in [(["arm64"], "cross builds (ARCH=arm64)"), (["--package"], "--package installs")]:
            with self.subTest(arguments=arguments):
                run, calls = self.run_other(*arguments, os_release="ID=arch\n")
                self.assertEqual(run.returncode, 2)
                self.assertIn(words, run.stderr)
                self.assertEqual(calls, [])

    def test_elsewhere_each_dependency_is_named_and_the_script_fails(self):
        for what, os_release in [("Void", 'ID="void"\n'), ("NixOS", "ID=nixos\n"), ("no os-release", "")]:
            with self.subTest(what):
                run, calls = self.run_other("--tests", os_release=os_release)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(calls, [])
                self.assertNotIn("command not found", run.stderr)
                for need in ["C++23 compiler", "CMake", "libpci", "pci.ids", "nlohmann/json", "libblake3",
                             "KESTRION_BLAKE3_SOURCE_DIR", "GoogleTest", "jsonschema"]:
                    self.assertIn(need, run.stderr)


if __name__ == "__main__":
    helpers.main("--source")
