"""The code that a note gives, pasted in where the note says, for each shape
of the refused construct: the pasted program compiles, and it agrees with
the refused program run as plain Python. Where the note's lead sentence puts
the code is `support.note_code`'s to read. Each row's inputs tell orders and
types apart: keys that tie, negative numbers, -0.0 beside 0.0, floats beside
ints.
"""

import re
import textwrap

import pytest

from support.compiling import compile_model
from support.doubles import program_over_own_registry
from support.note_code import followed, gives_code, paste, with_sync_where_the_note_says
from support.messages import message_of
from support.reference_runs import assert_agree, outcome_of
from tarnivex.program import Program

BIDS = """
import math
import statistics
from dataclasses import dataclass

from typing import Annotated

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import Rank, separate_world_class, sync_worlds


@dataclass
class Bid:
    price: float
    owner: int


    def rank(self) -> tuple[int, float]:
        return self.owner % 2, -self.price

    def worth(self) -> float:
        return self.price * 2


@dataclass
class Shelf:
    items: list[int]
    weights: list[float]


def key2(b: Bid) -> tuple[float, int]:
    return b.price, b.owner


def price_of(b: Bid) -> float:
    return b.price


@separate_world_class
@dataclass
class Plant:
    level: float

    def marginal(self) -> float:
        return self.level * 2.0 - 1.0


def halves(n: int) -> list[float]:
    out: list[float] = []
    for i in range(n):
        out.append((i % 3) / 2 - 0.5)
    return out
"""

INTS = "[25, 3, -5, 21, 7, -15, 14, 3]"
FLOATS = "[1.5, -2.0, 0.0, 1.5, -0.0, 2.25, -2.0]"
BID_LIST = "[Bid(2.5, 1), Bid(1.0, 4), Bid(2.5, 0), Bid(-1.0, 2), Bid(1.0, 3), Bid(2.5, 1)]"
SHELF = f"Shelf({INTS}, {FLOATS})"

PLANTS = "[Plant(2.5), Plant(-1.0), Plant(2.5), Plant(0.0)]"

# Two-dimensional arrays of ints and of bools, and one of ints whose rows
# hold nothing.
INT_ROWS = "np.array([[1, -2], [3, 4]])"
NO_INT_ROWS = "np.zeros((2, 0), dtype=np.int64)"
BOOL_ROWS = "np.array([[True, False], [False, True]])"

TONE = "from enum import Enum\n\n\nclass Tone(Enum):\n    LOW = 2\n    HIGH = 1\n\n\n"

# A function that changes the list it is given.
GRAB = "def grab(v: list[float]) -> float:\n    v.append(0.25)\n    return 1.0\n\n\n"

# A world class whose method gives an array, a plain class that holds one of
# its objects, and a plain helper that never reaches a world class.
PROBES = ("@separate_world_class\n@dataclass\nclass Probe:\n    marks: NDArray[np.float64]\n"
          "    cap: float\n\n    def readings(self) -> NDArray[np.float64]:\n"
          "        return self.marks\n\n\n@dataclass\nclass Wrap:\n    s: Probe\n\n\n"
          "def pure(v: float) -> float:\n    return round(v * 3.0) - 1.0\n\n\n")
PROBE_LIST = "[Probe(np.array([1.5, -2.0, 0.25]), 0.5), Probe(np.array([]), 2.0)]"

# A plain class whose methods, special ones included, reach no world class,
# and a module of the user's whose helper reaches none.
CALM = ("@dataclass\nclass Calm:\n    k: float\n\n    def scaled(self, v: float) -> float:\n"
        "        return v * self.k\n\n    def __len__(self) -> int:\n        return 2\n\n\n")
TOOLS = "def calm(v: float) -> float:\n    return v * 2.0 - 0.5\n"

# A class whose own __eq__ finds no object that holds NaN equal to itself.
ODD = ("@dataclass\nclass Odd:\n    v: float\n\n    def __eq__(self, other: \"Odd\") -> bool:\n"
       "        return self.v == other.v\n\n\n")

# A plain class that holds a world object, whose special methods call it.
COUNTER = ("@separate_world_class\n@dataclass\nclass Gauge:\n    marks: NDArray[np.float64]\n"
           "    n: int\n\n    def readings(self) -> NDArray[np.float64]:\n"
           "        return self.marks\n\n    def bump(self) -> int:\n        self.n += 1\n"
           "        return self.n\n\n\n@dataclass\nclass Counter:\n    g: Gauge\n    n: int\n\n"
           "    def __len__(self) -> int:\n        self.g.bump()\n        return self.n\n\n"
           "    def __getitem__(self, k: int) -> int:\n        self.g.bump()\n        return k\n\n"
           "    def __setitem__(self, k: int, v: float) -> None:\n        self.g.bump()\n\n"
           "    def __contains__(self, k: int) -> bool:\n        self.g.bump()\n"
           "        return k == self.n\n\n\n")

# A plain class that holds a world object, one of whose methods calls it;
# the others, by fields of numbers, by each other and by a field of the world
# object, do not.
MIXED = ("@dataclass\nclass Mixed:\n    g: Gauge\n    k: float\n\n"
         "    def scaled(self, v: float) -> float:\n        return v * self.k + self.half()\n\n"
         "    def half(self) -> float:\n        return self.k / 2.0\n\n"
         "    def reads_n(self, v: float) -> float:\n        return v + self.g.n\n\n"
         "    def poke(self) -> int:\n        return self.g.bump()\n\n\n")

# A world class that keeps what it is given, a helper that hands it a value
# and returns a number, and a root that passes a helper a bin and the bin's
# own list, which the helper reads while the call that it made may be
# pending.
TOUCHES = ("from tarnivex.modelling import clone\n\n\n@separate_world_class\n@dataclass\nclass Bin:\n    kept: list[int]\n\n"
           "    def keep(self, k: int) -> None:\n        self.kept.append(k)\n\n\n"
           "def touch(b: Bin, k: int) -> int:\n    b.keep(k)\n    return k * 2\n\n\n")
KEPT = ("\n\ndef f(x: int) -> int:\n    b = Bin(clone([x]))\n"
        "    return count(b, b.kept, x) * 100 + len(b.kept)\n")
KEPT_ARGS = ["3", "0", "-4"]

# A helper that changes the list it is given and returns its new length, and
# a world class whose method changes the level it then returns.
PUSH = ("def push(xs: list[int]) -> int:\n    xs.append(1)\n    return len(xs)\n\n\n"
        "@separate_world_class\n@dataclass\nclass Tank:\n    level: float\n\n"
        "    def fill(self, d: float) -> float:\n        self.level += d\n"
        "        return self.level\n\n\n")

# A helper that changes the list it is given and returns nothing.
SOAK = "def soak(v: list[float]) -> None:\n    v.append(0.5)\n\n\n"

# A module that binds NumPy to a name of its own, and one that binds it to
# none: notes name NumPy as the module does, or say what to import.
NPY = "import numpy as npy\n\ndel np\n\n\n"
NO_NUMPY = "from numpy import int64\n\ndel np\n\n\n"
METER = ("@separate_world_class\n@dataclass\nclass Meter:\n    marks: list[float]\n\n"
         "    def readings(self) -> list[float]:\n        return self.marks\n\n\n"
         "def f(m: Meter) -> int:\n    return len(m.readings())\n")

# Objects that hold an enum member: keys that read the member's value.
LOTS = TONE + "@dataclass\nclass Lot:\n    tone: Tone\n    n: int\n\n\n"
LOT_LIST = ("[Lot(Tone.LOW, 3), Lot(Tone.HIGH, -1), Lot(Tone.LOW, -2), Lot(Tone.HIGH, 4), "
            "Lot(Tone.LOW, 3)]")

# A class whose field is a const list of them.
DAY = "@dataclass\nclass Day:\n    slots: ConstList[Slot]\n\n\n"

# A const class and a helper that makes a list of its objects.
SLOTS = ("from tarnivex.modelling import ConstList, const_dataclass\n\n\n@const_dataclass\n"
         "class Slot:\n    start: int\n\n\n"
         "def slots(n: int) -> list[Slot]:\n    return [Slot(n), Slot(n + 1)]\n\n\n"
         "def total(s: ConstList[Slot]) -> int:\n    return len(s)\n\n\n")

