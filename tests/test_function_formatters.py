"""The listing of compiled functions: annotations, instruction lines, the
numbered block listing and the metadata report."""

import pytest

from tarnivex.interpreter.function_formatters import (
    _format_type,
    _format_type_with_storage,
    _temp_annotation,
)


def ty(runtime, instance="", level=0, none=False, **extra):
    return {
        "eo_runtime_type": runtime,
        "instance_type": instance,
        "list_level": level,
        "eo_can_be_none": none,
        **extra,
    }


INT = ty("Int")
FLOAT = ty("Float")


# ---- type and temporary annotations -------------------------------------------


@pytest.mark.parametrize(
    "record, text",
    [
        (ty("Int", storage_class="ssa"), "SSA: Int"),
        (ty("Int", storage_class="SSA"), "SSA: Int"),
        (ty("Int", storage_class="Ssa"), "SSA: Int"),
        (ty("Float", level=1, storage_class="local"), "Local: list[Float]"),
        (ty("Object", "Point", storage_class="parameter"), "Parameter: Object(Point)"),
        (ty("Int", storage_class="rEGISTER"), "Register: Int"),
        (ty("Int", storage_class=""), "Int"),
        (ty("Int", storage_class=None), "Int"),
        (ty("Object", "Point", none=True), "Object(Point?)"),
    ],
)
def test_format_type_with_storage(record, text):
    assert _format_type_with_storage(record) == text


def test_format_type_never_shows_the_storage_label():
    assert _format_type(ty("Float", level=2, storage_class="ssa")) == "list[list[Float]]"


def test_temp_annotation_reads_a_sequence_by_position_and_a_map_by_key():
    sequence = [ty("Int", storage_class="ssa"), ty("Float", storage_class="local"), FLOAT]
    assert [_temp_annotation(t, sequence) for t in (-1, 0, 1, 2, 3, 1.0, "0")] == [
        "",
        " (SSA: Int)",
        " (Local: Float)",
        " (Float)",
        "",
        "",
        "",
    ]
    mapping = {7: ty("Bool", storage_class="ssa")}
    assert _temp_annotation(7, mapping) == " (SSA: Bool)"
    assert _temp_annotation(0, mapping) == ""
    for empty in (None, [], {}):
        assert _temp_annotation(0, empty) == ""


def test_unrenderable_type_fails_through():
    with pytest.raises(KeyError):
        _format_type_with_storage({"storage_class": "ssa"})
