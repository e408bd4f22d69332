"""Assignments: their targets (new and existing variables, fields, list and
array elements), the write of the value, augmented assignments in the host's
order of evaluation, and the rules for world method call results."""

import ast
import textwrap

import pytest

from support.compiling import Program, compile_function
from support.records import BOOL, FLOAT, INT, PT, PT_OPT, T, arr, local, ssa
from tarnivex.interpreter.assignment_compiler import AssignmentTargetInfo
from tarnivex.interpreter.statements.statement_compiler import (
    _finalize_assignment,
    compile_statements,
)

LIST_INT, LIST_FLOAT = T("Int", level=1), T("Float", level=1)
CONST_LIST_INT = T("Int", level=1, is_const=True)

CLASSES = """
from dataclasses import dataclass
from typing import Final
from tarnivex.modelling import const_dataclass

@const_dataclass
class Fixed:
    x: float

@dataclass
class Pos:
    x: float

@dataclass
class Pt:
    x: float
    count: int
    pos: Pos
    tags: Final[list[int]]
    ident: Final[int]

@dataclass(frozen=True)
class Limits:
    x: int
    pos: Pos
"""


def body(compiled):
    """The records of the entry block, without the closing RETURN."""
    (label, records), *_ = compiled.listing()
    assert label == "entry" and records[-1]["op"] == "RETURN"
    return records[:-1]


def compile_with_classes(text):
    """Compiles the function in `text`, preceded by the classes above, against
    a real class registry."""
    return Program().compile(CLASSES + textwrap.dedent(text))


def compile_body(text, params, program=None):
    """Compiles statements in a bare context with parameters of any type;
    returns the context."""
    ctx = (program or Program()).context(params)
    compile_statements(ast.parse(textwrap.dedent(text)).body, ctx)
    return ctx


def message(error):
    """The message of a located error, without its location and quoted lines."""
    first, *rest = str(error).split(": ", 1)[1].split("\n  Line ")
    return first


def test_variables_are_declared_written_and_reassigned():
    compiled = compile_function("""
        def f():
            x = 1
            y: float = x
            x += 2
            x = x
    """)
    assert body(compiled) == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 0},
        {"op": "MOVE", "src_temp": 0, "temp": 1},
        {"op": "CAST", "src_temp": 1, "temp": 3},
        {"op": "MOVE", "src_temp": 3, "temp": 2},
        {"op": "LOAD_CONST", "const_index": 1, "temp": 4},
        {"op": "ADD", "left_temp": 1, "right_temp": 4, "temp": 5},
        {"op": "MOVE", "src_temp": 5, "temp": 1},
    ]
    assert compiled.temp_types[1] == local(INT)
    assert compiled.temp_types[2] == local(FLOAT)


@pytest.mark.parametrize("statement, declared", [
    ("x: float = 1", FLOAT),
    ("x: Pt | None = None", PT_OPT),
    ("x: list[list[float]] = [[1], [2]]", T("Float", level=2)),
    ("x: list[int] = []", LIST_INT),
])
def test_an_annotated_declaration_retypes_a_fresh_value(statement, declared):
    compiled = Program().compile(
        CLASSES + f"def f():\n    {statement}\n")
    *produced, move = body(compiled)
    assert "CAST" not in [r["op"] for r in produced]
    assert compiled.temp_types[move["temp"]] == local(declared)
    assert compiled.temp_types[move["src_temp"]] == ssa(declared)


def test_a_new_variable_takes_the_value_type_and_lives_in_its_scope():
    program = Program()
    ctx = program.context([("cxs", CONST_LIST_INT), ("a", arr("float32", 2)), ("p", PT)])
    inner = ctx.push_scope()
    compile_statements(ast.parse("ys = cxs\nb = a\nq = p").body, ctx)
    assert [ctx.temp_types[t] for t in (3, 4, 5)] == [
        local(CONST_LIST_INT), local(arr("float32", 2)), local(PT)]
    temp, scope_type = inner.variables["ys"]
    assert temp == 3 and scope_type == ctx.temp_types[3] and scope_type is not ctx.temp_types[3]
    ctx.pop_scope()
    assert ctx.lookup_variable("ys") is None


