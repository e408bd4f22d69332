"""Callee names: the dotted and base name of a callee expression, and the host
object a name denotes in the module that defined the compiled function."""

import math
import sys
import types

import pytest

from compiling import expression
from contexts import make_context
from tarnivex.interpreter.expressions.calls import (
    _extract_qualified_name,
    _try_resolve_name_to_object,
)


@pytest.mark.parametrize("callee, expected", [
    ("x", ("x", "x")),
    ("helpers.helper_add", ("helpers.helper_add", "helpers")),
    ("a.b.c", ("a.b.c", "a")),
    ("foo().bar", (None, None)),
    ("d['key'].method", (None, None)),
])
def test_callee_names(callee, expected):
    assert _extract_qualified_name(expression(callee)) == expected


@pytest.fixture
def user_module(monkeypatch):
    """A loaded module that imports math, rebinds `int` and defines `f`."""
    module = types.ModuleType("user_model_for_names")
    exec("import math\nint = 5\ndef f(): pass\n", module.__dict__)
    monkeypatch.setitem(sys.modules, module.__name__, module)
    return module


@pytest.mark.parametrize("name, expected", [
    ("math.sqrt", math.sqrt),
    ("f", "f"),
    ("print", print),
    ("len", len),
    ("int", 5),
    ("math.no_such_function", None),
    ("math.len", None),
    ("no_such_name", None),
    ("no_such_module.sqrt", None),
])
def test_names_resolve_in_the_defining_module_then_among_builtins(user_module, name, expected):
    ctx = make_context(func_obj=user_module.f)
    if expected == "f":
        expected = user_module.f
    assert _try_resolve_name_to_object(name, ctx) is expected


def test_without_function_or_loaded_module_nothing_resolves(user_module, monkeypatch):
    assert _try_resolve_name_to_object("print", make_context()) is None
    monkeypatch.delitem(sys.modules, user_module.__name__)
    assert _try_resolve_name_to_object("print", make_context(func_obj=user_module.f)) is None
