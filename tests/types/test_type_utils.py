"""Construction, copying, matching and classification of type records."""

import ast
import typing
from dataclasses import dataclass

import numpy as np
import pytest

from support.registries import registered
from tarnivex.interpreter import type_utils as tu
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.type_utils import make_type_info
from support.records import ARR, BOOL, EMPTY_LIT, FLOAT, GEN, INT, NONE_LIT, PT, T


REFUSAL = ("eo_can_be_none=True is only valid for user Object classes; got {}. Primitives, "
           "enums, and reserved QV! built-ins (generators, ndarrays, signalling types) are "
           "never noneable.")


# ---- make_type_info ----------------------------------------------------------


def test_make_type_info_builds_the_four_keys_in_order_and_optional_array_keys():
    record = make_type_info("Object", "Pt", 1, True)
    assert list(record.items()) == [("eo_runtime_type", "Object"), ("instance_type", "Pt"),
                                    ("list_level", 1), ("eo_can_be_none", True)]
    assert make_type_info("Int") == INT
    array = make_type_info("Object", "QV!NDArray", ndarray_dtype="int64", ndarray_rank=1)
    assert array == T("Object", "QV!NDArray", ndarray_dtype="int64", ndarray_rank=1)
    assert "ndarray_rank" not in make_type_info("Object", "QV!NDArray", ndarray_dtype="int64")


def test_make_type_info_stores_arguments_unchanged():
    record = make_type_info("Object", "Pt", 1, 1)
    assert record["eo_can_be_none"] == 1 and type(record["eo_can_be_none"]) is int


@pytest.mark.parametrize("runtime, instance, shown", [
    ("Int", "", "Int/<primitive>"),
    ("Enum", "Color", "Enum/Color"),
    ("Object", "QV!Generator", "Object/QV!Generator"),
    ("Object", "QV!NoneType", "Object/QV!NoneType"),
])
def test_make_type_info_refuses_noneable_non_user_types(runtime, instance, shown):
    with pytest.raises(ValueError) as caught:
        make_type_info(runtime, instance, 0, True)
    assert str(caught.value) == REFUSAL.format(shown)


# ---- copying -----------------------------------------------------------------


def test_copy_type_info_with_storage_is_a_shallow_copy_keeping_every_key():
    members = [INT, FLOAT]
    source = {**T("Union"), "eo_union_members": members, "compare": False, "is_const": False}
    copy = tu.copy_type_info_with_storage(source)
    assert copy == {**source, "storage_class": "ssa"}
    assert copy["eo_union_members"] is members
    assert "storage_class" not in source
    assert tu.copy_type_info_with_storage(copy, "local")["storage_class"] == "local"


def test_copy_type_info_with_storage_none_removes_storage_class():
    assert tu.copy_type_info_with_storage({**INT, "storage_class": "local"}, None) == INT
    assert tu.copy_type_info_with_storage(INT, None) == INT


@pytest.mark.parametrize("source, expected", [
    ({**INT, "storage_class": "local", "compare": True, "is_const": False}, INT),
    ({**T("Int", level=1), "is_const": True}, {**T("Int", level=1), "is_const": True}),
    ({**T("Union"), "eo_union_members": [INT]}, T("Union")),
    ({**ARR, "storage_class": "ssa"}, ARR),
    ({"eo_runtime_type": "Float"}, FLOAT),
])
def test_extract_type_info(source, expected):
    result = tu.extract_type_info(source)
    assert result == expected
    assert list(result)[:4] == ["eo_runtime_type", "instance_type", "list_level",
                                "eo_can_be_none"]


def test_extract_type_info_requires_runtime_type():
    with pytest.raises(KeyError, match="eo_runtime_type"):
        tu.extract_type_info({"list_level": 1})


# ---- array keys and matching -------------------------------------------------


