"""Velquin enums: every validation rule with its message, and the registry's
registration, look-ups and name conflicts."""

import enum

import pytest

from tarnivex.interpreter.enum_registry import EnumRegistry, _validate_enum


def make_enum(name, members, base=enum.Enum, module="models"):
    cls = base(name, members)
    cls.__module__ = module
    return cls


class Plain:
    pass


class ColorBase(enum.Enum):
    pass


class Derived(ColorBase):
    RED = 1


BROKEN_ENUMS = [
    (
        make_enum("Co!l.or", {"RED": 1}),
        "Enum 'Co!l.or' has '!' in its name, which is reserved for special types (e.g., "
        "QV!NoneType, QV!Generator). Please rename the enum to avoid conflicts.",
    ),
    (
        make_enum("Col.or", {"RED": 1}),
        "Enum 'Col.or' has '.' in its name. Dots are reserved for qualified names (e.g., "
        "'module.EnumName'). Please rename the enum to use a name without dots.",
    ),
    (Plain, "Plain is not an enum"),
    (len, "len is not an enum"),
    (
        make_enum("Color", {"RED": 1}, base=enum.IntEnum),
        "Color must derive directly from enum.Enum, not (<enum 'IntEnum'>,)",
    ),
    (Derived, "Derived must derive directly from enum.Enum, not (<enum 'ColorBase'>,)"),
    (make_enum("Color", {}), "Color has no members. Enums must have at least one member."),
    (
        make_enum("Color", {"RED": 1, "GREEN": "g", "BLUE": 2.0}),
        "Color.GREEN has non-integer value: g",
    ),
    (
        make_enum("Color", {"RED": 1, "CRIMSON": 1, "BLUE": 2, "NAVY": 2, "GREEN": 3}),
        "Color has duplicate values: 1 (used by RED, CRIMSON), 2 (used by BLUE, NAVY). "
        "Each enum member must have a unique integer value.",
    ),
    (
        make_enum("Color", {"RED": 1, "BLUE": 3}),
        "Color has non-consecutive values: [1, 3]. Enum values must be consecutive integers "
        "starting from 1 (i.e., [1, 2]). Consider using enum.auto() to automatically assign "
        "consecutive values.",
    ),
    (
        make_enum("Color", {"RED": 1, "GREEN": 0}),
        "Color has non-consecutive values: [0, 1]. Enum values must be consecutive integers "
        "starting from 1 (i.e., [1, 2]). Consider using enum.auto() to automatically assign "
        "consecutive values.",
    ),
]


@pytest.mark.parametrize("enum_class, message", BROKEN_ENUMS)
def test_broken_enums_report_the_first_rule_broken(enum_class, message):
    with pytest.raises(ValueError) as caught:
        _validate_enum(enum_class)
    assert str(caught.value) == message

    registry = EnumRegistry()
    with pytest.raises(ValueError, match="^" + message[:12].replace("(", r"\(")):
        registry.register_enum(enum_class)
    assert not registry.is_registered(enum_class)
    assert registry.get_qualified_name(enum_class) is None
    assert registry.get_member_count(enum_class) is None


class Gapped(enum.Enum):
    LOW = 1
    HIGH = 3


def test_an_enums_own_error_is_located_at_its_definition():
    with pytest.raises(ValueError) as caught:
        EnumRegistry().register_enum(Gapped)
    assert str(caught.value).startswith("Gapped has non-consecutive values: [1, 3].")
    (note,) = caught.value.__notes__
    assert note == (f"In enum 'Gapped' ({__file__}), line {Gapped.__firstlineno__}: "
                    "error raised while registering this enum")
    # What is not an enum class at all has no enum definition to point at.
    with pytest.raises(ValueError) as caught:
        EnumRegistry().register_enum(Plain)
    assert not hasattr(caught.value, "__notes__")


@pytest.mark.parametrize(
    "members",
    [{"RED": 1}, {"RED": 2, "GREEN": 1, "BLUE": 3}, {"ON": True, "OFF": 2}],
)
def test_valid_enums_pass(members):
    assert _validate_enum(make_enum("Switch", members)) is None


def test_registration_and_look_ups():
    registry = EnumRegistry()
    color = make_enum("Color", {"RED": 1, "GREEN": 2})
    shape = make_enum("Shape", {"SQUARE": 1, "ROUND": 2, "STAR": 3})
    fields = (
        registry._registered_enums,
        registry._enum_to_qualified_name,
        registry._enum_to_member_count,
    )

    registry.register_enum(shape, "geometry.Shape")
    registry.register_enum(color)
    registry.register_enum(shape, "elsewhere.Shape")  # already registered: no change
    registry.register_enum(color, qualified_name="other.Color")

    assert registry.is_registered(color) and registry.is_registered(shape)
    assert (registry.get_qualified_name(color), registry.get_member_count(color)) == ("Color", 2)
    assert (registry.get_qualified_name(shape), registry.get_member_count(shape)) == (
        "geometry.Shape",
        3,
    )
    # Registration order is kept, and the fields are the same objects throughout.
    assert list(registry._registered_enums) == [shape, color]
    assert list(registry._enum_to_qualified_name) == [shape, color]
    assert fields[0] is registry._registered_enums
    assert fields[1] is registry._enum_to_qualified_name
    assert fields[2] is registry._enum_to_member_count


def test_empty_qualified_name_is_stored_unchanged():
    registry = EnumRegistry()
    color = make_enum("Color", {"RED": 1})
    registry.register_enum(color, "")
    assert registry.get_qualified_name(color) == ""


def test_second_enum_with_the_same_name_is_refused():
    registry = EnumRegistry()
    first = make_enum("Color", {"RED": 1}, module="m1")
    second = make_enum("Color", {"RED": 1, "BLUE": 2}, module="m2")
    registry.register_enum(first, "m1.Color")
    expected = (
        "Velquin does not support using multiple enums with the same name. Enum 'Color' is "
        "defined in both 'm1' and 'm2'. Please rename one of the enums or avoid using them in "
        "the same set of functions."
    )
    with pytest.raises(ValueError) as caught:
        registry.register_enum(second, "m2.Color")
    assert str(caught.value) == expected
    assert registry.is_registered(first) and not registry.is_registered(second)
    assert registry.get_member_count(second) is None
    assert list(registry._registered_enums) == [first]

    # A broken rule is reported before the name conflict.
    broken = make_enum("Color", {"RED": 2}, module="m3")
    with pytest.raises(ValueError, match="non-consecutive"):
        registry.register_enum(broken)

