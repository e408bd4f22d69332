"""Assert statements: the condition made a truth value, and the message fixed
at compile time from a string literal or a simple f-string."""

import ast

import pytest

from support.compiling import Program, compile_function
from tarnivex.interpreter.statements.assert_helpers import extract_assert_message


def messages(compiled):
    """The texts of the compiled ASSERTs, in order."""
    strings = compiled.program.const_registry.string_constants
    return [strings[r["error_msg_index"]] for r in compiled.instructions if r["op"] == "ASSERT"]


def test_an_assert_tests_its_condition_with_its_message():
    compiled = compile_function("""
        def f(x: int, y: float):
            assert x > 0, "x must be positive"
            assert y, "x must be positive"
    """)
    (label, records), = compiled.listing()
    assert records == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 2},
        {"op": "GT", "left_temp": 0, "right_temp": 2, "temp": 3},
        {"op": "ASSERT", "condition_temp": 3, "error_msg_index": "x must be positive"},
        {"op": "CAST", "src_temp": 1, "temp": 4},
        {"op": "ASSERT", "condition_temp": 4, "error_msg_index": "x must be positive"},
        {"op": "RETURN", "temps": []},
    ]
    assert compiled.program.const_registry.string_constants == ["x must be positive"]


@pytest.mark.parametrize("message, text", [
    ("''", ""),
    ("f''", ""),
    ("f'n must be positive, got {n}'", "n must be positive, got {n}"),
    ("f'{ n + 1 } of {n*2}'", "{n + 1} of {n*2}"),
    ("f'{{n}} and {{'", "{n} and {"),
    ("'tab\\tand {n}'", "tab\tand {n}"),
])
def test_message_texts(message, text):
    compiled = compile_function(f"def f(n: int):\n    assert n, {message}\n")
    assert messages(compiled) == [text]


def test_placeholders_without_source_lines_are_unparsed():
    ctx = Program().context()
    node = ast.parse("assert n, f'{ n  +  1 }!'").body[0]
    assert extract_assert_message(node, ctx) == "{n + 1}!"


@pytest.mark.parametrize("statement, expected", [
    ("assert n > 0", "Assert requires a message string (literal or simple f-string)"),
    ("assert n, 42", "Assert message must be a literal string or a simple f-string"),
    ("assert n, b'x'", "Assert message must be a literal string or a simple f-string"),
    ("assert n, text", "Assert message must be a literal string or a simple f-string"),
    ("assert n, 'a' + 'b'", "Assert message must be a literal string or a simple f-string"),
    ("assert n, f'{n!r}'", "Assert f-strings must use bare {expr} without !r/!s/!a or format "
                           "specifiers"),
    ("assert n, f'{n:.2f}'", "Assert f-strings must use bare {expr} without !r/!s/!a or format "
                             "specifiers"),
    ("assert n, f'{n=}'", "Assert f-strings must use bare {expr} without !r/!s/!a or format "
                          "specifiers"),
    ("assert xs2, 'x'", "Variable 'xs2' is used before being defined. Variable must be defined "
                        "before use."),
    ("assert c, 42", "Cannot use Enum(Color) as boolean: enum values are always truthy in "
                     "Python, making this check misleading"),
])
def test_refusals(statement, expected):
    with pytest.raises(ValueError) as caught:
        compile_function(f"""
            from enum import Enum
            class Color(Enum):
                RED = 1
            def f(n: int, c: Color):
                {statement}
        """)
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line 2: {expected}"
