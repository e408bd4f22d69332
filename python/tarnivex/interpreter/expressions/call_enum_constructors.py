"""Enum constructors: `EnumClass(i)` as one CAST to the enum type."""

from tarnivex.interpreter._native.expressions.call_enum_constructors import (
    compile_enum_constructor_call,
)
