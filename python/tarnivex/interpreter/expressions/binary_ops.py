"""Binary operators: arithmetic with Float promotion, list concatenation and
repetition."""

from tarnivex.interpreter._native.expressions.binary_ops import (
    _BINOP_DESCRIPTOR,
    _emit_list_concat,
    _emit_list_repeat,
    _resolve_binop_descriptor,
    compile_binop,
    emit_numeric_binop,
)
