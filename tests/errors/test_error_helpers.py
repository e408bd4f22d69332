"""Compile error text: headings, quoted source lines, notes and builders."""

import ast
import importlib
import operator
import sys
import textwrap

import pytest

from support.compiling import DOCS_NOTE, compile_model, model_module
from support.messages import first_line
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
from tarnivex.program import Program, defined_functions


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


# ---- Notes that say what to write instead ----------------------------------------------

def refusal_of(source, root=None):
    """The error with which compiling `source` fails: its top-level functions,
    or the one object that `root` names in it (such as a class's method)."""
    text = textwrap.dedent(source).lstrip("\n")
    with model_module(text) as module:
        roots = [operator.attrgetter(root)(module)] if root else list(defined_functions(module))
        with pytest.raises(Exception) as caught:
            Program().compile(roots)
    return caught.value


CHECKED_ONLY = textwrap.dedent("""
    from dataclasses import dataclass
    from typing import TYPE_CHECKING
    if TYPE_CHECKING:
        from depots import Depot
""")

WARD_LEVELS = textwrap.dedent("""
    from dataclasses import dataclass
    from enum import Enum
    from typing import Optional


    class Level(Enum):
        LOW = 1
        HIGH = 2
""")


DICTIONARY = ("Dictionaries are not supported in Velquin. Use a dataclass with named fields "
              "instead (for a small fixed key set), or a list indexed by an enum or int.")

ARRAY_TYPE_NOTE = (
    "An array's type names its number of dimensions and its element type: write "
    "'Array1D[np.float64]' in place of 'ndarray' for an array of one dimension (Array1D from "
    "tarnivex.modelling, np the numpy module), Array2D or Array3D for two or three, and np.int64, "
    "np.float32 or np.bool_ in place of np.float64 for elements of another type.")

PLANT = textwrap.dedent("""
    from dataclasses import dataclass


    @dataclass
    class Plant:
        level: int

        def step(self, x: int) -> int:
            return self.level + x
""")


