"""The shapes of world state that the random functions do not write yet, and
in which modes: `"valid"` (functions of only what the language accepts) and
`"mixed"` (functions of any choice, the stale ones among them). The compiler
does not yet run each as plain Python runs it, or refuse it; a shape leaves
this table, for a mode, once the change to the compiler that handles it is in.
"""

SHAPES_PENDING: dict[str, set[str]] = {
    # A helper's read of a list's shell is taken for a read of what its
    # sites hold, and a holder's list field for part of the site that its
    # other field holds: a valid read of either while a site's call may be
    # pending is refused.
    "a holder of a list of world objects and one of them": {"valid"},
    "a helper that dispatches over a list of world objects": {"valid"},
    "a helper that dispatches over a holder's list": {"valid"},
    "a loop over a holder's list that dispatches": {"valid"},
    "a helper that dispatches on one element and hands back another": {"valid"},
    "a helper that takes the length of a list of world objects": {"valid"},
    "a world method that dispatches to sites through a helper": {"valid"},
}


def pending(shape, mode):
    """Whether `shape` is left out of the functions of `mode`."""
    return mode in SHAPES_PENDING.get(shape, ())
