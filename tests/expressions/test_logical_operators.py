"""Short-circuit `and` / `or`: blocks and jumps, the unified result type, the
`or` refinement, traps for impossible None conversions, and refusals."""

import pytest

from support.compiling import Program, compile_function, expression
from support.records import BOOL, FLOAT, INT, T, arr, local
from tarnivex.interpreter.expression_compiler import compile_expression


def test_and_of_two_bools_tests_the_first_directly():
    compiled = compile_function("def f(p: bool, q: bool) -> bool:\n    return p and q\n")
    assert compiled.listing() == [
        ("entry", [{"op": "JUMP_IF_FALSE", "temp": 0, "target_label_index": "AND1_A0"}]),
        ("AND1_E1", [{"op": "MOVE", "src_temp": 1, "temp": 2},
                     {"op": "JUMP", "target_label_index": "AND1_J"}]),
        ("AND1_A0", [{"op": "MOVE", "src_temp": 0, "temp": 2},
                     {"op": "JUMP", "target_label_index": "AND1_J"}]),
        ("AND1_J", [{"op": "RETURN", "temps": [2]}]),
    ]
    assert compiled.temp_types[2] == local(BOOL)


def test_an_int_operand_is_cast_for_its_test_but_moved_as_an_int():
    compiled = compile_function("def f(n: int, m: int) -> int:\n    return n and m\n")
    blocks = dict(compiled.listing())
    assert blocks["entry"] == [
        {"op": "CAST", "src_temp": 0, "temp": 3},
        {"op": "JUMP_IF_FALSE", "temp": 3, "target_label_index": "AND1_A0"}]
    assert blocks["AND1_A0"][0] == {"op": "MOVE", "src_temp": 0, "temp": 2}
    assert compiled.temp_types[2] == local(INT)


def test_an_operand_is_converted_only_on_its_own_path():
    compiled = compile_function("def f(n: int) -> float:\n    return n or 2.5\n")
    blocks = dict(compiled.listing())
    assert [i["op"] for i in blocks["OR1_E1"]] == ["LOAD_CONST", "MOVE", "JUMP"]
    assert blocks["OR1_A0"][:2] == [
        {"op": "CAST", "src_temp": 0, "temp": 4},
        {"op": "MOVE", "src_temp": 4, "temp": 1}]
    assert compiled.temp_types[1] == local(FLOAT)


def test_a_retyped_constant_keeps_its_truth_test():
    # The 0 becomes a Float constant in its assign block, after its CAST to Bool
    # read it; the closing validations accept that single real consumer.
    compiled = compile_function("def f() -> float:\n    return 0 or 2.5\n")
    blocks = dict(compiled.listing())
    assert [i["op"] for i in blocks["entry"]] == ["LOAD_CONST", "CAST", "JUMP_IF_TRUE"]
    assert blocks["OR1_A0"][0] == {"op": "MOVE", "src_temp": 1, "temp": 0}
    assert compiled.temp_types[1]["eo_runtime_type"] == "Float"


def test_three_operands_and_the_numbering_of_expressions():
    compiled = compile_function(
        "def f(a: bool, b: bool, c: bool) -> bool:\n    return (a and b) or (a and b and c)\n")
    assert [label for label, _ in compiled.listing()] == [
        "entry", "AND1_E1", "AND1_A0", "AND1_J",
        "OR1_E1", "AND2_E1", "AND2_E2", "AND2_A0", "AND2_A1", "AND2_J", "OR1_A0", "OR1_J"]
    blocks = dict(compiled.listing())
    # The outer test goes at the end of the block the operand's code left current.
    assert blocks["AND1_J"] == [{"op": "JUMP_IF_TRUE", "temp": 4, "target_label_index": "OR1_A0"}]


def test_a_nested_expression_takes_its_number_after_the_enclosing_one():
    compiled = compile_function(
        "def f(a: bool, b: bool, c: bool) -> bool:\n    return (a or b) or c\n")
    assert [label for label, _ in compiled.listing()] == [
        "entry", "OR2_E1", "OR2_A0", "OR2_J", "OR1_E1", "OR1_A0", "OR1_J"]


P = T("Object", "P")
P_OR_NONE = T("Object", "P", none=True)
ARRAY = arr("float64", 2)


@pytest.fixture
def program():
    return Program()


def compile_in(program, params, text):
    ctx = program.context(params)
    (result,) = compile_expression(expression(text), ctx, 1)
    return ctx, result