NONE_HELP = ("Did you intend to declare a new variable, or is 'x' a typo?\n"
             "If declaring a new variable, please provide a type annotation.\n")


@pytest.mark.parametrize("text, expected", [
    ("a = b = 1", "Multiple assignment targets not supported"),
    ("(a, b), c = n", "Nested tuple unpacking is not supported. Use separate assignment "
                      "statements instead."),
    ("a, b = n", "Expression must return exactly 2 value(s), but got 1 value(s)."),
    ("x: int", "Annotated variable 'x' must be initialized with a value. Use 'x: int = value' "
               "syntax."),
    ("p.x: int = 1", "Annotated assignment to object fields is not supported. Use regular "
                     "assignment syntax: obj.field = value"),
    ("n = 1", "Cannot assign to parameter 'n'. Function parameters are read-only."),
    ("n += 1", "Cannot assign to parameter 'n'. Function parameters are read-only."),
    ("n: int = 1", "Cannot redeclare function parameter 'n' with a type annotation. Parameter 'n' "
                   "is already declared in the function signature. If you want to reassign the "
                   "parameter, use: n = value (without the type annotation)."),
    ("y = 1\ny: int = 2", "Variable 'y' is already declared. Type annotations can only be used "
                          "when first declaring a variable, not on reassignments."),
    ("y += 1", "Variable 'y' is used before being defined. Variable must be defined before use."),
    ("x = None", "Cannot infer type for variable 'x' from None literal.\n" + NONE_HELP
                 + "Example: x: ClassName | None = None"),
    ("x = []", "Cannot infer type for variable 'x' from empty list literal.\n" + NONE_HELP
               + "Examples: x: list[int] = [] or x: list[ClassName] = []"),
    ("x = [[]]", "Cannot infer list element type for variable 'x'.\n"
                 "Please provide a type annotation (e.g., x: list[...] = ...)."),
    ("xs[1:] = xs", "Slice assignment is not supported. Use list[i] = value with an integer "
                    "index."),
    ("xs[True] = 1", "List index must be Int type, got Bool"),
    ("n[0] = 1", "Cannot subscript-assign to non-list type Int"),
    ("xs.x = 1", "Cannot assign to field on variable 'xs' of type list[Int]. Only scalar Object "
                 "types supported."),
    ("(n + 1).x = 1", "Assignment target object must be a variable, field access, or subscript"),
    ("math.pi = 3", "Variable 'math' is used before being defined. Variable must be defined "
                    "before use."),
    ("x = 1\nx |= 1", "Unsupported binary operation: BitOr"),
    ("xs -= [1]", "Operator Sub= is not supported for list types"),
    ("xs |= xs", "Operator BitOr= is not supported for list types"),
    ("xs *= 2.0", "List *= requires an integer count, got Float"),
    ("x: float = 1" + "0" * 400, "Integer constant 1" + "0" * 400 + " is too large to be used "
                                 "as a Float for variable 'x'"),
    ("größe: int = 2.5", "Type mismatch: cannot assign Float to variable 'größe' (expected Int)"),
])
def test_refusals(text, expected):
    lines = text.replace("\n", "\n    ")
    with pytest.raises(ValueError) as caught:
        compile_with_classes(f"import math\ndef f(n: int, xs: list[int], p: Pt):\n    {lines}\n")
    assert message(caught.value) == expected
    assert f"line {2 + text.count(chr(10))}:" in str(caught.value).splitlines()[0]