@pytest.mark.parametrize("record, key", [
    (ARR, ("QV!NDArray", "float64", 1)),
    (T("Object", "QV!NDArray", ndarray_dtype="int64"), ("QV!NDArray", "int64", 1)),
    (T("Object", "QV!NDArray"), ("QV!NDArray", "", 1)),
    ({**PT, "ndarray_dtype": "int64", "ndarray_rank": 3}, ("Pt", "", 0)),
    ({"eo_runtime_type": "Object"}, ("", "", 0)),
])
def test_array_key_normalisation(record, key):
    assert tu._object_identity_key(record) == key
    assert (tu._ndarray_dtype(record), tu._ndarray_rank(record)) == key[1:]


RANK_LESS_ARR = T("Object", "QV!NDArray", ndarray_dtype="float64")


@pytest.mark.parametrize("a, b, ignoring_const, exactly", [
    # Stored keys versus defaulted keys.
    (ARR, RANK_LESS_ARR, False, True),
    ({"eo_runtime_type": "Int"}, INT, False, True),
    ({**PT, "ndarray_dtype": "int64"}, PT, False, True),
    # Const, storage class, compare and union members are ignored by both.
    ({**T("Int", level=1), "is_const": True}, T("Int", level=1), True, True),
    ({**INT, "storage_class": "local", "compare": False}, INT, True, True),
    ({**T("Union"), "eo_union_members": [INT]}, {**T("Union"), "eo_union_members": [FLOAT]},
     True, True),
    # Real differences.
    (INT, BOOL, False, False),
    (PT, T("Object", "Pt", none=True), False, False),
    (T("Int", level=1), T("Int", level=2), False, False),
    (ARR, {**ARR, "ndarray_rank": 2}, False, False),
    ({"instance_type": ""}, {"instance_type": ""}, True, True),
])
def test_matching(a, b, ignoring_const, exactly):
    assert tu.types_match_ignoring_const(a, b) is ignoring_const
    assert tu.types_match_ignoring_const(b, a) is ignoring_const
    assert tu._types_match_exactly(a, b) is exactly
    assert tu._types_match_exactly(b, a) is exactly


# ---- predicates --------------------------------------------------------------

SCALAR_PREDICATES = ["is_scalar_int", "is_scalar_bool", "is_scalar_int_or_bool",
                     "is_scalar_float", "is_scalar_object", "is_scalar_enum",
                     "is_scalar_numeric", "is_list"]


