"""The compiler's notes that give code to paste, each taken at its word: an
example refused with the note, rewritten as the note advises, compiles and
runs as plain Python does; where the rewrite keeps the function's interface
it also does what the refused example does as plain Python.

Each row holds the refused source, the pieces of advice (texts of the note,
which the rewrite contains literally), the rewrite, the calls to run, and
whether the refused source runs those calls alike.

Notes without a row, and why:
- the notes whose code `test_note_code` or `test_note_places` pastes in
  where their lead sentence says (`xs.pop(i)`, a library function that a
  built-in comes near, a `raise`, a `match`, a dictionary, a name first
  assigned in a branch or a loop, an enum class or a method read as a value,
  a class variable read through an object, a method called through its
  class, and the notes of the constructs that stay refused below), beside
  the rows here;
- variants of a row's note: a chain's middle operand bound first, a plain
  `import` in a function (moved to the top as it stands), the flag beside an
  `Optional` field or list, a method that a class derives from a
  distribution;
- a parameter default that names a constant: says to write the constant's
  value, which it does not give;
- `str`, a union parameter of a function or static method, a module-level
  class, list, module or other value read as a name, a method given as a
  root, a definition written on one line: they say what to do (an enum or an
  int for strings, a function per type, a parameter, a function to give as
  the root, a body on lines of its own), not a text to paste.

Of the notes on constructs that stay refused (the last block of rows), these
have no row:
- variants of a row's note: an operand bound first, an array walked other
  than by a loop's iterable, `reversed` outside a loop, `math.hypot` reached
  by another name, `np.argmax`, `round(x, 0)`, `sorted(xs, reverse=True)`,
  a comprehension or generator expression of no declared element type (the
  note writes `list[T]` and says what T is), `any` or `all` of several
  clauses, a two-class conditional that is not assigned, a default_factory
  naming a class;
- a call of another function of `math`, NumPy or the host's built-ins: lists
  the built-ins of its module, not a text to paste;
- a local declared with a tuple, and any other type a variable cannot have,
  and a parameter, return type or field of such a type: say what to keep
  instead (lists or variables per part, a dataclass);
- a weighted `statistics.fmean`, `zip` over what is no list, `list` of
  anything but a list or an enum class: say in words what loop to write.
"""

import ast
import inspect
import math
import re

import pytest

STORES = """
from dataclasses import dataclass


@dataclass
class Store:
    n: int


def base_rate(x: int) -> int:
    return x * 2


@dataclass
class Tariff:
    rate: float

    def price(self) -> float:
        return 3.0 * self.rate


def make_tariff(rate: float) -> Tariff:
    return Tariff(rate)
"""

LEVELS = """
from enum import Enum


class Level(Enum):
    LOW = 1
    HIGH = 2
"""

TAKERS = """
from dataclasses import dataclass
from typing import Protocol

from tarnivex.modelling import implements


class Priced(Protocol):
    def price(self) -> float: ...


class Taker(Protocol):
    def take(self) -> bool: ...


@dataclass
class Stock:
    n: int

    def take(self) -> bool:
        self.n -= 1
        return self.n > 0
"""

BATCHES = """
from dataclasses import dataclass


@dataclass
class Batch:
    items: list[int]

    def __len__(self) -> int:
        return len(self.items)


@dataclass
class Ready(Batch):
    need: int

    def __bool__(self) -> bool:
        return len(self.items) >= self.need
"""

TRUCK = """
from dataclasses import dataclass
from typing import ClassVar


@dataclass
class Truck:
    load: int
    cap: int
"""

PRICING = """
from dataclasses import dataclass
from typing import Protocol


class Pricing(Protocol):
    def price(self) -> float: ...


@dataclass
class Flat:
    rate: float

    def price(self) -> float:
        return self.rate
"""

MOVERS = """
from dataclasses import dataclass
from typing import Protocol

from tarnivex.modelling import implements


class Mover(Protocol):
    def moves(self) -> int: ...


@dataclass
class Idle:
    n: int


@dataclass
class Walker:
    n: int

    def moves(self) -> int:
        return self.n * 2
"""

# A second class of the protocol, and a factory of its objects.
POLICIES = PRICING + """

@dataclass
class Markup:
    f: float

    def price(self) -> float:
        return 2.0 * self.f


def make_markup(f: float) -> Markup:
    return Markup(f)
"""

PLANTS = """
from dataclasses import dataclass


@dataclass
class Plant:
    level: int

    def step(self, x: int) -> int:
        self.level += x
        return self.level
"""

# A world object whose method hands back the array it holds.
GAUGES = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Gauge:
    marks: NDArray[np.float64]
    n: int

    def readings(self) -> NDArray[np.float64]:
        return self.marks

    def bump(self) -> int:
        self.n += 1
        return self.n
