"""Readable views of compiled functions: type and temporary annotations, one
line per instruction record, the numbered listing of a registered function's
blocks, and the function metadata report."""

from tarnivex.interpreter._native.function_formatters import (
    _format_function_instructions,
    _format_function_metadata,
    _format_instruction,
    _format_type,
    _format_type_with_storage,
    _get_all_instructions,
    _get_function_metadata,
    _get_label_to_block,
    _temp_annotation,
)
from tarnivex.interpreter.function_registry import TempTypeSequence
from tarnivex.interpreter.types import FunctionMetadata
