"""The NumPy subset: the eight array creators (their dtypes, shapes, fill
values, source kinds and the alias path of `asarray`), whole-array reductions
as functions and methods, and the two random generator creators, each
compiled from a real call through the call dispatcher."""

import pytest

from support.builtin_calls import MODEL, builtin_calls, compile_f, only_call, records
from support.messages import refusal
from support.records import BOOL, FLOAT, INT, T, arr

MODEL = MODEL + """
from tarnivex.modelling import Array3D, ConstArray2D, default_rng
"""

PARAMS = (
    "n: int, m: int, flag: bool, x: float, xs: list[int], ys: list[float], grid: list[list[int]], "
    "ps: list[Pt], p: Pt, "
    "a: Array1D[np.float64], f: Array2D[np.float32], k: Array1D[np.int64], "
    "b: Array1D[np.bool_], cube: Array3D[np.float64], c: ConstArray1D[np.float64], "
    "cf: ConstArray2D[np.float32], arrays: list[Array1D[np.float64]]"
)


def compile_body(body):
    return compile_f(body, signature=PARAMS, model=MODEL)


def created(expression):
    """(native name, number of operands, result type) of the one CALL_BI that
    `y = <expression>` compiles to."""
    name, args, result = only_call(*compile_body(f"y = {expression}"))
    return name, len(args), result


def fresh_array_type(dtype, rank):
    return dict(arr(dtype, rank), storage_class="ssa")


# ---- Creators --------------------------------------------------------------------------------


@pytest.mark.parametrize("expression, name, operands, dtype, rank", [
    ("np.zeros(n)", "QV!numpy.zeros_f64", 1, "float64", 1),
    ("np.zeros((n, m), dtype=np.int64)", "QV!numpy.zeros_i64", 2, "int64", 2),
    ("np.ones((2, n, 3), dtype=bool)", "QV!numpy.ones_bool", 3, "bool_", 3),
    ("np.ones(n, numpy.float32)", "QV!numpy.ones_f32", 1, "float32", 1),
    ("np.zeros(shape=n, dtype=np.bool)", "QV!numpy.zeros_bool", 1, "bool_", 1),
    ("np.full(n, 1.5)", "QV!numpy.full_f64", 2, "float64", 1),
    ("np.full(n, 7)", "QV!numpy.full_i64", 2, "int64", 1),
    ("np.full(n, flag)", "QV!numpy.full_bool", 2, "bool_", 1),
    ("np.full((n, 2), 7, dtype=float32)", "QV!numpy.full_f32", 3, "float32", 2),
    ("np.zeros_like(f)", "QV!numpy.zeros_like_f32", 1, "float32", 2),
    ("np.ones_like(f, dtype=np.bool_)", "QV!numpy.ones_like_bool", 1, "bool_", 2),
    ("np.full_like(k, 0)", "QV!numpy.full_like_i64", 2, "int64", 1),
    ("np.full_like(cf, 1, np.float64)", "QV!numpy.full_like_f64", 2, "float64", 2),
    ("np.array([1, 2, 3])", "QV!numpy.array_LA_li_i64", 1, "int64", 1),
    ("np.array([[1.0, 2.0], [3.0, 4.0]])", "QV!numpy.array_LA_lf_f64", 1, "float64", 2),
    ("np.array([True, False])", "QV!numpy.array_LA_li_bool", 1, "bool_", 1),
    ("np.array(grid)", "QV!numpy.array_LA_li_i64", 1, "int64", 2),
    ("np.array(xs, dtype=np.float32)", "QV!numpy.array_LA_li_f32", 1, "float32", 1),
    ("np.array(ys, dtype=np.int64)", "QV!numpy.array_LA_lf_i64", 1, "int64", 1),
    ("np.asarray(xs)", "QV!numpy.array_LA_li_i64", 1, "int64", 1),
    ("np.asarray(f, dtype=np.float64)", "QV!numpy.array_AA_f32_f64", 1, "float64", 2),
    ("np.array(c)", "QV!numpy.array_AA_f64_f64", 1, "float64", 1),
    ("np.array(a=b, dtype=np.int64)", "QV!numpy.array_AA_bool_i64", 1, "int64", 1),
])
def test_creators_name_the_dtype_and_type_their_array(expression, name, operands, dtype, rank):
    # A const source gives a mutable array: a created array is never const.
    assert created(expression) == (name, operands, fresh_array_type(dtype, rank))