"""


# A world class that keeps what it is given, and a helper that hands it a
# value and returns a number.
TOUCHES = ("from dataclasses import dataclass\n\n"
           "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n\n"
           "@separate_world_class\n@dataclass\nclass Bin:\n    kept: list[int]\n\n"
           "    def keep(self, k: int) -> None:\n        self.kept.append(k)\n\n\n"
           "def touch(b: Bin, k: int) -> int:\n    b.keep(k)\n    return k * 2\n\n\n")

ROWS = [
    pytest.param(
        "def in_window(late: float) -> bool:\n"
        "    if not 0.0 < late <= 120.0:\n"
        "        return False\n"
        "    return True\n",
        ["(0.0 < late and late <= 120.0)"],
        "def in_window(late: float) -> bool:\n"
        "    if not (0.0 < late and late <= 120.0):\n"
        "        return False\n"
        "    return True\n",
        ["in_window(-1.0)", "in_window(0.0)", "in_window(50.0)", "in_window(120.0)",
         "in_window(121.0)"],
        True, id="chained comparison under not"),
    pytest.param(
        "def take(xs: list[int]) -> int:\n"
        "    return xs.pop(-1)\n",
        ["xs.pop()"],
        "def take(xs: list[int]) -> int:\n"
        "    return xs.pop()\n",
        ["take([4, 5, 6])", "take([4])"],
        True, id="pop of the last"),
    pytest.param(
        "def rate(x: int) -> int:\n"
        "    from velquin_reference_model_stores import base_rate\n"
        "    return base_rate(x)\n",
        ["import velquin_reference_model_stores", "velquin_reference_model_stores.base_rate"],
        "import velquin_reference_model_stores\n\n\n"
        "def rate(x: int) -> int:\n"
        "    return velquin_reference_model_stores.base_rate(x)\n",
        ["rate(3)", "rate(-4)"],
        True, id="import in a function"),
    pytest.param(
        "from typing import TYPE_CHECKING\n\n"
        "if TYPE_CHECKING:\n"
        "    from velquin_reference_model_stores import Store\n\n\n"
        "def stock(s: 'Store', k: int) -> int:\n"
        "    return s.n * k\n",
        ["import velquin_reference_model_stores", "velquin_reference_model_stores.Store"],
        "import velquin_reference_model_stores\n\n\n"
        "def stock(s: 'velquin_reference_model_stores.Store', k: int) -> int:\n"
        "    return s.n * k\n",
        ["stock(velquin_reference_model_stores.Store(3), 2)"],
        False,  # the refused source has no name for the class to call it with
        id="import for type checkers"),
    pytest.param(
        "from typing import Optional\n\n\n"
        "def lowest(xs: list[int]) -> int:\n"
        "    low: Optional[int] = None\n"
        "    for x in xs:\n"
        "        if low is None or x < low:\n"
        "            low = x\n"
        "    return -1 if low is None else low\n",
        ["'int' without Optional", "'bool' flag"],
        "def lowest(xs: list[int]) -> int:\n"
        "    # 'int' without Optional, and a 'bool' flag beside it\n"
        "    low: int = 0\n"
        "    found: bool = False\n"
        "    for x in xs:\n"
        "        if not found or x < low:\n"
        "            low = x\n"
        "            found = True\n"
        "    return low if found else -1\n",
        ["lowest([])", "lowest([3, -2, 5])", "lowest([0])"],
        True, id="optional number variable"),
    pytest.param(
        "def first_over(xs: list[int], limit: int) -> int:\n"
        "    i = 0\n"
        "    while True:\n"
        "        if i == len(xs) or xs[i] > limit:\n"
        "            return i\n"
        "        i += 1\n",
        ["'return' after the loop"],
        "def first_over(xs: list[int], limit: int) -> int:\n"
        "    i = 0\n"
        "    while True:\n"
        "        if i == len(xs) or xs[i] > limit:\n"
        "            return i\n"
        "        i += 1\n"
        "    # a 'return' after the loop\n"
        "    return -1\n",
        ["first_over([1, 5, 9], 4)", "first_over([1, 2], 4)", "first_over([], 0)"],
        True, id="endless loop left by return"),
    pytest.param(
        TRUCK + "\n    @property\n    def spare(self) -> int:\n        return self.cap - self.load\n"
        "\n\ndef room(t: Truck) -> int:\n    return t.spare\n",
        ["a method (without '@property')", "where 't.spare' reads it"],
        TRUCK + "\n    # a method (without '@property')\n    def spare(self) -> int:\n"
        "        return self.cap - self.load\n"
        "\n\ndef room(t: Truck) -> int:\n    # called where 't.spare' reads it\n"
        "    return t.spare()\n",
        ["room(Truck(3, 10))"],
        True, id="property"),
    pytest.param(
        LEVELS + "\n    def weight(self, scale: int) -> int:\n        return self.value * scale\n"
        "\n\ndef score(level: Level, s: int) -> int:\n    return level.weight(s)\n",
        ["as a function of the module that takes the member as its first parameter",
         "with 'level' as its first argument"],
        LEVELS + "\n\n# as a function of the module that takes the member as its first parameter\n"
        "def weight(self: Level, scale: int) -> int:\n    return self.value * scale\n"
        "\n\ndef score(level: Level, s: int) -> int:\n"
        "    # with 'level' as its first argument\n    return weight(level, s)\n",
        ["score(Level.LOW, 3)", "score(Level.HIGH, -2)"],
        True, id="method of an enum"),
    pytest.param(
        LEVELS + "\n\ndef run(x: int, level: Level = Level.LOW) -> int:\n"
        "    return x if level == Level.HIGH else -x\n"
        "\n\ndef go(x: int) -> int:\n    return run(x) + run(x, Level.HIGH)\n",
        ["Level.LOW"],
        LEVELS + "\n\ndef run(x: int, level: Level) -> int:\n"
        "    return x if level == Level.HIGH else -x\n"
        "\n\ndef go(x: int) -> int:\n    return run(x, Level.LOW) + run(x, Level.HIGH)\n",
        ["go(3)"],
        True, id="enum member as a default"),
    pytest.param(
        PRICING + "\n\ndef cost(p: Pricing, n: int) -> float:\n    return p.price() * n\n",
        ["p: Annotated[Pricing, InterpreterImpl(Flat)]"],
        "from typing import Annotated\n\nfrom tarnivex.modelling import InterpreterImpl\n"
        + PRICING + "\n\ndef cost(p: Annotated[Pricing, InterpreterImpl(Flat)], n: int) -> "
        "float:\n    return p.price() * n\n",
        ["cost(Flat(2.5), 3)"],
        True, id="protocol parameter"),
    # ---- Notes on messages whose text stays: what to write, pasted in ---------------------
    pytest.param(
        "from dataclasses import dataclass\n\n\n@dataclass\nclass Marks:\n"
        "    marks: list[float] = None\n\n\n"
        "def total(m: Marks) -> float:\n    t = 0.0\n    for x in m.marks:\n        t += x\n"
        "    return t\n\n\ndef fresh(x: float) -> float:\n    m = Marks()\n"
        "    m.marks.append(x)\n    return total(m)\n",
        ["field(default_factory=list)"],
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Marks:\n"
        "    marks: list[float] = field(default_factory=list)\n\n\n"
        "def total(m: Marks) -> float:\n    t = 0.0\n    for x in m.marks:\n        t += x\n"
        "    return t\n\n\ndef fresh(x: float) -> float:\n    m = Marks()\n"
        "    m.marks.append(x)\n    return total(m)\n",
        ["total(Marks([1.5, 2.0]))", "total(Marks())", "fresh(2.5)"],
        False,  # as plain Python the refused default None cannot be walked or appended to
        id="list field defaulting to None"),
    pytest.param(
        "import numpy as np\n\n\ndef first(x: np.ndarray) -> float:\n    return x[0] * 2.0\n",
        ["Array1D[np.float64]"],
        "import numpy as np\n\nfrom tarnivex.modelling import Array1D\n\n\n"
        "def first(x: Array1D[np.float64]) -> float:\n    return x[0] * 2.0\n",
        ["first(np.array([2.5, 1.0]))"],
        True, id="bare ndarray parameter"),
    pytest.param(
        POLICIES + "\n\ndef run(learning: bool, c: float) -> float:\n"
        "    p: Pricing = make_markup(1.5) if learning else Flat(1.0)\n    return p.price() * c\n",
        ["p: Annotated[Pricing, InterpreterImpl(Markup)]"],
        "from typing import Annotated\n\nfrom tarnivex.modelling import InterpreterImpl\n"
        + POLICIES + "\n\ndef run(p: Annotated[Pricing, InterpreterImpl(Markup)], c: float) -> "
        "float:\n    return p.price() * c\n",
        ["run(make_markup(1.5), 2.0)"],
        False,  # the object becomes a parameter
        id="protocol variable of a factory's or a class's object"),
    pytest.param(
        "import velquin_reference_model_stores\n" + POLICIES
        + "\n\ndef run(learning: bool, c: float) -> float:\n"
        "    p: Pricing = velquin_reference_model_stores.make_tariff(1.5) if learning else Flat(1.0)"
        "\n    return p.price() * c\n",
        ["p: Annotated[Pricing, InterpreterImpl(velquin_reference_model_stores.Tariff)]"],
        "from typing import Annotated\n\nfrom tarnivex.modelling import InterpreterImpl\n"
        "import velquin_reference_model_stores\n" + POLICIES
        + "\n\ndef run(p: Annotated[Pricing, "
        "InterpreterImpl(velquin_reference_model_stores.Tariff)], c: float) -> float:\n"
        "    return p.price() * c\n",
        ["run(velquin_reference_model_stores.make_tariff(1.5), 2.0)"],
        False,  # the object becomes a parameter
        id="protocol variable of an object of another module's class"),
    pytest.param(
        PLANTS + "\n\nPLANT = Plant(4)\n\n\ndef run(x: int) -> int:\n    return PLANT.step(x)\n",
        ["plant: Plant", "read 'plant' in place of 'PLANT'"],
        PLANTS + "\n\ndef run(plant: Plant, x: int) -> int:\n"
        "    # read 'plant' in place of 'PLANT'\n    return plant.step(x)\n",
        ["run(Plant(4), 3)"],
        False,  # the object becomes a parameter
        id="method of a module-level object"),
    pytest.param(
        "from tarnivex.modelling import separate_world_class, sync_worlds\n"
        + PLANTS.replace("@dataclass\n", "@separate_world_class\n@dataclass\n")
        + "\n\nMILL = Plant(4)\n\n\ndef run(x: int) -> int:\n    y = MILL.step(x)\n"
        "    sync_worlds()\n    return y\n",
        ["mill: Plant", "read 'mill' in place of 'MILL'"],
        "from tarnivex.modelling import separate_world_class, sync_worlds\n"
        + PLANTS.replace("@dataclass\n", "@separate_world_class\n@dataclass\n")
        + "\n\ndef run(mill: Plant, x: int) -> int:\n    # read 'mill' in place of 'MILL'\n"
        "    y = mill.step(x)\n    sync_worlds()\n    return y\n",
        ["run(Plant(4), 3)"],
        False,  # the object becomes a parameter
        id="world call on a module-level object"),
    pytest.param(
        "def scaled(scale: float, n: int) -> float:\n    t = 0.0\n    if n > 0:\n"
        "        scale *= 0.5\n    t = scale * n\n    for k in reversed(range(n)):\n"
        "        t += k\n    return t\n",
        ["before line 3 ('if n > 0:')", "local_scale = scale"],
        "def scaled(scale: float, n: int) -> float:\n    t = 0.0\n"
        "    # before line 3 ('if n > 0:')\n    local_scale = scale\n    if n > 0:\n"
        "        local_scale *= 0.5\n    t = local_scale * n\n"
        "    for k in range(n - 1, -1, -1):\n        t += k\n    return t\n",
        ["scaled(2.0, 3)", "scaled(2.0, 0)", "scaled(-1.5, 2)"],
        True, id="parameter changed in a branch"),
    pytest.param(
        GAUGES + "\n\ndef walk(g: Gauge) -> float:\n    t = 0.5\n    for v in g.readings():\n"
        "        g.bump()\n        t = t * 2.0 + v\n    return t\n\n\n"
        "def day(x: float) -> float:\n    return walk(Gauge(np.array([1.5, -0.0, x]), 0))\n",
        ["g.bump()", "sync_worlds()"],
        GAUGES + "\n\ndef walk(g: Gauge) -> float:\n    t = 0.5\n    delivered = g.readings()\n"
        "    sync_worlds()\n    for k in range(delivered.shape[0]):\n        v = delivered[k]\n"
        "        g.bump()\n        sync_worlds()\n        t = t * 2.0 + v\n    return t\n\n\n"
        "def day(x: float) -> float:\n    return walk(Gauge(np.array([1.5, -0.0, x]), 0))\n",
        ["day(2.0)", "day(-3.5)"],
        True, id="loop over a world call's array whose body calls the world again"),
    pytest.param(
        LEVELS + "\n\ndef total(w: int) -> int:\n    t = 0\n"
        "    for level in (Level.LOW, Level.HIGH):\n        t = t * 10 + level.value * w\n"
        "    return t\n",
        ["[Level.LOW, Level.HIGH]"],
        LEVELS + "\n\ndef total(w: int) -> int:\n    t = 0\n"
        "    for level in [Level.LOW, Level.HIGH]:\n        t = t * 10 + level.value * w\n"
        "    return t\n",
        ["total(3)"],
        True, id="loop over a tuple"),
    # ---- Advice that keeps plain Python's order ------------------------------------------
    # The inputs tell that order from another that the advice could take: the operands of
    # 'and' swapped, __len__ asked before __bool__; and the mean, which statistics.mean
    # rounds once.
    pytest.param(
        TAKERS + "\n\ndef sell(it: Stock, x: int) -> int:\n"
        "    if implements(it, Priced) and it.take():\n"
        "        return x - 1\n"
        "    return x * 10 + it.n\n",
        ["'if implements(it, Priced):' and, in its body, 'if it.take():'"],
        TAKERS + "\n\ndef sell(it: Stock, x: int) -> int:\n"
        "    # 'if implements(it, Priced):' and, in its body, 'if it.take():'\n"
        "    if implements(it, Priced):\n"
        "        if it.take():\n"
        "            return x - 1\n"
        "    return x * 10 + it.n\n",
        ["sell(Stock(3), 5)"],
        True, id="implements() before another test"),
    pytest.param(
        TAKERS + "\n\ndef sell(it: Stock | None, x: int) -> int:\n"
        "    if implements(it, Taker) and it.take():\n"
        "        return x - 1\n"
        "    return 2\n",
        ["'if implements(it, Taker):' and, in its body, 'if it.take():'"],
        # Pasted in, the test of the optional 'it' is refused in its turn, with the
        # guard around it to write.
        TAKERS + "\n\ndef sell(it: Stock | None, x: int) -> int:\n"
        "    # 'if implements(it, Taker):' and, in its body, 'if it.take():'\n"
        "    if it is not None:\n"
        "        if implements(it, Taker):\n"
        "            if it.take():\n"
        "                return x - 1\n"
        "    return 2\n",
        ["sell(None, 5)", "sell(Stock(3), 5)", "sell(Stock(1), 5)"],
        True, id="implements() of an optional value before another test"),
    pytest.param(
        BATCHES + "\n\ndef ready(b: Ready) -> int:\n"
        "    if b:\n"
        "        return 1\n"
        "    return 0\n",
        ["b.__bool__()"],
        BATCHES + "\n\ndef ready(b: Ready) -> int:\n"
        "    if b.__bool__():\n"
        "        return 1\n"
        "    return 0\n",
        ["ready(Ready([4, 5], 3))", "ready(Ready([4, 5], 2))", "ready(Ready([], 0))"],
        True, id="truth of a class with __bool__ and an inherited __len__"),
    pytest.param(
        BATCHES + "\n\ndef idle(b: Batch | None) -> int:\n"
        "    return 1 if not b else 0\n",
        ["not (b is not None and b.__len__() > 0)"],
        BATCHES + "\n\ndef idle(b: Batch | None) -> int:\n"
        "    return 1 if not (b is not None and b.__len__() > 0) else 0\n",
        ["idle(None)", "idle(Batch([]))", "idle(Batch([7]))"],
        True, id="truth of an optional value of a class with __len__"),
    pytest.param(
        "import statistics\n\n\ndef average(xs: list[float]) -> float:\n"
        "    return statistics.mean(xs)\n",
        ["sum(xs) / len(xs)", "can differ from statistics.mean in the last digit"],
        "def average(xs: list[float]) -> float:\n"
        "    # sum(xs) / len(xs) can differ from statistics.mean in the last digit\n"
        "    return sum(xs) / len(xs)\n",
        ["average([0.1, 0.2, 0.4])", "average([2.5])"],
        False,  # 0.23333333333333336 where statistics.mean gives 0.23333333333333334
        id="statistics.mean"),
    # ---- End of the advice that keeps plain Python's order -------------------------------
    pytest.param(
        "type Series = list[float]\n\n\n"
        "def total(xs: Series) -> float:\n    return sum(xs)\n",
        ["Series = list[float]"],
        "Series = list[float]\n\n\n"
        "def total(xs: Series) -> float:\n    return sum(xs)\n",
        ["total([1.5, 2.0])"],
        True, id="type statement"),
    pytest.param(
        LEVELS + "\n\ndef rank(level: Level | None) -> int:\n"
        "    return 0 if level is None else level.value\n",
        ["NONE"],
        LEVELS + "    NONE = 3\n\n\n"
        "def rank(level: Level) -> int:\n"
        "    return 0 if level == Level.NONE else level.value\n",
        ["rank(Level.NONE)", "rank(Level.HIGH)"],
        False,  # None becomes the member NONE
        id="optional enum"),
    pytest.param(
        "def find(xs: list[int], v: int) -> int | None:\n"
        "    for i, x in enumerate(xs):\n"
        "        if x == v:\n"
        "            return i\n"
        "    return None\n",
        ["-> tuple[bool, int]"],
        "def find(xs: list[int], v: int) -> tuple[bool, int]:\n"
        "    for i, x in enumerate(xs):\n"
        "        if x == v:\n"
        "            return True, i\n"
        "    return False, 0\n",
        ["find([3, 4], 4)", "find([3, 4], 5)"],
        False,  # the flag is returned beside the value
        id="optional return"),
    pytest.param(
        "from tarnivex.modelling import DiscreteDist, Generator, default_rng\n\n\n"
        "def draw(mean: float, rng: Generator) -> int:\n"
        "    return DiscreteDist.poisson(mean).sample(rng)\n",
        ["DiscreteDist.poisson_sample(mean, rng)"],
        "from tarnivex.modelling import DiscreteDist, Generator, default_rng\n\n\n"
        "def draw(mean: float, rng: Generator) -> int:\n"
        "    return DiscreteDist.poisson_sample(mean, rng)\n",
        ["draw(2.5, default_rng(7))"],
        False,  # another way to draw
        id="method of a distribution"),

    # ---- Constructs that stay refused, and the way out that their notes give ----
    pytest.param(
        "def total(pairs: list[list[int]]) -> int:\n    t = 0\n    for a, b in pairs:\n"
        "        t = t * 10 + a - b\n    return t\n",
        ["for pair in pairs:", "a = pair[0]", "b = pair[1]"],
        "def total(pairs: list[list[int]]) -> int:\n    t = 0\n    for pair in pairs:\n"
        "        a = pair[0]\n        b = pair[1]\n        t = t * 10 + a - b\n    return t\n",
        ["total([[1, 2], [5, 3]])", "total([])"],
        True, id="unpacking loop target"),
    pytest.param(
        "def total(xs: list[int], ys: list[int]) -> int:\n    t = 0\n"
        "    for x, y in zip(xs, ys):\n        t = t * 10 + x - y\n    return t\n",
        ["for k in range(min(len(xs), len(ys))):", "x = xs[k]", "y = ys[k]"],
        "def total(xs: list[int], ys: list[int]) -> int:\n    t = 0\n"
        "    for k in range(min(len(xs), len(ys))):\n        x = xs[k]\n        y = ys[k]\n"
        "        t = t * 10 + x - y\n    return t\n",
        ["total([1, 2, 3], [3, 1])", "total([4], [1, 2])", "total([], [1])"],
        True, id="loop over zip"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    t = 0\n"
        "    for a, b in zip(xs, reversed(xs)):\n        t = t * 10 + a - b\n    return t\n",
        ["for k in range(len(xs)):", "a = xs[k]", "b = xs[len(xs) - 1 - k]"],
        "def total(xs: list[int]) -> int:\n    t = 0\n    for k in range(len(xs)):\n"
        "        a = xs[k]\n        b = xs[len(xs) - 1 - k]\n        t = t * 10 + a - b\n"
        "    return t\n",
        ["total([1, 2, 3])", "total([4])", "total([])"],
        True, id="loop over a list zipped with itself reversed"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    t = 0\n    for i, x in enumerate(xs, start=1):\n"
        "        t = t * 10 + i * x\n    return t\n",
        ["for k, x in enumerate(xs):", "i = k + 1"],
        "def total(xs: list[int]) -> int:\n    t = 0\n    for k, x in enumerate(xs):\n"
        "        i = k + 1\n        t = t * 10 + i * x\n    return t\n",
        ["total([3, 4, 5])", "total([])"],
        True, id="enumerate with a start"),
    pytest.param(
        "def total(xs: list[int], base: int) -> int:\n    t = 0\n    s = base * 2\n"
        "    for i, x in enumerate(xs, s):\n        t = t * 10 + i * x\n        s = s + 5\n"
        "    return t\n",
        ["first = s", "for k, x in enumerate(xs):", "i = k + first"],
        "def total(xs: list[int], base: int) -> int:\n    t = 0\n    s = base * 2\n"
        "    first = s\n    for k, x in enumerate(xs):\n        i = k + first\n"
        "        t = t * 10 + i * x\n        s = s + 5\n    return t\n",
        ["total([3, 4, 5], -1)"],
        True, id="enumerate with a start read from a name"),
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def total(levels: NDArray[np.float64]) -> float:\n    t = 0.0\n    for v in levels:\n"
        "        t = t * 2.0 + v\n    return t\n",
        ["for k in range(levels.shape[0]):", "v = levels[k]"],
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def total(levels: NDArray[np.float64]) -> float:\n    t = 0.0\n"
        "    for k in range(levels.shape[0]):\n        v = levels[k]\n        t = t * 2.0 + v\n"
        "    return t\n",
        ["total(np.array([1.0, 2.0, 4.0]))", "total(np.array([]))"],
        True, id="loop over an array"),
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def total(levels: NDArray[np.float64]) -> float:\n    t = 0.0\n"
        "    for i, v in enumerate(levels):\n        t = t * 2.0 + v * i\n    return t\n",
        ["for i in range(levels.shape[0]):", "v = levels[i]"],
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def total(levels: NDArray[np.float64]) -> float:\n    t = 0.0\n"
        "    for i in range(levels.shape[0]):\n        v = levels[i]\n        t = t * 2.0 + v * i\n"
        "    return t\n",
        ["total(np.array([1.0, 2.0, 4.0]))"],
        True, id="enumerated array"),
    pytest.param(
        "def digits(xs: list[int]) -> int:\n    t = 0\n    for x in reversed(xs):\n"
        "        t = t * 10 + x\n    return t\n",
        ["for k in range(len(xs) - 1, -1, -1):", "x = xs[k]"],
        "def digits(xs: list[int]) -> int:\n    t = 0\n    for k in range(len(xs) - 1, -1, -1):\n"
        "        x = xs[k]\n        t = t * 10 + x\n    return t\n",
        ["digits([1, 2, 3])", "digits([])"],
        True, id="reversed list"),
    pytest.param(
        "def digits(n: int) -> int:\n    t = 0\n    for i in reversed(range(2, n)):\n"
        "        t = t * 10 + i\n    return t\n",
        ["range(n - 1, 1, -1)"],
        "def digits(n: int) -> int:\n    t = 0\n    for i in range(n - 1, 1, -1):\n"
        "        t = t * 10 + i\n    return t\n",
        ["digits(6)", "digits(2)", "digits(0)"],
        True, id="reversed range"),
    pytest.param(
        "import math\n\n\ndef dist(dx: float, dy: float) -> float:\n"
        "    return math.hypot(dx, dy)\n",
        ["math.sqrt(dx * dx + dy * dy)"],
        "import math\n\n\ndef dist(dx: float, dy: float) -> float:\n"
        "    return math.sqrt(dx * dx + dy * dy)\n",
        # Squares and sums that are exact: elsewhere the last digit may
        # differ, as the note says.
        ["dist(3.0, -4.0)", "dist(0.0, 2.5)", "dist(1.5, 2.0)"],
        True, id="math.hypot"),
    pytest.param(
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def lowest(a: NDArray[np.float64]) -> int:\n    return int(np.argmin(a)) * 10\n",
        ["best = 0", "for k in range(a.shape[0]):", "    if a[k] < a[best]:", "        best = k"],
        "import numpy as np\nfrom numpy.typing import NDArray\n\n\n"
        "def lowest(a: NDArray[np.float64]) -> int:\n    best = 0\n"
        "    for k in range(a.shape[0]):\n        if a[k] < a[best]:\n            best = k\n"
        "    return int(best) * 10\n",
        ["lowest(np.array([3.0, 1.0, 1.0, 2.0]))", "lowest(np.array([-1.0]))"],
        True, id="np.argmin"),
    pytest.param(
        "def doubled(xs: list[int]) -> list[int]:\n    return [x * 2 for x in xs if x > 0]\n",
        ["result: list[int] = []", "for x in xs:", "    if x > 0:", "        result.append(x * 2)"],
        "def doubled(xs: list[int]) -> list[int]:\n    result: list[int] = []\n    for x in xs:\n"
        "        if x > 0:\n            result.append(x * 2)\n    return result\n",
        ["doubled([3, -1, 4])", "doubled([])"],
        True, id="list comprehension"),
    pytest.param(
        "def cells(rows: list[list[int]]) -> int:\n    t = 0\n"
        "    for v in [a - b for row in rows for a in row if a > 0 for b in row]:\n"
        "        t = t * 10 + v\n    return t\n",
        ["for row in rows:", "    for a in row:", "        if a > 0:", "            for b in row:",
         "                result.append(a - b)"],
        "def cells(rows: list[list[int]]) -> int:\n    t = 0\n    result: list[int] = []\n"
        "    for row in rows:\n        for a in row:\n            if a > 0:\n"
        "                for b in row:\n                    result.append(a - b)\n"
        "    for v in result:\n        t = t * 10 + v\n    return t\n",
        ["cells([[1, 2], [-3, 4]])"],
        True, id="comprehension of nested clauses"),
    pytest.param(
        "def total(xs: list[int]) -> int:\n    return sum(x * x for x in xs if x != 2)\n",
        ["total = 0", "for x in xs:", "    if x != 2:", "        total += x * x"],
        "def total(xs: list[int]) -> int:\n    total = 0\n    for x in xs:\n        if x != 2:\n"
        "            total += x * x\n    return total\n",
        ["total([1, 2, 3])", "total([])"],
        True, id="sum of a generator"),
    pytest.param(
        "def total(xs: list[float]) -> float:\n    return sum(x * x for x in xs)\n",
        ["values: list[float] = []", "for x in xs:", "    values.append(x * x)", "sum(values)"],
        "def total(xs: list[float]) -> float:\n    values: list[float] = []\n    for x in xs:\n"
        "        values.append(x * x)\n    return sum(values)\n",
        # A running sum gives 39.019999999999996 for these.
        ["total([-5.2, 0.9, -2.6, 2.1])", "total([])"],
        True, id="sum of floats of a generator"),
    pytest.param(
        "def over(xs: list[int], limit: int) -> bool:\n    return any(x > limit for x in xs)\n",
        ["found = False", "for x in xs:", "    if x > limit:", "        found = True", "        break"],
        "def over(xs: list[int], limit: int) -> bool:\n    found = False\n    for x in xs:\n"
        "        if x > limit:\n            found = True\n            break\n    return found\n",
        ["over([1, 5, 2], 4)", "over([1, 2], 4)", "over([], 0)"],
        True, id="any of a generator"),
    pytest.param(
        "def fine(xs: list[int]) -> bool:\n    return all(x > 0 for x in xs if x != 3)\n",
        ["holds = True", "for x in xs:", "    if x != 3:", "        if not x > 0:",
         "            holds = False"],
        "def fine(xs: list[int]) -> bool:\n    holds = True\n    for x in xs:\n        if x != 3:\n"
        "            if not x > 0:\n                holds = False\n                break\n"
        "    return holds\n",
        ["fine([1, 3, 2])", "fine([1, -3])", "fine([])"],
        True, id="all of a generator"),
    pytest.param(
        "def price(x: float) -> float:\n    return round(x, 2)\n",
        ["round(x * 100) / 100"],
        "def price(x: float) -> float:\n    return round(x * 100) / 100\n",
        # Numbers that do not end in a 5 right after the digits kept: there
        # the two can differ, as the note says.
        ["price(1.234)", "price(-3.14159)", "price(0.999)"],
        True, id="round to digits"),
    pytest.param(
        "def order(xs: list[int]) -> list[int]:\n"
        "    return sorted(xs, key=lambda x: x // 10, reverse=True)\n",
        ["result = xs.copy()", "keys: list[int] = []", "for x in result:",
         "    keys.append(x // 10)", "for j in range(1, len(result)):", "    x = result[j]",
         "    key = keys[j]", "    k = j", "    while k > 0 and keys[k - 1] < key:",
         "        result[k] = result[k - 1]", "        keys[k] = keys[k - 1]", "        k -= 1",
         "    result[k] = x", "    keys[k] = key"],
        "def order(xs: list[int]) -> list[int]:\n    result = xs.copy()\n"
        "    keys: list[int] = []\n    for x in result:\n        keys.append(x // 10)\n"
        "    for j in range(1, len(result)):\n        x = result[j]\n        key = keys[j]\n"
        "        k = j\n        while k > 0 and keys[k - 1] < key:\n"
        "            result[k] = result[k - 1]\n            keys[k] = keys[k - 1]\n"
        "            k -= 1\n        result[k] = x\n        keys[k] = key\n"
        "    return result\n",
        ["order([25, 3, 21, 7, 14])", "order([])"],
        True, id="sorted by a key"),
    pytest.param(
        "def widest(xs: list[int]) -> int:\n    return max(xs, key=abs)\n",
        ["keys: list[int] = []", "for item in xs:", "    keys.append(abs(item))", "best = 0",
         "for j in range(1, len(keys)):", "    if keys[j] > keys[best]:", "        best = j",
         "xs[best]"],
        "def widest(xs: list[int]) -> int:\n    keys: list[int] = []\n    for item in xs:\n"
        "        keys.append(abs(item))\n    best = 0\n    for j in range(1, len(keys)):\n"
        "        if keys[j] > keys[best]:\n            best = j\n    return xs[best]\n",
        ["widest([-3, 3, 2])", "widest([1, -4, 4])"],
        True, id="max by a key"),
    pytest.param(
        TRUCK + "\n\ndef lightest(ts: list[Truck]) -> int:\n"
        "    return min(ts, key=lambda t: t.load).cap\n",
        ["keys: list[int] = []", "for t in ts:", "    keys.append(t.load)",
         "    if keys[j] < keys[best]:", "ts[best]"],
        TRUCK + "\n\ndef lightest(ts: list[Truck]) -> int:\n    keys: list[int] = []\n"
        "    for t in ts:\n        keys.append(t.load)\n    best = 0\n"
        "    for j in range(1, len(keys)):\n        if keys[j] < keys[best]:\n"
        "            best = j\n    return ts[best].cap\n",
        ["lightest([Truck(5, 1), Truck(2, 2), Truck(2, 3)])"],
        True, id="min by a key"),
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Shelf:\n    n: int\n"
        "    items: list[int] = field(default_factory=lambda: [1, 2])\n\n\n"
        "def count(k: int) -> int:\n    s = Shelf(k)\n    s.items.append(k)\n    t = Shelf(k + 1)\n"
        "    return len(s.items) * 10 + len(t.items) + t.items[0]\n",
        ["items=[1, 2]"],
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Shelf:\n    n: int\n"
        "    items: list[int]\n\n\n"
        "def count(k: int) -> int:\n    s = Shelf(k, items=[1, 2])\n    s.items.append(k)\n"
        "    t = Shelf(k + 1, items=[1, 2])\n"
        "    return len(s.items) * 10 + len(t.items) + t.items[0]\n",
        ["count(4)"],
        True, id="default_factory"),
    # A mutable list crosses into a world only as a clone: the note's
    # argument is the one that the constructor's call lets cross.
    pytest.param(
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n\n"
        "@separate_world_class\n@dataclass\nclass Mill:\n    rate: float\n"
        "    bins: list[float] = field(default_factory=lambda: [0.0, 0.5])\n\n"
        "    def total(self) -> float:\n        return self.rate + self.bins[1]\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r)\n    t = m.total()\n    sync_worlds()\n"
        "    return t\n",
        ["bins=clone([0.0, 0.5])"],
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n\n"
        "@separate_world_class\n@dataclass\nclass Mill:\n    rate: float\n"
        "    bins: list[float]\n\n"
        "    def total(self) -> float:\n        return self.rate + self.bins[1]\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r, bins=clone([0.0, 0.5]))\n    t = m.total()\n"
        "    sync_worlds()\n    return t\n",
        ["run(1.5)"],
        True, id="default_factory of a world class's list"),
    # Behind a field with a default, the field goes keyword-only, so that the
    # calls that pass the fields before it by position stay as they are, and
    # a call that passes it by position passes it, and those after it, by
    # name.
    pytest.param(
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n"
        "RATE = 0.5\n\n\n@separate_world_class\n@dataclass\nclass Oven:\n    x: float\n"
        "    xs: list[float] = field(default_factory=list)\n    w: float = 1.0\n"
        "    bins: list[float] = field(default_factory=lambda: [RATE])\n    z: float = 3.0\n\n"
        "    def heat(self) -> float:\n"
        "        return self.x + len(self.xs) + self.w * 10.0 + self.bins[0] * 100.0 + self.z\n\n\n"
        "def run(x: float) -> float:\n    a = Oven(x)\n    b = Oven(x, clone([1.0]), 2.0)\n"
        "    c = Oven(x, clone([1.0]), 2.0, clone([1.5]), 4.0)\n"
        "    s = a.heat()\n    t = b.heat()\n    u = c.heat()\n    sync_worlds()\n"
        "    return s + t * 1000.0 + u * 1000000.0\n",
        ["kw_only=True", "bins=clone([RATE])"],
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n"
        "RATE = 0.5\n\n\n@separate_world_class\n@dataclass\nclass Oven:\n    x: float\n"
        "    xs: list[float] = field(default_factory=list)\n    w: float = 1.0\n"
        "    bins: list[float] = field(kw_only=True)\n    z: float = 3.0\n\n"
        "    def heat(self) -> float:\n"
        "        return self.x + len(self.xs) + self.w * 10.0 + self.bins[0] * 100.0 + self.z\n\n\n"
        "def run(x: float) -> float:\n    a = Oven(x, bins=clone([RATE]))\n"
        "    b = Oven(x, clone([1.0]), 2.0, bins=clone([RATE]))\n"
        "    c = Oven(x, clone([1.0]), 2.0, bins=clone([1.5]), z=4.0)\n"
        "    s = a.heat()\n    t = b.heat()\n    u = c.heat()\n    sync_worlds()\n"
        "    return s + t * 1000.0 + u * 1000000.0\n",
        ["run(1.5)"],
        True, id="default_factory behind fields with defaults"),
    # A keyword-only field stays one.
    pytest.param(
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Shelf:\n"
        "    n: int = 1\n    items: list[int] = field(kw_only=True, default_factory=lambda: [4])\n"
        "\n\ndef count(k: int) -> int:\n    s = Shelf()\n    t = Shelf(k)\n"
        "    return s.n + t.n * 10 + s.items[0] * 100\n",
        ["items=[4]"],
        "from dataclasses import dataclass, field\n\n\n@dataclass\nclass Shelf:\n"
        "    n: int = 1\n    items: list[int] = field(kw_only=True)\n"
        "\n\ndef count(k: int) -> int:\n    s = Shelf(items=[4])\n    t = Shelf(k, items=[4])\n"
        "    return s.n + t.n * 10 + s.items[0] * 100\n",
        ["count(3)"],
        True, id="default_factory of a keyword-only field"),
    # A factory that reads a list of the module gives words: the list is no
    # constant that compiled code reads where the call stands.
    pytest.param(
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n"
        "BASE = [0.25, 0.75]\n\n\n@separate_world_class\n@dataclass\nclass Mill:\n"
        "    rate: float\n    bins: list[float] = field(default_factory=lambda: [BASE[0], -BASE[1]])"
        "\n\n    def total(self) -> float:\n        return self.rate + self.bins[1]\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r)\n    t = m.total()\n    sync_worlds()\n"
        "    return t\n",
        ["bins=clone("],
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import clone, separate_world_class, sync_worlds\n\n"
        "BASE = [0.25, 0.75]\n\n\n@separate_world_class\n@dataclass\nclass Mill:\n"
        "    rate: float\n    bins: list[float] = field()\n\n"
        "    def total(self) -> float:\n        return self.rate + self.bins[1]\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r, bins=clone([0.25, -0.75]))\n"
        "    t = m.total()\n    sync_worlds()\n    return t\n",
        ["run(1.5)"],
        True, id="default_factory that reads a list of the module"),
    # A random generator crosses into a world only as a clone, which the
    # words say of it, not of a list.
    pytest.param(
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import Generator, clone, default_rng, separate_world_class, "
        "sync_worlds\n\n\ndef make_rng() -> Generator:\n    return default_rng(7)\n\n\n"
        "@separate_world_class\n@dataclass\nclass Mill:\n    rate: float\n"
        "    rng: Generator = field(default_factory=make_rng)\n\n"
        "    def draw(self) -> float:\n        return self.rate * self.rng.random()\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r)\n    t = m.draw()\n    sync_worlds()\n"
        "    return t\n",
        ["rng=clone(make_rng())"],
        "from dataclasses import dataclass, field\n\n"
        "from tarnivex.modelling import Generator, clone, default_rng, separate_world_class, "
        "sync_worlds\n\n\ndef make_rng() -> Generator:\n    return default_rng(7)\n\n\n"
        "@separate_world_class\n@dataclass\nclass Mill:\n    rate: float\n"
        "    rng: Generator\n\n"
        "    def draw(self) -> float:\n        return self.rate * self.rng.random()\n\n\n"
        "def run(r: float) -> float:\n    m = Mill(r, rng=clone(make_rng()))\n    t = m.draw()\n"
        "    sync_worlds()\n    return t\n",
        ["run(1.5)"],
        True, id="default_factory of a world class's random generator"),
    # A list built in a loop and returned where a const list is declared:
    # a copy of it holds objects that are not const, or lists that code may
    # change, which no copy makes const; declared so, the class's objects
    # are const and the copy is, or the return type declares a list that
    # code may change.
    pytest.param(
        "from dataclasses import dataclass\n\nfrom tarnivex.modelling import ConstList\n\n\n"
        "@dataclass\nclass Row:\n    v: float\n\n\n"
        "def rows(x: float) -> ConstList[Row]:\n    out: list[Row] = []\n"
        "    for i in range(3):\n        out.append(Row(x + i))\n    return out\n",
        ["@const_dataclass", "from tarnivex.modelling import const_dataclass", "out[:]"],
        "from dataclasses import dataclass\n\nfrom tarnivex.modelling import ConstList\n"
        "from tarnivex.modelling import const_dataclass\n\n\n"
        "@const_dataclass\nclass Row:\n    v: float\n\n\n"
        "def rows(x: float) -> ConstList[Row]:\n    out: list[Row] = []\n"
        "    for i in range(3):\n        out.append(Row(x + i))\n    return out[:]\n",
        ["rows(1.5)", "rows(float('nan'))"],
        False, id="list of objects built in a loop returned as a const list"),
    pytest.param(
        "from dataclasses import dataclass\nfrom typing import Final\n\n"
        "from tarnivex.modelling import ConstList\n\n\n"
        "@dataclass\nclass Row:\n    v: Final[float]\n\n\n"
        "def rows(x: float) -> ConstList[Row]:\n    out: list[Row] = []\n"
        "    for i in range(3):\n        out.append(Row(x + i))\n    return out\n",
        ["@const_dataclass", "out[:]"],
        "from dataclasses import dataclass\nfrom typing import Final\n\n"
        "from tarnivex.modelling import ConstList\nfrom tarnivex.modelling import const_dataclass\n\n\n"
        "@const_dataclass\nclass Row:\n    v: Final[float]\n\n\n"
        "def rows(x: float) -> ConstList[Row]:\n    out: list[Row] = []\n"
        "    for i in range(3):\n        out.append(Row(x + i))\n    return out[:]\n",
        ["rows(1.5)"],
        False, id="list of objects of a class of Final fields returned as a const list"),
    pytest.param(
        "from tarnivex.modelling import ConstList\n\n\n"
        "def rows(x: float) -> ConstList[list[float]]:\n    out: list[list[float]] = []\n"
        "    for i in range(3):\n        out.append([x, 1.0 * i])\n    return out\n",
        ["-> list[list[float]]"],
        "from tarnivex.modelling import ConstList\n\n\n"
        "def rows(x: float) -> list[list[float]]:\n    out: list[list[float]] = []\n"
        "    for i in range(3):\n        out.append([x, 1.0 * i])\n    return out\n",
        ["rows(1.5)"],
        True, id="list of lists built in a loop returned as a const list"),
    # A world call in a sum's values where no line can go: the words say
    # that its result is bound, delivered and then added, as the note's code
    # elsewhere does.
    pytest.param(
        "from dataclasses import dataclass\n\n"
        "from tarnivex.modelling import separate_world_class, sync_worlds\n\n\n"
        "@separate_world_class\n@dataclass\nclass Site:\n    n: int\n\n"
        "    def count(self) -> int:\n        self.n += 1\n        return self.n\n\n\n"
        "def total(x: int) -> int:\n    sites = [Site(1), Site(x)]\n"
        "    return 0 if x > 5 else sum(s.count() for s in sites)\n",
        ["delivered = s.count()", "sync_worlds()"],
        "from dataclasses import dataclass\n\n"
        "from tarnivex.modelling import separate_world_class, sync_worlds\n\n\n"
        "@separate_world_class\n@dataclass\nclass Site:\n    n: int\n\n"
        "    def count(self) -> int:\n        self.n += 1\n        return self.n\n\n\n"
        "def total(x: int) -> int:\n    sites = [Site(1), Site(x)]\n    if x > 5:\n"
        "        return 0\n    t = 0\n    for s in sites:\n        delivered = s.count()\n"
        "        sync_worlds()\n        t += delivered\n    return t\n",
        ["total(3)", "total(9)"],
        True, id="sum of world calls where no line can go"),
    # A start that makes a world call: Python walks the values after it has
    # run, and the words say to deliver it before the loop.
    pytest.param(
        TOUCHES +
        "def total(x: int) -> int:\n    b = Bin(clone([1, x]))\n"
        "    return sum(b.kept, touch(b, 5))\n",
        ["Take the start by a line of its own", "sync_worlds() after it"],
        TOUCHES +
        "def total(x: int) -> int:\n    b = Bin(clone([1, x]))\n"
        "    # Take the start by a line of its own, and call sync_worlds() after it\n"
        "    t = touch(b, 5)\n    sync_worlds()\n    for v in b.kept:\n        t += v\n"
        "    return t\n",
        ["total(3)", "total(-4)"],
        True, id="sum from a start that makes a world call"),
    pytest.param(
        "from enum import IntEnum\n\n\nclass Level(IntEnum):\n    LOW = 1\n    HIGH = 2\n\n\n"
        "def score(level: Level, n: int) -> int:\n    if level == Level.HIGH:\n"
        "        return n * Level.HIGH\n    return n - Level.LOW\n",
        ["class Level(Enum):", "Level.LOW.value"],
        "from enum import Enum\n\n\nclass Level(Enum):\n    LOW = 1\n    HIGH = 2\n\n\n"
        "def score(level: Level, n: int) -> int:\n    if level == Level.HIGH:\n"
        "        return n * Level.HIGH.value\n    return n - Level.LOW.value\n",
        ["score(Level.HIGH, 3)", "score(Level.LOW, 3)"],
        True, id="IntEnum"),
    pytest.param(
        "def ready(x: int, heap: list[int]) -> int:\n    if x > 0 and heap:\n        return 1\n"
        "    return 0\n",
        ["x > 0 and len(heap) > 0"],
        "def ready(x: int, heap: list[int]) -> int:\n    if x > 0 and len(heap) > 0:\n"
        "        return 1\n    return 0\n",
        ["ready(1, [2])", "ready(1, [])", "ready(0, [2])"],
        True, id="truth of a list beside a bool"),
    pytest.param(
        PRICING + "\n\ndef cost(n: int) -> float:\n    p: Pricing = Flat(2.5)\n"
        "    return p.price() * n\n",
        ["p: Flat = Flat(2.5)"],
        PRICING + "\n\ndef cost(n: int) -> float:\n    p: Flat = Flat(2.5)\n"
        "    return p.price() * n\n",
        ["cost(3)"],
        True, id="local declared with a protocol"),
    pytest.param(
        PRICING + "\n\n@dataclass\nclass Double:\n    base: float\n\n"
        "    def price(self) -> float:\n        return self.base * 2\n\n\n"
        "def cost(n: int, flat: bool) -> float:\n    p: Pricing = Flat(2.5) if flat else Double(1.5)\n"
        "    return p.price() * n\n",
        ["if flat:", "    p = Flat(2.5)", "else:", "    p = Double(1.5)"],
        PRICING + "\n\n@dataclass\nclass Double:\n    base: float\n\n"
        "    def price(self) -> float:\n        return self.base * 2\n\n\n"
        "def cost(n: int, flat: bool) -> float:\n    if flat:\n        p = Flat(2.5)\n"
        "        return p.price() * n\n    else:\n        p = Double(1.5)\n"
        "        return p.price() * n\n",
        ["cost(3, True)", "cost(3, False)"],
        True, id="objects of two classes in one variable"),
    pytest.param(
        MOVERS + "\n\ndef steps(m: Idle, k: int) -> int:\n    if not implements(m, Mover):\n"
        "        return k\n    return m.moves() + k\n\n\n"
        "def walked(w: Walker, k: int) -> int:\n    if not implements(w, Mover):\n"
        "        return k\n    return w.moves() + k\n",
        ["else:"],
        MOVERS + "\n\ndef steps(m: Idle, k: int) -> int:\n    if not implements(m, Mover):\n"
        "        return k\n    else:\n        return m.moves() + k\n\n\n"
        "def walked(w: Walker, k: int) -> int:\n    if not implements(w, Mover):\n"
        "        return k\n    else:\n        return w.moves() + k\n",
        ["steps(Idle(3), 1)", "walked(Walker(3), 1)"],
        True, id="code after a negated implements test"),
]


def call_parts(call, module):
    """The function name and the arguments of the call text `call`, the
    arguments evaluated in `module`'s namespace."""
    node = ast.parse(call, mode="eval").body
    arguments = "[" + ", ".join(ast.unparse(argument) for argument in node.args) + "]"
    return node.func.id, eval(arguments, vars(module))


