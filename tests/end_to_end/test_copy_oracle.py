"""The copy oracle (`support.copy_oracle`): plain Python run with the copies
that a world boundary makes, each where compiled code makes it and nowhere
else, with the world calls run at once or at the flush as compiled code runs
them (each run's calls in the order made, a result a stand-in until its
flush), and the module as it was after the run; the example models, which
compile, print the same with the copies made, at once and deferred."""

import contextlib
import importlib.util
import io
import pathlib
import sys
import textwrap

import numpy as np
import pytest

from support.compiling import model_module
from support.copy_oracle import ReadBeforeFlush, copies_made, view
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


@dataclass
class Shell:
    tag: Tag

    def keep(self, t: Tag) -> None:
        self.tag = t

    def holds(self, t: Tag) -> bool:
        return self.tag is t


@separate_world_class
@dataclass
class Heir(Shell):
    n: int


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
    pytest.param("t = Tag(x)\nw = Heir(Tag(0), 1)\nw.keep(t)\nreturn w.holds(t)", True, False,
                 id="an inherited world method's arguments are copied"),
])
def test_the_oracle_copies_where_a_world_boundary_copies(body, plain, with_copies):
    source = PRELUDE + "\n\ndef f(x: int) -> bool:\n" + textwrap.indent(body, "    ") + "\n"
    # Run, as the random functions' check runs it, once the host no longer
    # lists the module.
    with model_module(source) as module:
        pass
    before = {cls: dict(vars(cls)) for cls in (module.Box, module.Heir, module.Lot, module.Keep)}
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


DEFERRED = '''
from dataclasses import dataclass

import numpy as np

import tarnivex.modelling as modelling
from tarnivex.modelling import Array1D, separate_world_class, sync_worlds
from tarnivex.modelling import sync_worlds as flush


@separate_world_class
@dataclass
class Meter:
    n: int

    def add(self, k: int) -> int:
        self.n += k
        return self.n

    def both(self, k: int) -> tuple[int, int]:
        return self.add(k), self.n * 10

    def stamp(self, a: Array1D[np.float64], k: int) -> None:
        a[k] = np.max(a) + 1.0


@separate_world_class
@dataclass
class Farm:
    n: int

    def gather(self, a: Array1D[np.float64]) -> int:
        ms = [Meter(1), Meter(2)]
        for m in ms:
            m.stamp(a, m.n)
        sync_worlds()
        return ms[0].n

    def leave(self, a: Array1D[np.float64]) -> int:
        Meter(0).stamp(a, 1)
        return 0


def settle() -> None:
    sync_worlds()
'''