def block(ctx, label):
    (found,) = [b for b in ctx.blocks if b.label == label]
    return [i["op"] for i in found.instructions]


def test_or_with_an_object_that_cannot_be_none_cannot_be_none(program):
    ctx, result = compile_in(program, [("p", P_OR_NONE), ("q", P)], "p or q")
    assert ctx.temp_types[result] == local(P)
    # The optional operand is narrowed on its own path.
    assert block(ctx, "OR1_A0") == ["CAST", "MOVE", "JUMP"]

    ctx, result = compile_in(program, [("p", P_OR_NONE), ("q", P)], "p and q")
    assert ctx.temp_types[result] == local(P_OR_NONE)


def test_or_over_lists_of_arrays_keeps_their_element_type_and_rank(program):
    # A refinement rebuilt from three keys would lose dtype and rank, and every
    # operand would then fail to convert to it.
    arrays = {**ARRAY, "list_level": 1}
    ctx, result = compile_in(program, [("a", arrays), ("b", arrays)], "a or b")
    assert ctx.temp_types[result] == local(arrays)
    assert block(ctx, "OR1_A0") == ["MOVE", "JUMP"]


@pytest.mark.parametrize("text, label, message", [
    ("None or q", "OR1_A0", "Unreachable: casting None to non-optional type in OR operation "
                            "operand 0"),
    ("q or None", "OR1_E1", "Unreachable: casting None to non-optional type in OR operation "
                            "last operand"),
])
def test_an_impossible_none_conversion_is_a_trap(program, text, label, message):
    ctx, result = compile_in(program, [("q", P)], text)
    (trapping,) = [b for b in ctx.blocks if b.label == label]
    trap = trapping.instructions[-1]
    assert trap["op"] == "TRAP"
    assert program.const_registry.string_constants[trap["error_msg_index"]] == message
    assert "MOVE" not in [i["op"] for i in trapping.instructions]
    assert ctx.temp_types[result] == local(P)


def test_the_empty_list_literal_takes_the_other_operands_list_type(program):
    ctx, result = compile_in(program, [("xs", T("Int", level=1))], "[] or xs")
    retyped = ctx.blocks[0].instructions[0]
    assert retyped["op"] == "LOAD_EMPTY_LIST"
    assert ctx.temp_types[retyped["temp"]]["list_level"] == 1
    assert ctx.temp_types[result] == local(T("Int", level=1))


def test_list_display_element_casts_stay_ahead_of_the_display():
    compiled = compile_function(
        "def f(n: int, fs: list[float]) -> list[float]:\n    return [n] or fs\n")
    blocks = dict(compiled.listing())
    assert [i["op"] for i in blocks["entry"]] == ["CAST", "NEW_LIST", "CAST", "JUMP_IF_TRUE"]
    element_cast, display = blocks["entry"][:2]
    assert display["arg_temps"] == [element_cast["temp"]]


@pytest.mark.parametrize("params, text, message", [
    ([], "None or None", "OR operation operands have incompatible types: cannot infer object "
                         "type from only None: Object(QV!NoneType) and Object(QV!NoneType)"),
    ([], "[] and []", "AND operation operands have incompatible types: cannot infer list "
                      "element type from only empty list: Object(QV!EmptyList) and "
                      "Object(QV!EmptyList)"),
    ([("n", INT), ("q", P)], "n or q", "OR operation operands have incompatible types: cannot "
                                       "mix numeric and object types: Int and Object(P)"),
])
def test_operands_without_a_common_type(program, params, text, message):
    with pytest.raises(ValueError) as caught:
        compile_in(program, params, text)
    assert str(caught.value) == f"In function 'f': {message}"
    assert str(caught.value.__cause__) == str(caught.value)


@pytest.mark.parametrize("text, message", [
    ("e and n", "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, "
                "making this check misleading"),
    ("n or xs", "OR operation operands have incompatible types: cannot mix numeric and list "
                "types: Int and list[Int]"),
    ("xs or fs", "Type mismatch: expected list[Float], got list[Int]"),
])
def test_refusals(program, text, message):
    params = [("n", INT), ("e", T("Enum", "Color")),
              ("xs", T("Int", level=1)), ("fs", T("Float", level=1))]
    with pytest.raises(ValueError) as caught:
        compile_in(program, params, text)
    assert str(caught.value) == f"In function 'f': {message}"
