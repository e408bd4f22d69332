"""The example models: each runs as plain Python with the modelling package,
and each compiles whole through the command."""

import ast
import pathlib
import re
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("example, output", [
    ("inventory_policy", r"best policy: s=\d+, S=\d+\ncost per period [\d.]+, "
                         r"service level 0\.\d+\n"),
    ("queue_simulation", r"\d+ servers: mean wait 0\.0\d\d, longest wait [\d.]+, [\d.]+% waited, "
                         r"utilisation [\d.]+%\n"),
    ("reservoir_release", r"hedging below 0% of capacity: 4 periods short, shortfall 17\.0, "
                          r"spilled 36\.0\n"
                          r"hedging below 40% of capacity: 8 periods short, shortfall 26\.6, "
                          r"spilled 40\.8\n"),
    ("grid_routing", r"2 of 3 couriers arrived\n  at \(4, 8\): arrived, travel time 16\.0\n"
                     r"  at \(8, 3\): stuck, travel time 3\.0\n"
                     r"  at \(2, 3\): arrived, travel time 1\.0\n"),
])
def test_runs_as_plain_python(example, output):
    result = subprocess.run([sys.executable, EXAMPLES / f"{example}.py"],
                            capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (0, "")
    assert re.fullmatch(output, result.stdout)


@pytest.mark.parametrize("example", [
    "reservoir_release", "inventory_policy", "queue_simulation", "grid_routing"])
def test_compiles_whole_through_the_command(example):
    path = EXAMPLES / f"{example}.py"
    result = subprocess.run([sys.executable, "-m", "tarnivex", path],
                            capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (0, "")
    functions = [node.name for node in ast.parse(path.read_text()).body
                 if isinstance(node, ast.FunctionDef)]
    for name in functions:
        assert re.search(rf"^Instructions for function '{re.escape(name)}(\$\w+)*':$",
                         result.stdout, re.MULTILINE), name
