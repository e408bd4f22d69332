"""Binary operators: arithmetic with Float promotion, list concatenation and
repetition, and their refusals."""

import ast

import pytest

from support.compiling import Program, compile_function, expression
from support.records import BOOL, FLOAT, INT, T as t, arr, ssa
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.binary_ops import (
    _BINOP_DESCRIPTOR,
    _resolve_binop_descriptor,
    compile_binop,
    emit_numeric_binop,
)

LIST_INT = t("Int", level=1)
LIST_FLOAT = t("Float", level=1)
CONST_LIST_INT = {**LIST_INT, "is_const": True}
COLOR = t("Enum", "Color")
ARRAY = arr("float64", 1)

PARAMS = [("a", INT), ("b", INT), ("x", FLOAT), ("t", BOOL), ("xs", LIST_INT),
          ("ys", LIST_INT), ("fs", LIST_FLOAT), ("cs", CONST_LIST_INT), ("e", COLOR),
          ("arr", ARRAY)]
TEMP_OF = {name: i for i, (name, _) in enumerate(PARAMS)}
A, B, X, T, XS, YS, FS, CS, E, ARR = range(len(PARAMS))


@pytest.fixture
def program():
    return Program()


def compile_in(program, text):
    """Compiles one expression over the parameters above; returns the context,
    the result temporary and the instructions emitted."""
    ctx = program.context(PARAMS)
    (result,) = compile_expression(expression(text), ctx, 1)
    return ctx, result, ctx.current_block.instructions


def failure(program, text):
    with pytest.raises(ValueError) as caught:
        compile_in(program, text)
    return str(caught.value)


def test_the_operator_table():
    assert list(_BINOP_DESCRIPTOR.items()) == [
        (ast.Add, ("ADD", "float_if_any")),
        (ast.Sub, ("SUB", "float_if_any")),
        (ast.Mult, ("MULT", "float_if_any")),
        (ast.Div, ("DIV", "always_float")),
        (ast.FloorDiv, ("FLOOR_DIV", "float_if_any")),
        (ast.Mod, ("MOD", "float_if_any")),
        (ast.Pow, ("POW", "float_if_any")),
    ]
    assert _resolve_binop_descriptor(ast.Mod(), None, "f", None, None) == ("MOD", "float_if_any")


@pytest.mark.parametrize("text, op, result", [
    ("a + b", "ADD", INT),
    ("a - t", "SUB", INT),
    ("a * b", "MULT", INT),
    ("a // b", "FLOOR_DIV", INT),
    ("a % b", "MOD", INT),
    ("a ** b", "POW", INT),
    ("x // x", "FLOOR_DIV", FLOAT),
    ("x ** x", "POW", FLOAT),
    # Python's ints and bools combine into ints: True + True is 2, not a bool.
    ("t + t", "ADD", INT),
    ("t * a", "MULT", INT),
])
def test_arithmetic_without_promotion(program, text, op, result):
    ctx, temp, instructions = compile_in(program, text)
    left, right = (TEMP_OF[name] for name in text.split()[::2])
    assert instructions == [{"op": op, "left_temp": left, "right_temp": right, "temp": temp}]
    assert ctx.temp_types[temp] == result


def test_an_int_or_bool_operand_is_cast_to_float_before_the_operation(program):
    ctx, temp, instructions = compile_in(program, "a + x")
    assert instructions == [
        {"op": "CAST", "src_temp": A, "temp": temp - 1},
        {"op": "ADD", "left_temp": temp - 1, "right_temp": X, "temp": temp},
    ]
    assert ctx.temp_types[temp - 1] == {**FLOAT, "storage_class": "ssa"}
    assert ctx.temp_types[temp] == FLOAT

    ctx, temp, instructions = compile_in(program, "t / t")
    assert [i["op"] for i in instructions] == ["CAST", "CAST", "DIV"]
    assert instructions[2]["left_temp"] != instructions[2]["right_temp"]
    assert ctx.temp_types[temp] == FLOAT


