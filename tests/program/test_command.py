"""The command `python -m tarnivex MODEL.py [FUNCTION ...]`: what it prints
for a model that compiles, for a compile error, and for a model that cannot
be read, imported or asked for a function it does not define."""

import subprocess
import sys
import textwrap

import pytest

from support.model_sources import CALLEE_CLASSES
from tarnivex.interpreter.docs_urls import VELQUIN_REFERENCE

MODEL = """
    from dataclasses import dataclass


    @dataclass
    class Tank:
        level: float
        capacity: float


    def fill(tank: Tank, amount: float) -> float:
        added = amount
        room = tank.capacity - tank.level
        if added > room:
            added = room
        tank.level += added
        return added


    def drained(tank: Tank) -> bool:
        return tank.level <= 0.0
"""


def run(*args):
    return subprocess.run([sys.executable, "-m", "tarnivex", *map(str, args)],
                          capture_output=True, text=True)


def write(tmp_path, name, source):
    path = tmp_path / name
    path.write_text(textwrap.dedent(source))
    return path


@pytest.mark.parametrize("names, compiled", [
    ((), ["fill$Tank$Float", "drained$Tank"]),
    (("drained",), ["drained$Tank"]),
])
def test_prints_the_listing_and_metadata_of_each_compiled_function(tmp_path, names, compiled):
    result = run(write(tmp_path, "tanks.py", MODEL), *names)
    assert (result.returncode, result.stderr) == (0, "")
    headings = [line for line in result.stdout.splitlines()
                if line.startswith(("Instructions for function", "Function: "))]
    assert headings == [heading for name in compiled for heading in (
        f"Instructions for function '{name}':", f"Function: {name}")]
    assert "  [0] tank: Parameter: Object(Tank)" in result.stdout


def test_a_compile_error_shows_location_source_message_and_note(tmp_path):
    path = write(tmp_path, "leaky.py", """
        def fill(level: float, amount: float) -> float:
            total = level + amount
            raise ValueError("too much")
    """)
    result = run(path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        f"In function 'fill' ({path}), line 3: Unsupported statement type: Raise\n"
        "  Line 1: def fill(level: float, amount: float) -> float:\n"
        "  Line 3:     raise ValueError(\"too much\")\n"
        "Velquin compilation failed. For the language rules and supported constructs, see "
        f"{VELQUIN_REFERENCE}\n")


@pytest.mark.parametrize("source, names, message", [
    (None, (), "cannot open model file '{path}': no such file"),
    ("def f(:\n", (), "cannot import model file '{path}': SyntaxError: invalid syntax "),
    ("raise RuntimeError('no data\\nat all')\n", (),
     "cannot import model file '{path}': RuntimeError: no data"),
    ("def f() -> int:\n    return 1\n", ("f", "g"),
     "model file '{path}' defines no top-level function 'g'"),
    ("import sys\nsys.exit('usage: model.py DAYS')\n", (),
     "cannot import model file '{path}': SystemExit: usage: model.py DAYS"),
    ("import sys\nif sys.argv[1:]:\n    raise SystemExit(3)\n", (),
     "model file '{path}' defines no function to compile"),
    ("RATE: float = 0.5\n", (), "model file '{path}' defines no function to compile"),
    ("import functools\n@functools.cache\ndef f(n: int) -> int:\n    return n\n", (),
     "model file '{path}' defines no function to compile"),
    ("", (), "cannot open model file '{path}': it is a directory"),
])
def test_a_model_that_cannot_be_used_gives_one_line_and_status_2(tmp_path, source, names,
                                                                  message):
    path = tmp_path / "broken_model.py"
    if source == "":
        path.mkdir()
    elif source is not None:
        path.write_text(source)
    result = run(path, *names)
    assert (result.returncode, result.stdout) == (2, "")
    (line,) = result.stderr.splitlines()
    assert line.startswith("tarnivex: " + message.format(path=path))


def test_only_the_functions_that_the_file_defines_with_def_are_compiled(tmp_path):
    # An annotated module variable makes the host add a module function
    # `__annotate__`; a lambda and a function imported from elsewhere are not
    # the model's either.
    path = write(tmp_path, "rates.py", """
        from math import floor

        RATE: float = 0.5
        halve = lambda x: x / 2


        def scaled(x: float) -> float:
            return x * RATE
    """)
    result = run(path)
    assert (result.returncode, result.stderr) == (0, "")
    assert [line for line in result.stdout.splitlines() if line.startswith("Function: ")] == [
        "Function: scaled$Float"]


@pytest.mark.parametrize("names", [(), ("order_price",)])
def test_classes_named_only_by_a_callee_signature_are_registered(tmp_path, names):
    # The reference runs' model: classes that only a method's or a callee's
    # signature names.
    result = run(write(tmp_path, "supply.py", CALLEE_CLASSES), *names)
    assert (result.returncode, result.stderr) == (0, "")
    assert "Function: Supplier.quote$Int" in result.stdout
