"""Value coercion: retyping a fresh value's producer, casts where the
representation changes, and the type-mismatch refusals."""

import pytest

from support.compiling import Program, compile_function, compile_model, expression
from support.messages import message_of
from support.records import BOOL, FLOAT, INT, T, list_of, ssa
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.statements.statement_compiler import (
    _handle_typemismatch_if_needed,
    _try_backpatch_temp_type,
)

C = T("Object", "C")
C_OR_NONE = T("Object", "C", none=True)

CLASSES = """
from dataclasses import dataclass

@dataclass
class C:
    x: int

@dataclass
class D:
    x: int

"""


@pytest.mark.parametrize("value, declared, outcome", [
    ("int", "float", "cast"),
    ("bool", "int", "same"),
    ("bool", "float", "cast"),
    ("float", "float", "same"),
    ("C", "C | None", "same"),
    ("C | None", "C", "cast"),
    ("list[int]", "list[int]", "same"),
    ("float", "int", "Type mismatch: expected Int, got Float"),
    ("int", "bool", "Type mismatch: expected Bool, got Int"),
    ("C", "D", "Type mismatch: expected Object(D), got Object(C)"),
    ("list[int]", "list[float]", "Type mismatch: expected list[Float], got list[Int]"),
    ("list[C]", "list[C | None]", "Type mismatch: expected list[Object(C?)], got list[Object(C)]"),
])
def test_returning_a_parameter(value, declared, outcome):
    source = CLASSES + f"def f(x: {value}) -> {declared}:\n    return x\n"
    if outcome.startswith("Type mismatch"):
        with pytest.raises(ValueError) as caught:
            compile_function(source)
        assert str(caught.value).splitlines()[0] == (
            f"In function 'f' (model.py), line 2: {outcome}"
        )
        return
    compiled = compile_function(source)
    if outcome == "same":
        assert compiled.instructions == [{"op": "RETURN", "temps": [0], "operand_list": [0]}]
    else:
        expected = compiled.signature["outputs"][0]
        assert [i["op"] for i in compiled.instructions] == ["CAST", "RETURN"]
        assert compiled.only("RETURN")["temps"] == [1]
        assert compiled.temp_types[1] == ssa(expected)


@pytest.mark.parametrize("literal, declared, ops, result_type", [
    ("3", "float", ["LOAD_CONST", "RETURN"], FLOAT),
    ("True", "int", ["LOAD_CONST", "RETURN"], BOOL),
    ("True", "float", ["LOAD_CONST", "CAST", "RETURN"], FLOAT),
    ("None", "C | None", ["LOAD_NONE_REF", "RETURN"], C_OR_NONE),
    ("[]", "list[int]", ["LOAD_EMPTY_LIST", "RETURN"], list_of(INT)),
    ("[]", "list[list[C | None]]", ["LOAD_EMPTY_LIST", "RETURN"], list_of(C_OR_NONE, 2)),
])
def test_returning_a_literal(literal, declared, ops, result_type):
    compiled = compile_function(CLASSES + f"def f() -> {declared}:\n    return {literal}\n")
    assert [i["op"] for i in compiled.instructions] == ops
    returned = compiled.only("RETURN")["temps"][0]
    assert compiled.temp_types[returned] == ssa(result_type)


@pytest.mark.parametrize("literal, declared, message", [
    ("2.5", "int", "Type mismatch: expected Int, got Float"),
    ("3", "bool", "Type mismatch: expected Bool, got Int"),
    ("None", "C", "Type mismatch: expected Object(C), got Object(QV!NoneType)"),
    ("[]", "int", "Type mismatch: expected Int, got Object(QV!EmptyList)"),
])
def test_literal_of_the_wrong_type_is_refused(literal, declared, message):
    with pytest.raises(ValueError) as caught:
        compile_function(CLASSES + f"def f() -> {declared}:\n    return {literal}\n")
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line 2: {message}"


def test_equal_constants_retyped_to_float_share_one_pool_entry():
    compiled = compile_function("def f() -> tuple[float, float]:\n    return 3, 3\n")
    loads = [i for i in compiled.instructions if i["op"] == "LOAD_CONST"]
    assert [i["const_index"] for i in loads] == [0, 0]
    assert compiled.program.const_registry.float_constants == [3.0]


@pytest.fixture
def program():
    return Program()


