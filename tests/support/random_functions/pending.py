"""The shapes that the random functions do not write yet, and in which
modes: `"valid"` (functions of only what the language accepts), `"mixed"`
(functions of any choice, the stale ones among them) and `"copies"` (the
copy programs of the test suite's stretch; `tools/fuzz-compiler --copies`
writes them all unless asked to leave these out). The compiler does not yet
run each as plain Python runs it, or refuse it; a shape leaves this table,
for a mode, once the change to the compiler that handles it is in.
"""

from .copy_programs import CONST_OF_HELPER, HANDED_BACK_TWICE, HELPER_SORTS, NEW_FROM_CONST

SHAPES_PENDING: dict[str, set[str]] = {
    # The new list holds the const list's own lists, typed as changeable:
    # a write through it changes them, and where they may be a world's
    # copies, an identity test through it compiles with the copy's answer.
    NEW_FROM_CONST: {"copies"},
    HELPER_SORTS: {"copies"},
    # Crossed, its rows are taken for the world's own; compared with the
    # rows the helper made, the test compiles and answers False.
    CONST_OF_HELPER: {"copies"},
    # Read out of a world into a variable, then handed to that world's call
    # twice before a flush: the second call compiles, though the first may
    # still hold the value.
    HANDED_BACK_TWICE: {"copies"},
}


def pending(shape, mode):
    """Whether `shape` is left out of the functions of `mode`."""
    return mode in SHAPES_PENDING.get(shape, ())


def pending_in(mode):
    """The shapes left out of the functions of `mode`."""
    return frozenset(shape for shape, modes in SHAPES_PENDING.items() if mode in modes)
