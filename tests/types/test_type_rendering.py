"""Type text: the one rendering of a type record used by every message."""

import pytest

from tarnivex.interpreter.error_helpers import format_field_type
from tarnivex.interpreter.error_helpers import format_type_info as error_format_type_info
from tarnivex.interpreter.type_utils import BOOL_TYPE_INFO, format_type_info
from support.records import T as t


ND = "QV!NDArray"

RENDERING = [
    (t("Int"), "Int"),
    (t("Bool"), "Bool"),
    (t("Float", level=1), "list[Float]"),
    (t("Int", level=2), "list[list[Int]]"),
    (t("Object", "Pt"), "Object(Pt)"),
    (t("Object", "Pt", none=True), "Object(Pt?)"),
    (t("Object", "Pt", level=1, none=True), "list[Object(Pt?)]"),
    (t("Object", "Pt", is_const=True), "const Object(Pt)"),
    (t("Object"), "Object()"),
    (t("Enum", "StateCategory"), "Enum(StateCategory)"),
    (t("Enum"), "Enum"),
    (t("Object", ND, ndarray_dtype="float64", ndarray_rank=2),
     "Object(QV!NDArray[float64, rank=2])"),
    (t("Object", ND, none=True, ndarray_dtype="float64", ndarray_rank=2),
     "Object(QV!NDArray[float64, rank=2]?)"),
    (t("Object", ND, ndarray_dtype="int64"), "Object(QV!NDArray[int64])"),
    (t("Object", ND, ndarray_rank=1), "Object(QV!NDArray[rank=1])"),
    (t("Object", ND), "Object(QV!NDArray)"),
    (t("Object", ND, ndarray_dtype="float64", ndarray_rank=1, is_const=True),
     "const Object(QV!NDArray[float64, rank=1])"),
    (t("Int", level=1, is_const=True), "const list[Int]"),
    (t("Float", level=2, is_const=True), "const list[list[Float]]"),
    (t("Object", "QV!NoneType"), "Object(QV!NoneType)"),
    (t("Object", "QV!EmptyList"), "Object(QV!EmptyList)"),
    (t("Object", "QV!EmptyList", level=1), "list[Object(QV!EmptyList)]"),
    (t("Object", "QV!Generator"), "Object(QV!Generator)"),
    (t("Union", eo_union_members=[t("Int"), t("Float")]), "Union"),
    # The noneable flag shows on objects only.
    (t("Int", none=True), "Int"),
    (t("Enum", "Color", none=True), "Enum(Color)"),
    # Only the runtime type is required; the rest take reader defaults.
    ({"eo_runtime_type": "Object", "instance_type": "Pt"}, "Object(Pt)"),
    # The storage class of a temporary is not part of the text.
    (t("Float", level=1, storage_class="local"), "list[Float]"),
]


@pytest.mark.parametrize("record, text", RENDERING)
def test_rendering(record, text):
    before = dict(record)
    assert format_type_info(record) == text
    assert error_format_type_info(record) == text
    assert format_field_type(record) == text
    assert record == before


def test_missing_runtime_type_is_the_host_key_error():
    with pytest.raises(KeyError) as error:
        format_type_info({"instance_type": "Pt"})
    assert error.value.args == ("eo_runtime_type",)


def test_bool_type_info_is_one_shared_four_key_record():
    from tarnivex.interpreter import type_utils

    assert BOOL_TYPE_INFO == t("Bool")
    assert type_utils.BOOL_TYPE_INFO is BOOL_TYPE_INFO
    assert format_type_info(BOOL_TYPE_INFO) == "Bool"
