"""The copy oracle (`support.copy_oracle`): plain Python run with the copies
that a world boundary makes, each where compiled code makes it and nowhere
else, and the module as it was after the run; the example models, which
compile, print the same with the copies made."""

import contextlib
import importlib.util
import io
import pathlib
import sys
import textwrap

import pytest

from support.compiling import model_module
from support.copy_oracle import copies_made, view
from support.reference_runs import main_block

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

PRELUDE = '''
from dataclasses import dataclass, field
from typing import Final

import numpy as np

from tarnivex.modelling import Array1D, ConstList, clone, const_dataclass, separate_world_class


@dataclass(eq=False)
class Tag:
    n: Final[int]


@dataclass
class Pack:
    data: Final[Array1D[np.float64]] = field(compare=False)
    n: Final[int]


@const_dataclass
class Cell:
    row: list[int]


@dataclass
class Note:
    tag: Tag
    k: int


@separate_world_class
@dataclass
class Box:
    tag: Tag
    spare: Tag

    def put(self, t: Tag) -> int:
        self.tag = t
        return 0

    def has(self, t: Tag) -> bool:
        return self.tag is t

    def renew(self, t: Tag) -> bool:
        self.put(t)
        return self.has(t)

    def hand_on(self, other: "Box") -> bool:
        other.put(self.tag)
        return other.has(self.tag)


@separate_world_class
@dataclass
class Lot:
    grid: ConstList[list[int]]
    row: ConstList[int]


@separate_world_class
@dataclass
class Keep:
    pack: Pack
    cell: Cell
    note: "Note"


PUT = Box.put
'''


@pytest.mark.parametrize("body, plain, with_copies", [
    pytest.param("t = Tag(x)\nreturn Box(t, t).tag is t", True, False,
                 id="a bundle's shell is copied"),
    pytest.param("t = Tag(x)\nw = Box(t, t)\nreturn w.tag is w.spare", True, True,
                 id="one crossing copies a bundle once"),
    pytest.param("t = Tag(x)\nreturn Box(t, t).tag is Box(t, t).tag", True, False,
                 id="two crossings copy it twice"),
    pytest.param("p = Pack(np.zeros(2), x)\nw = Keep(p, Cell([1]), Note(Tag(1), 1))\n"
                 "return w.pack is not p and w.pack.data is p.data", False, True,
                 id="a bundle's arrays are shared"),
    pytest.param("c = Cell([x])\nreturn Keep(Pack(np.zeros(1), 1), c, Note(Tag(1), 1)).cell is c",
                 True, True, id="a const object is shared"),
    pytest.param("g: ConstList[list[int]] = [[x], [1]]\nw = Lot(g, [2])\n"
                 "return w.grid is g or w.grid[0] is g[0]", True, False,
                 id="a const list is copied with every list it holds"),
    pytest.param("g: ConstList[list[int]] = [[x], [1]]\nw = Lot(g, g[0])\n"
                 "return w.grid[0] is w.row", True, False,
                 id="each const list is copied on its own"),
    pytest.param("n = Note(Tag(x), 1)\nw = Keep(Pack(np.zeros(1), 1), Cell([1]), clone(n))\n"
                 "return w.note is n or w.note.tag is n.tag", False, False,
                 id="what clone made is copied as clone copies"),
    pytest.param("t = Tag(x)\nw = Box(Tag(0), Tag(0))\nw.put(t)\nreturn w.has(t)", True, False,
                 id="a world method's arguments are copied"),
    pytest.param("t = Tag(x)\nw = Box(Tag(0), Tag(0))\nPUT(w, t)\nreturn w.tag is t", True,
                 False, id="a world method called through a name that holds it"),
    pytest.param("t = Tag(x)\nreturn Box(Tag(0), Tag(0)).renew(t)", True, True,
                 id="a call on self copies nothing more"),
    pytest.param("t = Tag(x)\nreturn Box(t, t).hand_on(Box(t, t))", True, False,
                 id="a call of another world from a world method copies"),
])
def test_the_oracle_copies_where_a_world_boundary_copies(body, plain, with_copies):
    source = PRELUDE + "\n\ndef f(x: int) -> bool:\n" + textwrap.indent(body, "    ") + "\n"
    # Run, as the random functions' check runs it, once the host no longer
    # lists the module.
    with model_module(source) as module:
        pass
    before = {cls: dict(vars(cls)) for cls in (module.Box, module.Lot, module.Keep)}
    assert module.f(3) is plain
    with copies_made(module):
        assert module.f(3) is with_copies
    assert module.f(3) is plain
    assert {cls: dict(vars(cls)) for cls in before} == before
    assert module.PUT is before[module.Box]["put"]


def test_the_module_is_put_back_when_the_run_fails():
    source = PRELUDE + "\n\ndef f(x: int) -> bool:\n    return Box(Tag(x), Tag(x)).has(None.n)\n"
    with model_module(source) as module:
        methods = dict(vars(module.Box))
        with pytest.raises(AttributeError), copies_made(module):
            module.f(1)
        assert dict(vars(module.Box)) == methods


@pytest.mark.parametrize("example", sorted(p.stem for p in EXAMPLES.glob("*.py")))
def test_an_example_prints_the_same_with_the_copies_made(example):
    """The examples compile, so no copy may change what they print."""
    path = EXAMPLES / f"{example}.py"
    name = f"velquin_copies_{example}"
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
        runs = []
        for made in (contextlib.nullcontext(), copies_made(module)):
            with made, contextlib.redirect_stdout(io.StringIO()) as out:
                exec(main_block(path), dict(vars(module)))
            runs.append(out.getvalue())
        assert runs[0] == runs[1]
    finally:
        del sys.modules[name]


def test_a_view_tells_sharing_and_nan_apart():
    shared = [1]
    nan = float("nan")
    assert view([shared, shared], None, []) != view([[1], [1]], None, [])
    assert view(nan, None, []) == view(float("nan"), None, [])
    assert view(None, ValueError("x"), []) != view(None, TypeError("x"), [])
