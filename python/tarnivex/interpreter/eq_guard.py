"""The two names that generated equality and hash functions call around a
comparison or hash that can reach a reference cycle.

Compiled code never runs these functions: the built-in table recognises them
by identity and every call compiles to the engine's guard, which counts the
nesting depth and stops a runaway recursion with an error the model can catch.
Run as plain Python they return 0.0 and do nothing else; there the host's own
recursion limit plays the guard's part.
"""


def eq_guard_enter() -> float:
    return 0.0


def eq_guard_leave() -> float:
    return 0.0
