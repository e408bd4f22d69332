"""`clone(x)` and `clone_into(src, dst)`: one generic engine built-in per
shape, the result types and freshness of copies, and the refusals, among
them lists whose elements differ in array dtype, rank or noneability."""

import pytest

from support.builtin_calls import builtin_calls, compile_f, only_call, records
from support.compiling import Program
from support.messages import message_of


@pytest.mark.parametrize("signature, name", [
    ("v: list[list[Pt]]", "QV!clone_list"),
    ("v: list[Generator]", "QV!clone_list"),
    ("v: list[NDArray[np.float64]]", "QV!clone_list"),
    ("v: Pt", "QV!clone_obj"),
    ("v: Pt | None", "QV!clone_obj"),
    ("v: Generator", "QV!clone_obj"),
    ("v: np.random.Generator", "QV!clone_obj"),
    ("v: NDArray[np.int64]", "QV!clone_nd"),
])
def test_clone_picks_the_built_in_of_the_shape_and_keeps_the_type(signature, name):
    program, compiled = compile_f("w = clone(v)", signature=signature)
    called, args, result_type = only_call(program, compiled)
    assert (called, args) == (name, [0])
    assert {k: v for k, v in result_type.items() if k != "storage_class"} == \
        compiled.signature["inputs"][0]


def test_clone_of_an_empty_typed_list_is_a_list_clone():
    program, compiled = compile_f("v: list[int] = []\nw = clone(v)", signature="")
    assert only_call(program, compiled)[0] == "QV!clone_list"


@pytest.mark.parametrize("signature, fresh", [
    ("v: ConstArray1D[np.float64]", "fresh_ndarray"),
    ("v: ConstList[int]", None),
])
def test_a_clone_is_mutable_and_only_an_array_clone_is_fresh(signature, fresh):
    program, compiled = compile_f("w = clone(v)", signature=signature)
    _, _, result_type = only_call(program, compiled)
    assert compiled.signature["inputs"][0]["is_const"] is True
    assert "is_const" not in result_type
    # Only a fresh result may be retyped into a const variable without a copy.
    retyped = f"u: {signature.split(': ')[1]} = clone(v)"
    if fresh:
        compile_f(retyped, signature=signature)
    else:
        with pytest.raises(ValueError, match="Type mismatch"):
            compile_f(retyped, signature=signature)


