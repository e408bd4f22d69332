"""Identity routes: modules whose `f(x: int) -> bool` sends a value through a
random sequence of steps and then tests two of the values it met by
identity, for the property that an identity test the compiler compiles
gives plain Python's answer (a world boundary copies a bundle's shell and a
const list, where plain Python hands the world the object itself).

`random_routes(rng)` writes one module: a prelude of its own (`ROUTES_PRELUDE`)
and `f`. Its values are of one kind: an eq=False bundle (`Tag`), a bundle
compared by value whose float field holds NaN more often than not (`Gauge`),
or a const list (`ConstList[int]`). Starting from one or two values made of
`x`, each of one to three routes takes one of the values met so far through
one to three steps (`ROUTE_STEPS`): a crossing into one of several world
classes (a constructor's argument, either field of a class of two, a class
that holds one of each kind, a world call's argument that the method
keeps), a holder's field, a list literal and an index (now and then chosen
by `x`), an append, a const object made from a const list or one inside
another, a helper that hands the value back, stores it into a holder, or
builds a world object or a const object on it, and recursion that hands it
back or crosses at each level. A step stands in straight code, in a branch
of an `if` of up to five arms (each arm a step of its own, or the value as
it was), or in a loop (`PLACES`): the value carried round the rounds, each
round's value appended to a list, the first round's value and the last kept
in two variables, a loop over a list of two values, or world objects made
in the rounds and kept in a list. Then two of the values (mostly of one
origin), or the two fields of a world object of two fields made on them,
are compared by one of `FORMS`: `is`, `is not`, `==` and `!=`, the
generated `==` of a holder or a world object of them, `in` and `not in`, an
index or a count (a helper's loop, as the language has no `list.index` or
`list.count`, and now and then the list method itself, which it refuses),
or a world method that compares what it is given. Every world call is
followed by `sync_worlds()` at once.

A test that no copy can change is certain to compile (`Routes.certain`):
one variable handed twice to one crossing of a world class of two bundles
(`Two(u, u)`, or a world method's two parameters), whatever it holds, then
its two copies compared; a const list is copied once per position, so it
has no such certainty.
"""

import dataclasses

from .drawing import Drawing

ROUTES_PRELUDE = '''\
import math
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import ConstList, const_dataclass, separate_world_class, sync_worlds


@dataclass(eq=False)
class Tag:
    n: Final[int]


@dataclass
class Gauge:
    v: Final[float]


@dataclass
class Holder:
    tag: Tag
    gauge: Gauge
    row: ConstList[int]


@const_dataclass
class Grid:
    rows: list[list[int]]


@const_dataclass
class Outer:
    grid: Grid
    k: int


@separate_world_class
@dataclass
class Hub:
    tag: Tag
    gauge: Gauge
    row: ConstList[int]


def wrap(v: ConstList[int]) -> Grid:
    return Grid([v])
'''

# The world classes and helpers of each kind of value, written from one
# text: a world class that keeps one value, a second one that keeps it
# beside an Int, and a world class of two values.
_OF_A_KIND = '''

@separate_world_class
@dataclass
class {one}:
    {field}: {type}

    def put(self, v: {type}) -> int:
        self.{field} = v
        return 0

    def has(self, v: {type}) -> bool:
        return self.{field} {has} v


@separate_world_class
@dataclass
class {other}:
    n: int
    {field}: {type}

    def put(self, v: {type}) -> int:
        self.{field} = v
        return self.n

    def has(self, v: {type}) -> bool:
        return v {other_has} self.{field}


@separate_world_class
@dataclass
class {two}:
    a: {type}
    b: {type}

    def pair(self, v: {type}, u: {type}) -> bool:
        return v {pair} u


def back_{field}(v: {type}) -> {type}:
    return v


def stash_{field}(h: Holder, v: {type}) -> None:
    h.{field} = v


def open_{field}(v: {type}) -> {one}:
    return {one}(v)


def deep_{field}(v: {type}, k: int) -> {type}:
    if k <= 0:
        return v
    return deep_{field}(v, k - 1)


def hop_{field}(v: {type}, k: int) -> {type}:
    if k <= 0:
        return v
    return hop_{field}({one}(v).{field}, k - 1)


def position_{field}(vs: {list_type}, v: {type}) -> int:
    for i in range(len(vs)):
        if vs[i] == v:
            return i
    return -1


def tally_{field}(vs: {list_type}, v: {type}) -> int:
    n = 0
    for u in vs:
        if u == v:
            n += 1
    return n
'''