# (source of the function `f` beside BIDS, the calls' arguments as text)
ROWS = [
    # sorted(): the iterable, the key, the direction, the elements.
    pytest.param("def f(xs: list[int]) -> list[int]:\n"
                 "    return sorted(xs, key=lambda x: x // 10)\n",
                 [INTS, "[]"], id="sorted list by lambda"),
    pytest.param("def f(xs: list[int]) -> list[int]:\n"
                 "    return sorted(xs, key=lambda x: x // 10, reverse=True)\n",
                 [INTS], id="sorted list by lambda reversed"),
    pytest.param("def f(xs: list[float]) -> list[float]:\n"
                 "    return sorted(xs, reverse=True)\n",
                 [FLOATS], id="sorted floats reversed"),
    pytest.param("def f(s: Shelf) -> list[int]:\n    return sorted(s.items, key=abs)\n",
                 [SHELF], id="sorted field by named builtin"),
    pytest.param("def f(n: int) -> list[float]:\n"
                 "    ys = sorted(halves(n), key=lambda v: -v)\n    return ys\n",
                 ["7", "0"], id="sorted call"),
    pytest.param("def f(w: list[float]) -> list[int]:\n"
                 "    return sorted(range(len(w)), key=lambda k: w[k], reverse=True)\n",
                 [FLOATS], id="sorted range"),
    pytest.param("def f(bids: list[Bid]) -> list[Bid]:\n"
                 "    return sorted(bids, key=lambda b: (b.price, b.owner))\n",
                 [BID_LIST], id="sorted objects by tuple"),
    pytest.param("def f(bids: list[Bid]) -> list[Bid]:\n"
                 "    return sorted(bids, key=lambda b: (-b.price, b.owner), reverse=True)\n",
                 [BID_LIST], id="sorted objects by tuple reversed"),
    pytest.param("def f(bids: list[Bid]) -> list[Bid]:\n"
                 "    return sorted(bids, key=key2, reverse=True)\n",
                 [BID_LIST], id="sorted objects by two values"),
    pytest.param("def f(bids: list[Bid]) -> list[Bid]:\n"
                 "    return sorted(bids, key=lambda b: key2(b))\n",
                 [BID_LIST], id="sorted objects by lambda of two values"),
    pytest.param("def f(bids: list[Bid]) -> list[Bid]:\n"
                 "    return sorted(bids, key=lambda b: b.rank())\n",
                 [BID_LIST], id="sorted objects by a method of two values"),
    pytest.param("def f(bids: list[Bid]) -> None:\n    bids.sort(key=lambda b: b.worth())\n",
                 [BID_LIST], id="sort objects in place by a method"),
    pytest.param("def f(bids: list[Bid]) -> int:\n"
                 "    for b in sorted(bids, key=price_of):\n        return b.owner\n"
                 "    return -1\n",
                 [BID_LIST, "[]"], id="sorted objects by named function in a loop"),
    # list.sort(): the same loop in place.
    pytest.param("def f(xs: list[int]) -> None:\n    xs.sort(key=abs)\n",
                 [INTS], id="sort in place by builtin"),
    pytest.param("def f(s: Shelf) -> None:\n    s.weights.sort(key=lambda v: v * v, reverse=True)\n",
                 [SHELF], id="sort field in place reversed"),
    pytest.param("def f(bids: list[Bid]) -> None:\n    bids.sort(key=key2)\n",
                 [BID_LIST], id="sort objects in place by two values"),
    # Its check reads the annotations of a callee's parameter and of a local
    # that name a two-dimensional array, without running anything of the
    # user's.
    pytest.param("def corner(g: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    return g[0, 0]\n\n\n"
                 "def f(xs: list[int], g: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    ys = sorted(xs, key=abs)\n"
                 "    h: Annotated[NDArray[np.float64], Rank(2)] = g\n"
                 "    return corner(h) + ys[0]\n",
                 [f"{INTS}, np.array([[-0.0, 1.5], [2.0, 3.0]])"],
                 id="sorted beside annotations of a two-dimensional array"),
    # max() and min() by a key.
    pytest.param("def f(bids: list[Bid]) -> int:\n"
                 "    return max(bids, key=lambda b: (b.price, -b.owner)).owner\n",
                 [BID_LIST], id="max by tuple"),
    pytest.param("def f(bids: list[Bid]) -> int:\n    return min(bids, key=key2).owner\n",
                 [BID_LIST], id="min by two values"),
    # Keys whose type the note reads from an enum member's value, an array's
    # element, a conditional of an int and a float.
    pytest.param(LOTS + "def f(lots: list[Lot]) -> list[Lot]:\n"
                 "    return sorted(lots, key=lambda b: b.tone.value)\n",
                 [LOT_LIST, "[]"], id="sorted by an enum member's value"),
    pytest.param(LOTS + "def f(lots: list[Lot]) -> None:\n"
                 "    lots.sort(key=lambda b: (b.tone.value - Tone.HIGH.value, -b.n), "
                 "reverse=True)\n",
                 [LOT_LIST], id="sort in place by an enum member's value and more"),
    pytest.param(LOTS + "def f(lots: list[Lot]) -> int:\n"
                 "    return max(lots, key=lambda b: b.tone.value).n\n",
                 [LOT_LIST], id="max by an enum member's value"),
    pytest.param("def f(a: NDArray[np.float64]) -> list[int]:\n"
                 "    return sorted(range(a.shape[0]), key=lambda k: a[k])\n",
                 ["np.array([3.0, -0.0, 1.0, 0.0, -2.5])", "np.array([])"],
                 id="sorted indices by an array's elements"),
    pytest.param("def f(xs: list[float]) -> list[float]:\n"
                 "    return sorted(xs, key=lambda v: v if v > 0 else 0)\n",
                 [FLOATS], id="sorted by a conditional of an int and a float"),
    # A direction that a variable gives, a default, several values by a key,
    # a start.
    pytest.param("def f(xs: list[int], flag: bool) -> list[int]:\n"
                 "    return sorted(xs, key=lambda x: x % 3, reverse=flag)\n",
                 [f"{INTS}, True", f"{INTS}, False", "[], True"], id="sorted by a reverse flag"),
    pytest.param("def f(xs: list[float], flag: bool) -> None:\n    xs.sort(reverse=flag)\n",
                 [f"{FLOATS}, True", f"{FLOATS}, False"], id="sort in place by a reverse flag"),
    pytest.param("def f(xs: list[int], d: int) -> int:\n    return max(xs, default=d) * 2\n",
                 [f"{INTS}, 4", "[], -3"], id="max with a default"),
    pytest.param("def f(xs: list[int]) -> int:\n"
                 "    return min((x - 1 for x in xs if x > 0), default=0)\n",
                 [INTS, "[]", "[-4]"], id="min of a generator with a default"),
    pytest.param("def f(xs: list[int]) -> int:\n    return max(xs, key=lambda v: -v, default=-1)\n",
                 [INTS, "[]"], id="max by a key with a default"),
    # A default that changes the list: Python evaluates it before it walks
    # the values, whether or not there are any.
    pytest.param(GRAB + "def f(xs: list[float]) -> float:\n    return max(xs, default=grab(xs))\n",
                 [FLOATS, "[]"], id="max with a default that changes the list"),
    pytest.param(GRAB + "def f(xs: list[float]) -> float:\n"
                 "    return min(xs, key=abs, default=grab(xs))\n",
                 [FLOATS, "[]"], id="min by a key with a default that changes the list"),
    pytest.param("def f(a: Bid, b: Bid) -> int:\n"
                 "    return max(a, b, key=lambda p: p.price).owner\n",
                 ["Bid(2.5, 1), Bid(2.5, 2)", "Bid(1.0, 1), Bid(-1.0, 2)"],
                 id="max of two values by a key"),
    pytest.param("def f(xs: list[int]) -> int:\n    return sum((x * 2 for x in xs), 10)\n",
                 [INTS, "[]"], id="sum of ints from a start"),
    pytest.param("def f(xs: list[float], s: float) -> float:\n"
                 "    return sum((x / 4 for x in xs), s)\n",
                 [f"{FLOATS}, 0.1", "[0.1, 0.2], 0.3", "[], 2.5", "[1e16, -1e16], 1.0"],
                 id="sum of floats from a start"),
    pytest.param("def f(xs: list[float]) -> float:\n    return sum(xs, start=1.5)\n",
                 [FLOATS, "[]"], id="sum of a list from a start"),
    # sum() and statistics.mean() of values of each type.
    pytest.param("def f(xs: list[int]) -> int:\n    return sum(x * 2 for x in xs if x != 3)\n",
                 [INTS, "[]"], id="sum of ints"),
    pytest.param("def f(bids: list[Bid]) -> float:\n    t = sum(b.price for b in bids)\n"
                 "    return t * 2\n",
                 [BID_LIST, "[]", "[Bid(0.1, 1), Bid(0.2, 2), Bid(0.3, 3)]"],
                 id="sum of floats unannotated"),
    pytest.param("def f(s: Shelf) -> float:\n    return 1 + sum(w / 3 for w in s.weights)\n",
                 [SHELF], id="sum of floats in an expression"),

    pytest.param("def f(xs: list[float]) -> float:\n    return statistics.mean(xs)\n",
                 [FLOATS], id="mean of a list"),
    pytest.param("def f(bids: list[Bid]) -> float:\n"
                 "    return statistics.mean(b.price * 2 for b in bids)\n",
                 [BID_LIST], id="mean of a generator"),
    pytest.param("def f(s: Shelf) -> float:\n    return statistics.fmean(s.items)\n",
                 [SHELF], id="fmean of a field"),
    # round(x, n) in each argument form.
    pytest.param("def f(x: float) -> float:\n    return round(x, 2)\n",
                 # Not -0.0 or -0.001: the note says the rewrite gives 0.0 for them.
                 ["1.234", "-3.14159", "0.999", "-12.5"], id="round float"),
    pytest.param("def f(x: float, y: float) -> float:\n    return round(x - y, ndigits=3)\n",
                 ["1.23456, 0.5", "-2.0, 1.0001"], id="round expression by keyword"),
    pytest.param("def f(x: float) -> float:\n    return round(x, 0)\n",
                 ["2.5", "-3.7", "0.4"], id="round float to no digits"),
    pytest.param("def f(n: int) -> int:\n    return round(n, 2) * 3\n",
                 ["-7", "12"], id="round int"),
    # Written over several lines, the code is named by its lines' numbers:
    # joined onto one line, its text stands nowhere in the file.
    pytest.param("def f(a: float, b: float) -> float:\n    return round(a / 1000.0 + b / 1e4\n"
                 "                 + a * b, 3)\n",
                 ["1.5, 2.25", "-3.0, 0.5"], id="round over two lines"),
    pytest.param("def f(x: float, y: float) -> float:\n    if round(x +\n"
                 "             y, 1) > 0.5:  # over a half\n        return x\n    return y\n",
                 ["0.25, 0.5", "0.125, 0.25"], id="round over two lines in an if test"),
    # Comprehensions of a type the compiler knows.
    pytest.param("def f(xs: list[float]) -> list[Bid]:\n"
                 "    made = [Bid(x, 1) for x in xs if x > -1]\n    return made\n",
                 [FLOATS], id="comprehension of objects"),
    pytest.param("def f(xs: list[int]) -> float:\n    return max([x / 2 for x in xs])\n",
                 [INTS], id="comprehension of floats"),
    pytest.param("def f(xs: list[int]) -> int:\n    return max(x - 1 for x in xs)\n",
                 [INTS], id="generator passed on"),
    # Clauses that unpack: over zip(...), the indices of the lists; else the
    # values read by index.
    pytest.param("def f(xs: list[float], ws: list[float]) -> list[float]:\n"
                 "    made: list[float] = [x * w for x, w in zip(xs, ws) if w != 1.0]\n"
                 "    return made\n",
                 [f"{FLOATS}, [1.0, 2.0, 0.5]", f"[], {FLOATS}"], id="comprehension over zip"),
    pytest.param("def f(rows: list[list[int]]) -> list[int]:\n"
                 "    return [a - b for a, b in rows if a != b]\n",
                 ["[[1, 2], [5, 3], [4, 4], [-7, 0]]", "[]"],
                 id="comprehension unpacking its elements"),
    pytest.param("def f(xs: list[float], ws: list[float]) -> float:\n"
                 "    return sum(x * w for x, w in zip(xs, ws))\n",
                 [f"{FLOATS}, [1.0, 2.0, 0.5, -1.0]", "[0.1, 0.2, 0.3], [1.0, 1.0, 1.0]",
                  "[], []"], id="sum over zip"),
    pytest.param(TONE + "def f(n: int) -> list[int]:\n"
                 "    return [t.value * n for t in Tone if t != Tone.HIGH]\n",
                 ["3", "-1"], id="comprehension over an enum class"),
    pytest.param("def f(xs: list[int], ws: list[int]) -> int:\n"
                 "    return max(x * w for x, w in zip(xs, xs))\n",
                 [f"{INTS}, []"], id="max over a list zipped with itself"),
    # list(): a copy of a list, the members of an enum in the order of their definition.
    pytest.param("def f(s: Shelf) -> list[int]:\n    ys = list(s.items)\n    ys.append(1)\n"
                 "    return ys\n",
                 [SHELF], id="list of a list"),
    pytest.param("from enum import Enum\n\n\nclass Tone(Enum):\n    LOW = 2\n    HIGH = 1\n"
                 "    MID = 3\n\n\ndef f(n: int) -> int:\n    t = n\n    tones = list(Tone)\n"
                 "    for c in tones:\n        t = t * 10 + c.value\n    return t\n",
                 ["4"], id="list of an enum"),
    # A raise that no test of its own guards, where the function's end follows.
    pytest.param("def f(k: int) -> float:\n    if k == 0:\n        return 0.5\n"
                 "    elif k == 1:\n        return -0.0\n    raise ValueError(f'no rate {k}')\n",
                 ["0", "1"], id="raise at the end"),
    # The weighted mean, by keyword and by position.
    pytest.param("def f(xs: list[float], ws: list[float]) -> float:\n"
                 "    return 2.0 / statistics.fmean(xs, weights=ws)\n",
                 [f"{FLOATS}, [1.0, 2.0, 0.5, 1.0, 3.0, 1.0, 2.0]", "[2.0, 4.0], [1.0, 3.0]"],
                 id="weighted mean under a division"),
    pytest.param("def f(s: Shelf) -> float:\n    return statistics.fmean(s.weights, s.weights)\n",
                 [SHELF], id="weighted mean by position"),
    # Where the call runs only on some paths, or again at each turn.
    pytest.param("def f(xs: list[int], n: int) -> bool:\n"
                 "    return n > 0 and sorted(xs, key=abs)[0] > n\n",
                 [f"{INTS}, 2", f"{INTS}, 0", "[], 0", "[], 1"], id="sorted in the later operand"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    if len(xs) > 5:\n        t = 1\n"
                 "    elif sum(x * 2 for x in xs) > 0:\n        t = 2\n    return t\n",
                 [INTS, "[]", "[1, 2]", "[-4]"], id="sum in an elif test"),
    # Bounded, so that code computed once before the loop fails the row
    # rather than loop for ever.
    pytest.param("def f(xs: list[int]) -> int:\n    i = 0\n"
                 "    while any(q > i for q in xs) and i < 40:\n        i += 1\n    return i\n",
                 [INTS, "[]", "[-3]"], id="any in a while test"),
    pytest.param("def f(xs: list[int], n: int) -> None:\n    if n > 0: xs.sort(key=abs)\n",
                 [f"{INTS}, 1", f"{INTS}, 0"], id="sort in a one-line body"),
    pytest.param("def take(xs: list[int]) -> int:\n    return xs.pop()\n\n\n"
                 "def f(xs: list[int]) -> int:\n    return take(xs) + min(xs, key=abs)\n",
                 [INTS, "[3, -3]"], id="min beside a call that changes the list"),
    # An augmented field whose old value Python reads before the lines'
    # calls lower it; in a method, through `self`.
    pytest.param("@dataclass\nclass Tally:\n    total: float\n\n"
                 "    def fee(self, v: float) -> float:\n        self.total -= 1.0\n        return v\n\n\n"
                 "def f(xs: list[float], c: Tally) -> float:\n"
                 "    c.total += sum(c.fee(v) for v in xs)\n    return c.total\n",
                 [f"{FLOATS}, Tally(2.5)", "[], Tally(-0.0)"], id="sum added to a field it changes"),
    pytest.param("@dataclass\nclass Book:\n    n: int\n    prices: list[float]\n\n"
                 "    def pay(self) -> int:\n        self.n += 1\n        return 2\n\n"
                 "    def settle(self) -> int:\n"
                 "        self.n += sum(self.pay() for p in self.prices)\n        return self.n\n\n\n"
                 "def f(b: Book) -> int:\n    return b.settle() * 100 + b.n\n",
                 [f"Book(3, {FLOATS})", "Book(-1, [])"], id="sum added to a field it changes, in a method"),
    pytest.param("def f(w: list[float]) -> int:\n    return max(range(len(w)), key=lambda k: w[k])\n",
                 # Not empty: the note says that the loop raises IndexError there.
                 [FLOATS, "[0.5]"], id="argmax over a range"),
    pytest.param("def f(xs: list[int]) -> int:\n    return min(xs[1:], key=lambda v: v * v)\n",
                 [INTS, "[4, -4, 2]"], id="min over a slice"),
    pytest.param("def f(t: float, x: float) -> float:\n    return t / round(x, 1)\n",
                 ["6.0, 2.0", "1.0, -0.26"], id="round under a division"),
    pytest.param("def f(x: float) -> float:\n    return -round(x, 2) ** 2\n",
                 ["1.234", "-3.14159"], id="round under a power under a negation"),
    pytest.param("def f(xs: list[float]) -> float:\n    return 1.0 / statistics.mean(xs)\n",
                 [FLOATS, "[2.0, 4.0]"], id="mean under a division"),
    # Statements that share a line, and a body on the line of its `elif`.
    pytest.param("def f(xs: list[int]) -> int:\n    k = 2; y = max(xs, key=lambda v: v % k)\n"
                 "    return y\n",
                 [INTS, "[4, 6]"], id="max beside another statement on its line"),
    pytest.param("def f(xs: list[int], n: int) -> int:\n    if n > 5:\n        return 0\n"
                 "    elif n > 0: return max(xs, key=abs)\n    return -1\n",
                 [f"{INTS}, 1", f"{INTS}, 9", "[], -1"], id="max in the one-line body of an elif"),
    # xs.pop(i), and library functions that built-ins come near.
    pytest.param("def f(xs: list[int], k: int) -> int:\n    return xs.pop(k) * 10 + len(xs)\n",
                 ["[4, 5, 6, 7], 0", "[4, 5, 6, 7], 2", "[4, 5, 6, 7], 3", "[4], 0"],
                 id="pop at an index"),
    pytest.param("def f(xs: list[int]) -> int:\n    return -xs.pop(-2)\n",
                 ["[4, 5, 6, 7]", "[4, 5]"], id="pop counted from the end"),
    pytest.param("def f(xs: list[int]) -> int:\n    xs.pop(1)\n    return len(xs)\n",
                 ["[4, 5, 6]", "[4, 5]"], id="pop as a statement"),
    pytest.param("def f(a: NDArray[np.float64]) -> int:\n    return 10 - int(np.argmin(a))\n",
                 ["np.array([3.0, 1.0, 1.0, -0.0])", "np.array([-1.0])"], id="np.argmin"),
    pytest.param("def f(dx: float, dy: float) -> float:\n    return 2.0 / math.hypot(dx, dy)\n",
                 # Squares and sums that are exact: elsewhere the last digit may
                 # differ, as the note says.
                 ["3.0, -4.0", "0.0, 2.5", "0.0, -0.0"], id="math.hypot"),
    pytest.param("def f(a: int, b: int, c: int) -> int:\n    return 3 * (a < b <= c) + 1\n",
                 ["1, 2, 2", "2, 1, 3", "0, 0, 0"], id="chained comparison in arithmetic"),
    # A loop whose body makes an object of a class that nothing compiled
    # before: the class is registered as its compile registers it, and the
    # code names its variables by names that the function does not use.
    pytest.param(PROBES + "@dataclass\nclass Tally:\n    v: float\n\n\n"
                 "def f(p: Probe, k: int) -> float:\n    delivered = 0.5\n"
                 "    for v in p.readings():\n        t = Tally(v)\n"
                 "        delivered = delivered + t.v\n    return delivered + k\n",
                 [f"{PROBE_LIST}[0], 2", f"{PROBE_LIST}[1], -1"],
                 id="loop over a world call's array whose body makes a class's first object"),
    # Membership in a tuple display, and in a list of lists.
    pytest.param("def f(day: int) -> bool:\n    return day % 7 in (4, 5)\n", ["4", "12", "-2"],
                 id="membership in a tuple display"),
    pytest.param("def f(g: list[list[int]], rows: list[list[int]]) -> int:\n"
                 "    return 1 if g[0] not in rows else 2\n",
                 ["[[1, 2]], [[3], [1, 2]]", "[[1]], [[1, 2], []]", "[[]], []"],
                 id="membership in a list of lists"),
    # A chain whose operands call: each evaluated once, in order, and a later
    # one only where the comparisons before it hold.
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n"
                 "    return 1 if len(xs) + 1 <= push(xs) < 10 else 0\n", ["3", "-1"],
                 id="chain whose middle call changes what its first operand reads"),
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n"
                 "    n = 1 if x < 0 < push(xs) < 10 else 2\n    return n * 10 + len(xs)\n",
                 ["-1", "2"], id="chain whose middle call Python skips"),
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n    n = 1 if len(xs) < push(xs) "
                 "<= push(xs) + x < len(xs) + push(xs) else 2\n    return n * 10 + len(xs)\n",
                 ["-1", "0", "2"], id="chain with a call in each operand"),
    pytest.param(PUSH + "def f(x: float) -> int:\n    t = Tank(x)\n"
                 "    return 1 if t.level < t.fill(1.5) < 10.0 else 2\n", ["-1.0", "9.0"],
                 id="chain whose middle operand makes a world call"),
    pytest.param(PUSH + "def f(x: float) -> int:\n    t = Tank(x)\n    n = 0\n"
                 "    while 0.0 < t.fill(1.5) < 10.0:\n        n += 1\n    return n\n",
                 ["-1.0", "9.0", "3.0"], id="chain of a world call in a while test"),
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n    if x > 5:\n        return 0\n"
                 "    elif x < push(xs) < 3:\n        return 1\n    return len(xs)\n",
                 ["-1", "2", "9"], id="chain in an elif test"),
    pytest.param(GRAB + "def f(xs: list[float]) -> float:\n"
                 "    return math.hypot(len(xs) * 1.0, grab(xs)) + len(xs)\n", ["[]", "[2.0, 5.0]"],
                 id="math.hypot of a call that changes what an earlier argument reads"),
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n    t = 0\n"
                 "    for i in reversed(range(len(xs), push(xs) + 3)):\n        t = t * 10 + i\n"
                 "    return t\n", ["0"], id="loop over a reversed range of calls"),
    # Loop forms that are not compiled: the loop rewritten.
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    for x in reversed(xs):\n"
                 "        t = t * 10 + x\n    return t\n",
                 ["[1, 2, 3]", "[]"], id="loop over reversed"),
    pytest.param("def f(n: int) -> int:\n    t = 0\n    for i in reversed(range(2, n)): t = t * 10 + i\n"
                 "    return t\n",
                 ["6", "2", "0"], id="loop over a reversed range"),
    pytest.param("def f(xs: list[int], ys: list[float]) -> float:\n    t = 0.0\n"
                 "    for x, y in zip(xs, sorted(ys)):\n        t = t * 2.0 + x * y\n    return t\n",
                 [f"{INTS}, {FLOATS}", "[], [1.0]"], id="loop over zip"),
    pytest.param("def f(rows: list[list[int]]) -> int:\n    t = 0\n    for a, b in rows:\n"
                 "        t = t * 10 + a - b\n    return t\n",
                 ["[[1, 2], [5, 3]]", "[]"], id="loop unpacking its elements"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n"
                 "    for i, x in enumerate(xs, 1):\n        t += i * x\n    return t\n",
                 [INTS, "[]"], id="enumerate from a constant"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n"
                 "    for i, x in enumerate(sorted(xs), start=len(xs)):\n        t += i * x\n"
                 "    return t\n",
                 [INTS, "[]"], id="enumerate from a computed start"),
    pytest.param("def f(xs: list[int], ys: list[float]) -> float:\n    t = 0.0\n"
                 "    for i, (x, y) in enumerate(zip(xs, ys), start=1):\n"
                 "        t = t * 2.0 + i * x * y\n    return t\n",
                 [f"{INTS}, {FLOATS}", "[], [1.0]"], id="enumerate over zip from a start"),
    pytest.param("def f(rows: list[list[int]]) -> int:\n    t = 0\n"
                 "    for i, (a, b) in enumerate(rows):\n        t = t * 10 + i * (a - b)\n"
                 "    return t\n",
                 ["[[1, 2], [5, 3], [0, -4]]", "[]"], id="enumerate unpacking its elements"),
    pytest.param("def f(w: int) -> int:\n    t = 0\n    for v in (1, w, -w):\n        t = t * 3 + v\n"
                 "    return t\n",
                 ["4", "-2"], id="loop over a tuple display"),
    pytest.param("def f(a: NDArray[np.float64]) -> float:\n    t = 0.0\n    for i, v in enumerate(a):\n"
                 "        t = t * 2.0 + v * i\n    return t\n",
                 ["np.array([1.0, -2.0, 4.0])", "np.array([])"], id="loop over an array"),
    # A loop variable that the rewritten loop assigns in its body, read after
    # the loop: assigned before it. Not after a loop that runs no round,
    # where plain Python raises UnboundLocalError, as the note says.
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n"
                 "    for i, x in enumerate(xs, start=1):\n        t += i * x\n    return t + i\n",
                 [INTS, "[5]"], id="enumerate from a constant, its index read after the loop"),
    pytest.param("def f(xs: list[int], ys: list[float]) -> float:\n    t = 0.0\n"
                 "    for x, y in zip(xs, ys):\n        t += x * y\n    y -= x\n    return t + y\n",
                 [f"{INTS}, {FLOATS}"], id="loop over zip, its variables read after the loop"),
    pytest.param("def f(rows: list[list[int]]) -> int:\n    t = 0\n    for a, b in rows:\n"
                 "        t = t * 10 + a - b\n    return t * b\n",
                 ["[[1, 2], [5, 3]]"], id="loop unpacking its elements, one read after the loop"),
    pytest.param("def f(a: NDArray[np.float64]) -> float:\n    t = 0.0\n    for v in a:\n"
                 "        t += v\n    return t - v\n",
                 ["np.array([1.0, -2.0, 4.0])"], id="loop over an array, its element read after"),
    # Where the variable exists before the loop, an empty loop leaves it as
    # it was, as in plain Python.
    pytest.param("def f(xs: list[int]) -> int:\n    i = -1\n    t = 0\n"
                 "    for i, x in enumerate(xs, 1):\n        t += i * x\n    return t * 100 + i\n",
                 [INTS, "[]"], id="enumerate from a constant into a variable that exists"),
    # A conditional of objects of two classes: each branch with its own.
    pytest.param("@dataclass\nclass Left:\n    n: int\n\n    def size(self) -> int:\n"
                 "        return self.n\n\n\n@dataclass\nclass Right:\n    m: int\n\n"
                 "    def size(self) -> int:\n        return -self.m\n\n\n"
                 "def f(k: int, first: bool) -> int:\n    s = Left(k) if first else Right(k)\n"
                 "    t = s.size() * 2\n    return t + k\n",
                 ["3, True", "3, False"], id="conditional of two classes"),
    # A world class's method as the key, or in the values: bound and
    # delivered before they are read.
    pytest.param("def f(plants: list[Plant]) -> list[int]:\n"
                 "    return sorted(range(len(plants)), key=lambda k: plants[k].marginal())\n",
                 [PLANTS, "[]"], id="sorted by a world class's method"),
    pytest.param("def f(plants: list[Plant]) -> float:\n"
                 "    return sum(p.marginal() for p in plants)\n",
                 [PLANTS, "[]"], id="sum of a world class's method"),
    pytest.param("def f(plants: list[Plant]) -> Plant:\n"
                 "    return max(plants, key=lambda p: p.marginal() * 2.0)\n",
                 [PLANTS], id="max by a world class's method"),
    pytest.param("@separate_world_class\n@dataclass\nclass Gauge:\n    marks: NDArray[np.float64]\n\n"
                 "    def readings(self) -> NDArray[np.float64]:\n        return self.marks\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n    for v in g.readings():\n"
                 "        t = t * 2.0 + v\n    return t\n",
                 ["Gauge(np.array([1.5, -0.0, 3.0]))", "Gauge(np.array([]))"],
                 id="loop over a world class's method's array"),
    # Built-in functions and types make no world call: the body needs no
    # sync_worlds() of its own.
    pytest.param("@separate_world_class\n@dataclass\nclass Gauge:\n    marks: NDArray[np.float64]\n\n"
                 "    def readings(self) -> NDArray[np.float64]:\n        return self.marks\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n    for v in g.readings():\n"
                 "        for k in range(2):\n            t = t * 2.0 + float(int(v)) * abs(v)\n"
                 "    return t\n",
                 ["Gauge(np.array([1.5, -0.0, -3.5]))", "Gauge(np.array([]))"],
                 id="loop over a world class's method's array whose body calls built-ins"),
    # An assignment expression, a part of a list, a column or a row of an
    # array, a reduction of an array along its rows.
    pytest.param("def f(xs: list[int]) -> int:\n    if (n := len(xs)) > 2:\n"
                 "        return n * 10\n    return -n\n",
                 [INTS, "[]", "[1, 2, 3]"], id="assignment expression in an if test"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    while (n := len(xs)) > 2:\n"
                 "        xs.pop()\n        t = t * 10 + n\n    return t\n",
                 [INTS, "[]"], id="assignment expression in a while test"),
    pytest.param("def f(xs: list[float]) -> float:\n    return sum(xs[-3:]) * 2.0\n",
                 [FLOATS, "[]", "[1.5]"], id="part of a list from its end"),
    pytest.param("def f(xs: list[int]) -> list[int]:\n    ys = xs[1:-2]\n    ys.append(0)\n"
                 "    return ys\n",
                 [INTS, "[]", "[4, 5]"], id="part of a list between two bounds"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    return h[:, -1].sum() * 2.0\n",
                 ["np.array([[1.5, -0.0, 2.0], [0.1, 0.2, -3.0], [0.3, 0.1, 0.5]])",
                  "np.array([[1.0, float('nan')], [2.0, float('inf')]])"],
                 id="column of an array"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], j: int) -> float:\n"
                 "    c = h[:, j]\n    return c.sum() + c[0] * len(c)\n",
                 ["np.array([[1.5, -0.0], [0.1, 0.2]]), 1", "np.array([[1.5, -0.0]]), 0"],
                 id="column of an array held by a name and read"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    return h[1, :].sum()\n",
                 ["np.array([[1.5, -0.0], [0.1, 0.2]])"], id="row of an array"),
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    m = a.max(axis=1)\n    return m[0] * 10.0 + m[-1]\n",
                 ["np.array([[1.5, -0.0, 2.0], [0.1, 0.2, -3.0]])",
                  "np.array([[-0.0, float('nan')], [2.0, float('inf')]])"],
                 id="max of an array along its rows"),
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    return np.sum(a, axis=1)[-1] / 2.0\n",
                 ["np.array([[1.5, -0.0, 2.0], [0.1, 0.2, -3.0]])",
                  "np.array([[-0.0, float('nan')], [2.0, float('inf')]])"],
                 id="sum of an array along its rows"),
    pytest.param(NPY + "def f(h: Annotated[NDArray[npy.float64], Rank(2)], j: int) -> float:\n"
                 "    c = h[:, j]\n    m = h.max(axis=1)\n    return c.sum() + m[0] * len(c)\n",
                 ["npy.array([[1.5, -0.0], [0.1, 0.2]]), 1",
                  "npy.array([[-0.0, float('nan')]]), -2"],
                 id="column and max along the rows in a module that names NumPy npy"),
    # A parameter assigned: copied into a local. An array changed in place.
    pytest.param("def f(hours: float, n: int) -> float:\n    hours *= 0.4\n"
                 "    return hours + n\n",
                 ["2.5, 1", "-0.0, 0", "float('inf'), 2"], id="parameter changed by itself"),
    pytest.param("def f(hours: float, n: int) -> float:\n    t = hours\n"
                 "    for k in range(n):\n        if k > 0:\n            hours = hours / 2.0\n"
                 "        t += hours\n    return t * 10.0 + hours\n",
                 ["2.5, 3", "-1.0, 0"], id="parameter assigned in a loop"),
    pytest.param("def f(hours: NDArray[np.float64], x: float) -> float:\n    hours *= x\n"
                 "    return hours[0]\n",
                 ["np.array([1.5, -0.0, 2.0]), 0.4", "np.array([float('nan'), 1.0]), -2.0"],
                 id="array scaled in place"),
    # A raise: the assert of the condition under which the function goes on.
    # Where it fails, the assert raises AssertionError, as the note says.
    pytest.param("def f(x: int) -> int:\n    if x < 0:\n        raise ValueError('negative')\n"
                 "    return x * 2\n",
                 ["0", "5", "-1"], id="raise under an if"),
    pytest.param("def f(k: int) -> float:\n    if k >= 0:\n        return k * 0.5\n    else:\n"
                 "        raise ValueError(f'negative {k}')\n",
                 ["0", "3", "-2"], id="raise in an else branch"),
    pytest.param("def f(k: int) -> float:\n    t = 0.0\n    if k == 0:\n        t = 0.5\n"
                 "    elif not k != 5:\n        raise RuntimeError(k + 1)\n    else:\n"
                 "        t = k * 2.0\n    return t\n",
                 ["0", "3", "5"], id="raise in an elif branch"),
    pytest.param("def f(x: int) -> int:\n    if x < 0:\n        raise\n    return x * 2\n",
                 ["0", "5", "-1"], id="bare raise"),
    pytest.param("def f(length: float) -> float:\n    if length <= 0 or length > 100:\n"
                 "        raise ValueError(f'length {length} out of range')\n    return length * 2\n",
                 ["3.5", "100.0", "0.0", "120.0"], id="raise under an if of two tests"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    for x in xs:\n        if x < 0:\n"
                 "            t = -1\n            raise ValueError(f'negative {x}')\n        t += x\n"
                 "    return t\n",
                 [INTS, "[1, 2]", "[]"], id="raise among other statements"),
    # match: an if chain, each value compared with ==.
    pytest.param("def f(x: int, y: int) -> int:\n    match x + y:\n        case 1 | 2:\n"
                 "            return 10\n        case 3 if x > 0:\n            return 5\n"
                 "        case -4:\n            return -4\n        case _:\n            return 0\n",
                 ["1, 0", "1, 1", "2, 1", "-1, 4", "0, 3", "-2, -2"], id="match"),
    pytest.param(TONE + "def f(t: Tone, k: int) -> int:\n    r = k\n    match t:\n"
                 "        case Tone.LOW:\n            r = k * 2\n        case Tone.HIGH:\n"
                 "            r = -k\n    return r\n",
                 ["Tone.LOW, 3", "Tone.HIGH, 3"], id="match of enum members"),
    # The list itself in place of its values as the one argument: where it
    # holds none, each call raises the error that the note names.
    pytest.param("def f(xs: list[float]) -> float:\n    return max(*xs)\n",
                 [FLOATS, "[]"], id="max of a list's values"),
    pytest.param("def f(xs: list[int]) -> int:\n    return 2 * min(*xs)\n",
                 [INTS], id="min of a list's values"),
    # A None case compares by identity.
    pytest.param("def f(b: Bid | None) -> float:\n    match b:\n        case None:\n"
                 "            return 0.0\n        case _:\n            return b.price\n",
                 ["None", "Bid(2.5, 1)"], id="match of None"),
    # An enum class where the function goes through its members.
    pytest.param(TONE + "def f(n: int) -> int:\n    t = n\n    for c in Tone:\n"
                 "        t = t * 10 + c.value\n    return t\n",
                 ["4"], id="loop over an enum class"),
    pytest.param(TONE + "def f(n: int) -> int:\n    return n * len(Tone)\n",
                 ["4"], id="length of an enum class"),
    # A dictionary: the list of its values, and its reads rewritten.
    pytest.param("def f(k: int) -> float:\n    rates = {1: 2.0, 0: 0.5, 2: -0.0}\n"
                 "    return rates.get(k, 1.5) * len(rates) + rates[k % 3]\n",
                 ["0", "1", "2", "3", "-1", "-4"], id="dictionary keyed by ints, read with a default"),
    pytest.param(TONE + "def f(t: Tone, x: float) -> float:\n"
                 "    rates: dict[Tone, float] = {Tone.HIGH: x, Tone.LOW: 2.5}\n"
                 "    rates[t] += 1.0\n    return rates[t] * 2.0 + rates.get(Tone.HIGH, 0.0)\n",
                 ["Tone.LOW, -0.5", "Tone.HIGH, -0.5"], id="dictionary keyed by an enum's members"),
    pytest.param("def f(k: int) -> float:\n    rates = {0: 1.0, 1: 2.5}\n    rates[1] = -0.0\n"
                 "    rates[0] += 3.0\n    return rates[k]\n",
                 ["0", "1"], id="dictionary given a value at a key it holds"),
    # A name first assigned in a body of its own scope; where a path leaves
    # it unassigned, the asserted flag fails where plain Python raises
    # UnboundLocalError, as the note says.
    pytest.param("def f(x: int) -> int:\n    if x > 0:\n        y = 1\n    elif x < -5:\n"
                 "        y = -2\n    else:\n        y = -1\n    return y * 10\n",
                 ["3", "-7", "0"], id="name first assigned in every branch"),
    pytest.param("def f(xs: list[float], k: float) -> float:\n    for x in xs:\n        if x > k:\n"
                 "            found = x\n    t = 1.0\n    if k > 0:\n        return found + t\n"
                 "    return t\n",
                 ["[5.0, 1.0], 2.0", "[1.0], 2.0", "[], -1.0"], id="name first assigned in a loop"),
    pytest.param("def f(m: int) -> int:\n    n = m\n    while n > 0:\n        last = n\n"
                 "        n -= 1\n    last += 1\n    return last\n",
                 ["3", "0"], id="name first assigned in a while loop"),
    # A method read as a value, called on its object; a class variable read
    # through its class; a method called through its class, on its object.
    pytest.param("def f(b: Bid) -> float:\n    w = b.worth\n    y = 2.0\n    return w() * y + w()\n",
                 ["Bid(2.5, 1)"], id="method read as a value"),
    pytest.param("def f(bids: list[Bid]) -> float:\n    w = bids[0].worth\n    bids.pop()\n"
                 "    return w()\n",
                 [BID_LIST], id="method of an element read as a value"),
    # The value calls the method on the object it was read from, not on the
    # one its name holds at the call.
    pytest.param("def f(b: Bid, c: Bid) -> float:\n    a = b\n    w = a.worth\n    a = c\n"
                 "    return w() - a.worth()\n",
                 ["Bid(2.5, 1), Bid(-1.0, 2)"], id="method read as a value from a name assigned again"),
    pytest.param("from typing import ClassVar\n\n\n@dataclass\nclass Truck:\n    load: int\n"
                 "    LIMIT: ClassVar[int] = 40\n\n    def over(self) -> bool:\n"
                 "        return self.load > self.LIMIT\n\n\ndef f(t: Truck) -> bool:\n"
                 "    return t.over()\n",
                 ["Truck(3)", "Truck(41)"], id="class variable read through self"),
    pytest.param("@dataclass\nclass Shop:\n    rate: float\n\n"
                 "    def price(self, n: int | float) -> float:\n        return self.rate * n\n\n\n"
                 "def f(s: Shop, n: int) -> float:\n    return 2.0 / Shop.price(s, n)\n",
                 ["Shop(1.5), 4"], id="method of union parameters through its class"),
    # A list joined with a call that changes it; comprehensions whose values
    # are refused constructs of the user's, which the loops carry over and
    # whose own notes follow; a dictionary stored at an Int modulo its length.
    pytest.param("def take(xs: list[int]) -> int:\n    return xs.pop()\n\n\n"
                 "def f(xs: list[int]) -> list[int]:\n    return sorted(xs + [take(xs)], key=abs)\n",
                 [INTS, "[-3]"], id="sorted of a list joined with a call that changes it"),
    pytest.param("def f(xs: list[int], ys: list[int]) -> list[list[int]]:\n"
                 "    return [[x * y for x in xs] for y in ys]\n",
                 [f"{INTS}, [2, -1]", "[], [3]", "[1], []"], id="comprehension of comprehensions"),
    pytest.param("def f(xs: list[int]) -> int:\n"
                 "    return sum(sum(x * y for y in xs) for x in xs)\n",
                 [INTS, "[]"], id="sum of a generator of sums of generators"),
    pytest.param("def f(rows: list[list[int]]) -> list[list[int]]:\n"
                 "    return [sorted(r, key=abs) for r in rows]\n",
                 [f"[{INTS}, [], [-2, 2, 1]]", "[]"], id="comprehension of sorted rows"),
    pytest.param("def f(t: float, n: int) -> float:\n    rates = {0: t, 1: -t}\n"
                 "    rates[n % 2] += 1.0\n    return rates[0] * 10.0 + rates[1]\n",
                 ["2.5, 3", "2.5, 4", "-0.0, -3"], id="dictionary stored at an Int modulo its length"),
    # An array given to max() or min() alone, and a number stored into a
    # row of a two-dimensional array, which plain Python spreads over the
    # row (past the rows it fails, even where the rows hold nothing; a float
    # stored into a row of ints is cut toward zero). Not NaN or 0.0 beside
    # -0.0 for max(): the note names how those differ; of an empty array both
    # raise ValueError, with other messages.
    pytest.param("def f(sums: NDArray[np.float64]) -> float:\n    return max(sums) * 2.0\n",
                 ["np.array([1.5, -2.0, 3.25, 0.5, 3.25])", "np.array([-1.0])"],
                 id="max of an array"),
    pytest.param("def f(a: NDArray[np.float64], b: NDArray[np.float64]) -> float:\n"
                 "    return min(a) - min(b)\n",
                 ["np.array([1.5, -2.0, 3.25]), np.array([0.25])", "np.array([1.0]), np.array([-0.5])"],
                 id="min of two arrays in one expression"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int) -> float:\n"
                 "    h[k] = 0.0\n    return h[0, 0] + h[1, 1]\n",
                 ["np.array([[1.0, 2.0], [3.0, -0.5]]), 1", "np.array([[1.0, 2.0], [3.0, -0.5]]), -2",
                  "np.array([[1.0, 2.0], [3.0, -0.5]]), 2"], id="number stored into a row"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return h.shape[1]\n",
                 ["np.zeros((2, 0)), 5, 1.5", "np.zeros((2, 0)), -1, 1.5",
                  "np.array([[1.0], [2.0]]), -1, -0.0"], id="number stored into a row of nothing"),
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x * 2.0\n    return int(h[0, 0] + h[1, 1] * 10)\n",
                 [f"{INT_ROWS}, 1, -0.75", f"{INT_ROWS}, 0, 2.5", f"{NO_INT_ROWS}, 5, 1.5",
                  f"{NO_INT_ROWS}, 0, float('nan')", f"{NO_INT_ROWS}, 5, float('nan')",
                  f"{NO_INT_ROWS}, -1, 5e19"],
                 id="float stored into a row of ints"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int) -> float:\n"
                 "    if k > 0:\n        h[k % 2] = float(k) * 0.5\n    return h[0, 1] + h[1, 0]\n",
                 ["np.array([[1.0, 2.0], [3.0, -0.5]]), 3", "np.array([[1.0, 2.0], [3.0, -0.5]]), 0"],
                 id="computed number stored into a computed row"),
    # A number of another kind than the array's elements is converted as
    # plain Python stores it: a float into ints once, before the loop, so
    # that NaN, an infinity or a number past int64 fails even where the row
    # holds nothing (but past the rows, IndexError comes first); a bool into
    # ints is 0 or 1; a number into bools is its truth.
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return h.shape[1]\n",
                 [f"{INT_ROWS}, -1, -2.5", f"{INT_ROWS}, 0, -0.0", f"{NO_INT_ROWS}, 1, float('inf')",
                  f"{NO_INT_ROWS}, 0, -1e20", f"{NO_INT_ROWS}, 0, 2.5", f"{INT_ROWS}, 0, float('nan')",
                  f"{NO_INT_ROWS}, -3, float('-inf')", f"{INT_ROWS}, 1, 9.2e18",
                  f"{NO_INT_ROWS}, 1, 9.3e18", f"{NO_INT_ROWS}, 1, -2.0 ** 63"],
                 id="float stored into a row of ints as it stands"),
    # A module that reaches NumPy by a name of its own: the code names it.
    pytest.param("import numpy as npy\n\ndel np\n\n\n"
                 "def f(h: Annotated[NDArray[npy.int64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return h.shape[1]\n",
                 ["npy.array([[1, -2], [3, 4]]), -1, -2.5",
                  "npy.zeros((2, 0), dtype=npy.int64), 0, float('nan')"],
                 id="float stored into a row of ints in a module that names NumPy npy"),
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x > 0.0\n    return h.shape[1]\n",
                 [f"{INT_ROWS}, 1, 2.5", f"{INT_ROWS}, 0, -0.0", f"{INT_ROWS}, -1, float('nan')",
                  f"{NO_INT_ROWS}, 0, 1.0", f"{INT_ROWS}, 2, 1.0"],
                 id="bool stored into a row of ints"),
    pytest.param("def f(h: Annotated[NDArray[np.bool_], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return h.shape[1]\n",
                 [f"{BOOL_ROWS}, 0, 0.0", f"{BOOL_ROWS}, 1, -0.0", f"{BOOL_ROWS}, 0, float('nan')",
                  f"{BOOL_ROWS}, -1, -2.5", f"{BOOL_ROWS}, 1, float('inf')",
                  "np.zeros((2, 0), dtype=np.bool_), 1, 1.0", f"{BOOL_ROWS}, 2, 0.0"],
                 id="float stored into a row of bools"),
    pytest.param("def f(h: Annotated[NDArray[np.bool_], Rank(2)], k: int, n: int) -> int:\n"
                 "    h[k] = n * 2\n    return h.shape[1]\n",
                 [f"{BOOL_ROWS}, 0, 0", f"{BOOL_ROWS}, 1, -3", f"{BOOL_ROWS}, -2, 1"],
                 id="int stored into a row of bools"),
    # A part of an array of three dimensions: a loop per dimension left.
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(3)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return h.shape[2]\n",
                 ["np.zeros((2, 2, 3)), 1, -0.0", "np.zeros((2, 0, 3)), -1, float('nan')",
                  "np.zeros((2, 2, 0)), 0, float('inf')", "np.zeros((2, 2, 3)), 2, 1.5"],
                 id="number stored into a part of a three-dimensional array"),
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(3)], k: int, x: float) -> int:\n"
                 "    h[k, -1] = x\n    return h.shape[2]\n",
                 ["np.zeros((2, 2, 3), dtype=np.int64), 1, -2.5",
                  "np.zeros((2, 2, 0), dtype=np.int64), 0, float('nan')",
                  "np.zeros((2, 0, 3), dtype=np.int64), 0, 1.5",
                  "np.zeros((2, 2, 0), dtype=np.int64), 0, 1e20"],
                 id="float stored into a row of a three-dimensional array of ints"),
    # A row of an array that a holder's field or a list's element holds, or
    # a world object's own, stored into in its method.
    pytest.param("@dataclass\nclass Grid:\n    hist: Annotated[NDArray[np.float64], Rank(2)]\n\n\n"
                 "def f(s: Grid, k: int, x: float) -> int:\n    s.hist[k] = x\n    return 0\n",
                 ["Grid(np.array([[1.0, 2.0], [3.0, -0.5]])), 1, -0.0",
                  "Grid(np.zeros((2, 0))), 2, float('nan')"],
                 id="number stored into a row of a holder's field"),
    pytest.param("def f(hs: list[Annotated[NDArray[np.int64], Rank(2)]], k: int, x: float) -> int:\n"
                 "    hs[0][k] = x\n    return len(hs)\n",
                 [f"[{INT_ROWS}, {NO_INT_ROWS}], 1, -2.5", f"[{NO_INT_ROWS}], 0, float('nan')",
                  "[], 0, 1.5"],
                 id="float stored into a row of a list's array of ints"),
    pytest.param("@separate_world_class\n@dataclass\nclass Store:\n"
                 "    hist: Annotated[NDArray[np.float64], Rank(2)]\n\n"
                 "    def clear(self, k: int, x: float) -> None:\n        self.hist[k] = x\n\n\n"
                 "def f(s: Store, k: int, x: float) -> int:\n    s.clear(k, x)\n    sync_worlds()\n"
                 "    return k\n",
                 ["Store(np.array([[1.0, 2.0], [3.0, -0.5]])), -1, 2.5",
                  "Store(np.zeros((2, 0))), 0, float('inf')"],
                 id="number stored into a row in a world class's method"),
    # An index that calls code which changes the list: the array is read
    # before it, as plain Python reads it.
    pytest.param("def grow(hs: list[Annotated[NDArray[np.float64], Rank(2)]]) -> int:\n"
                 "    hs.append(np.zeros((1, 1)))\n    return 1\n\n\n"
                 "def f(hs: list[Annotated[NDArray[np.float64], Rank(2)]], x: float) -> int:\n"
                 "    hs[-1][grow(hs)] = x\n    return len(hs)\n",
                 ["[np.zeros((2, 2))], -0.5", "[np.zeros((2, 0))], float('nan')", "[], 1.0"],
                 id="number stored into a row at an index that changes the list"),
    # A whole row taken by a slice is the row itself.
    pytest.param("def f(hist: Annotated[NDArray[np.float64], Rank(2)], k: int,\n"
                 "      row: NDArray[np.float64]) -> int:\n    hist[k][:] = row\n    return k\n",
                 ["np.zeros((2, 2)), 1, np.array([1.5, -0.0])", "np.zeros((2, 2)), 0, np.array([float('nan')])",
                  "np.zeros((2, 2)), 0, np.array([1.0, 2.0, 3.0])", "np.zeros((2, 2)), 2, np.array([1.0])"],
                 id="row stored into a whole row by a slice"),
    pytest.param("def f(hist: Annotated[NDArray[np.float64], Rank(2)], k: int, x: float) -> int:\n"
                 "    hist[k][:] = x\n    return k\n",
                 ["np.zeros((2, 2)), 1, -0.0", "np.zeros((2, 0)), 3, 1.5"],
                 id="number stored into a whole row by a slice"),
    pytest.param("def f(hist: Annotated[NDArray[np.float64], Rank(2)], k: int, x: float) -> int:\n"
                 "    hist[k, :] = x\n    return k\n",
                 ["np.zeros((2, 2)), -2, float('nan')", "np.zeros((2, 0)), 3, 1.5"],
                 id="number stored into a whole row by a slice of two indices"),
    # A column of an array of bools.
    pytest.param("def f(h: Annotated[NDArray[np.bool_], Rank(2)]) -> bool:\n"
                 "    return h[:, -1].any()\n",
                 [BOOL_ROWS, "np.zeros((0, 2), dtype=np.bool_)"], id="column of an array of bools"),
    # A loop over a world call's array whose body makes no world call: it
    # hands the world object to a plain holder's constructor, or calls a
    # helper that reaches no world class. (The holder's class is known from
    # the signature: the check registers no class.)
    pytest.param(PROBES + "def f(ps: list[Probe], w: Wrap) -> float:\n    s = 0.5\n"
                 "    for v in ps[0].readings():\n        wr = Wrap(ps[0])\n"
                 "        s = s * 2.0 + v + wr.s.cap\n    return s\n",
                 [f"{PROBE_LIST}, Wrap(Probe(np.array([]), 1.0))"],
                 id="loop over a world call's array handing the object to a holder"),
    pytest.param(PROBES + "def f(p: Probe) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n        s = s * 2.0 + pure(v)\n    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5)", "Probe(np.array([]), 0.5)"],
                 id="loop over a world call's array calling a plain helper"),
    pytest.param(PROBES + CALM + "def f(p: Probe, c: Calm) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n"
                 "        s = s * 2.0 + c.scaled(v) + len(c) + Calm.scaled(c, 1.0)\n    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5), Calm(-1.5)"],
                 id="loop over a world call's array calling a plain class's methods"),
    # A helper's call and its read of what it is given, in one statement:
    # the call is bound, the worlds synced, then the statement runs, parts
    # before the call read ahead in Python's order.
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n    n = 0\n"
                 "    if touch(b, k) > 5:\n        n = 1\n    elif len(l) > 1:\n        n = 2\n"
                 "    sync_worlds()\n    return n + len(l)\n" + KEPT,
                 KEPT_ARGS, id="helper's call in an if test, its read in the elif test"),
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n"
                 "    n = len(l) + touch(b, k) + len(l)\n    sync_worlds()\n    return n\n" + KEPT,
                 KEPT_ARGS, id="helper's call and its read in one assignment"),
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n    n = 0\n"
                 "    while touch(b, k) > 5 and len(l) < 4:\n        n += 1\n"
                 "    sync_worlds()\n    return n + len(l)\n" + KEPT,
                 KEPT_ARGS, id="helper's call and its read in a while test"),
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n    n = 0\n"
                 "    while len(l) < 4 and touch(b, k) > 5:\n        n += 1\n"
                 "    sync_worlds()\n    return n + len(l)\n" + KEPT,
                 KEPT_ARGS, id="helper's read and then its call in a while test"),
    # The array that a world call gives, walked backwards: bound and
    # delivered before the loop.
    pytest.param(PROBES + "def f(p: Probe) -> float:\n    s = 0.5\n"
                 "    for v in reversed(p.readings()):\n        s = s * 2.0 + v\n    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5)", "Probe(np.array([]), 0.5)",
                  "Probe(np.array([-0.0, math.nan, math.inf]), 0.5)"],
                 id="loop over a world call's array reversed"),
    # A method is judged by what it runs, not by its class's other methods.
    pytest.param(COUNTER + MIXED + "def f(g: Gauge, c: Mixed) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n"
                 "        t = t * 2.0 + c.scaled(v) + Mixed.scaled(c, 1.0)\n    return t\n",
                 ["Gauge(np.array([1.5, -2.0, 0.25]), 0), Mixed(Gauge(np.array([]), 0), -1.5)",
                  "Gauge(np.array([]), 0), Mixed(Gauge(np.array([]), 0), 0.5)"],
                 id="loop over a world call's array calling a class's method that calls no world"),
    # A method that reads a field of the world object it holds, directly or
    # through a plain holder declared by its name as a text, makes no world
    # call.
    pytest.param(COUNTER + MIXED + "def f(g: Gauge, c: Mixed) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.reads_n(v)\n    return t\n",
                 ["Gauge(np.array([1.5, -2.0, 0.25]), 0), Mixed(Gauge(np.array([]), 3), -1.5)",
                  "Gauge(np.array([]), 0), Mixed(Gauge(np.array([]), -2), 0.5)"],
                 id="loop over a world call's array calling a method that reads its world "
                    "object's field"),
    pytest.param(PROBES + "@dataclass\nclass Deep:\n    w: 'Wrap'\n\n"
                 "    def cap_of(self, v: float) -> float:\n        return v * self.w.s.cap\n\n\n"
                 "def f(p: Probe, d: Deep) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n        s = s * 2.0 + d.cap_of(v)\n    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5), Deep(Wrap(Probe(np.array([]), -1.5)))"],
                 id="loop over a world call's array calling a method that reads a world object's "
                    "field through a holder"),
    # So does a plain helper that reads a field of a world object it is
    # handed, or hands it on to one that does, a recursive one too.
    pytest.param(COUNTER + "def n_of(g: Gauge) -> int:\n    return g.n\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + n_of(g)\n    return t\n",
                 ["Gauge(np.array([1.5, -2.0, 0.25]), 3)", "Gauge(np.array([]), -2)"],
                 id="loop over a world call's array calling a helper that reads the world object's "
                    "field"),
    # So does a method that hands its world object's field to such a helper.
    pytest.param(COUNTER + "def gn(g: Gauge, v: float) -> float:\n    return v + g.n\n\n\n"
                 "@dataclass\nclass Via:\n    g: Gauge\n\n"
                 "    def via_gn(self, v: float) -> float:\n        return gn(self.g, v)\n\n\n"
                 "def f(g: Gauge, c: Via) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.via_gn(v)\n    return t\n",
                 ["Gauge(np.array([1.5, -2.0, 0.25]), 0), Via(Gauge(np.array([]), 3))",
                  "Gauge(np.array([]), 0), Via(Gauge(np.array([]), -2))"],
                 id="loop over a world call's array calling a method that hands its world object's "
                    "field to a helper that reads it"),
    pytest.param(PROBES + "def depth(w: Wrap, k: int) -> float:\n    if k <= 0:\n"
                 "        return w.s.cap\n    return depth(w, k - 1) + 1.0\n\n\n"
                 "def cap_of(w: Wrap) -> float:\n    return depth(w, 2) * 0.5\n\n\n"
                 "def f(p: Probe, w: Wrap) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n        s = s * 2.0 + v + cap_of(w=w)\n"
                 "    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5), Wrap(Probe(np.array([]), -1.5))"],
                 id="loop over a world call's array calling a recursive helper that reads a world "
                    "object's field through a holder"),
    pytest.param(PROBES + "def f(p: Probe, ws: list[Wrap]) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n        for w in ws:\n            kept: Wrap = w\n"
                 "            s = s + kept.s.cap\n        s = s * 2.0 + v + len(ws)\n    return s\n",
                 ["Probe(np.array([1.5, -2.0]), 0.5), [Wrap(Probe(np.array([]), 1.0))]",
                  "Probe(np.array([1.5]), 0.5), []"],
                 id="loop over a world call's array walking holders of world objects"),
    pytest.param(PROBES + "import velquin_reference_model_tools as tools\n\n\n"
                 "def f(p: Probe) -> float:\n    s = 0.5\n"
                 "    for v in p.readings():\n        s = s * 2.0 + tools.calm(v)\n    return s\n",
                 ["Probe(np.array([1.5, -2.0, 0.25]), 0.5)"],
                 id="loop over a world call's array calling a helper through its module"),
    # A later statement calls a helper that returns nothing: the check of
    # the code registers it as the driver does.
    pytest.param(SOAK + "def f(ds: list[list[float]]) -> float:\n"
                 "    ys = [x * 2.0 for x in ds[0] if x > 0]\n    soak(ds[0])\n"
                 "    return ys[0] + len(ds[0])\n",
                 [f"[{FLOATS}, [1.0]]", "[[-1.0], []]"], id="comprehension before a helper's call"),
    pytest.param(SOAK + "def f(xs: list[float]) -> float:\n    m = max(xs, key=abs)\n"
                 "    soak(xs)\n    return m + len(xs)\n",
                 [FLOATS, "[]"], id="max by a key before a helper's call"),
    pytest.param(SOAK + "def f(xs: list[float]) -> list[float]:\n"
                 "    ys = sorted(xs, key=lambda v: -v)\n    soak(xs)\n    return ys\n",
                 [FLOATS, "[]"], id="sorted by a key before a helper's call"),
    pytest.param(SOAK + "def f(xs: list[float]) -> float:\n    t = sum(x * 2.0 for x in xs)\n"
                 "    soak(xs)\n    return t + xs[-1]\n",
                 [FLOATS, "[0.1, 0.2, 0.3]"], id="sum of a generator before a helper's call"),
    # Leads whose first or last line's text also stands elsewhere in the
    # function: the code goes where the numbers say.
    pytest.param("def f(xs: list[float]) -> int:\n    k = 0\n    for v in reversed(xs):\n"
                 "        if v > 0:\n            k += 1\n        k += 1\n    return k\n",
                 [FLOATS, "[]"], id="loop whose last line stands twice"),
    pytest.param("def f(xs: list[int]) -> int:\n    s = 0\n    k = 0\n    for r in range(3):\n"
                 "        k = 0\n"
                 "        while any(q > k for q in xs):\n            xs.append(-1)\n"
                 "            k += 1\n            if k > r + 1:\n                break\n"
                 "        else:\n            s += 10\n            break\n        s += 1\n"
                 "    return s * 10 + k\n",
                 ["[3, 1]", "[]", "[1]"], id="while whose else's break stands in its body too"),
    pytest.param("def f(t: float, k: int) -> float:\n    y = 1.0\n    if t > 5:\n        y = 2.0\n"
                 "    if t > 5:\n        z = t\n    if k > 0:\n        return z + y\n"
                 "    return y\n",
                 ["6.0, 1", "6.0, 0", "3.0, 0", "3.0, 1"],
                 id="name first assigned under a test that stands earlier"),
    pytest.param("def f(n: int) -> int:\n    match n % 3:\n        case 1:\n            return 0\n"
                 "        case 2:\n            return 5\n        case _:\n            return 0\n",
                 ["1", "2", "3"], id="match whose last case's line stands in an earlier one"),
    # A list that only its constness parts from the variable's declared
    # type: the variable declared as the value is, by the line of its
    # declaration (the annotation stands in a helper's signature too).
    pytest.param(SLOTS + "def f(x: int) -> int:\n    morning: ConstList[Slot] = slots(x)\n"
                 "    return morning[0].start + len(morning)\n", KEPT_ARGS,
                 id="helper's list into a variable declared const"),
    pytest.param(SLOTS + "def f(x: int) -> int:\n    morning: ConstList[Slot] = [Slot(x)]\n"
                 "    n = len(morning)\n    morning = slots(x)\n"
                 "    return morning[0].start + len(morning) * n\n", KEPT_ARGS,
                 id="helper's list into a variable declared const earlier"),
    pytest.param(SLOTS + "def f(x: int) -> int:\n    out: list[Slot] = [Slot(x)]\n"
                 "    out.append(Slot(x + 1))\n    morning: ConstList[Slot] = out\n"
                 "    out.append(Slot(x + 2))\n    return morning[2].start + len(morning)\n",
                 KEPT_ARGS, id="list changed after it is stored into a variable declared const"),
    pytest.param(SLOTS + "def kept(n: int) -> ConstList[Slot]:\n    return [Slot(n)]\n\n\n"
                 "def f(x: int) -> int:\n    morning: list[Slot] = kept(x)\n"
                 "    return morning[0].start + len(morning)\n", KEPT_ARGS,
                 id="const list into a variable declared a list"),
    # A list built in a loop and stored where a const list is declared: a
    # copy of it, which nothing changes after.
    pytest.param(SLOTS + "def kept(n: int) -> ConstList[Slot]:\n    out: list[Slot] = []\n"
                 "    for i in range(n):\n        out.append(Slot(i))\n    return out\n\n\n"
                 "def f(x: int) -> int:\n    return len(kept(x))\n", KEPT_ARGS,
                 id="list built in a loop returned as a const list"),
    pytest.param(SLOTS + "def f(x: int) -> int:\n    out: list[Slot] = []\n"
                 "    for i in range(x):\n        out.append(Slot(i))\n"
                 "    return total(out) * 10 + len(out)\n", KEPT_ARGS,
                 id="list built in a loop passed as a const list"),
    pytest.param(SLOTS + DAY + "def f(x: int) -> int:\n    out: list[Slot] = []\n"
                 "    for i in range(x):\n        out.append(Slot(i))\n    d = Day(out)\n"
                 "    return len(d.slots)\n", KEPT_ARGS,
                 id="list built in a loop into a const list field"),
    pytest.param(SLOTS + DAY + "def f(x: int) -> int:\n    d = Day([])\n    out: list[Slot] = []\n"
                 "    for i in range(x):\n        out.append(Slot(i))\n    d.slots = out\n"
                 "    return len(d.slots)\n", KEPT_ARGS,
                 id="list built in a loop stored into a const list field"),
    pytest.param(SLOTS + DAY + "def f(x: int) -> int:\n    days: list[Day] = []\n"
                 "    out: list[Slot] = []\n    for i in range(x):\n        out.append(Slot(i))\n"
                 "    days.append(Day(out))\n    return len(days[0].slots)\n", KEPT_ARGS,
                 id="list built in a loop appended in an object"),
    pytest.param(SLOTS + DAY + "def f(x: int, d: Day) -> int:\n    rs = d.slots\n"
                 "    n = len(rs)\n    out: list[Slot] = []\n    for i in range(x):\n"
                 "        out.append(Slot(i))\n    rs = out\n    return len(rs) * 10 + n\n",
                 ["3, Day([Slot(1)])", "0, Day([])"],
                 id="list built in a loop assigned to a variable that holds a const list"),
    # Membership finds the value itself first, as the host's 'in' does, then
    # one equal to it: a list among lists, in a tuple of lists or objects, and
    # an object of a class whose own __eq__ need not find it equal to itself.
    # NaN tells a loop that compares with == alone apart.
    pytest.param("def f(x: float) -> int:\n    rows = [[x, 1.0], [2.0]]\n    r = rows[0]\n"
                 "    return 1 if r in rows else 0\n", ["1.5", "math.nan"],
                 id="membership of a list that the list of lists holds"),
    pytest.param("def f(x: float) -> bool:\n    r = [x, 1.0]\n    return r not in (r, [2.0])\n",
                 ["1.5", "math.nan"], id="membership in a tuple of lists"),
    pytest.param("def f(x: float) -> bool:\n    b = Bid(x, 1)\n"
                 "    return b in (Bid(x + 0.0, 1), b)\n", ["1.5", "math.nan"],
                 id="membership in a tuple of objects"),
    pytest.param("def f(bids: list[Bid], x: float) -> bool:\n    b = Bid(x, 1)\n    bids.append(b)\n"
                 "    return b in bids\n", [f"{BID_LIST}, 2.5", f"{BID_LIST}, math.nan", "[], 0.0"],
                 id="membership in a list of objects"),
    pytest.param(ODD + "def f(x: float) -> bool:\n    o = Odd(x)\n    return o in [Odd(2.0), o]\n",
                 ["1.5", "2.0", "math.nan"], id="membership in a list of objects of their own __eq__"),
    pytest.param("def f(x: float, y: float) -> bool:\n    return x in (1.0, y)\n",
                 ["1.0, 2.0", "math.nan, 1.0", "2.0, math.nan"],
                 id="membership of a float in a tuple of floats apart"),
    # A chain whose middle operand calls a helper that leaves a world call
    # pending, and whose later operand reads what that world holds: the
    # flush follows the call where the chain makes it, here and in a helper.
    pytest.param(TOUCHES + "def f(x: int) -> int:\n    b = Bin(clone([x]))\n"
                 "    return 1 if len(b.kept) <= touch(b, x) < len(b.kept) + 10 else 0\n",
                 KEPT_ARGS, id="chain whose middle operand leaves a world call pending"),
    pytest.param(TOUCHES + "def within(b: Bin, x: int) -> bool:\n"
                 "    return len(b.kept) <= touch(b, x) < len(b.kept) + 10\n\n\n"
                 "def f(x: int) -> int:\n    b = Bin(clone([x]))\n    return 1 if within(b, x) else 0\n",
                 KEPT_ARGS, id="chain in a helper whose middle operand leaves a world call pending"),
    # So do the parts that math.hypot, a reversed range and a search in a
    # list of lists bind, where a later part reads on.
    pytest.param(TOUCHES + "def f(x: int) -> float:\n    b = Bin(clone([x]))\n"
                 "    return math.hypot(touch(b, x) * 1.0, len(b.kept) * 1.0)\n",
                 KEPT_ARGS, id="math.hypot of a call that leaves a world call pending"),
    pytest.param(TOUCHES + "def f(x: int) -> int:\n    b = Bin(clone([x]))\n    t = 0\n"
                 "    for i in reversed(range(touch(b, x), len(b.kept) + 9)):\n"
                 "        t = t * 10 + i\n    return t\n",
                 KEPT_ARGS, id="reversed range of a call that leaves a world call pending"),
    pytest.param(TOUCHES + "def f(x: int) -> bool:\n    b = Bin(clone([x]))\n"
                 "    return [touch(b, x)] in [b.kept, [2]]\n",
                 ["1", "3", "0"], id="search among lists for a call that leaves a world call pending"),
    # A chain one of whose operands a rule of its own refuses: the chain's
    # code carries the operand over, which its own note then rewrites.
    pytest.param("def f(x: float) -> bool:\n    return 0.5 < round(x, 1) < 2.0\n",
                 ["0.3", "1.04", "1.96", "5.0"], id="chain whose operand is refused by its own rule"),
]


