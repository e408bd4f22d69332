"""Default values of parameters (from syntax) and of dataclass fields (from the
evaluated `dataclasses.Field`): what is accepted, what it becomes, and the
exact refusals."""

import ast
import dataclasses
import enum

import pytest

from support.records import T
from tarnivex.interpreter.default_validator import (
    DefaultValue,
    _extract_constant_from_ast,
    _extract_constant_from_value,
    _validate_and_coerce_default,
    validate_dataclass_field_default,
    validate_default_from_ast,
)

INT, FLOAT, BOOL = T("Int"), T("Float"), T("Bool")
OBJ, OPT_OBJ = T("Object", "P"), T("Object", "P", none=True)
INT_LIST, INT_LIST2 = T("Int", level=1), T("Int", level=2)
COLOR = T("Enum", "Color")


class Color(enum.Enum):
    RED = 1
    GREEN = 2


class Shade(enum.Enum):
    DARK = 1


class Size(enum.Enum):
    BIG = "big"


def node(text):
    return ast.parse(text, mode="eval").body


@pytest.mark.parametrize("text, expected", [
    ("None", (True, None, "none")),
    ("True", (True, True, "bool")),
    ("7", (True, 7, "int")),
    ("2.5", (True, 2.5, "float")),
    ("-True", (True, -1, "int")),
    ("-5", (True, -5, "int")),
    ("-0.5", (True, -0.5, "float")),
    ("[]", (True, [], "empty_list")),
    ("list()", (True, [], "empty_list")),
    ("'text'", (False, None, None)),
    ("...", (False, None, None)),
    ("+5", (False, None, None)),
    ("--5", (False, None, None)),
    ("-x", (False, None, None)),
    ("[1]", (False, None, None)),
    ("list([])", (False, None, None)),
    ("builtins.list()", (False, None, None)),
    ("x", (False, None, None)),
])
def test_constants_in_syntax(text, expected):
    found = _extract_constant_from_ast(node(text))
    assert found == expected
    assert type(found[1]) is type(expected[1])


def test_each_empty_list_is_a_new_list():
    first, second = (_extract_constant_from_ast(node("[]"))[1] for _ in range(2))
    assert first == [] and first is not second


@pytest.mark.parametrize("value, expected", [
    (None, ("none", "None")),
    (False, ("bool", "False")),
    (Color.RED, ("enum", "<Color.RED: 1>")),
    (3, ("int", "3")),
    (1.5, ("float", "1.5")),
    ([], ("empty_list", "[]")),
    ([1], ("unknown", "list: [1]")),
    ((), ("unknown", "tuple: ()")),
    ("s", ("unknown", "str: 's'")),
])
def test_kinds_of_evaluated_values(value, expected):
    assert _extract_constant_from_value(value) == expected


@pytest.mark.parametrize("text, declared, value", [
    ("True", INT, 1),
    ("2", FLOAT, 2.0),
    ("-True", FLOAT, -1.0),
    ("-5", INT, -5),
    ("False", BOOL, False),
    ("None", OPT_OBJ, None),
])
def test_parameter_defaults_are_converted_to_the_declared_type(text, declared, value):
    result = validate_default_from_ast(node(text), declared)
    assert result.has_default is True
    assert result.value == value and type(result.value) is type(value)


LIST_PARAMETER = (": List parameters cannot have defaults (mutable default arguments are "
                  "shared across calls). Use dataclass fields with default_factory=list instead.")


@pytest.mark.parametrize("text, declared, message", [
    ("1", BOOL, ": Bool type requires True or False literal, got 1"),
    ("1.5", INT, ": Int type requires int or bool literal, got 1.5"),
    ("None", FLOAT, ": Float type requires numeric or bool literal, got None"),
    ("+5", INT, ": Default must be a compile-time constant, got +5"),
    ("--5", INT, ": Default must be a compile-time constant, got --5"),
    ("'s'", INT, ": Default must be a compile-time constant, got 's'"),
    ("Color.RED", COLOR, ": Default must be a compile-time constant, got Color.RED"),
    ("1", COLOR, ": Enum type requires an enum member literal of the same enum class, got 1"),
    ("[]", INT_LIST, LIST_PARAMETER),
    ("list()", INT_LIST, LIST_PARAMETER),
    ("None", INT_LIST, LIST_PARAMETER),
    ("[]", INT_LIST2, ": Unsupported type (runtime_type=Int, list_level=2)"),
    ("None", OBJ, ": Non-optional Object type cannot have a default. Either make the field "
                  "optional (T | None) or remove the default."),
    ("0", OPT_OBJ, ": Object type only supports None default, got 0"),
    ("0", T("Union"), ": Unsupported type (runtime_type=Union, list_level=0)"),
])
def test_parameter_default_refusals(text, declared, message):
    with pytest.raises(ValueError) as caught:
        validate_default_from_ast(node(text), declared, "Parameter 'p' of 'f'")
    assert str(caught.value) == "Parameter 'p' of 'f'" + message


