"""Module constants and enum members: names that are neither parameters nor
variables, resolved against the live module of the function and loaded as
constants."""

import textwrap

import pytest

from support.compiling import Program, expression
from support.records import BOOL, FLOAT, INT, T
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions import calls, constants_resolver

MODULE = """
import enum
import math
from dataclasses import dataclass
from math import pi
from textwrap import dedent
import numpy

MAX_ITEMS = 10
ENABLED = True
NAME = "model"
SIZES = [1, 2]
SCALE = numpy.float64(2.0)
NOTHING = None

class Color(enum.Enum):
    RED = 1
    GREEN = 2

class Level(enum.IntEnum):
    LOW = 1

@dataclass
class Cfg:
    LIMIT = 7
    size: int = 3

ARR = numpy.zeros(2)
"""

COLOR = T("Enum", "Color")


def compile_returning(expr, returns, params=""):
    program = Program()
    source = MODULE + f"def f({params}) -> {returns}:\n    return {expr}\n"
    return program.compile(source)


def loaded(compiled):
    """The one LOAD_CONST of the function, with the value it loads and the
    type of its temporary."""
    load = compiled.only("LOAD_CONST")
    registry = compiled.program.const_registry
    pool = registry.float_constants if compiled.temp_types[load["temp"]] == {
        **FLOAT, "storage_class": "ssa"} else registry.int_constants
    return pool[load["const_index"]], {
        k: v for k, v in compiled.temp_types[load["temp"]].items() if k != "storage_class"}


@pytest.mark.parametrize("expr, returns, value, type_info", [
    ("MAX_ITEMS", "int", 10, INT),
    ("ENABLED", "bool", 1, BOOL),
    ("math.pi", "float", 3.141592653589793, FLOAT),
    ("pi", "float", 3.141592653589793, FLOAT),
    ("__debug__", "bool", 1, BOOL),
    ("Color.GREEN", "Color", 2, COLOR),
    ("Color.GREEN.value", "int", 2, INT),
    ("Cfg.LIMIT", "int", 7, INT),
    ("Cfg.size", "int", 3, INT),
])
def test_constants_load_their_value(expr, returns, value, type_info):
    compiled = compile_returning(expr, returns)
    assert [r["op"] for r in compiled.instructions] == ["LOAD_CONST", "RETURN"]
    assert loaded(compiled) == (value, type_info)


def test_the_first_use_of_a_member_registers_its_enum():
    compiled = compile_returning("Color.RED", "Color")
    enums = compiled.program.dataclass_registry._enum_registry
    assert [cls.__name__ for cls in enums._registered_enums] == ["Color"]


READS = "A function reads from its module only int, float and bool constants and enum members"


@pytest.mark.parametrize("expr, name, note", [
    ("NAME", "NAME", f"'NAME' is a value of type 'str' at module level. {READS}."),
    ("SIZES", "SIZES", f"'SIZES' is a list at module level. {READS}: pass the list to the "
                       "function as a parameter."),
    ("ARR", "ARR", f"'ARR' is an array at module level. {READS}: pass the array to the "
                   "function as a parameter."),
    ("SCALE", "SCALE", f"'SCALE' is a value of type 'numpy.float64' at module level. {READS}: "
                       "make it a plain int, float or bool at module level (int(...), "
                       "float(...), bool(...))."),
    ("math", "math", f"'math' is a module at module level. {READS}: read a constant through it "
                     "by its dotted name (math.NAME)."),
    ("Cfg", "Cfg", f"'Cfg' is a dataclass at module level. {READS}: a class is called to make "
                   "an object, not used as a value."),
    ("Color", "Color", f"'Color' is an enum class at module level. {READS}: name a member "
                       "(Color.RED), or, to go through its members, write their list in place "
                       "of the class where the function goes through them, '[Color.RED, "
                       "Color.GREEN]'."),
    ("dedent", "dedent", f"'dedent' is a function at module level. {READS}: a function is "
                         "called, not used as a value."),
    ("NOTHING", "NOTHING", f"'NOTHING' is None at module level. {READS}."),
    # Defined nowhere: the message alone.
    ("UNKNOWN", "UNKNOWN", None),
    ("sys.maxsize", "sys", None),
])
def test_other_names_are_not_constants(expr, name, note):
    with pytest.raises(ValueError) as caught:
        compile_returning(expr, "int")
    assert str(caught.value).splitlines()[0].endswith(
        f"Variable '{name}' is used before being defined. Variable must be defined before use.")
    notes = [text for text in caught.value.__notes__ if not text.startswith("Velquin")]
    assert notes == ([note] if note else [])


