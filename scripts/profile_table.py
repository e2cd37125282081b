"""One table of scripts/profile, from a listing of callgrind_annotate: the
functions that execute the most instructions, each with its share of the
program's total, by instructions with everything it calls (inclusive) or its
own alone (self), its rows shortened to function and object.
Usage: profile_table.py LISTING INCLUSIVE(yes|no) TOP
"""

import re
import sys


def function_name(where):
    """The function of a listing row's `file:function`, without its ABI tag
    and with its parameter list shown as ()."""
    function = where.split(":", 1)[1] if ":" in where else where
    function = function.replace("[abi:cxx11]", "")
    # The parameter list, when it is the last bracketed part, only adds width.
    if function.endswith(")"):
        depth = 0
        for at in range(len(function) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(function[at], 0)
            if depth == 0:
                if at > 0:
                    function = function[:at] + "()"
                break
    return function


def counts(lines):
    """(function, object) -> instructions.

    callgrind splits a function by the file each piece of it comes from (its
    inlined headers), naming the object only on the main piece: the pieces of
    one function in one object are added together."""
    rows = []
    for line in lines:
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)  (.*?)(?: \[(.*)\])?$", line)
        if m and not line.endswith("PROGRAM TOTALS"):
            count, where, obj = m.groups()
            rows.append((int(count.replace(",", "")), function_name(where), obj.rsplit("/", 1)[-1] if obj else None))
    objects = {}
    for _, name, obj in rows:
        if obj:
            objects.setdefault(name, set()).add(obj)
    totals = {}
    for count, name, obj in rows:
        if not obj:
            known = objects.get(name, set())
            obj = next(iter(known)) if len(known) == 1 else "?"
        totals[(name, obj)] = totals.get((name, obj), 0) + count
    return totals


def render(lines, inclusive, top):
    """The lines of the table."""
    total = next(int(line.split()[0].replace(",", "")) for line in lines if line.endswith("PROGRAM TOTALS"))
    kind = "inclusive (with everything it calls)" if inclusive else "self (its own instructions)"
    table = [f"-- top {top} by instructions, {kind}; program total {total:,}"]
    for (name, obj), count in sorted(counts(lines).items(), key=lambda item: -item[1])[:top]:
        table.append(f"{count:>12,} {100 * count / total:6.2f}%  {name}  [{obj}]")
    return table


def main(argv):
    path, inclusive, top = argv[1], argv[2] == "yes", int(argv[3])
    with open(path) as f:
        lines = f.read().splitlines()
    for line in render(lines, inclusive, top):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
