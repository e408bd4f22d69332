"""Generated hashing: the hash source templates, planning of the hash
functions of a class and of the list helpers, and the lowering of
`deep_hash(x)`."""

import ast
from dataclasses import dataclass, field
from typing import Optional

import numpy as np
import pytest
from numpy.typing import NDArray

from support.compiling import compile_model
from support.records import BOOL, FLOAT, INT, T
from support.executing import execute
from support.generated_models import (R, TAGGED_MODEL, Color, Colors, Leaf, NestedTagged, Node,
                                      OptTagged, Shades, Tagged, TaggedOpts, WithArray,
                                      WithGenerator, called, compiled, generated, lines, obj,
                                      planned)
from support.registries import registered
from tarnivex.interpreter import generated_eq as geq
from tarnivex.interpreter import generated_hash as ghash
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.modelling.deep_hash import NONE_HASH, deep_hash

CALL = ast.parse("deep_hash(x)", mode="eval").body


@dataclass
class EqOnly:
    tag: int

    def __eq__(self, other: "EqOnly") -> bool:
        return self.tag == other.tag


@dataclass
class Everything:
    leaf: Optional[Leaf]
    leaves: list[Optional[Leaf]]
    color: Color
    counts: list[int]
    flags: list[bool]
    cube: list[list[list[float]]]
    rows: list[list[Optional[Leaf]]]
    tagged: Tagged
    ratio: float
    n: int
    on: bool
    hidden: NDArray[np.float64] = field(compare=False)


# ---- source templates ------------------------------------------------------------------


def test_the_class_hash_folds_the_compared_fields_in_declaration_order():
    assert ghash._build_class_hash_source("Everything", registered(Everything)) == lines(
        (0, 'def _qv_hash__Everything(a: "Everything | None") -> int:'),
        (1, "if a is None:"),
        (2, f"return {NONE_HASH}"),
        (1, "h = 0"),
        (1, "h = _qv_hash_mix(h, _qv_hash__Leaf(a.leaf))"),
        (1, "h = _qv_hash_mix(h, _qv_hash_list_opt__Leaf(a.leaves))"),
        (1, "h = _qv_hash_mix(h, a.color.value)"),
        (1, "h = _qv_hash_mix(h, _qv_hash_list1__int(a.counts))"),
        (1, "h = _qv_hash_mix(h, _qv_hash_list1__bool(a.flags))"),
        (1, "h = _qv_hash_mix(h, _qv_hash_list3__float(a.cube))"),
        (1, "h = _qv_hash_mix(h, _qv_hash_list2_opt__Leaf(a.rows))"),
        (1, "h = _qv_hash_mix(h, _qv_hash__Tagged(a.tagged))"),
        (1, "h = _qv_hash_mix_float(h, a.ratio)"),
        (1, "h = _qv_hash_mix(h, a.n)"),
        (1, "h = _qv_hash_mix(h, a.on)"),
        (1, "return h"),
    )
    assert ghash._build_class_hash_source("Leaf", registered(Leaf), "_qv_hash_body__Leaf") == (
        lines((0, 'def _qv_hash_body__Leaf(a: "Leaf | None") -> int:'), (1, "if a is None:"),
              (2, f"return {NONE_HASH}"), (1, "h = 0"), (1, "h = _qv_hash_mix_float(h, a.v)"),
              (1, "return h")))
    with pytest.raises(AssertionError):
        ghash._build_class_hash_source("Tagged", registered(Tagged))


def helper(name, annotation, fold):
    return lines((0, f'def {name}(la: "{annotation}") -> int:'),
                 (1, "h = _qv_hash_mix(0, len(la))"), (1, "for i in range(len(la)):"),
                 (2, fold), (1, "return h"))