@pytest.mark.parametrize("source, root, kind, message, note", [
    pytest.param(
        "type Series = list[float]\n\n\ndef total(xs: Series) -> float:\n    return 0.0\n",
        None, ValueError, "Unsupported parameter type: Series",
        "'Series' is a typing.TypeAliasType (what a 'type' statement makes), and the compiler "
        "does not read its value. Write 'Series = list[float]' instead.",
        id="type statement"),
    pytest.param(
        "type Pair[T] = list[T]\n\n\ndef total(xs: Pair[int]) -> int:\n    return 0\n",
        None, ValueError, "Unsupported parameter type: Pair[int]",
        "'Pair' is a typing.TypeAliasType (what a 'type' statement makes), and the compiler "
        "does not read its value. Write the type that 'Pair[int]' stands for in the "
        "annotation instead.",
        id="generic type statement"),
    pytest.param(
        "RATE = 0.5\n\n\ndef grow(x: float, rate: float = RATE) -> float:\n    return x\n",
        None, ValueError,
        "parameter 'rate' in function 'grow': Default must be a compile-time constant, got RATE",
        "A parameter's default must be a literal: write the value of 'RATE' itself. A "
        "dataclass field's default may name a module constant.",
        id="default naming a constant"),
    pytest.param(
        "def grow(x: float, rate: float = 2 * 0.25) -> float:\n    return x\n",
        None, ValueError,
        "parameter 'rate' in function 'grow': Default must be a compile-time constant, "
        "got 2 * 0.25",
        "A parameter's default must be a literal: write the value of '2 * 0.25' itself.",
        id="default computed"),
    pytest.param(
        CHECKED_ONLY + "\n\ndef need(d: 'Depot') -> int:\n    return 1\n",
        None, ValueError,
        "Cannot resolve type hints for function 'need': name 'Depot' is not defined",
        "'Depot' is imported only under 'if TYPE_CHECKING:' ('from depots import Depot'), so "
        "it does not exist when the program runs. Import its module at run time instead: write "
        "'import depots' at the top of the module, and 'depots.Depot' where 'Depot' is used, "
        "which works in an import cycle too.",
        id="TYPE_CHECKING parameter"),
    pytest.param(
        CHECKED_ONLY + "\n\n@dataclass\nclass Ward:\n    depot: 'Depot'\n\n\n"
        "def beds(w: Ward) -> int:\n    return 1\n",
        None, TypeError,
        "Unable to resolve a forward reference while inspecting Ward: name 'Depot' is not "
        "defined. If referenced classes are defined inside a function, pass them as roots or "
        "define them at module scope.",
        "'Depot' is imported only under 'if TYPE_CHECKING:' ('from depots import Depot'), so "
        "it does not exist when the program runs. Import its module at run time instead: write "
        "'import depots' at the top of the module, and 'depots.Depot' where 'Depot' is used, "
        "which works in an import cycle too.",
        id="TYPE_CHECKING field"),
    pytest.param(
        "def f(x: float) -> float:\n    from math import floor\n    return floor(x)\n",
        None, ValueError,
        "In function 'f' (model.py), line 2: Unsupported statement type: ImportFrom",
        "An import is not compiled inside a function: write 'import math' at the top of the "
        "module, and 'math.floor' where 'floor' is used. Unlike 'from math import floor' at the "
        "top of the module, that form works in an import cycle too.",
        id="import in a function"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Ward:\n    names: list[str]"
        "\n\n\ndef beds(w: Ward) -> int:\n    return 1\n",
        None, ValueError, "Unsupported parameter type: <class 'str'>",
        "Field 'names' of class 'Ward' uses 'str', but strings are not a Velquin type. Name the "
        "values with the members of an enum, or number them with an int.",
        id="str field"),
    pytest.param(
        "def label(code: int, name: str | None) -> int:\n    return code\n",
        None, ValueError, "Unsupported parameter type: str | None",
        "Parameter 'name' of function 'label' uses 'str', but strings are not a Velquin type. "
        "Name the values with the members of an enum, or number them with an int.",
        id="str parameter"),
    pytest.param(
        WARD_LEVELS + "\n\ndef rank(level: Optional[Level]) -> int:\n    return 1\n",
        None, ValueError, "Optional[Level] not supported - enums cannot be optional",
        "Parameter 'level' of function 'rank' uses 'Optional[Level]', but only a dataclass "
        "object may be None. Give 'Level' a member that stands for none (such as 'NONE') and "
        "use it where None was meant.",
        id="optional enum"),
    pytest.param(
        "def find(xs: list[int], v: int) -> int | None:\n    return None\n",
        None, ValueError, "Optional[int] is not supported",
        "The return type of function 'find' uses 'Optional[int]', but only a dataclass object "
        "may be None. Return a 'bool' flag that says whether there is a value together with "
        "the value ('-> tuple[bool, int]').",
        id="optional return"),
    pytest.param(
        WARD_LEVELS + "\n\n@dataclass\nclass Ward:\n    beds: list[int] | None\n\n\n"
        "def count(w: Ward) -> int:\n    return 1\n",
        None, ValueError, "Optional[list[...]] is not supported",
        "Field 'beds' of class 'Ward' uses 'Optional[list[...]]', but only a dataclass object "
        "may be None. Declare the list type without Optional and keep a 'bool' flag beside it "
        "that says whether it holds a value.",
        id="optional field"),
    pytest.param(
        "def inside(a: int, b: int, c: int) -> bool:\n    return a < b <= c\n",
        None, ValueError, "In function 'inside' (model.py), line 2: Only single comparison "
        "supported",
        "Write the chain as single comparisons joined with 'and': use 'a < b and b <= c' in "
        "place of 'a < b <= c'.",
        id="chained comparison"),
    pytest.param(
        "def inside(a: int, b: int, c: int) -> bool:\n    return a < abs(b) < c == 1\n",
        None, ValueError, "In function 'inside' (model.py), line 2: Only single comparison "
        "supported",
        "Write the chain as single comparisons joined with 'and', with 'abs(b)' computed by "
        "lines of its own where the chain evaluates it: once, in the chain's order. Write these "
        "lines before line 2 ('return a < abs(b) < c == 1'), and use 'a < value and value < c "
        "and (c == 1)' in place of 'a < abs(b) < c == 1' in it:\n    value = abs(b)",
        id="chained comparison of a call"),
    pytest.param(
        "def take(xs: list[int], i: int) -> int:\n    return xs.pop(i)\n",
        None, ValueError, "In function 'take' (model.py), line 2: list.pop() takes no "
        "arguments (index variant is not supported)",
        "'xs.pop()' takes only the last element. To take the one at index i, read it, move "
        "each later element one place down and pop the last. Write these lines before line 2 "
        "('return xs.pop(i)'), and use 'taken' in place of 'xs.pop(i)' in it:\n    taken = xs[i]\n"
        "    for k in range(i, len(xs) - 1):\n        xs[k] = xs[k + 1]\n    xs.pop()\n"
        "A negative i counts from the end: use 'len(xs) + i' for it.\nWhere the index is out "
        "of range, it raises IndexError as the call does, with 'list index out of range' where "
        "the call says 'pop index out of range' ('pop from empty list' where the list is "
        "empty).",
        id="pop at an index"),
    pytest.param(
        "def take(xs: list[int]) -> int:\n    return xs.pop(-1)\n",
        None, ValueError, "In function 'take' (model.py), line 2: list.pop() takes no "
        "arguments (index variant is not supported)",
        "'xs.pop()' takes the last element, as 'xs.pop(-1)' does: use 'xs.pop()' in place of "
        "'xs.pop(-1)'.",
        id="pop of the last"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Ward:\n    beds: int\n\n"
        "    def admit(self, n: int) -> int:\n        return self.beds - n\n",
        "Ward.admit", ValueError, "Parameter 'self' in function 'admit' lacks type hint",
        "'Ward.admit' is a method of class 'Ward': methods are compiled through the calls on "
        "their objects. Give as the root a function that calls it.",
        id="method as a root"),
    pytest.param(
        "def inside(a: int, b: int, c: int) -> bool:\n    return not a < b <= c\n",
        None, ValueError, "In function 'inside' (model.py), line 2: Only single comparison "
        "supported",
        "Write the chain as single comparisons joined with 'and': use '(a < b and b <= c)' in "
        "place of 'a < b <= c'.",
        id="chained comparison under not"),
    pytest.param(
        "def take(xs: list[int], k: int) -> int:\n    j = 0\n    return xs.pop(-2) + j\n",
        None, ValueError, "In function 'take' (model.py), line 3: list.pop() takes no "
        "arguments (index variant is not supported)",
        "'xs.pop()' takes only the last element. To take the one at index -2, read it, move "
        "each later element one place down and pop the last. Write these lines before line 3 "
        "('return xs.pop(-2) + j'), and use 'taken' in place of 'xs.pop(-2)' in it:\n"
        "    taken = xs[len(xs) - 2]\n    for m in range(len(xs) - 2, len(xs) - 1):\n"
        "        xs[m] = xs[m + 1]\n    xs.pop()\nWhere the index is out of range, it raises "
        "IndexError as the call does, with 'list index out of range' where the call says 'pop "
        "index out of range' ('pop from empty list' where the list is empty).",
        id="pop counted from the end"),
    pytest.param(
        "def f(x: float) -> float:\n    from .tools.maths import floor as fl\n"
        "    return fl(x)\n",
        None, ValueError,
        "In function 'f' (model.py), line 2: Unsupported statement type: ImportFrom",
        "An import is not compiled inside a function: write 'from .tools import maths' at the "
        "top of the module, and 'maths.floor' where 'fl' is used. Unlike 'from .tools.maths "
        "import floor as fl' at the top of the module, that form works in an import cycle too.",
        id="relative import in a function"),
    pytest.param(
        "def lowest(xs: list[float]) -> float:\n    low: float | None = None\n    return 0.0\n",
        None, ValueError, "In function 'lowest' (model.py), line 2: Invalid type annotation: "
        "Optional[float] is not supported",
        "Variable 'low' uses 'Optional[float]', but only a dataclass object may be None. "
        "Declare 'float' without Optional and keep a 'bool' flag beside it that says whether "
        "it holds a value.",
        id="optional variable"),
    pytest.param(
        "def first(xs: list[int], c: bool) -> int:\n    i = 0\n    if c:\n        while True:\n"
        "            if xs[i] > 0:\n                return i\n            i += 1\n    else:\n"
        "        return -1\n",
        None, ValueError, "In function 'first' (model.py), line 3: Function declares return "
        "values but control can reach the end without returning. Add a return statement on all "
        "code paths.",
        "Every loop counts as one that can end, 'while True:' too: write a 'return' after the "
        "loop on line 4.",
        id="endless loop in a branch"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Truck:\n    load: int\n\n"
        "    @property\n    def spare(self) -> int:\n        return 10 - self.load\n\n\n"
        "def room(t: Truck) -> int:\n    return t.spare\n",
        None, ValueError, "Field 'spare' not found in class 'Truck'",
        "'spare' is a property of class 'Truck', and properties are not compiled: write it as a "
        "method (without '@property'), and call that method where 't.spare' reads it.",
        id="property"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import ClassVar\n\n\n@dataclass\n"
        "class Tank:\n    CAP: ClassVar[int] = 100\n    level: int\n\n    def free(self) -> int:"
        "\n        return self.CAP - self.level\n\n\ndef room(t: Tank) -> int:\n"
        "    return t.free()\n",
        None, ValueError, "Field 'CAP' not found in class 'Tank'",
        "'CAP' is a class variable of 'Tank', not a field of its objects: read it through the "
        "class: use 'Tank.CAP' in place of 'self.CAP'.",
        id="class variable"),
    pytest.param(
        WARD_LEVELS + "\n    def weight(self, k: int) -> int:\n        return k\n\n\n"
        "def score(level: Level) -> int:\n    return level.weight(2)\n",
        None, ValueError, "In function 'score' (model.py), line 2: Method call on Enum(Level), "
        "expected scalar Object (dataclass instance)",
        "Methods of an enum are not compiled: write 'weight' as a function of the module that "
        "takes the member as its first parameter, and call it with 'level' as its first argument, "
        "before the call's own.",
        id="method of an enum"),
    pytest.param(
        WARD_LEVELS + "\n\ndef run(x: int, level: Level = Level.LOW) -> int:\n    return x\n",
        None, ValueError, "parameter 'level' in function 'run': Default must be a compile-time "
        "constant, got Level.LOW",
        "A parameter's default may be a number or bool literal (None for an object that may be "
        "None), but no enum member; a dataclass field's default may be one. Leave out the "
        "default and pass 'Level.LOW' in the calls that left it out.",
        id="enum member as a default"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Protocol\n\n\n"
        "class Pricing(Protocol):\n    def price(self) -> float: ...\n\n\n@dataclass\n"
        "class Flat:\n    rate: float\n\n    def price(self) -> float:\n        return self.rate"
        "\n\n\n@dataclass\nclass Tiered:\n    base: float\n\n    def price(self) -> float:\n"
        "        return self.base\n\n\ndef cost(p: Pricing) -> float:\n    return p.price()\n",
        None, ValueError, "Function 'cost' parameter 'p' uses type 'Pricing' which is not a "
        "dataclass or supported primitive type. All custom types must be dataclasses.",
        "'Pricing' is a Protocol, and compiled code takes one dataclass in its place: name it "
        "with InterpreterImpl, as in 'p: Annotated[Pricing, InterpreterImpl(C)]', C the "
        "dataclass that is passed (Annotated from typing, InterpreterImpl from "
        "tarnivex.modelling).",
        id="protocol of two dataclasses"),
    pytest.param(
        "def code(x: int, y: int) -> int:\n    match x + y:\n        case 1:\n"
        "            return 10\n        case _:\n            return 0\n",
        None, ValueError, "In function 'code' (model.py), line 2: Unsupported statement type: "
        "Match",
        "A 'match' statement is not compiled: write its cases as an 'if'/'elif'/'else' chain, "
        "each value compared with '==', the subject bound to a variable first, since 'match' "
        "evaluates it once. Write these lines in place of lines 2 to 6 ('match x + y:' to 'return "
        "0'):\n    value = x + y\n    if value == 1:\n        return 10\n    "
        "else:\n        return 0",
        id="match"),
    pytest.param(
        "def total(w: int) -> int:\n    t = 0\n    for v in (1, w):\n        t += v\n"
        "    return t\n",
        None, ValueError, "In function 'total' (model.py), line 3: Tuples are not supported in "
        "Velquin. Use a dataclass with named fields, or separate variables. (Returning multiple "
        "values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)",
        "Loop over a list of the elements instead: use '[1, w]' in place of '(1, w)'.",
        id="loop over a tuple"),
    # ---- Constructs that stay refused, and the way out that their notes give ----
    pytest.param(
        "def total(rows: list[list[int]]) -> int:\n    t = 0\n    for a, b, pair in rows:\n"
        "        t += a * b * pair\n    return t\n",
        None, ValueError, "In function 'total' (model.py), line 3: For loop target must be a "
        "simple variable name",
        "A loop takes one variable: read the parts of each element by index. Write these lines in "
        "place of lines 3 to 4 ('for a, b, pair in rows:' to 't += a * b * pair'):\n"
        "    for item in rows:\n        a = item[0]\n        b = item[1]\n"
        "        pair = item[2]\n        t += a * b * pair\nUnlike unpacking, the lines do not "
        "check that each element holds exactly 3 values.",
        id="unpacking loop target"),
    pytest.param(
        "def total(xs: list[int], ys: list[int]) -> int:\n    t = 0\n"
        "    for x, y in zip(xs, sorted(ys)):\n        t += x * y\n    return t\n",
        None, ValueError, "In function 'total' (model.py), line 3: For loop target must be a "
        "simple variable name",
        "'zip' is no Velquin built-in, and a loop takes one variable: loop over the indices. "
        "Write these lines in place of lines 3 to 4 ('for x, y in zip(xs, sorted(ys)):' to 't += "
        "x * y'):\n    items = sorted(ys)\n    for k in range(min(len(xs), len(items))):\n"
        "        x = xs[k]\n        y = items[k]\n        t += x * y\nUnlike zip, the range "
        "reads the lengths once, before the loop.",
        id="loop over zip"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    t = 0\n"
        "    for i, x in enumerate(sorted(xs), start=len(xs)):\n        t += i * x\n"
        "    return t\n",
        None, ValueError, "In function 'total' (model.py), line 3: enumerate() requires exactly "
        "one list expression argument",
        "'enumerate' takes only the list here: count from 0 and add the start. Write these lines "
        "in place of lines 3 to 4 ('for i, x in enumerate(sorted(xs), start=len(xs)):' to 't += i "
        "* x'):\n    items = sorted(xs)\n    first = len(xs)\n"
        "    for k, x in enumerate(items):\n        i = k + first\n        t += i * x",
        id="enumerate with a computed start"),
    pytest.param(
        "import numpy as np\nfrom typing import Annotated\nfrom numpy.typing import NDArray\n"
        "from tarnivex.modelling import Rank\n\n\n"
        "def total(grid: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n    t = 0.0\n"
        "    for row in grid:\n        t += row[0]\n    return t\n",
        None, ValueError, "In function 'total' (model.py), line 3: For loops over lists require a "
        "list expression, got Object(QV!NDArray[float64, rank=2])",
        "An array is not walked by a loop: loop over its indices. Write these lines in place of "
        "lines 3 to 4 ('for row in grid:' to 't += row[0]'):\n    for k in range(grid.shape[0]):"
        "\n        row = grid[k]\n        t += row[0]",
        id="loop over the rows of an array"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    return sum(reversed(xs))\n",
        None, ValueError, "In function 'total' (model.py), line 2: Unknown function 'reversed'",
        "'reversed' is the class 'reversed' of the host's standard library module 'builtins', "
        "which is no Velquin built-in. Walk the list from its last index down, 'for k in "
        "range(len(xs) - 1, -1, -1):', reading 'xs[k]'. Unlike reversed, it does not stop "
        "early where the body shortens the list.",
        id="reversed"),
    pytest.param(
        "from math import hypot\n\n\ndef dist(x: float, y: float) -> float:\n"
        "    return hypot(x - 1.0, -y)\n",
        None, ValueError, "In function 'dist' (model.py), line 2: Unknown function 'hypot'",
        "'hypot' is the function 'hypot' of the host's standard library module 'math', which "
        "is no Velquin built-in. Write 'math.sqrt((x - 1.0) * (x - 1.0) + -y * -y)' (with "
        "'import math' at the top of the module) in its place. It can differ from math.hypot "
        "in the last digit: math.hypot avoids the rounding and the overflow of the squares.",
        id="math.hypot imported by name"),
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def top(a: NDArray[np.float64], best: int) -> int:\n    return int(np.argmax(a)) + best\n",
        None, ValueError, "In function 'top' (model.py), line 2: Cannot resolve 'np.argmax'. Not "
        "found as:",
        "'np.argmax' is the function 'argmax' of the installed package module 'numpy', which is "
        "no Velquin built-in. Find the index with a loop. Write these lines before line 2 "
        "('return int(np.argmax(a)) + best'), and use 'found' in place of 'np.argmax(a)' in "
        "it:\n    found = 0\n"
        "    for k in range(a.shape[0]):\n        if a[k] > a[found]:\n            found = k\n"
        "For a one-dimensional array "
        "without NaN it gives what np.argmax gives, but where the array is empty, np.argmax "
        "raises ValueError and this gives 0.",
        id="np.argmax"),
    pytest.param(
        "import math\n\n\ndef angle(x: float) -> float:\n    return math.atan2(x, 1.0)\n",
        None, ValueError, "In function 'angle' (model.py), line 2: Cannot resolve 'math.atan2'. "
        "Not found as:",
        "'math.atan2' is the function 'atan2' of the host's standard library module 'math', "
        "which is no Velquin built-in. Velquin's built-ins from 'math' are 'math.sqrt', "
        "'math.exp', 'math.log', 'math.log10', 'math.sin', 'math.cos', 'math.tan', "
        "'math.floor', 'math.ceil', 'math.isfinite' and 'math.isnan'.",
        id="other function of math"),
    pytest.param(
        "def top(xs: list[int]) -> int:\n    x = 4\n    return max(x + 1 for x in xs) + x\n",
        None, ValueError, "In function 'top' (model.py), line 3: Unsupported expression type: "
        "GeneratorExp",
        "A generator expression is not compiled: build the list with a loop. Write these lines "
        "before line 3 ('return max(x + 1 for x in xs) + x'), and use 'result' in place of 'x + 1 "
        "for x in xs' in it:\n"
        "    result: list[int] = []\n    for x2 in xs:\n"
        "        result.append(x2 + 1)",
        id="generator expression"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    return 2 * sum(x for x in xs)\n",
        None, ValueError, "In function 'total' (model.py), line 2: Unsupported expression type: "
        "GeneratorExp",
        "A generator expression is not compiled: add the values up with a loop. Write these lines "
        "before line 2 ('return 2 * sum(x for x in xs)'), and use 'total' in place of 'sum(x for "
        "x in xs)' in it:\n"
        "    total = 0\n    for x in xs:\n        total += x",
        id="sum of a generator of ints of no declared type"),
    pytest.param(
        "def total(xs: list[int], k: int) -> float:\n    return 2 * sum(x ** k for x in xs)\n",
        None, ValueError, "In function 'total' (model.py), line 2: Unsupported expression type: "
        "GeneratorExp",
        "A generator expression is not compiled: add the values up with a loop. Write these lines "
        "before line 2 ('return 2 * sum(x ** k for x in xs)'), and use 'total' in place of 'sum(x "
        "** k for x in xs)' in it:\n    total = 0.0\n    for x in xs:\n        total += x ** "
        "k\nThe sum starts from "
        "0.0, as the values may be floats; it can differ from sum() in the last digit, since "
        "sum() compensates the rounding of floats, and where the values are ints it gives a float "
        "where sum() gives an int: start from 0 for ints.",
        id="sum of a generator of values of no known type"),
    pytest.param(
        "def level(x: float, n: int) -> float:\n    return round(x, n)\n",
        None, ValueError, "In function 'level' (model.py), line 2: Built-in 'round' expects 1 "
        "argument, got 2",
        "'round' takes only the number here. For a float x and n from 0 to 15 digits, round the "
        "scaled value, as 'round(x * 100) / 100' keeps two digits of 'x'; it can differ from "
        "round(x, n) in the last digit kept where x, written in decimal, ends in a 5 right after "
        "it, and in its last digits where |x| times 10**n is 2**52 or more, since round(x, n) "
        "rounds the decimal value and the scaled value is itself rounded; it raises OverflowError "
        "for inf and where |x| times 10**n overflows (|x| past about 1.8e308 / 10**n), and "
        "ValueError for nan, where round(x, n) gives x; and where the result is zero, it gives 0.0 "
        "where round(x, n) keeps the sign of a negative x as -0.0. Of an int, round(x, n) with n "
        "of 0 or more is the int itself.",
        id="round to a number of digits of a variable"),
    pytest.param(
        "def level(x: float) -> float:\n    return round(x + 0.5, ndigits=0)\n",
        None, ValueError, "In function 'level' (model.py), line 2: Built-in 'round' does not "
        "support keyword arguments",
        "'round' takes only the number here. Use 'float(round(x + 0.5))' in place of "
        "'round(x + 0.5, ndigits=0)'; it gives the same, but raises OverflowError for inf and "
        "ValueError for nan, where round(x, 0) gives them, and gives 0.0 where round(x, 0) keeps "
        "the sign of a negative number as -0.0.",
        id="round to no digits"),
    pytest.param(
        "def top(xs: list[int], item: int) -> int:\n"
        "    return min(sorted(xs), key=lambda item: -item) + item\n",
        None, ValueError, "In function 'top' (model.py), line 2: Built-in 'min' does not support "
        "keyword arguments",
        "A key function is not compiled: find the smallest with a loop that takes the key of "
        "each element once, in order, and keeps the first of equal keys, as min() does. Write "
        "these lines before line 2 ('return min(sorted(xs), key=lambda item: -item) + item'), and "
        "use 'items[best]' in place of 'min(sorted(xs), key=lambda item: -item)' in it:\n"
        "    items = sorted(xs)\n    keys: list[int] = []\n    for element in items:\n"
        "        keys.append(-element)\n    best = 0\n    for j in range(1, len(keys)):\n"
        "        if keys[j] < keys[best]:\n            best = j\nWhere the list is empty, it "
        "raises IndexError where min() raises ValueError.",
        id="min by a key of a name the function uses"),
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Point:\n    x: int = 0"
        "\n\n\n@dataclass\nclass Shelf:\n    p: Point = field(default_factory=Point)\n\n\n"
        "def count(s: Shelf) -> int:\n    return s.p.x\n",
        None, ValueError, "Shelf.p: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'p' is an object of the class "
        "'Point'. Compiled code runs no default_factory but 'list' (an empty list): declare 'p' "
        "without a default (take 'default_factory=...' out of its 'field(...)'), and pass "
        "'p=Point()' in each call of 'Shelf(...)' that leaves it out, which gives each object "
        "what the factory gives.",
        id="default_factory of an object"),
    # A keyword-only field may go without a default where it stands.
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Point:\n    x: int = 0"
        "\n\n\n@dataclass\nclass Shelf:\n    n: int = 0\n"
        "    p: Point = field(kw_only=True, default_factory=Point)\n\n\n"
        "def count(s: Shelf) -> int:\n    return s.p.x\n",
        None, ValueError, "Shelf.p: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'p' is an object of the class "
        "'Point'. Compiled code runs no default_factory but 'list' (an empty list): declare 'p' "
        "without a default (take 'default_factory=...' out of its 'field(...)'; it stays "
        "keyword-only), and pass 'p=Point()' in each call of 'Shelf(...)' that leaves it out, "
        "which gives each object what the factory gives.",
        id="default_factory of a keyword-only object"),
    # Behind a field with a default, it goes keyword-only: the calls that
    # pass the fields before it by position stay as they are.
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Point:\n    x: int = 0"
        "\n\n\n@dataclass\nclass Shelf:\n    n: int = 0\n"
        "    p: Point = field(default_factory=Point)\n    m: int = 2\n    k: int = 3\n\n\n"
        "def count(s: Shelf) -> int:\n    return s.p.x\n",
        None, ValueError, "Shelf.p: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'p' is an object of the class "
        "'Point'. Compiled code runs no default_factory but 'list' (an empty list): declare 'p' "
        "keyword-only without a default, since a field before it has one (take "
        "'default_factory=...' out of its 'field(...)' and write 'kw_only=True' there), and pass "
        "'p=Point()' in each call of 'Shelf(...)' that leaves it out, which gives each object "
        "what the factory gives. A call that passes 'p' by position passes it by name instead, "
        "and the fields after it ('m' and 'k') too.",
        id="default_factory of an object behind a field with a default"),
    # Code only where it compiles at the call: a list of the module is no
    # constant that compiled code reads.
    pytest.param(
        "from dataclasses import dataclass, field\n\nBASE = [4, 5]\n\n\n@dataclass\n"
        "class Point:\n    x: int = 0\n\n\n@dataclass\nclass Shelf:\n"
        "    p: Point = field(default_factory=lambda: Point(BASE[1]))\n\n\n"
        "def count(s: Shelf) -> int:\n    return s.p.x\n",
        None, ValueError, "Shelf.p: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'p' is an object of the class "
        "'Point'. Compiled code runs no default_factory but 'list' (an empty list): declare 'p' "
        "without a default (take 'default_factory=...' out of its 'field(...)'), and pass "
        "'p=...' in each call of 'Shelf(...)' that leaves it out, with what the factory gives. "
        "The factory's 'Point(BASE[1])' does not compile where a call stands: compiled code "
        "reads no 'BASE' from the module, only its numbers, bools and enum members; write the "
        "values that it gives.",
        id="default_factory that reads a list of the module"),
    pytest.param(
        "from dataclasses import dataclass, field\n\nimport numpy as np\n"
        "from numpy.typing import NDArray\n\n\n@dataclass\nclass Shelf:\n"
        "    xs: NDArray[np.float64] = field(default_factory=lambda: np.zeros(3))\n\n\n"
        "def count(s: Shelf) -> float:\n    return s.xs[0]\n",
        None, ValueError, "Shelf.xs: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'xs' is an array "
        "('NDArray[np.float64]'). Compiled code runs no default_factory but 'list' (an empty "
        "list): declare 'xs' without a default (take 'default_factory=...' out of its "
        "'field(...)'), and pass 'xs=np.zeros(3)' in each call of 'Shelf(...)' that leaves it "
        "out, which gives each object what the factory gives.",
        id="default_factory of an array"),
    pytest.param(
        "from dataclasses import dataclass, field\n\nimport numpy as npy\n"
        "from numpy.typing import NDArray\n\n\n@dataclass\nclass Shelf:\n"
        "    xs: NDArray[npy.float64] = field(default_factory=lambda: npy.zeros(3))\n\n\n"
        "def count(s: Shelf) -> float:\n    return s.xs[0]\n",
        None, ValueError, "Shelf.xs: Scalar fields cannot use default_factory",
        "'Scalar' means here any field that is not a list: 'xs' is an array "
        "('NDArray[npy.float64]'). Compiled code runs no default_factory but 'list' (an empty "
        "list): declare 'xs' without a default (take 'default_factory=...' out of its "
        "'field(...)'), and pass 'xs=npy.zeros(3)' in each call of 'Shelf(...)' that leaves it "
        "out, which gives each object what the factory gives.",
        id="default_factory of an array in a module that names NumPy npy"),
    pytest.param(
        "from enum import IntEnum\n\n\nclass Level(IntEnum):\n    LOW = 3\n    HIGH = 4\n\n\n"
        "def score(level: Level) -> int:\n    return 1\n",
        None, ValueError, "Level must derive directly from enum.Enum, not (<enum 'IntEnum'>,)",
        "Derive it from Enum instead: 'class Level(Enum):' (Enum from enum). Unlike an "
        "IntEnum's, an Enum's members are no ints: where a member stands for its number, write "
        "its value, as 'Level.LOW.value' ('Level.LOW == 3' is False, and 'Level.LOW + 1' an "
        "error).",
        id="IntEnum"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Optional\n\n\n@dataclass\n"
        "class Ward:\n    beds: int\n\n\ndef open_(w: Optional[Ward], n: int) -> bool:\n"
        "    return n > 3 or w\n",
        None, ValueError, "In function 'open_' (model.py), line 2: OR operation operands have "
        "incompatible types: cannot mix numeric and object types: Bool and Object(Ward?)",
        "Write the truth test of 'w' out: use 'n > 3 or w is not None' in place of 'n > 3 or "
        "w'. As the test of an 'if' or 'while' it means the same; as a value it is True or False, where plain Python's 'n > 3 "
        "or w' gives the operand that decides it.",
        id="truth of an object beside a bool"),
    pytest.param(
        "def check(x: int) -> int:\n    if x < 0:\n        raise ValueError\n    else:\n"
        "        y = x + 1\n    return y\n",
        None, ValueError, "In function 'check' (model.py), line 3: Unsupported statement type: "
        "Raise",
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead: the raise is all that the branch of 'if x < 0:' does, so the assert that its "
        "test fails takes the place of the test and the raise. Write these lines in place of "
        "lines 2 to 5 ('if x < 0:' to 'y = x + 1'):\n    assert not x < 0, 'ValueError'\n    y = "
        "x + "
        "1\nIt differs from the raise where the condition fails: it raises AssertionError, not "
        "ValueError, and 'python -O' skips it.",
        id="raise beside an else branch"),
    pytest.param(
        "def check(x: int) -> int:\n    if x < 0:\n        return 0\n    elif not x != 5:\n"
        "        raise RuntimeError(x)\n    return x\n",
        None, ValueError, "In function 'check' (model.py), line 5: Unsupported statement type: "
        "Raise",
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead: the raise is all that the branch of 'elif not x != 5:' does, so the assert that "
        "its test fails takes the place of the test and the raise. Write these lines in place of "
        "lines 4 to 5 ('elif not x != 5:' to 'raise RuntimeError(x)'):\n    else:\n        assert "
        "x != 5, f'{x}'\nIt differs from the raise where the condition fails: it raises "
        "AssertionError, not RuntimeError, and 'python -O' skips it.",
        id="raise in an elif branch"),
    pytest.param(
        "def check(xs: list[int]) -> int:\n    for x in xs:\n        if x < 0:\n"
        "            xs.pop()\n            raise ValueError('negative', x)\n    return 0\n",
        None, ValueError, "In function 'check' (model.py), line 5: Unsupported statement type: "
        "Raise",
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead; where the raise stands, that condition is False. Write these lines in place of "
        "line 5 ('raise ValueError('negative', x)'):\n    assert False, 'ValueError'\n"
        "It differs from the raise where the condition fails: it raises AssertionError, not "
        "ValueError, and 'python -O' skips it.",
        id="raise among other statements"),
    # An f-string with a format that an assert's message does not take.
    pytest.param(
        "def check(x: float) -> float:\n    if x < 0:\n        raise ValueError(f'bad {x:.2f}')\n"
        "    return x\n",
        None, ValueError, "In function 'check' (model.py), line 3: Unsupported statement type: "
        "Raise",
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead: the raise is all that the branch of 'if x < 0:' does, so the assert that its "
        "test fails takes the place of the test and the raise. Write these lines in place of "
        "lines 2 to 3 ('if x < 0:' to 'raise ValueError(f'bad {x:.2f}')'):\n    assert not x < 0, "
        "'ValueError'\nIt differs from the raise where the condition fails: it raises "
        "AssertionError, not ValueError, and 'python -O' skips it.",
        id="raise with a formatted message"),
    pytest.param(
        "def run(x: float) -> float:\n    ps: list[tuple[float, int]] = []\n    return x\n",
        None, ValueError, "In function 'run' (model.py), line 2: Invalid type annotation: "
        "Unsupported parameter type: tuple[float, int]",
        "'ps' is a local variable, not a parameter: a tuple is no type a variable can have (a "
        "function returns several values as 'return a, b', which its caller unpacks as 'a, b "
        "= f()'). Keep the parts in lists of their own ('list[float]' and 'list[int]'), or in "
        "a list of a dataclass with a field for each.",
        id="local list of tuples"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Flat:\n    rate: float\n\n"
        "    def price(self) -> float:\n        return self.rate\n\n\n@dataclass\nclass Double:\n"
        "    rate: float\n\n    def price(self) -> float:\n        return self.rate * 2\n\n\n"
        "def cost(flat: bool) -> float:\n    return (Flat(1.0) if flat else Double(1.0)).price()\n",
        None, ValueError, "In function 'cost' (model.py), line 2: Conditional expression branches "
        "have incompatible types: different object classes: Object(Flat) and Object(Double)",
        "A value has one class, and 'Flat(1.0)' and 'Double(1.0)' make objects of two: write an "
        "'if' statement whose branches each use their own object, the test of the 'if' being "
        "'flat'.",
        id="objects of two classes in one value"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Marks:\n"
        "    marks: list[float] = None\n\n\ndef total(m: Marks) -> int:\n    return 1\n",
        None, ValueError, "Marks.marks: List type only supports empty list [] default, got None",
        "A list field's default is written 'field(default_factory=list)' (field from "
        "dataclasses), which gives each object a new empty list; Python's dataclasses refuse "
        "'= []'.",
        id="list field defaulting to None"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Protocol\n\n\n"
        "class Policy(Protocol):\n    def price(self) -> float: ...\n\n\n@dataclass\n"
        "class Flat:\n    def price(self) -> float:\n        return 1.0\n\n\n@dataclass\n"
        "class Markup:\n    f: float\n\n    def price(self) -> float:\n        return self.f\n"
        "\n\ndef make_markup(f: float) -> Markup:\n    return Markup(f)\n\n\n"
        "def run(learning: bool) -> float:\n"
        "    p: Policy = make_markup(1.5) if learning else Flat()\n    return p.price()\n",
        "run", ValueError, "In function 'run' (model.py), line 2: Conditional expression branches "
        "have incompatible types: different object classes: Object(Markup) and Object(Flat)",
        "A variable holds objects of one class, and 'make_markup(1.5)' and 'Flat()' make objects "
        "of two: write an 'if' statement in its place, with the statements that use 'p' repeated "
        "in each branch, after its assignment. Write these lines in place of lines 2 to 3 ('p: "
        "Policy = make_markup(1.5) if learning else Flat()' to 'return p.price()'):\n"
        "    if learning:\n        p = make_markup(1.5)\n        return p.price()\n"
        "    else:\n        p = Flat()\n        return p.price()\nWhere a program uses only one "
        "of the classes, take the "
        "object as a parameter instead, declared 'p: Annotated[Policy, InterpreterImpl(Markup)]' "
        "where it uses the objects of 'make_markup(1.5)', or 'p: Annotated[Policy, "
        "InterpreterImpl(Flat)]' where it uses the objects of 'Flat()' (Annotated from typing, "
        "InterpreterImpl from tarnivex.modelling).",
        id="protocol variable of a factory's object"),
    pytest.param(
        WARD_LEVELS + "\n\ndef cost(level: Level) -> float:\n"
        "    rates = {Level.HIGH: 2.5, Level.LOW: 1.0}\n    return rates[level] * 2.0\n",
        None, ValueError, f"In function 'cost' (model.py), line 2: {DICTIONARY}",
        "The list that the message offers is read at an int, for an enum at its member's "
        "number, and the members of 'Level' have the values 1 to 2: keep the values in a list in "
        "the order of those values, read at 'int(m.value) - 1' for a member 'm'. Use '[1.0, 2.5]' in place of '{Level.HIGH: 2.5, "
        "Level.LOW: 1.0}'. Use 'rates[int(level.value) - 1]' in place of 'rates[level]'.\nOr "
        "write a function that returns the value of each member with 'if' statements.",
        id="dictionary keyed by an enum's members"),
    pytest.param(
        WARD_LEVELS + "\n\ndef cost(level: Level) -> float:\n"
        "    rates = {Level.HIGH: 2.5}\n    return rates[level]\n",
        None, ValueError, f"In function 'cost' (model.py), line 2: {DICTIONARY}",
        "The list that the message offers is read at an int, for an enum at its member's "
        "number: keep the values in a list and index it with an int (with 'int(m.value) - 1' for "
        "a member 'm' of an enum whose values are 1 to n), or write a function that returns the "
        "value of each key with 'if' statements.",
        id="dictionary keyed by some of an enum's members"),
    # Put in the order of their keys, the calls would run in another order.
    pytest.param(
        WARD_LEVELS + "\n\ndef rate(k: int) -> float:\n    return k * 1.5\n\n\n"
        "def cost(level: Level) -> float:\n"
        "    rates = {Level.HIGH: rate(2), Level.LOW: rate(1)}\n    return rates[level]\n",
        "cost", ValueError, f"In function 'cost' (model.py), line 2: {DICTIONARY}",
        "The list that the message offers is read at an int, for an enum at its member's "
        "number: keep the values in a list and index it with an int (with 'int(m.value) - 1' for "
        "a member 'm' of an enum whose values are 1 to n), or write a function that returns the "
        "value of each key with 'if' statements.",
        id="dictionary of calls keyed out of order"),
    pytest.param(
        "def sign(x: int) -> int:\n    if x > 0:\n        y = 1\n    elif x < -5:\n"
        "        y = -2\n    else:\n        y = -1\n    return y\n",
        None, ValueError, "In function 'sign' (model.py), line 8: Variable 'y' is used before "
        "being defined. Variable must be defined before use.",
        "'y' is first assigned in a branch of 'if x > 0:', and a name first assigned in a branch "
        "lives only in that branch. Assign 'y' a value before the 'if' statement: the assignments "
        "in its branches then change that variable, which stays known after the statement. Write "
        "these lines in place of lines 2 to 7 ('if x > 0:' to 'y = -1'):\n    y = 0\n    if x > "
        "0:\n        y = 1\n    elif x < -5:\n        y = -2\n    else:\n        y = -1",
        id="name first assigned in every branch"),
    pytest.param(
        "def drain(m: int) -> int:\n    n = m\n    while n > 0:\n        last = n\n"
        "        n -= 1\n    last += 1\n    return last\n",
        None, ValueError, "In function 'drain' (model.py), line 6: Variable 'last' is used "
        "before being defined. Variable must be defined before use.",
        "'last' is first assigned in the body of 'while n > 0:', and a name first assigned in a "
        "loop's body lives only in that body. Assign 'last' a value before the loop: the "
        "assignments in its body then change that variable, which stays known after the loop. "
        "Where no round of the loop assigns 'last' (it runs no round, or none reaches the "
        "assignment), plain Python raises UnboundLocalError at this read, and the function would "
        "read the value given before the loop instead; a flag beside it, set where it is assigned "
        "and asserted before the read, fails there too (with AssertionError). Write these lines "
        "in place of lines 3 to 6 ('while n > 0:' to 'last += 1'):\n    last = 0\n    last_set = "
        "False\n    while n > 0:\n        last = n\n        last_set = True\n        n -= 1\n    "
        "assert last_set, 'last has no value'\n    last += 1",
        id="name first assigned in a loop's body"),
    # Plain Python raises UnboundLocalError where the elif returns nothing and x is in -5..0.
    pytest.param(
        "def sign(x: int) -> int:\n    if x > 0:\n        y = 1\n    elif x < -5:\n"
        "        return 0\n    return y\n",
        None, ValueError, "In function 'sign' (model.py), line 6: Variable 'y' is used before "
        "being defined. Variable must be defined before use.",
        "'y' is first assigned in a branch of 'if x > 0:', and a name first assigned in a branch "
        "lives only in that branch. Assign 'y' a value before the 'if' statement: the assignments "
        "in its branches then change that variable, which stays known after the statement. Where "
        "the branch that runs does not assign 'y', plain Python raises UnboundLocalError at this "
        "read, and the function would read the value given before the statement instead; a flag "
        "beside it, set where it is assigned and asserted before the read, fails there too (with "
        "AssertionError). Write these lines in place of lines 2 to 6 ('if x > 0:' to 'return "
        "y'):\n    y = 0\n    y_set = False\n    if x > 0:\n        y = 1\n        y_set = "
        "True\n    elif x < -5:\n        return 0\n    assert y_set, 'y has no value'\n    return "
        "y",
        id="name first assigned in one branch"),
    pytest.param(
        "import statistics\n\n\ndef mean_price(ps: list[float], qs: list[float]) -> float:\n"
        "    return statistics.fmean(ps, weights=qs)\n",
        None, ValueError, "In function 'mean_price' (model.py), line 2: 'statistics.fmean' is the "
        "function 'fmean' of the host's standard library module 'statistics', which is no "
        "Velquin built-in; Velquin compiles only the model's own modules.",
        "Write the weighted mean with a loop instead. Write these lines before line 2 ('return "
        "statistics.fmean(ps, weights=qs)'), and use 'weighted / weight' in place of "
        "'statistics.fmean(ps, weights=qs)' in it:\n"
        "    weighted = 0.0\n"
        "    weight = 0.0\n"
        "    for k in range(len(ps)):\n"
        "        weighted += ps[k] * qs[k]\n"
        "        weight += qs[k]\n"
        "It differs from statistics.fmean where the weights add up to zero (ZeroDivisionError "
        "where fmean raises StatisticsError) and where there are not as many weights as values "
        "(IndexError where there are fewer, the extra weights left out where there are more; "
        "fmean raises StatisticsError), and it can differ in the last digit: fmean adds without "
        "rounding each step.",
        id="weighted mean"),
    pytest.param(
        "def rate(k: int) -> float:\n    rates = {1: 2.0, 0: 0.5}\n    return rates[k] * 2.0\n",
        None, ValueError, f"In function 'rate' (model.py), line 2: {DICTIONARY}",
        "A list is indexed by an int, and the keys are the ints 0 to 1: keep the values in a list "
        "in the order of their keys, which is read with the same index. Use '[0.5, 2.0]' in place "
        "of '{1: 2.0, 0: 0.5}'.\nIt differs from the dictionary at a key the dictionary does not "
        "hold: a negative index reads the list from its end and one past it raises IndexError, "
        "where the dictionary raises KeyError for both; a key added later must be the next index, "
        "added with the list's 'append'.",
        id="dictionary keyed by the ints from 0"),
    # "Unsupported parameter type" for what is no parameter: the note says what it is.
    pytest.param(
        "def table(n: int) -> dict[int, float]:\n    return {}\n",
        None, ValueError, "Unsupported parameter type: dict[int, float]",
        "'dict[int, float]' stands in the return type of function 'table', not in a parameter's "
        "type: a dictionary is no Velquin type. Return the values in a list 'list[float]' "
        "indexed by an int (for the keys 0 to n - 1; 'int(m.value) - 1' for the members 'm' of "
        "an enum numbered from 1), or in an object of a dataclass with a field for each key.",
        id="dictionary return type"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Log:\n"
        "    entries: list[tuple[int, float]]\n\n\ndef size(g: Log) -> int:\n    return 1\n",
        None, ValueError, "Unsupported parameter type: tuple[int, float]",
        "'tuple[int, float]' stands in the type of field 'entries' of class 'Log', not in a "
        "parameter's: a tuple is no type a list's element can have. Keep the parts in fields of "
        "their own ('list[int]' and 'list[float]'), or in a list of objects of a dataclass with "
        "a field for each part.",
        id="field of a list of tuples"),
    pytest.param(
        "def pairs(n: int) -> list[tuple[int, float]]:\n    return []\n",
        None, ValueError, "Unsupported parameter type: tuple[int, float]",
        "'tuple[int, float]' stands in the return type of function 'pairs', not in a "
        "parameter's type: a tuple is no type a list's element can have. Return the parts in "
        "lists of their own ('-> tuple[list[int], list[float]]'), or a list of objects of a "
        "dataclass with a field for each part.",
        id="return type of a list of tuples"),
    # A function where a type goes is named as written, not by its address.
    pytest.param(
        "def size(n: int) -> len:\n    return n\n",
        None, ValueError, "Unsupported parameter type: <built-in function len>",
        "'len' stands in the return type of function 'size', not in a parameter's type: it "
        "names no Velquin type. A value is declared with int, float, bool, a list of them "
        "('list[int]'), an array, an enum or a dataclass.",
        id="function as a return type"),
    # A dictionary whose keys are strings: no note on strings.
    pytest.param(
        "def count(d: dict[str, int]) -> int:\n    return 1\n",
        None, ValueError, "Unsupported parameter type: dict[str, int]",
        "Parameter 'd' of function 'count' uses 'dict[str, int]': a dictionary is no Velquin "
        "type. Pass the values in a list 'list[int]' indexed by an int (for the keys 0 to n - "
        "1; 'int(m.value) - 1' for the members 'm' of an enum numbered from 1), or in an object "
        "of a dataclass with a field for each key.",
        id="dictionary parameter"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Tank:\n    level: int\n\n"
        "    def fill(self, k: int) -> int:\n        return self.level + k\n\n\n"
        "def room(t: Tank) -> int:\n    f = t.fill\n    return f(2)\n",
        None, ValueError, "Field 'fill' not found in class 'Tank'",
        "'fill' is a method of class 'Tank', not a field, and compiled code holds no method as a "
        "value: call it where its result is needed. Write these lines in place of lines 2 to 3 "
        "('f = t.fill' to 'return f(2)'):\n    return t.fill(2)",
        id="method read as a value"),
    pytest.param(
        "RATE = 2\n\n\ndef grow(x: int) -> int:\n    y = x * RATE\n    RATE = 3\n"
        "    return y + RATE\n",
        None, ValueError, "In function 'grow' (model.py), line 2: Variable 'RATE' is used before "
        "being defined. Variable must be defined before use.",
        "'RATE' is assigned in this function, which makes it a local variable in all of the "
        "function, as in plain Python, so the module's 'RATE' is not read here. Give the local "
        "variable another name.",
        id="module constant's name assigned in the function"),
    # Read as the module's constant, the compiled function returned 5.
    pytest.param(
        "LIMIT = 5\n\n\ndef cap(x: int) -> int:\n    if x > 0:\n        LIMIT = 1\n    else:\n"
        "        LIMIT = 2\n    return LIMIT\n",
        None, ValueError, "In function 'cap' (model.py), line 6: Variable 'LIMIT' is used before "
        "being defined. Variable must be defined before use.",
        "'LIMIT' is first assigned in a branch of 'if x > 0:', and a name first assigned in a "
        "branch lives only in that branch. Assign 'LIMIT' a value before the 'if' statement: the "
        "assignments in its branches then change that variable, which stays known after the "
        "statement. Write these lines in place of lines 2 to 5 ('if x > 0:' to 'LIMIT = 2'):\n    "
        "LIMIT = 0\n    if x > 0:\n        LIMIT = 1\n    else:\n        LIMIT = 2",
        id="module constant's name first assigned in the branches"),
    pytest.param(
        "import numpy as np\n\n\ndef first(x: np.ndarray) -> float:\n    return 1.0\n",
        None, ValueError, "Function 'first' parameter 'x' uses type 'ndarray' which is not a "
        "dataclass or supported primitive type. All custom types must be dataclasses.",
        ARRAY_TYPE_NOTE, id="bare ndarray parameter"),
    pytest.param(
        "import numpy as np\n\n\ndef make(n: int) -> np.ndarray:\n    return np.zeros(n)\n",
        None, ValueError, "Function 'make' return type uses type 'ndarray' which is not a "
        "dataclass or supported primitive type. All custom types must be dataclasses.",
        ARRAY_TYPE_NOTE, id="bare ndarray return type"),
    # NumPy named as the module binds it, or the import it needs.
    pytest.param(
        "import numpy as npy\n\n\ndef first(x: npy.ndarray) -> float:\n    return 1.0\n",
        None, ValueError, "Function 'first' parameter 'x' uses type 'ndarray' which is not a "
        "dataclass or supported primitive type. All custom types must be dataclasses.",
        ARRAY_TYPE_NOTE.replace("np.", "npy.").replace("np the", "npy the"),
        id="bare ndarray parameter in a module that names NumPy npy"),
    pytest.param(
        "from numpy import ndarray\n\n\ndef first(x: ndarray) -> float:\n    return 1.0\n",
        None, ValueError, "Function 'first' parameter 'x' uses type 'ndarray' which is not a "
        "dataclass or supported primitive type. All custom types must be dataclasses.",
        ARRAY_TYPE_NOTE.replace("np.", "numpy.").replace(
            "np the numpy module", "numpy the numpy module, with 'import numpy' at the top of "
            "the module"),
        id="bare ndarray parameter in a module that binds NumPy to no name"),
    pytest.param(
        "import numpy as np\n\nfrom tarnivex.modelling import Array2D\n\n\n"
        "def corner(g: Array2D[np.float64]) -> float:\n    h = g.T\n    return h[0, 0]\n",
        None, ValueError, "Unknown class 'QV!NDArray'",
        "Of an array, compiled code uses its elements by index ('g[i, j]'), one dimension of its "
        "shape ('g.shape[k]'), its length ('len(g)') and its methods 'all()', 'any()', 'max()', "
        "'mean()', 'min()' and 'sum()'.",
        id="transpose of an array"),
    pytest.param(
        "from tarnivex.modelling import Generator\n\n\ndef seed(rng: Generator) -> int:\n"
        "    rng.state = 3\n    return 1\n",
        None, ValueError, "Unknown class 'QV!QVNativeGenerator'",
        "Of a random generator, compiled code calls its methods random(), uniform(low, high) and "
        "choice(...), as 'rng.random()'.",
        id="attribute of a random generator"),
    pytest.param(
        PLANT + "\n\nPLANT = Plant(1)\n\n\ndef run(x: int) -> int:\n    return PLANT.step(x)\n",
        None, ValueError, "In function 'run' (model.py), line 2: Cannot call 'PLANT.step': "
        "'PLANT' is an object of class 'Plant' at module level, and a function reads from its "
        "module only int, float and bool constants and enum members, so compiled code has no "
        "such object to call it on.",
        "Pass the object to the function as a parameter instead, declared 'plant: Plant', and "
        "read 'plant' in place of 'PLANT'.",
        id="method of a module-level object"),
    pytest.param(
        "from tarnivex.modelling import separate_world_class, sync_worlds\n"
        + PLANT.replace("@dataclass\n", "@separate_world_class\n@dataclass\n")
        + "\n\nplant = Plant(1)\n\n\ndef run(x: int) -> int:\n    y = plant.step(x)\n"
        "    sync_worlds()\n    return y\n",
        None, ValueError, "In function 'run' (model.py), line 2: Cannot call 'plant.step': "
        "'plant' is an object of class 'Plant' at module level, and a function reads from its "
        "module only int, float and bool constants and enum members, so compiled code has no "
        "such object to call it on.",
        "Pass the object to the function as a parameter instead, declared 'plant: Plant'.",
        id="world call on a module-level object"),
    pytest.param(
        PLANT + "\n\nPLANT = Plant(1)\n\n\ndef run(x: int) -> int:\n    PLANT.level = x\n"
        "    return x\n",
        None, ValueError, "In function 'run' (model.py), line 2: Variable 'PLANT' is used before "
        "being defined. Variable must be defined before use.",
        "'PLANT' is an object of class 'Plant' at module level, and a function assigns nothing "
        "that its module holds: it reads the module's int, float and bool constants and enum "
        "members, and changes an object that it is given as a parameter.",
        id="field of a module-level object written"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Protocol\n\n"
        "from tarnivex.modelling import implements\n\n\nclass Mover(Protocol):\n"
        "    def moves(self) -> int: ...\n\n\n@dataclass\nclass Idle:\n    n: int\n\n\n"
        "def steps(m: Idle, k: int) -> int:\n    if k > 0:\n        if not implements(m, Mover):\n"
        "            return 0\n        j = k + 1\n        if j > 2:\n"
        "            return m.moves()\n    return k\n",
        None, ValueError, "In function 'steps' (model.py), line 7: Unknown method 'Idle.moves'. "
        "Method not found on class 'Idle'",
        "Only the branches of an implements() test are chosen while compiling: the code after "
        "'if not implements(m, Mover):' is compiled for 'Idle' too, though the branch returns. "
        "Put that code under an 'else:' of the test, which is compiled only where the class "
        "conforms to 'Mover'.",
        id="code after a negated implements test"),
    # The compiler's own spelling of a type in the fixed first line is said
    # again, as the user declares it, in the note.
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Flat:\n    n: int\n\n\n"
        "def f(p: Flat, x: int) -> int:\n    y: int = p\n    return y + x\n",
        None, ValueError, "In function 'f' (model.py), line 2: Type mismatch: cannot assign "
        "Object(Flat) to variable 'y' (expected Int)",
        "The value here is an object of the class 'Flat', and the variable 'y' takes an int.",
        id="an object assigned to a number"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Flat:\n    n: int\n\n\n"
        "def f(p: Flat, x: int) -> int:\n    xs = [p, x]\n    return x\n",
        None, ValueError, "In function 'f' (model.py), line 2: List literal elements have "
        "incompatible types: cannot mix numeric and object types: Object(Flat) and Int",
        "The values here are an object of the class 'Flat' and an int, and no one type holds "
        "them all: give them one type, or keep them apart.",
        id="an object and a number in one list"),
    # An array divided in place: the loop's code, and where it fails where
    # NumPy gives a value.
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def f(a: NDArray[np.float64], x: float) -> float:\n    a /= x\n    return a[0]\n",
        None, ValueError, "In function 'f' (model.py), line 2: Binary operation requires scalar "
        "Int/Bool/Float operands, got Object(QV!NDArray[float64, rank=1]) and Float",
        "'/' runs in compiled code on numbers only, and 'a' is an array ('NDArray[np.float64]'): "
        "change each element of the array in place in a loop over its indices, as NumPy changes "
        "them. Write these lines in place of line 2 ('a /= x'):\n"
        "    for k in range(a.shape[0]):\n        a[k] /= x\n"
        "Where 'x' is 0, the loop raises ZeroDivisionError at the first element, where NumPy "
        "gives inf or nan.",
        id="an array divided in place"),
    pytest.param(
        "import numpy as np\nfrom typing import Annotated\nfrom numpy.typing import NDArray\n\n"
        "from tarnivex.modelling import Rank\n\n\n"
        "def f(a: Annotated[NDArray[np.float64], Rank(2)], j: int) -> float:\n"
        "    return a[:, j].sum()\n",
        None, ValueError, "In function 'f' (model.py), line 2: Unsupported expression type: Slice",
        "A slice of an array is not compiled: make the column 'a[:, j]' an array of its own, "
        "element by element. Write these lines before line 2 ('return a[:, j].sum()'), and use "
        "'column' in place of 'a[:, j]' in it:\n    column = np.zeros(a.shape[0])\n"
        "    for k in range(a.shape[0]):\n        column[k] = a[k, j]\n"
        "Unlike the slice, which is a view of 'a', the column is a copy: a change of 'a' after it "
        "is made does not show in it; and where 'a' has no rows, the column is empty whatever "
        "'j' is, where the slice raises IndexError for an index past the columns.",
        id="a column of an array"),
    # Refusals whose first line the rules fix, and whose note says in the
    # user's words what the line means and what to write.
    pytest.param(
        "def before(a: list[list[int]], b: list[list[int]]) -> bool:\n    return a < b\n",
        None, ValueError, "In function 'before' (model.py), line 2: Ordering is only supported "
        "for flat lists (list_level == 1), got list[list[Int]] and list[list[Int]]",
        "The operands are a list of lists ('list[list[int]]') and a list of lists "
        "('list[list[int]]'), and compiled code orders only lists of numbers or of orderable "
        "objects ('flat lists (list_level == 1)' in the message are lists whose elements are no "
        "lists). Python orders lists of lists as it orders any lists: compare them so in a loop "
        "over the indices of the shorter, where the first index whose elements differ ('!=') "
        "decides by the order of those elements, and where none differs, the shorter list comes "
        "first.",
        id="lists of lists ordered"),
    pytest.param(
        "from tarnivex.modelling import ConstList\n\n\ndef count(n: int) -> int:\n"
        "    xs: list[ConstList[int]] = []\n    return len(xs) + n\n",
        None, ValueError, "In function 'count' (model.py), line 2: Invalid type annotation: "
        "Const() may only be applied to the outermost list or NDArray type, not to an inner "
        "element type. For example, use ConstList[list[int]] (not ConstList[ConstList[int]]) — "
        "constness propagates inward automatically at use sites.",
        "Here a const list or array (ConstList, a ConstArray alias, or Annotated with Const()) "
        "stands inside another type, as the element of a list. Constness is declared once, on "
        "the outermost list, and what that list holds is const with it: declare the outer list "
        "const, 'ConstList[list[...]]', where no code changes the inner lists either, or leave "
        "ConstList out where code changes them.",
        id="a const list as a list's element"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Final\n\n"
        "from tarnivex.modelling import const_dataclass\n\n\n@dataclass\nclass Totals:\n"
        "    a: Final[int]\n    b: Final[float]\n\n\n@const_dataclass\nclass Ledger:\n"
        "    t: Totals\n\n\ndef first(l: Ledger) -> int:\n    return l.t.a\n",
        None, ValueError, "Class 'Totals' is a BUNDLE (every field Final, primitive/enum/ndarray "
        "only) but is reachable from a const class, which would propagate const onto it. A "
        "bundle's ndarray contents are deliberately writable, so it cannot live inside a const "
        "class. Use @const_dataclass if the contents are immutable, or hold it outside the const "
        "graph.",
        "'Totals' holds no array: every field of it is Final and holds a number, a bool or an "
        "enum member, which makes it what the message calls a bundle. Nothing in it can change, "
        "so declare it with @const_dataclass in place of @dataclass, and the const class may "
        "hold it.",
        id="a bundle without an array in a const class"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Final\n\n"
        "from tarnivex.modelling import clone, separate_world_class\n\n\n@dataclass\n"
        "class Totals:\n    a: Final[int]\n    b: Final[float]\n\n\n@separate_world_class\n"
        "@dataclass\nclass Depot:\n    ts: list[Totals]\n\n\n"
        "def open_depot(x: int) -> Depot:\n    return Depot(clone([Totals(x, 1.0)]))\n",
        None, ValueError, "In function 'open_depot' (model.py), line 2: Argument 'ts' of world "
        "constructor 'Depot' is clone() of a list whose element graph contains a BUNDLE "
        "('Totals'). The boundary copy would SHARE the bundles' arrays while CPython's clone "
        "deep-copies them. Pass bundles as separate direct arguments.",
        "'Totals' holds no array: every field of it is Final and holds a number, a bool or an "
        "enum member, which makes it what the message calls a bundle, and nothing in it can "
        "change. Declare it with @const_dataclass in place of @dataclass, and the clone() may "
        "cross as it stands.",
        id="a clone of a list of bundles without arrays"),
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def total(a: NDArray[np.float64]) -> float:\n    np = 0.5\n    t = 0.0\n"
        "    for v in a:\n        t += v * np\n    return t\n",
        None, ValueError, "In function 'total' (model.py), line 4: For loops over lists require "
        "a list expression, got Object(QV!NDArray[float64, rank=1])",
        "'Object(QV!NDArray[float64, rank=1])' is the compiler's name of the type of an array "
        "('NDArray[numpy.float64]', with 'import numpy' at the top of the module).",
        id="an array's type where the function binds np to a float"),
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Ward:\n    beds: int\n"
        "\n\ndef pick(w: Ward, xs: list[int]) -> bool:\n    if xs or w:\n        return True\n"
        "    return False\n", None, ValueError,
        "In function 'pick' (model.py), line 2: OR operation operands have incompatible "
        "types: cannot mix object and list types: list[Int] and Object(Ward)",
        "'Object(Ward)' is the compiler's name of the type of an object of the class 'Ward'.",
        id="an object type named the compiler's way"),
])
def test_a_refusal_says_in_a_note_what_to_write_instead(source, root, kind, message, note):
    error = refusal_of(source, root)
    assert type(error) is kind
    assert first_line(error) == message
    assert note in error.__notes__
    assert error.__notes__[-1] == DOCS_NOTE