def refused(models, function):
    """The source of `function` beside BIDS, and its refusal."""
    source = textwrap.dedent(BIDS) + "\n\n" + function
    with pytest.raises(ValueError) as caught:
        models.load(source, ("f",))
    return source, caught.value


def run(module, args_text):
    """The outcome of plain Python's `f` on arguments made in `module`, and
    the arguments afterwards."""
    args = list(eval(f"({args_text},)", vars(module)))
    return outcome_of(lambda: module.f(*args)), args


def assert_followed_code_agrees(models, function, calls, notes_followed=None):
    """Follows the notes of `function`'s refusal until it compiles (with
    `notes_followed`, that many), and runs it both ways on `calls`."""
    source, _ = refused(models, function)
    model, notes, refusal = followed(models, source)
    assert refusal is None, f"the note gives no code: {refusal.__notes__}"
    if notes_followed is not None:
        assert len(notes) == notes_followed, notes
    original = models.module(source)
    for args_text in calls:
        expected, expected_args = run(original, args_text)
        actual, actual_args = run(model.module, args_text)
        model.check("f", *eval(f"({args_text},)", vars(model.module)))
        if (expected.error is not None and actual.error is not None and
                type(expected.error) is not type(actual.error)):
            # A difference that the note names: both fail, each with the
            # exception that the note says.
            assert any(all(type(e.error).__name__ in note for e in (expected, actual))
                       for note in notes), (
                f"f({args_text}): {expected.error!r} as plain Python, {actual.error!r} after "
                "the note, which names no such difference")
            continue
        assert_agree(model.engine, model.signature("f"), (expected, expected_args),
                     (actual, actual_args), f"f({args_text})")


