"""Conditional expressions: blocks and labels, the common branch type, how each
branch reaches it (retyped producer, typed CAST, checked move), and refusals."""

import pytest

from support.compiling import Program, compile_function, expression
from support.records import BOOL, FLOAT, INT, T, arr, list_of, local, ssa
from tarnivex.interpreter.expression_compiler import compile_expression


P = T("Object", "P")
P_OR_NONE = T("Object", "P", none=True)
COLOR = T("Enum", "Color")
ARRAY = arr("float64", 1)

PARAMS = {
    "c": BOOL, "n": INT, "m": INT, "x": FLOAT, "t": BOOL, "p": P, "po": P_OR_NONE, "e": COLOR,
    "e2": COLOR, "xs": list_of(INT), "ys": list_of(INT), "fs": list_of(FLOAT),
    "cxs": list_of(INT, is_const=True), "ca": {**ARRAY, "is_const": True},
    "cb": {**ARRAY, "is_const": True}, "arr": ARRAY,
    "none": T("Object", "QV!NoneType"), "empty": T("Object", "QV!EmptyList"),
}
TEMP_OF = {name: i for i, name in enumerate(PARAMS)}


@pytest.fixture
def program():
    return Program()


def compile_in(program, text):
    ctx = program.context(list(PARAMS.items()))
    (result,) = compile_expression(expression(text), ctx, 1)
    return ctx, result


def blocks_of(ctx):
    return {b.label: b.instructions for b in ctx.blocks}


def failure(program, text):
    with pytest.raises(ValueError) as caught:
        compile_in(program, text)
    return str(caught.value).removeprefix("In function 'f': ")


def test_the_layout_of_a_conditional_expression():
    compiled = compile_function("def f(c: float, x: int) -> float:\n    return x if c else 2.5\n")
    assert compiled.listing() == [
        ("entry", [{"op": "CAST", "src_temp": 0, "temp": 3},
                   {"op": "JUMP_IF_FALSE", "temp": 3, "target_label_index": "else1"}]),
        ("if1", [{"op": "CAST", "src_temp": 1, "temp": 4},
                 {"op": "MOVE", "src_temp": 4, "temp": 2},
                 {"op": "JUMP", "target_label_index": "after_if1"}]),
        ("else1", [{"op": "LOAD_CONST", "const_index": 0, "temp": 5},
                   {"op": "MOVE", "src_temp": 5, "temp": 2},
                   {"op": "JUMP", "target_label_index": "after_if1"}]),
        ("after_if1", [{"op": "RETURN", "temps": [2]}]),
    ]
    assert compiled.temp_types[4] == ssa(FLOAT)
    assert compiled.temp_types[2] == local(FLOAT)


@pytest.mark.parametrize("text, common, true_ops, false_ops", [
    # Both constants are retyped, the Int one to a Float constant.
    ("1 if c else 2.5", FLOAT, ["LOAD_CONST", "MOVE"], ["LOAD_CONST", "MOVE"]),
    # A CAST for every scalar number that cannot be retyped, even Int to Int.
    ("n if c else m", INT, ["CAST", "MOVE"], ["CAST", "MOVE"]),
    ("True if c else 1", INT, ["LOAD_CONST", "CAST", "MOVE"], ["LOAD_CONST", "MOVE"]),
    ("e if c else e2", COLOR, ["MOVE"], ["MOVE"]),
    ("xs if c else []", list_of(INT), ["MOVE"], ["LOAD_EMPTY_LIST", "MOVE"]),
    ("[n] if c else [2.5]", list_of(FLOAT), ["CAST", "NEW_LIST", "MOVE"],
     ["LOAD_CONST", "NEW_LIST", "MOVE"]),
    # A fresh list becomes const without a copy.
    ("(xs + ys) if c else cxs", list_of(INT, is_const=True), ["LIST_CONCAT", "MOVE"],
     ["MOVE"]),
])
def test_each_branch_reaches_the_common_type(program, text, common, true_ops, false_ops):
    ctx, result = compile_in(program, text)
    blocks = blocks_of(ctx)
    assert [i["op"] for i in blocks["if1"]] == [*true_ops, "JUMP"]
    assert [i["op"] for i in blocks["else1"]] == [*false_ops, "JUMP"]
    assert ctx.temp_types[result] == local(common)
    for label in ("if1", "else1"):
        moved = blocks[label][-2]["src_temp"]
        value_type = {k: v for k, v in ctx.temp_types[moved].items() if k != "storage_class"}
        assert value_type == common


def test_list_display_element_casts_stay_ahead_of_the_display(program):
    ctx, result = compile_in(program, "[n] if c else [2.5]")
    cast, display = blocks_of(ctx)["if1"][:2]
    assert cast == {"op": "CAST", "src_temp": TEMP_OF["n"], "temp": cast["temp"]}
    assert display["arg_temps"] == [cast["temp"]]


