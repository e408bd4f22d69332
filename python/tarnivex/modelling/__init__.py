"""Stand-in for the product's modelling package `tarnivex.modelling`.

A Velquin model is ordinary Python: it imports its built-ins from here and
runs unchanged as plain Python, with the behaviour written in this package.
The compiler recognises the same objects by identity, reads the annotation
markers by class name, asks `conformance.conforms` for the compile-time
`implements()` test, and evaluates string annotations in this package's
namespace.
"""

from tarnivex.modelling.annotations import (
    Array1D,
    Array2D,
    Array3D,
    Const,
    ConstArray1D,
    ConstArray2D,
    ConstArray3D,
    ConstList,
    InterpreterImpl,
    Rank,
)
from tarnivex.modelling.generator import Generator, default_rng, reseed