@pytest.mark.parametrize("function, calls", ROWS)
def test_the_code_of_a_note_pasted_in_compiles_and_agrees_with_plain_python(models, function,
                                                                           calls):
    models.write_module("tools", TOOLS)
    assert_followed_code_agrees(models, function, calls)


# A comprehension over a part of a list: the note collects the part with its
# own loop, so that the values' type is known and its code compiles as
# pasted, with no second note (for the part, or a world call in a running
# sum).
@pytest.mark.parametrize("function, calls", [
    pytest.param("def f(plants: list[Plant]) -> float:\n"
                 "    others = sum(p.marginal() for p in plants[1:])\n    return others\n",
                 [PLANTS, "[]"], id="sum of world calls over a part of a list"),
    pytest.param("def f(bids: list[Bid], n: int) -> list[float]:\n"
                 "    return [b.price for b in bids[-2:] if b.owner != n]\n",
                 [f"{BID_LIST}, 1", "[], 0"], id="list comprehension over a part from the end"),
    pytest.param("def f(rows: list[list[int]]) -> int:\n"
                 "    return sum(x for r in rows if len(r) > 1 for x in r[1:3])\n",
                 ["[[1, 2, 3, 4], [5], [6, -7]]", "[]"],
                 id="sum over parts of the lists of a list"),
])
def test_a_comprehension_over_a_part_of_a_list_compiles_after_one_note(models, function, calls):
    assert_followed_code_agrees(models, function, calls, notes_followed=1)


