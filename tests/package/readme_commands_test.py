"""The commands the README and the contributors' guide show work as written:
each test layer's command passes on its own and selects exactly that layer's
tests, every `make` command names a target and variables that make knows, no
command names a version, and `make help` lists every target of the Makefile.
And every file of the tree and every make target the documents name is
there."""

import glob
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

import helpers
from helpers import ARGS

# Where a command of the README writes `build/`, a scratch folder holds a link
# of that name to the build directory under test, so that the commands run
# exactly as written in any build directory (build-arm64, build-asan ...).


def documents():
    """The README, the contributors' guide and the longer texts under docs/."""
    docs = sorted(os.path.join("docs", name) for name in os.listdir(os.path.join(ARGS.source, "docs"))
                  if name.endswith(".md"))
    return {path: helpers.read(path) for path in ["README.md", "CONTRIBUTING.md"] + docs}


def layer_rows():
    """{first word of the Layer cell: the command of its "Run it alone" cell}"""
    text = helpers.read("CONTRIBUTING.md")
    table = text[text.index("| Layer |"):]
    table = table[:table.index("\n\n")]
    rows = {}
    for line in table.splitlines()[2:]:
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        command = re.fullmatch(r"`([^`]+)`", cells[-1])
        assert command, f"no single command in the last cell of: {line}"
        rows[cells[0].split()[0]] = command.group(1)
    return rows


def shown_commands():
    """Every command the documents show, in their code blocks and their text,
    with the comments of the blocks."""
    shown = []
    for text in documents().values():
        for block in re.findall(r"```sh\n(.*?)```", text, re.S):
            shown += [line.strip() for line in block.splitlines()]
        shown += re.findall(r"`([^`\n]+)`", re.sub(r"```.*?```", "", text, flags=re.S))
    return shown


def make_commands():
    """Every `make ...` the documents show."""
    shown = [line.split(" #")[0].strip() for line in shown_commands()]
    commands = []
    for command in shown:
        command = re.sub(r"^sudo ", "", command)
        # `make test ARCH=...` stands for every architecture, in the text
        if re.match(r"make( |$)", command) and "..." not in command and command not in commands:
            commands.append(command)
    return commands


def environment():
    """This environment without what an outer make passes on to the make run here
    (`make test ARCH=arm64` exports ARCH, and the commands shown are this
    machine's)."""
    return {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "ARCH")}


