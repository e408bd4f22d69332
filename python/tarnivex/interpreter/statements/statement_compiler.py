"""The statement dispatcher with the assignment statements, the
value-coercion service and the truth-value checks of conditions."""

from tarnivex.interpreter._native.statements.statement_compiler import (
    _cast_val_if_needed,
    _compile_statement,
    _compile_world_aware_rhs,
    _finalize_assignment,
    _handle_typemismatch_if_needed,
    _try_backpatch_temp_type,
    compile_statements,
    ensure_condition_is_bool,
    validate_can_interpret_as_bool,
)
