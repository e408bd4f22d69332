"""The NumPy subset: array creators, whole-array reductions and random
generator creators, each lowered to one built-in call named by its element
type, with the dtype, shape and argument helpers they share."""

from tarnivex.interpreter._native.expressions.call_numpy_builtins import (
    _DTYPE_SUFFIX_BY_NAME,
    _FRESH_NDARRAY_CREATORS,
    _NDARRAY_REDUCTION_METHODS,
    _REDUCTION_OP_BY_NAME,
    _SUPPORTED_NUMPY_DTYPES,
    _compile_array_or_asarray_call,
    _compile_default_rng_call,
    _compile_full_call,
    _compile_like_call,
    _compile_single_value,
    _compile_zeros_ones_call,
    _dtype_to_runtime_type,
    _dtype_to_scalar_type_info,
    _extract_dtype_name,
    _extract_ndarray_arg_type,
    _infer_dtype_name_from_scalar_temp,
    _ndarray_dtype_suffix,
    _ndarray_reduction_result_type,
    _numeric_widening_level,
    _runtime_type_to_default_dtype,
    compile_ndarray_reduction_call,
    compile_ndarray_reduction_method_call,
    compile_numpy_array_creator_call,
    compile_numpy_generator_creator_call,
    compile_qvnative_generator_creator_call,
    compile_shape_arg,
)
