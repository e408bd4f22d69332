"""The shapes of world state that the random functions do not write yet, and
in which modes: `"valid"` (functions of only what the language accepts) and
`"mixed"` (functions of any choice, the stale ones among them). The compiler
does not yet run each as plain Python runs it, or refuse it; a shape leaves
this table, for a mode, once the change to the compiler that handles it is in.
"""

SHAPES_PENDING = {
    # A returned parameter keeps no link to what its argument holds, so a
    # stale read through `same_store(t.store)` compiles.
    "a helper that returns its argument": {"mixed"},
    # A coercion from `Store | None` to `Store` drops what the value holds,
    # so a stale read of the narrowed value compiles.
    "world state that may be None": {"mixed"},
    # `h[k]`, `h[k] = v` and `len(h)` of a world object are world calls that
    # the world rules do not see, nor `self[k]` inside the class as a
    # synchronous one.
    "a container method of a world class": {"valid", "mixed"},
    # `Plant.step(w, k)` is a world call that the world rules do not see.
    "a class-qualified world call": {"valid", "mixed"},
    # Two objects of one world class, or two arrays of one dtype, are one
    # key: a read of the one no call holds is refused.
    "a multi-world function": {"valid"},
}


def pending(shape, mode):
    """Whether `shape` is left out of the functions of `mode`."""
    return mode in SHAPES_PENDING.get(shape, ())
