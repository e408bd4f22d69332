"""Generated hashing: `deep_hash(x)` compiled as a hash-mix built-in call for
a primitive and as a call of a generated hash function for user objects and
(nested) lists, with functions that walk exactly what generated equality
compares."""

import ast

from tarnivex.interpreter._native.generated_hash import (
    HASH_BODY_PREFIX,
    HASH_PREFIX,
    LIST_HASH_OPT_PREFIX,
    LIST_HASH_PREFIX,
    _PRIM_NAME,
    _build_class_hash_source,
    _build_guard_wrapper_source,
    _build_list_hash_source,
    _build_nested_list_source,
    _build_prim_list_source,
    _build_user_delegator_source,
    _emit_mix_of_temp,
    _ensure_hash_functions,
    _ensure_nested_list_fn,
    _ensure_prim_list_fn,
    _ensure_prim_nested_fn,
    _list_base_name,
    _module_for,
    _nested_list_base_name,
    _prim_list_base_name,
    compile_deep_hash_call,
)
from tarnivex.interpreter.generated_eq import (
    _materialize,
    _nested_list_spec,
    _operand_kind,
    _reachable_classes,
)
from tarnivex.modelling.deep_hash import NONE_HASH