def test_shape_dimensions_are_ints_in_order_and_the_fill_value_comes_last():
    program, compiled = compile_body("y = np.full((n, m, 2), flag, dtype=np.float64)")
    load, cast = records(compiled)[:2]
    (_, args, _), = builtin_calls(program, compiled)
    assert (load["op"], cast["op"], cast["src_temp"]) == ("LOAD_CONST", "CAST", 2)
    assert args == [0, 1, load["temp"], cast["temp"]]
    assert compiled.temp_types[load["temp"]]["eo_runtime_type"] == "Int"
    assert compiled.temp_types[cast["temp"]]["eo_runtime_type"] == "Float"


def test_an_int_literal_fill_value_is_loaded_as_the_arrays_float():
    program, compiled = compile_body("y = np.full(n, 7, dtype=np.float64)")
    load = compiled.only("LOAD_CONST")
    assert program.const_registry.float_constants == [7.0]
    assert compiled.temp_types[load["temp"]]["eo_runtime_type"] == "Float"


@pytest.mark.parametrize("literal, name", [
    ("[1, 2]", "QV!numpy.array_LA_lf_f64"),
    ("[True, False]", "QV!numpy.array_LA_lf_f64"),
    ("[[1, 2], [3, 4]]", "QV!numpy.array_LA_lf_f64"),
])
def test_a_list_literal_given_a_wider_dtype_is_built_as_that_list(literal, name):
    # The literal is retyped to Float elements before the call, so the call is
    # the variant for a Float list: the tag follows the list as retyped.
    program, compiled = compile_body(f"y = np.array({literal}, dtype=np.float64)")
    (call_name, (list_temp,), _), = builtin_calls(program, compiled)
    assert call_name == name
    assert compiled.temp_types[list_temp]["eo_runtime_type"] == "Float"
    assert {compiled.temp_types[element]["eo_runtime_type"]
            for r in records(compiled) if r["op"] == "NEW_LIST"
            for element in r["arg_temps"]} == {"Float"}


def test_a_list_variable_keeps_its_elements_and_its_tag():
    assert created("np.array(xs, dtype=np.float64)")[0] == "QV!numpy.array_LA_li_f64"
    assert created("np.array([1, 2], dtype=np.bool_)")[0] == "QV!numpy.array_LA_li_bool"


@pytest.mark.parametrize("expression", ["np.asarray(f)", "np.asarray(f, dtype=np.float32)"])
def test_asarray_of_an_array_that_keeps_its_dtype_is_the_array_itself(expression):
    program, compiled = compile_body(f"y = {expression}")
    move = records(compiled)[0]
    assert move["op"] == "MV_TMP" and move["src_temp"] == 10
    assert builtin_calls(program, compiled) == []
    assert compiled.temp_types[move["temp"]] == fresh_array_type("float32", 2)


@pytest.mark.parametrize("expression", [
    "np.zeros(n)", "np.ones(n)", "np.full(n, 0.5)", "np.array(ys)", "np.zeros_like(a)",
    "np.ones_like(a)", "np.full_like(a, 2.0)",
])
def test_a_fresh_array_takes_the_const_type_of_its_variable(expression):
    # The created array is retyped in place: nothing copies or casts it.
    program, compiled = compile_body(f"y: ConstArray1D[np.float64] = {expression}")
    (_, _, (result,)), = builtin_calls(program, compiled)
    assert result["is_const"] is True
    assert [r["op"] for r in records(compiled)][-3:] == ["CALL_BI", "MOVE", "RETURN"]


