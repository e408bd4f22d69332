"""The control-flow context of one function's compilation: basic blocks,
labels, scopes, the loop stack, temporaries with their producers and
consumers, instruction emission, retyping eligibility and the closing
validation passes."""

from tarnivex.interpreter._native.control_flow_context import (
    BASE_RETYPING_OPS,
    NO_OUTPUT_OPS,
    BasicBlock,
    ControlFlowContext,
    LabelGenerator,
    LoopContext,
    Scope,
    TempCompileInfo,
)
