"""The recursion guard of generated equality and hashing.

Generated equality and hash functions of a class whose compared fields can
reach a reference cycle call `eq_guard_enter()` before their work and
`eq_guard_leave()` after it; the engine counts the nesting depth and stops a
cyclic instance with a clean error instead of exhausting its stack.

These are stubs: the compiler recognises them by identity and turns every call
into a built-in call, and a model run as plain Python never calls them (there
the host's own equality and recursion limit apply). They are plain host
functions, not native ones, so that the synthetic modules of generated code
hold ordinary functions with ordinary annotations under the names
"_qv_eq_guard_enter" and "_qv_eq_guard_leave".
"""

__all__ = ["eq_guard_enter", "eq_guard_leave"]


def eq_guard_enter() -> float:
    """Entering a guarded generated function; nothing to do in plain Python."""
    return 0.0


def eq_guard_leave() -> float:
    """Leaving a guarded generated function; nothing to do in plain Python."""
    return 0.0