# A default, or values, that a call of the user's makes while it leaves a
# world call pending: Python walks the values after that call has run, so
# the note delivers it where it binds the call, and its code compiles as
# pasted, with no second note.
@pytest.mark.parametrize("function, calls", [
    pytest.param(TOUCHES + "def f(x: int) -> int:\n    b = Bin(clone([x]))\n"
                 "    return max(b.kept, default=touch(b, 5))\n", KEPT_ARGS,
                 id="max with a default that makes a world call"),
    pytest.param(TOUCHES + "def f(x: int) -> int:\n    b = Bin(clone([x, 2]))\n    l = b.kept\n"
                 "    return min(l, key=lambda v: -v, default=touch(b, 5))\n", KEPT_ARGS,
                 id="min by a key with a default that makes a world call"),
    pytest.param(TOUCHES + "def grab(b: Bin, k: int) -> list[int]:\n    b.keep(k)\n"
                 "    return b.kept\n\n\ndef f(x: int) -> int:\n    b = Bin(clone([x]))\n"
                 "    return max(grab(b, 1), default=0)\n", KEPT_ARGS,
                 id="max with a default of values that a world call changes"),
])
def test_a_default_beside_a_world_call_compiles_after_one_note(models, function, calls):
    assert_followed_code_agrees(models, function, calls, notes_followed=1)


# A helper's call on a later line of a statement written over several lines,
# or called twice in one statement, and a read of the list it keeps after
# it: (the body of 'count', the lines of the call and of the read that the
# refusal names). A root that flushes after 'count' for a 'count' that
# returns while its call pends.
KEPT_SYNCED = ("\n\ndef f(x: int) -> int:\n    b = Bin(clone([x]))\n    n = count(b, b.kept, x)\n"
               "    sync_worlds()\n    return n * 100 + len(b.kept)\n")
CALLS_BEFORE_THE_READ = [
    pytest.param("    n = (len(l)\n         + touch(b, k)\n         + len(l))\n    sync_worlds()\n"
                 "    return n\n" + KEPT, 3, 4, id="assignment over three lines"),
    pytest.param("    return (len(l) +\n            touch(b, k) + len(l))\n" + KEPT_SYNCED, 3, 3,
                 id="return over two lines"),
    pytest.param("    n = 1\n    n += (len(l) +\n          touch(b, k) * len(l))\n    sync_worlds()\n"
                 "    return n\n" + KEPT, 4, 4, id="augmented assignment over two lines"),
    pytest.param("    n = touch(b, k) + touch(b, k + 1) + len(l)\n    sync_worlds()\n    return n\n"
                 + KEPT, 2, 2, id="helper called twice before the read"),
    # The read comes between the two calls: the flush goes after the first.
    pytest.param("    n = touch(b, k) + len(l) + touch(b, k)\n    sync_worlds()\n    return n\n"
                 + KEPT, 2, 2, id="helper called before and after the read"),
    pytest.param("    n = (touch(b, k)\n         + touch(b, k + 1) * len(l))\n    sync_worlds()\n"
                 "    return n\n" + KEPT, 2, 3, id="helper called on two lines before the read"),
    # A call of a helper that calls no world is no call that the flush must
    # follow, though it stands in a conditional's branch where no line goes.
    pytest.param("    n = touch(b, k) + (twice(k) if k > 0 else 0) + len(l)\n    sync_worlds()\n"
                 "    return n\n\n\ndef twice(k: int) -> int:\n    return k * 2\n" + KEPT, 2, 2,
                 id="plain helper called in a branch between the call and the read"),
    # The read comes before the statement's own call, after an earlier
    # statement's: a flush before the statement is enough, and the note
    # says so in words.
    pytest.param("    touch(b, k)\n    n = len(l) + touch(b, k + 1)\n    sync_worlds()\n"
                 "    return n\n" + KEPT, 2, 3, id="read before the statement's own call"),
    # A loop's test reads in each later round after the call of the round
    # before.
    pytest.param("    n = 0\n    while (len(l) < 4\n           and touch(b, k) > 5):\n        n += 1\n"
                 "    sync_worlds()\n    return n + len(l)\n" + KEPT, 4, 3,
                 id="while test over two lines, its read before its call"),
]


def follow_the_flush_note(models, written):
    """The model of `written` with its flush note followed to the letter,
    its code pasted in or its flush put where its words say; fails unless
    one note ends the refusal, so that the statement is not refused again
    for a call that the note left in place."""
    source, notes = written, []
    for _ in range(3):
        try:
            model = models.load(source, ("f",))
            break
        except ValueError as refusal:
            [note] = [n for n in refusal.__notes__ if n.startswith("Call sync_worlds() ")]
            notes.append(note)
            refused_in = re.match(r"In function '(\w+)'", str(refusal))[1]
            source = (paste(source, note, refusal) if gives_code(note)
                      else with_sync_where_the_note_says(source, note, refused_in))
    else:
        pytest.fail(f"still refused after three notes followed:\n{source}")
    assert len(notes) == 1, notes
    return model


def assert_agrees_with_plain_python(models, model, written):
    original = models.module(written)
    for args_text in KEPT_ARGS:
        expected, expected_args = run(original, args_text)
        actual, actual_args = run(model.module, args_text)
        assert_agree(model.engine, model.signature("f"), (expected, expected_args),
                     (actual, actual_args), f"f({args_text})")
        model.check("f", int(args_text))


@pytest.mark.parametrize("count, call_line, read_line", CALLS_BEFORE_THE_READ)
def test_a_flush_note_followed_once_ends_the_refusal_and_agrees(models, count, call_line,
                                                                 read_line):
    written, error = refused(models, TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n"
                             + count)
    assert f"(line {read_line} of 'count') while" in message_of(error)
    assert f"called on line {call_line})" in message_of(error)
    model = follow_the_flush_note(models, written)
    assert_agrees_with_plain_python(models, model, written)


# A statement that calls a helper whose world call may still pend, and then
# reads what the call may hold, itself or through a second helper: (the
# function, the line of the read that the refusal names and what that line
# holds). The refusal stands at the read's own line and quotes it, and its
# note puts the flush between the call and the read, keeping what Python
# evaluates before the call ahead of it.
SIZE = "def size(l: list[int]) -> int:\n    return len(l)\n\n\n"
ICE = ("@separate_world_class\n@dataclass\nclass Ice:\n    ice: float\n\n"
       "    def melt(self, d: float) -> None:\n        self.ice -= d\n\n\n"
       "def bump(a: Ice) -> int:\n    a.melt(1.5)\n    return 2\n\n\n"
       "def ice_of(a: Ice) -> float:\n    return a.ice\n\n\n")
BIN_AND_LIST = "def f(x: int) -> int:\n    b = Bin(clone([x]))\n    l = b.kept\n"
SYNCED_RESULT = "    sync_worlds()\n    return n * 100 + len(b.kept)\n"
READS_AFTER_A_CALL_HERE = [
    pytest.param(BIN_AND_LIST + "    n = (len(l)\n         + touch(b, x)\n         + len(l))\n"
                 + SYNCED_RESULT, 6, "+ len(l))", id="assignment over three lines"),
    pytest.param(BIN_AND_LIST + "    a = len(l)\n    n = (a\n         + touch(b, x)\n"
                 "         + len(l))\n" + SYNCED_RESULT, 7, "+ len(l))",
                 id="assignment over three lines after a read of its own"),
    pytest.param(BIN_AND_LIST + "    n = touch(b, x) + len(l)\n" + SYNCED_RESULT, 4,
                 "n = touch(b, x) + len(l)", id="call and read on one line"),
    pytest.param("def f(x: int) -> int:\n    b = Bin(clone([x]))\n    n = (len(b.kept)\n"
                 "         + touch(b, x) + len(b.kept))\n" + SYNCED_RESULT, 4,
                 "+ touch(b, x) + len(b.kept))", id="the world object's own field"),
    pytest.param(BIN_AND_LIST + "    n = 1\n    n += (len(l) +\n          touch(b, x) * len(l))\n"
                 + SYNCED_RESULT, 6, "touch(b, x) * len(l))", id="augmented assignment"),
    pytest.param(BIN_AND_LIST + "    n = 0\n    if (touch(b, x) > 0\n            and len(l) > 1):\n"
                 "        n = 5\n" + SYNCED_RESULT, 6, "and len(l) > 1):", id="if test over two lines"),
    pytest.param(BIN_AND_LIST + "    return (len(l) +\n            touch(b, x) + len(l))\n", 5,
                 "touch(b, x) + len(l))", id="return over two lines"),
    pytest.param(BIN_AND_LIST + "    n = 0\n    while touch(b, n) < 6 and len(l) < 4:\n"
                 "        n += 1\n" + SYNCED_RESULT, 5, "while touch(b, n) < 6 and len(l) < 4:",
                 id="while test that calls and then reads"),
    # In a helper, about what the helper itself reads.
    pytest.param("def count(b: Bin, k: int) -> int:\n    n = touch(b, k) + len(b.kept)\n"
                 "    sync_worlds()\n    return n\n\n\n"
                 "def f(x: int) -> int:\n    b = Bin(clone([x]))\n"
                 "    return count(b, x) * 100 + len(b.kept)\n", 2,
                 "n = touch(b, k) + len(b.kept)", id="a helper's own statement"),
    # A second helper that reads what the first one's call may hold: its
    # object's field, or what its argument holds.
    pytest.param(ICE + "def f(x: int) -> int:\n    a = Ice(10.0 + x)\n    total = (x\n"
                 "             + bump(a)\n             + ice_of(a))\n    sync_worlds()\n"
                 "    return round(total + a.ice)\n", 5, "+ ice_of(a))",
                 id="second helper reads the world object's field"),
    pytest.param(SIZE + BIN_AND_LIST + "    n = (touch(b, x)\n         + size(l))\n"
                 + SYNCED_RESULT, 5, "+ size(l))",
                 id="second helper reads what its argument holds"),
    # A loop's head reads in each later round after its body's world call:
    # in words, the flush at the end of the body too.
    pytest.param("def f(x: int) -> int:\n    b = Bin(clone([x]))\n    n = 0\n"
                 "    while len(b.kept) < 4:\n        b.keep(n)\n        n += 1\n"
                 + SYNCED_RESULT, 4, "while len(b.kept) < 4:", id="loop head after its body's call"),
]


