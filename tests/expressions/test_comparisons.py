"""Comparisons: the emitted instruction with Float promotion, the identity,
ordering and membership rules, and the hand-off of user-object equality."""

import ast

import pytest

from support.compiling import compile_function, expression
from support.contexts import make_context
from support.doubles import FakeDataclassRegistry
from support.records import BOOL, FLOAT, INT, T, arr, list_of
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.comparisons import compile_compare


P = T("Object", "P")
P_OR_NONE = T("Object", "P", none=True)
Q = T("Object", "Q")
COLOR = T("Enum", "Color")
ARRAY = arr("float64", 1)
GENERATOR = T("Object", "QV!Generator")

PARAMS = {
    "a": INT, "b": INT, "x": FLOAT, "t": BOOL, "c1": COLOR, "c2": COLOR,
    "p": P, "p2": P, "po": P_OR_NONE, "q": Q, "q2": Q,
    "xs": list_of(INT), "ys": list_of(INT), "bs": list_of(BOOL), "fs": list_of(FLOAT),
    "cxs": list_of(INT, is_const=True), "grid": list_of(INT, 2), "grid2": list_of(INT, 2),
    "cs": list_of(COLOR), "ps": list_of(P), "ps2": list_of(P), "pos": list_of(P_OR_NONE),
    "qs": list_of(Q), "arr": ARRAY, "arr2": ARRAY, "iarr": arr("int64", 1), "g": GENERATOR,
    "arrs": list_of(ARRAY), "arrs2": list_of(ARRAY), "arrgrid": list_of(ARRAY, 2),
    "nones": T("Object", "QV!NoneType", level=1),
}
TEMP_OF = {name: i for i, name in enumerate(PARAMS)}
BOOL_RESULT = T("Bool")

REGISTRY = dict(order={"P": ("int", 1)}, reasons={"Q": "field 'name' is a str"})


@pytest.fixture
def registry():
    """A class registry double that answers the ordering questions."""
    return FakeDataclassRegistry(**REGISTRY)


def context_over(registry):
    return make_context(list(PARAMS.items()), dataclass_registry=registry)


def compile_in(registry, text, **context):
    """Compiles one expression over the parameters above; returns the context,
    the result temporary and the instructions emitted."""
    ctx = context_over(registry)
    for name, value in context.items():
        setattr(ctx, name, value)
    (result,) = compile_expression(expression(text), ctx, 1)
    return ctx, result, ctx.current_block.instructions


def failure(registry, text):
    with pytest.raises(ValueError) as caught:
        compile_in(registry, text)
    message = str(caught.value)
    assert message.startswith("In function 'f': ")
    return message.removeprefix("In function 'f': ")


@pytest.mark.parametrize("text, op", [
    ("a == b", "EQ"), ("a != b", "NE"), ("a < b", "LT"), ("a <= b", "LE"), ("a > b", "GT"),
    ("a >= b", "GE"), ("p is p2", "IS"), ("p is not q", "ISNOT"),
    # Int and Bool share their storage; no conversion.
    ("t == a", "EQ"), ("t < t", "LT"),
    # Equality of these pairs is a plain comparison.
    ("c1 == c2", "EQ"), ("xs != ys", "NE"), ("c1 == p", "EQ"), ("p == q", "EQ"),
    ("cs == grid", "EQ"),
    ("xs < bs", "LT"), ("ps >= ps2", "GE"), ("p < p2", "LT"), ("xs is ys", "IS"),
    ("cs is not cs", "ISNOT"), ("fs < fs", "LT"),
])
def test_one_instruction_over_the_operands(registry, text, op):
    ctx, result, instructions = compile_in(registry, text)
    left, right = text.split()[0], text.split()[-1]
    assert instructions == [
        {"op": op, "left_temp": TEMP_OF[left], "right_temp": TEMP_OF[right], "temp": result}]
    assert ctx.temp_types[result] == BOOL_RESULT


