"""The statement dispatcher and the value-coercion service."""

from tarnivex.interpreter._native.statements.statement_compiler import (
    _cast_val_if_needed,
    _compile_statement,
    _compile_world_aware_rhs,
    _handle_typemismatch_if_needed,
    _try_backpatch_temp_type,
    compile_statements,
)
