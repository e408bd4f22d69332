"""The compile driver: one function's syntax tree and signature in, its block
structure and temporary types out.

It takes the context classes and the statement compiler from the
`control_flow` facade, so loading the driver loads the whole compiler.
"""

from tarnivex.interpreter._native.instruction_generator import (
    _analyze_reachability,
    _compute_fall_through,
    _generate_instructions,
)
from tarnivex.interpreter.control_flow import BasicBlock, ControlFlowContext, compile_statements
