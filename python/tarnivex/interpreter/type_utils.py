"""Operations on type records: rendering, construction, copying, matching,
classification and unification."""

import types
import typing
from collections.abc import Mapping
from typing import Any

from tarnivex.interpreter._native.type_utils import (
    BOOL_TYPE_INFO,
    _is_user_defined_object,
    _ndarray_dtype,
    _ndarray_rank,
    _object_identity_key,
    _types_match_exactly,
    _unwrap_optional,
    copy_type_info_with_storage,
    extract_type_info,
    find_common_type,
    format_type_info,
    is_builtin_object,
    is_empty_list_signalling_value,
    is_list,
    is_none_signalling_value,
    is_placeholder_list_type,
    is_scalar_bool,
    is_scalar_enum,
    is_scalar_float,
    is_scalar_int,
    is_scalar_int_or_bool,
    is_scalar_numeric,
    is_scalar_object,
    is_temp_const,
    make_type_info,
    object_certainly_not_none,
    raise_placeholder_list_type_error,
    sortable_list_category,
    types_match_ignoring_const,
)
from tarnivex.interpreter.types import TempInfo, TypeInfo

NoneType = type(None)

__all__ = [
    "TypeInfo",
    "TempInfo",
    "extract_type_info",
    "copy_type_info_with_storage",
    "BOOL_TYPE_INFO",
    "make_type_info",
    "is_scalar_int",
    "is_scalar_bool",
    "is_scalar_int_or_bool",
    "is_scalar_float",
    "is_scalar_object",
    "is_scalar_numeric",
    "is_list",
    "is_temp_const",
    "find_common_type",
    "format_type_info",
    "object_certainly_not_none",
    "_types_match_exactly",
    "_is_user_defined_object",
    "is_builtin_object",
    "is_empty_list_signalling_value",
    "is_none_signalling_value",
    "is_placeholder_list_type",
    "raise_placeholder_list_type_error",
]
