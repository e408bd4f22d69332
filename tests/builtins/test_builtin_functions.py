"""Recognition of built-in functions by identity, and the resolution of the
names of callees in the module of the function being compiled."""

import math
import subprocess
import sys
import textwrap
import time

import numpy
import pytest

from support.compiling import model_module
from support.contexts import make_context
from tarnivex.interpreter import eq_guard
from tarnivex.interpreter.expressions.builtin_functions import (
    BUILTIN_FUNCTIONS,
    DIST_FACTORY_NAMES,
    BuiltinType,
    detect_builtin,
    get_call_bi_name,
)
from tarnivex.interpreter.expressions.calls import _try_resolve_name_to_object
from tarnivex.modelling import DiscreteDist, implements, monotonic


def test_the_table_keys_sixty_objects_by_identity():
    assert len(BUILTIN_FUNCTIONS) == 60
    assert BUILTIN_FUNCTIONS[id(len)] == ("len", BuiltinType.LEN_OPERATOR)
    assert len(BuiltinType) == 32 and BuiltinType.IMPLEMENTS.value == "implements"
    assert len(DIST_FACTORY_NAMES) == 14


@pytest.mark.parametrize("obj, expected", [
    (math.sqrt, ("math.sqrt", BuiltinType.MATH_UNARY_F_F)),
    (numpy.zeros, ("numpy.zeros", BuiltinType.NUMPY_ARRAY_CREATOR)),
    (numpy.random.default_rng, ("numpy.random.default_rng", BuiltinType.NUMPY_GENERATOR_CREATOR)),
    (implements, ("implements", BuiltinType.IMPLEMENTS)),
    (monotonic, ("tarnivex.monotonic", BuiltinType.MONOTONIC)),
    (eq_guard.eq_guard_leave, ("tarnivex.eq_guard_leave", BuiltinType.EQ_GUARD)),
    (time.sleep, ("time.sleep", BuiltinType.SLEEP)),
    (print, ("print", BuiltinType.IGNORE)),
    (DiscreteDist.least_variance_for_moment_fit,
     ("dist.least_variance_for_moment_fit", BuiltinType.DIST_FACTORY)),
    (DiscreteDist.custom, ("dist.custom", BuiltinType.DIST_FACTORY)),
    (DiscreteDist.binomial_sample, ("dist.binomial_sample", BuiltinType.DIST_FACTORY)),
    (DiscreteDist.adan_eenige_resing, ("dist.from_moments", BuiltinType.DIST_FACTORY)),
    (DiscreteDist.constant(3).mean, None),
    (DiscreteDist.mix, None),
    (5, None),
    (lambda: None, None),
])
def test_detect_builtin(obj, expected):
    assert detect_builtin(obj) == expected


def test_native_names_take_the_reserved_prefix():
    assert get_call_bi_name("tarnivex.monotonic") == "QV!tarnivex.monotonic"


def test_the_table_keeps_its_objects_alive_so_their_addresses_are_never_reused():
    # Were the table to hold identities only, a dead built-in's address could
    # be taken by a new object, which would then pass for that built-in.
    probe = textwrap.dedent("""
        import gc
        import weakref
        import tarnivex.modelling as modelling
        import tarnivex.modelling.clock as clock
        from tarnivex.interpreter.expressions.builtin_functions import detect_builtin

        detect_builtin(None)
        alive = weakref.ref(clock.monotonic)
        clock.monotonic = modelling.monotonic = None
        gc.collect()
        assert alive() is not None
        assert detect_builtin(alive())[0] == "tarnivex.monotonic"
    """)
    subprocess.run([sys.executable, "-c", probe], check=True)


def test_a_row_whose_object_cannot_be_had_is_left_out_and_the_table_still_stands():
    # A `heapq` of the user's found before the host's, without its functions,
    # and a module that cannot be imported at all.
    probe = textwrap.dedent("""
        import sys
        import types
        sys.modules["heapq"] = types.ModuleType("heapq")
        sys.modules["tarnivex.interpreter.eq_guard"] = None
        from tarnivex.interpreter.expressions.builtin_functions import (
            BUILTIN_FUNCTIONS, detect_builtin)
        from tarnivex.modelling import DiscreteDist

        assert detect_builtin(abs)[0] == "abs"
        assert detect_builtin(DiscreteDist.poisson)[0] == "dist.poisson"
        print(*(name for name, _ in BUILTIN_FUNCTIONS.values()))
    """)
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                            check=True)
    assert result.stdout.split() == [
        name for name, _ in BUILTIN_FUNCTIONS.values()
        if not name.startswith(("heapq.", "tarnivex.eq_guard_"))]


MODULE = """
import math as m
from math import sqrt as root
len = 3

def f():
    pass
"""


@pytest.mark.parametrize("name, expected", [
    ("root", math.sqrt),
    ("m.floor", math.floor),
    ("m.nothing", None),
    ("print", print),
    ("len", 3),
    ("missing", None),
    ("missing.print", None),
])
def test_names_resolve_in_the_function_module_then_among_the_builtins(name, expected):
    with model_module(textwrap.dedent(MODULE)) as module:
        ctx = make_context(func_obj=module.f)
        assert _try_resolve_name_to_object(name, ctx) == expected


def test_without_a_function_or_its_module_nothing_resolves():
    assert _try_resolve_name_to_object("print", make_context()) is None
    with model_module(textwrap.dedent(MODULE)) as module:
        func = module.f
    assert _try_resolve_name_to_object("print", make_context(func_obj=func)) is None