def test_list_helpers_delegator_and_guard_wrapper():
    assert ghash._build_list_hash_source("C", True) == helper(
        "_qv_hash_list_opt__C", "list[C | None]", "h = _qv_hash_mix(h, _qv_hash__C(la[i]))")
    assert ghash._build_list_hash_source("C", False) == helper(
        "_qv_hash_list__C", "list[C]", "h = _qv_hash_mix(h, _qv_hash__C(la[i]))")
    assert ghash._build_prim_list_source("float", 1) == helper(
        "_qv_hash_list1__float", "list[float]", "h = _qv_hash_mix_float(h, la[i])")
    assert ghash._build_prim_list_source("bool", 1) == helper(
        "_qv_hash_list1__bool", "list[bool]", "h = _qv_hash_mix(h, la[i])")
    assert ghash._build_prim_list_source("int", 2) == helper(
        "_qv_hash_list2__int", "list[list[int]]", "h = _qv_hash_mix(h, _qv_hash_list1__int(la[i]))")
    assert ghash._build_nested_list_source("C", 2, True) == helper(
        "_qv_hash_list2_opt__C", "list[list[C | None]]",
        "h = _qv_hash_mix(h, _qv_hash_list_opt__C(la[i]))")
    assert ghash._build_nested_list_source("C", 3, False) == helper(
        "_qv_hash_list3__C", "list[list[list[C]]]",
        "h = _qv_hash_mix(h, _qv_hash_list2__C(la[i]))")
    assert ghash._build_user_delegator_source("T", False) == lines(
        (0, 'def _qv_hash__T(a: "T") -> int:'), (1, "return a.__hash__()"))
    guarded = [(1, "_qv_eq_guard_enter()"), (1, "result = {}"), (1, "_qv_eq_guard_leave()"),
               (1, "return result")]
    assert ghash._build_user_delegator_source("T", True) == lines(
        (0, 'def _qv_hash__T(a: "T") -> int:'),
        *[(i, t.format("a.__hash__()")) for i, t in guarded])
    assert ghash._build_guard_wrapper_source("N") == lines(
        (0, 'def _qv_hash__N(a: "N | None") -> int:'),
        *[(i, t.format("_qv_hash_body__N(a)")) for i, t in guarded])


@pytest.mark.parametrize("cls, message", [
    (OptTagged, "field 'OptTagged.t' is Optional['Tagged'] and 'Tagged' defines __eq__/__hash__, "
                "whose parameters are non-nullable; make the field non-nullable or mark it "
                "dataclasses.field(compare=False)"),
    (TaggedOpts, "field 'TaggedOpts.ts' is list['Tagged | None'] and 'Tagged' defines "
                 "__eq__/__hash__, whose parameters are non-nullable; use non-nullable elements "
                 "or mark it dataclasses.field(compare=False)"),
    (WithArray, "field 'WithArray.arr' is an ndarray (excluded from generated equality and "
                "hashing); mark it dataclasses.field(compare=False)"),
    (WithGenerator, "field 'WithGenerator.rng' has built-in object type 'QV!QVNativeGenerator', "
                    "which generated hashing does not support; mark it "
                    "dataclasses.field(compare=False)"),
    (Shades, "field 'Shades.shades' is a nested list of an unsupported element type; mark it "
             "dataclasses.field(compare=False) to exclude it from equality and hashing"),
    (NestedTagged, "field 'NestedTagged.ts' is a nested list of 'Tagged | None' and 'Tagged' "
                   "defines __eq__/__hash__, whose parameters are non-nullable; use "
                   "non-nullable elements or mark it dataclasses.field(compare=False)"),
    (Colors, "field 'Colors.colors' has a type generated hashing does not support (runtime "
             "type 'Enum', list level 1); mark it dataclasses.field(compare=False) to exclude "
             "it from equality and hashing"),
])
def test_fields_that_cannot_be_hashed_are_refused(cls, message):
    with pytest.raises(ValueError) as caught:
        ghash._build_class_hash_source(cls.__name__, registered(cls))
    assert str(caught.value) == message


# ---- reference semantics ---------------------------------------------------------------


@dataclass
class Chain:
    value: int
    grid: list[list[float]]
    leaves: list[list[Optional[Leaf]]]
    next: Optional["Chain"] = None


