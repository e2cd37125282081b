"""The limits gate judges a run as the gate means: the summary or one error
line, nothing else, and finds the least limit that works by bisection."""

import argparse
import importlib.machinery
import importlib.util
import os
import sys
import unittest

parser = argparse.ArgumentParser()
parser.add_argument("--source", required=True)
ARGS, REST = parser.parse_known_args()

loader = importlib.machinery.SourceFileLoader("limits", os.path.join(ARGS.source, "scripts", "gates", "limits"))
found = importlib.util.spec_from_loader("limits", loader)
limits = importlib.util.module_from_spec(found)
loader.exec_module(limits)

SUMMARY = b"\x1b[33mtester\x1b[0m@host\n-----\n\n" + limits.SUMMARY_END


def result(status=0, out=SUMMARY, err=b"", **more):
    base = {"status": status, "signal": 0, "timed_out": False, "seconds": 0.1, "stdout": out, "stderr": err,
            "left_running": [], "cache_entries": []}
    base.update(more)
    return base


class Judging(unittest.TestCase):
    def test_each_way_a_run_can_end(self):
        plain = limits.row("r")
        to_file = limits.row("r", stdout_file=True)
        cases = [
            ("the summary", plain, result(), []),
            ("one error line", plain, result(1, b"", b"error: WouldBlock\n"), []),
            ("libpci's own message", plain, result(1, b"", b"pcilib: Cannot open /sys/x/device\n"), []),
            ("a write error after part of the summary, into a file", to_file,
             result(1, SUMMARY[:10], b"error: WriteFailed\n"), []),
            ("part of the summary on another error", to_file, result(1, SUMMARY[:10], b"error: IsDir\n"),
             ["status 1 with standard output"]),
            ("part of the summary into a pipe", plain, result(1, SUMMARY[:10], b"error: WriteFailed\n"),
             ["status 1 with standard output"]),
            ("a signal", plain, result(None, b"", b"", signal=11), ["ended by signal 11 (SIGSEGV)"]),
            ("a hang", plain, result(None, b"", b"", timed_out=True), ["still running after 12 s"]),
            ("a cut summary", plain, result(0, SUMMARY[:-3]), ["status 0 without a whole summary"]),
            ("the summary and a warning", plain, result(0, SUMMARY, b"warning\n"), ["status 0 with standard error"]),
            ("two error lines", plain, result(1, b"", b"error: A\nerror: B\n"), ["status 1 without one error line"]),
            ("a loader's message", plain, result(127, b"", b"ld.so: cannot map\n"), ["status 127"]),
            ("a child left", plain, result(left_running=["sleep (42)"]), ["left running: sleep (42)"]),
            ("a temporary file left", plain, result(cache_entries=["nix_cache", "nix_cache.1.2"]),
             ["left in the cache folder: nix_cache.1.2"]),
            ("an error where the summary was due", limits.row("r", expect="summary"),
             result(1, b"", b"error: WouldBlock\n"), ["expected the summary"]),
            ("another error than the one due", limits.row("r", expect="error: IsDir"),
             result(1, b"", b"error: NotDir\n"), ["expected error: IsDir"]),
            ("a skipped row", plain, {"skipped": "namespaces refused"}, []),
        ]
        for what, row, outcome, wanted in cases:
            with self.subTest(what):
                found = limits.problems(row, outcome)
                self.assertEqual(len(found), len(wanted), found)
                for problem, start in zip(found, wanted):
                    self.assertTrue(problem.startswith(start), (problem, start))

    def test_a_run_like_another_prints_what_that_one_printed(self):
        row = limits.row("r", like="ref")
        other = SUMMARY.replace(b"host", b"else")
        self.assertEqual(limits.compare_like(row, result(), result()), [])
        self.assertEqual(len(limits.compare_like(row, result(0, other), result())), 1)
        self.assertEqual(len(limits.compare_like(row, result(1, b"", b"error: WouldBlock\n"), result())), 1)
        # Where the other run did not print the summary, there is nothing to be like.
        self.assertEqual(limits.compare_like(row, result(1, b"", b"error: X\n"), result(1, b"", b"error: X\n")), [])


class Bisection(unittest.TestCase):
    def test_finds_the_least_value_that_works_to_the_step(self):
        for least in [1, 63, 64, 65, 1000, 4095]:
            with self.subTest(least=least):
                found = limits.least_passing(lambda v: v >= least, 0, 4096, 16)
                self.assertGreaterEqual(found, least)
                self.assertLess(found - least, 16)

    def test_nothing_when_even_the_most_fails(self):
        self.assertIsNone(limits.least_passing(lambda v: False, 0, 4096, 16))


class Table(unittest.TestCase):
    def test_rows_are_named_once_and_every_like_names_a_row(self):
        rows = limits.table() + limits.address_space_rows(3 * limits.MIB, 4 * limits.MIB)
        names = [row["name"] for row in rows]
        self.assertEqual(len(names), len(set(names)))
        for row in rows:
            if row["like"]:
                self.assertIn(row["like"], names)

    def test_covers_every_limit_and_file_the_gate_names(self):
        names = {row["name"] for row in limits.table()}
        wanted = [f"nofile-{n}" for n in range(4, 17)] + ["stack-16k", "stack-8192k", "fsize-0", "fsize-100"]
        wanted += [f"nproc-{n}" for n in range(1, 9)]
        wanted += [f"{file}-{kind}" for file in ("config", "picture", "cache") for kind in ("fifo", "zero", "dir")]
        wanted += [f"cache-{kind}" for kind in ("link", "device", "large")]
        wanted += [f"{file}-{kind}" for file in ("os-release", "dpkg-status", "pci-ids")
                   for kind in ("fifo", "fifo-writer", "zero")]
        self.assertEqual([name for name in wanted if name not in names], [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *REST], verbosity=2)
