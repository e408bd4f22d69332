"""Generated equality: operand shapes and names, the source templates, the
synthetic modules, planning, and the lowering of `==` / `!=` between user
objects and lists of them."""

import ast
import gc
import inspect
import linecache
import sys
from dataclasses import dataclass, field
from typing import Optional

import numpy as np
import pytest
from numpy.typing import NDArray

from support.compiling import compile_model
from support.executing import execute
from support.generated_models import (A, B, R, TAGGED_MODEL, Arrays, Generators, Leaf, NestedTagged,
                                      Node, OptTagged, Shades, Tagged, TaggedOpts, WithArray,
                                      WithGenerator, called, compiled, generated, lines, obj,
                                      planned)
from support.records import INT, T
from support.registries import registered
from tarnivex.interpreter import eq_guard
from tarnivex.interpreter import generated_eq as geq
from tarnivex.interpreter import generated_hash as ghash
from tarnivex.interpreter.ast_extraction import extract_function_source_and_ast
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.program import Program

NODE = ast.parse("p == q", mode="eval").body


# ---- classes ---------------------------------------------------------------------------


@dataclass
class Person:
    age: int


@dataclass
class Part:
    weight: float


@dataclass
class Item:
    count: int
    owner: Optional[Person]
    parts: list[Part]
    hidden: NDArray[np.float64] = field(compare=False)


@dataclass
class Grid:
    cells: list[list[list[int]]]
    rows: list[list[Optional[Part]]]


# ---- operand shapes and names --------------------------------------------------------


@pytest.mark.parametrize("type_record, kind, spec", [
    (obj("P"), ("obj", "P", False), None),
    (obj("P", none=True), ("obj", "P", True), None),
    (obj("P", 1, none=True), ("objlist", "P", True), None),
    (obj("P", 3, none=True), (None, "", False), ("P", 3, True, "P")),
    (T("Int", "", 2, True), (None, "", False), ("int", 2, False, None)),
    (T("Float", "", 2), (None, "", False), ("float", 2, False, None)),
    (T("Int", "", 1), (None, "", False), None),
    (obj("QV!NoneType"), (None, "", False), None),
    (obj("QV!NDArray", 2), (None, "", False), None),
    (obj("QV!EmptyList", 2), (None, "", False), None),
    (obj("QV!Generator"), (None, "", False), None),
    (T("Enum", "Color", 2), (None, "", False), None),
    (T("Union"), (None, "", False), None),
])
def test_operand_kinds_and_nested_list_specs(type_record, kind, spec):
    assert geq._operand_kind(type_record) == kind
    assert geq._nested_list_spec(type_record) == spec


def test_names_of_generated_functions():
    assert (geq.EQ_PREFIX, geq.EQ_BODY_PREFIX, geq.LIST_EQ_PREFIX, geq.LIST_EQ_OPT_PREFIX) == (
        "_qv_eq__", "_qv_eq_body__", "_qv_eq_list__", "_qv_eq_list_opt__")
    assert geq._list_base_name("C", False) == "_qv_eq_list__C"
    assert geq._list_base_name("C", True) == "_qv_eq_list_opt__C"
    assert geq._nested_list_base_name("int", 2, False) == "_qv_eq_list2__int"
    assert geq._nested_list_base_name("C", 3, True) == "_qv_eq_list3_opt__C"
    assert ghash._prim_list_base_name("int", 12) == "_qv_hash_list12__int"
    assert ghash._nested_list_base_name("Node", 2, True) == "_qv_hash_list2_opt__Node"
    assert ghash._list_base_name("C", True) == "_qv_hash_list_opt__C"
    assert ghash._PRIM_NAME == {"Int": "int", "Bool": "bool", "Float": "float"}


# ---- source templates ------------------------------------------------------------------


def test_the_class_body_compares_the_compared_fields_in_declaration_order():
    registry = registered(Item)
    assert geq._build_class_eq_source("Item", registry) == lines(
        (0, 'def _qv_eq__Item(a: "Item | None", b: "Item | None") -> bool:'),
        (1, "if a is None or b is None:"),
        (2, "return a is None and b is None"),
        (1, "if a is b:"),
        (2, "return True"),
        (1, "if a.count != b.count:"),
        (2, "return False"),
        (1, "if not _qv_eq__Person(a.owner, b.owner):"),
        (2, "return False"),
        (1, "if not _qv_eq_list__Part(a.parts, b.parts):"),
        (2, "return False"),
        (1, "return True"),
    )
    assert geq._build_class_eq_source("Grid", registered(Grid), "_qv_eq_body__Grid") == lines(
        (0, 'def _qv_eq_body__Grid(a: "Grid | None", b: "Grid | None") -> bool:'),
        (1, "if a is None or b is None:"),
        (2, "return a is None and b is None"),
        (1, "if a is b:"),
        (2, "return True"),
        (1, "if not _qv_eq_list3__int(a.cells, b.cells):"),
        (2, "return False"),
        (1, "if not _qv_eq_list2_opt__Part(a.rows, b.rows):"),
        (2, "return False"),
        (1, "return True"),
    )


