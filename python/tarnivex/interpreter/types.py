"""The type records of Velquin values, declared as typed dicts.

The records are plain dicts; these declarations fix their key names and value
types and are never checked at run time. The reserved "QV!" type names are
the texts the compiler itself uses.
"""

from typing import Any, NotRequired, Required, TypedDict

from tarnivex.interpreter._native.types import (
    EMPTY_LIST_TYPE_NAME,
    GENERATOR_TYPE_NAME,
    NATIVE_GENERATOR_TYPE_NAME,
    NDARRAY_TYPE_NAME,
    NONE_TYPE_NAME,
    RESERVED_PREFIX,
)


class TypeInfo(TypedDict):
    """The static type of one value."""

    eo_runtime_type: str
    instance_type: str
    list_level: int
    eo_can_be_none: bool
    ndarray_dtype: NotRequired[str]
    ndarray_rank: NotRequired[int]
    is_const: NotRequired[bool]
    eo_union_members: NotRequired[list["TypeInfo"]]


class TempInfo(TypeInfo):
    """The type of one temporary: a `TypeInfo` plus how it is written."""

    storage_class: Required[str]


class ParameterInfo(TypedDict):
    """One parameter in a function's metadata report."""

    name: str
    temp_register: int
    type: TypeInfo


class FunctionMetadata(TypedDict):
    """The metadata report of one compiled function."""

    name: str
    parameters: list[ParameterInfo]
    returns: list[TypeInfo]
    block_structure: Any
    num_params: int
    num_temps: int


__all__ = [
    "TypeInfo",
    "TempInfo",
    "ParameterInfo",
    "FunctionMetadata",
    "NONE_TYPE_NAME",
    "EMPTY_LIST_TYPE_NAME",
    "NDARRAY_TYPE_NAME",
    "GENERATOR_TYPE_NAME",
    "NATIVE_GENERATOR_TYPE_NAME",
    "RESERVED_PREFIX",
]
