"""The control-flow context's classes and the statement compilers' entry
points, gathered in one place; the compile driver takes its names from here."""

from tarnivex.interpreter.control_flow_context import (
    BasicBlock,
    ControlFlowContext,
    LabelGenerator,
    LoopContext,
    Scope,
)
from tarnivex.interpreter.statements import (
    compile_break,
    compile_for_loop,
    compile_if_statement,
    compile_statements,
    compile_while_loop,
)

__all__ = [
    "BasicBlock",
    "LabelGenerator",
    "Scope",
    "LoopContext",
    "ControlFlowContext",
    "compile_statements",
    "compile_if_statement",
    "compile_while_loop",
    "compile_break",
    "compile_for_loop",
]
