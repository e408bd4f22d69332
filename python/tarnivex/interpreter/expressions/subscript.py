"""Subscript reads: list and array elements, list copies, array shapes and
the user `__getitem__`."""

from tarnivex.interpreter._native.expressions.subscript import (
    _compile_ndarray_shape_get,
    _compile_subscript_of,
    compile_subscript,
)
