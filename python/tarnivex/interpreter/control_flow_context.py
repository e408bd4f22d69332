"""The control-flow context of one function's compilation: basic blocks,
labels, scopes, the loop stack, temporaries with their producers and
consumers, instruction emission, retyping eligibility and the closing
validation passes, and the op table's and the built-ins' effects for the
tests that check the reference engine against them."""

from tarnivex.interpreter._native.control_flow_context import (
    BASE_RETYPING_OPS,
    NO_OUTPUT_OPS,
    BasicBlock,
    ControlFlowContext,
    LabelGenerator,
    LoopContext,
    Scope,
    TempCompileInfo,
    _effects_of_builtins,
    _effects_of_ops,
)
