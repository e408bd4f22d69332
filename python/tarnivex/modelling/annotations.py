"""Annotation vocabulary of Velquin models: the markers that `Annotated[...]`
metadata carries and the array and const-list aliases built from them.

The compiler recognises a marker by the name of its class alone (`Rank`,
`Const`, `InterpreterImpl`) and reads `rank` and `impl` from it; as plain
Python the markers are inert metadata.
"""

from dataclasses import dataclass
from typing import Annotated, Any, TypeVar

from numpy.typing import NDArray

__all__ = [
    "Rank",
    "Const",
    "InterpreterImpl",
    "Array1D",
    "Array2D",
    "Array3D",
    "ConstArray1D",
    "ConstArray2D",
    "ConstArray3D",
    "ConstList",
]


@dataclass(frozen=True)
class Rank:
    """The number of dimensions of an array annotation: `Annotated[NDArray[T], Rank(2)]`."""

    rank: int


@dataclass(frozen=True)
class Const:
    """Declares the outermost list or array of an annotation read-only."""


@dataclass(frozen=True)
class InterpreterImpl:
    """Compiles an abstract annotation (a protocol, say) as the dataclass `impl`."""

    impl: Any


_Element = TypeVar("_Element")

# Subscripting an alias substitutes the element type: `Array1D[np.float64]` is
# `Annotated[NDArray[np.float64], Rank(1)]`.
Array1D = Annotated[NDArray[_Element], Rank(1)]
Array2D = Annotated[NDArray[_Element], Rank(2)]
Array3D = Annotated[NDArray[_Element], Rank(3)]
ConstArray1D = Annotated[NDArray[_Element], Rank(1), Const()]
ConstArray2D = Annotated[NDArray[_Element], Rank(2), Const()]
ConstArray3D = Annotated[NDArray[_Element], Rank(3), Const()]
ConstList = Annotated[list[_Element], Const()]