@pytest.mark.parametrize("text, ops, promoted", [
    ("a < x", ["CAST", "LT"], "left"),
    ("x >= t", ["CAST", "GE"], "right"),
    # A fresh integer constant is retyped instead of cast.
    ("2 == 2.0", ["LOAD_CONST", "LOAD_CONST", "EQ"], None),
])
def test_mixed_numbers_compare_as_floats(registry, text, ops, promoted):
    ctx, result, instructions = compile_in(registry, text)
    assert [i["op"] for i in instructions] == ops
    compare = instructions[-1]
    if promoted:
        (cast,) = [i for i in instructions if i["op"] == "CAST"]
        assert compare[f"{promoted}_temp"] == cast["temp"]
    for side in ("left_temp", "right_temp"):
        assert ctx.temp_types[compare[side]]["eo_runtime_type"] == "Float"
    assert result == compare["temp"]


def test_none_literals_are_compared_by_identity_or_equality(registry):
    ctx, result, instructions = compile_in(registry, "None is None")
    assert [i["op"] for i in instructions] == ["LOAD_NONE_REF", "LOAD_NONE_REF", "IS"]
    ctx, result, instructions = compile_in(registry, "po == None")
    assert [i["op"] for i in instructions] == ["LOAD_NONE_REF", "EQ"]
    assert instructions[1]["left_temp"] == TEMP_OF["po"]


@pytest.mark.parametrize("text", ["a < b < a", "a == b == a"])
def test_chains_are_refused_before_their_operands_are_compiled(registry, text):
    ctx = context_over(registry)
    with pytest.raises(ValueError) as caught:
        compile_expression(expression(f"{text} < f()"), ctx, 1)
    assert str(caught.value) == "In function 'f': Only single comparison supported"
    assert ctx.current_block.instructions == []


@pytest.mark.parametrize("text, left, right", [
    ("c1 == a", "Enum(Color)", "Int"), ("2 != c1", "Int", "Enum(Color)"),
    ("c2 == x", "Enum(Color)", "Float"), ("t != c1", "Bool", "Enum(Color)"),
    ("cs == xs", "list[Enum(Color)]", "list[Int]"), ("fs != cs", "list[Float]", "list[Enum(Color)]"),
])
def test_an_enum_is_never_compared_with_a_number(registry, text, left, right):
    # Python never finds a member equal to a number; compiled code would
    # compare the member's value.
    assert failure(registry, text) == (
        f"Cannot compare {left} and {right} with ==/!=: in Python an enum member never equals "
        "a number, while compiled code compares the member's value. Compare with a member "
        "instead (for example x == Color.<member>), or compare the member's .value with the "
        "number.")


ARRAY_TEXT = "Object(QV!NDArray[float64, rank=1])"
ARRAY_EQUALITY = (
    "Cannot compare {} and {} with ==/!=: Python compares an array element by element and gives "
    "an array of bools (which 'if' refuses when it has more than one element), while compiled "
    "code would give one bool. Compare the elements one by one in a loop (for example "
    "a[i] == x), or compare a reduction such as np.sum(a), np.min(a) or np.max(a) instead.")
ARRAY_LIST_EQUALITY = (
    "Cannot compare {} and {} with ==/!=: Python compares lists element by element, and a "
    "comparison with an array gives an array of bools, which Python refuses as a truth value "
    "when it has more than one element, while compiled code would compare each array as one "
    "value. Compare the arrays one by one in a loop, element by element (for example "
    "xs[i][j] == ys[i][j]), or compare reductions such as np.sum(xs[i]) instead.")