@pytest.mark.parametrize("source, reserved, located", [
    pytest.param(
        "import numpy as np\n\nfrom tarnivex.modelling import Array1D\n\n\n"
        "def count(a: Array1D[np.float64], n: int) -> int:\n    m = n + 1\n"
        "    return m * a.size\n",
        "QV!NDArray",
        "In function 'count' (model.py), line 3: 'a' is an array, and it has no attribute 'size' "
        "that Velquin compiles ('QV!NDArray' is the compiler's name of its type).\n"
        "  Line 1: def count(a: Array1D[np.float64], n: int) -> int:\n"
        "  Line 3:     return m * a.size",
        id="read"),
    pytest.param(
        "import numpy as np\n\nfrom tarnivex.modelling import Array1D\n\n\n"
        "def count(a: Array1D[np.float64]) -> int:\n    a.size = 3\n    return 1\n",
        "QV!NDArray",
        "In function 'count' (model.py), line 2: 'a' is an array, and it has no attribute 'size' "
        "that Velquin compiles ('QV!NDArray' is the compiler's name of its type).\n"
        "  Line 1: def count(a: Array1D[np.float64]) -> int:\n  Line 2:     a.size = 3\n"
        "  Line 3:     return 1",
        id="write"),
    pytest.param(
        "def real(n: int) -> int:\n    return None.real\n",
        "QV!NoneType",
        "In function 'real' (model.py), line 2: None has no attribute 'real' that Velquin "
        "compiles ('QV!NoneType' is the compiler's name of its type).\n"
        "  Line 1: def real(n: int) -> int:\n  Line 2:     return None.real",
        id="None"),
])
def test_an_attribute_of_a_built_in_value_keeps_the_registrys_refusal_and_is_located_in_a_note(
        source, reserved, located):
    error = refusal_of(source)
    assert str(error) == f"Unknown class '{reserved}'"
    assert error.__notes__[0] == located
    # The located note stands for the statement's own.
    assert not any("error raised while compiling" in note for note in error.__notes__)


