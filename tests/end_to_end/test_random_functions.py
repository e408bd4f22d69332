"""The compiler's contract on any function: random Velquin functions
(random_functions.py), and mutants of the example models, either compile, with every compiled function listed and
the data model built, or are refused with a located value, type or
not-implemented error that is no internal error. Never another exception
kind, never a crash. A fixed stretch of seeds runs here; tools/fuzz-compiler
runs as many as asked."""

import random
import warnings

import pytest

from support.compiling import compile_model
from support.random_functions import check, host_accepts, random_model, random_mutant

SEEDS = range(250)


def sources():
    for seed in SEEDS:
        source = random_model(random.Random(seed))
        if host_accepts(source):
            yield seed, source


@pytest.mark.parametrize("first", range(SEEDS.start, SEEDS.stop, 50))
def test_random_functions_compile_or_are_refused_with_a_located_error(first):
    faults = {seed: fault for seed, source in sources() if first <= seed < first + 50
              if (fault := check(source)) is not None}
    assert faults == {}


@pytest.mark.parametrize("first", range(0, 100, 50))
def test_mutants_of_the_examples_compile_or_are_refused_with_a_located_error(first):
    faults = {}
    for seed in range(first, first + 50):
        source = random_mutant(random.Random(seed))
        if host_accepts(source) and (fault := check(source, names=())) is not None:
            faults[seed] = fault
    assert faults == {}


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