@pytest.mark.parametrize("text, refusal, left, right", [
    ("arr == a", "array", ARRAY_TEXT, "Int"),
    ("x != arr", "array", "Float", ARRAY_TEXT),
    ("arr == arr2", "array", ARRAY_TEXT, ARRAY_TEXT),
    ("fs != arr", "array", "list[Float]", ARRAY_TEXT),
    ("arr == None", "array", ARRAY_TEXT, "Object(QV!NoneType)"),
    ("[] != arr", "array", "Object(QV!EmptyList)", ARRAY_TEXT),
    ("p == arr", "array", "Object(P)", ARRAY_TEXT),
    # An enum against an array of numbers is an array comparison first.
    ("c1 == iarr", "array", "Enum(Color)", "Object(QV!NDArray[int64, rank=1])"),
    ("iarr != c1", "array", "Object(QV!NDArray[int64, rank=1])", "Enum(Color)"),
    ("arrs == arrs2", "lists", f"list[{ARRAY_TEXT}]", f"list[{ARRAY_TEXT}]"),
    ("fs != arrs", "lists", "list[Float]", f"list[{ARRAY_TEXT}]"),
    ("arrs == grid", "lists", f"list[{ARRAY_TEXT}]", "list[list[Int]]"),
    ("arrgrid != arrgrid", "lists", f"list[list[{ARRAY_TEXT}]]",
     f"list[list[{ARRAY_TEXT}]]"),
])
def test_arrays_are_not_compared_with_equality(registry, text, refusal, left, right):
    # Python gives an array of bools, or asks one for its truth inside a
    # list comparison; compiled code would give one Bool.
    message = {"array": ARRAY_EQUALITY, "lists": ARRAY_LIST_EQUALITY}[refusal]
    assert failure(registry, text) == message.format(left, right)


@pytest.mark.parametrize("text, op", [
    # A list of arrays against a value that is no list, or a list too shallow
    # to reach the arrays, compares no array.
    ("arrs == None", "EQ"), ("a != arrs", "NE"), ("arrgrid == xs", "EQ"),
    # Identity stays as it was.
    ("arrs is arrs2", "IS"), ("arr is arr2", "IS"),
])
def test_equality_that_compares_no_array_stays_a_plain_comparison(registry, text, op):
    ctx, result, instructions = compile_in(registry, text)
    assert [i["op"] for i in instructions if i["op"] != "LOAD_NONE_REF"] == [op]


NUMERIC_IDENTITY = ("Identity comparison (is/is not) is not allowed for numeric types, got {}. "
                    "In Python, comparing numeric values with 'is' is always incorrect; use '==' "
                    "for value comparison.")
IS_NONE_BUILTIN = ("'is None' comparison is always False for {}: built-in types (ndarrays, "
                   "generators) can never be None")


@pytest.mark.parametrize("text, message", [
    ("a is 1", NUMERIC_IDENTITY.format("Int and Int")),
    ("t is True", NUMERIC_IDENTITY.format("Bool and Bool")),
    ("p is not x", NUMERIC_IDENTITY.format("Object(P) and Float")),
    ("g is None", "Identity comparison (is/is not) is not allowed for built-in object types, "
                  "got Object(QV!Generator) and Object(QV!NoneType)"),
    ("xs is []", "Identity comparison (is/is not) is not appropriate for empty list literals. "
                 "Use '==' for value comparison instead."),
    ("c1 is None", "None can only be compared to objects using 'is', got Enum(Color)"),
    ("None is not c1", "None can only be compared to objects using 'is', got Enum(Color)"),
    ("xs is None", "None can only be compared to objects using 'is', got list[Int]"),
    ("arr is None", IS_NONE_BUILTIN.format("Object(QV!NDArray[float64, rank=1])")),
    ("None is not arr", IS_NONE_BUILTIN.format("Object(QV!NDArray[float64, rank=1])")),
])
def test_identity_rules(registry, text, message):
    assert failure(registry, text) == message


def test_identity_with_none_is_allowed_for_objects_and_their_lists(registry):
    for text in ["p is None", "None is not po", "ps is None", "p is q"]:
        ctx, result, instructions = compile_in(registry, text)
        assert instructions[-1]["op"] in ("IS", "ISNOT")


SAME_CLASS = "Ordering of objects requires both operands to be the same user class, got "
FLAT_LISTS = "Ordering requires both operands to be flat lists, got "
OBJECT_LISTS = "Ordering of object lists requires the same user object element class, got "