ARRAYS = "import numpy as np\nfrom numpy.typing import NDArray\nfrom tarnivex.modelling import Array2D\n\n\n"


# A message that names a type the compiler's way keeps it, as the rules fix
# it; a note says what value it stands for.
@pytest.mark.parametrize("source, message, note", [
    pytest.param(
        "def f(n: int) -> int:\n    for x in None:\n        pass\n    return n\n",
        "For loops over lists require a list expression, got Object(QV!NoneType)",
        "'Object(QV!NoneType)' is the compiler's name of the type of None.", id="None"),
    pytest.param(
        ARRAYS + "def f(arrs: list[NDArray[np.float64]]) -> float:\n    return sum(arrs)\n",
        "sum() requires a list of numeric elements (Int, Bool, or Float), got "
        "list[Object(QV!NDArray[float64, rank=1])]",
        "'list[Object(QV!NDArray[float64, rank=1])]' is the compiler's name of the type of a "
        "list ('list[NDArray[np.float64]]').", id="list of arrays"),
    pytest.param(
        "import numpy as npy\nfrom numpy.typing import NDArray\n\n\n"
        "def f(arrs: list[NDArray[npy.float64]]) -> float:\n    return sum(arrs)\n",
        "sum() requires a list of numeric elements (Int, Bool, or Float), got "
        "list[Object(QV!NDArray[float64, rank=1])]",
        "'list[Object(QV!NDArray[float64, rank=1])]' is the compiler's name of the type of a "
        "list ('list[NDArray[npy.float64]]').", id="list of arrays in a module that names NumPy "
                                                   "npy"),
    pytest.param(
        ARRAYS + "def f(m: Array2D[np.float64]) -> int:\n    return abs(m)\n",
        "abs() requires numeric argument (Int, Bool, or Float), got "
        "Object(QV!NDArray[float64, rank=2])",
        "'Object(QV!NDArray[float64, rank=2])' is the compiler's name of the type of an array "
        "('Array2D[np.float64]').", id="array of rank 2"),
    # Both operands have the one type: one sentence.
    pytest.param(
        ARRAYS + "def f(a: NDArray[np.float64]) -> bool:\n    return a == a\n",
        "Cannot compare Object(QV!NDArray[float64, rank=1]) and Object(QV!NDArray[float64, "
        "rank=1]) with ==/!=: Python compares an array element by element and gives an array of "
        "bools (which 'if' refuses when it has more than one element), while compiled code would "
        "give one bool. Compare the elements one by one in a loop (for example a[i] == x), or "
        "compare a reduction such as np.sum(a), np.min(a) or np.max(a) instead.",
        "'Object(QV!NDArray[float64, rank=1])' is the compiler's name of the type of an array "
        "('NDArray[np.float64]').", id="two arrays"),
    # An instance type quoted alone.
    pytest.param(
        ARRAYS + "def f(r: np.random.Generator) -> float:\n    return r.draw()\n",
        "Unknown method 'draw' on built-in type 'QV!Generator'",
        "'QV!Generator' is the compiler's name of the type of a random generator "
        "('np.random.Generator').", id="generator alone"),
    pytest.param(
        "from tarnivex.modelling import Generator\n\n\n"
        "def f(g: Generator) -> int:\n    return len(g)\n",
        "len() requires a list or ndarray argument, got Object(QV!QVNativeGenerator)",
        "'Object(QV!QVNativeGenerator)' is the compiler's name of the type of a random generator "
        "('Generator').", id="the modelling package's generator"),
    # A note that gives the value's type in words already: no other.
    pytest.param(
        ARRAYS + "def f(a: NDArray[np.float64]) -> float:\n    x: int = a\n    return 1.0\n",
        "Type mismatch: cannot assign Object(QV!NDArray[float64, rank=1]) to variable 'x' "
        "(expected Int)", None, id="told already"),
])
def test_a_type_named_the_compilers_way_is_said_in_the_users_words(source, message, note):
    error = refusal_of(source)
    assert first_line(error).split(": ", 1)[1] == message
    named = [each for each in error.__notes__ if "is the compiler's name" in each]
    assert named == ([note] if note else [])