@pytest.mark.parametrize("text, op, result, floats", [
    ("1 + 2.0", "ADD", FLOAT, [2.0, 1.0]),
    ("7 / 2", "DIV", FLOAT, [7.0, 2.0]),
    ("7 // 2", "FLOOR_DIV", INT, []),
    ("2 ** 3", "POW", INT, []),
    ("2.0 ** 3", "POW", FLOAT, [2.0, 3.0]),
])
def test_integer_constants_are_retyped_instead_of_cast(program, text, op, result, floats):
    ctx, temp, instructions = compile_in(program, text)
    assert [i["op"] for i in instructions] == ["LOAD_CONST", "LOAD_CONST", op]
    assert ctx.temp_types[temp] == result
    assert program.const_registry.float_constants == floats


def test_a_float_exponent_promotes_an_int_base(program):
    ctx, temp, instructions = compile_in(program, "a ** 2.0")
    assert [i["op"] for i in instructions] == ["LOAD_CONST", "CAST", "POW"]
    assert ctx.temp_types[temp] == FLOAT


SCALARS_ONLY = "Binary operation requires scalar Int/Bool/Float operands, got "


@pytest.mark.parametrize("text, message", [
    ("a & b", "Unsupported binary operation: BitAnd"),
    ("a | b", "Unsupported binary operation: BitOr"),
    ("a ^ b", "Unsupported binary operation: BitXor"),
    ("a << b", "Unsupported binary operation: LShift"),
    ("a >> b", "Unsupported binary operation: RShift"),
    ("xs @ ys", "Unsupported binary operation: MatMult"),
    ("xs - ys", SCALARS_ONLY + "list[Int] and list[Int]"),
    ("e + 1", SCALARS_ONLY + "Enum(Color) and Int"),
    ("arr + arr", SCALARS_ONLY + "Object(QV!NDArray[float64, rank=1]) and "
                                 "Object(QV!NDArray[float64, rank=1])"),
    ("1 + xs", SCALARS_ONLY + "Int and list[Int]"),
    ("[] + xs", SCALARS_ONLY + "Object(QV!EmptyList) and list[Int]"),
    ("None - 1", SCALARS_ONLY + "Object(QV!NoneType) and Int"),
    ("xs + 1", "List + requires two list operands of the same type, got list[Int] + Int"),
    ("xs + []", "List + requires two list operands of the same type, got list[Int] + "
                "Object(QV!EmptyList)"),
    ("xs + None", "List + requires two list operands of the same type, got list[Int] + "
                  "Object(QV!NoneType)"),
    ("fs + xs", "Type mismatch: expected list[Float], got list[Int]"),
    ("xs * 2.0", "List * requires an integer count, got Float"),
    ("xs * ys", "List * requires an integer count, got list[Int]"),
])
def test_refusals(program, text, message):
    assert failure(program, text) == f"In function 'f': {message}"


def test_refusals_are_located_at_the_operation():
    with pytest.raises(ValueError) as caught:
        compile_function("def f(a: int) -> int:\n    return (\n        a & 1)\n")
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 3: Unsupported binary operation: BitAnd")


@pytest.mark.parametrize("left, right, node, message", [
    ([], [B], "a", "Cannot use statement-only expression in Binary operation left operand. "
                   "Expressions like list.append() and list.sort() don't return a value and "
                   "can only be used as statements in Velquin compiled code."),
    ([A, B], [B], "a", "Binary operation left operand requires single value, but got 2 value(s)"),
    ([A], None, "b", "Cannot use statement-only expression in Binary operation right operand. "
                     "Expressions like list.append() and list.sort() don't return a value and "
                     "can only be used as statements in Velquin compiled code."),
])
def test_each_operand_must_give_one_value(program, left, right, node, message):
    ctx = program.context(PARAMS)
    ctx.source_lines, ctx.filename = ["a +\\\n", " b\n"], "model.py"
    node_of = {}
    binop = ast.parse("".join(ctx.source_lines), mode="eval").body
    results = {id(binop.left): left, id(binop.right): right}
    compiled = []

    def compile_expr(operand):
        compiled.append(operand.id)
        node_of[operand.id] = operand
        return results[id(operand)]

    with pytest.raises(ValueError) as caught:
        compile_binop(binop, compile_expr, ctx)
    # Both operands are compiled before either count is checked; the error is
    # located at the operand itself.
    assert compiled == ["a", "b"]
    line = node_of[node].lineno
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line {line}: {message}"


