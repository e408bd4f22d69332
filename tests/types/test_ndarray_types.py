"""Static types of array subscripts."""

import pytest

from tarnivex.interpreter.ndarray_types import (
    ndarray_dtype_to_scalar_type,
    ndarray_index_result_type,
)
from support.records import T, arr


@pytest.mark.parametrize("array_type, num_indices, expected", [
    (arr("float64", 2), 1, arr("float64", 1)),
    (arr("float32", 2), 2, T("Float")),
    (arr("bool_", 1), 1, T("Bool")),
    (arr("int64", 1), 1, T("Int")),
    (arr("int64"), 1, T("Int")),
    (arr("int32", 3), 1, arr("int32", 2)),
    (arr("float64", 2, is_const=True), 0, arr("float64", 2)),
    (arr("float64", 3, is_const=True), 1, arr("float64", 2)),
    (arr(None, 2), 1, arr("", 1)),
])
def test_index_result_type(array_type, num_indices, expected):
    assert ndarray_index_result_type(array_type, num_indices) == expected


@pytest.mark.parametrize("array_type, num_indices, message", [
    (arr("float64", 1), 2, "Too many indices for ndarray rank 1: got 2"),
    (arr("float64"), 3, "Too many indices for ndarray rank 1: got 3"),
    (arr("int32", 2), 2,
     "Unsupported ndarray dtype 'int32'. Supported dtypes: bool_, int64, float32, float64"),
    (arr(None, 1), 1,
     "Unsupported ndarray dtype ''. Supported dtypes: bool_, int64, float32, float64"),
])
def test_index_errors(array_type, num_indices, message):
    with pytest.raises(ValueError) as caught:
        ndarray_index_result_type(array_type, num_indices)
    assert str(caught.value) == message


@pytest.mark.parametrize("dtype, runtime", [
    ("bool_", "Bool"), ("int64", "Int"), ("float32", "Float"), ("float64", "Float")])
def test_dtype_to_scalar_type(dtype, runtime):
    assert ndarray_dtype_to_scalar_type(dtype) == T(runtime)


@pytest.mark.parametrize("dtype", ["Float64", "bool", "int8", ""])
def test_unsupported_dtype(dtype):
    with pytest.raises(ValueError) as caught:
        ndarray_dtype_to_scalar_type(dtype)
    assert str(caught.value) == (f"Unsupported ndarray dtype '{dtype}'. Supported dtypes: bool_, "
                                 "int64, float32, float64")