@dataclasses.dataclass(frozen=True)
class _Kind:
    """A kind of value and the prelude's names for it: its type, its field
    in `Holder` and `Hub` (and the suffix of its helpers), the world classes
    that keep one value and two, how their methods compare, how a value is
    made of `x` and of nothing, and whether copies of one value at one
    crossing are one object (a bundle's are; a const list is copied once
    per position)."""

    type: str
    list_type: str
    field: str
    one: str
    other: str
    two: str
    has: str
    other_has: str
    pair: str
    made: tuple
    plain: str
    one_copy: bool
    forms: tuple


IS, IS_NOT, EQ, NE = "is", "is not", "==", "!="
GENERATED_EQ = "the generated == of what holds them"
IN, NOT_IN = "in", "not in"
INDEX, COUNT = "an index", "a count"
IN_A_METHOD = "a world method that compares what it is given"
FORMS = (IS, IS_NOT, EQ, NE, GENERATED_EQ, IN, NOT_IN, INDEX, COUNT, IN_A_METHOD)

TAG = _Kind(type="Tag", list_type="list[Tag]", field="tag", one="Box", other="Crate", two="Two",
            has="is", other_has="==", pair="is", made=("Tag(x)", "Tag(x + 1)", "Tag(7)"),
            plain="Tag(0)", one_copy=True, forms=FORMS)
# `in` over bundles compared by value is refused by the language, whatever
# they are.
GAUGE = _Kind(type="Gauge", list_type="list[Gauge]", field="gauge", one="Dial", other="Meter",
              two="Dials", has="==", other_has="is", pair="==",
              made=("Gauge(math.nan)", "Gauge(math.nan)", "Gauge(x * 0.5)"), plain="Gauge(1.5)",
              one_copy=True, forms=(IS, IS_NOT, EQ, NE, GENERATED_EQ, INDEX, COUNT, IN_A_METHOD))
# A list of const lists is itself const, and `in` searches no list of lists.
ROW = _Kind(type="ConstList[int]", list_type="ConstList[list[int]]", field="row", one="Shelf",
            other="Rack", two="Rows", has="is", other_has="is", pair="is",
            made=("[x, 1]", "[x]", "[1, x, 2]"), plain="[0]", one_copy=False,
            forms=(IS, IS_NOT, GENERATED_EQ, INDEX, COUNT, IN_A_METHOD))
KINDS = (TAG, GAUGE, ROW)

ROUTES_PRELUDE += "".join(
    _OF_A_KIND.format(type=kind.type, list_type=kind.list_type, field=kind.field, one=kind.one,
                      other=kind.other, two=kind.two, has=kind.has, other_has=kind.other_has,
                      pair=kind.pair)
    for kind in KINDS) + "\n\n"

# The steps a value takes.
CROSSING = "a crossing into a world object"
WORLD_CALL = "a crossing into a world call that keeps it"
HOLDER_FIELD = "a holder's field"
LITERAL = "a list literal and an index"
APPEND = "an append and an index"
CONST = "a const object made from it"
NESTED_CONST = "a const object inside another"
HANDS_BACK = "a helper that hands it back"
STORES = "a helper that stores it into a holder"
BUILDS_WORLD = "a helper that builds a world object on it"
BUILDS_CONST = "a helper that builds a const object on it"
RECURSION = "recursion that hands it back"
RECURSIVE_CROSSING = "recursion that crosses at each level"
ROUTE_STEPS = (CROSSING, WORLD_CALL, HOLDER_FIELD, LITERAL, APPEND, CONST, NESTED_CONST,
               HANDS_BACK, STORES, BUILDS_WORLD, BUILDS_CONST, RECURSION, RECURSIVE_CROSSING)
