"""Conditional expressions `x if c else y` over labelled blocks."""

from tarnivex.interpreter._native.expressions.conditional_expr import (
    _may_need_numeric_cast,
    compile_ifexp,
)
