"""The program-wide analysis of world state and identity: what each compiled
function may touch, hold or leave pending across world boundaries, and the
identity tests that a world's copies could answer otherwise, worked out once
the program is compiled."""

from tarnivex.interpreter._native.world_effects import (_functions_summarised, _identity_walk_work,
                                                     _limit_cycle_sweeps, _most_cycle_sweeps)
