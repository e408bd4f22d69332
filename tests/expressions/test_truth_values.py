"""Truth values: which values may stand as a condition, and the CAST that
turns a condition other than Int or Bool into a Bool temporary."""

import pytest

from support.compiling import expression
from support.contexts import make_context, new_temp
from support.records import ARR, BOOL, EMPTY_LIT, FLOAT, GEN, INT, NONE_LIT, PT, PT_OPT, T
from tarnivex.interpreter.statements.statement_compiler import (
    ensure_condition_is_bool,
    validate_can_interpret_as_bool,
)
from tarnivex.interpreter.type_utils import format_type_info

COLOR = T("Enum", "Color")
BOOL_SSA = {**BOOL, "storage_class": "ssa"}


@pytest.mark.parametrize("condition", [INT, BOOL])
def test_int_and_bool_conditions_are_tested_as_they_are(condition):
    ctx = make_context()
    temp = new_temp(ctx, condition)
    assert ensure_condition_is_bool(temp, ctx, None) == temp
    assert ctx.blocks == []


@pytest.mark.parametrize("condition", [
    FLOAT, T("Int", level=1), T("Int", level=1, is_const=True), PT, PT_OPT, NONE_LIT,
    EMPTY_LIT, T("Object", "QV!QVNativeGenerator"), {**ARR, "list_level": 1},
], ids=["float", "list", "const list", "object", "optional object", "None", "empty list",
        "native generator", "list of arrays"])
def test_other_conditions_are_cast_to_a_new_bool(condition):
    ctx = make_context()
    temp = new_temp(ctx, condition)
    result = ensure_condition_is_bool(temp, ctx, None)
    assert result == temp + 1
    assert ctx.current_block.instructions == [{"op": "CAST", "src_temp": temp, "temp": result}]
    assert ctx.temp_types[result] == BOOL_SSA


@pytest.mark.parametrize("condition, message", [
    (T("Object", "QV!EmptyList", level=1),
     "Cannot use truthiness check with underspecified list type list[Object(QV!EmptyList)]. "
     "Please add a type annotation."),
    (COLOR, "Cannot use Enum(Color) as boolean: enum values are always truthy in Python, "
            "making this check misleading"),
    (T("Enum", "Color", level=1),
     "Cannot use list[Enum(Color)] as boolean: enum values are always truthy in Python, "
     "making this check misleading"),
    (GEN, "Cannot use Object(QV!Generator) as boolean: generators are always truthy in "
          "Python, making this check misleading"),
    (ARR, f"Cannot use {format_type_info(ARR)} as boolean: Python refuses the truth value of an "
          "array of more than one element; test len(a) > 0, numpy.any(a) or numpy.all(a) "
          "instead"),
])
def test_refused_conditions_emit_nothing(condition, message):
    ctx = make_context()
    temp = new_temp(ctx, condition)
    with pytest.raises(ValueError) as caught:
        ensure_condition_is_bool(temp, ctx, expression("c"))
    assert str(caught.value) == f"In function 'f': {message}"
    assert ctx.blocks == []


def test_a_condition_without_a_type():
    ctx = make_context()
    with pytest.raises(ValueError, match=r"^In function 'f': Cannot determine type of condition$"):
        ensure_condition_is_bool(ctx.get_temp(), ctx, None)
    with pytest.raises(ValueError, match=r"^In function 'g': Cannot determine type$"):
        validate_can_interpret_as_bool(5, {}, None, "g", [], None)


def test_the_callers_enum_message_names_the_type():
    message = "bool() of {type_desc} is always True; compare {type_desc} with a member instead"
    with pytest.raises(ValueError) as caught:
        validate_can_interpret_as_bool(0, {0: COLOR}, None, "g", [], None, message)
    assert str(caught.value) == (
        "In function 'g': bool() of Enum(Color) is always True; compare Enum(Color) with a "
        "member instead"
    )
    validate_can_interpret_as_bool(0, {0: FLOAT}, None, "g", [], None, message)