@pytest.mark.parametrize("record, true_for", [
    (INT, {"is_scalar_int", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    (BOOL, {"is_scalar_bool", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    (FLOAT, {"is_scalar_float", "is_scalar_numeric"}),
    (PT, {"is_scalar_object"}),
    (NONE_LIT, {"is_scalar_object"}),
    (T("Enum", "Color"), {"is_scalar_enum"}),
    (T("Int", level=1), {"is_list"}),
    (T("Object", "QV!EmptyList", 2), {"is_list"}),
    ({"eo_runtime_type": "Int"}, {"is_scalar_int", "is_scalar_int_or_bool", "is_scalar_numeric"}),
    (T("Union"), set()),
])
def test_scalar_predicates(record, true_for):
    assert {name for name in SCALAR_PREDICATES if getattr(tu, name)(record)} == true_for


@pytest.mark.parametrize("name", SCALAR_PREDICATES[:-1])
def test_scalar_predicates_read_runtime_type_by_key_only_at_level_zero(name):
    with pytest.raises(KeyError, match="eo_runtime_type"):
        getattr(tu, name)({"list_level": 0})
    assert getattr(tu, name)({"list_level": 1}) is False
    assert tu.is_list({"list_level": 1}) is True


OBJECT_PREDICATES = ["object_certainly_not_none", "_is_user_defined_object", "is_builtin_object",
                     "is_empty_list_signalling_value", "is_none_signalling_value",
                     "is_placeholder_list_type"]


@pytest.mark.parametrize("record, true_for", [
    (PT, {"object_certainly_not_none", "_is_user_defined_object"}),
    (T("Object", "Pt", none=True), {"_is_user_defined_object"}),
    (T("Object", "Pt", 1), set()),
    (NONE_LIT, {"is_none_signalling_value"}),
    ({**NONE_LIT, "eo_can_be_none": True}, {"is_none_signalling_value"}),
    (EMPTY_LIT, {"object_certainly_not_none", "is_empty_list_signalling_value"}),
    (T("Object", "QV!EmptyList", 1), {"is_placeholder_list_type"}),
    (T("Object", "QV!NoneType", 2), {"is_placeholder_list_type"}),
    (GEN, {"object_certainly_not_none", "is_builtin_object"}),
    (T("Object", "QV!QVNativeGenerator", 1), {"is_builtin_object"}),
    (ARR, {"object_certainly_not_none"}),
    (T("Object"), {"object_certainly_not_none"}),
    (T("Enum", "Color"), set()),
    ({"instance_type": "QV!EmptyList", "list_level": 1}, set()),
])
def test_object_predicates(record, true_for):
    assert {name for name in OBJECT_PREDICATES if getattr(tu, name)(record)} == true_for


# ---- sortable_list_category --------------------------------------------------

def ordering_registry():
    @dataclass(order=True)
    class Pt:
        x: int
        y: int

    @dataclass
    class Box:
        pass

    registry = registered(Pt, Box)
    # A reason without text: no registration writes one; the rule still words it.
    registry._class_order_reason["Bag"] = ""
    return registry


ORDERING = ordering_registry()


@pytest.mark.parametrize("record, expected", [
    (T("Float", level=1), ("lf", None)),
    (T("Bool", level=1), ("lb", None)),
    (T("Int", level=1), ("li", None)),
    (T("Object", "Pt", 1), ("lo", None)),
    (T("Int", level=2), ("lln_i", None)),
    (T("Bool", level=2), ("lln_i", None)),
    (T("Float", level=2), ("lln_f", None)),
    (T("Object", "QV!Generator", 1), (None, "elements (QV!Generator) are not orderable")),
    (T("Object", "", 1), (None, "elements (object) are not orderable")),
    (T("Object", "Pt", 1, True),
     (None, "elements may be None ('Pt | None'); None cannot be ordered")),
    (T("Object", "Box", 1),
     (None, "its elements of type 'Box' are not orderable: 'Box' is not declared "
            "@dataclass(order=True)")),
    (T("Object", "Bag", 1), (None, "its elements of type 'Bag' are not orderable: it is not "
                                   "orderable")),
    (T("Object", "Unknown", 1), (None, "its elements of type 'Unknown' are not orderable: it "
                                       "is not orderable")),
    (T("Enum", "Color", 1), (None, "elements of runtime type Enum are not orderable")),
    (T("Object", "Pt", 2),
     (None, "elements are list[object]; list-of-object ordering is not yet supported")),
    (T("Enum", "Color", 2), (None, "elements are nested lists of Enum")),
    (T("Int", level=3), (None, "only list[list[numeric]] is sortable among nested lists "
                               "(deeper nesting is not comparable)")),
    (INT, (None, "only list[list[numeric]] is sortable among nested lists (deeper nesting is "
                 "not comparable)")),
])
def test_sortable_list_category(record, expected):
    assert tu.sortable_list_category(record, ORDERING) == expected


class AskedRegistry(DataclassRegistry):
    """Records the ordering questions it is asked."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def order_info(self, class_name):
        self.asked.append(("order_info", class_name))
        return super().order_info(class_name)

    def order_ineligibility_reason(self, class_name):
        self.asked.append(("order_ineligibility_reason", class_name))
        return super().order_ineligibility_reason(class_name)


def test_sortable_list_category_asks_the_registry_only_for_user_object_elements():
    registry = AskedRegistry()
    for record in (T("Int", level=1), T("Object", "Pt", 2), T("Object", "Pt", 1, True),
                   T("Object", "QV!Generator", 1)):
        tu.sortable_list_category(record, registry)
    assert registry.asked == []


# ---- is_temp_const -----------------------------------------------------------

@dataclass
class Frozen:
    x: int
    __tarniv_const__ = True


@dataclass
class Broken:
    rng: np.random.Generator
    __tarniv_const__ = True


CONSTNESS = registered(Frozen)
TEMPS = {
    0: {**ARR, "is_const": True, "storage_class": "ssa"},
    1: ARR,
    2: {**T("Object", "QV!NDArray", 1, ndarray_dtype="int64"), "is_const": True},
    3: T("Object", "QV!NDArray", 1, ndarray_dtype="int64"),
    4: T("Object", "Frozen"),
    5: PT,
    6: T("Object", "Broken"),
    7: {**T("Int", level=1), "is_const": True},
    8: {**INT, "is_const": True},
    9: {**GEN, "is_const": True},
    10: {**T("Enum", "Color"), "is_const": True},
    11: {**T("Object", "Frozen", 1), "is_const": False},
}


@pytest.mark.parametrize("temp, expected", [
    (0, True), (1, False), (2, True), (3, False), (4, True), (5, False), (6, False),
    (7, True), (8, False), (9, False), (10, False), (11, False), (99, False),
])
def test_is_temp_const(temp, expected):
    assert tu.is_temp_const(temp, TEMPS, CONSTNESS) is expected


def test_is_temp_const_without_registry_and_with_a_failing_one():
    assert tu.is_temp_const(4, TEMPS, None) is False
    assert tu.is_temp_const(4, TEMPS, object()) is False  # no is_class_const: AttributeError

    # A pending constness error answers false.
    broken = DataclassRegistry()
    with pytest.raises(ValueError, match="^Class 'Broken' is const"):
        broken.add_dataclasses([Broken])
    assert tu.is_temp_const(6, TEMPS, broken) is False

    class Exploding:
        def is_class_const(self, class_name):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        tu.is_temp_const(4, TEMPS, Exploding())


# ---- _unwrap_optional --------------------------------------------------------


class Pt:
    pass


@pytest.mark.parametrize("annotation, expected", [
    (int | None, (int, True)),
    (None | int, (int, True)),
    (typing.Optional[Pt], (Pt, True)),
    (typing.Union[None, Pt], (Pt, True)),
    (int, (int, False)),
    (list[int], (list[int], False)),
    (int | float, (int | float, False)),
    (int | float | None, (int | float | None, False)),
    (None, (None, False)),
])
def test_unwrap_optional(annotation, expected):
    assert tu._unwrap_optional(annotation) == expected


def test_module_surface():
    assert tu.__all__ == [
        "TypeInfo", "TempInfo", "extract_type_info", "copy_type_info_with_storage",
        "BOOL_TYPE_INFO", "make_type_info", "is_scalar_int", "is_scalar_bool",
        "is_scalar_int_or_bool", "is_scalar_float", "is_scalar_object", "is_scalar_numeric",
        "is_list", "is_temp_const", "find_common_type", "format_type_info",
        "object_certainly_not_none", "_types_match_exactly", "_is_user_defined_object",
        "is_builtin_object", "is_empty_list_signalling_value", "is_none_signalling_value",
        "is_placeholder_list_type", "raise_placeholder_list_type_error"]
    assert all(hasattr(tu, name) for name in tu.__all__)
    assert tu.NoneType is type(None)
    assert tu.BOOL_TYPE_INFO == BOOL


# ---- raise_placeholder_list_type_error ---------------------------------------

SOURCE = ["def f(xs):", "    for x in []:", "        pass"]
NODE = ast.parse("\n".join(SOURCE)).body[0].body[0]
PLACEHOLDER = T("Object", "QV!EmptyList", 1)
BARE = ("Cannot use list iteration with underspecified list type list[Object(QV!EmptyList)]. "
        "Please add a type annotation.")


@pytest.mark.parametrize("node, func_name, expected", [
    (None, None, BARE),
    (NODE, None, BARE),
    (None, "f", BARE),
    (NODE, "f", "In function 'f' (m.py), line 2: " + BARE
     + "\n  Line 1: def f(xs):\n  Line 2:     for x in []:\n  Line 3:         pass"),
])
def test_raise_placeholder_list_type_error(node, func_name, expected):
    with pytest.raises(ValueError) as caught:
        tu.raise_placeholder_list_type_error(PLACEHOLDER, "list iteration", node, func_name,
                                             SOURCE, "m.py")
    assert str(caught.value) == expected
