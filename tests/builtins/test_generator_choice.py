"""`choice` on both random generator types: the native named by the receiver's
type, the form of `a` and the form of `p`, the type of the element drawn, and
the refusals of every other form."""

import pytest

from support.builtin_calls import MODEL, builtin_calls, compile_f, only_call, records
from support.messages import refusal
from support.records import BOOL, FLOAT, INT, T

PARAMS = (
    "g: np.random.Generator, q: Generator, n: int, flag: bool, x: float, xs: list[int], "
    "fs: list[float], bs: list[bool], colors: list[Color], ps: list[Pt | None], "
    "grid: ConstList[list[int]], ws: list[float], a: Array1D[np.int64], "
    "w32: Array1D[np.float32], w64: Array1D[np.float64], flags: Array1D[np.bool_], "
    "m: Array2D[np.float64], gens: list[Generator]"
)


def compile_body(body):
    return compile_f(body, signature=PARAMS, model=MODEL)


def choice(call):
    """(native name, argument temporaries, result type) of `y = <call>`."""
    return only_call(*compile_body(f"y = {call}"))


@pytest.mark.parametrize("call, name, args, result", [
    ("g.choice(xs)", "QV!Generator.choice_li", [0, 5], INT),
    ("q.choice(xs)", "QV!QVNativeGenerator.choice_li", [1, 5], INT),
    ("g.choice(fs, p=ws)", "QV!Generator.choice_lf_plf", [0, 6, 11], FLOAT),
    ("g.choice(a=bs, p=w32)", "QV!Generator.choice_lb_paf32", [0, 7, 13], BOOL),
    ("q.choice(colors, p=w64)", "QV!QVNativeGenerator.choice_le_paf64", [1, 8, 14],
     T("Enum", "Color")),
    ("g.choice(ps)", "QV!Generator.choice_lo", [0, 9], T("Object", "Pt", none=True)),
    ("g.choice(a)", "QV!Generator.choice_ai64", [0, 12], INT),
    ("g.choice(w32, p=w64)", "QV!Generator.choice_af32_paf64", [0, 13, 14], FLOAT),
    ("q.choice(w64)", "QV!QVNativeGenerator.choice_af64", [1, 14], FLOAT),
    # A list of lists draws one inner list; the const flag of `a` stays behind.
    ("g.choice(grid)", "QV!Generator.choice_ll", [0, 10], T("Int", level=1)),
])
def test_the_forms_of_a_and_p_name_the_native_and_the_result(call, name, args, result):
    assert choice(call) == (name, args, dict(result, storage_class="ssa"))


def test_an_integer_range_is_drawn_from_an_int_or_a_bool():
    program, compiled = compile_body("y = g.choice(10)\nz = q.choice(flag)")
    (first, first_args, first_type), (second, second_args, second_type) = builtin_calls(
        program, compiled)
    assert (first, second) == ("QV!Generator.choice_i", "QV!QVNativeGenerator.choice_i")
    assert compiled.temp_types[first_args[1]]["eo_runtime_type"] == "Int"
    assert first_type == second_type == [dict(INT, storage_class="ssa")]


def test_a_is_compiled_before_p_and_the_name_is_pooled_once():
    program, compiled = compile_body("y = g.choice([1.0, x], p=[0.5, 0.5])\n"
                                     "z = g.choice(fs, p=ws)")
    ops = [r["op"] for r in records(compiled)]
    first_list, second_list = [r["temp"] for r in records(compiled) if r["op"] == "NEW_LIST"]
    (_, args, _), _ = builtin_calls(program, compiled)
    assert ops[:ops.index("CALL_BI")].count("NEW_LIST") == 2
    assert args == [0, first_list, second_list]
    assert program.const_registry.string_constants == ["QV!Generator.choice_lf_plf"]


A_MESSAGE = ("Generator.choice(): 'a' must be int, list[int|bool|Enum|float|Object], "
             "list[list[...]], or Array1D[float32|float64|int64], got ")
P_MESSAGE = ("Generator.choice(): 'p' must be list[float], NDArray[float32, rank=1], or "
             "NDArray[float64, rank=1], got ")


@pytest.mark.parametrize("call, message", [
    ("g.choice(xs, ws)", "Generator.choice(): only 'a' may be passed positionally; use p=... as "
                         "a keyword argument for probabilities"),
    ("g.choice()", "Generator.choice(): missing required argument 'a'"),
    ("q.choice(p=ws)", "Generator.choice(): missing required argument 'a'"),
    ("g.choice(xs, size=None)", "Generator.choice(): size is not supported; only single-element "
                                "selection (size=None) is available"),
    ("g.choice(xs, size=2, foo=1)", "Generator.choice(): size is not supported; only "
                                    "single-element selection (size=None) is available"),
    ("g.choice(xs, replace=False)", "Generator.choice(): replace is not supported; sampling is "
                                    "always with replacement"),
    ("g.choice(xs, axis=0)", "Generator.choice(): axis is not supported; always treated as 0"),
    ("g.choice(xs, shuffle=True)", "Generator.choice(): shuffle is not supported"),
    ("g.choice(xs, foo=1, bar=2)", "Generator.choice(): unknown keyword arguments: bar, foo"),
    ("g.choice(two(1))", "Generator.choice(): argument must yield exactly one value, got 2"),
    ("g.choice(xs, p=nothing(1))",
     "Generator.choice(): argument must yield exactly one value, got 0"),
    ("g.choice(x)", A_MESSAGE + "Float"),
    ("g.choice(flags)", A_MESSAGE + "Object(QV!NDArray[bool_, rank=1])"),
    ("q.choice(m)", A_MESSAGE + "Object(QV!NDArray[float64, rank=2])"),
    ("g.choice(gens)", A_MESSAGE + "list[Object(QV!QVNativeGenerator)]"),
    ("g.choice(xs, p=[1, 2])", P_MESSAGE + "list[Int]"),
    ("g.choice(xs, p=None)", P_MESSAGE + "Object(QV!NoneType)"),
    ("g.choice(xs, p=a)", P_MESSAGE + "Object(QV!NDArray[int64, rank=1])"),
])
def test_refusals(call, message):
    assert refusal(compile_body, f"y = {call}") == message