# A message that shows a value by the host's printing of it, which names an
# object by its address, keeps it; a note names the value as the code writes
# it.
@pytest.mark.parametrize("source, message, note", [
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Oven:\n"
        "    bins: list[float] = field(default_factory=lambda: [0.5])\n\n\n"
        "def f(o: Oven) -> int:\n    return 1\n",
        "Oven.bins: List field only supports default_factory=list, got <function "
        "Oven.<lambda> at 0x",
        "The factory that the message shows by its address is 'lambda: [0.5]'. Compiled code "
        "runs no default_factory but 'list' (an empty list): declare 'bins' without a default "
        "(take 'default_factory=...' out of its 'field(...)'), and pass 'bins=[0.5]' in each "
        "call of 'Oven(...)' that leaves it out, which gives each object what the factory gives.",
        id="lambda factory"),
    pytest.param(
        "from dataclasses import dataclass, field\n\n\ndef half() -> list[float]:\n"
        "    return [0.5]\n\n\n@dataclass\nclass Oven:\n    bins: list[float] = field(\n"
        "        default_factory=half)\n\n\ndef f(o: Oven) -> int:\n    return 1\n",
        "Oven.bins: List field only supports default_factory=list, got <function half at 0x",
        "The factory that the message shows by its address is 'half'. Compiled code runs no "
        "default_factory but 'list' (an empty list): declare 'bins' without a default (take "
        "'default_factory=...' out of its 'field(...)'), and pass 'bins=half()' in each call of "
        "'Oven(...)' that leaves it out, which gives each object what the factory gives.",
        id="function factory"),
    pytest.param(
        "from dataclasses import dataclass\nimport numpy as np\n\n\n@dataclass\nclass Mill:\n"
        "    rng: np.random.Generator = np.random.default_rng(7)\n\n\n"
        "def f(m: Mill) -> int:\n    return 1\n",
        "Mill.rng: Default must be a literal constant, got Generator: Generator(PCG64) at 0x",
        "The default that the message shows by its address is 'np.random.default_rng(7)'.",
        id="default"),
    pytest.param(
        "import enum\n\n\nclass Tag:\n    pass\n\n\nclass Grade(enum.Enum):\n    LOW = 1\n"
        "    HIGH = Tag()\n\n\ndef f(g: Grade) -> int:\n    return 1\n",
        "Grade.HIGH has non-integer value: <velquin_test_model_",
        "The value that the message shows by its address is 'Tag()'.", id="enum member"),
    pytest.param(
        "class Tag:\n    pass\n\n\nTAG = Tag()\n\n\ndef f(x: TAG) -> int:\n    return 1\n",
        "Unsupported parameter type: <velquin_test_model_",
        "Parameter 'x' of function 'f' uses 'TAG': it names no Velquin type. A value is "
        "declared with int, float, bool, a list of them ('list[int]'), an array, an enum or a "
        "dataclass.", id="parameter's annotation"),
    pytest.param(
        "class Tag:\n    pass\n\n\nTAG = Tag()\n\n\ndef f(x: int) -> tuple[int, TAG]:\n"
        "    return 1, TAG\n",
        "Unsupported parameter type: <velquin_test_model_",
        "'TAG' stands in the return type of function 'f', not in a parameter's type: it "
        "names no Velquin type. A value is declared with int, float, bool, a list of them "
        "('list[int]'), an array, an enum or a dataclass.", id="return annotation"),
    pytest.param(
        "from dataclasses import dataclass\n\n\nclass Tag:\n    pass\n\n\nTAG = Tag()\n\n\n"
        "@dataclass\nclass Mill:\n    tag: TAG\n\n\ndef f(m: Mill) -> int:\n    return 1\n",
        "Unsupported parameter type: <velquin_test_model_",
        "'TAG' stands in the type of field 'tag' of class 'Mill', not in a parameter's: it names "
        "no Velquin type. A value is declared with int, float, bool, a list of them "
        "('list[int]'), an array, an enum or a dataclass.", id="field's annotation"),
])
def test_a_value_shown_by_its_address_is_named_as_written(source, message, note):
    error = refusal_of(source)
    assert str(error).startswith(message)
    assert " at 0x" in str(error)
    assert error.__notes__[0] == note


