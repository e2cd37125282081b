"""The manual page renders cleanly and describes the program as it is."""

import json
import os
import re
import subprocess
import unittest

import helpers
from helpers import ARGS

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION", "FILES", "ENVIRONMENT", "EXIT STATUS",
            "DIAGNOSTICS", "EXAMPLES"]


def page():
    return helpers.read("docs", "kestrion.1")


def section(name):
    """Source lines of one .SH section, up to the next."""
    lines = page().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(".SH ") and line[4:].strip('"') == name)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start + 1:end]


def unescape(line):
    """The characters that a roff line of an example shows."""
    line = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), line)
    return line.replace(r"\[aq]", "'").replace(r"\-", "-").replace(r"\e", "\\")


def example_blocks(lines):
    """The .EX ... .EE blocks among `lines`, unescaped."""
    blocks, current = [], None
    for line in lines:
        if line == ".EX":
            current = []
        elif line == ".EE":
            blocks.append("\n".join(current))
            current = None
        elif current is not None:
            current.append(unescape(line))
    return blocks


class Rendering(unittest.TestCase):
    def test_renders_without_warnings_on_every_device(self):
        path = os.path.join(ARGS.source, "docs", "kestrion.1")
        # The default device is the check as written; man(1) itself renders for utf8 or ascii
        # terminals, where groff finds problems that the default device lets pass.
        for device in [None, "utf8", "ascii"]:
            with self.subTest(device=device or "default"):
                command = ["groff", "-man", "-ww", "-z"] + ([f"-T{device}"] if device else []) + [path]
                run = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")

    def test_names_the_projects_version(self):
        version = re.search(r"project\(kestrion VERSION ([0-9.]+)", helpers.read("CMakeLists.txt")).group(1)
        heading = next(line for line in page().splitlines() if line.startswith(".TH "))
        self.assertIn(f'"kestrion {version}"', heading)

    def test_has_the_sections_in_order(self):
        headings = [line[4:].strip('"') for line in page().splitlines() if line.startswith(".SH ")]
        self.assertEqual([h for h in headings if h in SECTIONS], SECTIONS)


class Content(unittest.TestCase):
    def test_diagnostics_name_every_error_and_no_other(self):
        names = helpers.error_names()
        self.assertGreater(len(names), 40)
        text = "\n".join(section("DIAGNOSTICS"))
        missing = [name for name in names if not re.search(rf"\b{name}\b", text)]
        self.assertEqual(missing, [], "error names the manual page does not explain")
        # A name that the program no longer has would send a reader after a message that never comes.
        marked = set()
        for line in section("DIAGNOSTICS"):
            if line.startswith((".B ", ".BR ")):
                marked.update(re.findall(r"\b[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+\b", line))
        self.assertEqual(sorted(marked - set(names)), [], "names in DIAGNOSTICS that the program never prints")

    def test_describes_every_module_type_under_its_default_label(self):
        labels = helpers.default_labels()
        description = section("DESCRIPTION")
        for name in helpers.module_type_names():
            with self.subTest(type=name):
                if name in labels:
                    self.assertIn(f'.BR {name} " ({labels[name]})"', description)
                else:
                    self.assertIn(f".B {name}", description)
        self.assertEqual(len(labels), 14)

    def test_configuration_names_every_module_type(self):
        text = "\n".join(section("CONFIGURATION"))
        for name in helpers.module_type_names():
            self.assertRegex(text, rf"\.BR? {name}\b")

    def test_environment_lists_every_variable_read(self):
        listed = set()
        lines = section("ENVIRONMENT")
        for i, line in enumerate(lines[:-1]):
            if line == ".TP" and lines[i + 1].startswith(".B "):
                listed.add(lines[i + 1][3:])
        # PATH is read by the C library, to find sh and a bare SHELL.
        self.assertEqual(listed, helpers.environment_variables() | {"PATH"})

    def test_configuration_example_is_the_shipped_file(self):
        lines = section("CONFIGURATION")
        start = lines.index(".SS Example")
        blocks = example_blocks(lines[start:])
        with open(os.path.join(ARGS.source, "docs", "config.example.json"), encoding="utf-8") as f:
            shipped = f.read()
        self.assertEqual(blocks[0].strip(), shipped.strip())

    def test_example_configurations_are_valid(self):
        try:
            import jsonschema
        except ImportError:
            self.skipTest("python3-jsonschema is not installed")
        with open(os.path.join(ARGS.source, "docs", "config.schema.json"), encoding="utf-8") as f:
            validator = jsonschema.Draft202012Validator(json.load(f))
        documents = [b for b in example_blocks(page().splitlines()) if b.lstrip().startswith("{")]
        self.assertGreaterEqual(len(documents), 2)
        for document in documents:
            with self.subTest(document=document[:60]):
                validator.validate(helpers.strict_json(document.encode("utf-8")))


if __name__ == "__main__":
    helpers.need_tool("groff", "groff-base")
    helpers.main("--source")
