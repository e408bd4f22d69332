"""Truth values: which values may stand as a condition, and the CAST that
turns a condition other than Int or Bool into a Bool temporary."""

import pytest

from support.compiling import compile_model, expression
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


SIZED = """
from dataclasses import dataclass


@dataclass
class Base:
    n: int
{base}

@dataclass
class Sized(Base):
{own}

def make(n: int) -> Sized | None:
    return Sized(n) if n > 0 else None


def f(b: Sized, m: Sized | None, n: int) -> int:
    if {condition}:
        return 1
    return 0
"""
LEN = "    def __len__(self) -> int:\n        return self.n\n"
TRUTH = "    def __bool__(self) -> bool:\n        return self.n > 2\n"
PASS = "    pass\n"
OPTIONAL = " (after 'is not None' for an optional value)"
CALLS_BOOL = ("defines __bool__ and __len__, and Python's truth test calls __bool__; call a "
              "method that returns bool instead" + OPTIONAL)
NEGATIVE_LEN = " (where __len__ returns a negative number, the truth test raises ValueError and " \
               "this does not)"


@pytest.mark.parametrize("base, own, condition, reason, note", [
    # Python's truth test calls __bool__ first, whichever class defines it.
    (PASS, TRUTH + LEN, "b", CALLS_BOOL, ": use 'b.__bool__()' in place of 'b' in line 2."),
    (TRUTH, LEN, "b", CALLS_BOOL, ": use 'b.__bool__()' in place of 'b' in line 2."),
    (LEN, TRUTH, "b", CALLS_BOOL, ": use 'b.__bool__()' in place of 'b' in line 2."),
    (TRUTH, PASS, "bool(b)",
     "defines __bool__, which Python's truth test calls; call a method that returns bool "
     "instead" + OPTIONAL, ": use 'b.__bool__()' in place of 'b' in line 2."),
    (LEN, PASS, "b",
     "defines __len__, which Python's truth test calls; test len(x) > 0 instead" + OPTIONAL,
     ": use 'len(b) > 0' in place of 'b' in line 2."),
    # A value that may be None is tested for None first; under 'not' the
    # test is taken whole.
    (TRUTH, LEN, "not m", CALLS_BOOL,
     ": use 'not (m is not None and m.__bool__())' in place of 'not m'."),
    (TRUTH, LEN, "make(n)", CALLS_BOOL,
     ". Write these lines before line 2 ('if make(n):'), and use 'value is not None and "
     "value.__bool__()' in place of 'make(n)' in it:\n    value = make(n)"),
    (LEN, PASS, "m and n > 0",
     "defines __len__, which Python's truth test calls; test len(x) > 0 instead" + OPTIONAL,
     ": use '(m is not None and m.__len__() > 0)' in place of 'm' in line 2" + NEGATIVE_LEN
     + "."),
], ids=["both own", "__bool__ inherited", "__len__ inherited", "bool()", "__len__ alone",
        "optional under not", "call", "optional with __len__"])
def test_an_object_whose_class_defines_bool_or_len_is_told_what_its_truth_test_runs(
        base, own, condition, reason, note):
    with pytest.raises(ValueError) as caught:
        compile_model(SIZED.format(base=base, own=own, condition=condition), "f")
    assert str(caught.value).splitlines()[0].endswith(f" as boolean: its class {reason}")
    assert caught.value.__notes__[0] == f"Write what Python's truth test runs{note}"