def test_a_dictionary_field_is_refused_as_the_field_of_its_class_at_its_line():
    error = refusal_of("from dataclasses import dataclass, field\n\n\n@dataclass\n"
                       "class Terminal:\n    load: float\n\n\n@dataclass\nclass Hub:\n"
                       "    name: int\n    x: dict[int, Terminal] = field(default_factory=dict)\n"
                       "\n\ndef f(h: Hub) -> int:\n    return h.name\n")
    module = error.__notes__[0].split("'dict[int, ")[1].split(".Terminal")[0]
    assert str(error) == f"Unsupported parameter type: dict[int, {module}.Terminal]"
    assert error.__notes__[:2] == [
        f"'dict[int, {module}.Terminal]' stands in the type of field 'x' of class 'Hub', "
        "not in a parameter's: a dictionary is no Velquin type. Keep the values in a field "
        "'list[Terminal]' indexed by an int (for the keys 0 to n - 1; 'int(m.value) - 1' for the "
        "members 'm' of an enum numbered from 1), or in an object of a dataclass with a field for "
        "each key.",
        "In dataclass 'Hub' (model.py), line 12: error raised while registering field 'x'\n"
        "  Line 12:     x: dict[int, Terminal] = field(default_factory=dict)"]


# A bundle that a const class holds, however deep: the refusal's fixed
# message names the bundle alone, wherever a function first names the const
# class; the note names the const class and each field on the way, the last
# at its declaration. The message's way, the bundle declared const, compiles
# and agrees with plain Python.
BUNDLED = ("from dataclasses import dataclass\nfrom typing import Final\n\n"
           "from tarnivex.modelling import const_dataclass\n\n\n"
           "@dataclass\nclass Totals:\n    count: Final[int]\n    mean: Final[float]\n\n\n")


