"""Built-ins over lists: the reductions `any`, `all`, `sum`, `min` and `max`,
`len` and `sorted`."""

import pytest

from support.builtin_calls import builtin_calls, compile_f, only_call, records, runtime
from support.messages import message_of

LISTS = "xs: list[int], fs: list[float], bs: list[bool], cs: list[Color], ps: list[Pt], " \
        "arrs: list[NDArray[np.float64]], grid: list[list[int]], n: int, x: float, b: bool, " \
        "c: Color, p: Pt"


def compile_lists(body, **kwargs):
    return compile_f(body, signature=LISTS, **kwargs)


# ---- any, all and sum ---------------------------------------------------------------------------


@pytest.mark.parametrize("call, name, result", [
    ("any(bs)", "QV!any_li", "Bool"),
    ("all(fs)", "QV!all_lf", "Bool"),
    ("any(ps)", "QV!any_lo", "Bool"),
    ("all(arrs)", "QV!all_lo", "Bool"),
    ("any(cs)", "QV!any_li", "Bool"),
    ("sum(fs)", "QV!sum_lf", "Float"),
    ("sum(bs)", "QV!sum_li", "Int"),
    ("sum(xs)", "QV!sum_li", "Int"),
])
def test_any_all_and_sum_name_the_element_type(call, name, result):
    program, compiled = compile_lists(f"y = {call}")
    called, args, result_type = only_call(program, compiled)
    assert (called, len(args), runtime(result_type)) == (name, 1, result)


# ---- min and max --------------------------------------------------------------------------------


@pytest.mark.parametrize("call, name, arg_count, result", [
    ("min(xs)", "QV!min_li", 1, "Int"),
    ("max(bs)", "QV!max_lb", 1, "Bool"),
    ("min(fs)", "QV!min_lf", 1, "Float"),
    ("max(n, x)", "QV!max_f", 2, "Float"),
    ("min(b, b)", "QV!min_b", 2, "Bool"),
    ("min(n, b)", "QV!min_i", 2, "Int"),
    ("max(n, n, b, n)", "QV!max_i", 4, "Int"),
])
def test_min_and_max_over_a_list_or_several_numbers(call, name, arg_count, result):
    program, compiled = compile_lists(f"y = {call}")
    called, args, result_type = only_call(program, compiled)
    assert (called, len(args), runtime(result_type)) == (name, arg_count, result)


def test_several_numbers_are_brought_to_their_common_type_in_one_call():
    program, compiled = compile_lists("y = max(n, 2.5, x, 3)")
    called, args, result_type = only_call(program, compiled)
    cast = compiled.only("CAST")
    assert called == "QV!max_f" and runtime(result_type) == "Float"
    assert args[0] == cast["temp"] and cast["src_temp"] == 7 and args[2] == 8
    # The Int literal is loaded as a Float rather than cast.
    assert [compiled.temp_types[t]["eo_runtime_type"] for t in args] == ["Float"] * 4


@pytest.mark.parametrize("body, message", [
    ("y = sum(xs, 10)", "Built-in 'sum' expects 1 argument, got 2"),
    ("y = sum(xs, start=1)", "Built-in 'sum' does not support keyword arguments"),
    ("y = any([])", "any() requires a list argument, got Object(QV!EmptyList)"),
    ("y = sum(n)", "sum() requires a list argument, got Int"),
    ("y = all(grid)",
     "all() is only supported for flat lists (list of primitives), got nested list[list[Int]]"),
    ("y = sum(cs)",
     "sum() requires a list of numeric elements (Int, Bool, or Float), got list[Enum(Color)]"),
    ("y = any(nothing(n))",
     "Cannot use statement-only expression in Argument to 'any'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
    ("y = max()", "Built-in 'max' requires at least 1 argument"),
    ("y = max(xs, key=n)", "Built-in 'max' does not support keyword arguments"),
    ("y = max(n, **{})", "'Built-in 'max'' does not support **kwargs"),
    ("y = min(n)", "min() with single argument requires a list, got Int"),
    ("y = min([])", "min() with single argument requires a list, got Object(QV!EmptyList)"),
    ("y = min(grid)",
     "min() with single argument is only supported for flat lists (list of primitives), got "
     "nested list[list[Int]]"),
    ("y = min(ps)", "min() requires numeric list, got list[Object(Pt)]"),
    ("y = max(xs, 3)",
     "max() with multiple arguments requires all arguments to be primitives (not lists)"),
    ("y = max(c, 1)", "max() requires numeric arguments, got Enum(Color)"),
    ("y = max(3, xs)",
     "max() arguments have incompatible types: cannot mix numeric and list types: Int and "
     "list[Int]"),
    ("y = max(1, None)",
     "max() arguments have incompatible types: cannot mix numeric and object types: Int and "
     "Object(QV!NoneType)"),
    ("y = max(n, nothing(n))",
     "Cannot use statement-only expression in Argument 2 to 'max'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
])
def test_reduction_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_lists(body)
    assert message_of(caught.value) == message


# ---- len ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("argument, source", [
    ("xs", 0), ("grid", 6), ("arrs", 5), ("[]", None), ("arrs[0]", None),
])
def test_len_of_a_list_the_empty_literal_or_an_array_is_one_len(argument, source):
    program, compiled = compile_lists(f"y = len({argument})")
    length = compiled.only("LEN")
    assert source is None or length["src_temp"] == source
    assert compiled.temp_types[length["temp"]] == {
        "eo_runtime_type": "Int", "instance_type": "", "list_level": 0,
        "eo_can_be_none": False, "storage_class": "ssa"}
    assert builtin_calls(program, compiled) == []