def test_delegator_wrapper_and_list_templates():
    assert geq._build_user_delegator_source("T", False) == lines(
        (0, 'def _qv_eq__T(a: "T", b: "T") -> bool:'), (1, "return a.__eq__(b)"))
    guarded_call = [(1, "_qv_eq_guard_enter()"), (1, "result = {}"),
                    (1, "_qv_eq_guard_leave()"), (1, "return result")]

    def guarded(header, call):
        return lines((0, header), *[(i, t.format(call)) for i, t in guarded_call])

    assert geq._build_user_delegator_source("T", True) == guarded(
        'def _qv_eq__T(a: "T", b: "T") -> bool:', "a.__eq__(b)")
    assert geq._build_guard_wrapper_source("N") == guarded(
        'def _qv_eq__N(a: "N | None", b: "N | None") -> bool:', "_qv_eq_body__N(a, b)")
    assert geq._build_list_eq_source("C", True) == lines(
        (0, 'def _qv_eq_list_opt__C(la: "list[C | None]", lb: "list[C | None]") -> bool:'),
        (1, "if len(la) != len(lb):"),
        (2, "return False"),
        (1, "for i in range(len(la)):"),
        (2, "ea = la[i]"),
        (2, "eb = lb[i]"),
        (2, "if ea is eb:"),
        (3, "continue"),
        (2, "if not _qv_eq__C(ea, eb):"),
        (3, "return False"),
        (1, "return True"),
    )
    assert geq._build_list_eq_source("C", False).startswith(
        'def _qv_eq_list__C(la: "list[C]", lb: "list[C]") -> bool:\n')
    assert geq._build_nested_list_source("C", 2, True) == lines(
        (0, 'def _qv_eq_list2_opt__C(la: "list[list[C | None]]", '
            'lb: "list[list[C | None]]") -> bool:'),
        (1, "if len(la) != len(lb):"),
        (2, "return False"),
        (1, "for i in range(len(la)):"),
        (2, "ea = la[i]"),
        (2, "eb = lb[i]"),
        (2, "if ea is eb:"),
        (3, "continue"),
        (2, "if ea != eb:"),
        (3, "return False"),
        (1, "return True"),
    )


@dataclass
class Empty:
    skipped: NDArray[np.float64] = field(compare=False)


@pytest.mark.parametrize("cls, message", [
    (OptTagged, "field 'OptTagged.t' is Optional['Tagged'] and 'Tagged' defines __eq__, whose "
                "parameters are non-nullable; make the field non-nullable or mark it "
                "dataclasses.field(compare=False)"),
    (TaggedOpts, "field 'TaggedOpts.ts' is list['Tagged | None'] and 'Tagged' defines __eq__, "
                 "whose parameters are non-nullable; use non-nullable elements or mark it "
                 "dataclasses.field(compare=False)"),
    (WithArray, "field 'WithArray.arr' is an ndarray (not comparable with ==/!=); mark it "
                "dataclasses.field(compare=False) to exclude it from equality"),
    (WithGenerator, "field 'WithGenerator.rng' has built-in object type 'QV!QVNativeGenerator', "
                    "which generated equality does not support; mark it "
                    "dataclasses.field(compare=False) to exclude it from equality"),
    (Shades, "field 'Shades.shades' is a nested list of an unsupported element type (not "
            "comparable with ==/!=); mark it dataclasses.field(compare=False) to exclude it "
            "from equality"),
    (NestedTagged, "field 'NestedTagged.ts' is a nested list of 'Tagged | None' and 'Tagged' "
                   "defines __eq__, whose parameters are non-nullable; use non-nullable "
                   "elements or mark it dataclasses.field(compare=False)"),
    # A flat list of arrays or generators is refused like the scalar field:
    # a plain list comparison would fail on arrays or compare generators by
    # identity.
    (Arrays, "field 'Arrays.arrays' is a list of ndarrays (not comparable with ==/!=); mark it "
             "dataclasses.field(compare=False) to exclude it from equality"),
    (Generators, "field 'Generators.rngs' is a list of built-in object type "
                 "'QV!QVNativeGenerator', which generated equality does not support; mark it "
                 "dataclasses.field(compare=False) to exclude it from equality"),
])
def test_fields_that_cannot_be_compared_are_refused(cls, message):
    with pytest.raises(ValueError) as caught:
        geq._build_class_eq_source(cls.__name__, registered(cls))
    assert str(caught.value) == message