@pytest.mark.parametrize("context_name, message", [
    ("variable 'x'", "Type mismatch: cannot assign Float to variable 'x' (expected Int)"),
    ("variable 'x' element 2", "Type mismatch: cannot assign Float to variable 'x' (expected Int)"),
    ("argument 'n'", "Type mismatch for argument 'n': expected Int, got Float"),
    ("argument ''", "Type mismatch: expected Int, got Float"),
    ("return value", "Type mismatch: expected Int, got Float"),
    (None, "Type mismatch: expected Int, got Float"),
])
def test_mismatch_wording_follows_the_context_name(program, context_name, message):
    ctx = program.context([("x", FLOAT)])
    with pytest.raises(ValueError) as caught:
        _handle_typemismatch_if_needed(0, INT, ctx, expression("x"), context_name)
    assert str(caught.value) == f"In function 'f': {message}"


@pytest.mark.parametrize("context_name, message", [
    (None, "Cannot determine type of value"),
    ("", "Cannot determine type of value"),
    ("list element", "Cannot determine type of list element"),
])
def test_value_without_a_type(program, context_name, message):
    ctx = program.context()
    with pytest.raises(ValueError) as caught:
        _handle_typemismatch_if_needed(7, INT, ctx, expression("x"), context_name)
    assert str(caught.value) == f"In function 'f': {message}"


def test_placeholder_list_types_are_refused(program):
    placeholder = T("Object", "QV!NoneType", level=1)
    ctx = program.context([("xs", placeholder), ("ys", list_of(INT))])
    with pytest.raises(ValueError) as caught:
        _handle_typemismatch_if_needed(0, list_of(INT), ctx, expression("xs"), "return value")
    assert str(caught.value) == (
        "In function 'f': Cannot use return value with underspecified list type "
        "list[Object(QV!NoneType)]. Please add a type annotation."
    )
    with pytest.raises(ValueError) as caught:
        _handle_typemismatch_if_needed(1, placeholder, ctx, expression("ys"))
    assert str(caught.value) == (
        "In function 'f': Cannot use expected type for value with underspecified list type "
        "list[Object(QV!NoneType)]. Please add a type annotation."
    )


def compiled_value(ctx, text):
    (temp,) = compile_expression(expression(text), ctx, 1)
    return temp


@pytest.mark.parametrize("text, target, message", [
    ("2.5", INT, "Cannot back-patch LOAD_CONST from Float to Int for value"),
    ("None", INT, "Cannot back-patch LOAD_NONE_REF from Object(QV!NoneType) to Int for value. "
                  "Target must be an optional object type."),
    ("[]", INT, "Cannot back-patch LOAD_EMPTY_LIST from Object(QV!EmptyList) to Int for value. "
                "Target must be a list type (list_level >= 1)."),
])
def test_backpatch_refusals(program, text, target, message):
    ctx = program.context()
    temp = compiled_value(ctx, text)
    before = dict(ctx.temp_types[temp])
    assert _try_backpatch_temp_type(temp, target, ctx, expression(text)) is False
    with pytest.raises(ValueError) as caught:
        _try_backpatch_temp_type(temp, target, ctx, expression(text), None, True)
    assert str(caught.value) == f"In function 'f': {message}"
    assert ctx.temp_types[temp] == before
    assert not ctx.temp_compile_info[temp].was_back_patched


def test_ineligible_and_unretypable_producers_answer_false(program):
    ctx = program.context([("c", C)])
    true_temp = compiled_value(ctx, "True")
    assert _try_backpatch_temp_type(true_temp, FLOAT, ctx, expression("True"), None, True) is False
    new_temp = ctx.get_temp()
    ctx.temp_types[new_temp] = dict(C)
    ctx.add_instruction({"op": "NEW", "class_name_index": 0, "arg_temps": [], "temp": new_temp})
    assert _try_backpatch_temp_type(new_temp, C_OR_NONE, ctx, None, None, True) is False
    assert _try_backpatch_temp_type(0, C_OR_NONE, ctx, None, None, True) is False


def test_a_retyped_constant_is_not_retyped_again(program):
    ctx = program.context()
    temp = compiled_value(ctx, "4")
    assert _try_backpatch_temp_type(temp, FLOAT, ctx, None) is True
    assert ctx.temp_compile_info[temp].was_back_patched
    assert ctx.temp_types[temp] == FLOAT
    with pytest.raises(ValueError, match="^In function 'f': Cannot back-patch LOAD_CONST from "
                                         "Float to Float for value$"):
        _try_backpatch_temp_type(temp, FLOAT, ctx, None, None, True)


