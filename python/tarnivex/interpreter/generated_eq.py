"""Generated equality: `==` and `!=` between user objects, flat lists of them
and nested lists, compiled as calls of equality functions that are generated
as source text, materialised in the program's synthetic module and compiled
like user functions."""

from tarnivex.interpreter._native.generated_eq import (
    EQ_BODY_PREFIX,
    EQ_PREFIX,
    LIST_EQ_OPT_PREFIX,
    LIST_EQ_PREFIX,
    _build_class_eq_source,
    _build_guard_wrapper_source,
    _build_list_eq_source,
    _build_nested_list_source,
    _build_user_delegator_source,
    _ensure_functions,
    _ensure_nested_list_fn,
    _list_base_name,
    _materialize,
    _module_for,
    _nested_list_base_name,
    _nested_list_spec,
    _operand_kind,
    _reachable_classes,
    _refuse,
    compile_object_equality,
)