def test_a_class_without_compared_fields_and_the_user_eq_precondition():
    # Two objects without compared fields are equal, as the host finds them.
    assert geq._build_class_eq_source("Empty", registered(Empty)) == lines(
        (0, 'def _qv_eq__Empty(a: "Empty | None", b: "Empty | None") -> bool:'),
        (1, "if a is None or b is None:"),
        (2, "return a is None and b is None"),
        (1, "if a is b:"),
        (2, "return True"),
        (1, "return True"),
    )
    with pytest.raises(AssertionError):
        geq._build_class_eq_source("Tagged", registered(Tagged))


class CraftedRegistry:
    """A registry double whose classes carry names no Python source could."""

    def __init__(self, fields):
        self.fields = fields

    def has_user_eq(self, name):
        return False

    def class_fields(self, name):
        return self.fields


@pytest.mark.parametrize("render, message", [
    (lambda: geq._build_class_eq_source("P(a, b):\n    pass\ndef x", CraftedRegistry([])),
     "class name 'P(a, b):\\n    pass\\ndef x' cannot be written into generated source, which "
     "takes only Python identifiers that are not keywords; rename the class"),
    (lambda: geq._build_list_eq_source("None", False),
     "class name 'None' cannot be written into generated source, which takes only Python "
     "identifiers that are not keywords; rename the class"),
    (lambda: geq._build_class_eq_source("P", CraftedRegistry([("x, __import__('os')", INT)])),
     "field name \"x, __import__('os')\" of class 'P' cannot be written into generated source, "
     "which takes only Python identifiers that are not keywords; rename the field or mark it "
     "dataclasses.field(compare=False)"),
    (lambda: geq._build_nested_list_source("int]]\"", 2, False),
     "element name 'int]]\"' cannot be written into generated source, which takes only Python "
     "identifiers that are not keywords"),
    (lambda: ghash._build_class_hash_source("class", CraftedRegistry([])),
     "class name 'class' cannot be written into generated source, which takes only Python "
     "identifiers that are not keywords; rename the class"),
    (lambda: geq._build_class_eq_source("P", CraftedRegistry([]), "f(): pass\nimport os\ndef g"),
     "function name 'f(): pass\\nimport os\\ndef g' cannot be written into generated source, "
     "which takes only Python identifiers that are not keywords"),
    (lambda: geq._build_user_delegator_source("len", False),
     "class 'len' has the name of the built-in 'len', which generated equality and hash "
     "functions use and which the class would replace there; rename the class"),
])
def test_only_identifiers_are_written_into_generated_source(render, message):
    with pytest.raises(ValueError) as caught:
        render()
    assert str(caught.value) == message


def test_rendering_is_pure_and_skips_fields_that_are_not_compared():
    registry = registered(Item)
    first = geq._build_class_eq_source("Item", registry)
    assert geq._build_class_eq_source("Item", registry) == first
    assert "hidden" not in first


# ---- reference semantics ---------------------------------------------------------------


@dataclass
class Tree:
    name: int
    leaf: Optional[Leaf]
    kids: list[Optional[Leaf]]
    grid: list[list[Leaf]]
    ints: list[list[int]]
    other: Optional["Tree"] = None


def test_generated_functions_agree_with_dataclass_equality_as_plain_python():
    # The materialised functions are ordinary host functions: run them on
    # pairs that dataclass equality tells apart or not.
    program, ctx = planned(Tree)
    geq._ensure_functions("Tree", ctx, NODE)
    eq = geq._module_for(program._dataclass_registry)._qv_eq__Tree

    def tree(**changes):
        values = dict(name=1, leaf=Leaf(0.5), kids=[None, Leaf(2.0)], grid=[[Leaf(1.0)], []],
                      ints=[[1, 2], [3]], other=None)
        return Tree(**{**values, **changes})

    variants = [tree(), tree(name=2), tree(leaf=None), tree(leaf=Leaf(0.25)),
                tree(kids=[Leaf(2.0), None]), tree(kids=[None]),
                tree(grid=[[Leaf(1.0)], [Leaf(1.0)]]),
                tree(ints=[[1, 2], [4]]), tree(other=tree()), tree(other=tree(name=5))]
    for left in variants:
        for right in variants + [tree(other=tree())]:
            assert eq(left, right) == (left == right)
    assert eq(None, None) and not eq(tree(), None)
    same = tree()
    same.other = same
    assert eq(same, same)


# ---- synthetic modules and materialisation -------------------------------------------------