@pytest.mark.parametrize("classes, root, held", [
    pytest.param("@const_dataclass\nclass Summary:\n    name: int\n    totals: Totals\n\n\n",
                 "Summary(x, Totals(x, 1.5))",
                 "The const class 'Summary' holds 'Totals' in its field 'totals'",
                 id="field of the const class"),
    pytest.param("@dataclass\nclass Summary:\n    name: int\n    totals: Totals\n\n\n"
                 "@const_dataclass\nclass Report:\n    summary: Summary\n\n\n",
                 "Report(Summary(x, Totals(x, 1.5)))",
                 "The const class 'Report' holds 'Summary' in its field 'summary', which holds "
                 "'Totals' in its field 'totals'",
                 id="field of a class that the const class holds"),
])
def test_a_bundle_that_a_const_class_holds_is_named_at_the_field_that_holds_it(models, classes,
                                                                               root, held):
    kind = root.split("(")[0]
    source = (BUNDLED + classes + f"def f(x: int) -> int:\n    out: list[{kind}] = []\n"
              f"    out.append({root})\n    return len(out) + x\n")
    with pytest.raises(ValueError) as caught:
        models.load(source, ("f",))
    assert "Class 'Totals' is a BUNDLE" in str(caught.value)
    [note] = [n for n in caught.value.__notes__ if n.startswith("The const class")]
    lines = source.split("\n")
    line = lines.index("    totals: Totals") + 1
    assert note.startswith(held + ", declared in dataclass 'Summary' (")
    assert note.endswith(f", line {line}\n  Line {line}:     totals: Totals")
    model = models.load(source.replace("@dataclass\nclass Totals", "@const_dataclass\nclass Totals"),
                        ("f",))
    for x in (3, 0, -4):
        model.check("f", x)


