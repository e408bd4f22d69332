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
from tarnivex.modelling.clock import monotonic
from tarnivex.modelling.clone import clone, clone_into
from tarnivex.modelling.combine_seeds import combine_seeds
from tarnivex.modelling.conformance import conforms, implements
from tarnivex.modelling.constness import const_dataclass
from tarnivex.modelling.deep_hash import NONE_HASH, deep_hash, hash_mix, hash_mix_float
from tarnivex.modelling.discrete_dist import DiscreteDist
from tarnivex.modelling.world import separate_world_class, sync_worlds

__all__ = [
    "Array1D",
    "Array2D",
    "Array3D",
    "Const",
    "ConstArray1D",
    "ConstArray2D",
    "ConstArray3D",
    "ConstList",
    "DiscreteDist",
    "Generator",
    "InterpreterImpl",
    "NONE_HASH",
    "Rank",
    "clone",
    "clone_into",
    "combine_seeds",
    "conforms",
    "const_dataclass",
    "deep_hash",
    "default_rng",
    "hash_mix",
    "hash_mix_float",
    "implements",
    "monotonic",
    "reseed",
    "separate_world_class",
    "sync_worlds",
]