@pytest.mark.parametrize("text, message", [
    ("p < xs", "Ordering requires both operands to be the same orderable object type, got "
               "Object(P) and list[Int]"),
    ("p < None", SAME_CLASS + "Object(P) and Object(QV!NoneType)"),
    ("p < q", SAME_CLASS + "Object(P) and Object(Q)"),
    ("g < g", SAME_CLASS + "Object(QV!Generator) and Object(QV!Generator)"),
    ("arr <= arr", SAME_CLASS + "Object(QV!NDArray[float64, rank=1]) and "
                                "Object(QV!NDArray[float64, rank=1])"),
    ("q < q2", "Cannot order 'Q' with <,<=,>,>=: field 'name' is a str. Make it a "
               "@dataclass(order=True) whose leading fields are int/bool (or all float) and "
               "mark any trailing fields dataclasses.field(compare=False)."),
    ("a < xs", FLAT_LISTS + "Int and list[Int]"),
    ("grid < xs", "Ordering is only supported for flat lists (list_level == 1), got "
                  "list[list[Int]] and list[Int]"),
    ("ps < xs", OBJECT_LISTS + "list[Object(P)] and list[Int]"),
    ("ps < qs", OBJECT_LISTS + "list[Object(P)] and list[Object(Q)]"),
    ("ps < pos", "Ordering of list[P | None] is not supported (None elements cannot be ordered)"),
    ("qs < qs", "Cannot order list[Q]: element type 'Q' is not orderable: field 'name' is a "
                "str"),
    ("cs < cs", "Ordering of lists requires int/bool or float elements, got list[Enum(Color)] "
                "and list[Enum(Color)]"),
    ("xs < fs", "Ordering of lists requires matching element category (both int/bool or both "
                "float), got list[Int] and list[Float]"),
    ("c1 < c2", "Ordering comparison only supported for scalar Int/Bool/Float, orderable "
                "objects, or flat lists of these, got Enum(Color) and Enum(Color)"),
    ("c1 >= 1", "Ordering comparison only supported for scalar Int/Bool/Float, orderable "
                "objects, or flat lists of these, got Enum(Color) and Int"),
])
def test_ordering_rules(registry, text, message):
    assert failure(registry, text) == message


def test_a_class_without_a_stated_reason_is_simply_not_orderable():
    registry = DataclassRegistry()
    assert failure(registry, "p > p2") == (
        "Cannot order 'P' with <,<=,>,>=: it is not orderable. Make it a @dataclass(order=True) "
        "whose leading fields are int/bool (or all float) and mark any trailing fields "
        "dataclasses.field(compare=False).")


@pytest.mark.parametrize("text, op, cast", [
    ("a in xs", "LIST_CONTAINS", False),
    ("t not in cxs", "LIST_NOT_CONTAINS", False),
    ("a in fs", "LIST_CONTAINS", True),
])
def test_membership_coerces_the_value_to_the_element_type(registry, text, op, cast):
    ctx, result, instructions = compile_in(registry, text)
    value, _, container = text.replace(" not", "").partition(" in ")
    test = instructions[-1]
    assert test == {"op": op, "value_temp": test["value_temp"], "list_temp": TEMP_OF[container],
                    "temp": result}
    if cast:
        assert instructions[0] == {"op": "CAST", "src_temp": TEMP_OF[value],
                                   "temp": test["value_temp"]}
        assert ctx.temp_types[test["value_temp"]] == {**FLOAT, "storage_class": "ssa"}
    else:
        assert test["value_temp"] == TEMP_OF[value]
    assert ctx.temp_types[result] == BOOL_RESULT


@pytest.mark.parametrize("text, value_ops, element_type", [
    ("1 in fs", ["LOAD_CONST"], FLOAT),
    ("None in pos", ["LOAD_NONE_REF"], P_OR_NONE),
])
def test_membership_retypes_a_fresh_value(registry, text, value_ops, element_type):
    ctx, result, instructions = compile_in(registry, text)
    assert [i["op"] for i in instructions] == [*value_ops, "LIST_CONTAINS"]
    retyped = dict(ctx.temp_types[instructions[0]["temp"]])
    retyped.pop("storage_class", None)
    assert retyped == element_type


REQUIRES_A_LIST = "'in' / 'not in' requires a list on the right, got "


