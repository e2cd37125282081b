"""The JSON Schema accepts exactly the configurations that kestrion accepts.

Every case is given to both: the schema's verdict (the text is JSON as the
reader takes it, and the schema validates it) must equal the program's (it
got past the configuration: exit 0, or an error that is not about the file).
"""

import json
import os
import tempfile
import unittest

import helpers
from helpers import ARGS

try:
    import jsonschema
except ImportError:
    jsonschema = None

A_MODULE = '{"type": "os", "key": "OS", "key_color": "#ffaa00"}'


def module(type_="os", key="OS", color="#ffaa00"):
    return json.dumps({"type": type_, "key": key, "key_color": color})


def modules(*entries):
    return '{"modules": [' + ", ".join(entries) + "]}"


# (what the case shows, the file's bytes, whether kestrion takes it). A
# "{picture}" in the text is replaced by the path of a picture file that exists.
CASES = [
    ("empty module list", '{"modules": []}', True),
    ("every top-level key", '{"ascii_abs_path": "{picture}", "username_hostname_color": "#5f87ff", "modules": []}', True),
    ("nulls for path and colour", '{"ascii_abs_path": null, "username_hostname_color": null, "modules": []}', True),
    ("keys in any order", '{"modules": [{"key_color": "#000000", "key": "K", "type": "kernel"}]}', True),
    ("a type twice", modules(module("cpu"), module("cpu", "Again")), True),
    ("an empty key", modules(module("custom", "")), True),
    ("a key with escapes and UTF-8", modules(module("custom", "\u001b[1m\u2500\u2500 Hardware")), True),
    ("white space around", ' \t\r\n{"modules": []}\n\n', True),
    ("a UTF-8 byte order mark", "\ufeff" + '{"modules": []}', True),
    ("a picture that does not exist", '{"ascii_abs_path": "/nonexistent/picture.txt", "modules": []}', True),
    ("an empty picture path", '{"ascii_abs_path": "", "modules": []}', True),
    ("a relative picture path", '{"ascii_abs_path": "picture.txt", "modules": []}', True),

    ("an empty file", "", False),
    ("only white space", "  \n", False),
    ("an empty object", "{}", False),
    ("an array", "[]", False),
    ("null", "null", False),
    ("modules null", '{"modules": null}', False),
    ("modules an object", '{"modules": {}}', False),
    ("a module that is a string", '{"modules": ["os"]}', False),
    ("a module in an array", "{\"modules\": [[" + A_MODULE + "]]}", False),
    ("a module without key_color", '{"modules": [{"type": "custom", "key": "K"}]}', False),
    ("a module without type", '{"modules": [{"key": "K", "key_color": "#000000"}]}', False),
    ("a module with another key", '{"modules": [{"type": "os", "key": "K", "key_color": "#000000", "x": "y"}]}', False),
    ("the singular of modules", '{"module": []}', False),
    ("a $schema key", '{"$schema": "file:///usr/share/kestrion/config.schema.json", "modules": []}', False),
    ("modules twice", '{"modules": [], "modules": []}', False),
    ("type twice in a module", '{"modules": [{"type": "os", "type": "os", "key": "K", "key_color": "#000000"}]}', False),
    ("a trailing comma", '{"modules": [],}', False),
    ("a comment", '// mine\n{"modules": []}', False),
    ("text after the object", '{"modules": []} x', False),
    ("a second object", '{"modules": []} {}', False),
    ("a number as key", '{"modules": [{"type": "os", "key": 1, "key_color": "#000000"}]}', False),
    ("null as key_color", '{"modules": [{"type": "os", "key": "K", "key_color": null}]}', False),
    ("a number as path", '{"ascii_abs_path": 5, "modules": []}', False),
    ("true as colour", '{"username_hostname_color": true, "modules": []}', False),
    ("NaN", '{"ascii_abs_path": NaN, "modules": []}', False),
    ("a NUL in the picture path", '{"ascii_abs_path": "a\\u0000b", "modules": []}', False),
    ("a lone surrogate", modules('{"type": "custom", "key": "\\ud800", "key_color": "#000000"}'), False),
    ("bytes that are not UTF-8", b'{"modules": [{"type": "custom", "key": "\xff", "key_color": "#000000"}]}', False),
    ("a cut-off file", '{"modules": [{"type": "os"', False),
]