def test_one_module_of_each_kind_per_registry_removed_with_the_registry():
    registry, other = DataclassRegistry(), DataclassRegistry()
    module = geq._module_for(registry)
    assert geq._module_for(registry) is module is registry._generated_eq_module
    name = module.__name__
    assert name == f"_qv_generated_eq_{id(registry):x}" and sys.modules[name] is module
    assert module.__doc__ == "Generated equality functions (tarnivex.interpreter.generated_eq)."
    assert [k for k in vars(module) if k.startswith("_qv")] == [
        "_qv_eq_guard_enter", "_qv_eq_guard_leave"]
    assert module._qv_eq_guard_enter is eq_guard.eq_guard_enter
    hash_module = ghash._module_for(registry)
    assert hash_module.__name__ == f"_qv_generated_hash_{id(registry):x}"
    assert hash_module.__doc__ == "Generated hash functions (tarnivex.interpreter.generated_hash)."
    assert [k for k in vars(hash_module) if k.startswith("_qv")] == [
        "_qv_hash_mix", "_qv_hash_mix_float", "_qv_eq_guard_enter", "_qv_eq_guard_leave"]
    assert geq._module_for(other).__name__ != name
    assert eq_guard.eq_guard_enter() == eq_guard.eq_guard_leave() == 0.0

    hash_name = hash_module.__name__
    del sys.modules[hash_name]  # removed already: the finaliser does not mind
    del registry, module, hash_module
    gc.collect()
    assert name not in sys.modules and hash_name not in sys.modules


def test_materialised_functions_show_their_source_under_their_generated_file_name():
    module = geq._module_for(DataclassRegistry())
    source = geq._build_list_eq_source("C", False)
    function = geq._materialize(source, "_qv_eq_list__C", module)
    assert getattr(module, "_qv_eq_list__C") is function
    assert inspect.getsource(function) == source
    assert function.__code__.co_filename == "<tarnivex-generated-eq:_qv_eq_list__C>"
    func_ast, source_lines, filename = extract_function_source_and_ast(function)
    assert func_ast.name == "_qv_eq_list__C" and source_lines == source.splitlines()
    hashed = geq._materialize(ghash._build_prim_list_source("int", 1), "_qv_hash_list1__int",
                              module)
    assert hashed.__code__.co_filename == "<tarnivex-generated-eq:_qv_hash_list1__int>"
    # The same text in another program's module: a function of that module,
    # which reads its names there.
    other = geq._module_for(DataclassRegistry())
    again = geq._materialize(source, "_qv_eq_list__C", other)
    assert again is not function and getattr(other, "_qv_eq_list__C") is again
    assert again.__globals__ is vars(other) and function.__globals__ is vars(module)
    assert inspect.getsource(again) == source

    with pytest.raises(KeyError):
        geq._materialize("x = 1\n", "_qv_eq__Missing", module)
    assert linecache.cache["<tarnivex-generated-eq:_qv_eq__Missing>"][2] == ["x = 1\n"]


# ---- planning --------------------------------------------------------------------------


def test_planning_materialises_everything_then_registers_in_that_order():
    program, ctx = planned(R)
    assert geq._reachable_classes("R", program._dataclass_registry) == ["R", "B", "A"]
    assert geq._ensure_functions("R", ctx, NODE) == "_qv_eq__R"
    assert program.registered == ["_qv_eq__R", "_qv_eq_list__B", "_qv_eq__B", "_qv_eq__A"]
    module = geq._module_for(program._dataclass_registry)
    assert (module.R, module.A, module.B) == (R, A, B)
    # Made once per program: a second request renders, finds and registers nothing.
    assert geq._ensure_functions("R", ctx, NODE) == "_qv_eq__R"
    assert geq._ensure_functions("B", ctx, NODE, False) == "_qv_eq_list__B"
    assert len(program.registered) == 4
    assert geq._ensure_functions("B", ctx, NODE, True) == "_qv_eq_list_opt__B"
    assert program.registered[4:] == ["_qv_eq_list_opt__B"]


@dataclass
class Holder:
    tagged: Tagged
    node: Node
    grid: Grid


def test_each_class_gets_the_form_its_facts_choose():
    program, ctx = planned(Holder)
    geq._ensure_functions("Holder", ctx, NODE)
    # Tagged: only its delegator (its array field is never walked); Node reaches
    # a cycle: body, then guard wrapper; Grid: nested-list functions of levels 2
    # and up, for its int cube and its rows of nullable parts.
    # Holder reaches Node's cycle, so it is guarded too.
    assert program.registered == [
        "_qv_eq_body__Holder", "_qv_eq__Holder",
        "_qv_eq__Grid", "_qv_eq_list2__int", "_qv_eq_list3__int", "_qv_eq_list2_opt__Part",
        "_qv_eq__Part",
        "_qv_eq_body__Node", "_qv_eq__Node",
        "_qv_eq__Tagged",
    ]
    module = geq._module_for(program._dataclass_registry)
    assert inspect.getsource(module._qv_eq__Tagged) == geq._build_user_delegator_source(
        "Tagged", False)
    assert inspect.getsource(module._qv_eq__Node) == geq._build_guard_wrapper_source("Node")


