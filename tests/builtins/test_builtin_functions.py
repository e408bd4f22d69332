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


# Each probe changes the host's module table after the compiler is loaded and
# before its table of built-ins is built, then builds it.
TABLE_PROBE = """
import importlib.util
import sys
import sysconfig
import types

import tarnivex.program


def module_from(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


{setup}
from tarnivex.interpreter.expressions.builtin_functions import (
    BUILTIN_FUNCTIONS, detect_builtin)

assert detect_builtin(abs)[0] == "abs"
print(*(name for name, _ in BUILTIN_FUNCTIONS.values()))
print(detect_builtin(shadow))
"""


@pytest.mark.parametrize("setup, left_out, shadow_detected", [
    # A module of the user's under the name of a standard module of the table,
    # from a file outside the standard library, and one made in memory: their
    # functions are the user's, never built-ins.
    ("open(sys.argv[1] + '/math.py', 'w').write('def sqrt(x):\\n    return -x\\n')\n"
     "sys.modules['math'] = module_from('math', sys.argv[1] + '/math.py')\n"
     "shadow = sys.modules['math'].sqrt",
     ("math.",), None),
    ("sys.modules['time'] = types.ModuleType('time')\n"
     "shadow = sys.modules['time'].sleep = lambda seconds: None",
     ("time.",), None),
    # The heap rows key the accelerator's objects, which the standard `heapq`
    # re-exports: a `heapq` module of the user's changes nothing. The host's
    # own accelerator may be a file of the standard library (here its
    # pure-Python fallback).
    ("sys.modules['heapq'] = types.ModuleType('heapq')\n"
     "shadow = sys.modules['heapq'].heappush = lambda heap, item: None",
     (), None),
    ("sys.modules['_heapq'] = None\n"
     "sys.modules['_heapq'] = module_from('_heapq', sysconfig.get_path('stdlib') + '/heapq.py')\n"
     "shadow = sys.modules['_heapq'].heappush",
     (), "('heapq.heappush', <BuiltinType.HEAP_PUSH: 'heap_push'>)"),
    # A module of the compiler's own packages that lacks a name of the table.
    ("sys.modules['tarnivex.modelling.clock'] = types.ModuleType('clock')\nshadow = None",
     ("tarnivex.monotonic",), None),
], ids=["user's math.py", "time made in memory", "user's heapq", "pure-Python _heapq",
        "name missing"])
def test_only_the_hosts_own_standard_modules_key_the_table(tmp_path, setup, left_out,
                                                           shadow_detected):
    result = subprocess.run(
        [sys.executable, "-c", TABLE_PROBE.format(setup=setup), str(tmp_path)],
        capture_output=True, text=True, check=True)
    names, detected = result.stdout.splitlines()
    assert names.split() == [name for name, _ in BUILTIN_FUNCTIONS.values()
                             if not name.startswith(left_out or "\0")]
    assert detected == str(shadow_detected)


def test_a_table_module_that_cannot_be_imported_fails_the_tables_build():
    probe = textwrap.dedent("""
        import sys
        sys.modules["tarnivex.interpreter.eq_guard"] = None
        try:
            import tarnivex.interpreter.expressions.builtin_functions
        except ImportError as error:
            print(error)
        from tarnivex.interpreter._native.expressions.builtin_functions import detect_builtin
        detect_builtin(abs)
    """)
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    # The error comes at once, and again at the next use: no table is built
    # without the module.
    message = "import of tarnivex.interpreter.eq_guard halted; None in sys.modules"
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert result.stderr.splitlines()[-1] == "ModuleNotFoundError: " + message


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
