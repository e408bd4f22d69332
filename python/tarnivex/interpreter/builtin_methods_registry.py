"""The methods of the built-in object types (the random generators): their
parameter types, result types and parameter names, built once at import."""

from typing import TypedDict

from tarnivex.interpreter._native.builtin_methods_registry import (
    BUILTIN_METHODS,
    BUILTIN_METHODS_LIST,
    BUILTIN_OBJECT_TYPES,
    get_builtin_method_signature,
    has_builtin_method,
    is_builtin_object_type,
)
from tarnivex.interpreter.types import TypeInfo


class BuiltinMethodSignature(TypedDict):
    """One method of a built-in object type; the object itself comes first."""

    inputs: list[TypeInfo]
    outputs: list[TypeInfo]
    param_names: list[str]