def plain_run(module, call):
    """What plain Python returns for `call` in `module`, and its arguments
    afterwards, as text."""
    name, args = call_parts(call, module)
    return repr(getattr(module, name)(*args)), repr(args)


@pytest.mark.parametrize("source, advice, rewrite, calls, alike", ROWS)
def test_a_note_pasted_in_compiles_and_runs_as_plain_python(models, source, advice, rewrite,
                                                            calls, alike):
    models.write_module("stores", STORES)
    with pytest.raises(ValueError) as caught:
        models.load(source)
    notes = getattr(caught.value, "__notes__", [])
    assert any(all(piece in note for piece in advice) for note in notes), notes
    assert all(piece in rewrite for piece in advice)

    model = models.load(rewrite)
    for call in calls:
        name, args = call_parts(call, model.module)
        model.check(name, *args)
        if alike:
            assert plain_run(models.module(source), call) == plain_run(model.module, call)


# ---- A default_factory in a class that has subclasses -------------------------------------

# The factory's field goes without a default in the class that declares it,
# which changes the calls of its subclasses too; a subclass may be the first
# class that the program registers.
FACTORY_TRAYS = """
from dataclasses import dataclass, field


@dataclass
class Tray:
    x: float
    {w}bins: list[float] = field(default_factory=lambda: [0.5, -0.0])


@dataclass
class BigTray(Tray):
    z: float = 2.0


@dataclass
class HugeTray(BigTray):
    q: int = 7


def f(x: float) -> float:
    {calls}
    a.bins.append(x)
    return (a.bins[0] + len(a.bins) * 10.0 + b.bins[-1] + b.z + c.z + c.bins[0]
            + len(b.bins) * 100.0 + d.q + d.bins[1])
"""


