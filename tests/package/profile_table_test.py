"""The tables of `make profile` add up the pieces callgrind splits a
function into, name each function short and by its object, and rank them
against the program's total, for a listing of known counts."""

import contextlib
import io
import os
import shutil
import tempfile
import unittest

import helpers

# callgrind_annotate's listing, as it writes one: a piece of a function from
# an inlined header has no object, and memcpy is in two objects.
LISTING = """\
--------------------------------------------------------------------------------
Ir
--------------------------------------------------------------------------------
1,000,000 (100.0%)  PROGRAM TOTALS

--------------------------------------------------------------------------------
Ir                file:function
--------------------------------------------------------------------------------
300,000 (30.00%)  ???:runKestrion(std::pmr::polymorphic_allocator<std::byte>) [/work/build/kestrion]
118,598 (11.86%)  ./elf/./elf/dl-lookup.c:do_lookup_x [/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2]
 50,000 ( 5.00%)  ???:errorName[abi:cxx11](Error) [/work/build/kestrion]
 42,532 ( 4.25%)  ./elf/./elf/dl-lookup.c:_dl_lookup_symbol_x [/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2]
 32,030 ( 3.20%)  ./elf/../sysdeps/generic/dl-new-hash.h:_dl_lookup_symbol_x
 20,000 ( 2.00%)  ./string/memmove.S:memcpy [/usr/lib/x86_64-linux-gnu/libc.so.6]
 10,000 ( 1.00%)  ./string/memmove.S:memcpy [/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2]
  6,000 ( 0.60%)  ???:void std::call_once<Task(int)>(std::once_flag&, Task(int)) [/work/build/kestrion]
  5,000 ( 0.50%)  ./string/memmove.h:memcpy
  2,120 ( 0.21%)  ./elf/../sysdeps/generic/ldsodefs.h:do_lookup_x
  1,000 ( 0.10%)  ???:0x0000000000001040 [/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2]
"""


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.script = helpers.load_script("profile_table.py")

    def table(self, inclusive, top):
        """What the script prints for LISTING, called as scripts/profile calls it."""
        work = tempfile.mkdtemp(prefix="kestrion-profile-table-")
        self.addCleanup(shutil.rmtree, work)
        path = os.path.join(work, "listing")
        with open(path, "w") as f:
            f.write(LISTING)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.script.main(["profile_table.py", path, inclusive, str(top)])
        return out.getvalue().splitlines()

    def test_pieces_added_names_shortened_ranked_by_count(self):
        self.assertEqual(self.table("no", 100), [
            "-- top 100 by instructions, self (its own instructions); program total 1,000,000",
            "     300,000  30.00%  runKestrion()  [kestrion]",
            "     120,718  12.07%  do_lookup_x  [ld-linux-x86-64.so.2]",
            "      74,562   7.46%  _dl_lookup_symbol_x  [ld-linux-x86-64.so.2]",
            "      50,000   5.00%  errorName()  [kestrion]",
            "      20,000   2.00%  memcpy  [libc.so.6]",
            "      10,000   1.00%  memcpy  [ld-linux-x86-64.so.2]",
            "       6,000   0.60%  void std::call_once<Task(int)>()  [kestrion]",
            # A piece of a function in two objects cannot be given to either.
            "       5,000   0.50%  memcpy  [?]",
            "       1,000   0.10%  0x0000000000001040  [ld-linux-x86-64.so.2]",
        ])

    def test_top_rows_only_and_the_kind_named(self):
        lines = self.table("yes", 2)
        self.assertEqual(lines, [
            "-- top 2 by instructions, inclusive (with everything it calls); program total 1,000,000",
            "     300,000  30.00%  runKestrion()  [kestrion]",
            "     120,718  12.07%  do_lookup_x  [ld-linux-x86-64.so.2]",
        ])


if __name__ == "__main__":
    helpers.main("--source")