# A const object holds no bundle, and a list of const lists takes no append.
_BUNDLE_STEPS = [step for step in ROUTE_STEPS if step not in (CONST, NESTED_CONST, BUILDS_CONST)]
_STEPS_OF = {TAG: _BUNDLE_STEPS, GAUGE: _BUNDLE_STEPS,
             ROW: [step for step in ROUTE_STEPS if step != APPEND]}

# Where a step stands, but for straight code.
IN_A_BRANCH = "a step in a branch"
CARRIED = "a step in a loop, its value carried round"
EACH_ROUND = "a step in a loop, each round's value appended"
TWO_ROUNDS = "a step in a loop, two rounds' values kept in two variables"
OVER_A_LIST = "a step in a loop over a list of two values"
WORLDS_KEPT = "world objects made in a loop and kept in a list"
PLACES = (IN_A_BRANCH, CARRIED, EACH_ROUND, TWO_ROUNDS, OVER_A_LIST, WORLDS_KEPT)
# No list of the kind takes a const list: a loop over two carries the last.
_PLACES_OF = {TAG: PLACES, GAUGE: PLACES,
              ROW: tuple(place for place in PLACES if place != EACH_ROUND)}

# How the two compared values meet, besides as they are.
AT_ONE_CROSSING = "two values handed to one crossing, its two copies compared"
TWICE_AT_ONE_CROSSING = "one variable handed twice to one crossing"
MEETINGS = (AT_ONE_CROSSING, TWICE_AT_ONE_CROSSING)

ROUTE_SHAPES = frozenset(ROUTE_STEPS + PLACES + FORMS + MEETINGS)

# The forms whose test, of one variable's two copies made at one crossing,
# is certain to compile: all but the list methods that the language lacks
# and a generated == of world objects, whose two constructions are two
# crossings.
_WORLD_EQ = "the generated == of world objects"
_LIST_METHOD = "a list method"
_A_LIST_MET = "a search of a list met on the routes"


@dataclasses.dataclass(frozen=True)
class Routes:
    """One module of `random_routes`: its source, the shapes it holds
    (`ROUTE_SHAPES`), and whether its identity test is certain to compile."""

    source: str
    shapes: frozenset
    certain: bool


@dataclasses.dataclass(frozen=True)
class _Taken:
    """What a step writes: the lines before the value, the expression that
    gives it (read once), and the origins of a value that it may give
    instead (an element of a list chosen by `x`)."""

    lines: list
    expression: str
    joined: frozenset = frozenset()


@dataclasses.dataclass
class _Value:
    """A value met on the routes: an expression that reads it (a name, an
    element, a field), the values made of `x` that it may be made from, and
    whether it may be written once only (a step's expression not bound to a
    name, which may cross as it runs)."""

    text: str
    origins: frozenset
    once: bool = False