def test_numeric_emission_for_augmented_assignments(program):
    ctx = program.context(PARAMS)
    statement = ast.parse("t += 1").body[0]
    (one,) = compile_expression(expression("1"), ctx, 1)
    result = emit_numeric_binop(statement.op, statement, T, one, ctx)
    assert ctx.current_block.instructions[-1] == {
        "op": "ADD", "left_temp": T, "right_temp": one, "temp": result}
    assert ctx.temp_types[result] == INT

    untyped = ctx.get_temp()
    with pytest.raises(ValueError) as caught:
        emit_numeric_binop(ast.FloorDiv(), statement, A, untyped, ctx)
    assert str(caught.value) == (
        "In function 'f': Cannot determine types for floor_div operation")


@pytest.mark.parametrize("text, left, right, result_type", [
    ("xs + ys", XS, YS, LIST_INT),
    ("cs + xs", CS, XS, LIST_INT),
    ("xs + cs", XS, CS, LIST_INT),
])
def test_concatenation_builds_a_fresh_mutable_list(program, text, left, right, result_type):
    ctx, temp, instructions = compile_in(program, text)
    assert instructions == [
        {"op": "LIST_CONCAT", "left_temp": left, "right_temp": right, "temp": temp}]
    assert ctx.temp_types[temp] == ssa(result_type)
    assert ctx.temp_compile_info[temp].fresh_list


@pytest.mark.parametrize("text, count", [("xs * 3", "3"), ("3 * xs", "3"), ("xs * t", "t")])
def test_repetition_takes_the_list_from_either_side(program, text, count):
    ctx, temp, instructions = compile_in(program, text)
    repeat = instructions[-1]
    assert repeat["op"] == "LIST_REPEAT"
    assert repeat["list_temp"] == XS
    if count == "t":
        assert repeat["count_temp"] == T
    else:
        assert instructions[0] == {"op": "LOAD_CONST", "const_index": 0, "temp": repeat["count_temp"]}
    assert ctx.temp_types[temp] == ssa(LIST_INT)
    assert ctx.temp_compile_info[temp].fresh_list


def test_repeating_a_concatenation_repeats_the_fresh_list(program):
    ctx, temp, instructions = compile_in(program, "(cs + ys) * 2")
    assert [i["op"] for i in instructions] == ["LIST_CONCAT", "LOAD_CONST", "LIST_REPEAT"]
    assert instructions[2]["list_temp"] == instructions[0]["temp"]
    assert ctx.temp_types[temp] == ssa(LIST_INT)


def test_a_function_with_arithmetic_compiles_end_to_end():
    compiled = compile_function(
        "def f(a: int, x: float) -> float:\n    return (a + 1) * x / 2\n")
    assert [i["op"] for i in compiled.instructions] == [
        "LOAD_CONST", "ADD", "CAST", "MULT", "LOAD_CONST", "DIV", "RETURN"]
    assert compiled.only("RETURN")["temps"] == [compiled.only("DIV")["temp"]]


@pytest.mark.parametrize("display, ops", [
    # The display is retyped in place: its Int constants become Float ones.
    ("[1, 2]", ["LOAD_CONST", "LOAD_CONST", "NEW_LIST", "LIST_CONCAT"]),
    # An element that cannot be retyped is cast before the display is built.
    ("[a]", ["CAST", "NEW_LIST", "LIST_CONCAT"]),
])
def test_a_list_display_on_the_right_takes_the_left_lists_type(program, display, ops):
    ctx, temp, instructions = compile_in(program, f"fs + {display}")
    assert [i["op"] for i in instructions] == ops
    new_list, concat = instructions[-2:]
    assert concat["right_temp"] == new_list["temp"]
    assert ctx.temp_types[new_list["temp"]] == ssa(LIST_FLOAT)
    for element in new_list["arg_temps"]:
        assert ctx.temp_types[element]["eo_runtime_type"] == "Float"


def test_an_int_result_is_not_written_back_into_a_bool_variable():
    # `b += 1` makes b the int 2 in Python; a Bool variable cannot hold it.
    with pytest.raises(ValueError) as caught:
        compile_function("def f() -> bool:\n    b = True\n    b += 1\n    return b\n")
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 3: Type mismatch: cannot assign Int to variable 'b' "
        "(expected Bool)")