def test_len_of_a_container_object_calls_its_len_method():
    program, compiled = compile_f("y = len(bag)", signature="bag: Bag")
    call = compiled.only("CALL")
    names = {i: name for name, i in program.function_signatures.iter_in_order()}
    assert names[call["func_index"]] == "Bag.__len__" and call["arg_temps"] == [0]
    assert not any(r["op"] == "LEN" for r in records(compiled))


@pytest.mark.parametrize("body, message", [
    ("y = len(n)", "len() requires a list or ndarray argument, got Int"),
    ("y = len(p)", "len() requires a list or ndarray argument, got Object(Pt) (define "
                   "__len__(self) -> int on the class to support len())"),
    ("y = len(None)", "len() requires a list or ndarray argument, got Object(QV!NoneType)"),
    ("y = len(xs, fs)", "Built-in 'len' expects 1 argument, got 2"),
    ("y = len(xs, key=1)", "Built-in 'len' does not support keyword arguments"),
    ("y = len([None])", "Cannot use len() argument with underspecified list type "
                        "list[Object(QV!NoneType)]. Please add a type annotation."),
    ("y = len(nothing(n))",
     "Cannot use statement-only expression in Argument to 'len'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
])
def test_len_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_lists(body)
    assert message_of(caught.value) == message


# ---- sorted -------------------------------------------------------------------------------------


@pytest.mark.parametrize("signature, name", [
    ("v: list[int]", "QV!sorted_li"),
    ("v: list[bool]", "QV!sorted_lb"),
    ("v: list[float]", "QV!sorted_lf"),
    ("v: list[Job]", "QV!sorted_lo"),
    ("v: list[list[bool]]", "QV!sorted_lln_i"),
    ("v: list[list[float]]", "QV!sorted_lln_f"),
])
def test_sorted_names_the_sort_category(signature, name):
    program, compiled = compile_f("w = sorted(v)", signature=signature)
    called, args, result_type = only_call(program, compiled)
    assert (called, args) == (name, [0])
    assert {k: v for k, v in result_type.items() if k != "storage_class"} == \
        {k: v for k, v in compiled.signature["inputs"][0].items()}


def test_sorted_of_a_const_list_is_a_fresh_mutable_list():
    program, compiled = compile_f("w = sorted(v)\nu: ConstList[int] = sorted(v)",
                                  signature="v: ConstList[int]")
    (_, _, mutable), (_, _, (const_result)) = [
        (name, args, result) for name, args, (result,) in builtin_calls(program, compiled)]
    assert compiled.signature["inputs"][0]["is_const"] is True
    assert "is_const" not in mutable and mutable["eo_runtime_type"] == "Int"
    # A fresh list may become const by retyping its producer: no copy, no cast.
    assert const_result["is_const"] is True
    assert not any(r["op"] in ("LIST_COPY", "CAST") for r in records(compiled))


@pytest.mark.parametrize("signature, argument, message", [
    ("v: list[int]", "v, reverse=True", "Built-in 'sorted' does not support keyword arguments"),
    ("v: list[int]", "", "Built-in 'sorted' expects 1 argument, got 0"),
    ("v: list[int]", "[]", "sorted() does not accept empty list literal []. Assign to a typed "
                           "variable first."),
    ("v: int", "v", "sorted() requires a list argument, got Int"),
    ("v: list[list[list[int]]]", "v",
     "sorted() cannot sort list[list[list[Int]]]: only list[list[numeric]] is sortable among "
     "nested lists (deeper nesting is not comparable)"),
    ("v: list[list[Pt]]", "v", "sorted() cannot sort list[list[Object(Pt)]]: elements are "
                               "list[object]; list-of-object ordering is not yet supported"),
    ("v: list[Color]", "v", "sorted() cannot sort list[Enum(Color)]: elements of runtime type "
                            "Enum are not orderable"),
    ("v: list[Job | None]", "v", "sorted() cannot sort list[Object(Job?)]: elements may be None "
                                 "('Job | None'); None cannot be ordered"),
    ("v: list[Generator]", "v",
     "sorted() cannot sort list[Object(QV!QVNativeGenerator)]: elements (QV!QVNativeGenerator) "
     "are not orderable"),
    ("v: list[Pt]", "v", "sorted() cannot sort list[Object(Pt)]: its elements of type 'Pt' are "
                         "not orderable: 'Pt' is not declared @dataclass(order=True)"),
])
def test_sorted_refusals(signature, argument, message):
    with pytest.raises(ValueError) as caught:
        compile_f(f"w = sorted({argument})", signature=signature)
    assert message_of(caught.value) == message