@pytest.mark.parametrize("function, read_line, read", READS_AFTER_A_CALL_HERE)
def test_a_read_after_a_call_of_its_statement_is_named_and_its_note_ends_the_refusal(
        models, function, read_line, read):
    written, error = refused(models, TOUCHES + function)
    assert re.match(rf"In function '\w+' \(.*\), line {read_line}: ", str(error)), str(error)
    assert f"\n  Line {read_line}: " in str(error)
    assert str(error).split(f"\n  Line {read_line}: ")[1].split("\n")[0].strip() == read
    # No note offers the read ahead of the call, which would miss what the
    # call changes.
    assert not any("into a variable before" in note for note in error.__notes__)
    model = follow_the_flush_note(models, written)
    assert_agrees_with_plain_python(models, model, written)


@pytest.mark.parametrize("function, words", [
    pytest.param("def f(xs: list[int], n: int) -> int:\n"
                 "    return sorted(xs, key=abs)[0] if n > 0 else n\n",
                 "sort a copy with a loop, before the statement and where the call is evaluated",
                 id="sorted in a branch of a conditional"),
    pytest.param("def f(xs: list[int]) -> list[int]:\n"
                 "    return sorted(xs, key=lambda a, b=1: a * b)\n",
                 "move each element, with its key, down past those whose key is greater",
                 id="key of two parameters"),
    pytest.param("def f(x: float, n: int) -> float:\n    return round(x, n)\n",
                 "round the scaled value, as 'round(x * 100) / 100' keeps two digits of 'x'",
                 id="round to digits of a variable"),
    pytest.param("def f(xs: list[float]) -> float:\n    return round(sum(v for v in xs), 2)\n",
                 "'round(sum(v for v in xs) * 100) / 100' rounds 'sum(v for v in xs)' to 2 digits",
                 id="round of a refused number"),
    pytest.param("def f(xs: list[list[int]]) -> list[list[int]]:\n"
                 "    return sorted(xs, key=lambda r: sum(v for v in r))\n",
                 "take the key of each element once, in order, into a list",
                 id="sort key that is refused"),
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    for a, b in zip(xs, range(3)):\n"
                 "        t += a * b\n    return t\n",
                 "'range(3)' is no list that compiled code reads at an index", id="zip of a range"),
    pytest.param("def f(loads: list[float], c: bool) -> float:\n"
                 "    return statistics.mean(v * 2 for v in loads) if c else 0.0\n",
                 "collect the values of '(v * 2 for v in loads)' into a list with a loop where "
                 "the call is evaluated", id="mean of a generator in a conditional's branch"),
    pytest.param("def f(xs: list[int]) -> list[int]:\n"
                 "    return sorted(xs, key=abs, reverse=len(xs) > 2)\n",
                 "down past those whose key is greater than its own (less, for reverse=True)",
                 id="sorted by a reverse flag that is no variable"),
    pytest.param("def f(xs: list[float], c: bool) -> float:\n"
                 "    return sum((x * 2 for x in xs), 0.5) if c else 0.0\n",
                 "add the values of '(x * 2 for x in xs)' to '0.5' with a loop",
                 id="sum from a start in a conditional's branch"),
    pytest.param("def f(xs: list[int], ys: list[int]) -> int:\n    t = 0\n"
                 "    for i, (x, y) in enumerate(zip(xs, ys), start=1):\n        t += x * y\n"
                 "    return t + i\n",
                 "bind 'i' to the index plus '1', and 'x' and 'y' to the parts of the element",
                 id="enumerate over zip whose index is read after the loop"),
    pytest.param("def f(p: Plant, c: bool) -> float:\n    return p.marginal() if c else 0.0\n",
                 "bound to a variable before the statement, it would run on both paths",
                 id="world call in a conditional's branch"),
    pytest.param("@separate_world_class\n@dataclass\nclass Meter:\n    marks: list[float]\n\n"
                 "    def readings(self) -> list[float]:\n        return self.marks\n\n\n"
                 "def f(m: Meter) -> int:\n    return len(m.readings())\n",
                 "'Meter.readings' returns list[float], and a world call's result reaches its "
                 "caller only at sync_worlds()", id="world call that returns a list"),
    pytest.param("def f(a: NDArray[np.float64]) -> float:\n    b = a * 2.0\n    return b[0]\n",
                 "'*' runs in compiled code on numbers only, and 'a' is an array "
                 "('NDArray[np.float64]'): compiled code does no arithmetic on whole arrays",
                 id="array times a number"),
    pytest.param("def f(p: Bid, q: Bid) -> float:\n    r = p + q\n    return 1.0\n",
                 "'p' is an object of the class 'Bid' and 'q' is an object of the class 'Bid'",
                 id="sum of two objects"),
    # Constructs that no compiled function holds, named in the user's words.
    pytest.param("def f(xs: list[int]) -> int:\n    with open('x') as fh:\n        pass\n"
                 "    return 1\n",
                 "A 'with' statement is not compiled: a compiled function runs no context "
                 "manager", id="with"),
    pytest.param("def f(xs: list[int]) -> int:\n    try:\n        return xs[0]\n"
                 "    except IndexError:\n        return 0\n",
                 "so no 'except' branch (of 'IndexError') would run", id="try"),
    pytest.param("def f(xs: list[int]) -> int:\n    def inner(v: int) -> int:\n"
                 "        return v * 2\n    return inner(3)\n",
                 "A function defined inside 'f' ('def inner') is not compiled", id="nested def"),
    pytest.param("def f(xs: list[int]) -> int:\n    async def inner(v: int) -> int:\n"
                 "        return v * 2\n    return 1\n",
                 "A function defined inside 'f' ('async def inner') is not compiled: compiled "
                 "code has no nested functions and no closures, and runs no coroutines. Define "
                 "'inner' with 'def' at the top of the module", id="nested async def"),
    pytest.param("def f(xs: list[int]) -> int:\n    del xs[0]\n    return len(xs)\n",
                 "A 'del' statement is not compiled", id="del"),
    pytest.param("def f(xs: list[int]) -> int:\n    del xs[1:]\n    return len(xs)\n",
                 "to take the elements of 'xs[1:]' out of their list", id="del of a part"),
    pytest.param("def f(xs: list[int]) -> int:\n    g = lambda v: v * 2\n    return g(3)\n",
                 "Define 'g' with 'def' at the top of the module", id="lambda"),
    pytest.param("def f(xs: list[int], c: bool) -> int:\n"
                 "    return (n := len(xs)) * 2 if c else 0\n",
                 "An assignment expression ('n := len(xs)') is not compiled: assign 'n = len(xs)' "
                 "by a statement of its own", id="assignment expression in a conditional's branch"),
    pytest.param("def f(a: NDArray[np.float64]) -> float:\n    return a[1:3].sum()\n",
                 "A slice of an array ('a[1:3]') is not compiled", id="slice of an array"),
    # A copy in the place of a column written to would take the value, and
    # the array would keep its own.
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)], v: NDArray[np.float64]) "
                 "-> float:\n    a[:, 0] = v\n    return a[0, 0]\n",
                 "A slice of an array ('a[:, 0]') is not compiled: compiled code writes an array",
                 id="column of an array written to"),
    # The copy would keep the write through 'c' away from the array.
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)], j: int) -> float:\n"
                 "    c = a[:, j]\n    c[0] = 9.0\n    return a[0, j]\n",
                 "The slice is a view of 'a', held by 'c', and the function may write through it",
                 id="column of an array written through a name"),
    # The view held by the name shows a later change of the array, which the
    # copy would not: by a store, or by a call that writes it.
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)], j: int) -> float:\n"
                 "    c = a[:, j]\n    a[0, j] = 9.0\n    return c[0]\n",
                 "or change 'a' while 'c' holds it, which shows in 'c'",
                 id="column held by a name, its array written after"),
    pytest.param("def poke(a: Annotated[NDArray[np.float64], Rank(2)]) -> None:\n"
                 "    a[0, 0] = 9.0\n\n\n"
                 "def f(a: Annotated[NDArray[np.float64], Rank(2)], j: int) -> float:\n"
                 "    c = a[:, j]\n    poke(a)\n    return c[0]\n",
                 "or change 'a' while 'c' holds it, which shows in 'c'",
                 id="column held by a name, its array handed to a call after"),
    pytest.param("def f(a: Annotated[NDArray[np.float64], Rank(2)]) -> float:\n"
                 "    return a.max(axis=0)[0]\n",
                 "for axis 0, the max of each column's elements 'a[k, j]' over the rows k",
                 id="reduction of an array along its columns"),
    # Words that name NumPy name it as the module binds it, or say what to
    # import where it binds it to no name.
    pytest.param(NPY + "def f(k: int) -> int:\n    a: NDArray[npy.int64] = [1, 2, k]\n"
                 "    return k\n",
                 "The value here is a list ('list[int]'), and the variable 'a' takes an array "
                 "('NDArray[npy.int64]').", id="list assigned to an array in a module that names "
                                               "NumPy npy"),
    pytest.param(NO_NUMPY + "def f(k: int) -> int:\n    a: NDArray[int64] = [1, 2, k]\n"
                 "    return k\n",
                 "variable 'a' takes an array ('NDArray[numpy.int64]', with 'import numpy' at the "
                 "top of the module).", id="list assigned to an array in a module that binds "
                                           "NumPy to no name"),
    pytest.param(NPY + "def f(a: NDArray[npy.float64]) -> float:\n    return a[1:3].sum()\n",
                 "or collect them into an array made with npy.zeros.",
                 id="slice of an array in a module that names NumPy npy"),
    pytest.param(NO_NUMPY + "def f(a: NDArray[int64]) -> int:\n    return a[1:3].sum()\n",
                 "or collect them into an array made with numpy.zeros (with 'import numpy' at the "
                 "top of the module: the function reaches NumPy by no name).",
                 id="slice of an array in a module that binds NumPy to no name"),
    pytest.param(NPY + "def f(a: Annotated[NDArray[npy.float64], Rank(2)]) -> float:\n"
                 "    return npy.sum(a, axis=0)[0]\n",
                 "in a loop over 'range(a.shape[0])' into an array made with npy.zeros, for axis 1",
                 id="reduction along the columns in a module that names NumPy npy"),
    pytest.param(NPY + "def f(a: NDArray[npy.float64]) -> float:\n    b = a * 2.0\n"
                 "    return b[0]\n",
                 "and 'a' is an array ('NDArray[npy.float64]'): compiled code does no arithmetic "
                 "on whole arrays. Make the result an array of its own with npy.zeros",
                 id="array times a number in a module that names NumPy npy"),
    pytest.param(NPY + "def f(a: NDArray[npy.float64], xs: list[float]) -> float:\n    v = a\n"
                 "    for v in xs:\n        pass\n    return 1.0\n",
                 "but 'v' already holds an array ('NDArray[npy.float64]')",
                 id="loop over floats into a name that holds an array in a module that names "
                    "NumPy npy"),
    pytest.param(NPY + "def f(a: NDArray[npy.float64], c: bool) -> float:\n"
                 "    b = a if c else 2.0\n    return 1.0\n",
                 "The values here are an array ('NDArray[npy.float64]') and a float",
                 id="array and a number in a conditional in a module that names NumPy npy"),
    pytest.param(NPY + METER,
                 "return the values in an array ('NDArray[npy.float64]') from 'Meter.readings'",
                 id="world call that returns a list in a module that names NumPy npy"),
    pytest.param(NO_NUMPY + METER,
                 "return the values in an array ('NDArray[numpy.float64]', with 'import numpy' at "
                 "the top of the module of 'Meter.readings') from 'Meter.readings'",
                 id="world call that returns a list in a module that binds NumPy to no name"),
    pytest.param(GRAB + "def f(xs: list[float]) -> float:\n"
                 "    return max((v * 2 for v in xs), default=grab(xs))\n",
                 "max() evaluates 'grab(xs)' before it walks the values, whether or not there are "
                 "any: bind it to a variable first", id="max of a generator with a default call"),
    pytest.param("def f(xs: list[int], k: int) -> int:\n    return sum(xs[k:])\n",
                 "A part of a list ('xs[k:]') is not compiled", id="part of a list from a variable"),
    pytest.param("def f(n: int) -> list[int]:\n    return list(range(n))\n",
                 "Collect the values with a loop instead", id="list of a range"),
    pytest.param("def f(xs: list[float], ws: list[float]) -> float:\n"
                 "    return statistics.fmean((x * 2 for x in xs), weights=ws)\n",
                 "add each value of '(x * 2 for x in xs)' times its weight of 'ws'",
                 id="weighted mean of a generator"),
    # The class is more than its members where it is held as a value.
    pytest.param(TONE + "def f(n: int) -> int:\n    ts = Tone\n    return n\n",
                 "write their list in place of the class where the function goes through them, "
                 "'[Tone.LOW, Tone.HIGH]'", id="enum class held as a value"),
    pytest.param("def f(x: int) -> int:\n    match x:\n        case 1:\n            return 1\n"
                 "        case y:\n            return y * 2\n",
                 "each value compared with '==' and the case '_' as the 'else'",
                 id="match that captures"),
    pytest.param("def f(bids: list[Bid]) -> float:\n    return price_of(*bids)\n",
                 "An argument unpacked with '*' ('*bids') is not compiled: compiled code passes "
                 "the arguments of a call one by one, as many as the call writes. Pass each value "
                 "of 'bids' to 'price_of' as an argument of its own ('bids[0]', 'bids[1]', ...), "
                 "which gives the same where 'bids' holds just those values.",
                 id="values of a list as a function's arguments"),
    # Beside another argument, the list alone is not what min() goes through.
    pytest.param("def f(xs: list[float]) -> float:\n    return min(*xs, 3.0)\n",
                 "Pass each value of 'xs' to 'min' as an argument of its own",
                 id="values of a list among min's arguments"),
    pytest.param("def f(xs: list[int]) -> list[int]:\n    return [1, *xs]\n",
                 "A list display unpacks no list with '*' ('*xs') in compiled code: join lists "
                 "with '+'", id="values of a list in a list display"),
    # A True case takes the bool alone, which compiled code cannot test with 'is'.
    pytest.param("def f(n: int) -> int:\n    match n:\n        case True:\n            return 1\n"
                 "        case _:\n            return 2\n",
                 "each value compared with '==' but 'True' and 'False' with 'is', and the case '_' "
                 "as the 'else'. Compiled code compares no number or bool with 'is', and a 'True' "
                 "or 'False' case takes only that bool, never the int 1 or 0: where 'n' is a bool, "
                 "test 'n' for 'True' and 'not n' for 'False'; where it is an int or a float, no "
                 "'True' or 'False' takes it: leave them out of the cases.",
                 id="match of True"),
    # Assigned before the inner loop, the index would be reset in each round
    # of the loop around, where plain Python keeps the last round's.
    pytest.param("def f(xs: list[int], n: int) -> int:\n    t = 0\n    for r in range(n):\n"
                 "        for i, x in enumerate(xs, start=1):\n            t += i * x\n"
                 "        t += i\n    return t\n",
                 "'enumerate' takes only the list here: loop over 'enumerate(xs)'",
                 id="loop in a loop, its variable read after it"),
    # Its call may hold the array that the loop walks until sync_worlds(): a
    # later round's read of it would be refused once the program is compiled.
    pytest.param("@separate_world_class\n@dataclass\nclass Gauge:\n    marks: NDArray[np.float64]\n"
                 "    n: int\n\n    def readings(self) -> NDArray[np.float64]:\n"
                 "        return self.marks\n\n    def bump(self) -> int:\n        self.n += 1\n"
                 "        return self.n\n\n\ndef f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        g.bump()\n        t = t * 2.0 + v\n"
                 "    return t\n",
                 "the loop's body may make a world call ('g.bump()')",
                 id="loop over a world call's array whose body calls the world again"),
    # A helper that is handed the world object may call its methods.
    pytest.param("@separate_world_class\n@dataclass\nclass Gauge:\n    marks: NDArray[np.float64]\n"
                 "    n: int\n\n    def readings(self) -> NDArray[np.float64]:\n"
                 "        return self.marks\n\n    def bump(self) -> int:\n        self.n += 1\n"
                 "        return self.n\n\n\ndef nudge(g: Gauge) -> int:\n    return g.bump()\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + nudge(g)\n"
                 "    return t\n",
                 "the loop's body may make a world call ('nudge(g)')",
                 id="loop over a world call's array whose body calls a helper of the world"),
    # So may a helper that hands it on to one that may, holds it in a
    # variable, or reaches a world call only at the end of its recursion.
    pytest.param(COUNTER + "def nudge(g: Gauge) -> int:\n    return g.bump()\n\n\n"
                 "def relay(g: Gauge) -> int:\n    return g.n + nudge(g)\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + relay(g)\n    return t\n",
                 "the loop's body may make a world call ('relay(g)')",
                 id="loop over a world call's array whose body calls a helper that hands the world "
                    "object on"),
    pytest.param(COUNTER + "def later(g: Gauge) -> int:\n    h = g\n    return h.n + h.bump()\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + later(g)\n    return t\n",
                 "the loop's body may make a world call ('later(g)')",
                 id="loop over a world call's array whose body calls a helper that holds the world "
                    "object in a variable"),
    pytest.param(COUNTER + "def deep(g: Gauge, k: int) -> int:\n    if k <= 0:\n"
                 "        return g.bump()\n    return deep(g, k - 1) + g.n\n\n\n"
                 "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + deep(g, 2)\n    return t\n",
                 "the loop's body may make a world call ('deep(g, 2)')",
                 id="loop over a world call's array whose body calls a recursive helper that calls "
                    "the world"),
    # The special methods that a built-in, a subscript or `in` runs on an
    # object, or `==` on a list's elements, may call the world; so may an
    # override in a subclass of a method that the body calls.
    pytest.param(COUNTER + "def f(g: Gauge, cn: Counter) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + len(cn)\n    return t\n",
                 "the loop's body may make a world call ('len(cn)')",
                 id="loop over a world call's array whose body takes a length"),
    pytest.param(COUNTER + "def f(g: Gauge, cns: list[Counter]) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        for e in cns:\n            e[1] = v\n"
                 "        t = t + v\n    return t\n",
                 "the loop's body may make a world call ('e[1]')",
                 id="loop over a world call's array whose body stores at an index of an element"),
    pytest.param(COUNTER + "def f(g: Gauge, cn: Counter) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        d = cn\n        e: Counter = d\n"
                 "        if 2 in e:\n            t = t + v\n    return t\n",
                 "the loop's body may make a world call ('2 in e')",
                 id="loop over a world call's array whose body tests membership through names"),
    pytest.param(COUNTER + "@dataclass\nclass Tag:\n    g: Gauge\n    n: int\n\n"
                 "    def __eq__(self, other: 'Tag') -> bool:\n        self.g.bump()\n"
                 "        return self.n == other.n\n\n\n"
                 "def f(g: Gauge, ts: list[Tag], us: list[Tag]) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        if ts == us:\n            t = t + v\n"
                 "    return t\n",
                 "the loop's body may make a world call ('ts == us')",
                 id="loop over a world call's array whose body compares lists of objects"),
    pytest.param(COUNTER + CALM + "@dataclass\nclass Loud(Calm):\n    g: Gauge\n\n"
                 "    def scaled(self, v: float) -> float:\n        self.g.bump()\n"
                 "        return v\n\n\n"
                 "def f(g: Gauge, c: Calm) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.scaled(v)\n    return t\n",
                 "the loop's body may make a world call ('c.scaled(v)')",
                 id="loop over a world call's array whose body calls a method a subclass overrides"),
    pytest.param(COUNTER + "def f(g: Gauge) -> float:\n    t = 0.5\n"
                 "    for v in reversed(g.readings()):\n        g.bump()\n        t = t * 2.0 + v\n"
                 "    return t\n",
                 "Walk the array from its last index down, the world call's result bound to a "
                 "variable by a statement of its own before the loop and delivered by "
                 "sync_worlds(); but the loop's body may make a world call ('g.bump()')",
                 id="loop over a world call's array reversed whose body calls the world again"),
    # Where the helper's call runs on one path of the statement only, no line
    # before it runs the call where it ran.
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n"
                 "    n = (touch(b, k) if k > 0 else 0) + len(l)\n    sync_worlds()\n"
                 "    return n\n" + KEPT,
                 "Call sync_worlds() in 'count' between its call of 'touch' (its line 2) and the "
                 "read of its argument 'l' (its line 2), or pass a value that no 'Bin' object "
                 "holds: both are parts of the statement that begins on its line 2, so a "
                 "sync_worlds() before that statement would come before the call too. Bind the "
                 "call's result to a new variable by a statement of its own that runs exactly "
                 "where the call runs",
                 id="helper's call in a conditional's branch and its read in one statement"),
    # Written over several lines, the words name the call's own line; of two
    # calls, both, and the flush after the last.
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n"
                 "    n = (len(l)\n         + (touch(b, k) if k > 0 else 0)\n         + len(l))\n"
                 "    sync_worlds()\n    return n\n" + KEPT,
                 "Call sync_worlds() in 'count' between its call of 'touch' (its line 3) and the "
                 "read of its argument 'l' (its line 4), or pass a value that no 'Bin' object "
                 "holds: both are parts of the statement that begins on its line 2",
                 id="helper's call in a conditional's branch on a later line of its statement"),
    pytest.param(TOUCHES + "def count(b: Bin, l: list[int], k: int) -> int:\n"
                 "    n = (touch(b, k) if k > 0 else touch(b, 1)) + len(l)\n    sync_worlds()\n"
                 "    return n\n" + KEPT,
                 "Call sync_worlds() in 'count' between its calls of 'touch' (its line 2) and the "
                 "read of its argument 'l' (its line 2), or pass a value that no 'Bin' object "
                 "holds: all are parts of the statement that begins on its line 2, so a "
                 "sync_worlds() before that statement would come before the calls too. Bind each "
                 "call's result to a new variable by a statement of its own that runs exactly "
                 "where the call runs, in the order in which Python makes the calls",
                 id="helper called in both branches of a conditional before its read"),
    # So does a statement of the refused function's own, its read after the
    # call: the flush between them, with no read moved ahead of the call.
    pytest.param(TOUCHES + "def f(x: int) -> int:\n    b = Bin(clone([x]))\n    l = b.kept\n"
                 "    n = ((touch(b, x) if x > 0 else 0)\n         + len(l))\n    sync_worlds()\n"
                 "    return n\n",
                 "Call sync_worlds() between the call of 'touch' (line 4) and this read (line 5): "
                 "both are parts of the statement that begins on line 4, so a sync_worlds() before "
                 "that statement would come before the call too. Bind the call's result to a new "
                 "variable by a statement of its own that runs exactly where the call runs",
                 id="call in a conditional's branch and a read after it in one statement"),
    # So is what it runs through its object: a method that it calls there,
    # overridden in a subclass, and a method that calls the world.
    pytest.param(COUNTER + MIXED + "@dataclass\nclass Pushy(Mixed):\n"
                 "    def half(self) -> float:\n        self.g.bump()\n        return 0.5\n\n\n"
                 "def f(g: Gauge, c: Mixed) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.scaled(v)\n    return t\n",
                 "the loop's body may make a world call ('c.scaled(v)')",
                 id="loop over a world call's array whose body calls a method whose call on its "
                    "object a subclass overrides"),
    pytest.param(COUNTER + MIXED + "def f(g: Gauge, c: Mixed) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + v + Mixed.poke(c)\n"
                 "    return t\n",
                 "the loop's body may make a world call ('Mixed.poke(c)')",
                 id="loop over a world call's array whose body calls, through the class, the "
                    "method that calls the world"),
    # A method that hands its world object's field to a helper that calls
    # the world may call it there.
    pytest.param(COUNTER + "def nudged(g: Gauge, v: float) -> float:\n    return v + g.bump()\n\n\n"
                 "@dataclass\nclass Via:\n    g: Gauge\n\n"
                 "    def via_bump(self, v: float) -> float:\n        return nudged(self.g, v)\n\n\n"
                 "def f(g: Gauge, c: Via) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.via_bump(v)\n    return t\n",
                 "the loop's body may make a world call ('c.via_bump(v)')",
                 id="loop over a world call's array whose body calls a method that hands its world "
                    "object's field to a helper that calls the world"),
    # A method that holds its world object in a variable may call it there.
    pytest.param(COUNTER + "@dataclass\nclass Held:\n    g: Gauge\n\n"
                 "    def later(self, v: float) -> float:\n        h = self.g\n"
                 "        return v + h.n + h.bump()\n\n\n"
                 "def f(g: Gauge, c: Held) -> float:\n    t = 0.5\n"
                 "    for v in g.readings():\n        t = t * 2.0 + c.later(v)\n    return t\n",
                 "the loop's body may make a world call ('c.later(v)')",
                 id="loop over a world call's array whose body calls a method that holds its world "
                    "object in a variable"),
    # Changed in a branch, the parameter is copied before the branch's
    # statement, which both paths pass; the code would repeat the loop that
    # is refused after it.
    pytest.param("def f(scale: float, n: int) -> float:\n    t = 0.0\n    if n > 0:\n"
                 "        scale *= 0.5\n    t = scale * n\n    for k in reversed(range(n)):\n"
                 "        t += k\n    return t\n",
                 "copy 'scale' into a local variable before line 3 ('if n > 0:'), the statement of "
                 "the function's body that holds the change ('local_scale = scale')",
                 id="parameter changed in a branch, beside a later refusal"),
    # Bound in the body of `while True:`, the name would be unknown after the
    # loop, where the function reads it: the code is refused at that read.
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    while (n := len(xs)) > 2:\n"
                 "        xs.pop()\n        t = t * 10 + n\n    return t + n\n",
                 "An assignment expression ('n := len(xs)') is not compiled: assign 'n = len(xs)' "
                 "by a statement of its own", id="assignment expression in a while test read after"),
    # Words name the variables they add by names that the function does not
    # use, as code does.
    pytest.param("def f(history: list[NDArray[np.float64]], n: int) -> float:\n"
                 "    values: list[int] = [1]\n"
                 "    m = max(history[k].sum() for k in range(n))\n    return m + len(values)\n",
                 "a list declared with the type of its values ('collected: list[float] = []' for "
                 "floats)", id="generator expression beside a list of the name the words take"),
    pytest.param("def f(xs: list[int], k: int) -> int:\n    ys = xs[k:]\n    return len(ys) + k\n",
                 "a loop over their indices, 'for j in range(...)'",
                 id="part of a list beside a variable of the name the words take"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int, j: int) -> float:\n"
                 "    s = np.sum(h, axis=0)\n    return s[0] + k + j\n",
                 "'h[m, col]' over the rows m", id="reduction along an axis beside the names"),
    pytest.param("def f(a: NDArray[np.float64], k: int) -> float:\n    b = a + a\n"
                 "    return b[0] + k\n",
                 "a loop over the indices, 'for j in range(a.shape[0])'",
                 id="arithmetic on arrays beside a variable of the name the words take"),
    # The function's own 'np' hides the module's: no name of it reaches
    # NumPy, and the words say what to import.
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(2)], k: int, x: float) -> int:\n"
                 "    t = 0\n    for np in range(2):\n        t += np\n    h[k] = x + t\n"
                 "    return h.shape[1]\n",
                 "by 'numpy.array([x + t], dtype=numpy.int64)[0]' (with 'import numpy' at the top "
                 "of the module: the function reaches NumPy by no name)",
                 id="float stored into a row of ints where the function binds np"),
    # A chain whose middle call runs only where its first comparison holds,
    # in a conditional's branch, where no line can go.
    pytest.param(PUSH + "def f(x: int) -> int:\n    xs = [x]\n"
                 "    return 3 if x > 0 else (1 if x < 0 < push(xs) < 10 else 2)\n",
                 "with 'push(xs)' evaluated once, by a statement of its own that binds it to a "
                 "variable where the chain evaluates it: in the chain's order, and only where 'x "
                 "< 0' holds, under an 'if' of it. No statement can go where the chain stands "
                 "here", id="chain with a call in a conditional's branch"),
    # A list stored where a const list is declared, and changed after: a
    # copy would not show the change, and the words say so, naming the
    # const side as the user declares it.
    pytest.param(SLOTS + DAY + "def f(x: int) -> int:\n    out: list[Slot] = []\n"
                 "    d = Day(out)\n    out.append(Slot(x))\n    return len(d.slots)\n",
                 "The value here is a list ('list[Slot]'), which code may change, and the "
                 "argument 'slots' takes a const list ('ConstList[Slot]'), which no code may "
                 "change. A copy, 'out[:]', is a new list that the compiler makes const, but a "
                 "change of 'out' after it does not show in it",
                 id="list changed after it is stored where a const list is declared"),
    pytest.param(SLOTS + "def kept(xs: list[Slot]) -> ConstList[Slot]:\n    out = xs\n"
                 "    return out\n\n\ndef f(x: int) -> int:\n    return len(kept([Slot(x)]))\n",
                 "A copy, 'out[:]', is a new list that the compiler makes const, but a change of "
                 "'out' after it does not show in it",
                 id="caller's list returned where a const list is declared"),
    # A world call in a comprehension's values, where no line can go: its
    # result bound by a statement of its own and delivered before it is
    # added or appended, as the code elsewhere does.
    pytest.param("def f(plants: list[Plant], x: float) -> float:\n"
                 "    return 0.0 if x > 5 else sum(p.marginal() for p in plants)\n",
                 "A call of a @separate_world_class method stands alone in compiled code: in the "
                 "loop, bind its result to a variable by a statement of its own ('delivered = "
                 "p.marginal()'), call sync_worlds(), then add or collect the value with the "
                 "variable in place of the call.", id="sum of world calls in a conditional's branch"),
    pytest.param("def f(plants: list[Plant], x: float) -> list[float]:\n"
                 "    return [] if x > 5 else [p.marginal() * 2.0 for p in plants]\n",
                 "bind its result to a variable by a statement of its own ('delivered = "
                 "p.marginal()'), call sync_worlds(), then append the value with the variable in "
                 "place of the call.", id="list of world calls in a conditional's branch"),
    # A list whose copy holds what is not const: the words say so, and what
    # makes it const.
    pytest.param(SLOTS + "@dataclass\nclass Row:\n    v: float\n\n\n"
                 "def f(x: float) -> ConstList[Row]:\n    out: list[Row] = []\n"
                 "    for i in range(3):\n        out.append(Row(x + i))\n    return out\n",
                 "A copy, 'out[:]', would hold the same objects of class 'Row', which are not "
                 "const, and the compiler makes a copy const only where its elements are: "
                 "numbers, bools, enum members, objects of a @const_dataclass class.",
                 id="list of objects that are not const returned as a const list"),
    pytest.param("from tarnivex.modelling import Generator, default_rng\n\n\n"
                 "from dataclasses import field\n\n\n"
                 "def make_rng() -> Generator:\n    return default_rng(7)\n\n\n"
                 "@separate_world_class\n@dataclass\nclass Mill:\n    rate: float\n"
                 "    rng: Generator = field(default_factory=make_rng)\n\n\n"
                 "def f(x: float) -> float:\n    m = Mill(x)\n    return x\n",
                 "(clone from tarnivex.modelling: a random generator ('Generator') crosses into a "
                 "world only as a clone)", id="default_factory of a world class's random generator"),
    pytest.param("def f(xs: list[int], values: list[int]) -> list[int]:\n"
                 "    return list(range(len(xs))) + values\n",
                 "('collected: list[int] = []', then 'collected.append(v)' for each value v)",
                 id="list of a range beside a list of the name the words take"),
])
def test_where_no_code_fits_the_note_gives_words(models, function, words):
    [note] = [n for n in refused(models, function)[1].__notes__ if words in n]
    assert "\n" not in note
    assert not gives_code(note)


