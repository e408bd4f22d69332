"""Range bounds, walked lists and loop variables of the for-loop compiler."""

from tarnivex.interpreter._native.statements.for_loop_helpers import (
    _compile_list_iterable,
    _compile_range_start,
    _compile_range_step,
    _compile_range_stop,
    _setup_list_loop_variable,
    _setup_loop_variable,
)