def followed_factory_note(source, note, module):
    """`source` with the note on a default_factory followed to the letter:
    the factory taken out of the field's declaration (with 'kw_only=True'
    where the note says so), the note's value passed in each call of the
    classes it names that leaves the field out, and a call that passes the
    field by position passing it, and the fields after it, by name."""
    said = re.search(r"pass '(\w+)=(.+?)' in each call of (.+?) that leaves it out", note)
    assert said, note
    name, value = said[1], ast.parse(said[2], mode="eval").body
    named = re.findall(r"'(\w+)\(\.\.\.\)'", said[3])
    keyword_only = "write 'kw_only=True' there" in note
    by_name = f"A call that passes '{name}' by position passes it by name instead" in note
    later = re.search(r"by name instead, and the fields after it \((.+?)\) too", note)
    later = re.findall(r"'(\w+)'", later[1]) if later else []
    tree = ast.parse(source)
    for node in ast.walk(tree):
        if (isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
                and node.target.id == name and isinstance(node.value, ast.Call)):
            node.value.keywords = [k for k in node.value.keywords if k.arg != "default_factory"]
            if keyword_only:
                node.value.keywords.append(ast.keyword("kw_only", ast.Constant(True)))
        if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                and node.func.id in named):
            continue
        parameters = list(inspect.signature(getattr(module, node.func.id)).parameters)
        at = parameters.index(name)
        if any(k.arg == name for k in node.keywords):
            continue
        if at < len(node.args):
            if not by_name:
                continue
            # Passed by name where it stands, so that a positional argument
            # after it that the note leaves as it is would follow a keyword.
            moved = list(zip(parameters[at:], node.args[at:]))
            assert all(p == name or p in later for p, _ in moved), (ast.unparse(node), note)
            node.keywords = [ast.keyword(p, a) for p, a in moved] + node.keywords
            node.args = node.args[:at]
        else:
            node.keywords.append(ast.keyword(name, value))
    return ast.unparse(ast.fix_missing_locations(tree))


