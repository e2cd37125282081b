"""scripts/install-deps against a stand-in apt: on a fresh machine it
installs what dpkg-checkbuilddeps asks for, and it waits for another package
manager's lock instead of failing at once."""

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


class InstallDeps(unittest.TestCase):
    def run_install_deps(self, *arguments, **env):
        scratch = tempfile.TemporaryDirectory(prefix="kestrion-install-deps-")
        self.addCleanup(scratch.cleanup)
        for name, body in STUBS.items():
            path = os.path.join(scratch.name, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        log = os.path.join(scratch.name, "apt-get.log")
        environment = {"PATH": f"{scratch.name}:/usr/bin:/bin", "STUB_LOG": log, **env}
        run = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "install-deps"), *arguments],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment, timeout=60)
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                calls = f.read().splitlines()
        return run, calls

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


if __name__ == "__main__":
    helpers.main("--source")
