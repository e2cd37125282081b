"""The table of scripts/bench, from what its scenarios left in its work folder.

Each scenario's folder holds hyperfine's JSON exports kestrion-<round>.json,
shell-<round>.json and floor-<round>.json, and the files instructions and rss;
a scenario that could not run left <scenario>.skipped with the reason beside
them; all/shell-rss is the peak RSS of `$SHELL --version` alone.
Usage: bench_table.py WORK ROUNDS RUNS SHELL_COMMAND "CPU CPU" DISPLAY(yes|no)
"""

import json
import os
import statistics
import sys
import textwrap

WIDTH = 100

# Peak RSS targets, in KiB: libpci's load accounts for the difference.
RSS_WITH_DISPLAY, RSS_WITHOUT_DISPLAY = 3072, 2560


def scenarios(pick, display):
    """(name, title, target ratio to the floor or None, whether its bus shows a display controller).

    The floor does the work a default run cannot leave out; a target is never
    below it. libpci's load is no part of the floor: where a display controller
    makes a run load it, its target leaves room for it.
    """
    on_this_bus = display == "yes"
    return [
        ("all", "all CPUs", 1.10, on_this_bus),
        ("two", f"two CPUs ({','.join(pick[:2])})", 1.20, on_this_bus),
        ("one", f"one CPU ({pick[0]})", 1.15, on_this_bus),
        # Shown for what keeping the dpkg count saves, so it has no target.
        ("one-uncached", "one CPU, uncached", None, on_this_bus),
        ("processes-600", "600 processes", 1.10, on_this_bus),
        ("processes-3000", "3000 processes", 1.10, on_this_bus),
        ("fixture", "display controller", 1.40, True),
    ]


def median_ms(folder, kind, rounds):
    times = []
    for r in range(1, rounds + 1):
        with open(os.path.join(folder, f"{kind}-{r}.json")) as f:
            times += json.load(f)["results"][0]["times"]
    return statistics.median(times) * 1000


def number(path):
    with open(path) as f:
        return int(f.read())


def verdict(value, target):
    return "met" if value <= target else "MISSED"


def ms(value):
    """Eight columns whatever the size: three figures after the point below 10 ms."""
    places = 3 if value < 10 else 2 if value < 100 else 1
    return f"{value:.{places}f} ms".rjust(8)


COLUMNS = (f"{'scenario':<18} {'kestrion':>8} {'shell':>8} {'/shell':>6} "
           f"{'floor':>8} {'/floor':>6} {'target':<11} {'instructions':>12} {'peak KiB':>8}")


def render(work, rounds, runs, shell, pick, display):
    """The lines of the table."""
    lines = [
        f"kestrion start-up, default run: medians over {rounds} alternating rounds of {runs} runs",
        f"/shell: to `{shell}`; /floor: to bench-floor.c, which only starts that",
        "  and reads every process's comm, as a default run must; the target is the /floor's",
        f"peak RSS: kestrion's own process, its shell child apart (`{shell}` alone "
        f"{number(os.path.join(work, 'all', 'shell-rss')):,} KiB);",
        f"  target {RSS_WITH_DISPLAY:,} KiB with a display controller, {RSS_WITHOUT_DISPLAY:,} KiB without",
        "",
        COLUMNS,
        "-" * len(COLUMNS),
    ]
    for name, title, target, with_display in scenarios(pick, display):
        skipped = os.path.join(work, f"{name}.skipped")
        if os.path.exists(skipped):
            with open(skipped) as f:
                reason = f.read().strip()
            lines += textwrap.wrap(f"{title:<18} skipped: {reason}", WIDTH, subsequent_indent=" " * 19)
            continue
        folder = os.path.join(work, name)
        program = median_ms(folder, "kestrion", rounds)
        shell_ms = median_ms(folder, "shell", rounds)
        floor_ms = median_ms(folder, "floor", rounds)
        to_floor = program / floor_ms
        rss = number(os.path.join(folder, "rss"))
        rss_target = RSS_WITH_DISPLAY if with_display else RSS_WITHOUT_DISPLAY
        judged = "" if target is None else f"{target:.2f} {verdict(to_floor, target)}"
        lines.append(f"{title:<18} {ms(program)} {ms(shell_ms)} {program / shell_ms:6.2f} "
                     f"{ms(floor_ms)} {to_floor:6.2f} {judged:<11} "
                     f"{number(os.path.join(folder, 'instructions')):>12,} {f'{rss:,}':>8} "
                     f"{verdict(rss, rss_target)}")
    return lines


def main(argv):
    work, rounds, runs, shell, pick, display = argv[1:7]
    for line in render(work, int(rounds), int(runs), shell, pick.split(), display):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
