"""From annotations to type records: annotation markers, the mapping of one
annotation to a TypeInfo, function signatures, local annotations and the
standalone resolution of annotations."""

from tarnivex.interpreter._native import signature_extraction as _native
from tarnivex.interpreter._native.signature_extraction import (
    _FINAL_MISPLACED_MSG,
    _SUPPORTED_NDARRAY_DTYPES,
    _UNION_ORIGINS,
    NoneType,
    _annotation_eval_namespace,
    _extract_const_from_annotated_metadata,
    _extract_function_signature,
    _extract_impl_from_annotated_metadata,
    _extract_ndarray_rank_from_annotated_metadata,
    _extract_numpy_ndarray_dtype_name,
    _extract_signature_and_parameter_names,
    _find_first_return_statement,
    _function_type_hints,
    _infer_parameter_type,
    _is_final_annotation,
    _is_numpy_generator,
    _is_numpy_ndarray_type,
    _is_qvnative_generator,
    _is_same_default_value,
    _register_referenced_dataclasses,
    _scratch_registry,
    canonical_type_info,
    parse_local_annotation,
    resolve_annotation,
)


def __getattr__(name):
    # The scratch registry lives in the native module, which replaces it; read
    # it there each time.
    if name == "_scratch_registry_singleton":
        return _native._scratch_registry_singleton
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