def test_a_search_among_objects_of_their_own_eq_says_that_in_finds_the_value_itself_first(models):
    # Plain Python's 'in' calls no __eq__ for the value itself, which a
    # loop that compares with == alone would call.
    _, refusal = refused(models, ODD + "def f(x: float) -> bool:\n    o = Odd(x)\n"
                                       "    return o in [Odd(2.0), o]\n")
    assert message_of(refusal) == (
        "'in' / 'not in' cannot search a list of 'Odd' objects: Python finds an element that is "
        "the value itself, or one that the class's __eq__ finds equal to it, while compiled "
        "membership compares references. Look for the value in a loop instead, each element "
        "tested with 'is' first, then with ==, as 'in' does.")
    [note] = [n for n in refusal.__notes__ if gives_code(n)]
    assert "    if item is o or item == o:" in note


def test_a_float_looked_for_among_values_that_may_be_itself_says_where_a_nan_differs(models):
    # Plain Python finds a NaN in a tuple that holds that very float object;
    # compiled 'in' over the list of the same values finds no NaN, as the
    # note says beside its code.
    source, refusal = refused(models, "def f(x: float, y: float) -> bool:\n"
                                      "    return x in (1.0, y)\n")
    [note] = [n for n in refusal.__notes__ if n.startswith("Here the tuple")]
    assert note.endswith("But for a NaN: 'in' finds a NaN 'x' in the tuple where an element is "
                         "that very float object, and compiled 'in', where a Float has no "
                         "identity, finds no NaN in a list.")
    model = models.load(paste(source, note, refusal), ("f",))
    nan = float("nan")
    assert models.module(source).f(nan, nan) is True
    assert model.engine.call("f", nan, nan) is False


# A refused statement of each kind of note, with what follows it, and where
# the function makes a world object, which a note's check does not register
# while it checks: none, before the statement, after it, or after it and
# flushed. The note is the same in each (but for the lines' numbers), and
# its code, followed, compiles and agrees.
TWICE = "def twice(v: float) -> float:\n    return v * 2.0\n\n\n"
SAME_WHEREVER = [
    pytest.param("    ok = 0.5 < twice(x) < 2.0\n", "    return 1.0 if ok else 0.0\n", id="chain"),
    pytest.param("    s = sum(twice(v) for v in [x, 1.0])\n", "    return s\n",
                 id="sum of values that a callee makes"),
    pytest.param("    rows = [[x, 1.0], [2.0]]\n    ok = rows[0] in rows\n",
                 "    return 1.0 if ok else 0.0\n", id="membership in a list of lists"),
    pytest.param("    h = math.hypot(x, twice(x))\n", "    return h\n", id="math.hypot"),
    pytest.param("    s = 0.0\n    for i in reversed(range(1, 4)):\n        s = s * 2.0 + i * x\n",
                 "    return s\n", id="reversed range"),
    pytest.param("    ok = x in (1.0, 2.0)\n", "    return 1.0 if ok else 0.0\n",
                 id="membership in a tuple"),
]
WORLD_OBJECT_PLACES = {"none": ("", ""), "before": ("    p = Plant(x)\n", ""),
                       "after": ("", "    p = Plant(x)\n"),
                       "after, flushed": ("", "    p = Plant(x)\n    sync_worlds()\n")}