@pytest.mark.parametrize("w, calls", [
    # Behind a field with a default: keyword-only, and the subclasses' later
    # fields passed by name where the field is passed by position.
    pytest.param("w: float = 1.0\n    ",
                 "a = Tray(x)\n    b = BigTray(x, 3.0)\n    c = BigTray(x, 3.0, [1.0], 4.0)\n"
                 "    d = HugeTray(x, -1.0, [2.5, x], 5.0, 9)",
                 id="keyword-only, base made first"),
    pytest.param("", "d = HugeTray(x)\n    b = BigTray(x)\n    c = BigTray(x, [2.0], 5.0)\n"
                 "    a = Tray(x)", id="where it stands, subclass made first"),
])
@pytest.mark.parametrize("x", [1.5, -0.0, math.nan])
def test_a_factory_note_followed_changes_the_calls_of_every_class_that_takes_the_field(
        models, w, calls, x):
    source = FACTORY_TRAYS.replace("{w}", w).replace("{calls}", calls)
    with pytest.raises(ValueError) as caught:
        models.load(source, ("f",))
    [note] = [n for n in caught.value.__notes__ if "in each call of" in n]
    original = models.module(source)
    rewritten = followed_factory_note(source, note, original)
    model = models.load(rewritten, ("f",))
    model.check("f", x)
    assert repr(model.module.f(x)) == repr(original.f(x))
