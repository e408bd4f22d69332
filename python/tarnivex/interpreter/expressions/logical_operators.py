"""Short-circuit `and` and `or` over labelled blocks."""

from tarnivex.interpreter._native.expressions.logical_operators import (
    _compile_logical_op,
    _emit_cast_to_bool,
    _should_emit_trap,
    compile_and_op,
    compile_or_op,
)
