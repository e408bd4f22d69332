"""Attribute expressions: field reads, `.value` of enum values, constant chains."""

from tarnivex.interpreter._native.expressions.attributes import (
    compile_attribute,
    compile_attribute_on_temp,
)
