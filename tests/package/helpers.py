"""What the packaging tests share: arguments, skipping, the program's own
lists read from its sources, and running the program with a chosen home."""

import argparse
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

# Exit status that ctest shows as a skipped test (SKIP_RETURN_CODE).
SKIP = 77

ARGS = argparse.Namespace()


def main(*options):
    """Parses this test's options into ARGS, then runs its unittest cases."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    vars(ARGS).update(vars(args))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


def output(*command):
    """Standard output of a command that must succeed."""
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def control_field(name):
    """A field of debian/control's first paragraph, the source package's."""
    return re.search(rf"^{name}: (.*)$", read("debian", "control"), re.M).group(1)


def skip_unless(condition, reason):
    if not condition:
        print(f"SKIPPED: {reason}")
        sys.exit(SKIP)


def need_tool(name, package):
    skip_unless(shutil.which(name), f"{name} is not installed (Debian package {package}; scripts/install-deps installs it)")


def need_debian_package_tools():
    """The Debian package is made by dpkg-buildpackage through dh: where either
    is missing (Arch, Fedora, a packager's build root), neither it nor the
    tests that read it can run."""
    need_tool("dpkg-buildpackage", "dpkg-dev")
    need_tool("dh", "debhelper")


def load_script(name):
    """A Python script of scripts/, as a module, for its functions."""
    path = os.path.join(ARGS.source, "scripts", name)
    module_spec = importlib.util.spec_from_file_location(os.path.splitext(name)[0], path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def read(*parts):
    with open(os.path.join(ARGS.source, *parts), encoding="utf-8") as f:
        return f.read()


def error_names():
    """Every name the program can print after "error: ", in declaration order."""
    text = read("src", "utils", "error.hpp")
    block = text[text.index("#define KESTRION_ERRORS(X)"):text.index("enum class Error")]
    return re.findall(r"X\((\w+)\)", block)


def module_type_names():
    """The module type names the configuration accepts, in their order."""
    text = read("src", "config", "module_type.hpp")
    block = text[text.index("#define KESTRION_MODULE_TYPES(X)"):]
    block = block[:block.index("\n\n")]
    return re.findall(r"\bX\((\w+)\)", block)


def default_labels():
    """Module type name -> default label."""
    text = read("src", "main", "modules.hpp")
    return dict(re.findall(r'\.type = ModuleType::(\w+),\s*\.default_label = "([^"]+)"', text))


def environment_variables():
    """Every variable that the program's sources look up."""
    names = set()
    for directory, _, files in os.walk(os.path.join(ARGS.source, "src")):
        for name in files:
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                names.update(re.findall(r'getEnv\("(\w+)"\)', f.read()))
    return names


# Errors that the content of a configuration file causes: reading it, the
# module types, the colours, and a picture path the system cannot take.
CONFIGURATION_ERRORS = {
    "SyntaxError", "UnexpectedEndOfInput", "UnexpectedToken", "UnknownField", "DuplicateField",
    "MissingField", "InvalidModule", "InvalidHexColorLength", "InvalidHexByteLength", "InvalidHexChar",
    "BadPathName",
}


def environment(home):
    return {
        "HOME": home,
        "USER": "tester",
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM_PROGRAM": "testterm",
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    }


def write_config(home, data):
    directory = os.path.join(home, ".config", "kestrion")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "config.json"), "wb") as f:
        f.write(data)


def run_program(binary, home):
    """(exit status, stdout bytes, stderr text) of one run, standard output a pipe."""
    run = subprocess.run([binary], stdin=subprocess.DEVNULL, capture_output=True, env=environment(home),
                         cwd=home, timeout=60)
    return run.returncode, run.stdout, run.stderr.decode("utf-8", errors="replace")


def printed_error(stderr):
    match = re.fullmatch(r"error: (\w+)\n", stderr)
    return match.group(1) if match else None


def strict_json(data):
    """The document the way the configuration reader takes it, or ValueError.

    Python's reader is more lenient than kestrion's in three ways, closed here:
    NaN and Infinity, repeated keys, and strings holding a lone UTF-16
    surrogate. A leading UTF-8 byte order mark is skipped, as kestrion does.
    """
    text = data.decode("utf-8")
    if text.startswith("\ufeff"):
        text = text[1:]

    def pairs(items):
        keys = [key for key, _ in items]
        if len(set(keys)) != len(keys):
            raise ValueError("a key given twice")
        return dict(items)

    def constant(name):
        raise ValueError(f"{name} is not JSON")

    value = json.loads(text, object_pairs_hook=pairs, parse_constant=constant)

    def check(node):
        if isinstance(node, str):
            node.encode("utf-8")  # a lone surrogate raises UnicodeEncodeError, a ValueError
        elif isinstance(node, dict):
            for key, item in node.items():
                check(key)
                check(item)
        elif isinstance(node, list):
            for item in node:
                check(item)

    check(value)
    return value