@pytest.mark.parametrize("body, field, located", [
    pytest.param("    return t.run_hour\n", "run_hour",
                 "In function 'f' (model.py), line 2: 't.run_hour' reads the field 'run_hour' of "
                 "an object of the class 'Tank', which declares no such field: the fields of "
                 "'Tank' are 'level' and 'run_hours' (did you mean 'run_hours'?).\n"
                 "  Line 1: def f(t: Tank) -> int:\n  Line 2:     return t.run_hour",
                 id="read"),
    pytest.param("    t.spare += 1\n    return 1\n", "spare",
                 "In function 'f' (model.py), line 2: this statement writes the field 'spare' of "
                 "an object of the class 'Tank', which declares no such field: the fields of "
                 "'Tank' are 'level' and 'run_hours'.\n"
                 "  Line 1: def f(t: Tank) -> int:\n  Line 2:     t.spare += 1\n"
                 "  Line 3:     return 1",
                 id="augmented write"),
    # What the class defines otherwise is told as what it is.
    pytest.param("    g = t.fill\n    return g(2)\n", "fill",
                 "In function 'f' (model.py), line 2: 't.fill' reads the method 'fill' of the "
                 "class 'Tank' as a value, not a field.\n"
                 "  Line 1: def f(t: Tank) -> int:\n  Line 2:     g = t.fill\n"
                 "  Line 3:     return g(2)",
                 id="method"),
    pytest.param("    return 1 if t.full else 0\n", "full",
                 "In function 'f' (model.py), line 2: 't.full' reads the property 'full' of the "
                 "class 'Tank', not a field.\n"
                 "  Line 1: def f(t: Tank) -> int:\n  Line 2:     return 1 if t.full else 0",
                 id="property"),
    pytest.param("    return t.SIZE\n", "SIZE",
                 "In function 'f' (model.py), line 2: 't.SIZE' reads the class variable 'SIZE' of "
                 "'Tank' through an object, not a field.\n"
                 "  Line 1: def f(t: Tank) -> int:\n  Line 2:     return t.SIZE",
                 id="class variable"),
])
def test_a_field_that_the_class_lacks_keeps_the_registrys_refusal_and_is_located_in_a_note(
        body, field, located):
    error = refusal_of("from dataclasses import dataclass\n\n\n@dataclass\nclass Tank:\n"
                       "    level: int\n    run_hours: int\n    SIZE = 3\n\n"
                       "    def fill(self, k: int) -> int:\n        return self.level + k\n\n"
                       "    @property\n    def full(self) -> bool:\n        return self.level > 9\n"
                       "\n\ndef f(t: Tank) -> int:\n" + body)
    assert str(error) == f"Field '{field}' not found in class 'Tank'"
    assert error.__notes__[0] == located
    assert not any("error raised while compiling" in note for note in error.__notes__)


def test_a_local_declared_with_a_protocol_is_told_that_it_is_a_local():
    # The message names the class by its module, which each test model has
    # its own of.
    error = refusal_of(
        "from dataclasses import dataclass\nfrom typing import Protocol\n\n\n"
        "class Pricing(Protocol):\n    def price(self) -> float: ...\n\n\n@dataclass\n"
        "class Flat:\n    rate: float\n\n    def price(self) -> float:\n        return self.rate"
        "\n\n\ndef make() -> Flat:\n    return Flat(1.0)\n\n\ndef run(x: float) -> float:\n"
        "    p: Pricing = make()\n    return p.price() * x\n", "run")
    assert first_line(error).startswith(
        "In function 'run' (model.py), line 2: Invalid type annotation: Unsupported parameter "
        "type: <class '")
    assert error.__notes__[0] == (
        "'p' is a local variable, not a parameter: its type is the class of the object it "
        "holds, which a Protocol does not name. Declare it with the dataclass of that object, "
        "or leave out the annotation.")


@pytest.mark.parametrize("parameters", ["self, *extra: int", "self, *, n: int"],
                         ids=["*args", "keyword-only"])
def test_a_method_root_refused_for_another_parameter_than_its_receiver_gets_no_method_note(
        parameters):
    # Such parameters are refused before the receiver, and a function that
    # calls the method would meet them as well.
    error = refusal_of("from dataclasses import dataclass\n\n\n@dataclass\nclass Ward:\n"
                       f"    beds: int\n\n    def admit({parameters}) -> int:\n"
                       "        return 1\n", "Ward.admit")
    assert "'admit'" in first_line(error)
    assert error.__notes__ == [DOCS_NOTE]


@pytest.mark.parametrize("source, root, message", [
    # Names that do not exist when the program runs, but not for being
    # imported only for type checkers.
    pytest.param(CHECKED_ONLY + "\n\ndef need(d: 'Depots') -> int:\n    return 1\n", None,
                 "Cannot resolve type hints for function 'need': name 'Depots' is not defined",
                 id="another name"),
    pytest.param("import math\nif math.pi > 4:\n    from depots import Depot\n\n\n"
                 "def need(d: 'Depot') -> int:\n    return 1\n", None,
                 "Cannot resolve type hints for function 'need': name 'Depot' is not defined",
                 id="a condition at run time"),
    pytest.param("from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n"
                 "    from depots import Depot\ntry:\n    from depots import Depot\n"
                 "except ImportError:\n    pass\n\n\ndef need(d: 'Depot') -> int:\n"
                 "    return 1\n", None,
                 "Cannot resolve type hints for function 'need': name 'Depot' is not defined",
                 id="also imported at run time"),
    # A static method as a root, whose first parameter is its own; a root
    # that is no method.
    pytest.param("class Ward:\n    @staticmethod\n    def admit(n, m: int) -> int:\n"
                 "        return m\n", "Ward.admit",
                 "Parameter 'n' in function 'admit' lacks type hint", id="static method"),
    pytest.param("def admit(self, n: int) -> int:\n    return n\n", None,
                 "Parameter 'self' in function 'admit' lacks type hint", id="function"),
    # A field that the class does not define otherwise.
    pytest.param("from dataclasses import dataclass\n\n\n@dataclass\nclass Tank:\n"
                 "    level: int\n\n\ndef room(t: Tank) -> int:\n    return t.free\n", None,
                 "Field 'free' not found in class 'Tank'", id="missing field"),
    # A method that the enum does not define.
    pytest.param(WARD_LEVELS + "\n\ndef score(level: Level) -> int:\n"
                 "    return level.weight(2)\n", None,
                 "In function 'score' (model.py), line 2: Method call on Enum(Level), expected "
                 "scalar Object (dataclass instance)", id="missing enum method"),
    # A tuple of strings, which no list holds.
    pytest.param("def total(w: int) -> int:\n    t = 0\n    for v in ('a', 'b'):\n"
                 "        t += 1\n    return t\n", None,
                 "In function 'total' (model.py), line 3: Tuples are not supported in Velquin. "
                 "Use a dataclass with named fields, or separate variables. (Returning multiple "
                 "values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)",
                 id="tuple of strings"),
    # A loop that can end by its test.
    pytest.param("def first(xs: list[int]) -> int:\n    i = 0\n    while i < len(xs):\n"
                 "        if xs[i] > 0:\n            return i\n        i += 1\n", None,
                 "In function 'first' (model.py), line 3: Function declares return values but "
                 "control can reach the end without returning. Add a return statement on all "
                 "code paths.", id="loop with a test"),
    # Targets that no reading by index rebuilds, or over a range.
    pytest.param("def total(xs: list[list[int]]) -> int:\n    t = 0\n    for a, (b, c) in xs:\n"
                 "        t += a\n    return t\n", None,
                 "In function 'total' (model.py), line 3: For loop target must be a simple "
                 "variable name", id="nested loop target"),
    pytest.param("def total(n: int) -> int:\n    t = 0\n    for a, b in range(n):\n"
                 "        t += a\n    return t\n", None,
                 "In function 'total' (model.py), line 3: For loop target must be a simple "
                 "variable name", id="unpacking a range"),
    # A method that no implements() test before it could have selected.
    pytest.param("from dataclasses import dataclass\n\n\n@dataclass\nclass Idle:\n    n: int\n\n\n"
                 "def steps(m: Idle, k: int) -> int:\n    if k > 0:\n        return 0\n"
                 "    return m.moves()\n", None,
                 "In function 'steps' (model.py), line 4: Unknown method 'Idle.moves'. Method not "
                 "found on class 'Idle'", id="missing method"),
    # Operands of which none is a number or bool.
    pytest.param("from dataclasses import dataclass\n\n\n@dataclass\nclass Ward:\n    beds: int\n"
                 "\n\ndef pick(w: Ward, xs: list[int]) -> bool:\n    if xs or w:\n        return True\n"
                 "    return False\n", None,
                 "In function 'pick' (model.py), line 2: OR operation operands have incompatible "
                 "types: cannot mix object and list types: list[Int] and Object(Ward)",
                 id="a list beside an object"),
    # A name read before any assignment, or in the other branch of the 'if'
    # that assigns it: plain Python finds no value either.
    pytest.param("def f(x: int) -> int:\n    y = z + x\n    z = 2\n    return y\n", None,
                 "In function 'f' (model.py), line 2: Variable 'z' is used before being defined. "
                 "Variable must be defined before use.", id="read before its assignment"),
    pytest.param("def f(x: int) -> int:\n    if x > 0:\n        y = 1\n    else:\n"
                 "        return y\n    return 0\n", None,
                 "In function 'f' (model.py), line 5: Variable 'y' is used before being defined. "
                 "Variable must be defined before use.", id="read in the other branch"),
])
def test_a_look_alike_of_those_refusals_gets_no_such_note(source, root, message):
    # The note that says what a type named the compiler's way stands for is
    # no such note.
    error = refusal_of(source, root)
    assert first_line(error) == message
    assert [note for note in error.__notes__
            if not note.startswith(("In function", "In dataclass"))
            and "is the compiler's name of the type of" not in note] == [DOCS_NOTE]


def test_the_forms_that_those_notes_advise_compile():
    program = compile_model("""
        from dataclasses import dataclass
        from typing import TYPE_CHECKING, Final

        from tarnivex.modelling import ConstList, const_dataclass

        if TYPE_CHECKING:
            from dataclasses import Field

        RATE = 0.5
        Series = list[float]


        @dataclass
        class Ward:
            rate: float = RATE


        def inside(a: int, b: int, c: int) -> bool:
            return a < b and b < c


        def take(xs: Series, i: int) -> float:
            v = xs[i]
            for k in range(i, len(xs) - 1):
                xs[k] = xs[k + 1]
            xs.pop()
            return v


        def grow(w: Ward, x: float, rate: float = 0.5) -> float:
            return x * w.rate * rate


        # A const list of lists, and a class of Final numbers made const,
        # which a const class holds.
        @const_dataclass
        class Totals:
            a: Final[int]
            b: Final[float]


        @const_dataclass
        class Ledger:
            t: Totals
            rows: ConstList[list[int]]


        def first(l: Ledger) -> int:
            return l.t.a + len(l.rows[0])
    """)
    assert program.compiled_functions() == ["inside$Int$Int$Int", "take$l1_Float$Int",
                                            "grow$Ward$Float$Float", "first$Ledger"]
