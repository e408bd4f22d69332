"""Assignment targets: what an assignment writes, analysed before the write."""

from tarnivex.interpreter._native.assignment_compiler import (
    AssignmentTargetInfo,
    analyze_assignment_target,
    compile_assign_target_object,
)