@pytest.mark.parametrize("text, expected", [
    ("cxs[0] = 1", "Cannot assign to an element of a const list or array."),
    ("ca[0] = 1.0", "Cannot assign to an element of a const list or array."),
    ("cxs += [1]", "Cannot apply Add= to a const list."),
    ("cxs *= 2", "Cannot apply Mult= to a const list."),
    ("a[0, 1, 2] = 1.0", "Too many indices for ndarray rank 2: got 3"),
    ("a[0, True] = 1.0", "NDArray index must be Int type, got Bool"),
    ("a[0] = 1.0", "Type mismatch: expected Object(QV!NDArray[float64, rank=1]), got Float"),
])
def test_refused_element_writes(text, expected):
    params = [("cxs", CONST_LIST_INT), ("ca", arr("float64", 1, is_const=True)),
              ("a", arr("float64", 2))]
    with pytest.raises(ValueError) as caught:
        compile_body(text, params)
    assert str(caught.value) == f"In function 'f': {expected}"


@pytest.mark.parametrize("text, name, expected", [
    # Assignment targets name a function without a name "unknown" ...
    ("n = 1", "unknown", "Cannot assign to parameter 'n'. Function parameters are read-only."),
    ("y += 1", "unknown", "Variable 'y' is used before being defined. Variable must be defined "
                          "before use."),
    ("n.x = 1", "unknown", "Cannot assign to field on variable 'n' of type Int. Only scalar "
                           "Object types supported."),
    # ... while the statement compilers word their own with the name as it
    # stands.
    ("return 1", "", "Function is declared as returning no value (void), but return statement "
                     "has a value."),
    ("xs *= 1.5", "", "List *= requires an integer count, got Float"),
    ("assert n", "", "Assert requires a message string (literal or simple f-string)"),
])
def test_a_function_without_a_name(text, name, expected):
    ctx = Program().context([("n", INT), ("xs", LIST_INT)])
    ctx.func_name = ""
    with pytest.raises(ValueError) as caught:
        compile_statements(ast.parse(text).body, ctx)
    assert str(caught.value) == f"In function '{name}': {expected}"


def test_element_writes_coerce_the_value_to_the_element_type():
    ctx = compile_body("xs[i] = i\na[i, 0] = 1\na[i] = row", [
        ("xs", LIST_FLOAT), ("i", INT), ("a", arr("float64", 2)), ("row", arr("float64", 1))])
    assert ctx.current_block.instructions == [
        {"op": "CAST", "src_temp": 1, "temp": 4},
        {"op": "LIST_SET", "list_temp": 0, "index_temp": 1, "value_temp": 4},
        {"op": "LOAD_CONST", "const_index": 0, "temp": 5},
        {"op": "LOAD_CONST", "const_index": 1, "temp": 6},
        {"op": "ARRAY_SET", "array_temp": 2, "index_temps": [1, 6], "value_temp": 5},
        {"op": "ARRAY_SET", "array_temp": 2, "index_temps": [1], "value_temp": 3},
    ]
    assert ctx.temp_types[5] == FLOAT


def test_fields_are_written_through_the_object_read():
    compiled = compile_with_classes("""
        def f(p: Pt):
            p.x = 3
            p.pos.x = p.x
    """)
    assert body(compiled) == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 0, "temp": 1},
        {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 0, "temp": 2},
        {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 2, "temp": 3},
        {"op": "STORE_FIELD", "obj_temp": 3, "field_index": 0, "temp": 2},
    ]
    assert compiled.temp_types[1] == ssa(FLOAT)


@pytest.mark.parametrize("statement, expected", [
    ("p.ident = 1", "Cannot assign to Final field 'ident' of class 'Pt': Final fields are "
                    "assigned at construction and never rebound."),
    ("p.ident += 1", "Cannot assign to Final field 'ident' of class 'Pt': Final fields are "
                     "assigned at construction and never rebound."),
    ("p.count = 1.5", "Type mismatch: expected Int, got Float"),
])
def test_refused_field_writes(statement, expected):
    with pytest.raises(ValueError) as caught:
        compile_with_classes(f"def f(p: Pt):\n    {statement}\n")
    assert message(caught.value) == expected