@pytest.mark.parametrize("argument, message", [
    ("[]", "clone() does not accept an empty list literal []. Assign to a typed variable first."),
    ("None", "clone() requires an object, list, ndarray or generator argument, got "
             "Object(QV!NoneType)"),
    ("n", "clone() requires an object, list, ndarray or generator argument, got Int"),
    ("b", "clone() requires an object, list, ndarray or generator argument, got Bool"),
    ("c", "clone() requires an object, list, ndarray or generator argument, got Enum(Color)"),
    ("", "Built-in 'clone' expects 1 argument, got 0"),
    ("p, deep=True", "Built-in 'clone' does not support keyword arguments"),
    ("nothing(n)",
     "Cannot use statement-only expression in Argument to 'clone'. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
])
def test_clone_refusals(argument, message):
    with pytest.raises(ValueError) as caught:
        compile_f(f"w = clone({argument})")
    assert message_of(caught.value) == message


# ---- clone_into ---------------------------------------------------------------------------------


@pytest.mark.parametrize("signature, name", [
    ("s: Pt, d: Pt", "QV!clone_into_obj"),
    ("s: Pt, d: Pt | None", "QV!clone_into_obj"),
    ("s: list[list[int]], d: list[list[int]]", "QV!clone_into_list"),
    ("s: ConstList[Pt], d: list[Pt]", "QV!clone_into_list"),
    # Elements that are never None may go where they may be.
    ("s: list[Pt], d: list[Pt | None]", "QV!clone_into_list"),
    ("s: list[NDArray[np.float64]], d: list[Array1D[np.float64]]", "QV!clone_into_list"),
])
def test_clone_into_accepts_one_class_or_one_list_type(signature, name):
    program, compiled = compile_f("clone_into(s, d)", signature=signature)
    called, args, result_type = only_call(program, compiled)
    assert (called, args, result_type["eo_runtime_type"]) == (name, [0, 1], "Float")


@pytest.mark.parametrize("signature, message", [
    ("s: list[Pt], d: Pt",
     "clone_into() requires two lists of the same type, got list[Object(Pt)] and Object(Pt)"),
    ("s: list[int], d: list[float]",
     "clone_into() requires two lists of the same type, got list[Int] and list[Float]"),
    ("s: list[NDArray[np.float64]], d: list[NDArray[np.int64]]",
     "clone_into() requires two lists of the same type, got "
     "list[Object(QV!NDArray[float64, rank=1])] and list[Object(QV!NDArray[int64, rank=1])]"),
    ("s: list[Array1D[np.float64]], d: list[Array2D[np.float64]]",
     "clone_into() requires two lists of the same type, got "
     "list[Object(QV!NDArray[float64, rank=1])] and list[Object(QV!NDArray[float64, rank=2])]"),
    ("s: list[Pt | None], d: list[Pt]",
     "clone_into() requires two lists of the same type, got list[Object(Pt?)] and "
     "list[Object(Pt)]"),
    ("s: list[int], d: ConstList[int]",
     "clone_into() destination list is const (its structure cannot be mutated)"),
    ("s: Pt, d: Other",
     "clone_into() requires two objects of the same class or two lists of the same type, got "
     "Object(Pt) and Object(Other)"),
    ("s: Generator, d: Generator",
     "clone_into() requires two objects of the same class or two lists of the same type, got "
     "Object(QV!QVNativeGenerator) and Object(QV!QVNativeGenerator)"),
    ("s: Frozen, d: Frozen", "clone_into() destination class 'Frozen' is const (immutable)"),
    ("s: Pinned, d: Pinned",
     "clone_into() destination class 'Pinned' has Final field(s) (clone_into rebinds every "
     "field of the destination; Final fields are never rebound)"),
])
def test_clone_into_refusals(signature, message):
    with pytest.raises(ValueError) as caught:
        compile_f("clone_into(s, d)", signature=signature)
    assert message_of(caught.value) == message


@pytest.mark.parametrize("call, message", [
    ("clone_into(s)", "Built-in 'clone_into' expects 2 arguments (src, dst), got 1"),
    ("clone_into(s, dst=s)", "Built-in 'clone_into' does not support keyword arguments"),
    ("clone_into([], s)",
     "clone_into() does not accept an empty list literal []. Assign to a typed variable first."),
    ("clone_into(nothing(1), s)",
     "Cannot use statement-only expression in Source argument to 'clone_into'. Expressions "
     "like list.append() and list.sort() don't return a value and can only be used as "
     "statements in Velquin compiled code."),
    ("clone_into(s, nothing(1))",
     "Cannot use statement-only expression in Destination argument to 'clone_into'. "
     "Expressions like list.append() and list.sort() don't return a value and can only be used "
     "as statements in Velquin compiled code."),
])
def test_clone_into_argument_refusals(call, message):
    with pytest.raises(ValueError) as caught:
        compile_f(call, signature="s: list[int]")
    assert message_of(caught.value) == message


def test_the_destination_is_not_compiled_when_the_source_is_refused():
    program = Program()
    with pytest.raises(ValueError, match="empty list literal"):
        compile_f("clone_into([], [2.5])", signature="", program=program)
    assert program.const_registry.float_constants == []


def test_clone_into_as_a_statement_leaves_its_result_unread():
    program, compiled = compile_f("clone_into(s, d)", signature="s: Pt, d: Pt")
    result = compiled.only("CALL_BI")["result_temps"][0]
    assert not any(result in r.get("arg_temps", []) or r.get("src_temp") == result
                   for r in records(compiled))
    assert builtin_calls(program, compiled)[0][2][0]["storage_class"] == "ssa"