def list_display(ctx, element_temps, list_type, fresh=True):
    """Emits a list display's NEW_LIST the way the expression compiler does."""
    temp = ctx.get_temp()
    ctx.add_instruction({"op": "NEW_LIST", "arg_temps": list(element_temps), "temp": temp})
    ctx.temp_types[temp] = ssa(list_type)
    ctx.temp_compile_info[temp].fresh_list_literal = fresh
    return temp


def test_list_display_elements_are_retyped_or_cast(program):
    ctx = program.context([("x", INT)])
    one = compiled_value(ctx, "1")
    display = list_display(ctx, [one, 0], list_of(INT))
    target = list_of(FLOAT, is_const=True)
    assert _try_backpatch_temp_type(display, target, ctx, None) is True
    # The element's conversion is placed ahead of the list that reads it.
    load, cast, new_list = ctx.current_block.instructions
    assert cast == {"op": "CAST", "src_temp": 0, "temp": cast["temp"]}
    assert new_list is ctx.temp_compile_info[display].producers[0]
    assert new_list["arg_temps"] == [one, cast["temp"]]
    assert ctx.temp_types[one] == FLOAT
    assert ctx.temp_types[cast["temp"]] == ssa(FLOAT)
    assert ctx.temp_types[display] == ssa(target)
    assert ctx.temp_compile_info[display].was_back_patched


@pytest.mark.parametrize("then_current", ["no block", "a later block"])
def test_element_cast_lands_in_the_display_block_whatever_is_current(program, then_current):
    ctx = program.context([("x", INT)])
    display = list_display(ctx, [0], list_of(INT))
    ctx.add_jump("after")
    if then_current == "a later block":
        ctx.start_block("after")
    current = ctx.current_block
    labels = [b.label for b in ctx.blocks]
    assert _try_backpatch_temp_type(display, list_of(FLOAT), ctx, None) is True
    assert [b.label for b in ctx.blocks] == labels
    assert ctx.current_block is current
    cast, new_list, jump = ctx.blocks[0].instructions
    assert cast == {"op": "CAST", "src_temp": 0, "temp": cast["temp"]}
    assert new_list["arg_temps"] == [cast["temp"]]
    assert all(not b.instructions for b in ctx.blocks[1:])


def test_nested_list_displays_are_retyped_level_by_level(program):
    ctx = program.context()
    one = compiled_value(ctx, "1")
    inner = list_display(ctx, [one], list_of(INT))
    empty = compiled_value(ctx, "[]")
    outer = list_display(ctx, [inner, empty], list_of(INT, 2))
    target = list_of(FLOAT, 2)
    assert _try_backpatch_temp_type(outer, target, ctx, None, None, True) is True
    assert ctx.temp_types[one] == FLOAT
    assert ctx.temp_types[inner] == ssa(list_of(FLOAT))
    assert ctx.temp_types[empty] == ssa(list_of(FLOAT))
    assert ctx.temp_types[outer] == ssa(target)


@pytest.mark.parametrize("build, target, message", [
    (lambda ctx: list_display(ctx, [compiled_value(ctx, "1")], list_of(INT), fresh=False),
     list_of(FLOAT), "Cannot back-patch NEW_LIST for value: list is not fresh."),
    (lambda ctx: list_display(ctx, [compiled_value(ctx, "1")], list_of(INT)),
     FLOAT, "Cannot back-patch NEW_LIST from list[Int] to Float for value. "
            "Target must be a list type."),
    (lambda ctx: list_display(ctx, [0], list_of(INT, 2)),
     list_of(FLOAT, 2), "Cannot back-patch NEW_LIST for value: element 0 list is not fresh."),
    (lambda ctx: list_display(
        ctx, [list_display(ctx, [compiled_value(ctx, "1")], list_of(INT))], list_of(INT, 2)),
     list_of(FLOAT), "Cannot back-patch NEW_LIST for value: element 0 is a list but expected "
                     "element type is not."),
])
def test_list_display_refusals(program, build, target, message):
    ctx = program.context([("xs", list_of(INT))])
    display = build(ctx)
    assert _try_backpatch_temp_type(display, target, ctx, None) is False
    with pytest.raises(ValueError) as caught:
        _try_backpatch_temp_type(display, target, ctx, None, None, True)
    assert str(caught.value) == f"In function 'f': {message}"