def run(command, cwd, timeout=600):
    return subprocess.run(["bash", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, env=environment(), timeout=timeout)


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kestrion-readme-")
        self.addCleanup(scratch.cleanup)
        self.cwd = scratch.name
        os.symlink(os.path.abspath(ARGS.build), os.path.join(self.cwd, "build"))

    def listed(self, command):
        """{test name: source file} of what a GoogleTest command selects."""
        output = os.path.join(self.cwd, "list.json")
        listing = run(f"{command} --gtest_list_tests --gtest_output=json:{output}", self.cwd)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        with open(output) as f:
            suites = json.load(f)["testsuites"]
        # A package build maps the source folder to "." in the file names it
        # compiles (dpkg-buildflags' -ffile-prefix-map).
        return {f"{suite['name']}.{test['name']}":
                os.path.relpath(os.path.join(ARGS.source, test["file"]), ARGS.source)
                for suite in suites for test in suite["testsuite"]}


class TestLayers(Scratch):
    @classmethod
    def setUpClass(cls):
        cls.rows = layer_rows()

    def test_the_table_names_every_layer(self):
        self.assertEqual(list(self.rows), ["Unit", "Program", "System", "Out-of-memory", "Fuzz", "Packaging"])

    def layer_of(self, path):
        """The layer a test belongs to, from where it lives: a program test
        starts build/kestrion through tests/support/program.hpp."""
        if path.startswith("tests/sandboxed/"):
            return "System"
        if path.startswith("tests/oom/"):
            return "Out-of-memory"
        with open(os.path.join(ARGS.source, path), encoding="utf-8") as f:
            if '#include "support/program.hpp"' in f.read():
                return "Program"
        return "Unit"

    def test_each_filter_selects_exactly_its_layers_tests(self):
        every = self.listed(self.rows["Unit"].split()[0])
        for layer in ["Unit", "Program", "System", "Out-of-memory"]:
            with self.subTest(layer=layer):
                selected = self.listed(self.rows[layer])
                self.assertTrue(selected)
                self.assertEqual(sorted(selected), sorted(name for name, path in every.items()
                                                          if self.layer_of(path) == layer))

    def test_each_googletest_layer_passes_on_its_own(self):
        if ARGS.cross == "1":
            self.skipTest("a cross build: its tests already run one by one under the emulator, and a second "
                          "run of each layer in one process would double the emulated time")
        commands = {layer: self.rows[layer] for layer in ["Unit", "Program", "System", "Out-of-memory"]}
        # Side by side, as ctest runs tests: each layer is one process.
        started = {layer: subprocess.Popen(["bash", "-c", command], cwd=self.cwd, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                           env=environment())
                   for layer, command in commands.items()}
        for layer, process in started.items():
            output, _ = process.communicate(timeout=600)
            with self.subTest(layer=layer):
                self.assertEqual(process.returncode, 0,
                                 f"{commands[layer]}:\n" + "\n".join(l for l in output.splitlines()
                                                                     if "FAILED" in l or "Failure" in l))
                self.assertNotIn("GetParam()", output)

    def test_the_fuzz_corpus_command_replays_every_corpus(self):
        command = self.rows["Fuzz"]
        self.assertTrue(command.startswith("ctest --test-dir build "), command)
        replay = run(command, self.cwd)
        self.assertEqual(replay.returncode, 0, replay.stdout + replay.stderr)
        targets = {os.path.basename(p)[:-len("_fuzz.cpp")] for p in os.listdir(os.path.join(ARGS.source, "fuzz"))
                   if p.endswith("_fuzz.cpp")}
        self.assertRegex(replay.stdout, rf"0 tests failed out of {len(targets)}\n")

    def test_the_packaging_command_selects_the_packaging_tests(self):
        # Listed, not run: it would run this test again, and build the
        # package in the folder that package.deb.build of this same run uses.
        command = self.rows["Packaging"]
        listing = run(f"{command} -N", self.cwd)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        names = re.findall(r"Test +#\d+: (\S+)", listing.stdout)
        self.assertIn("package.readme_commands", names)
        self.assertTrue(all(name.startswith("package.") for name in names), names)
        every = re.findall(r"Test +#\d+: (\S+)", run("ctest --test-dir build -N", self.cwd).stdout)
        self.assertEqual(names, [name for name in every if name.startswith("package.")])


class MakeCommands(unittest.TestCase):
    def dry_run(self, arguments):
        return run(f"make --no-print-directory -n -C {ARGS.source} {arguments}", ARGS.source, timeout=60)

    def test_every_make_command_shown_is_one_make_knows(self):
        commands = make_commands()
        for expected in ["make run", "make test", "make help", "make install", "make deb", "make bench"]:
            self.assertIn(expected, commands)
        for command in commands:
            with self.subTest(command=command):
                dry = self.dry_run(command[len("make"):])
                self.assertEqual(dry.returncode, 0, dry.stderr)

    def test_no_command_names_a_version(self):
        # A release would leave them behind: a glob or $(...) stands for it.
        with open(os.path.join(ARGS.source, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(kestrion VERSION ([0-9.]+)", f.read()).group(1)
        for command in shown_commands():
            with self.subTest(command=command):
                self.assertNotIn(version, command)
                self.assertNotRegex(command, r"kestrion_[0-9]")

    def test_an_unknown_target_is_refused(self):
        self.assertNotEqual(self.dry_run("no-such-target").returncode, 0)

    def test_help_lists_every_target_and_the_arch_forms(self):
        database = self.dry_run("-p -q help").stdout
        phony = set()
        for line in re.findall(r"^\.PHONY: (.*)$", database, re.M):
            phony.update(line.split())
        self.assertIn("run", phony)
        shown = run(f"make --no-print-directory -s -C {ARGS.source} help", ARGS.source, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        lines = shown.stdout.splitlines()
        listed = {line.split()[1] for line in lines if line.startswith("make ")}
        self.assertEqual(sorted(phony - listed), [], "targets make help leaves out")
        for target in ["run", "build", "test"]:
            self.assertTrue(any(line.startswith(f"make {target} ARCH=") for line in lines), target)
        # The package's one line says where ARCH= puts it.
        deb = [line for line in lines if line.split()[:2] == ["make", "deb"]]
        self.assertEqual(len(deb), 1, deb)
        self.assertIn("ARCH=", deb[0])
        self.assertTrue(any("gates" in line.lower() and not line.startswith("make ") for line in lines),
                        "a heading of the gates")
        for line in lines:
            self.assertLessEqual(len(line), 100, line)


# Where a path the documents give short starts: the tree's root, and the
# folders the contributors' guide walks through by the paths inside them
# (`main/modules.hpp` in src/, `gates/` in scripts/, `pci/display-bus` among
# the fixtures).
PATH_BASES = ["", "src", "tests", "tests/fixtures", "scripts"]
PATH_WORD = re.compile(r"[\w.<>{},*-]+(?:/[\w.<>{},*-]*)+")
# Paths that are not the tree's: the machine's own and the user's, the build
# folders' outputs and the packages made beside the tree, the installed
# layout under PREFIX, and a GoogleTest name (Suite.Name/case).
NOT_OF_THE_TREE = re.compile(r"^(?:[/~$]|(?:\./)?build|\.\./|share/|[A-Z]\w*\.\w+/)")


def named_paths():
    """{path as written: the document that names it}, of every word shaped
    like a relative path in the commands and code spans of the documents."""
    named = {}
    for command in shown_commands():
        for word in re.split(r"[\s=]+", command):
            word = word.strip("'\"(),").rstrip(";:.")
            if PATH_WORD.fullmatch(word) and not NOT_OF_THE_TREE.match(word):
                named.setdefault(word, True)
    return sorted(named)


def variants(path):
    """The globs a path stands for: {a,b} is each of a and b, <name> any name."""
    braces = re.search(r"\{([^{}]*)\}", path)
    if braces:
        return [v for choice in braces.group(1).split(",")
                for v in variants(path[:braces.start()] + choice + path[braces.end():])]
    return [re.sub(r"<[^<>/]*>", "*", path)]


def heading_anchors(text):
    """The anchors of a Markdown text's headings, as GitHub makes them."""
    anchors = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        anchors.add(re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-"))
    return anchors


def make_targets():
    """Every target of the Makefile and of the mk/*.mk it includes, from make's own database."""
    database = subprocess.run(["make", "--no-print-directory", "-p", "-q", "-n", "-C", ARGS.source, "help"],
                              capture_output=True, text=True, env=environment(), timeout=60).stdout
    database = database[database.index("# Files"):]
    return {name for name in re.findall(r"^([A-Za-z0-9][\w.-]*):(?!=)", database, re.M)}


class DocumentsNameWhatIsThere(unittest.TestCase):
    def test_every_path_named_is_in_the_tree(self):
        paths = named_paths()
        for expected in ["src/main/run_plan.cpp", "main/modules.hpp", "mk/gates.mk"]:
            self.assertIn(expected, paths)
        for path in paths:
            with self.subTest(path=path):
                found = [base for base in PATH_BASES
                         if all(glob.glob(os.path.join(ARGS.source, base, v)) for v in variants(path))]
                self.assertTrue(found, f"{path} is in none of: {', '.join(b or '.' for b in PATH_BASES)}")

    def test_every_link_leads_to_a_file_and_a_heading_there(self):
        for document, text in documents().items():
            for link in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", link):
                    continue
                with self.subTest(document=document, link=link):
                    target, _, anchor = link.partition("#")
                    path = os.path.normpath(os.path.join(ARGS.source, os.path.dirname(document), target))
                    self.assertTrue(os.path.exists(path), path)
                    if anchor:
                        with open(path if target else os.path.join(ARGS.source, document), encoding="utf-8") as f:
                            self.assertIn(anchor, heading_anchors(f.read()))

    def test_every_make_target_named_is_one_the_makefiles_have(self):
        targets = make_targets()
        for expected in ["run", "test", "gates", "asan", "deb"]:
            self.assertIn(expected, targets)
        for command in make_commands():
            for word in shlex.split(command)[1:]:
                if "=" in word or word.startswith("-"):
                    continue
                with self.subTest(command=command):
                    self.assertIn(word, targets)


if __name__ == "__main__":
    helpers.main("--source", "--build", "--cross")
