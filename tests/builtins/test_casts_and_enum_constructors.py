"""Conversions written as calls of a type: `int()`, `float()` and `bool()`, and
the constructors of user enums, each one CAST into a new temporary."""

import pytest

from support.builtin_calls import MODEL, compile_f, records, runtime
from support.compiling import Program
from support.messages import message_of


@pytest.mark.parametrize("call, source, target", [
    ("int(x)", 0, "Int"),
    ("int(b)", 2, "Int"),
    ("int(n)", 1, "Int"),
    ("float(n)", 1, "Float"),
    ("float(x)", 0, "Float"),
    ("bool(xs)", 3, "Bool"),
    ("bool(b)", 2, "Bool"),
    ("bool(rng)", 13, "Bool"),
])
def test_a_cast_is_one_cast_into_a_new_temporary(call, source, target):
    _, compiled = compile_f(f"y = {call}")
    cast = compiled.only("CAST")
    assert cast["src_temp"] == source and cast["temp"] > 15
    assert runtime(compiled.temp_types[cast["temp"]]) == target


def test_bool_of_an_optional_object_is_a_cast():
    _, compiled = compile_f("y = bool(p)", signature="p: Pt | None")
    assert compiled.only("CAST")["src_temp"] == 0


@pytest.mark.parametrize("body, message", [
    ("y = int(x, base=2)", "int() does not support keyword arguments"),
    ("y = int(**{'x': 1})", "int() does not support keyword arguments"),
    ("y = int(n, 2)", "int() requires exactly one argument"),
    ("y = float()", "float() requires exactly one argument"),
    ("y = int(xs)", "int() can only convert scalar Int/Bool/Float types, got list[Int]"),
    ("y = float(c)", "float() can only convert scalar Int/Bool/Float types, got Enum(Color)"),
    ("y = bool(c)", "bool() cannot convert Enum(Color) to bool: enum values are always truthy "
                    "in Python, making this cast misleading"),
    ("y = bool(np_rng)", "Cannot use Object(QV!Generator) as boolean: generators are always "
                         "truthy in Python, making this check misleading"),
    ("y = bool(a)", "Cannot use Object(QV!NDArray[float64, rank=1]) as boolean: Python refuses "
                    "the truth value of an array of more than one element; test len(a) > 0, "
                    "numpy.any(a) or numpy.all(a) instead"),
    ("y = bool([None])", "Cannot use truthiness check with underspecified list type "
                         "list[Object(QV!NoneType)]. Please add a type annotation."),
    ("y = int(xs.append(1))",
     "Cannot use statement-only expression in Cast function int(). Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
])
def test_cast_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == message


def test_a_module_rebinding_of_int_is_not_a_cast():
    with pytest.raises(ValueError) as caught:
        compile_f("y = int(x)", signature="x: float", model="int = 5\n")
    assert message_of(caught.value) == "Unknown function 'int'"


# ---- Enum constructors ------------------------------------------------------------------------


@pytest.mark.parametrize("argument", ["n", "b", "99"])
def test_an_enum_constructor_casts_an_integer_to_the_enum(argument):
    program, compiled = compile_f(f"y = Color({argument})")
    cast = compiled.only("CAST")
    assert compiled.temp_types[cast["temp"]] == {
        "eo_runtime_type": "Enum", "instance_type": "Color", "list_level": 0,
        "eo_can_be_none": False, "storage_class": "ssa"}


def test_an_enum_class_is_registered_once_under_the_name_as_written():
    program = Program()
    model = ("import enum, types\nclass Shade(enum.Enum):\n    DARK = 1\n    LIGHT = 2\n"
             "shades = types.SimpleNamespace(Shade=Shade)\n")
    _, compiled = compile_f("y = shades.Shade(1)\nz = Shade(2)", signature="", model=model,
                            program=program)
    registry = program.dataclass_registry._enum_registry
    (shade,) = registry._registered_enums
    assert registry.get_qualified_name(shade) == "shades.Shade"
    assert [compiled.temp_types[r["temp"]]["instance_type"] for r in records(compiled)
            if r["op"] == "CAST"] == ["Shade", "Shade"]


@pytest.mark.parametrize("body, message", [
    ("y = Color(value=1)", "Enum constructor 'Color' does not support keyword arguments"),
    ("y = Color()", "Enum constructor 'Color' requires exactly one argument (an integer)"),
    ("y = Color(1, 2)", "Enum constructor 'Color' requires exactly one argument (an integer)"),
    ("y = Color(1.0)", "Enum constructor 'Color' requires an integer argument (Int or Bool), "
                       "got Float"),
    ("y = Color(c)", "Enum constructor 'Color' requires an integer argument (Int or Bool), got "
                     "Enum(Color)"),
    ("y = Color(nothing(1))",
     "Cannot use statement-only expression in Enum constructor. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
])
def test_enum_constructor_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == message


def test_an_invalid_enum_is_refused_on_its_first_constructor_call():
    model = MODEL + "\nclass Gappy(enum.Enum):\n    A = 1\n    B = 5\n"
    program = Program()
    with pytest.raises(ValueError) as caught:
        compile_f("y = Gappy(n)", model=model, program=program)
    assert "Gappy" in str(caught.value)
    assert not any(cls.__name__ == "Gappy"
                   for cls in program.dataclass_registry._enum_registry._registered_enums)
