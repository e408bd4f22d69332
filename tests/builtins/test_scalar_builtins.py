"""Scalar built-ins: the built-in call emitter and the fixed-argument binder,
the math functions, `abs` and `round`, and the clock, guard, hashing and seed
built-ins, each compiled from a real call."""

import ast

import pytest

from support.builtin_calls import builtin_calls, compile_f, only_call, records, runtime
from support.compiling import Program
from support.messages import message_of
from support.records import FLOAT, INT
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.builtin_functions import BuiltinType
from tarnivex.interpreter.expressions.call_heap import compile_heap_call
from tarnivex.interpreter.expressions.call_math_builtins import (
    compile_abs_call,
    compile_math_unary_call,
    generate_call_bi_instruction,
)

# ---- The CALL_BI emitter ------------------------------------------------------------------


def test_the_emitter_types_each_result_and_shares_the_callers_lists():
    program = Program()
    ctx = program.context([("x", FLOAT)])
    seen = []

    def labels(record):
        seen.append((dict(record), ctx.temp_compile_info[1].producers == []))

    arg_temps = [0]
    result = generate_call_bi_instruction(
        "math.sqrt", [FLOAT], arg_temps, ctx.get_temp, ctx.temp_types, None, labels, ctx)
    again = generate_call_bi_instruction(
        "math.sqrt", [INT, FLOAT], [0], ctx.get_temp, ctx.temp_types, None, None, ctx)
    first, second = ctx.current_block.instructions
    assert first["arg_temps"] is arg_temps and first["result_temps"] is result
    assert first["builtin_method_name_index"] == second["builtin_method_name_index"]
    assert program.const_registry.string_constants == ["QV!math.sqrt"]
    assert result == [1] and again == [2, 3]
    assert ctx.temp_types[3] == dict(FLOAT, storage_class="ssa")
    # The label callback sees the finished record before its producer is registered.
    assert seen == [({"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [0],
                      "result_temps": [1]}, True)]


# ---- Math functions, abs and round ------------------------------------------------------------


@pytest.mark.parametrize("call, name, result", [
    ("math.sqrt(x)", "QV!math.sqrt", "Float"),
    ("math.floor(x)", "QV!math.floor", "Int"),
    ("fl(x)", "QV!math.floor", "Int"),
    ("math.isnan(x)", "QV!math.isnan", "Bool"),
    ("abs(x)", "QV!math.abs_ff", "Float"),
    ("abs(n)", "QV!math.abs_ii", "Int"),
    ("abs(b)", "QV!math.abs_ii", "Bool"),
    ("round(x)", "QV!round_fi", "Int"),
])
def test_math_functions_abs_and_round_name_their_argument_and_result_types(call, name, result):
    program, compiled = compile_f(f"y = {call}")
    called, args, result_type = only_call(program, compiled)
    assert (called, runtime(result_type), result_type["storage_class"]) == (name, result, "ssa")
    # A Float or untouched Int or Bool parameter is passed as it is.
    assert args[0] in (0, 1, 2)


def test_an_integer_argument_of_a_math_function_is_converted_to_float():
    program, compiled = compile_f("y = math.isnan(n)\nz = math.sqrt(4)")
    cast = compiled.only("CAST")
    (_, isnan_args, _), (_, sqrt_args, _) = builtin_calls(program, compiled)
    assert cast["src_temp"] == 1 and isnan_args == [cast["temp"]]
    # The literal is loaded as a Float: its load was retyped rather than cast.
    assert compiled.temp_types[sqrt_args[0]]["eo_runtime_type"] == "Float"


@pytest.mark.parametrize("argument", ["n", "b"])
def test_round_of_an_integer_is_a_copy_into_a_new_int(argument):
    program, compiled = compile_f(f"y = round({argument})")
    assert builtin_calls(program, compiled) == []
    copy = compiled.only("MV_TMP")
    assert copy["src_temp"] in (1, 2) and copy["temp"] > 15
    assert runtime(compiled.temp_types[copy["temp"]]) == "Int"


