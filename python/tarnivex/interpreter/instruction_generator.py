"""The compile driver: one function's syntax tree and signature in, its block
structure and temporary types out."""

from tarnivex.interpreter._native.instruction_generator import (
    _analyze_reachability,
    _compute_fall_through,
    _generate_instructions,
)
