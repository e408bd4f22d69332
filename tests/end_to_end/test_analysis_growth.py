"""The identity walk's work grows with the program and no faster: the
benchmark's scale axes that pin its bounds (a tag passed through a chain of
crossings, a fresh tag after each crossing, a chain of const classes each
made from what the next holds), compiled at sizes four times apart, carry at
most about four times as many values along the walks' edges, all the walks
of the program told; and the const classes of such a chain, registered one
at a time, are each worked out once; and where roots are compiled one at a
time, each making a world class write a field that it did not, only the
summaries that rested on that field's being unwritten are made again.
The work is counted, not timed, so the verdict is the same on any machine;
`tools/dev bench --axes` times the same programs against their floor."""

import importlib.util
import pathlib

import pytest

from support.compiling import compile_model, model_module
from tarnivex.interpreter.world_effects import _functions_summarised, _identity_walk_work
from tarnivex.program import Program, defined_functions

ROOT = next(p for p in pathlib.Path(__file__).resolve().parents if (p / "bench").is_dir())


def _axes():
    spec = importlib.util.spec_from_file_location("bench_axes", ROOT / "bench" / "axes.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {axis.name: axis for axis in module.AXES}


AXES = _axes()


def work(axis, size):
    program = compile_model(AXES[axis].source(size), "root")
    return _identity_walk_work(program._function_registry)


@pytest.mark.parametrize("axis", ["copy-chain", "fresh-tags", "const-chain"])
def test_the_identity_walk_grows_with_the_program(axis):
    counts = [work(axis, size) for size in (8, 32, 128)]
    assert counts[0] > 0
    # Four times the crossings, at most about four times the work (and a
    # little for what every program has).
    assert all(later <= 5 * earlier for earlier, later in zip(counts, counts[1:])), counts


def test_the_const_classes_are_worked_out_once_each():
    # A class registered at a time, as each constructor is met: a
    # finalisation that worked out every const class again would grow with
    # the square of the chain.
    counts = []
    for size in (8, 32, 128):
        program = compile_model(AXES["const-chain"].source(size), "root")
        counts.append(program._dataclass_registry._constness_work)
    assert counts[0] > 0
    assert all(later <= 5 * earlier for earlier, later in zip(counts, counts[1:])), counts


def _sites(size):
    """`size` world classes, each with a method that writes one field, and a
    root for each that reads the other field beside a pending call of it."""
    parts = ["from dataclasses import dataclass\n\n"
             "from tarnivex.modelling import separate_world_class, sync_worlds\n"]
    for i in range(size):
        parts.append(f"""

@separate_world_class
@dataclass
class Site{i}:
    a: int
    b: int

    def set(self, v: int) -> None:
        self.a = v


def root{i}(x: int) -> int:
    w = Site{i}(x, {i})
    w.set(1)
    n = w.b
    sync_worlds()
    return n + w.a
""")
    return "".join(parts)


def test_a_field_newly_written_makes_again_only_the_summaries_that_rest_on_it():
    # Each root compiled on its own brings a method that writes a field of
    # its own class: summarising the whole program again at each would grow
    # with the square of the roots.
    counts = []
    for size in (8, 32):
        program = Program()
        with model_module(_sites(size)) as module:
            for definition in defined_functions(module):
                program.compile([definition])
        counts.append(_functions_summarised(program._function_registry))
    assert counts[0] > 0
    assert counts[1] <= 5 * counts[0], counts