class _RouteWriter(Drawing):
    """Writes `f`'s body: the values met so far, the world objects that
    straight code bound (which a later step may call), the lists of values
    of the kind, and the shapes written."""

    def __init__(self, rng):
        super().__init__(rng)
        self.kind = rng.choice([TAG, TAG, GAUGE, ROW])
        self.lines = []
        self.values = []
        self.worlds = []
        self.lists = []
        self.shapes = set()
        # The values made of `x`, the first of `values`.
        self.made = 0

    # ---- Values --------------------------------------------------------

    def origin(self, index):
        """A value made of `x`, bound to a name."""
        kind = self.kind
        name = self.fresh(kind.field[0])
        declared = f": {kind.type}" if kind is ROW else ""
        self.lines.append(f"    {name}{declared} = {kind.made[index]}")
        self.values.append(_Value(name, frozenset({index})))
        self.made += 1

    def another(self, value):
        """A value to stand beside `value` in a list: one made here, or one
        met on the routes."""
        others = [other for other in self.values if not other.once and other.text != value]
        if others and self.chance(0.5):
            return self.pick(others)
        return _Value(self.kind.plain, frozenset())

    def fields(self, value):
        """The arguments of `Holder` or `Hub`: `value` in the kind's place,
        values made here in the others'."""
        return ", ".join(value if kind is self.kind else kind.plain for kind in KINDS)

    # ---- Steps ---------------------------------------------------------

    def step(self, step, value, before, straight):
        """What `step` taken by `value` (an expression read once) writes
        (`_Taken`); `before` takes the lines that go before the statement
        that holds the step (a world object that a loop's rounds call), and
        `straight` says that the step stands in straight code."""
        kind = self.kind
        self.shapes.add(step)
        if step == CROSSING:
            made, field = self.pick([
                (f"{kind.one}({value})", kind.field),
                (f"{kind.other}({self.pick([1, 2])}, {value})", kind.field),
                (f"{kind.two}({value}, {kind.plain})", "a"),
                (f"{kind.two}({kind.plain}, {value})", "b"),
                (f"Hub({self.fields(value)})", kind.field),
            ])
            if self.chance(0.4):
                return _Taken([], f"{made}.{field}")
            world = self.fresh("w")
            # The world objects whose methods keep and compare a value.
            if straight and made.partition("(")[0] in (kind.one, kind.other):
                self.worlds.append(world)
            return _Taken([f"{world} = {made}"], f"{world}.{field}")
        if step == WORLD_CALL:
            lines = []
            if self.worlds and self.chance(0.4):
                world = self.pick(self.worlds)
            else:
                world = self.fresh("w")
                made = self.pick([f"{kind.one}({kind.plain})", f"{kind.other}(3, {kind.plain})"])
                (lines if straight or self.chance(0.4) else before).append(f"{world} = {made}")
                if straight:
                    self.worlds.append(world)
            return _Taken([*lines, f"{world}.put({value})", "sync_worlds()"],
                          f"{world}.{kind.field}")
        if step == HOLDER_FIELD:
            if self.chance(0.4):
                return _Taken([], f"Holder({self.fields(value)}).{kind.field}")
            holder = self.fresh("h")
            return _Taken([f"{holder} = Holder({self.fields(value)})"], f"{holder}.{kind.field}")
        if step == LITERAL:
            other = self.another(value)
            items, at = ([value, other.text], 0) if self.chance(0.5) else ([other.text, value], 1)
            by_x = self.chance(0.25)
            index, joined = ("x % 2", other.origins) if by_x else (str(at), frozenset())
            display = f"[{', '.join(items)}]"
            if self.chance(0.3):
                return _Taken([], f"{display}[{index}]", joined)
            name = self.fresh("xs")
            return _Taken([f"{name} = {display}"], f"{name}[{index}]", joined)
        if step == APPEND:
            name = self.fresh("xs")
            first = self.pick(["", kind.plain])
            if straight:
                self.lists.append(name)
            at = self.pick(["-1", "1"]) if first else self.pick(["-1", "0"])
            return _Taken([f"{name}: {kind.list_type} = [{first}]", f"{name}.append({value})"],
                          f"{name}[{at}]")
        if step == CONST:
            if self.chance(0.5):
                made, at = f"Grid([{value}, [2]])", 0
            else:
                made, at = f"Grid([[2], {value}])", 1
            if self.chance(0.4):
                return _Taken([], f"{made}.rows[{at}]")
            grid = self.fresh("grid")
            return _Taken([f"{grid} = {made}"], f"{grid}.rows[{at}]")
        if step == NESTED_CONST:
            made = f"Outer(Grid([{value}]), 3)"
            if self.chance(0.4):
                return _Taken([], f"{made}.grid.rows[0]")
            outer = self.fresh("outer")
            return _Taken([f"{outer} = {made}"], f"{outer}.grid.rows[0]")
        if step == HANDS_BACK:
            return _Taken([], f"back_{kind.field}({value})")
        if step == STORES:
            holder = self.fresh("h")
            return _Taken([f"{holder} = Holder({self.fields(kind.plain)})",
                           f"stash_{kind.field}({holder}, {value})"], f"{holder}.{kind.field}")
        if step == BUILDS_WORLD:
            if self.chance(0.5):
                return _Taken([], f"open_{kind.field}({value}).{kind.field}")
            world = self.fresh("w")
            if straight:
                self.worlds.append(world)
            return _Taken([f"{world} = open_{kind.field}({value})"], f"{world}.{kind.field}")
        if step == BUILDS_CONST:
            return _Taken([], f"wrap({value}).rows[0]")
        if step == RECURSION:
            return _Taken([], f"deep_{kind.field}({value}, {self.pick([0, 1, 3])})")
        return _Taken([], f"hop_{kind.field}({value}, {self.pick([1, 2, 3])})")

    # ---- Places --------------------------------------------------------

    def route(self):
        """One route: a value met so far through one to three steps, each
        in straight code or in a place of its own (`PLACES`); a step's
        expression is bound to a name, or now and then read by the next
        step in straight code, or by the comparison, where it stands."""
        self.bind_once()
        start = self.pick(self.values)
        value, origins, bound = start.text, start.origins, True
        for _ in range(self.rng.randint(1, 3)):
            step = self.pick(_STEPS_OF[self.kind])
            place = self.pick(_PLACES_OF[self.kind]) if self.chance(0.35) else None
            if place is None:
                before = []
                taken = self.step(step, value, before, straight=True)
                self.lines += [f"    {line}" for line in before + taken.lines]
                origins |= taken.joined
                value, bound = taken.expression, False
                if self.chance(0.3):
                    continue
                value, bound = self.bind(value), True
                self.values.append(_Value(value, origins))
                continue
            if not bound:
                value, bound = self.bind(value), True
                self.values.append(_Value(value, origins))
            self.shapes.add(place)
            writer = {IN_A_BRANCH: self.in_a_branch, CARRIED: self.carried,
                      EACH_ROUND: self.each_round, TWO_ROUNDS: self.two_rounds,
                      OVER_A_LIST: self.over_a_list,
                      WORLDS_KEPT: self.world_objects}[place]
            value, origins = writer(step, _Value(value, origins))
        if not bound:
            self.values.append(_Value(value, origins, once=True))

    def bind(self, expression):
        name = self.fresh("u")
        self.lines.append(f"    {name} = {expression}")
        return name

    def bind_once(self):
        """The value that only one reading may write, bound to a name."""
        for value in self.values:
            if value.once:
                value.text, value.once = self.bind(value.text), False

    def inner(self, step, value, before):
        """A step inside a compound statement, its lines indented."""
        taken = self.step(step, value, before, straight=False)
        return _Taken([f"        {line}" for line in taken.lines], taken.expression, taken.joined)

    def in_a_branch(self, step, value):
        """An `if` of two to five arms on `x`, each a step of its own (the
        first one `step`, most others crossings), or the value as it was."""
        name = self.fresh("u")
        before, arms = [], []
        origins = value.origins
        bounds = sorted(self.rng.sample([50, 5, 1, 0, -2], self.rng.randint(1, 4)), reverse=True)
        heads = [f"if x > {bounds[0]}:", *(f"elif x > {bound}:" for bound in bounds[1:]), "else:"]
        for index, head in enumerate(heads):
            if index > 0 and self.chance(0.25):
                arms += [f"    {head}", f"        {name} = {value.text}"]
                continue
            arm = step if index == 0 else self.pick([CROSSING, CROSSING, *_STEPS_OF[self.kind]])
            taken = self.inner(arm, value.text, before)
            origins |= taken.joined
            arms += [f"    {head}", *taken.lines, f"        {name} = {taken.expression}"]
        self.lines += [f"    {name} = {value.text}", *[f"    {line}" for line in before], *arms]
        self.values.append(_Value(name, origins))
        return name, origins

    def carried(self, step, value):
        """The value carried round two or three rounds, each taking `step`."""
        name = self.fresh("u")
        before = []
        taken = self.inner(step, name, before)
        self.lines += [f"    {name} = {value.text}", *[f"    {line}" for line in before],
                       f"    for k in range({self.pick([2, 3])}):", *taken.lines,
                       f"        {name} = {taken.expression}"]
        origins = value.origins | taken.joined
        self.values.append(_Value(name, origins))
        return name, origins

    def collected(self, head, taken, origins):
        """A loop whose rounds append what a step gives to a list of the
        kind; its two elements are values met, of `origins`."""
        out = self.fresh("out")
        self.lines += [f"    {out}: {self.kind.list_type} = []", f"    {head}", *taken.lines,
                       f"        {out}.append({taken.expression})"]
        self.lists.append(out)
        elements = [_Value(f"{out}[{index}]", origins[index]) for index in (0, 1)]
        self.values += elements
        chosen = self.pick(elements)
        return chosen.text, chosen.origins

    def each_round(self, step, value):
        """Each of two rounds takes `step` from the value and appends what
        it gives."""
        before = []
        taken = self.inner(step, value.text, before)
        self.lines += [f"    {line}" for line in before]
        origins = value.origins | taken.joined
        return self.collected("for k in range(2):", taken, (origins, origins))

    def two_rounds(self, step, value):
        """Each of two rounds takes `step` from the value; the first
        round's value and the last are kept in two variables."""
        first, last = self.fresh("u"), self.fresh("u")
        before = []
        taken = self.inner(step, value.text, before)
        self.lines += [f"    {first} = {value.text}", f"    {last} = {value.text}",
                       *[f"    {line}" for line in before], "    for k in range(2):",
                       *taken.lines, f"        {last} = {taken.expression}",
                       "        if k == 0:", f"            {first} = {last}"]
        origins = value.origins | taken.joined
        self.values += [_Value(first, origins), _Value(last, origins)]
        return last, origins

    def over_a_list(self, step, value):
        """A loop over a list of the value and another, each round taking
        `step`: appended to a list, or carried out of the loop (a const
        list)."""
        other = self.another(value.text)
        element = self.fresh("s")
        before = []
        taken = self.inner(step, element, before)
        self.lines += [f"    {line}" for line in before]
        head = f"for {element} in [{value.text}, {other.text}]:"
        if self.kind is not ROW:
            return self.collected(head, taken, (value.origins | taken.joined,
                                                other.origins | taken.joined))
        name = self.fresh("u")
        self.lines += [f"    {name} = {value.text}", f"    {head}", *taken.lines,
                       f"        {name} = {taken.expression}"]
        origins = value.origins | other.origins | taken.joined
        self.values.append(_Value(name, origins))
        return name, origins

    def world_objects(self, step, value):
        """World objects made on the value in two rounds, kept in a list;
        their fields are values met. The step drawn is this crossing."""
        kind = self.kind
        self.shapes.add(CROSSING)
        made, cls, field = self.pick([
            (f"{kind.one}({value.text})", kind.one, kind.field),
            (f"{kind.other}(k, {value.text})", kind.other, kind.field),
            (f"{kind.two}({value.text}, {kind.plain})", kind.two, "a"),
            (f"Hub({self.fields(value.text)})", "Hub", kind.field),
        ])
        worlds = self.fresh("ws")
        self.lines += [f"    {worlds}: list[{cls}] = []", "    for k in range(2):",
                       f"        {worlds}.append({made})"]
        elements = [_Value(f"{worlds}[{index}].{field}", value.origins) for index in (0, 1)]
        self.values += elements
        return elements[1].text, value.origins

    # ---- The comparison ------------------------------------------------

    def two_values(self, twice):
        """The two values compared: the one that only one reading may write
        first, where there is one, and mostly two of one origin; with
        `twice`, one name twice."""
        if twice:
            self.bind_once()
            names = [value.text for value in self.values if value.text.isidentifier()]
            # Mostly a value that some step gave, not one made of `x`.
            stepped = names[self.made:]
            name = self.pick(stepped if stepped and self.chance(0.8) else names)
            return name, name
        once = [value for value in self.values if value.once]
        left = once[0] if once else self.pick(self.values)
        others = [value for value in self.values if value.text != left.text]
        kin = [value for value in others if value.origins & left.origins]
        right = self.pick(kin if kin and self.chance(0.75) else others or [left])
        return (left.text, right.text) if self.chance(0.5) or once else (right.text, left.text)

    def compare(self):
        """The comparison of two values, or of the two copies that one
        crossing of a world class of two made of them, and the return of
        its result; whether it is certain to compile."""
        kind = self.kind
        form = self.pick(kind.forms)
        self.shapes.add(form)
        joint = self.chance(0.3)
        twice = (joint or form == IN_A_METHOD) and self.chance(0.5)
        left, right = self.two_values(twice)
        certain = twice and kind.one_copy
        if joint:
            self.shapes.add(TWICE_AT_ONE_CROSSING if twice else AT_ONE_CROSSING)
            pair = self.fresh("c")
            self.lines.append(f"    {pair} = {kind.two}({left}, {right})")
            left, right = f"{pair}.a", f"{pair}.b"
        lines, test, variant = self.test(form, left, right)
        if form == IN_A_METHOD and twice and not joint and variant is None:
            self.shapes.add(TWICE_AT_ONE_CROSSING)
        self.lines += [f"    {line}" for line in lines]
        if self.chance(0.3):
            self.lines += [f"    same = {test}", "    return same"]
        else:
            self.lines.append(f"    return {test}")
        return certain and variant is None

    def fillers(self):
        """Values made here for the places of `Holder` that are not the
        kind's, bound to names so that both sides hold the same."""
        lines, names = [], {}
        for kind in KINDS:
            if kind is not self.kind:
                names[kind] = self.fresh("z")
                declared = f": {kind.type}" if kind is ROW else ""
                lines.append(f"{names[kind]}{declared} = {kind.plain}")
        return lines, lambda value: ", ".join(names.get(kind, value) for kind in KINDS)

    def test(self, form, left, right):
        """The lines before the test and the test; and the variant written
        where it may not compare the two copies of one variable made at one
        crossing alone, or may not compile for another reason (`_WORLD_EQ`,
        `_LIST_METHOD`, `_A_LIST_MET`, a world method that keeps one value
        and compares the other), else None."""
        kind = self.kind
        if form in (IS, IS_NOT, EQ, NE):
            return [], f"{left} {form} {right}", None
        if form == GENERATED_EQ:
            if self.chance(0.3):
                return [], f"{kind.one}({left}) == {kind.one}({right})", _WORLD_EQ
            lines, fields = self.fillers()
            return lines, f"Holder({fields(left)}) == Holder({fields(right)})", None
        if form in (IN, NOT_IN):
            if self.lists and self.chance(0.25):
                return [], f"{right} {form} {self.pick(self.lists)}", _A_LIST_MET
            items = self.pick([[left], [kind.plain, left], [left, kind.plain]])
            return [], f"{right} {form} [{', '.join(items)}]", None
        if form in (INDEX, COUNT):
            method, helper, found = (("index", "position", 0) if form == INDEX
                                     else ("count", "tally", 2))
            if self.chance(0.15):
                return [], f"[{left}, {right}].{method}({right}) == {found}", _LIST_METHOD
            return [], f"{helper}_{kind.field}([{left}, {right}], {right}) == {found}", None
        result = self.fresh("r")
        if self.chance(0.5):
            pair = self.fresh("d")
            return ([f"{pair} = {kind.two}({kind.plain}, {kind.plain})",
                     f"{result} = {pair}.pair({left}, {right})", "sync_worlds()"], result, None)
        if self.worlds and self.chance(0.5):
            lines, world = [], self.pick(self.worlds)
        else:
            world = self.fresh("w")
            made = self.pick([f"{kind.one}({left})", f"{kind.other}(4, {left})"])
            lines = [f"{world} = {made}"]
        return [*lines, f"{result} = {world}.has({right})", "sync_worlds()"], result, IN_A_METHOD


def random_routes(rng):
    """One module: `ROUTES_PRELUDE` and `f`, whose values take one to three
    routes from one or two values made of `x` before two are compared."""
    writer = _RouteWriter(rng)
    writer.origin(0)
    if rng.random() < 0.4:
        writer.origin(1)
    for _ in range(rng.randint(1, 3)):
        writer.route()
    certain = writer.compare()
    source = ROUTES_PRELUDE + "def f(x: int) -> bool:\n" + "\n".join(writer.lines) + "\n"
    return Routes(source, frozenset(writer.shapes), certain)
