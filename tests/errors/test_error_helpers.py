"""Compile error text: headings, quoted source lines, notes and builders."""

import ast
import importlib
import sys

import pytest

from tarnivex.interpreter.error_helpers import (
    attach_location_note,
    format_error_with_context,
    format_field_type_error,
    format_parameter_redeclaration_error,
    format_type_mismatch_error,
    format_uninitialized_error,
    make_value_count_error,
)
from tarnivex.interpreter.docs_urls import add_docs_note
from tarnivex.program import Program


class Node:
    def __init__(self, lineno):
        self.lineno = lineno


SOURCE = ["def f(x: int) -> int:   ", "\ty = x + 1\t", "    return y", "  # end"]


@pytest.mark.parametrize("node, lines, filename, text", [
    # Heading with file and line, first line, error line and next line quoted.
    (Node(2), SOURCE, "model.py",
     "In function 'f' (model.py), line 2: boom\n"
     "  Line 1: def f(x: int) -> int:\n"
     "  Line 2: \ty = x + 1\n"
     "  Line 3:     return y"),
    # An empty file name is no file name.
    (Node(3), SOURCE, "",
     "In function 'f', line 3: boom\n"
     "  Line 1: def f(x: int) -> int:\n"
     "  Line 3:     return y\n"
     "  Line 4:   # end"),
    (Node(3), SOURCE, None,
     "In function 'f', line 3: boom\n"
     "  Line 1: def f(x: int) -> int:\n"
     "  Line 3:     return y\n"
     "  Line 4:   # end"),
    # An error on line 1 quotes that line once; on the last line there is no next line.
    (Node(1), SOURCE, "m.py",
     "In function 'f' (m.py), line 1: boom\n"
     "  Line 1: def f(x: int) -> int:\n"
     "  Line 2: \ty = x + 1"),
    (Node(4), SOURCE, "m.py",
     "In function 'f' (m.py), line 4: boom\n"
     "  Line 1: def f(x: int) -> int:\n"
     "  Line 4:   # end"),
    # Lines outside the source: the heading names the line, nothing is quoted.
    (Node(0), SOURCE, "m.py", "In function 'f' (m.py), line 0: boom"),
    (Node(-2), SOURCE, "m.py", "In function 'f' (m.py), line -2: boom"),
    (Node(5), SOURCE, "m.py", "In function 'f' (m.py), line 5: boom"),
    # Without a line number the file is left out too.
    (Node(None), SOURCE, "m.py", "In function 'f': boom"),
    (object(), SOURCE, "m.py", "In function 'f': boom"),
    (Node(2), [], "m.py", "In function 'f': boom"),
    (Node(2), None, "m.py", "In function 'f': boom"),
])
def test_heading_forms_and_quoting(node, lines, filename, text):
    assert format_error_with_context("f", lines, node, "boom", filename) == text


def test_blank_lines_are_skipped_but_keep_their_numbers():
    lines = ["   ", "x = 1", " \t", "y = 2"]
    assert format_error_with_context("g", lines, Node(3), "m") == (
        "In function 'g', line 3: m\n  Line 4: y = 2")
    # Unicode white space counts as trailing white space too.
    assert format_error_with_context("g", ["a = 1\u3000\u00a0", "b"], Node(2), "m") == (
        "In function 'g', line 2: m\n  Line 1: a = 1\n  Line 2: b")


def test_message_is_inserted_verbatim_and_real_nodes_work():
    source = "def f():\n    return 1 +\\\n        2\n"
    node = ast.parse(source).body[0].body[0]
    text = format_error_with_context("f", source.splitlines(), node, "a\nb {x}")
    assert text.startswith("In function 'f', line 2: a\nb {x}\n  Line 1: def f():")


# A form feed (a page break) and U+2028 end a line for str.splitlines(), but
# not for the host's line numbers.
PAGED = """\
from dataclasses import dataclass


@dataclass
class Paged:
    \"\"\"Fields\u2028of a page.\"\"\"
    first: int
\f
    second: dict


def reads(p: Paged) -> int:
    return p.first


def documented(x: int) -> int:
    \"\"\"Doubles\u2028x.\"\"\"
    y = x * 2
    return missing(y)
"""