@pytest.mark.parametrize("body, message", [
    ("y = math.sqrt(x=2.0)", "Built-in 'math.sqrt' does not support keyword arguments"),
    ("y = math.log(x, 2.0)", "Built-in 'math.log' expects 1 argument(s), got 2"),
    ("y = math.sqrt(nothing(n))",
     "Cannot use statement-only expression in Argument 1 to 'math.sqrt'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
    ("y = math.sqrt(two(n))", "Argument 1 to 'math.sqrt' requires single value, but got 2 "
                              "value(s)"),
    ("y = math.sqrt(xs)", "Type mismatch: expected Float, got list[Int]"),
    ("y = abs(x=n)", "Built-in 'abs' does not support keyword arguments"),
    ("y = abs(n, **{})", "'Built-in 'abs'' does not support **kwargs"),
    ("y = abs()", "Built-in 'abs' expects 1 argument, got 0"),
    ("y = abs(nothing(n))",
     "Cannot use statement-only expression in Argument to 'abs'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
    ("y = abs(xs)", "abs() requires numeric argument (Int, Bool, or Float), got list[Int]"),
    ("y = round(x, 2)", "Built-in 'round' expects 1 argument, got 2"),
    ("y = round(c)", "round() requires numeric argument (Int, Bool, or Float), got Enum(Color)"),
])
def test_math_abs_and_round_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == message


@pytest.mark.parametrize("body, message", [
    ("y = math.sqrt(1.5, 2.5)", "Built-in 'math.sqrt' expects 1 argument(s), got 2"),
    ("y = abs(1.5, x=2.5)", "Built-in 'abs' does not support keyword arguments"),
    ("y = round(1.5, 2.5)", "Built-in 'round' expects 1 argument, got 2"),
    ("t = monotonic(2.5)", "Built-in 'tarnivex.monotonic' expects 0 argument(s), got 1"),
    # The seed is compiled only after the generator has passed.
    ("reseed(n, 2.5)", "tarnivex.reseed() requires a generator as first argument, got Int"),
])
def test_a_refused_call_shape_or_generator_compiles_no_further_argument(body, message):
    program = Program()
    with pytest.raises(ValueError) as caught:
        compile_f(body, program=program)
    assert message_of(caught.value) == message
    assert program.const_registry.float_constants == []


# ---- Clocks, guards, hash mixing and seeds ----------------------------------------------------


def test_built_ins_without_arguments_get_one_float_literal_operand():
    program, compiled = compile_f(
        "t = monotonic()\neq_guard_enter()\neq_guard_leave()\nu = monotonic()")
    calls = builtin_calls(program, compiled)
    assert [name for name, _, _ in calls] == [
        "QV!tarnivex.monotonic", "QV!tarnivex.eq_guard_enter", "QV!tarnivex.eq_guard_leave",
        "QV!tarnivex.monotonic"]
    loads = [r for r in records(compiled) if r["op"] == "LOAD_CONST"]
    assert [[r["temp"]] for r in loads] == [args for _, args, _ in calls]
    assert program.const_registry.float_constants == [0.0]
    assert {runtime(result) for _, _, (result,) in calls} == {"Float"}


@pytest.mark.parametrize("call, name, expected, result", [
    ("time.sleep(n)", "QV!time.sleep", ["Float"], "Float"),
    # A Bool is an Int already: value coercion passes it as it is.
    ("hash_mix(n, b)", "QV!tarnivex.hash_mix", ["Int", "Bool"], "Int"),
    ("hash_mix_float(n, n)", "QV!tarnivex.hash_mix_float", ["Int", "Float"], "Int"),
    ("combine_seeds(b, n, n, n, n)", "QV!combine_seeds", ["Bool"] + ["Int"] * 4, "Int"),
])
def test_bound_built_ins_coerce_their_arguments(call, name, expected, result):
    program, compiled = compile_f(f"y = {call}")
    called, args, result_type = only_call(program, compiled)
    assert called == name and runtime(result_type) == result
    assert [runtime(compiled.temp_types[t]) for t in args] == expected


@pytest.mark.parametrize("generator, name", [("rng", "QV!reseed_qv"), ("np_rng", "QV!reseed_np")])
def test_reseed_passes_the_generator_and_seed_unconverted(generator, name):
    program, compiled = compile_f(f"reseed({generator}, b)")
    called, args, result_type = only_call(program, compiled)
    generator_temp = 13 if generator == "rng" else 14
    assert (called, args, runtime(result_type)) == (name, [generator_temp, 2], "Float")


@pytest.mark.parametrize("body, message", [
    ("t = monotonic(1.0)", "Built-in 'tarnivex.monotonic' expects 0 argument(s), got 1"),
    ("eq_guard_enter(x)", "Built-in 'tarnivex.eq_guard_enter' expects 0 argument(s), got 1"),
    ("time.sleep()", "Built-in 'time.sleep' expects 1 argument(s), got 0"),
    ("s = combine_seeds(n, n, n, n)", "Built-in 'combine_seeds' expects 5 argument(s), got 4"),
    ("reseed(rng)", "Built-in 'tarnivex.reseed' expects 2 arguments (rng, seed), got 1"),
    ("reseed(rng, seed=1)", "Built-in 'tarnivex.reseed' does not support keyword arguments"),
    ("reseed(two(n), 1)", "Cannot determine type of rng argument to tarnivex.reseed()"),
    ("reseed(n, 1)", "tarnivex.reseed() requires a generator as first argument, got Int"),
    ("reseed([rng], 1)",
     "tarnivex.reseed() requires a generator as first argument, got list[Object(QV!QVNativeGenerator)]"),
    ("reseed(rng, x)", "tarnivex.reseed() seed must be an int, got Float"),
    # A seed must be one value: the dispatcher's own count error.
    ("reseed(rng, nothing(n))",
     "Expression must return exactly 1 value(s), but got 0 value(s). This expression returns "
     "nothing (void). Cannot assign void result to a variable."),
    ("reseed(rng, two(n))",
     "Expression must return exactly 1 value(s), but got 2 value(s). Function calls returning "
     "tuples cannot be used here."),
])
def test_clock_guard_hash_and_seed_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == message


# ---- The compilers' host surface --------------------------------------------------------------


def test_the_compilers_take_the_dispatchers_arguments_from_python():
    program = Program()
    ctx = program.context([("n", INT), ("xs", dict(INT, list_level=1))])
    compile_expr = lambda node: compile_expression(node, ctx)  # noqa: E731
    labelled = []
    call = ast.parse("f(n)", mode="eval").body
    long_list = (compile_expr, ctx.get_temp, None, ctx.temp_types, labelled.append, "f", [],
                 "model.py", ctx)
    (absolute,) = compile_abs_call(call, *long_list)
    (root,) = compile_math_unary_call(call, "math.sqrt", BuiltinType.MATH_UNARY_F_F, *long_list)
    assert compile_heap_call(BuiltinType.HEAPIFY, ast.parse("h(xs)", mode="eval").body,
                             compile_expr, "f", [], "model.py", ctx) == []
    assert [r["op"] for r in labelled] == ["CALL_BI", "CALL_BI"]
    assert ctx.temp_types[absolute]["eo_runtime_type"] == "Int"
    assert ctx.temp_types[root]["eo_runtime_type"] == "Float"
    assert program.const_registry.string_constants == [
        "QV!math.abs_ii", "QV!math.sqrt", "QV!heapify_li"]