def test_nested_list_functions_are_made_lowest_first_and_once():
    program, ctx = planned(Part)
    spec = ("Part", 3, True, "Part")
    assert geq._ensure_nested_list_fn(spec, ctx, NODE) == "_qv_eq_list3_opt__Part"
    assert program.registered == ["_qv_eq__Part", "_qv_eq_list2_opt__Part",
                                  "_qv_eq_list3_opt__Part"]
    assert geq._ensure_nested_list_fn(("Part", 4, True, "Part"), ctx, NODE) == (
        "_qv_eq_list4_opt__Part")
    assert program.registered[3:] == ["_qv_eq_list4_opt__Part"]


@dataclass
class Around:
    """Reaches R's classes, a cycle (Node), a class with a user __eq__
    (Tagged) and nested lists of another class."""

    r: R
    nodes: list[Node]
    tagged: Tagged
    rows: list[list[Optional[Leaf]]]


# Requests of both kinds: the class, then the flat-list function of each
# element nullability.
KINDS = {"eq": (geq._ensure_functions, geq._module_for),
         "hash": (ghash._ensure_hash_functions, ghash._module_for)}
REQUESTS = [(name, want_list) for name in ("Around", "R", "B", "Holder", "Node", "Part")
            for want_list in (None, False, True)]


def made_by(kind, requests):
    """What requests made in one program, in the given order: the names they
    returned, and each generated function's source."""
    ensure, module_for = KINDS[kind]
    program, ctx = planned(Around, Holder)
    returned = [ensure(name, ctx, NODE, want_list) for name, want_list in requests]
    module = module_for(program._dataclass_registry)
    made = {name: inspect.getsource(getattr(module, name)) for name in program.registered}
    assert len(made) == len(program.registered)
    return returned, made


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("order", ["forward", "backward", "each alone"])
def test_what_planning_makes_does_not_depend_on_the_order_of_requests(kind, order):
    # Planned once per class: a later request passes over what an earlier one
    # completed, which must leave it with what it would have made alone.
    if order == "each alone":
        returned, made = [], {}
        for request in REQUESTS:
            names, functions = made_by(kind, [request])
            returned += names
            made.update(functions)
    else:
        requests = REQUESTS if order == "forward" else REQUESTS[::-1]
        returned, made = made_by(kind, requests)
        if order == "backward":
            returned.reverse()
    expected_returned, expected = made_by(kind, REQUESTS)
    assert returned == expected_returned
    assert made == expected


@dataclass
class Top:
    r: R
    rs: list[R]


def test_a_class_planned_once_is_not_walked_again():
    program, ctx = planned(Top)
    registry = program._dataclass_registry
    asked = set()
    # Read through the class: a bound method of the registry kept in its own
    # namespace would make a cycle that the collector cannot see.
    registry.class_fields = lambda name: (
        asked.add(name) or DataclassRegistry.class_fields(registry, name))

    geq._ensure_functions("R", ctx, NODE)
    assert asked == {"R", "B", "A"}
    asked.clear()
    geq._ensure_functions("Top", ctx, NODE)
    assert asked == {"Top"}
    asked.clear()
    for want_list in (None, False, True):
        geq._ensure_functions("Top", ctx, NODE, want_list)
        geq._ensure_functions("R", ctx, NODE, want_list)
    assert asked == set()
    # Hashing plans its own functions.
    ghash._ensure_hash_functions("Top", ctx, NODE)
    assert asked == {"Top", "R", "B", "A"}


@dataclass
class Outer:
    inner: WithArray


def test_a_refusal_names_the_compared_class_and_keeps_the_field_reason():
    program, ctx = planned(Outer)
    with pytest.raises(ValueError) as caught:
        geq._ensure_functions("Outer", ctx, NODE)
    assert str(caught.value) == (
        "In function 'f': Cannot compare 'Outer' with ==/!= (generated equality): "
        "field 'WithArray.arr' is an ndarray (not comparable with ==/!=); mark it "
        "dataclasses.field(compare=False) to exclude it from equality")
    assert isinstance(caught.value.__cause__, ValueError)
    assert program.registered == []


# ---- lowering ----------------------------------------------------------------------------


@dataclass
class P:
    x: int


@dataclass
class Q:
    y: int


@dataclass
class U:
    v: int

    def __eq__(self, other: "U") -> bool:
        return self.v == other.v