@pytest.mark.parametrize("text, message", [
    ("a in []", REQUIRES_A_LIST + "Object(QV!EmptyList)"),
    ("a in arr", REQUIRES_A_LIST + "Object(QV!NDArray[float64, rank=1])"),
    ("a not in b", REQUIRES_A_LIST + "Int"),
    ("None in nones", "Cannot use membership test with underspecified list type "
                      "list[Object(QV!NoneType)]. Please add a type annotation."),
    ("xs in grid", "'in' / 'not in' is only supported for flat lists (list_level == 1), got "
                   "list[list[Int]]"),
    ("x in xs", "Type mismatch: expected Int, got Float"),
    ("q in ps", "Type mismatch: expected Object(P), got Object(Q)"),
    ("p not in ps", "'in' / 'not in' cannot search a list of 'P' objects: Python finds an "
                    "element with == (field by field, or through the class's __eq__), while "
                    "compiled membership compares references. Compare the elements with == in "
                    "a loop instead."),
    ("arr in arrs", "'in' / 'not in' cannot search a list of arrays: Python finds an element "
                    "with ==, which compares arrays element by element (and refuses the result "
                    "as a truth value for arrays of more than one element), while compiled "
                    "membership compares references. Search with a loop that compares the "
                    "arrays element by element instead."),
    ("iarr not in arrs", "Type mismatch: expected Object(QV!NDArray[float64, rank=1]), got "
                         "Object(QV!NDArray[int64, rank=1])"),
])
def test_membership_refusals(registry, text, message):
    assert failure(registry, text) == message


def test_a_statement_only_operand_is_refused_at_that_operand(registry):
    ctx = context_over(registry)
    ctx.source_lines, ctx.filename = ["a ==\\\n", " b\n"], "model.py"
    node = ast.parse("".join(ctx.source_lines), mode="eval").body
    with pytest.raises(ValueError) as caught:
        compile_compare(node, lambda operand: None if operand.id == "b" else [0], ctx)
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 2: Cannot use statement-only expression in Comparison "
        "right operand. Expressions like list.append() and list.sort() don't return a value and "
        "can only be used as statements in Velquin compiled code.")


NEEDS_GENERATED_EQUALITY = (
    "Cannot compare {} and {} with ==/!=: user objects compare field by field, which needs "
    "generated equality functions, and this compilation has no register_function callback to "
    "register them. Compile through the program driver, or compare identities with 'is'.")


@pytest.mark.parametrize("text, left, right", [
    ("p == p2", "Object(P)", "Object(P)"),
    ("po != p", "Object(P?)", "Object(P)"),
    ("ps == pos", "list[Object(P)]", "list[Object(P?)]"),
])
def test_user_objects_are_not_compared_by_reference(registry, text, left, right):
    # A plain EQ would compare references where Python compares fields.
    assert failure(registry, text) == NEEDS_GENERATED_EQUALITY.format(left, right)


def test_with_a_registration_callback_primitive_equality_stays_a_plain_comparison(registry):
    register = lambda function, name: None  # noqa: E731
    for text, op in [("a == b", "EQ"), ("xs != ys", "NE"), ("a < b", "LT")]:
        ctx, result, instructions = compile_in(registry, text, register_function=register)
        assert [i["op"] for i in instructions] == [op]


def test_comparisons_compile_end_to_end():
    compiled = compile_function(
        "def f(a: int, x: float, xs: list[float]) -> bool:\n    return a in xs\n")
    assert [i["op"] for i in compiled.instructions] == ["CAST", "LIST_CONTAINS", "RETURN"]


def test_an_array_compared_in_a_condition_is_refused_at_its_line():
    with pytest.raises(ValueError) as caught:
        compile_function(
            "import numpy as np\n"
            "from tarnivex.modelling import Array1D\n"
            "def f(a: Array1D[np.float64], n: float) -> bool:\n"
            "    if a == n:\n"
            "        return True\n"
            "    return False\n")
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 2: "
        + ARRAY_EQUALITY.format("Object(QV!NDArray[float64, rank=1])", "Float"))