def test_generated_hashes_agree_with_the_modelling_deep_hash_as_plain_python():
    program, ctx = planned(Everything, Chain)
    module = ghash._module_for(program._dataclass_registry)
    ghash._ensure_hash_functions("Everything", ctx, CALL)
    ghash._ensure_hash_functions("Chain", ctx, CALL, True)
    for level, name in [(2, "int"), (3, "float")]:
        ghash._ensure_prim_list_fn(name, level, ctx, CALL)

    everything = Everything(Leaf(1.5), [None, Leaf(-0.0)], Color.BLUE, [3, -4], [True],
                            [[[1.0, 2.5]], []], [[Leaf(2.0), None]], Tagged(7, None), 0.1, 12,
                            False, None)
    chain = Chain(1, [[1.0, 2.0]], [[None]], Chain(2, [], [[Leaf(3.0)]]))
    assert module._qv_hash__Everything(everything) == deep_hash(everything)
    assert module._qv_hash__Chain(chain) == deep_hash(chain)
    assert module._qv_hash_list_opt__Chain([chain, None]) == deep_hash([chain, None])
    assert module._qv_hash_list2__int([[1, 2], [3]]) == deep_hash([[1, 2], [3]])
    assert module._qv_hash_list3__float([[[1.0]], [[]]]) == deep_hash([[[1.0]], [[]]])
    assert module._qv_hash__Chain(None) == NONE_HASH


# ---- planning ----------------------------------------------------------------------------


@dataclass
class Holder:
    node: Node
    tagged: Tagged
    flags: list[bool]
    cube: list[list[list[float]]]
    rows: list[list[Optional[Leaf]]]


def test_hash_planning_follows_equality_planning():
    program, ctx = planned(R, Holder)
    assert ghash._ensure_hash_functions("R", ctx, CALL) == "_qv_hash__R"
    assert program.registered == ["_qv_hash__R", "_qv_hash_list__B", "_qv_hash__B",
                                  "_qv_hash__A"]
    assert ghash._ensure_hash_functions("R", ctx, CALL) == "_qv_hash__R"
    assert len(program.registered) == 4

    del program.registered[:]
    assert ghash._ensure_hash_functions("Holder", ctx, CALL, False) == "_qv_hash_list__Holder"
    assert program.registered == [
        "_qv_hash_body__Holder", "_qv_hash__Holder",
        "_qv_hash_list1__bool",
        "_qv_hash_list1__float", "_qv_hash_list2__float", "_qv_hash_list3__float",
        "_qv_hash_list_opt__Leaf", "_qv_hash_list2_opt__Leaf",
        "_qv_hash__Leaf",
        "_qv_hash__Tagged",
        "_qv_hash_body__Node", "_qv_hash__Node",
        "_qv_hash_list__Holder",
    ]


@dataclass
class HoldsEqOnly:
    inner: list[EqOnly]


def test_a_class_with_eq_but_no_hash_refuses_the_whole_request():
    program, ctx = planned(HoldsEqOnly)
    with pytest.raises(ValueError) as caught:
        ghash._ensure_hash_functions("HoldsEqOnly", ctx, CALL)
    assert str(caught.value) == (
        "In function 'f': Cannot compile deep_hash for 'HoldsEqOnly' (generated hash): 'EqOnly' "
        "defines __eq__ but no __hash__ — a generated field-wise hash could disagree with the "
        "user equality. Define: def __hash__(self) -> int (consistent with __eq__)")
    assert program.registered == []
    assert not hasattr(ghash._module_for(program._dataclass_registry), "_qv_hash__HoldsEqOnly")
    # Equality of the same classes completes its own functions only: the hash
    # is refused again.
    geq._ensure_functions("HoldsEqOnly", ctx, CALL)
    with pytest.raises(ValueError) as again:
        ghash._ensure_hash_functions("HoldsEqOnly", ctx, CALL)
    assert str(again.value) == str(caught.value)
    assert not any(name.startswith("_qv_hash") for name in program.registered)