def test_list_display_element_mismatch_names_the_element(program):
    ctx = program.context([("x", FLOAT)])
    display = list_display(ctx, [compiled_value(ctx, "1"), 0], list_of(FLOAT))
    with pytest.raises(ValueError) as caught:
        _try_backpatch_temp_type(display, list_of(INT), ctx, None, "variable 'ys'")
    assert str(caught.value) == (
        "In function 'f': Type mismatch: cannot assign Float to variable 'ys' (expected Int)"
    )


def fresh_list(ctx, list_type):
    """A freshly built list, as list concatenation makes one."""
    temp = ctx.get_temp()
    ctx.add_instruction({"op": "LIST_CONCAT", "left_temp": 0, "right_temp": 0, "temp": temp})
    ctx.temp_types[temp] = ssa(list_type)
    ctx.temp_compile_info[temp].fresh_list = True
    return temp


def test_fresh_list_becomes_const_without_a_cast(program):
    ctx = program.context([("xs", list_of(INT))])
    temp = fresh_list(ctx, list_of(INT))
    const_target = list_of(INT, is_const=True)
    assert _handle_typemismatch_if_needed(temp, const_target, ctx, None) == temp
    assert ctx.temp_types[temp] == ssa(const_target)
    assert ctx.temp_compile_info[temp].was_back_patched
    other = fresh_list(ctx, list_of(INT))
    assert _try_backpatch_temp_type(other, list_of(FLOAT), ctx, None, None, True) is False
    with pytest.raises(ValueError, match="Type mismatch: expected list\\[Float\\], got list\\[Int\\]"):
        _handle_typemismatch_if_needed(other, list_of(FLOAT), ctx, None)


CONST_TABLES = """
from dataclasses import dataclass
from enum import Enum

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import ConstList, const_dataclass


class Tone(Enum):
    LOW = 1
    HIGH = 2


@const_dataclass
class Cell:
    v: float


@const_dataclass
class Table:
    rows: list[list[float]]


@const_dataclass
class Line:
    xs: list[float]


@const_dataclass
class Tones:
    tones: list[Tone]


@const_dataclass
class Cells:
    cells: list[Cell]


@const_dataclass
class Planes:
    planes: list[NDArray[np.float64]]


def first(grid: ConstList[list[float]]) -> float:
    return grid[0][0]


def entry(grid: list[list[float]], row: list[float], xs: list[float], tones: list[Tone],
          cells: list[Cell], planes: list[NDArray[np.float64]]) -> float:
    made = {made}
    return 0.0
"""


@pytest.mark.parametrize("made, refused", [
    ("Table(grid[:])", "argument 'rows': expected const list[list[Float]]"),
    ("Table(grid.copy())", "argument 'rows': expected const list[list[Float]]"),
    ("Table([row] + grid)", "argument 'rows': expected const list[list[Float]]"),
    ("Table([row] * 2)", "argument 'rows': expected const list[list[Float]]"),
    ("first(grid[:])", "argument 'grid': expected const list[list[Float]]"),
    ("Planes(planes[:])", "argument 'planes': expected const list[Object(QV!NDArray[float64, "
                          "rank=1])]"),
    ("Table([[1.0, 2.0], [3.0]])", None),
    ("Table([[1.0, 2.0], []])", None),
    ("Table([[], [1.0]])", None),
    ("Line(xs[:])", None),
    ("Line(sorted(xs) + xs)", None),
    ("Tones(tones * 2)", None),
    ("Cells(cells.copy())", None),
])
def test_a_new_list_is_const_only_when_nothing_it_holds_can_change(made, refused):
    # A copy, a concatenation or a repetition is a new list of the very
    # elements of the lists it was made from: lists and arrays that the
    # caller can still change are no part of a const value, while numbers,
    # enum members and const objects never change.
    source = CONST_TABLES.replace("{made}", made)
    if refused is None:
        compile_model(source, "entry")
        return
    with pytest.raises(ValueError) as caught:
        compile_model(source, "entry")
    assert message_of(caught.value).startswith(f"Type mismatch for {refused}, got ")