# What a body gives with the world calls run at once and at the flush; where
# an array orders the calls, each stamps it with one more than its largest
# element, at its own place.
@pytest.mark.parametrize("body, at_once, deferred", [
    pytest.param("m = Meter(1)\nm.add(x)\ns = m.n\nsync_worlds()\nreturn s * 100 + m.n",
                 404, 104, id="a read before the flush sees the field as before the call"),
    pytest.param("m = Meter(1)\nr = m.add(x)\nm.add(x)\nsync_worlds()\nreturn r * 100 + m.n",
                 407, 407, id="a result is delivered into its variable at the flush"),
    pytest.param("m = Meter(1)\nr = m.add(x)\nsettle()\nreturn r", 4, 4,
                 id="a flush in a helper delivers into its caller's variable"),
    pytest.param("m = Meter(1)\nr, t = m.both(x)\nflush()\nreturn r * 100 + t", 440, 440,
                 id="a tuple of results, flushed under another name"),
    pytest.param("m = Meter(1)\nr = m.add(x)\nmodelling.sync_worlds()\nreturn r", 4, 4,
                 id="the modelling package's own sync_worlds"),
    pytest.param("m = Meter(1)\nr = m.add(x)\nreturn r + 1", 5,
                 ReadBeforeFlush, id="a result used before the flush fails"),
    pytest.param("m = Meter(1)\nreturn m.add(x)", 4, ReadBeforeFlush,
                 id="a result handed back before the flush fails"),
    pytest.param("a = np.zeros(4)\nFarm(0).gather(a)\nMeter(0).stamp(a, 3)\nsync_worlds()\n"
                 "return int(a[1] * 100 + a[2] * 10 + a[3])", 123, 123,
                 id="a world method's flush runs only the calls its run made"),
    pytest.param("a = np.zeros(4)\nFarm(0).leave(a)\nMeter(0).stamp(a, 3)\n"
                 "Meter(0).stamp(a, 2)\nsync_worlds()\nreturn int(a[1] * 100 + a[2] * 10 + a[3])",
                 132, 132, id="what a world method leaves queued runs as it returns"),
    pytest.param("a = np.zeros(4)\nMeter(0).stamp(a, 3)\nMeter(0).stamp(a, 2)\n"
                 "return int(a[2] * 10 + a[3])", 21, 0,
                 id="a call still queued when the outermost call ends"),
])
def test_the_oracle_runs_world_calls_at_the_flush_when_deferred(body, at_once, deferred):
    source = DEFERRED + "\n\ndef f(x: int) -> int:\n" + textwrap.indent(body, "    ") + "\n"
    with model_module(source) as module:
        pass
    assert module.f(3) == at_once
    with copies_made(module, deferred=True) as boundary:
        if deferred is ReadBeforeFlush:
            with pytest.raises(ReadBeforeFlush):
                boundary.run(module.f, 3)
        else:
            assert boundary.run(module.f, 3) == deferred
    assert module.f(3) == at_once


def test_the_calls_still_queued_run_when_the_outermost_call_ends():
    source = DEFERRED + "\n\ndef f(a: Array1D[np.float64]) -> int:\n    Meter(0).stamp(a, 2)\n" \
        "    n = int(a[2])\n    Meter(0).stamp(a, 3)\n    return n\n"
    with model_module(source) as module:
        a = np.zeros(4)
        with copies_made(module, deferred=True) as boundary:
            assert boundary.run(module.f, a) == 0
        assert list(a) == [0.0, 0.0, 1.0, 2.0]


def test_every_sync_worlds_is_put_back_when_the_run_fails():
    import tarnivex.modelling as modelling

    source = DEFERRED + "\n\ndef f(x: int) -> int:\n    r = Meter(x).add(1)\n    return r * 2\n"
    with model_module(source) as module:
        plain = modelling.sync_worlds
        names = {name: value for name, value in vars(module).items()}
        with pytest.raises(ReadBeforeFlush), copies_made(module, deferred=True) as boundary:
            assert module.sync_worlds is not plain and module.flush is not plain
            assert modelling.sync_worlds is not plain
            boundary.run(module.f, 1)
        assert (module.sync_worlds, module.flush, modelling.sync_worlds) == (plain,) * 3
        assert dict(vars(module)) == names


@pytest.mark.parametrize("example", sorted(p.stem for p in EXAMPLES.glob("*.py")))
def test_an_example_prints_the_same_with_the_copies_made(example):
    """The examples compile, so no copy, nor running the world calls at
    the flush, may change what they print."""
    path = EXAMPLES / f"{example}.py"
    name = f"velquin_copies_{example}"
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
        runs = []
        for made in (contextlib.nullcontext(), copies_made(module),
                     copies_made(module, deferred=True)):
            with made as boundary, contextlib.redirect_stdout(io.StringIO()) as out:
                run = boundary.run if boundary is not None else lambda *a: a[0](*a[1:])
                run(exec, main_block(path), dict(vars(module)))
            runs.append(out.getvalue())
        assert runs[0] == runs[1] == runs[2]
    finally:
        del sys.modules[name]


def test_a_view_tells_sharing_and_nan_apart():
    shared = [1]
    nan = float("nan")
    assert view([shared, shared], None, []) != view([[1], [1]], None, [])
    assert view(nan, None, []) == view(float("nan"), None, [])
    assert view(None, ValueError("x"), []) != view(None, TypeError("x"), [])