def test_list_helper_chains_are_made_lowest_first_and_registered_at_once():
    program, ctx = planned(Leaf)
    assert ghash._ensure_prim_list_fn("int", 1, ctx, None) == "_qv_hash_list1__int"
    assert ghash._ensure_prim_nested_fn(("int", 3, False, None), ctx, CALL) == (
        "_qv_hash_list3__int")
    assert ghash._ensure_prim_list_fn("int", 3, ctx, None) == "_qv_hash_list3__int"
    assert ghash._ensure_nested_list_fn(("Leaf", 3, True, "Leaf"), ctx, CALL) == (
        "_qv_hash_list3_opt__Leaf")
    assert program.registered == [
        "_qv_hash_list1__int", "_qv_hash_list2__int", "_qv_hash_list3__int",
        "_qv_hash__Leaf", "_qv_hash_list_opt__Leaf",
        "_qv_hash_list2_opt__Leaf", "_qv_hash_list3_opt__Leaf",
    ]


# ---- lowering ----------------------------------------------------------------------------


@dataclass
class P:
    x: int


OPERANDS = {
    "n": INT, "x": FLOAT, "t": BOOL, "p": obj("P", none=True), "ps": obj("P", 1, True),
    "grid": T("Int", "", 2), "prows": obj("P", 2), "u": obj("Tagged"),
    "uo": obj("Tagged", none=True), "uos": obj("Tagged", 1, True), "urows": obj("Tagged", 2, True),
    "c": T("Enum", "Color"), "cs": T("Enum", "Color", 1),
    "arr": {**obj("QV!NDArray"), "ndarray_dtype": "float64"}, "g": obj("QV!QVNativeGenerator"),
}


def context(register=True):
    return planned(P, Tagged, params=list(OPERANDS.items()), register=register)


def compile_deep_hash(ctx, text):
    return ghash.compile_deep_hash_call(
        ast.parse(text, mode="eval").body, lambda n: compile_expression(n, ctx), ctx.get_temp,
        None, ctx.temp_types, None, "f", None, None, ctx)


def deep_hash_of(text):
    program, ctx = context()
    result = compile_deep_hash(ctx, text)
    return program, ctx, result, ctx.current_block.instructions


@pytest.mark.parametrize("operand, builtin", [
    ("n", "QV!tarnivex.hash_mix"),
    ("t", "QV!tarnivex.hash_mix"),
    ("x", "QV!tarnivex.hash_mix_float"),
])
def test_a_primitive_is_mixed_into_zero_by_one_builtin_call(operand, builtin):
    program, ctx, result, instructions = deep_hash_of(f"deep_hash({operand})")
    load, call = instructions
    assert load["op"] == "LOAD_CONST" and program._constant_registry.int_constants[
        load["const_index"]] == 0
    assert call["op"] == "CALL_BI"
    assert program._constant_registry.string_constants[call["builtin_method_name_index"]] == builtin
    assert call["arg_temps"] == [load["temp"], list(OPERANDS).index(operand)]
    assert result == call["result_temps"]
    assert ctx.temp_types[result[0]] == {**T("Int"), "storage_class": "ssa"}


@pytest.mark.parametrize("operand, function", [
    ("p", "_qv_hash__P"),
    ("ps", "_qv_hash_list_opt__P"),
    ("u", "_qv_hash__Tagged"),
    ("grid", "_qv_hash_list2__int"),
    ("prows", "_qv_hash_list2__P"),
])
def test_objects_and_lists_call_their_generated_hash_function(operand, function):
    program, ctx, result, instructions = deep_hash_of(f"deep_hash({operand})")
    (call,) = instructions
    assert call["op"] == "CALL" and called(program, call) == function
    assert call["arg_temps"] == [list(OPERANDS).index(operand)]
    assert ctx.temp_types[result[0]]["eo_runtime_type"] == "Int"


UNSUPPORTED = ("unsupported operand type for deep_hash — supported: user dataclass instances, "
               "int/bool/float, and (nested) lists of these")


