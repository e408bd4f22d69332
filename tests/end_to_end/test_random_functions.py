"""The compiler's contract on any function: random Velquin functions
(support/random_functions/), and mutants of the example models, either compile, with every compiled function listed and
the data model built, or are refused with a located value, type or
not-implemented error that is no internal error. Never another exception
kind, never a crash. A random function that compiles also runs as plain
Python does, on a few argument sets, except where the language prescribes a
difference: such a seed is skipped with the difference named. A random
function of only what the language accepts must compile. A fixed stretch of
seeds of each kind runs here, and it reaches every shape of the facts that the
compile follows along paths (guards of values that may be None, `implements`
tests, world calls and flushes, in every place an expression can put them);
tools/fuzz-compiler runs as many as asked."""

import functools
import random
import textwrap
import warnings

import pytest

from support.compiling import compile_model
from support.random_functions import (SHAPES, check, host_accepts, random_model, random_mutant,
                                      shapes)
from support.shrinking import shrink

# Functions of any choice, most of which make a mistake somewhere on purpose
# and are refused; and functions of only what the language accepts, which
# compile and are compared with plain Python.
SEEDS = range(250)
VALID_SEEDS = range(250)

# The argument sets each compiled function runs on.
RUNS = 3


@functools.cache
def sources(valid=False):
    return [(seed, source) for seed in (VALID_SEEDS if valid else SEEDS)
            if host_accepts(source := random_model(random.Random(seed), valid=valid))]


@pytest.mark.parametrize("seed, source, valid", [
    pytest.param(seed, source, valid, id=f"{'valid ' * valid}seed {seed}")
    for valid in (False, True) for seed, source in sources(valid)])
def test_a_random_function_compiles_or_is_refused_and_runs_as_plain_python(seed, source, valid):
    verdict = check(source, runs=RUNS)
    assert verdict.fault is None, f"seed {seed}: {verdict.fault}"
    assert not (valid and verdict.refusal), (
        f"seed {seed}: a function of only what the language accepts is refused: "
        f"{verdict.refusal}")
    if verdict.prescribed or verdict.uncompared:
        pytest.skip(f"seed {seed}: " + "; ".join(
            [*verdict.prescribed, *(f"not compared: {why}" for why in verdict.uncompared)]))


@pytest.mark.parametrize("first", range(0, 100, 50))
def test_mutants_of_the_examples_compile_or_are_refused_with_a_located_error(first):
    faults = {}
    for seed in range(first, first + 50):
        source = random_mutant(random.Random(seed))
        if host_accepts(source) and (fault := check(source, names=()).fault) is not None:
            faults[seed] = fault
    assert faults == {}


@pytest.mark.parametrize("valid", [False, True])
def test_the_stretch_reaches_every_shape_of_path_facts(valid):
    assert set().union(*(shapes(source) for _, source in sources(valid))) == SHAPES


def test_the_generator_reaches_both_outcomes():
    """Neither outcome alone: a generator whose every function failed the
    same early way would test nothing."""
    outcomes = set()
    for _, source in sources():
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", SyntaxWarning)
                compile_model(source, "f")
            outcomes.add("compiled")
        except (ValueError, TypeError, NotImplementedError):
            outcomes.add("refused")
    assert outcomes == {"compiled", "refused"}


def test_a_fault_shrinks_to_what_shows_it():
    """tools/fuzz-compiler --shrink: statements deleted, in the function and
    around it, a branch replaced by its body, parameters dropped."""
    source = textwrap.dedent("""
        LIMIT = 3


        def helper(a: int) -> int:
            return a


        def f(a: int, b: bool) -> int:
            x = helper(a)
            if b and a > LIMIT:
                y = x + 1
                z = 1 // 0
            else:
                y = 2
            return y
    """)
    shrunk = shrink(source, lambda text: "1 // 0" in text and "def f(" in text)
    assert shrunk == "def f() -> int:\n    z = 1 // 0\n"
