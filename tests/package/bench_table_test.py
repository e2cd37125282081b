"""The table of `make bench` shows the right figures for a work folder of
known timings, fits in 100 columns, and names each scenario left out."""

import json
import os
import shutil
import tempfile
import unittest

import helpers


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def timings(folder, kind, rounds_of_seconds):
    for number, times in enumerate(rounds_of_seconds, start=1):
        write(os.path.join(folder, f"{kind}-{number}.json"), json.dumps({"results": [{"times": times}]}))


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.script = helpers.load_script("bench_table.py")

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestrion-bench-table-")
        self.addCleanup(shutil.rmtree, self.work)
        write(os.path.join(self.work, "all", "shell-rss"), "2920\n")

    def scenario(self, name, program, shell, floor, instructions, rss):
        folder = os.path.join(self.work, name)
        # Two rounds, so the median is over both together: 0.004 of kestrion's
        # four runs, and so on.
        timings(folder, "kestrion", [program[:2], program[2:]])
        timings(folder, "shell", [shell[:2], shell[2:]])
        timings(folder, "floor", [floor[:2], floor[2:]])
        write(os.path.join(folder, "instructions"), f"{instructions}\n")
        write(os.path.join(folder, "rss"), f"{rss}\n")

    def row(self, lines, title):
        rows = [line for line in lines if line.startswith(title)]
        self.assertEqual(len(rows), 1, lines)
        return rows[0].split()

    def render(self):
        return self.script.render(self.work, 2, 2, "/bin/bash --version", ["2", "3"], "no")

    def test_ratios_to_the_shell_and_to_the_floor(self):
        self.scenario("all", [0.003, 0.004, 0.004, 0.009], [0.002, 0.002, 0.002, 0.001],
                      [0.0037, 0.0037, 0.0037, 0.0037], 736773, 2472)
        self.scenario("fixture", [0.0105, 0.0105, 0.0105, 0.0105], [0.005, 0.005, 0.005, 0.005],
                      [0.01, 0.01, 0.01, 0.01], 1075552, 2644)
        self.scenario("one-uncached", [0.005] * 4, [0.002] * 4, [0.004] * 4, 900000, 2600)
        for name in ["two", "one", "processes-600", "processes-3000"]:
            write(os.path.join(self.work, f"{name}.skipped"), "not here\n")
        lines = self.render()

        self.assertEqual(self.row(lines, "all CPUs"),
                         ["all", "CPUs", "4.000", "ms", "2.000", "ms", "2.00", "3.700", "ms", "1.08", "1.10", "met",
                          "736,773", "2,472", "met"])
        # Its own bus, not this machine's, decides the RSS target: 2,644 KiB is within 3,072.
        self.assertEqual(self.row(lines, "display controller"),
                         ["display", "controller", "10.50", "ms", "5.000", "ms", "2.10", "10.00", "ms", "1.05",
                          "1.40", "met", "1,075,552", "2,644", "met"])
        # Shown beside the cached run, against no target of its own.
        self.assertEqual(self.row(lines, "one CPU, uncached"),
                         ["one", "CPU,", "uncached", "5.000", "ms", "2.000", "ms", "2.50", "4.000", "ms", "1.25",
                          "900,000", "2,600", "MISSED"])
        self.assertIn("two CPUs (2,3)     skipped: not here", lines)
        self.assertIn("one CPU (2)        skipped: not here", lines)

    def test_a_target_missed_says_so(self):
        self.scenario("all", [0.005] * 4, [0.002] * 4, [0.004] * 4, 800000, 2600)
        for name in ["two", "one", "one-uncached", "processes-600", "processes-3000", "fixture"]:
            write(os.path.join(self.work, f"{name}.skipped"), "not here\n")
        row = self.row(self.render(), "all CPUs")
        # The target is the floor's: 5 ms against a floor of 4 ms.
        self.assertEqual(row[9:12], ["1.25", "1.10", "MISSED"])
        self.assertEqual(row[-2:], ["2,600", "MISSED"])

    def test_every_line_fits_in_100_columns(self):
        slowest = [0.5] * 4  # seconds: wider figures than a run gives
        for name in ["all", "two", "one", "one-uncached", "processes-600", "processes-3000", "fixture"]:
            self.scenario(name, slowest, slowest, slowest, 999999999, 99999)
        lines = self.render()
        self.assertEqual(len(lines), 8 + 7)
        long_reason = "PID namespaces refused (" + "unshare --user --map-root-user --pid: refused; " * 4 + ")"
        write(os.path.join(self.work, "processes-3000.skipped"), long_reason)
        for line in lines + self.render():
            self.assertLessEqual(len(line), 100, line)


if __name__ == "__main__":
    helpers.main("--source")
