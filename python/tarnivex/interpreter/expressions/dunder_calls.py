"""The container methods of user classes (`__len__`, `__getitem__`,
`__setitem__`), lowered to calls of the registered methods."""

from tarnivex.interpreter._native.expressions.dunder_calls import (
    _ensure_method,
    _require_non_none_receiver,
    analyze_user_setitem_target,
    compile_user_getitem,
    compile_user_getitem_read_for_augassign,
    compile_user_len_call,
    compile_user_setitem_write,
    user_dunder_class,
)
