"""Wording of compile errors: the located heading with quoted source lines,
the location note, and the builders of the common messages."""

from tarnivex.interpreter._native.error_helpers import (
    attach_location_note,
    format_error_with_context,
    format_field_type,
    format_field_type_error,
    format_parameter_redeclaration_error,
    format_type_info,
    format_type_mismatch_error,
    format_uninitialized_error,
    is_subtype,
    make_value_count_error,
)