@pytest.mark.parametrize("statement, expected", [
    ("k.x = 1", "Cannot assign to field 'x' of a const object."),
    ("k.x += 1", "Cannot assign to field 'x' of a const object."),
])
def test_a_const_objects_fields_are_not_written(statement, expected):
    with pytest.raises(ValueError) as caught:
        compile_with_classes(f"def f(k: Fixed):\n    {statement}\n")
    assert message(caught.value) == expected


FROZEN = ("Cannot assign to field 'x' of class 'Limits': the class is a frozen dataclass, whose "
          "fields are assigned at construction and never rebound (plain Python raises "
          "FrozenInstanceError). Build a new object with the changed field, or drop frozen=True.")


@pytest.mark.parametrize("statement", ["lim.x = 1", "lim.x += n", "lim.x, n = pair(n)"])
def test_a_frozen_objects_fields_are_not_written(statement):
    with pytest.raises(ValueError) as caught:
        compile_with_classes(f"""
            def f(lim: Limits, n: int):
                {statement}

            def pair(n: int) -> tuple[int, int]:
                return n, n
        """)
    assert str(caught.value) == (
        f"In function 'f' (model.py), line 2: {FROZEN}\n"
        "  Line 1: def f(lim: Limits, n: int):\n"
        f"  Line 2:     {statement}")


def test_what_a_frozen_object_holds_may_change():
    compiled = compile_with_classes("""
        def f(lim: Limits):
            lim.pos.x = 2.0
    """)
    assert [r["op"] for r in body(compiled)] == ["LOAD_CONST", "LOAD_FIELD", "STORE_FIELD"]


def test_an_unknown_field_is_refused_by_the_registry():
    with pytest.raises(ValueError) as caught:
        compile_with_classes("def f(p: Pt):\n    p.y = 1\n")
    assert str(caught.value) == "Field 'y' not found in class 'Pt'"
    assert caught.value.__notes__[0].startswith("In function 'f' (model.py), line 2: ")


def test_an_unknown_annotation():
    with pytest.raises(ValueError) as caught:
        compile_function("def f():\n    x: str = 1\n")
    assert message(caught.value).startswith("Invalid type annotation: ")


def test_augmented_element_assignment_follows_the_hosts_order():
    # The target's list and index, the current element, the right-hand side,
    # the operation, the write to the same element.
    ctx = compile_body("xs[i + 1] += ys[i]", [("xs", LIST_FLOAT), ("ys", LIST_INT), ("i", INT)])
    assert ctx.current_block.instructions == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 3},
        {"op": "ADD", "left_temp": 2, "right_temp": 3, "temp": 4},
        {"op": "LIST_GET", "list_temp": 0, "index_temp": 4, "temp": 5},
        {"op": "LIST_GET", "list_temp": 1, "index_temp": 2, "temp": 6},
        {"op": "CAST", "src_temp": 6, "temp": 7},
        {"op": "ADD", "left_temp": 5, "right_temp": 7, "temp": 8},
        {"op": "LIST_SET", "list_temp": 0, "index_temp": 4, "value_temp": 8},
    ]
    assert ctx.temp_types[5] == ssa(FLOAT)


def test_augmented_field_and_array_assignments():
    compiled = compile_with_classes("""
        def f(p: Pt, xs: list[int], i: int):
            p.count += xs[i]
    """)
    assert body(compiled) == [
        {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 1, "temp": 3},
        {"op": "LIST_GET", "list_temp": 1, "index_temp": 2, "temp": 4},
        {"op": "ADD", "left_temp": 3, "right_temp": 4, "temp": 5},
        {"op": "STORE_FIELD", "obj_temp": 0, "field_index": 1, "temp": 5},
    ]
    ctx = compile_body("a[i, i] *= 2", [("a", arr("float64", 2)), ("i", INT)])
    get, _, _, array_set = ctx.current_block.instructions
    assert get == {"op": "ARRAY_GET", "array_temp": 0, "index_temps": [1, 1], "temp": 2}
    assert array_set["op"] == "ARRAY_SET" and array_set["index_temps"] == [1, 1]


