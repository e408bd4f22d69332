"""Calls of user functions, dataclass constructors and methods, with the
selection of union-parameter overloads."""

from tarnivex.interpreter._native.expressions.call_compilers import (
    _compile_overloaded_method_call,
    _match_union_member,
    check_name_exists_in_scope,
    compile_constructor_call,
    compile_function_call,
    compile_method_call,
)