def operands():
    p, u = obj("P"), obj("U")
    p_or_none, u_or_none = obj("P", none=True), obj("U", none=True)
    return {
        "a": INT, "p": p, "p2": p, "po": p_or_none, "q": obj("Q"), "u": u, "u2": u,
        "uo": u_or_none, "ps": obj("P", 1), "ps2": obj("P", 1), "pos": obj("P", 1, True),
        "pos2": obj("P", 1, True), "us": obj("U", 1), "us2": obj("U", 1),
        "uos": obj("U", 1, True), "grid": T("Int", "", 2),
        "grid2": T("Int", "", 2), "fgrid": T("Float", "", 2),
        "cube": obj("P", 3, True), "cube2": obj("P", 3, True), "ugrid": obj("U", 2, True),
        "ugrid2": obj("U", 2, True),
    }


def compare(text):
    """Compiles one comparison over the operands above; returns the program,
    the context and the instructions emitted for it."""
    program, ctx = planned(P, Q, U, params=list(operands().items()))
    compile_expression(ast.parse(text, mode="eval").body, ctx, 1)
    return program, ctx, ctx.current_block.instructions


@pytest.mark.parametrize("text, function", [
    ("p == po", "_qv_eq__P"),
    ("u == u2", "_qv_eq__U"),
    ("ps == ps2", "_qv_eq_list__P"),
    ("pos == pos2", "_qv_eq_list_opt__P"),
    ("us == us2", "_qv_eq_list__U"),
    ("grid == grid2", "_qv_eq_list2__int"),
    ("cube == cube2", "_qv_eq_list3_opt__P"),
    ("p == q", None),
    ("p == None", None),
    ("a == a", None),
    ("grid == fgrid", None),
])
def test_comparisons_of_user_objects_call_their_generated_function(text, function):
    program, ctx, instructions = compare(text)
    if function is None:
        assert "CALL" not in [i["op"] for i in instructions]
        return
    (call,) = instructions
    assert called(program, call) == function
    assert call["arg_temps"] == [list(operands()).index(n) for n in text.split(" == ")]
    assert ctx.temp_types[call["result_temps"][0]]["eo_runtime_type"] == "Bool"


def test_not_equal_negates_the_call_and_one_operand_may_stand_on_both_sides():
    program, ctx, instructions = compare("p != p")
    call, negation = instructions
    assert call["op"] == "CALL" and call["arg_temps"] == [1, 1]
    assert negation == {"op": "NOT", "src_temp": call["result_temps"][0], "temp": negation["temp"]}
    assert ctx.temp_types[negation["temp"]] == T("Bool")


ONE = ("'U' defines __eq__, whose 'other' is non-nullable — comparing against a None literal "
       "would invoke it with None in CPython. Use 'is None' / 'is not None' instead.")
TWO = ("'U' defines __eq__ and cannot be compared to a different class ('{}'): CPython would "
       "invoke the user method with a foreign-class operand.")
THREE = ("'U' defines __eq__, whose parameters are non-nullable — but an operand here is "
         "Optional. Restructure so both operands are statically non-optional (e.g. guard with "
         "'is None' and iterate with while/locals), or compare identities with 'is'.")
FOUR = ("list['U | None'] cannot be compared: 'U' defines __eq__, whose parameters are "
        "non-nullable. Use non-nullable elements.")
FIVE = ("nested list of 'U | None' cannot be compared: 'U' defines __eq__, whose parameters "
        "are non-nullable. Use non-nullable elements.")


@pytest.mark.parametrize("text, reason", [
    ("u == None", ONE),
    ("None != u", ONE),
    ("u == p", TWO.format("P")),
    ("p == u", TWO.format("P")),
    ("u == uo", THREE),
    ("uo == a", THREE),
    ("us == uos", FOUR),
    ("us == po", FOUR),
    ("ugrid == ugrid2", FIVE),
])
def test_comparisons_that_would_call_a_user_eq_with_what_it_does_not_take(text, reason):
    with pytest.raises(ValueError) as caught:
        compare(text)
    assert str(caught.value) == f"In function 'f': Cannot compare with ==/!= here: {reason}"


def test_without_a_registration_callback_equality_declines_even_where_it_would_refuse():
    program, ctx = planned(U, params=[("uo", obj("U", none=True)), ("u", obj("U"))],
                           register=False)
    assert geq.compile_object_equality(NODE, ast.Eq(), 0, 1, obj("U", none=True), obj("U"),
                                       ctx) is None
    assert ctx.current_block is None


# ---- end to end --------------------------------------------------------------------------

POINTS = """
from dataclasses import dataclass

@dataclass
class Point:
    x: int
    y: float

def f(p: Point, q: Point | None) -> bool:
    return p == q

def g(p: Point, q: Point) -> bool:
    return p != q
"""


