"""From annotations to type records: annotation markers, the mapping of one
annotation to a TypeInfo, function signatures and local annotations."""

from tarnivex.interpreter._native.signature_extraction import (
    _FINAL_MISPLACED_MSG,
    _SUPPORTED_NDARRAY_DTYPES,
    _UNION_ORIGINS,
    NoneType,
    _extract_const_from_annotated_metadata,
    _extract_function_signature,
    _extract_impl_from_annotated_metadata,
    _extract_ndarray_rank_from_annotated_metadata,
    _extract_numpy_ndarray_dtype_name,
    _find_first_return_statement,
    _infer_parameter_type,
    _is_final_annotation,
    _is_numpy_generator,
    _is_numpy_ndarray_type,
    _is_qvnative_generator,
    parse_local_annotation,
)
