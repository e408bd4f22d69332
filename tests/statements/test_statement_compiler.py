"""The statement dispatcher: returns, expression statements, refused statement
kinds and the location note on errors raised without one."""

import pytest

from support.compiling import DOCS_NOTE, Program, compile_directly, compile_function, expression
from support.messages import first_line
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.statements.statement_compiler import _compile_world_aware_rhs


@pytest.mark.parametrize("source, message", [
    ("def f() -> None:\n    return 0\n",
     "Function is declared as returning no value (void), but return statement has a value."),
    ("def f() -> int:\n    return\n",
     "Function returns 1 value(s) but return statement has no value. "
     "Expected return type(s): Int"),
    ("def f() -> tuple[int, list[float]]:\n    return\n",
     "Function returns 2 value(s) but return statement has no value. "
     "Expected return type(s): Int, list[Float]"),
    ("def f(a: int, b: int) -> int:\n    return a, b\n",
     "Return statement has 2 value(s) but function signature expects 1 return value(s)."),
    ("def f(a: int) -> tuple[int, int]:\n    return (a)\n",
     "Return statement has 1 value(s) but function signature expects 2 return value(s)."),
    ("def f():\n    raise ValueError\n", "Unsupported statement type: Raise"),
    ("def f():\n    with open(x):\n        pass\n", "Unsupported statement type: With"),
    ("def f():\n    import math\n", "Unsupported statement type: Import"),
    ("def f():\n    def g():\n        pass\n", "Unsupported statement type: FunctionDef"),
    ("def f():\n    ...\n", "Unsupported constant type: ellipsis"),
])
def test_refusals_are_located_at_the_statement(source, message):
    with pytest.raises(ValueError) as caught:
        compile_function(source)
    assert first_line(caught.value) == f"In function 'f' (model.py), line 2: {message}"
    # Located already: no location note, and the driver's documentation note last.
    assert not any(note.startswith("In function") for note in caught.value.__notes__)
    assert caught.value.__notes__[-1] == DOCS_NOTE


@pytest.mark.parametrize("statement", ["return", "return None"])
def test_void_return_emits_one_empty_return(statement):
    compiled = compile_function(f"def f():\n    {statement}\n")
    assert compiled.ops() == {"entry": ["RETURN"]}
    assert compiled.only("RETURN")["temps"] == []


def test_each_value_is_coerced_before_the_next_is_compiled():
    compiled = compile_function("""
        def f(x: int) -> tuple[float, float]:
            return x, 3
    """)
    assert [i["op"] for i in compiled.instructions] == ["CAST", "LOAD_CONST", "RETURN"]
    assert compiled.only("RETURN")["temps"] == [1, 2]


def test_strings_standing_alone_emit_nothing_and_other_expressions_are_dropped():
    compiled = compile_function('''
        def f(x: int):
            """Docstring."""
            x
            "a note in the middle"
            7
    ''')
    assert compiled.ops() == {"entry": ["LOAD_CONST", "RETURN"]}
    assert compiled.only("RETURN")["temps"] == []


class FailingRegistry(DataclassRegistry):
    """A class registry whose special types fail with a given error, as no
    program's registry does: compiled without the program driver."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def make_special_object_type(self, *args):
        raise self.error


def test_unlocated_value_error_gets_the_location_of_its_statement():
    with pytest.raises(ValueError) as caught:
        compile_directly("""
            def f():
                pass
                None
        """, dataclass_registry=FailingRegistry(ValueError("no special types")))
    assert str(caught.value) == "no special types"
    assert caught.value.__notes__ == [
        "In function 'f' (model.py), line 3: error raised while compiling this statement\n"
        "  Line 1: def f():\n"
        "  Line 3:     None"
    ]


@pytest.mark.parametrize("error", [TypeError("not a value error"),
                                   NotImplementedError("not a value error"),
                                   AssertionError("not a user error")])
def test_errors_of_other_kinds_pass_without_a_note(error):
    with pytest.raises(type(error)) as caught:
        compile_directly("def f():\n    None\n", dataclass_registry=FailingRegistry(error))
    assert not getattr(caught.value, "__notes__", None)


def test_world_call_permission_ends_with_its_expression():
    ctx = Program().context()
    with pytest.raises(ValueError, match=r": Cannot resolve 'recv\.m'\. Not found as:"):
        _compile_world_aware_rhs(expression("recv.m()"), ctx)
    assert ctx.world_call_allowed is False
    assert _compile_world_aware_rhs(expression("1"), ctx, 1) == [0]
    assert ctx.world_call_allowed is False