def test_missing_defaults_have_no_value():
    assert vars_of(validate_default_from_ast(None, INT_LIST)) == (False, None)
    assert vars_of(DefaultValue(False)) == (False, None)


def vars_of(default):
    return default.has_default, default.value


def test_the_core_can_be_called_with_keywords():
    result = _validate_and_coerce_default(
        value=True, source_type="bool", target_runtime_type="Float", list_level=0,
        eo_can_be_none=False, context_name="ctx", error_repr="True")
    assert vars_of(result) == (True, 1.0)


# ---- dataclass fields -----------------------------------------------------------


@dataclasses.dataclass
class Fields:
    plain: int
    number: int = 3
    ratio: float = 1
    items: list[int] = dataclasses.field(default_factory=list)
    nested: list[list[int]] = dataclasses.field(default_factory=list)
    made: list[int] = dataclasses.field(default_factory=lambda: [])
    scalar_made: int = dataclasses.field(default_factory=list)
    pair: tuple = ()
    color: Color = Color.GREEN
    shade: Color = Shade.DARK
    size: Size = Size.BIG
    colored_int: int = Color.RED
    text: str = "s"


FIELDS = {f.name: f for f in dataclasses.fields(Fields)}


@pytest.mark.parametrize("name, declared, expected", [
    ("plain", INT, (False, None)),
    ("number", INT, (True, 3)),
    ("ratio", FLOAT, (True, 1.0)),
    ("items", INT_LIST, (True, [])),
    ("color", COLOR, (True, 2)),
])
def test_field_defaults(name, declared, expected):
    result = validate_dataclass_field_default(FIELDS[name], declared, "Fields")
    assert vars_of(result) == expected
    assert type(result.value) is type(expected[1])


def test_each_factory_default_is_a_new_list():
    first, second = (validate_dataclass_field_default(FIELDS["items"], INT_LIST, "Fields").value
                     for _ in range(2))
    assert first == [] and first is not second


@pytest.mark.parametrize("name, declared, message", [
    ("scalar_made", INT, "Fields.scalar_made: Scalar fields cannot use default_factory"),
    ("nested", INT_LIST2, "Fields.nested: Unsupported type (runtime_type=Int, list_level=2)"),
    ("pair", INT, "Fields.pair: Default must be a literal constant, got tuple: ()"),
    ("text", INT, "Fields.text: Default must be a literal constant, got str: 's'"),
    ("shade", COLOR, "Fields.shade: Enum default must be a member of Color, got "
                     "<Shade.DARK: 1> (from Shade)"),
    ("size", T("Enum", "Size"), "Fields.size: Enum member <Size.BIG: 'big'> has "
                                        "non-integer value: big"),
    ("color", T("Enum"), "Fields.color: Enum type requires instance_type (enum class "
                                 "name), got <Color.GREEN: 2>"),
    ("colored_int", INT, "Fields.colored_int: Int type requires int or bool literal, got "
                         "<Color.RED: 1>"),
    ("number", COLOR, "Fields.number: Enum type requires an enum member literal of the same "
                      "enum class, got 3"),
])
def test_field_default_refusals(name, declared, message):
    with pytest.raises(ValueError) as caught:
        validate_dataclass_field_default(FIELDS[name], declared, "Fields")
    assert str(caught.value) == message


def test_a_factory_other_than_list_is_refused_showing_its_repr():
    made = FIELDS["made"]
    with pytest.raises(ValueError) as caught:
        validate_dataclass_field_default(made, INT_LIST, "Fields")
    assert str(caught.value) == (
        f"Fields.made: List field only supports default_factory=list, got {made.default_factory!r}")
