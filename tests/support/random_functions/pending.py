"""The shapes that the random functions do not write yet, and in which
modes: `"valid"` (functions of only what the language accepts), `"mixed"`
(functions of any choice, the stale ones among them) and `"copies"` (the
copy programs of the test suite's stretch; `tools/fuzz-compiler --copies`
writes them all unless asked to leave these out). The compiler does not yet
run each as plain Python runs it, or refuse it; a shape leaves this table,
for a mode, once the change to the compiler that handles it is in.
"""

SHAPES_PENDING: dict[str, set[str]] = {}


def pending(shape, mode):
    """Whether `shape` is left out of the functions of `mode`."""
    return mode in SHAPES_PENDING.get(shape, ())


def pending_in(mode):
    """The shapes left out of the functions of `mode`."""
    return frozenset(shape for shape, modes in SHAPES_PENDING.items() if mode in modes)
