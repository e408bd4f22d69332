"""The shape of the C++ sources: every file belongs to a module that a binding
registers, either as that module's own header and source or inside a folder
named after it; `support/` and a few shared headers serve everything."""

import pathlib
import re

import pytest

ROOT = next(p for p in pathlib.Path(__file__).resolve().parents if (p / "CMakeLists.txt").exists())
SRC = ROOT / "src"
COMPILER = SRC / "interpreter"
BINDINGS = SRC / "bindings"

# Headers that several modules share and none owns.
SHARED_HEADERS = {"types.hpp", "expressions/native_builtins.hpp", "statements/nesting.hpp"}

SUBMODULE = re.compile(r'TARNIVEX_SUBMODULE\("([\w.]+)"')
INCLUDE = re.compile(r'#include\s+([<"])([^>"]+)[>"]')


def registered_modules():
    modules = {}
    for path in BINDINGS.rglob("*.cpp"):
        for name in SUBMODULE.findall(path.read_text()):
            modules[name] = path
    return modules


MODULES = registered_modules()


def module_of(path):
    """The path parts of the module a compiler file belongs to: its own name or
    its folder's, when a binding registers that module; None otherwise."""
    rel = path.relative_to(COMPILER).with_suffix("").parts
    for parts in (rel, rel[:-1]):
        if ".".join(parts) in MODULES:
            return parts
    return None


def test_the_bindings_register_every_module_once_in_a_file_of_its_name():
    assert len(MODULES) > 50
    misplaced = [
        f"{name}: {path.relative_to(SRC)}"
        for name, path in MODULES.items()
        if path.relative_to(BINDINGS).with_suffix("").parts != tuple(name.split("."))
    ]
    assert misplaced == []


def test_every_compiler_file_belongs_to_a_registered_module():
    homeless = [
        str(path.relative_to(COMPILER))
        for path in sorted(COMPILER.rglob("*.[ch]pp"))
        if module_of(path) is None
        and path.relative_to(COMPILER).parts[0] != "support"
        and str(path.relative_to(COMPILER)) not in SHARED_HEADERS
    ]
    assert homeless == []


def first_include(path):
    for line in path.read_text().splitlines():
        match = INCLUDE.match(line)
        if match:
            return match.group(2) if match.group(1) == '"' else "<" + match.group(2) + ">"
    return None


def expected_first_include(path):
    """The header a source file opens with: its own, else its module's (None
    when it has neither)."""
    own = path.with_suffix(".hpp")
    if own.exists():
        return str(own.relative_to(SRC))
    if path.is_relative_to(COMPILER):
        module = module_of(path)
    else:
        module = path.relative_to(BINDINGS).with_suffix("").parts
    header = COMPILER.joinpath(*module).with_suffix(".hpp") if module else None
    return str(header.relative_to(SRC)) if header and header.exists() else None


@pytest.mark.parametrize("folder", [COMPILER, BINDINGS], ids=["compiler", "bindings"])
def test_every_source_file_includes_its_module_header_first(folder):
    wrong = []
    for path in sorted(folder.rglob("*.cpp")):
        expected = expected_first_include(path)
        if expected and first_include(path) != expected:
            wrong.append(f"{path.relative_to(SRC)} opens with {first_include(path)}, not {expected}")
    assert wrong == []
