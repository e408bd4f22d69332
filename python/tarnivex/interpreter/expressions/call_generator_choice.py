"""`choice` on both random generator types: one element of an integer range,
a list or a one-dimensional array, optionally weighted by `p`."""

from tarnivex.interpreter._native.expressions.call_generator_choice import (
    _FORBIDDEN_KWARGS,
    _FORBIDDEN_KWARGS_MESSAGES,
    _a_dispatch,
    _is_list_float_p,
    _is_ndarray_a,
    _is_ndarray_float,
    _p_suffix,
    compile_generator_choice_call,
)