@pytest.mark.parametrize("text, message", [
    # The common type of list[int] and list[float] is list[float]; moving the
    # list[int] unchanged would give the result a value of the wrong type.
    ("xs if c else fs", "Type mismatch: expected list[Float], got list[Int]"),
    ("fs if c else xs", "Type mismatch: expected list[Float], got list[Int]"),
    # A fresh concatenation is retypable but its producer is not retyped.
    ("(xs + ys) if c else fs", "Type mismatch: expected list[Float], got list[Int]"),
    # Two const arrays unify to a mutable array.
    ("ca if c else cb", "Type mismatch: expected Object(QV!NDArray[float64, rank=1]), got "
                        "const Object(QV!NDArray[float64, rank=1])"),
    ("cxs if c else xs", "Type mismatch: expected const list[Int], got list[Int]"),
])
def test_a_branch_that_does_not_fit_the_common_type_is_refused(program, text, message):
    assert failure(program, text) == message


def test_the_refusal_names_the_branch(program):
    ctx = program.context(list(PARAMS.items()))
    ctx.source_lines, ctx.filename = ["(fs\n", " if c else\n", " xs)\n"], "model.py"
    node = expression("".join(ctx.source_lines))
    with pytest.raises(ValueError) as caught:
        compile_expression(node, ctx, 1)
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 3: Type mismatch: expected list[Float], got list[Int]")


@pytest.mark.parametrize("text, result_type, false_ops", [
    ("po if c else p", P_OR_NONE, ["MOVE"]),
    ("p if c else None", P_OR_NONE, ["LOAD_NONE_REF", "MOVE"]),
    ("arr if c else arr", ARRAY, ["MOVE"]),
    ("xs if c else ys", list_of(INT), ["MOVE"]),
])
def test_sound_moves_stay_plain_moves(program, text, result_type, false_ops):
    # An object into its optional type, or a value of exactly the common type.
    ctx, result = compile_in(program, text)
    blocks = blocks_of(ctx)
    assert [i["op"] for i in blocks["if1"]] == ["MOVE", "JUMP"]
    assert [i["op"] for i in blocks["else1"]] == [*false_ops, "JUMP"]
    assert ctx.temp_types[result] == local(result_type)


@pytest.mark.parametrize("text, label, value", [
    ("p if c else none", "else1", "none"),
    ("empty if c else xs", "if1", "empty"),
])
def test_a_signalling_value_that_cannot_be_retyped_is_cast_ahead_of_its_move(
        program, text, label, value):
    ctx, result = compile_in(program, text)
    cast, move, jump = blocks_of(ctx)[label]
    assert cast == {"op": "CAST", "src_temp": TEMP_OF[value], "temp": cast["temp"]}
    assert move == {"op": "MOVE", "src_temp": cast["temp"], "temp": result}
    assert jump["op"] == "JUMP"
    assert ctx.temp_types[cast["temp"]] == ctx.temp_types[result] | {"storage_class": "ssa"}
    # The MOVE now reads the converted value, and only that.
    assert ctx.temp_compile_info[cast["temp"]].consumers == [move]
    assert ctx.temp_compile_info[TEMP_OF[value]].consumers == [cast]


def test_nested_conditional_expressions():
    compiled = compile_function(
        "def f(c: bool, d: bool, a: int, b: int) -> int:\n    return a if c else (b if d else 0)\n")
    assert [label for label, _ in compiled.listing()] == [
        "entry", "if1", "else1", "if2", "else2", "after_if2", "after_if1"]
    blocks = dict(compiled.listing())
    outer_result = blocks["if1"][1]["temp"]
    inner_result = blocks["if2"][1]["temp"]
    # The inner result has two producers, so it is cast, not retyped.
    cast, move, jump = blocks["after_if2"]
    assert cast == {"op": "CAST", "src_temp": inner_result, "temp": cast["temp"]}
    assert move == {"op": "MOVE", "src_temp": cast["temp"], "temp": outer_result}
    assert jump == {"op": "JUMP", "target_label_index": "after_if1"}


@pytest.mark.parametrize("text, message", [
    ("None if c else None", "Conditional expression branches have incompatible types: cannot "
                            "infer object type from only None: Object(QV!NoneType) and "
                            "Object(QV!NoneType)"),
    ("[] if c else []", "Conditional expression branches have incompatible types: cannot infer "
                        "list element type from only empty list: Object(QV!EmptyList) and "
                        "Object(QV!EmptyList)"),
    ("1 if c else p", "Conditional expression branches have incompatible types: cannot mix "
                      "numeric and object types: Int and Object(P)"),
    ("[xs] if c else [[2.5]]", "Cannot back-patch NEW_LIST for true branch of conditional "
                               "expression: list is not fresh."),
    ("n if e else m", "Cannot use Enum(Color) as boolean: enum values are always truthy in "
                      "Python, making this check misleading"),
])
def test_refusals(program, text, message):
    assert failure(program, text) == message
