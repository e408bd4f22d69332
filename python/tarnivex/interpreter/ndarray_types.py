"""Shared helpers for ndarray frontend typing."""

from tarnivex.interpreter._native.ndarray_types import (
    ndarray_dtype_to_scalar_type,
    ndarray_index_result_type,
)
from tarnivex.interpreter.type_utils import make_type_info