def test_generated_equality_compiles_once_per_program_like_a_user_function():
    program = compile_model(POINTS)
    assert called(program, compiled(program, "f").only("CALL")) == "_qv_eq__Point"
    assert [i["op"] for i in compiled(program, "g").instructions] == ["CALL", "NOT", "RETURN"]
    assert generated(program) == ["_qv_eq__Point"]
    body = compiled(program, "_qv_eq__Point")
    assert body.signature["inputs"] == [obj("Point", none=True)] * 2
    assert body.signature["outputs"] == [T("Bool")]
    assert [i["op"] for i in body.instructions if i["op"] in ("LOAD_FIELD", "NE")] == [
        "LOAD_FIELD", "LOAD_FIELD", "NE"] * 2


@dataclass
class Good:
    x: int


@dataclass
class Both:
    bad: WithArray
    good: Good


def test_a_refused_request_leaves_nothing_behind_that_a_later_one_would_skip():
    program, ctx = planned(Both, params=[("a", obj("Good")), ("b", obj("Good"))])
    # The walk visits Both, Good, WithArray: the functions of Both and Good are
    # materialised before WithArray's array field is refused.
    with pytest.raises(ValueError, match="Cannot compare 'Both' with ==/!= "):
        geq._ensure_functions("Both", ctx, NODE)
    module = geq._module_for(program._dataclass_registry)
    assert not hasattr(module, "_qv_eq__Good") and not hasattr(module, "_qv_eq__Both")
    assert program.registered == []

    (result,) = compile_expression(ast.parse("a == b", mode="eval").body, ctx, 1)
    assert called(program, ctx.current_block.instructions[0]) == "_qv_eq__Good"
    assert program.registered == ["_qv_eq__Good"]
    program._compile_pending()
    assert generated(program) == ["_qv_eq__Good"]
    # Nothing of a refused request counts as planned: it is refused again,
    # though a class it reaches is complete now.
    with pytest.raises(ValueError, match="Cannot compare 'Both' with ==/!= "):
        geq._ensure_functions("Both", ctx, NODE)
    assert program.registered == ["_qv_eq__Good"]


def test_a_failed_registration_rolls_back_what_was_not_registered():
    program, ctx = planned(R)
    registered = []

    def register_function(function, name):
        if name == "_qv_eq_list__B":
            raise ValueError("the driver refuses it")
        registered.append(name)
        program._register_generated_function(function, name)

    ctx.register_function = register_function
    with pytest.raises(ValueError, match="the driver refuses it"):
        geq._ensure_functions("R", ctx, NODE)
    module = geq._module_for(program._dataclass_registry)
    assert [name for name in vars(module) if name.startswith("_qv_eq_")] == [
        "_qv_eq_guard_enter", "_qv_eq_guard_leave", "_qv_eq__R"]
    assert geq._ensure_functions("A", ctx, NODE) == "_qv_eq__A"
    assert registered == ["_qv_eq__R", "_qv_eq__A"]


def test_a_request_made_while_another_registers_completes_nothing_of_that_one():
    # The nested request finds A's function materialised but not registered;
    # its registration then fails, so A is still to be made.
    program, ctx = planned(R)
    refused = {"_qv_eq__A"}

    def register_function(function, name):
        if name == "_qv_eq__R":
            assert geq._ensure_functions("A", ctx, NODE) == "_qv_eq__A"
        if name in refused:
            raise ValueError("the driver refuses it")
        program.registered.append(name)
        program._register_generated_function(function, name)

    ctx.register_function = register_function
    with pytest.raises(ValueError, match="the driver refuses it"):
        geq._ensure_functions("R", ctx, NODE)
    refused.clear()
    assert geq._ensure_functions("A", ctx, NODE) == "_qv_eq__A"
    assert program.registered == ["_qv_eq__R", "_qv_eq_list__B", "_qv_eq__B", "_qv_eq__A"]


def test_lists_whose_element_nullability_differs_are_not_compared_by_reference():
    with pytest.raises(ValueError) as caught:
        compare("ps == pos")
    assert str(caught.value) == (
        "In function 'f': Cannot compare list[Object(P)] and list[Object(P?)] with ==/!=: user "
        "objects compare field by field, and generated equality compares only lists whose "
        "elements are both nullable or both not. Declare both lists with the same element "
        "type.")


SHADOWING = """
from dataclasses import dataclass

@dataclass
class range:
    x: int

def f(a: range, b: range) -> bool:
    return a == b
"""


