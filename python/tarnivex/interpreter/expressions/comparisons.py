"""Comparisons: equality, identity, ordering and membership tests."""

from tarnivex.interpreter._native.expressions.comparisons import (
    _check_ordering_operands,
    _compile_list_membership,
    _order_error,
    compile_compare,
)