@pytest.mark.parametrize("text, reason", [
    ("deep_hash(x=n)", "deep_hash does not support keyword arguments"),
    ("deep_hash()", "deep_hash expects exactly 1 argument, got 0"),
    ("deep_hash(n, x)", "deep_hash expects exactly 1 argument, got 2"),
    ("deep_hash(None)", UNSUPPORTED),
    ("deep_hash(c)", UNSUPPORTED),
    ("deep_hash(cs)", UNSUPPORTED),
    ("deep_hash(arr)", UNSUPPORTED),
    ("deep_hash(g)", UNSUPPORTED),
    ("deep_hash(uo)", "'Tagged' defines __eq__/__hash__, whose parameters are non-nullable — "
                      "but the operand here is Optional. Guard with 'is None' first"),
    ("deep_hash(uos)", "list['Tagged | None'] cannot be hashed: 'Tagged' defines "
                       "__eq__/__hash__, whose parameters are non-nullable. Use non-nullable "
                       "elements"),
    ("deep_hash(urows)", "nested list of 'Tagged | None' cannot be hashed: 'Tagged' defines "
                         "__eq__/__hash__, whose parameters are non-nullable. Use non-nullable "
                         "elements"),
])
def test_deep_hash_refusals(text, reason):
    with pytest.raises(ValueError) as caught:
        deep_hash_of(text)
    assert str(caught.value) == f"In function 'f': Cannot compile deep_hash here: {reason}."


def test_deep_hash_needs_a_registration_callback_even_for_a_literal():
    program, ctx = context(register=False)
    with pytest.raises(ValueError) as caught:
        compile_deep_hash(ctx, "deep_hash(3)")
    assert str(caught.value) == ("In function 'f': Cannot compile deep_hash here: deep_hash "
                                 "requires a Program compilation context.")
    assert ctx.current_block is None


# ---- end to end --------------------------------------------------------------------------

MODEL = """
import enum
from dataclasses import dataclass, field
from typing import Optional
from tarnivex.modelling import deep_hash

class Kind(enum.Enum):
    SMALL = 1
    LARGE = 2

@dataclass
class Point:
    x: int
    y: float

@dataclass
class Shape:
    kind: Kind
    corner: Optional[Point]
    points: list[Point]
    weights: list[list[float]]
    ring: Optional["Shape"] = None
    tag: float = field(default=0.0, compare=False)

@dataclass
class Tagged:
    t: int

    def __eq__(self, other: "Tagged") -> bool:
        return self.t == other.t

    def __hash__(self) -> int:
        return self.t

def f(a: Shape, xs: list[Point], grid: list[list[int]], x: float, n: int,
      b: bool) -> tuple[int, int, int, int, int, int]:
    return deep_hash(a), deep_hash(xs), deep_hash(grid), deep_hash(x), deep_hash(n), deep_hash(b)
"""


def test_compiled_deep_hash_agrees_with_the_modelling_deep_hash():
    program = compile_model(MODEL)
    function = compiled(program, "f")
    assert [called(program, i) for i in function.instructions if i["op"] == "CALL"] == [
        "_qv_hash__Shape", "_qv_hash_list__Point", "_qv_hash_list2__int"]
    assert generated(program) == sorted([
        "_qv_hash_body__Shape", "_qv_hash__Shape", "_qv_hash__Point", "_qv_hash_list__Point",
        "_qv_hash_list1__float", "_qv_hash_list2__float", "_qv_hash_list1__int",
        "_qv_hash_list2__int"])

    module = ghash._module_for(program._dataclass_registry)
    Point, Shape = module.Point, module.Shape
    Kind = Shape.__annotations__["kind"]
    shape = Shape(Kind.LARGE, None, [Point(1, 2.5), Point(-3, -0.0)], [[1.0, 0.25], []],
                  Shape(Kind.SMALL, Point(0, 1e300), [], [[]]), tag=3.0)
    values = (shape, [Point(7, 0.5)], [[1, 2], [], [3]], 3.5, -12, True)
    assert execute(function, *values) == tuple(deep_hash(v) for v in values)


def test_a_second_hash_of_a_shape_only_calls_what_the_first_made():
    program = compile_model(TAGGED_MODEL + "\ndef g(t: Tagged) -> int:\n"
                                           "    return deep_hash(t)\n")
    assert [i["op"] for i in compiled(program, "g").instructions] == ["CALL", "RETURN"]
    assert generated(program) == ["_qv_eq__Tagged", "_qv_hash__Tagged"]
