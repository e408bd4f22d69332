"""The rules for arguments and results that cross a world boundary."""

from tarnivex.interpreter._native.expressions.world_boundary import (
    _GENERATOR_INSTANCE_TYPES,
    _is_clone_call,
    _reject,
    check_world_boundary_args,
    check_world_return_types,
    fuse_world_clone_args,
)
