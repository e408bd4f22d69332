"""Unary operators: negation, unary plus and `not`, and their refusals."""

import pytest

from support.compiling import Program, compile_function, expression
from support.records import BOOL, FLOAT, INT, T, ssa
from tarnivex.interpreter.expression_compiler import compile_expression

LIST_INT = T("Int", level=1)
P = T("Object", "P")
COLOR = T("Enum", "Color")
PARAMS = [("n", INT), ("x", FLOAT), ("flag", BOOL), ("xs", LIST_INT), ("p", P), ("c", COLOR),
          ("g", T("Object", "QV!Generator"))]
TEMP_OF = {name: i for i, (name, _) in enumerate(PARAMS)}
N, X, FLAG = TEMP_OF["n"], TEMP_OF["x"], TEMP_OF["flag"]


@pytest.fixture
def program():
    return Program()


def compile_in(program, text):
    ctx = program.context(PARAMS)
    (result,) = compile_expression(expression(text), ctx, 1)
    return ctx, result, ctx.current_block.instructions


@pytest.mark.parametrize("text, operand, op, constant_type, result_type", [
    ("-n", N, "SUB", INT, INT),
    ("-x", X, "MULT", FLOAT, FLOAT),
    # Python negates a bool into an int: -True is -1.
    ("-flag", FLAG, "SUB", INT, INT),
])
def test_negation_puts_a_constant_on_the_left(program, text, operand, op, constant_type,
                                              result_type):
    ctx, result, instructions = compile_in(program, text)
    constant = instructions[0]["temp"]
    assert instructions == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": constant},
        {"op": op, "left_temp": constant, "right_temp": operand, "temp": result},
    ]
    assert ctx.temp_types[constant] == constant_type
    assert ctx.temp_types[result] == ssa(result_type)
    if op == "MULT":
        assert program.const_registry.float_constants == [-1.0]
    else:
        assert program.const_registry.int_constants == [0]


def test_a_negative_literal_is_a_negation_and_constants_are_shared(program):
    ctx, result, instructions = compile_in(program, "-1")
    assert [i["op"] for i in instructions] == ["LOAD_CONST", "LOAD_CONST", "SUB"]
    assert program.const_registry.int_constants == [1, 0]
    compile_expression(expression("-x"), ctx, 1)
    compile_expression(expression("-x"), ctx, 1)
    assert program.const_registry.float_constants == [-1.0]


@pytest.mark.parametrize("text, operand", [("+n", N), ("+x", X)])
def test_unary_plus_of_a_number_is_the_number_itself(program, text, operand):
    ctx, result, instructions = compile_in(program, text)
    assert result == operand
    assert instructions == []


def test_unary_plus_of_a_bool_is_an_int(program):
    # +True is 1 in Python: the same value, typed Int.
    ctx, result, instructions = compile_in(program, "+flag")
    assert instructions == [{"op": "MOVE", "src_temp": FLAG, "temp": result}]
    assert ctx.temp_types[result] == ssa(INT)


@pytest.mark.parametrize("text, cast", [
    ("not flag", False), ("not n", False), ("not x", True), ("not xs", True), ("not p", True),
])
def test_not(program, text, cast):
    ctx, result, instructions = compile_in(program, text)
    source = TEMP_OF[text.split()[1]]
    if cast:
        (cast_record, not_record) = instructions
        assert cast_record == {"op": "CAST", "src_temp": source, "temp": not_record["src_temp"]}
        assert ctx.temp_types[cast_record["temp"]] == ssa(BOOL)
    else:
        (not_record,) = instructions
        assert not_record["src_temp"] == source
    assert not_record == {"op": "NOT", "src_temp": not_record["src_temp"], "temp": result}
    assert ctx.temp_types[result] == ssa(BOOL)


@pytest.mark.parametrize("text, message", [
    ("-xs", "Unary minus only supported for scalar Int/Bool/Float, got list[Int]"),
    ("-p", "Unary minus only supported for scalar Int/Bool/Float, got Object(P)"),
    ("+xs", "Unary plus only supported for scalar Int/Bool/Float, got list[Int]"),
    ("+c", "Unary plus only supported for scalar Int/Bool/Float, got Enum(Color)"),
    ("not c", "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, "
              "making this check misleading"),
    ("not g", "Cannot use Object(QV!Generator) as boolean: generators are always truthy in "
              "Python, making this check misleading"),
    ("~n", "Unsupported unary operation: Invert"),
])
def test_refusals(program, text, message):
    ctx = program.context(PARAMS)
    with pytest.raises(ValueError) as caught:
        compile_expression(expression(text), ctx, 1)
    assert str(caught.value) == f"In function 'f': {message}"


def test_the_operand_is_compiled_before_an_operator_is_refused(program):
    ctx = program.context(PARAMS)
    with pytest.raises(ValueError,
                       match=r": Unsupported unary operation: Invert\n'~' \(a bitwise inversion\)"):
        compile_expression(expression("~(n + 1)"), ctx, 1)
    assert [i["op"] for i in ctx.current_block.instructions] == ["LOAD_CONST", "ADD"]


def test_unary_operators_compile_end_to_end():
    compiled = compile_function("def f(n: int, b: bool) -> int:\n    return -n + -b\n")
    assert [i["op"] for i in compiled.instructions] == [
        "LOAD_CONST", "SUB", "LOAD_CONST", "SUB", "ADD", "RETURN"]
