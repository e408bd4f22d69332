"""The tarnivex product: the Velquin compiler (`tarnivex.interpreter`) and the
small stand-ins for the parts of the product that live elsewhere.

The modelling package's public names are also reachable from here
(`tarnivex.Generator`, `tarnivex.default_rng`, ...); the package is loaded at
the first such use, so that importing the compiler loads nothing else.
"""


def __getattr__(name):
    import tarnivex.modelling as modelling

    if name in modelling.__all__:
        return getattr(modelling, name)
    raise AttributeError(f"module 'tarnivex' has no attribute {name!r}")