@pytest.mark.parametrize("root, line, quoted", [
    ("reads", "In dataclass 'Paged' ({}), line 9: error raised while registering field 'second'",
     "  Line 9:     second: dict"),
    ("documented", "In function 'documented' ({}), line 4: Unknown function 'missing'",
     "  Line 4:     return missing(y)"),
], ids=["field", "function"])
def test_a_quoted_line_is_the_line_its_number_names(tmp_path, monkeypatch, root, line, quoted):
    path = tmp_path / "paged.py"
    path.write_text(PAGED, encoding="utf-8")
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "paged", raising=False)
    module = importlib.import_module("paged")
    with pytest.raises(ValueError) as caught:
        Program().compile([getattr(module, root)])
    located = next(text for text in [str(caught.value), *caught.value.__notes__]
                   if text.startswith(line.format(path)))
    assert quoted in located.split("\n")


def test_location_note_is_added_once_after_existing_notes():
    error = ValueError("plain")
    add_docs_note(error)
    attach_location_note(error, "f", SOURCE, Node(2), "m.py")
    attach_location_note(error, "f", SOURCE, Node(3), "m.py")
    assert str(error) == "plain"
    assert len(error.__notes__) == 2
    assert error.__notes__[0].startswith("Velquin compilation failed.")
    assert error.__notes__[1] == (
        "In function 'f' (m.py), line 2: error raised while compiling this statement\n"
        "  Line 1: def f(x: int) -> int:\n"
        "  Line 2: \ty = x + 1\n"
        "  Line 3:     return y")


@pytest.mark.parametrize("error", [
    ValueError("In function 'f': already located"),
    KeyError("In function"),  # str() of a KeyError is the key's repr: not located
])
def test_location_note_respects_a_located_message(error):
    attach_location_note(error, "f", SOURCE, Node(2))
    located = str(error).startswith("In function")
    assert hasattr(error, "__notes__") != located


def test_location_note_keeps_the_kind_and_object():
    error = TypeError("no location")
    attach_location_note(error, "f", None, Node(2))
    assert type(error) is TypeError
    assert error.__notes__ == ["In function 'f': error raised while compiling this statement"]


@pytest.mark.parametrize("var_name, message", [
    ("argument_count", "Type mismatch for argument 'count': expected Int, got Float"),
    ("argument_", "Type mismatch for argument '': expected Int, got Float"),
    ("argument_argument_x", "Type mismatch for argument 'argument_x': expected Int, got Float"),
    ("total", "Type mismatch: cannot assign Float to variable 'total' (expected Int)"),
    ("", "Type mismatch: expected Int, got Float"),
    (None, "Type mismatch: expected Int, got Float"),
])
def test_type_mismatch_messages(var_name, message):
    assert format_type_mismatch_error("f", SOURCE, Node(9), var_name, "Int", "Float") == (
        "In function 'f', line 9: " + message)


def test_other_builders():
    assert format_field_type_error("f", [], None, "x", "Int", "Float", "m.py") == (
        "In function 'f': Cannot assign Float to field 'x' (expected Int)")
    assert format_uninitialized_error("f", SOURCE, Node(3), "y", "m.py").splitlines()[0] == (
        "In function 'f' (m.py), line 3: Variable 'y' is used before being defined. "
        "Variable must be defined before use.")
    assert format_parameter_redeclaration_error("f", [], None, "x") == (
        "In function 'f': Cannot redeclare function parameter 'x' with a type annotation. "
        "Parameter 'x' is already declared in the function signature. If you want to "
        "reassign the parameter, use: x = value (without the type annotation).")


@pytest.mark.parametrize("expected, received, message", [
    (1, 0, "Cannot use statement-only expression in Unary operation. Expressions like "
           "list.append() and list.sort() don't return a value and can only be used as "
           "statements in Velquin compiled code."),
    (3, 0, "Cannot use statement-only expression in Unary operation. Expressions like "
           "list.append() and list.sort() don't return a value and can only be used as "
           "statements in Velquin compiled code."),
    (1, 2, "Unary operation requires single value, but got 2 value(s)"),
    (3, 2, "Unary operation requires 3 value(s), but got 2 value(s)"),
    (2, 5, "Unary operation requires 2 value(s), but got 5 value(s)"),
])
def test_value_count_messages(expected, received, message):
    assert make_value_count_error("Unary operation", expected, received) == message