def test_asarray_is_never_fresh():
    assert refusal(compile_body, "y: ConstArray1D[np.float64] = np.asarray(ys)") == (
        "Type mismatch: cannot assign Object(QV!NDArray[float64, rank=1]) to variable 'y' "
        "(expected const Object(QV!NDArray[float64, rank=1]))")


@pytest.mark.parametrize("body, message", [
    ("y = np.zeros(np.float64, shape=3)",
     "Built-in 'numpy.zeros' got multiple values for argument 'shape'"),
    ("y = np.zeros(3, dtype=float)",
     "Unsupported dtype 'float' for 'numpy.zeros'. Supported dtypes: bool_, float32, float64, "
     "int64"),
    ("y = np.zeros(3, dtype=np.int32)",
     "Unsupported dtype 'np.int32' for 'numpy.zeros'. Supported dtypes: bool_, float32, float64, "
     "int64"),
    ("y = np.zeros(3, dtype='float64')",
     "Built-in 'numpy.zeros' expects dtype as a NumPy scalar type (numpy.float64, "
     "numpy.float32, numpy.int64, numpy.bool_)"),
    ("y = np.zeros(3, dtype=ps[0].float64)",
     "Built-in 'numpy.zeros' expects dtype as a NumPy scalar type (numpy.float64, "
     "numpy.float32, numpy.int64, numpy.bool_)"),
    ("y = np.zeros(3, **{})", "'numpy.zeros' does not support **kwargs"),
    ("y = np.zeros(3, order=1)",
     "Built-in 'numpy.zeros' got unexpected keyword argument 'order'. Only 'dtype' and 'shape' "
     "are supported."),
    ("y = np.zeros(3, np.float64, 1)",
     "Built-in 'numpy.zeros' expects shape and optional dtype (1 or 2 positional arguments), "
     "got 3"),
    ("y = np.full(3)", "Built-in 'numpy.full' missing required argument: 'fill_value'"),
    ("y = np.full(3, 1, np.float64, 0)",
     "Built-in 'numpy.full' expects shape, fill_value, and optional dtype (2 or 3 positional "
     "arguments), got 4"),
    ("y = np.full(3, 1, size=2)",
     "Built-in 'numpy.full' got unexpected keyword argument 'size'. Only 'dtype', 'fill_value', "
     "and 'shape' are supported."),
    ("y = np.array(xs, np.float64, 0)",
     "Built-in 'numpy.array' expects argument 'a' and optional dtype (1 or 2 positional "
     "arguments), got 3"),
    ("y = np.zeros_like(a, fill_value=1)",
     "Built-in 'numpy.zeros_like' got unexpected keyword argument 'fill_value'. Only 'a' and "
     "'dtype' are supported."),
    ("y = np.ones_like(a, np.float64, 1)",
     "Built-in 'numpy.ones_like' expects a and optional dtype (1 to 2 positional arguments), "
     "got 3"),
    ("y = np.full_like(a, 1, np.float64, 0)",
     "Built-in 'numpy.full_like' expects a, fill_value, and optional dtype (2 to 3 positional "
     "arguments), got 4"),
    ("y = np.zeros(())", "Built-in 'numpy.zeros' does not support empty shape tuple"),
    ("y = np.zeros((n, two(1)))", "NumPy shape dimension 2 requires single value, but got 2 "
                                  "value(s)"),
    ("y = np.zeros(nothing(1))",
     "Cannot use statement-only expression in NumPy shape argument. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements in "
     "Velquin compiled code."),
    ("y = np.zeros(xs)", "Type mismatch: expected Int, got list[Int]"),
    ("y = np.full((2, 2), xs)", "Built-in 'numpy.full' requires scalar fill value, got list[Int]"),
    ("y = np.full(2, p)",
     "Built-in 'numpy.full' can only infer dtype from scalar Int/Float/Bool fill values, got "
     "Object(Pt)"),
    ("y = np.full(2, two(1))",
     "fill value to 'numpy.full' requires single value, but got 2 value(s)"),
    ("y = np.zeros_like(xs)",
     "Built-in 'numpy.zeros_like' requires ndarray argument 'a', got list[Int]"),
    ("y = np.full_like(arrays, 1.0)",
     "Built-in 'numpy.full_like' requires ndarray argument 'a', got "
     "list[Object(QV!NDArray[float64, rank=1])]"),
    ("y = np.array([])",
     "Cannot use argument 'a' to 'numpy.array' with underspecified list type "
     "Object(QV!EmptyList). Please add a type annotation."),
    ("y = np.array([[]])",
     "Cannot use argument 'a' to 'numpy.array' with underspecified list type "
     "list[Object(QV!EmptyList)]. Please add a type annotation."),
    ("y = np.array(3)", "Built-in 'numpy.array' requires ndarray or list argument 'a', got Int"),
    ("y = np.asarray(ps)",
     "Built-in 'numpy.asarray' requires numeric list argument 'a', got list[Object(Pt)]"),
    ("y = np.array(two(1))",
     "argument 'a' to 'numpy.array' requires single value, but got 2 value(s)"),
    ("y = np.asarray(c)",
     "Cannot use numpy.asarray() on a const array: it produces a mutable view of const memory. "
     "Use numpy.array() to make a mutable copy."),
])
def test_creator_refusals(body, message):
    assert refusal(compile_body, body) == message