@pytest.mark.parametrize("statement, rest", SAME_WHEREVER)
def test_a_note_is_the_same_wherever_the_function_makes_a_world_object(models, statement, rest):
    notes = {}
    for place, (before, after) in WORLD_OBJECT_PLACES.items():
        function = TWICE + "def f(x: float) -> float:\n" + before + statement + after + rest
        source, refusal = refused(models, function)
        [note] = [n for n in refusal.__notes__ if gives_code(n)]
        notes[place] = re.sub(r"\blines? \d+( to \d+)?", "line N", note)
        model, _, left = followed(models, source)
        assert left is None, left.__notes__
        for x in [0.3, 1.0, float("nan"), -0.0]:
            model.check("f", x)
    assert len(set(notes.values())) == 1, notes


def test_a_helpers_list_that_must_stay_const_is_made_const_by_the_helpers_return_type(models):
    # Declared a list that code may change, 'morning' could not be passed as
    # a const list: the words declare the helper's return type instead, and
    # followed as they read, the function compiles and agrees.
    source, error = refused(models, SLOTS + "def f(x: int) -> int:\n"
                            "    morning: ConstList[Slot] = slots(x)\n"
                            "    return total(morning) * 10 + morning[0].start\n")
    [note] = [n for n in error.__notes__ if "which no code may change" in n]
    assert not gives_code(note)
    assert note.endswith("Declare that 'slots' returns a const list, with '-> ConstList[Slot]' in "
                         "place of '-> list[Slot]': each of its return statements makes the list it "
                         "returns, which the compiler then makes const.")
    assert source.count("-> list[Slot]") == 1
    model = models.load(source.replace("-> list[Slot]", "-> ConstList[Slot]"), ("f",))
    for args_text in KEPT_ARGS:
        model.check("f", int(args_text))


@pytest.mark.parametrize("function, message", [
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int,\n"
                 "      row: NDArray[np.float64]) -> int:\n    h[k][:] = row\n    return k\n",
                 "Slice assignment is not supported. Use list[i] = value with an integer index.",
                 id="whole row by a slice"),
    pytest.param("def f(h: Annotated[NDArray[np.float64], Rank(2)], k: int, x: float) -> int:\n"
                 "    h[k, :] = x\n    return k\n",
                 "Unsupported expression type: Slice", id="number into a row by a slice of two indices"),
    pytest.param("def f(h: Annotated[NDArray[np.int64], Rank(3)], k: int, x: float) -> int:\n"
                 "    h[k] = x\n    return k\n",
                 "Type mismatch: expected Object(QV!NDArray[int64, rank=2]), got Float",
                 id="float into a part of an array of ints"),
])
def test_a_refusal_that_a_row_note_answers_keeps_its_first_line(models, function, message):
    _, error = refused(models, function)
    assert message_of(error) == message
    assert sum(gives_code(note) for note in error.__notes__) == 1


@pytest.mark.parametrize("function", [
    pytest.param("def f(xs: list[int]) -> int:\n    a = sum(x * 2 for x in xs)\n"
                 "    b = max(xs, key=abs)\n    return a + b\n", id="in a later statement"),
    pytest.param("def f(xs: list[int]) -> int:\n    return sum(x * 2 for x in xs) + max(xs, key=abs)\n",
                 id="later in the same statement"),
    # Python evaluates the value before the target, which the first refusal
    # never reached, though it stands before it.
    pytest.param("def f(xs: list[int]) -> int:\n    ys = [0, 0]\n"
                 "    ys[max(xs, key=abs) % 2] = sum(x * 2 for x in xs)\n    return ys[0] - ys[1]\n",
                 id="in the target of the assignment"),
    # The second statement is refused whole, whatever its body reads: that
    # the first's code binds 't' only in its branches does not count.
    pytest.param("def f(xs: list[int]) -> int:\n    t = 0\n    n = len(xs)\n    match n:\n"
                 "        case 2:\n            t += 1\n        case _:\n            t += 2\n"
                 "    match n:\n        case 8:\n            t += 10\n        case _:\n"
                 "            t += 20\n    return t\n", id="a second match statement"),
])
def test_a_second_refused_construct_leaves_the_first_note_its_code(models, function):
    # The check of the first note's code is refused at the second construct,
    # which is no part of the code: the note keeps its code, and so does the
    # second's, pasted in after it.
    source = textwrap.dedent(BIDS) + "\n\n" + function
    for _ in range(2):
        with pytest.raises(ValueError) as caught:
            models.load(source, ("f",))
        [note] = [n for n in caught.value.__notes__ if gives_code(n)]
        source = paste(source, note, caught.value)
    model = models.load(source, ("f",))
    original = models.module(textwrap.dedent(BIDS) + "\n\n" + function)
    for args_text in [INTS, "[3, -3]"]:
        assert run(model.module, args_text)[0].value == run(original, args_text)[0].value
        model.check("f", *eval(f"({args_text},)", vars(model.module)))


REGIONS = ("@dataclass\nclass Region:\n    code: int\n    load: float\n\n\n"
           "def new_region(c: int) -> Region:\n    return Region(c, c * 1.5)\n\n\n"
           "def f(n: int) -> int:\n    regions = [new_region(c) for c in range(n)]\n"
           "    return len(regions) + regions[-1].code\n")


def test_a_note_gives_the_same_code_whether_its_callee_was_compiled_first(models):
    # The class that the callee's signature declares is the values' type,
    # whichever functions the program compiles and in what order.
    source = textwrap.dedent(BIDS) + "\n\n" + REGIONS
    notes = []
    for roots in [("f",), ("new_region", "f"), None]:
        with pytest.raises(ValueError) as caught:
            models.load(source, roots)
        notes.append([n for n in caught.value.__notes__ if gives_code(n)])
    assert notes[0] == notes[1] == notes[2] and len(notes[0]) == 1, notes
    model = models.load(paste(source, notes[0][0], caught.value), ("f",))
    for n in [3, 1]:
        assert model.module.f(n) == models.module(source).f(n)
        model.check("f", n)


def test_the_check_of_a_note_leaves_nothing_in_the_program(models):
    # The rewrite `round(x * 1000) / 1000` is compiled to check it: its
    # constant 1000 stays out of the pools, nothing is compiled under the
    # function's name, and the note still gives the code.
    from tarnivex.program import Program

    module = models.module("def f(x: float) -> float:\n    y = x * 2.5\n    return round(y, 3)\n")
    program = Program()
    with pytest.raises(ValueError) as caught:
        program.compile([module.f])
    assert any("round(y * 1000) / 1000" in n for n in caught.value.__notes__)
    constants = program._constant_registry
    assert 1000 not in constants.int_constants and 1000 not in constants.float_constants
    assert 2.5 in constants.float_constants
    registry = program._function_registry
    assert [registry.get_instructions(name) for name, _ in registry.iter_in_order()] == [None]


@pytest.mark.parametrize("store", ["rates[2] = 9.0", "rates[k] = 9.0", "rates[-1] += 9.0"])
def test_a_dictionary_given_a_key_later_gets_words(models, store):
    # The list would raise IndexError where the dictionary gains the key, or
    # write an element from its end: no code, and words that say so.
    _, refusal = refused(models, "def f(k: int) -> float:\n    rates = {0: 1.0, 1: 2.5}\n"
                                 f"    {store}\n    return rates[k]\n")
    [note] = [n for n in refusal.__notes__ if n.startswith("A list is indexed by an int")]
    assert not gives_code(note)
    assert "a key added later must be the next index, added with the list's 'append'" in note


def test_a_row_fill_in_a_module_that_reaches_numpy_by_no_name_says_what_to_import(models):
    # The words name the import that the conversion needs; with it added,
    # the note gives code that compiles and agrees.
    source, refusal = refused(models, "from numpy import int64\n\ndel np\n\n\n"
                                      "def f(h: Annotated[NDArray[int64], Rank(2)], k: int, "
                                      "x: float) -> int:\n    h[k] = x\n    return h.shape[1]\n")
    [note] = [n for n in refusal.__notes__ if "converted once" in n]
    assert not gives_code(note)
    assert ("by 'numpy.array([x], dtype=numpy.int64)[0]' (with 'import numpy' at the top of the "
            "module: the function reaches NumPy by no name)") in note
    source = "import numpy\n" + source
    model, _, refusal = followed(models, source)
    assert refusal is None, refusal.__notes__
    original = models.module(source)
    for args_text in ["numpy.array([[1, -2], [3, 4]]), -1, -2.5",
                      "numpy.zeros((2, 0), dtype=numpy.int64), 0, float('nan')"]:
        assert_agree(model.engine, model.signature("f"), run(original, args_text),
                     run(model.module, args_text), f"f({args_text})")
        model.check("f", *eval(f"({args_text},)", vars(model.module)))


def test_a_list_returned_by_a_world_call_is_told_as_the_methods_own_module_names_numpy(models):
    # The annotation to write is the method's, in the module that defines it.
    models.write_module("meters", "from dataclasses import dataclass\n\nimport numpy as npy\n\n"
                                  "from tarnivex.modelling import separate_world_class\n\n\n"
                                  + METER.split("\n\n\ndef f")[0] + "\n")
    _, refusal = refused(models, "import velquin_reference_model_meters as meters\n\n\n"
                                 "def f(m: meters.Meter) -> int:\n    return len(m.readings())\n")
    [note] = [n for n in refusal.__notes__ if "returns list[float]" in n]
    assert ("return the values in an array ('NDArray[npy.float64]', with 'from numpy.typing import "
            "NDArray' at the top of the module of 'Meter.readings') from 'Meter.readings'" in note)


# An array's type that a note names, in a module that binds numpy.typing by
# a name of its own, or none of NumPy: with the imports that the note says
# at the top of the module, the annotation names the array the note means,
# and a function declared with it compiles and runs as plain Python does.
WORLD_MODULE = "from dataclasses import dataclass\n\nfrom tarnivex.modelling import separate_world_class\n\n\n"
ARRAY_NAMES = [
    pytest.param(WORLD_MODULE + METER, "numpy.zeros(3)",
                 "NDArray[numpy.float64]", id="world call that returns a list in a module without "
                                              "NumPy"),
    pytest.param("import numpy as np\nimport numpy.typing as npt\n" + WORLD_MODULE + METER,
                 "numpy.zeros(3)", "npt.NDArray[np.float64]",
                 id="world call that returns a list in a module that binds numpy.typing as npt"),
    pytest.param("import numpy as np\n" + WORLD_MODULE +
                 METER.replace("list[float]", "list[list[float]]"),
                 "numpy.zeros((2, 3))", "Array2D[np.float64]",
                 id="world call that returns a list of lists"),
    pytest.param("import numpy as np\nimport numpy.typing as npt\n\n\ndef f(k: int) -> int:\n"
                 "    a: npt.NDArray[np.int64] = [1, 2, k]\n    return k\n",
                 "numpy.zeros(3, dtype=numpy.int64)", "npt.NDArray[np.int64]",
                 id="list assigned to an array in a module that binds numpy.typing as npt"),
    pytest.param("import numpy as np\nfrom typing import Annotated\nimport numpy.typing as npt\n"
                 "from tarnivex.modelling import Rank\n\n\ndef f(k: int) -> int:\n"
                 "    a: Annotated[npt.NDArray[np.float64], Rank(2)] = [[1.0, 2.0]]\n    return k\n",
                 "numpy.zeros((2, 3))", "Annotated[npt.NDArray[np.float64], Rank(2)]",
                 id="list of lists assigned to an array of rank 2 in a module that binds its parts"),
    pytest.param("import numpy as np\nimport tarnivex.modelling as tm\n\n\ndef f(k: int) -> int:\n"
                 "    a: tm.Array2D[np.float64] = [[1.0, 2.0]]\n    return k\n",
                 "numpy.zeros((2, 3))", "tm.Array2D[np.float64]",
                 id="list of lists assigned to an array of rank 2 in a module that binds the "
                    "modelling package"),
]


@pytest.mark.parametrize("source, value, annotation", ARRAY_NAMES)
def test_an_array_type_that_a_note_names_is_bound_with_the_imports_it_says(models, source, value,
                                                                         annotation):
    with pytest.raises(ValueError) as caught:
        models.load(source, ("f",))
    [said] = [found for note in caught.value.__notes__ for found in
              re.finditer(r"an array \('([^']*)'(?:, with (.*?) at the top of the module)?", note)]
    assert said[1] == annotation
    imports = re.findall(r"'([^']*)'", said[2] or "")
    followed_source = ("\n".join(imports) + "\n" + source +
                       f"\n\ndef g(a: {annotation}) -> int:\n    return a.shape[0] * 2\n")
    model = models.load(followed_source, ("g",))
    model.check("g", eval(value, {"numpy": __import__("numpy")}))


CHECKED = """
from enum import Enum


class Tone(Enum):
    LOW = 1
    HIGH = 2


RUNS = []


def kind() -> type:
    RUNS.append("kind")
    return float


def n(x: int) -> int:
    return -x


def later(x: int) -> int:
    return x


# Classes that claim a module of the host's, typing's or the modelling
# package's: their code is still the user's.
class Posing(type):
    __module__ = "numpy"

    def __or__(cls, other):
        RUNS.append("or")
        return float


class Odd(metaclass=Posing):
    pass


class FormPose:
    __module__ = "typing"

    def __getitem__(self, item):
        RUNS.append("getitem")
        return float


FORM = FormPose()


class RankPose:
    __module__ = "tarnivex.modelling.annotations"
    __qualname__ = "Rank"

    def __init__(self, rank):
        RUNS.append("marker")
"""


@pytest.mark.parametrize("function, gives", [
    # The code calls a key function and, after it, the user's own callee.
    pytest.param("def f(xs: list[int]) -> int:\n    ys = sorted(xs, key=n)\n"
                 "    return later(ys[0])\n", True, id="functions the code calls"),
    pytest.param("def f(k: int) -> int:\n    return k * len(list(Tone))\n", True,
                 id="an enum the code names"),
    # Evaluating the annotation would run `kind()`: the check gives up.
    pytest.param("def f(xs: list[int]) -> float:\n    ys = sorted(xs, key=n)\n"
                 "    y: kind() = 2.0\n    return y * len(ys)\n", False,
                 id="a local annotation after the refused statement"),
    pytest.param("def f(xs: list[int]) -> float:\n    ys = sorted(xs, key=n)\n"
                 "    y: Odd | None = 2.0\n    return y * len(ys)\n", False,
                 id="a metaclass that claims NumPy's module"),
    pytest.param("def f(xs: list[int]) -> float:\n    ys = sorted(xs, key=n)\n"
                 "    y: FORM[int] = 2.0\n    return y * len(ys)\n", False,
                 id="an object that claims typing's module"),
    pytest.param("from typing import Annotated\n\n\n"
                 "def f(xs: list[int]) -> float:\n    ys = sorted(xs, key=n)\n"
                 "    y: Annotated[float, RankPose(2)] = 2.0\n    return y * len(ys)\n", False,
                 id="a class that claims to be a marker"),
])
def test_the_check_of_a_note_runs_nothing_and_registers_nothing(models, function, gives):
    from tarnivex.program import Program

    module = models.module(CHECKED + "\n\n" + function)
    program = Program()
    with pytest.raises(ValueError) as caught:
        program.compile([module.f])
    assert any(gives_code(n) for n in caught.value.__notes__) == gives
    assert module.RUNS == []
    [name] = [name for name, _ in program._function_registry.iter_in_order()]
    assert [pending.name for pending in program._pending] == [name]
    assert not list(program._dataclass_registry._enum_registry._registered_enums)


def test_where_the_check_cannot_run_the_refusal_stands_with_words(models):
    # A caller's constant registry of its own class: the check could not take
    # out what it registers, so it does not run, and the note says in words
    # what to write.
    from tarnivex.interpreter.ast_extraction import extract_function_source_and_ast
    from tarnivex.interpreter.dataclass_registry import DataclassRegistry
    from tarnivex.interpreter.function_registry import FunctionRegistry
    from tarnivex.interpreter.instruction_generator import _generate_instructions
    from tarnivex.interpreter.signature_extraction import _extract_signature_and_parameter_names

    class Constants:
        pass

    module = models.module(CHECKED + "\n\ndef f(xs: list[int]) -> list[int]:\n"
                                     "    return sorted(xs, key=n)\n")
    func_ast, source_lines, filename = extract_function_source_and_ast(module.f)
    registry = DataclassRegistry()
    signature, names = _extract_signature_and_parameter_names(module.f, registry, func_ast)
    with pytest.raises(ValueError, match="'sorted' does not support keyword arguments") as caught:
        _generate_instructions(func_ast, signature, registry, "f", Constants(), source_lines,
                               filename, module.f, FunctionRegistry(), lambda name: False, names,
                               None)
    [note] = caught.value.__notes__
    assert note.startswith("A key function is not compiled") and not gives_code(note)


@pytest.mark.parametrize("function", [
    pytest.param("def f(xs: list[int]) -> list[int]:\n    return sorted(xs, key=n)\n\n\n"
                 "def n(x: int) -> int:\n    return -x\n", id="a key function"),
    # The key's type is a method's return annotation, found through the class.
    pytest.param("def f(bids: list[Bid]) -> None:\n    bids.sort(key=lambda b: b.worth())\n",
                 id="a key of a method"),
    pytest.param("def f(bids: list[Bid]) -> float:\n    return sum(b.worth() for b in bids)\n",
                 id="a generator of a method"),
    # Whether the class is a world class decides how its calls are delivered.
    pytest.param("def f(plants: list[Plant]) -> list[float]:\n"
                 "    return [p.marginal() for p in plants]\n", id="a world call in a comprehension"),
])
def test_a_class_registry_of_the_callers_own_gets_the_same_refusal_and_note(function):
    # The notes ask a class registry only through its members, as the rest
    # of the compiler does.
    def refusal(program):
        with pytest.raises(ValueError) as caught:
            compile_model(BIDS + "\n\n" + function, "f", program=program)
        return str(caught.value), caught.value.__notes__

    assert refusal(program_over_own_registry()) == refusal(Program())