ASSIGNS = ("at module level, and a function assigns nothing that its module holds: it reads "
           "the module's int, float and bool constants and enum members, and changes an object "
           "that it is given as a parameter.")


@pytest.mark.parametrize("target, what", [
    ("MAX_ITEMS.count", "'MAX_ITEMS' is a value of type 'int'"),
    ("math.pi", "'math' is a module"),
    ("SIZES.size", "'SIZES' is a list"),
])
def test_an_assignment_through_a_module_name_is_told_it_changes_nothing_there(target, what):
    # A constant that a function may read is no more assignable than the
    # rest: the note names the assignment, not how to read the name.
    with pytest.raises(ValueError) as caught:
        Program().compile(MODULE + f"def f() -> None:\n    {target} = 3\n")
    notes = [text for text in caught.value.__notes__ if not text.startswith("Velquin")]
    assert notes == [f"{what} {ASSIGNS}"]


def test_a_loop_over_an_enum_class_is_told_to_use_the_constructor():
    with pytest.raises(ValueError) as caught:
        Program().compile(MODULE + textwrap.dedent("""
            def f() -> int:
                n = 0
                for c in Color:
                    n += 1
                return n
        """))
    assert str(caught.value).splitlines()[:2] == [
        "In function 'f' (model.py), line 3: Variable 'Color' is used before being defined. "
        "Variable must be defined before use.",
        "  Line 1: def f() -> int:"]
    assert caught.value.__notes__[0].startswith(
        "'Color' is an enum class at module level.")


def test_parameters_and_variables_hide_constants():
    compiled = compile_returning("MAX_ITEMS", "int", "MAX_ITEMS: int")
    assert compiled.only("RETURN")["temps"] == [0]
    compiled = Program().compile(MODULE + textwrap.dedent("""
        def f() -> int:
            MAX_ITEMS = 2
            return MAX_ITEMS
    """))
    assert compiled.program.const_registry.int_constants == [2]


def test_an_int_enum_member_is_refused_by_the_enum_registry():
    with pytest.raises(ValueError) as caught:
        compile_returning("Level.LOW", "int")
    assert str(caught.value) == "Level must derive directly from enum.Enum, not (<enum 'IntEnum'>,)"
    # What to write instead, then located at the enum's definition and at the
    # use that met it.
    assert caught.value.__notes__[0].startswith("Derive it from Enum instead")
    assert caught.value.__notes__[1:3] == [
        "In enum 'Level' (model.py), line 19: error raised while registering this enum",
        "In function 'f' (model.py), line 2: error raised while compiling this statement\n"
        "  Line 1: def f() -> int:\n"
        "  Line 2:     return Level.LOW"]


def test_without_a_function_object_no_name_is_a_constant():
    ctx = Program().context()
    with pytest.raises(ValueError, match="^In function 'f': Variable 'True_' is used before"):
        compile_expression(expression("True_"), ctx)


@pytest.mark.parametrize("text, expected", [
    ("x", ("x", "x")),
    ("math.pi", ("math.pi", "math")),
    ("Color.RED.value", ("Color.RED.value", "Color")),
    ("f().bar", (None, None)),
    ("d['k'].attr", (None, None)),
    ("1", (None, None)),
])
def test_qualified_names(text, expected):
    # One function serves the constants and the callees.
    assert constants_resolver._extract_qualified_name is calls._extract_qualified_name
    assert constants_resolver._extract_qualified_name(expression(text)) == expected