def test_asarray_of_a_const_array_converted_to_another_dtype_is_a_new_array():
    assert created("np.asarray(c, dtype=np.float32)")[0] == "QV!numpy.array_AA_f64_f32"


# ---- Reductions ------------------------------------------------------------------------------


@pytest.mark.parametrize("expression, name, result", [
    ("np.sum(a)", "QV!numpy.sum_f64", FLOAT),
    ("np.sum(b)", "QV!numpy.sum_bool", INT),
    ("np.min(b)", "QV!numpy.min_bool", BOOL),
    ("np.mean(k)", "QV!numpy.mean_i64", FLOAT),
    ("np.count_nonzero(f)", "QV!numpy.count_nonzero_f32", INT),
    ("np.any(a)", "QV!numpy.any_f64", BOOL),
    ("np.all(k)", "QV!numpy.all_i64", BOOL),
    ("np.amax(k)", "QV!numpy.max_i64", INT),
    ("np.amin(f)", "QV!numpy.min_f32", FLOAT),
    ("np.max(cube)", "QV!numpy.max_f64", FLOAT),
    ("np.sum(a=c)", "QV!numpy.sum_f64", FLOAT),
    ("a.sum()", "QV!numpy.sum_f64", FLOAT),
    ("b.mean()", "QV!numpy.mean_bool", FLOAT),
    ("f.max()", "QV!numpy.max_f32", FLOAT),
    ("np.zeros((n, m), dtype=np.int64).min()", "QV!numpy.min_i64", INT),
])
def test_reductions_name_the_op_and_dtype_and_give_a_scalar(expression, name, result):
    program, compiled = compile_body(f"y = {expression}")
    reduction_name, args, result_type = builtin_calls(program, compiled)[-1]
    assert (reduction_name, result_type) == (name, [dict(result, storage_class="ssa")])
    assert len(args) == 1


