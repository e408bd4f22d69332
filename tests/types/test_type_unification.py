"""The common type of joined values and the errors that list every member."""

import ast

import pytest

from tarnivex.interpreter.type_utils import find_common_type
from support.records import BOOL, EMPTY_LIT, FLOAT, GEN, INT, NONE_LIT, PT, PT_OPT, T, arr


@pytest.mark.parametrize("members, expected", [
    ([BOOL, BOOL], BOOL),
    ([BOOL, INT], INT),
    ([INT, BOOL, FLOAT], FLOAT),
    ([{**INT, "storage_class": "local", "is_const": True}, INT], INT),
    ([T("Enum", "Color"), T("Enum", "Color")], T("Enum", "Color")),
    ([PT, NONE_LIT], PT_OPT),
    ([NONE_LIT, PT, PT], PT_OPT),
    ([PT, PT_OPT], PT_OPT),
    ([arr("float64", 2), arr("float64", 2)], arr("float64", 2)),
    ([arr("int64"), arr("int64", 1)], arr("int64", 1)),
    ([arr("float64", 1, is_const=True), arr("float64", 1, is_const=True)], arr("float64", 1)),
    ([T("Int", level=1), EMPTY_LIT], T("Int", level=1)),
    ([EMPTY_LIT, T("Object", "Pt", 1, True)], T("Object", "Pt", 1, True)),
    ([T("Int", level=1), T("Float", level=1)], T("Float", level=1)),
    ([T("Int", level=2), T("Float", level=2)], T("Float", level=2)),
    ([T("Object", "Pt", 1), T("Object", "QV!NoneType", 1)], T("Object", "Pt", 1, True)),
    ([{**T("Int", level=1), "is_const": True}, T("Int", level=1)],
     {**T("Int", level=1), "is_const": True}),
    ([{**T("Int", level=1), "is_const": True}, T("Float", level=1)],
     {**T("Float", level=1), "is_const": True}),
    ([T("Object", "QV!NDArray", 1, ndarray_dtype="int64"),
      T("Object", "QV!NDArray", 1, ndarray_dtype="int64", ndarray_rank=1)],
     T("Object", "QV!NDArray", 1, ndarray_dtype="int64", ndarray_rank=1)),
])
def test_common_type(members, expected):
    before = [dict(member) for member in members]
    result = find_common_type(members)
    assert result == expected
    assert all(result is not member for member in members)
    assert members == before


@pytest.mark.parametrize("member, expected", [
    ({**INT, "storage_class": "ssa"}, INT),
    (T("Object", "QV!EmptyList", 1), T("Object", "QV!EmptyList", 1)),
    ({**T("Union"), "eo_union_members": [INT, FLOAT]}, T("Union")),
])
def test_single_member_is_extracted_without_classification(member, expected):
    assert find_common_type([member]) == expected


MIX = "values have incompatible types: cannot mix "


@pytest.mark.parametrize("members, message", [
    ([NONE_LIT], "values have incompatible types: cannot infer object type from only None: "
                 "Object(QV!NoneType)"),
    ([NONE_LIT] * 3, "values have incompatible types: cannot infer object type from only None: "
                     "Object(QV!NoneType), Object(QV!NoneType), and Object(QV!NoneType)"),
    ([INT, NONE_LIT], MIX + "numeric and object types: Int and Object(QV!NoneType)"),
    ([INT, EMPTY_LIT], MIX + "numeric and list types: Int and Object(QV!EmptyList)"),
    ([INT, T("Enum", "Color"), PT],
     MIX + "numeric, enum and object types: Int, Enum(Color), and Object(Pt)"),
    ([T("Int", level=1), T("Enum", "Color"), PT, FLOAT],
     MIX + "numeric, enum, object and list types: list[Int], Enum(Color), Object(Pt), and "
           "Float"),
    ([EMPTY_LIT, EMPTY_LIT], "values have incompatible types: cannot infer list element type "
                             "from only empty list: Object(QV!EmptyList) and Object(QV!EmptyList)"),
    ([EMPTY_LIT], "values have incompatible types: cannot infer list element type from only "
                  "empty list: Object(QV!EmptyList)"),
    ([T("Enum", "A"), T("Enum", "A"), T("Enum", "B")],
     "values have incompatible types: different enum classes: Enum(A), Enum(A), and Enum(B)"),
    ([arr("float64", 1), arr("float64", 2)],
     "values have incompatible types: different object classes: "
     "Object(QV!NDArray[float64, rank=1]) and Object(QV!NDArray[float64, rank=2])"),
    ([PT, T("Object", "Qt")],
     "values have incompatible types: different object classes: Object(Pt) and Object(Qt)"),
    ([T("Int", level=1), T("Int", level=2)],
     "values (list elements) have incompatible types: cannot mix numeric and list types: "
     "Int and list[Int]"),
    ([T("Int", level=2), T("Object", "Pt", 2)],
     "values (list elements) (list elements) have incompatible types: cannot mix numeric and "
     "object types: Int and Object(Pt)"),
    ([INT, {**T("Union"), "eo_union_members": [INT]}], "Unknown eo_runtime_type: Union"),
    ([], "find_common_type requires at least one type"),
    ([GEN, NONE_LIT], "eo_can_be_none=True is only valid for user Object classes; got "
                      "Object/QV!Generator. Primitives, enums, and reserved QV! built-ins "
                      "(generators, ndarrays, signalling types) are never noneable."),
])
def test_incompatible_members(members, message):
    with pytest.raises(ValueError) as caught:
        find_common_type(members)
    assert str(caught.value) == message


def test_unknown_runtime_type_stops_before_later_members():
    with pytest.raises(ValueError, match="^Unknown eo_runtime_type: Union$"):
        find_common_type([T("Union"), {"list_level": 0}])


def test_missing_runtime_type_is_a_key_error():
    with pytest.raises(KeyError, match="eo_runtime_type"):
        find_common_type([INT, {"instance_type": ""}])


SOURCE = ["def f(a):", "    return [1, None]"]
NODE = ast.parse("\n".join(SOURCE)).body[0].body[0]


@pytest.mark.parametrize("node, func_name, expected", [
    (NODE, "f", "In function 'f' (m.py), line 2: List literal elements have incompatible "
                "types: cannot mix numeric and object types: Int and Object(QV!NoneType)"
                "\n  Line 1: def f(a):\n  Line 2:     return [1, None]"),
    (NODE, None, "List literal elements have incompatible types: cannot mix numeric and object "
                 "types: Int and Object(QV!NoneType)"),
    (None, "f", "List literal elements have incompatible types: cannot mix numeric and object "
                "types: Int and Object(QV!NoneType)"),
])
def test_located_errors(node, func_name, expected):
    with pytest.raises(ValueError) as caught:
        find_common_type([INT, NONE_LIT], "List literal elements", node, func_name, SOURCE,
                         "m.py")
    assert str(caught.value) == expected


def test_element_errors_are_located_too():
    with pytest.raises(ValueError) as caught:
        find_common_type([T("Int", level=1), T("Object", "Pt", 1)], "xs", NODE, "f", SOURCE)
    assert str(caught.value).startswith(
        "In function 'f', line 2: xs (list elements) have incompatible types: cannot mix "
        "numeric and object types: Int and Object(Pt)")


def test_element_types_are_joined_in_first_seen_order():
    with pytest.raises(ValueError) as caught:
        find_common_type([T("Object", "B", 1), T("Object", "A", 1), T("Object", "B", 1)])
    assert str(caught.value) == ("values (list elements) have incompatible types: different "
                                 "object classes: Object(B) and Object(A)")