def test_a_class_named_like_a_builtin_of_generated_code_is_refused_before_it_is_entered():
    program = Program()
    with pytest.raises(ValueError) as caught:
        compile_model(SHADOWING, program=program)
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 2: Cannot compare 'range' with ==/!= (generated "
        "equality): class 'range' has the name of the built-in 'range', which generated "
        "equality and hash functions use and which the class would replace there; rename the "
        "class")
    assert "range" not in vars(geq._module_for(program._dataclass_registry))


def test_a_user_function_named_like_a_generated_function_is_refused():
    text = POINTS.replace("def g(p: Point, q: Point)", "def _qv_eq__Point(p: Point, q: Point)")
    with pytest.raises(ValueError) as caught:
        compile_model(text)
    assert str(caught.value).splitlines()[0] == (
        "In function 'f' (model.py), line 2: Cannot compare 'Point' with ==/!= (generated "
        "equality): the program has a function of its own named '_qv_eq__Point', which would "
        "be called in place of the generated function of that name; rename it (names "
        "beginning with '_qv_eq' or '_qv_hash' are reserved for generated functions)")


def test_a_registered_generated_function_is_not_made_again():
    # The driver may register a generated function itself (its symbol
    # resolver finds it in the synthetic module); planning then skips it.
    program, ctx = planned(A)
    module = geq._module_for(program._dataclass_registry)
    module.A = A
    function = geq._materialize(geq._build_class_eq_source("A", program._dataclass_registry),
                                "_qv_eq__A", module)
    program._register_generated_function(function, "_qv_eq__A")
    assert geq._ensure_functions("A", ctx, NODE) == "_qv_eq__A"
    assert program.registered == [] and module._qv_eq__A is function


SHAPES = """
from dataclasses import dataclass, field
from typing import Optional

@dataclass
class Point:
    x: int
    y: float

@dataclass
class Shape:
    name: int
    corner: Optional[Point]
    points: list[Optional[Point]]
    grid: list[list[Point]]
    tag: float = field(default=0.0, compare=False)

@dataclass
class Ring:
    value: int
    next: Optional["Ring"] = None

def f(a: Shape, b: Shape, r: Ring, s: Ring, g: list[list[Point]],
      h: list[list[Point]]) -> tuple[bool, bool, bool, bool]:
    return a == b, a != b, r == s, g != h
"""

def test_compiled_generated_equality_agrees_with_dataclass_equality():
    program = compile_model(SHAPES)
    function = compiled(program, "f")
    calls = [called(program, i) for i in function.instructions if i["op"] == "CALL"]
    assert calls == ["_qv_eq__Shape", "_qv_eq__Shape", "_qv_eq__Ring", "_qv_eq_list2__Point"]
    assert generated(program) == sorted([
        "_qv_eq__Shape", "_qv_eq_list2__Point", "_qv_eq_list_opt__Point", "_qv_eq__Point",
        "_qv_eq_list__Point", "_qv_eq_body__Ring", "_qv_eq__Ring"])
    # A class whose equality reaches a cycle is guarded.
    strings = program._constant_registry.string_constants
    assert [strings[i["builtin_method_name_index"]]
            for i in compiled(program, "_qv_eq__Ring").instructions if i["op"] == "CALL_BI"] == [
        "QV!tarnivex.eq_guard_enter", "QV!tarnivex.eq_guard_leave"]

    module = geq._module_for(program._dataclass_registry)
    Point, Shape, Ring = module.Point, module.Shape, module.Ring

    def shape(**changes):
        values = dict(name=1, corner=Point(1, 2.0), points=[None, Point(2, 0.5)],
                      grid=[[Point(3, 1.0)], []], tag=0.0)
        return Shape(**{**values, **changes})

    shapes = [shape(), shape(tag=9.0), shape(name=2), shape(corner=None),
              shape(points=[Point(2, 0.5), None]), shape(grid=[[Point(3, 1.5)], []])]
    rings = [Ring(1), Ring(1, Ring(2)), Ring(1, Ring(3))]
    for a in shapes:
        for b in shapes:
            for r in rings:
                result = execute(function, a, b, r, Ring(1, Ring(2)), a.grid, b.grid)
                assert result == (a == b, a != b, r == Ring(1, Ring(2)), a.grid != b.grid)


def test_a_user_eq_and_hash_are_called_by_their_delegators():
    program = compile_model(TAGGED_MODEL, "f")
    assert [called(program, i) for i in compiled(program, "f").instructions
            if i["op"] == "CALL"] == [
        "_qv_eq__Tagged", "_qv_hash__Tagged"]
    for delegator, method in [("_qv_eq__Tagged", "Tagged.__eq__"),
                              ("_qv_hash__Tagged", "Tagged.__hash__")]:
        (delegation,) = [i for i in compiled(program, delegator).instructions
                         if i["op"] == "CALL"]
        assert called(program, delegation) == method