# Colour texts, tried as the header colour and as a module's colour.
COLOURS = [
    ("#FFA500", True), ("ffa500", True), ("#fFa5B0", True), ("#000000", True), ("FFFFFF", True),
    ("", False), ("#fff", False), ("#ffa5000", False), ("#ffa50", False), ("ffa5001", False),
    ("#gfa500", False), ("#ffa5zz", False), (" ffa500", False), ("##ffff", False),
    ("ffa500\n", False), ("#ffa500\n", False), ("#ffa500 ", False), ("orange", False),
    ("#ffa50\u00e9", False),
]


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ARGS.source, "docs", "config.schema.json"), encoding="utf-8") as f:
            cls.schema = json.load(f)
        cls.validator = jsonschema.Draft202012Validator(cls.schema)
        cls.home = tempfile.TemporaryDirectory(prefix="kestrion-schema-")
        cls.picture = os.path.join(cls.home.name, "picture.txt")
        with open(cls.picture, "w", encoding="utf-8") as f:
            f.write("\u2588\u2588\n")

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def schema_accepts(self, data):
        try:
            document = helpers.strict_json(data)
        except ValueError:
            return False
        return self.validator.is_valid(document)

    def program_accepts(self, data):
        helpers.write_config(self.home.name, data)
        status, _, stderr = helpers.run_program(ARGS.binary, self.home.name)
        if status == 0:
            return True
        error = helpers.printed_error(stderr)
        self.assertIsNotNone(error, f"not an error line: {stderr!r}")
        return error not in helpers.CONFIGURATION_ERRORS

    def check(self, data, expected):
        if isinstance(data, str):
            data = data.replace("{picture}", self.picture).encode("utf-8")
        self.assertEqual(self.program_accepts(data), expected, "kestrion's verdict")
        self.assertEqual(self.schema_accepts(data), expected, "the schema's verdict")

    def test_is_a_valid_draft_2020_12_schema(self):
        self.assertEqual(self.schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
        jsonschema.Draft202012Validator.check_schema(self.schema)

    def test_shipped_example_is_accepted_and_runs(self):
        with open(os.path.join(ARGS.source, "docs", "config.example.json"), "rb") as f:
            data = f.read()
        self.validator.validate(helpers.strict_json(data))
        helpers.write_config(self.home.name, data)
        status, out, stderr = helpers.run_program(ARGS.binary, self.home.name)
        self.assertEqual((status, stderr), (0, ""))
        self.assertIn(b"\x1b[38;2;255;170;0mDistro:\x1b[0m ", out)

    def test_agrees_with_kestrion_on_every_case(self):
        for name, data, expected in CASES:
            with self.subTest(name):
                self.check(data, expected)

    def test_agrees_with_kestrion_on_colours(self):
        for colour, expected in COLOURS:
            with self.subTest(colour=colour, place="header"):
                self.check(json.dumps({"username_hostname_color": colour, "modules": []}), expected)
            with self.subTest(colour=colour, place="module"):
                self.check(modules(module("custom", "K", colour)), expected)

    def test_module_types_are_the_programs_one_by_one(self):
        names = helpers.module_type_names()
        self.assertEqual(len(names), 15)
        self.assertEqual(self.schema["$defs"]["module"]["properties"]["type"]["enum"], names)
        for name in names:
            with self.subTest(type=name):
                self.check(modules(module(name, "Label")), True)
            for near in [name.upper(), name.capitalize(), " " + name, name + " ", name + "s"]:
                if near in names:
                    continue
                with self.subTest(type=near):
                    self.check(modules(module(near, "Label")), False)
        with self.subTest(type=""):
            self.check(modules(module("", "Label")), False)


if __name__ == "__main__":
    helpers.skip_unless(jsonschema is not None,
                        "python3-jsonschema is not installed (scripts/install-deps installs it)")
    helpers.main("--source", "--binary")