@pytest.mark.parametrize("body, message", [
    ("y = a.sum(0)", "ndarray method 'sum()' is a whole-array reduction and takes no arguments "
                     "(axis= is not supported)"),
    ("y = a.sum(axis=0)", "ndarray method 'sum()' is a whole-array reduction and takes no "
                          "arguments (axis= is not supported)"),
    ("y = a.amin()", "Unknown or unsupported ndarray method 'amin'. Supported reduction "
                     "methods: all, any, max, mean, min, sum"),
    ("y = a.count_nonzero()", "Unknown or unsupported ndarray method 'count_nonzero'. "
                              "Supported reduction methods: all, any, max, mean, min, sum"),
    ("y = np.sum(a, 0)", "Built-in 'numpy.sum' supports only a whole-array reduction over a "
                         "single ndarray argument 'a' (axis= is not supported), got 2 "
                         "positional arguments"),
    ("y = np.sum(a, axis=0)", "Built-in 'numpy.sum' got unexpected keyword argument 'axis'. "
                              "Only 'a' are supported."),
    ("y = np.mean(a, a=a)", "Built-in 'numpy.mean' got multiple values for argument 'a'"),
    ("y = np.sum()", "Built-in 'numpy.sum' missing required argument: 'a'"),
    ("y = np.sum(ys)", "Built-in 'numpy.sum' requires ndarray argument 'a', got list[Float]"),
    ("y = np.max(arrays)", "Built-in 'numpy.max' requires ndarray argument 'a', got "
                           "list[Object(QV!NDArray[float64, rank=1])]"),
    ("y = np.all(nothing(1))",
     "Cannot use statement-only expression in argument 'a' to 'numpy.all'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements in "
     "Velquin compiled code."),
])
def test_reduction_refusals(body, message):
    assert refusal(compile_body, body) == message


# ---- Generator creators -------------------------------------------------------------------------


@pytest.mark.parametrize("expression, name, generator", [
    ("np.random.default_rng(42)", "QV!numpy.random.default_rng_i", "QV!Generator"),
    ("np.random.default_rng(seed=n)", "QV!numpy.random.default_rng_i", "QV!Generator"),
    ("np.random.default_rng([1, 2, 3])", "QV!numpy.random.default_rng_li", "QV!Generator"),
    ("np.random.default_rng(xs)", "QV!numpy.random.default_rng_li", "QV!Generator"),
    ("default_rng(7)", "QV!tarnivex.default_rng_i", "QV!QVNativeGenerator"),
    ("default_rng(flag)", "QV!tarnivex.default_rng_i", "QV!QVNativeGenerator"),
])
def test_generator_creators_pass_the_seed_unconverted(expression, name, generator):
    program, compiled = compile_body(f"y = {expression}")
    created_name, (seed,), result = only_call(program, compiled)
    assert (created_name, result) == (name, dict(T("Object", generator), storage_class="ssa"))
    assert not any(r["op"] == "CAST" for r in records(compiled))


def test_two_generators_share_one_pooled_name():
    program, compiled = compile_body("g = np.random.default_rng(1)\nh = np.random.default_rng(2)")
    assert len(builtin_calls(program, compiled)) == 2
    assert program.const_registry.string_constants == ["QV!numpy.random.default_rng_i"]


@pytest.mark.parametrize("body, message", [
    ("g = np.random.default_rng(True)",
     "Built-in 'numpy.random.default_rng' only supports seed as int or list[int], got Bool"),
    ("g = np.random.default_rng(x)",
     "Built-in 'numpy.random.default_rng' only supports seed as int or list[int], got Float"),
    ("g = np.random.default_rng(grid)",
     "Built-in 'numpy.random.default_rng' only supports seed as int or list[int], got "
     "list[list[Int]]"),
    ("g = np.random.default_rng()",
     "Built-in 'numpy.random.default_rng' missing required argument: 'seed'"),
    ("g = np.random.default_rng(1, 2)",
     "Built-in 'numpy.random.default_rng' expects required argument 'seed' (exactly 1 "
     "positional argument), got 2"),
    ("g = np.random.default_rng(1, seed=2)",
     "Built-in 'numpy.random.default_rng' got multiple values for argument 'seed'"),
    ("g = np.random.default_rng(1, bit_generator=2)",
     "Built-in 'numpy.random.default_rng' got unexpected keyword argument 'bit_generator'. "
     "Only 'seed' are supported."),
    ("g = default_rng([1, 2])",
     "Built-in 'tarnivex.default_rng' only supports an int seed, got list[Int]"),
    ("g = default_rng(two(1))",
     "argument 'seed' to 'tarnivex.default_rng' requires single value, but got 2 value(s)"),
])
def test_generator_creator_refusals(body, message):
    assert refusal(compile_body, body) == message
