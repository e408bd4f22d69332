"""Methods of list values: append, copy, sort, clear, extend and pop."""

from tarnivex.interpreter._native.expressions.call_list_methods import (
    _emit_list_copy,
    compile_list_method_call,
)