@pytest.mark.parametrize("statement, op, operand", [
    ("xs += [1]", "LIST_EXTEND", LIST_FLOAT),
    ("xs += []", "LIST_EXTEND", LIST_FLOAT),
    ("xs *= 3", "LIST_REPEAT_INPLACE", INT),
    ("xs *= True", "LIST_REPEAT_INPLACE", BOOL),
])
def test_list_parameters_are_extended_and_repeated_in_place(statement, op, operand):
    compiled = compile_function(f"def f(xs: list[float]):\n    {statement}\n")
    (*_, last) = body(compiled)
    assert last["op"] == op and last["list_temp"] == 0
    assert "MOVE" not in [r["op"] for r in body(compiled)]
    operand_temp = last.get("other_temp", last.get("count_temp"))
    assert {k: v for k, v in compiled.temp_types[operand_temp].items()
            if k != "storage_class"} == operand


def test_a_final_list_field_is_extended_in_place():
    compiled = compile_with_classes("def f(p: Pt):\n    p.tags += [1]\n")
    assert [r["op"] for r in body(compiled)] == [
        "LOAD_FIELD", "LOAD_CONST", "NEW_LIST", "LIST_EXTEND"]


def world_context():
    """A context with variables of the types Int (temporary 1), Float (2) and
    Pt | None (3), and waiting world call results of the types Int (4) and
    Pt (5)."""
    ctx = Program().context([("p", PT)])
    for t in (local(INT), local(FLOAT), local(PT_OPT), ssa(INT), ssa(PT)):
        ctx.temp_types[ctx.get_temp()] = t
    ctx.world_result_temps = {4, 5}
    ctx.start_block("entry")
    return ctx


@pytest.mark.parametrize("target, value", [
    (AssignmentTargetInfo("new_var", 1, "n"), 4),
    (AssignmentTargetInfo("new_var", 3, "q"), 5),
])
def test_a_world_result_is_moved_into_a_fresh_variable(target, value):
    ctx = world_context()
    _finalize_assignment(target, value, ctx, None)
    assert ctx.current_block.instructions == [
        {"op": "MOVE_WORLD_RESULT", "src_temp": value, "temp": target.target_temp}]
    assert value not in ctx.world_result_temps


GUARD = ("A world method call result cannot be stored into a field or list/array element. Bind "
         "it to a fresh variable and call sync_worlds() first.")


@pytest.mark.parametrize("target, expected", [
    (AssignmentTargetInfo("new_var", 2, "y"),
     "Type mismatch: cannot assign Int to variable 'y' (expected Float)"),
    (AssignmentTargetInfo("existing_var", 1, "n"),
     "A world method call result must be bound to a fresh variable, not assigned to the "
     "existing variable 'n'."),
    (AssignmentTargetInfo("attribute", None, None, field_name="x", obj_temp=0, obj_class="Pt"),
     GUARD),
    (AssignmentTargetInfo("subscript", None, None, list_temp=0, index_temp=1,
                          element_type=INT), GUARD),
    (AssignmentTargetInfo("user_subscript", None, None, obj_temp=0, obj_class="Box",
                          index_temp=1, element_type=INT), GUARD),
])
def test_a_world_result_goes_nowhere_else(target, expected):
    ctx = world_context()
    with pytest.raises(ValueError) as caught:
        _finalize_assignment(target, 4, ctx, None)
    assert str(caught.value) == f"In function 'f': {expected}"
    assert ctx.current_block.instructions == []
    assert 4 in ctx.world_result_temps
