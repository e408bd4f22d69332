"""Copy programs: modules whose `f(x: int) -> int` composes, at random, the
operations that the language accepts on the values a world boundary copies
or shares (bundles, lists of them, lists and const lists of lists, const
objects, holders and world objects), for the property that no copy is
observable: a program that compiles gives plain Python's answer, and plain
Python's answer with the world boundary's copies made (`copy_oracle`); one
whose answer a copy changes is refused.

`random_copies(rng)` writes one module: a prelude of its own
(`COPIES_PRELUDE`) and `f`. `f` makes a few values of `x` (a bundle `Tag`
declared eq=False, const lists of Ints and of lists, a bundle `Pack` with an
array), then runs a handful of statements drawn at random, each one
operation applied to values met so far, now and then to the one met last,
so that operations chain (`COPY_SHAPES` names them all):

- on lists: a full slice (the language has no partial one), `.copy()`,
  `+`, `*`, `.pop()`, `.extend`, `.append`, `.sort()`, `.clear()`, `+=`
  and `*=`, an element stored by index, `sorted()`, `min`/`max`/`sum` of a
  list of Ints, the heap functions, a generator's `choice`, `clone()`,
  `clone_into()` into a list or a holder met before, and
  reads by index at one and two lists deep (lists of lists of bundles,
  const lists of lists and of lists of lists);
- loops over a list (its elements, its indices, `enumerate`, `while`) and a
  value carried round a loop's rounds, a value chosen in an `if`, in a
  conditional expression, or through a variable that may be None;
- fields of a holder read and written, const objects made (from what
  another holds, one inside another) and their fields read;
- helpers that make a value, hand back their argument, store it into a
  holder or a list, test two values by identity, return `sorted()` of a
  const list, or build a world object or a const object, and recursion that
  hands a value back or crosses at each level;
- world objects made, their fields read, and world methods that keep what
  they are given (in a field, or appended to a list field), test it, change
  or test their own fields (`self.spare = self.tag`), call their own methods
  (which copies nothing), or hand back an array (every world call is
  followed by `sync_worlds()` at once, or now and then by the same call
  again first);
- writes through an element (`s[0].append(9)`), and through a bundle's
  array;

and then observes, one to three times, what a copy could change: an
identity test of two values of one kind, or of a list and a const list
(`is`, `is not`, `==` and `!=` of the eq=False bundle and of lists, `in`
and `not in`, the generated `==` of holders, a helper's or a world method's
test), or the length or sum of a list that a write may have reached. The
two values compared are mostly of one origin (each value knows the values
made here that it may be, hold or be a copy of), and one of them, where it
can, may be a world's copy (read out of a world where it is compared, or
before), the other mostly what it may be a copy of. `f` returns the sum of
what it observed.

Names are used at the types they have (a const list is declared where it
is made, never given to a changeable parameter, and the reverse), so that
most refusals are the world-copy rules; a list is indexed where it holds
the element, and popped where no other name holds it. `CopyProgram.shapes`
names the shapes a module drew.
"""

import dataclasses

from .drawing import Drawing

COPIES_PRELUDE = '''\
import heapq
from dataclasses import dataclass, field
from typing import Final

import numpy as np

from tarnivex.modelling import (Array1D, ConstList, clone, clone_into, const_dataclass,
                                default_rng, separate_world_class, sync_worlds)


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


@const_dataclass
class Sheet:
    rows: list[list[int]]
    cell: Cell


@const_dataclass
class Book:
    sheet: Sheet
    k: int


@dataclass
class Holder:
    tag: Tag
    tags: list[Tag]
    row: ConstList[int]
    rows: list[list[int]]


@separate_world_class
@dataclass
class Box:
    tag: Tag
    spare: Tag

    def put(self, t: Tag) -> int:
        self.tag = t
        return t.n

    def swap(self) -> int:
        self.spare = self.tag
        return self.spare.n

    def has(self, t: Tag) -> bool:
        return self.tag is t

    def same(self) -> bool:
        return self.tag is self.spare

    def renew(self, t: Tag) -> bool:
        self.put(t)
        return self.has(t)


@separate_world_class
@dataclass
class Bag:
    tags: list[Tag]

    def add(self, t: Tag) -> int:
        self.tags.append(t)
        return len(self.tags)

    def has(self, t: Tag) -> bool:
        return t in self.tags

    def ends(self) -> bool:
        return len(self.tags) > 0 and self.tags[0] is self.tags[-1]


@separate_world_class
@dataclass
class Lot:
    grid: ConstList[list[int]]
    row: ConstList[int]

    def keep(self, g: ConstList[list[int]]) -> int:
        self.grid = g
        return len(g)

    def keep_row(self, r: ConstList[int]) -> int:
        self.row = r
        return len(r)

    def first(self) -> int:
        if len(self.grid) > 0:
            self.row = self.grid[0]
        return len(self.row)

    def holds(self, r: ConstList[int]) -> bool:
        return self.row is r

    def settle(self) -> int:
        return self.first() + self.keep_row(self.row)

    def same(self) -> bool:
        return len(self.grid) > 0 and self.grid[0] is self.row


@separate_world_class
@dataclass
class Stack:
    cube: ConstList[list[list[int]]]

    def keep(self, q: ConstList[list[list[int]]]) -> int:
        self.cube = q
        return len(q)


@separate_world_class
@dataclass
class Vault:
    pack: Pack

    def put(self, p: Pack) -> int:
        self.pack = p
        return p.n

    def bump(self) -> int:
        if self.pack.data.shape[0] > 0:
            self.pack.data[0] += 1.0
        return self.pack.n

    def data(self) -> Array1D[np.float64]:
        return self.pack.data


def back_tag(t: Tag) -> Tag:
    return t


def back_row(r: ConstList[int]) -> ConstList[int]:
    return r


def back_grid(g: ConstList[list[int]]) -> ConstList[list[int]]:
    return g


def back_rows(g: list[list[int]]) -> list[list[int]]:
    return g


def tags_of(t: Tag, u: Tag) -> list[Tag]:
    return [t, u]


def grid_of(k: int) -> ConstList[list[int]]:
    return [[k], [1, 2]]


def rows_of(k: int) -> list[list[int]]:
    return [[k, 1], [2]]


def sorted_rows(g: ConstList[list[int]]) -> list[list[int]]:
    return sorted(g)


def first_row(g: ConstList[list[int]]) -> ConstList[int]:
    return g[0]


def stash(h: Holder, t: Tag) -> None:
    h.tag = t


def push_tag(ts: list[Tag], t: Tag) -> None:
    ts.append(t)


def push_row(g: list[list[int]], r: list[int]) -> None:
    g.append(r)


def same_tag(a: Tag, b: Tag) -> bool:
    return a is b


def same_row(a: ConstList[int], b: ConstList[int]) -> bool:
    return a is b


def has_tag(ts: list[Tag], t: Tag) -> bool:
    for u in ts:
        if u is t:
            return True
    return False


def deep_tag(t: Tag, k: int) -> Tag:
    if k <= 0:
        return t
    return deep_tag(t, k - 1)


def hop_tag(t: Tag, k: int) -> Tag:
    if k <= 0:
        return t
    return hop_tag(Box(t, t).tag, k - 1)


def deep_grid(g: ConstList[list[int]], k: int) -> ConstList[list[int]]:
    if k <= 0:
        return g
    return deep_grid(g, k - 1)


def hop_grid(g: ConstList[list[int]], k: int) -> ConstList[list[int]]:
    if k <= 0:
        return g
    return hop_grid(Lot(g, [0]).grid, k - 1)


def open_box(t: Tag) -> Box:
    return Box(t, t)


def open_lot(g: ConstList[list[int]], r: ConstList[int]) -> Lot:
    return Lot(g, r)


def sheet_of(g: ConstList[list[int]], r: ConstList[int]) -> Sheet:
    return Sheet(g, Cell(r))


'''

# The kinds of value, by the type that `f` gives them.
INT = "int"
TAG = "Tag"
TAGS = "list[Tag]"
TAGSS = "list[list[Tag]]"
ROW = "list[int]"
CROW = "ConstList[int]"
ROWS = "list[list[int]]"
CROWS = "ConstList[list[int]]"
CUBE = "ConstList[list[list[int]]]"
CELL, SHEET, BOOK, HOLDER, PACK = "Cell", "Sheet", "Book", "Holder", "Pack"
BOX, BAG, LOT, STACK, VAULT = "Box", "Bag", "Lot", "Stack", "Vault"
WORLDS = (BOX, BAG, LOT, STACK, VAULT)
CONSTS = (CELL, SHEET, BOOK)

# What a list holds, and the changeable list that a slice, a copy, `+`, `*`
# or `sorted()` of it makes.
ELEMENT = {TAGS: TAG, TAGSS: TAGS, ROW: INT, CROW: INT, ROWS: ROW, CROWS: CROW, CUBE: CROWS}
CHANGEABLE = {TAGS: TAGS, TAGSS: TAGSS, ROW: ROW, CROW: ROW, ROWS: ROWS, CROWS: ROWS}
# The lists that are ordered (`sorted()`, `.sort()`, the heap functions).
ORDERED = (ROW, CROW, ROWS, CROWS)
# The kinds compared by identity, and the lists that hold each.
COMPARED = (TAG, TAG, TAG, TAGS, ROW, CROW, CROW, ROWS, CROWS)
HOLDING = {TAG: (TAGS,)}
# The kinds that a value of a kind is compared with: a list and a const list
# of the same elements meet where a copy of the one is compared with the
# other.
KIN = {ROW: (ROW, CROW), CROW: (ROW, CROW), ROWS: (ROWS, CROWS), CROWS: (ROWS, CROWS)}

# ---- Shapes ----------------------------------------------------------------

# Operations on lists.
SLICE = "a full slice"
COPY = "a .copy()"
CONCAT = "a concatenation"
REPEAT = "a repetition"
POP = "a .pop()"
EXTEND = "an .extend()"
APPEND = "an .append()"
SORT = "a .sort()"
CLEAR = "a .clear()"
AUGMENTED = "a += or *= of a list"
STORE_ELEMENT = "an element stored by index"
SORTED = "sorted()"
MIN_MAX = "min(), max() or sum() of a list"
HEAP = "a heap function"
CHOICE = "a generator's choice of an element"
INDEX = "an element read by index"
DEEP_INDEX = "an element read two lists deep"
LITERAL = "a list literal"
CONST_LITERAL = "a const list literal"
CLONE = "a clone()"
CLONE_INTO = "a clone_into() of one value into another met before"
# Of the operations above, those that make a changeable list of what a const
# list of lists holds: a slice, a copy, `+`, `*`, `sorted()`, a helper that
# returns one.
NEW_FROM_CONST = "a new list made from a const list of lists"
LIST_OPERATIONS = (SLICE, COPY, CONCAT, REPEAT, POP, EXTEND, APPEND, SORT, CLEAR, AUGMENTED,
                   STORE_ELEMENT, SORTED, MIN_MAX, HEAP, CHOICE, INDEX, DEEP_INDEX, LITERAL,
                   CONST_LITERAL, CLONE, CLONE_INTO, NEW_FROM_CONST)
# Control flow.
FOR_EACH = "a loop over a list's elements"
FOR_INDEX = "a loop over a list's indices"
ENUMERATE = "a loop over enumerate() of a list"
WHILE = "a while loop over a list"
CARRIED = "a value carried round a loop's rounds"
BRANCH = "a value chosen in an if"
CONDITIONAL = "a value chosen by a conditional expression"
OPTIONAL = "a value that may be None, narrowed"
FLOW = (FOR_EACH, FOR_INDEX, ENUMERATE, WHILE, CARRIED, BRANCH, CONDITIONAL, OPTIONAL)
# Objects.
BUNDLE_MADE = "a bundle made"
HOLDER_MADE = "a holder made"
HOLDER_FIELD = "a holder's field read"
HOLDER_STORE = "a holder's field written"
CONST_MADE = "a const object made"
CONST_FIELD = "a const object's field read"
CONST_CHAIN = "a const object made from what another holds"
CONST_NESTED = "a const object inside another"
OBJECTS = (BUNDLE_MADE, HOLDER_MADE, HOLDER_FIELD, HOLDER_STORE, CONST_MADE, CONST_FIELD,
           CONST_CHAIN, CONST_NESTED)
# Helpers.
HELPER_MAKES = "a helper that makes a value"
CONST_OF_HELPER = "a const list of lists that a helper makes"
HELPER_RETURNS = "a helper that hands back its argument"
HELPER_STORES = "a helper that stores a value"
HELPER_SORTS = "a helper that returns sorted() of a const list"
HELPER_BUILDS = "a helper that builds a world object or a const object"
RECURSION = "recursion that hands a value back"
RECURSIVE_CROSSING = "recursion that crosses at each level"
HELPERS = (HELPER_MAKES, CONST_OF_HELPER, HELPER_RETURNS, HELPER_STORES, HELPER_SORTS,
           HELPER_BUILDS, RECURSION, RECURSIVE_CROSSING)
# Worlds.
WORLD_MADE = "a world object made"
WORLD_FIELD = "a world object's field read"
WORLD_KEEPS = "a world method that keeps what it is given"
WORLD_APPENDS = "a world method that appends what it is given to a list field"
WORLD_OWN_FIELDS = "a world method that changes its own fields"
WORLD_ARRAY = "a world method that hands back an array"
WORLD_SELF_CALL = "a world method that calls its own methods"
CALLED_TWICE = "one world called twice before a flush"
HANDED_BACK_TWICE = "a value read out of a world handed to a world call twice before a flush"
ARRAY_WRITE = "a write through a bundle's array"
WRITE_THROUGH = "a write through a list's element"
WORLD = (WORLD_MADE, WORLD_FIELD, WORLD_KEEPS, WORLD_APPENDS, WORLD_OWN_FIELDS, WORLD_ARRAY,
         WORLD_SELF_CALL, CALLED_TWICE, HANDED_BACK_TWICE, ARRAY_WRITE, WRITE_THROUGH)
# What is observed.
IS, IS_NOT, EQ, NE, IN, NOT_IN = "is", "is not", "==", "!=", "in", "not in"
GENERATED_EQ = "the generated == of holders"
HELPER_TESTS = "a helper that tests by identity"
WORLD_TESTS = "a world method that tests what it is given"
WORLD_OWN_TEST = "a world method that tests its own fields"
LENGTH = "a length or sum observed"
OBSERVATIONS = (IS, IS_NOT, EQ, NE, IN, NOT_IN, GENERATED_EQ, HELPER_TESTS, WORLD_TESTS,
                WORLD_OWN_TEST, LENGTH)

COPY_SHAPES = frozenset(LIST_OPERATIONS + FLOW + OBJECTS + HELPERS + WORLD + OBSERVATIONS)


@dataclasses.dataclass(frozen=True)
class CopyProgram:
    """One module of `random_copies`: its source and the shapes it drew
    (`COPY_SHAPES`), none of those it was asked to withhold."""

    source: str
    shapes: frozenset


@dataclasses.dataclass
class _Value:
    """A value met: the name that holds it, its kind, the fewest elements
    it holds where it is a list (of a list of lists, `inner` for its
    elements), whether another name or a holder may hold it too (then it is
    not popped or cleared), for a world object, holder or const object the
    fewest elements of each list field, and its origins (an observation
    mostly compares values of one origin)."""

    name: str
    type: str
    size: int = 0
    inner: int = 0
    held: bool = False
    fields: dict = dataclasses.field(default_factory=dict)
    # The values made here that it may be, hold or be a copy of, by number.
    origins: frozenset = frozenset()
    # Whether it may be, or hold, what a world boundary copied.
    crossed: bool = False


class _Fallback(Exception):
    """A producer that the values met do not allow."""


class _Writer(Drawing):
    """Writes `f`'s body: the values met so far, by kind, and the shapes
    drawn."""

    def __init__(self, rng, withheld):
        super().__init__(rng)
        # The shapes not to write.
        self.withheld = withheld
        self.lines = []
        self.values = []
        self.shapes = set()
        self.indent = "    "
        self.bit = 1
        # The origins of the values that the statement being written reads,
        # and whether any of them, or the statement, went through a world.
        self.reading = set()
        self.crossing = False
        self.origin_count = 0

    # ---- Choices -------------------------------------------------------

    def draw(self, *shapes):
        """Draws `shapes`: the values met do not allow a statement that
        holds one that is withheld."""
        if not self.withheld.isdisjoint(shapes):
            raise _Fallback
        self.shapes.update(shapes)

    def emit(self, *lines):
        self.lines += [self.indent + line for line in lines]

    def of(self, kind, size=0, inner=0):
        """The values met of `kind`, holding at least `size` elements (whose
        elements hold at least `inner`)."""
        return [v for v in self.values if v.type == kind and v.size >= size and v.inner >= inner]

    def take(self, values):
        """One of `values`, read by the statement being written: now and
        then the latest met, so that operations chain."""
        value = values[-1] if self.chance(0.3) else self.pick(values)
        self.reading |= value.origins
        self.crossing |= value.crossed
        return value

    def through_world(self, *shapes):
        """Draws `shapes` of a statement that reads what a world holds."""
        self.shapes.update(shapes)
        self.crossing = True

    def one(self, kind, size=0, inner=0):
        found = self.of(kind, size, inner)
        if not found:
            raise _Fallback
        return self.take(found)

    def read_origins(self):
        """The origins of what the statement has read, or a new one where
        it read nothing; the statement's reading starts again."""
        if not self.reading:
            self.origin_count += 1
            self.reading.add(self.origin_count)
        origins = frozenset(self.reading)
        self.reading = set()
        return origins

    def read_crossing(self):
        """Whether the statement read what a world boundary may have
        copied; its reading starts again."""
        crossing, self.crossing = self.crossing, False
        return crossing

    def bind(self, expression, kind, size=0, inner=0, fields=None):
        """A fresh name bound to `expression`, a value of `kind` (declared
        with its type where it is a const list), of the origins that the
        statement read."""
        name = self.fresh({TAG: "t", TAGS: "ts", TAGSS: "tss", ROW: "r", CROW: "c", ROWS: "rs",
                           CROWS: "g", CUBE: "q", HOLDER: "h", PACK: "p"}.get(kind, kind.lower()))
        annotation = f": {kind}" if kind in (CROW, CROWS, CUBE) else ""
        self.emit(f"{name}{annotation} = {expression}")
        value = _Value(name, kind, size, inner, fields=dict(fields or {}),
                       origins=self.read_origins(), crossed=self.read_crossing())
        self.values.append(value)
        return value

    def index(self, value):
        """An index of an element of `value`, which holds at least one."""
        choices = ["0", "-1"] + [str(i) for i in range(1, value.size)]
        if value.size > 0 and self.chance(0.25):
            return f"x % {value.size}" if value.size > 1 else "0"
        return self.pick(choices)

    # ---- Values made of x ---------------------------------------------

    def origins(self):
        """The values made of `x` that the statements start from: one or two
        bundles, a const list of Ints and a const list of lists, and now and
        then one that a helper makes, a list of the bundles, a list of lists
        of Ints, a holder of them, a bundle with an array."""
        self.shapes |= {BUNDLE_MADE, CONST_LITERAL}
        first = self.bind("Tag(x)", TAG)
        if self.chance(0.5):
            self.bind(self.pick(["Tag(x + 1)", "Tag(7)"]), TAG)
        row = self.bind(self.pick(["[x, 1]", "[x]", "[2, x]"]), CROW, size=1)
        grid = self.pick([f"[{row.name}, [2]]", f"[[3], {row.name}]", f"[{row.name}]",
                          "[[x], [1, 2]]"])
        if row.name in grid:
            self.reading |= row.origins
        self.bind(grid, CROWS, size=1, inner=1)
        if CONST_OF_HELPER not in self.withheld and self.chance(0.15):
            self.shapes |= {HELPER_MAKES, CONST_OF_HELPER}
            self.bind("grid_of(x)", CROWS, size=2, inner=1)
        if self.chance(0.5):
            self.shapes.add(LITERAL)
            tags = ", ".join(self.take(self.of(TAG)).name for _ in range(2))
            self.bind(f"[{tags}]", TAGS, size=2)
        if self.chance(0.5):
            self.shapes.add(LITERAL)
            plain = self.bind(self.pick(["[x, 2]", "[x]"]), ROW, size=1)
            self.reading |= plain.origins
            rows = self.bind(self.pick([f"[{plain.name}, [1]]",
                                        f"[[3], {plain.name}, {plain.name}]"]),
                             ROWS, size=2, inner=1)
            if self.of(TAGS) and self.chance(0.6):
                self.shapes.add(HOLDER_MADE)
                tags = self.of(TAGS)[0]
                for part in (first, tags, row, rows):
                    self.reading |= part.origins
                self.bind(f"Holder({first.name}, {tags.name}, {row.name}, {rows.name})", HOLDER)
                tags.held = rows.held = True
        if self.chance(0.3):
            self.bind("Pack(np.zeros(2), x)", PACK)

    # ---- Producers -----------------------------------------------------

    def attempt(self, write):
        """What `write()` gives, or None where the values met do not allow
        it: then nothing of it is kept (its lines, shapes, values)."""
        state = (set(self.shapes), len(self.lines), list(self.values), self.bit,
                 set(self.reading), self.crossing)
        try:
            return (write(),)
        except _Fallback:
            self.shapes, length, self.values, self.bit, self.reading, self.crossing = state
            del self.lines[length:]
            return None

    def produce(self, kind):
        """An expression of `kind` made from the values met, with its shapes
        drawn: (expression, size, inner, fields)."""
        producers = self.producers(kind)
        self.rng.shuffle(producers)
        for producer in producers:
            produced = self.attempt(producer)
            if produced is not None:
                return produced[0]
        raise _Fallback

    def producers(self, kind):
        return {
            TAG: [self.tag_made, self.tag_indexed, self.tag_indexed, self.tag_deep,
                  self.tag_popped, self.tag_of_holder, self.tag_of_world, self.tag_of_world,
                  self.tag_crossed, self.tag_of_helper, self.tag_chosen, self.tag_conditional],
            TAGS: [self.tags_literal, self.list_copied(TAGS), self.list_copied(TAGS),
                   self.tags_of_holder, self.tags_of_world, self.tags_of_helper,
                   self.list_indexed(TAGSS), self.cloned(TAGS)],
            TAGSS: [self.tagss_literal],
            ROW: [self.row_literal, self.list_copied(ROW), self.list_copied(CROW),
                  self.list_indexed(ROWS), self.list_popped(ROWS), self.heap_popped,
                  self.row_chosen],
            CROW: [self.list_indexed(CROWS), self.list_indexed(CROWS), self.crow_deep,
                   self.crow_of_const, self.crow_of_world, self.crow_of_holder,
                   self.crow_of_helper, self.crow_crossed],
            ROWS: [self.rows_literal, self.list_copied(ROWS), self.list_copied(CROWS),
                   self.list_copied(CROWS), self.rows_joined, self.rows_of_holder,
                   self.rows_of_helper, self.cloned(ROWS)],
            CROWS: [self.crows_literal, self.crows_of_world, self.crows_of_world,
                    self.crows_of_const, self.list_indexed(CUBE), self.crows_of_helper,
                    self.crows_crossed],
            CUBE: [self.cube_literal, self.cube_of_world],
            CELL: [self.cell_made, self.cell_of_sheet],
            SHEET: [self.sheet_made, self.sheet_chained, self.sheet_of_book, self.sheet_built],
            BOOK: [self.book_made],
            HOLDER: [self.holder_made, self.cloned(HOLDER)],
            PACK: [self.pack_made, self.pack_of_world],
            BOX: [self.box_made], BAG: [self.bag_made], LOT: [self.lot_made],
            STACK: [self.stack_made], VAULT: [self.vault_made],
        }[kind]

    # Bundles.

    def tag_made(self):
        self.shapes.add(BUNDLE_MADE)
        return self.pick(["Tag(x)", "Tag(x + 2)", "Tag(5)"]), 0, 0, None

    def tag_indexed(self):
        return self.list_indexed(TAGS)()

    def tag_deep(self):
        value = self.one(TAGSS, size=1, inner=1)
        self.shapes.add(DEEP_INDEX)
        return f"{value.name}[{self.index(value)}][0]", 0, 0, None

    def tag_popped(self):
        return self.list_popped(TAGS)()

    def tag_of_holder(self):
        holder = self.one(HOLDER)
        self.shapes.add(HOLDER_FIELD)
        return f"{holder.name}.tag", 0, 0, None

    def tag_of_world(self):
        found = self.of(BOX) + self.of(BAG)
        if not found:
            raise _Fallback
        world = self.take(found)
        self.through_world(WORLD_FIELD)
        if world.type == BOX:
            return f"{world.name}.{self.pick(['tag', 'spare'])}", 0, 0, None
        size = world.fields.get("tags", 0)
        if size == 0:
            raise _Fallback
        self.shapes.add(INDEX)
        return f"{world.name}.tags[{self.pick(['0', '-1'])}]", 0, 0, None

    def tag_crossed(self):
        tag = self.one(TAG)
        self.through_world(WORLD_MADE, WORLD_FIELD)
        other = self.take(self.of(TAG)).name
        field = self.pick(["tag", "spare"])
        return f"Box({tag.name}, {other}).{field}", 0, 0, None

    def tag_of_helper(self):
        tag = self.one(TAG)
        helper = self.pick([HELPER_RETURNS, RECURSION, RECURSIVE_CROSSING])
        self.shapes.add(helper)
        self.crossing |= helper == RECURSIVE_CROSSING
        if helper == HELPER_RETURNS:
            return f"back_tag({tag.name})", 0, 0, None
        name = "deep_tag" if helper == RECURSION else "hop_tag"
        return f"{name}({tag.name}, {self.pick([0, 1, 2])})", 0, 0, None

    def tag_chosen(self):
        tags = self.one(TAGS, size=1)
        self.shapes.add(CHOICE)
        maker = self.pick(["default_rng(x)", "np.random.default_rng(x)"])
        return f"{maker}.choice({tags.name})", 0, 0, None

    def tag_conditional(self):
        first, second = self.one(TAG), self.one(TAG)
        self.shapes.add(CONDITIONAL)
        return f"{first.name} if x > {self.pick([0, 2, 5])} else {second.name}", 0, 0, None

    # Lists of bundles.

    def tags_literal(self):
        tags = self.of(TAG)
        if not tags:
            raise _Fallback
        self.shapes.add(LITERAL)
        items = [self.take(tags).name for _ in range(self.rng.randint(1, 3))]
        return f"[{', '.join(items)}]", len(items), 0, None

    def tags_of_holder(self):
        holder = self.one(HOLDER)
        self.shapes.add(HOLDER_FIELD)
        return f"{holder.name}.tags", 0, 0, None

    def tags_of_world(self):
        bag = self.one(BAG)
        self.through_world(WORLD_FIELD)
        return f"{bag.name}.tags", bag.fields.get("tags", 0), 0, None

    def tags_of_helper(self):
        first, second = self.one(TAG), self.one(TAG)
        self.shapes.add(HELPER_MAKES)
        return f"tags_of({first.name}, {second.name})", 2, 0, None

    def tagss_literal(self):
        lists = self.of(TAGS)
        if not lists:
            raise _Fallback
        self.shapes.add(LITERAL)
        items = [self.take(lists) for _ in range(self.rng.randint(1, 2))]
        return (f"[{', '.join(item.name for item in items)}]", len(items),
                min(item.size for item in items), None)

    # Lists of Ints.

    def row_literal(self):
        self.shapes.add(LITERAL)
        return self.pick(["[x, 1]", "[x]", "[3, x, 1]"]), 1, 0, None

    def row_chosen(self):
        rows = self.one(ROWS, size=1)
        self.shapes.add(CHOICE)
        return f"default_rng(x).choice({rows.name})", 0, 0, None

    def crow_deep(self):
        cube = self.one(CUBE, size=1, inner=1)
        self.shapes.add(DEEP_INDEX)
        return f"{cube.name}[{self.index(cube)}][0]", 0, 0, None

    def crow_of_const(self):
        holders = self.of(SHEET) + self.of(CELL) + self.of(BOOK)
        if not holders:
            raise _Fallback
        holder = self.take(holders)
        self.shapes.add(CONST_FIELD)
        if holder.type == CELL:
            return f"{holder.name}.row", 0, 0, None
        prefix = f"{holder.name}.sheet" if holder.type == BOOK else holder.name
        if self.chance(0.5):
            return f"{prefix}.cell.row", 0, 0, None
        if holder.fields.get("rows", 0) == 0:
            raise _Fallback
        self.shapes.add(INDEX)
        return f"{prefix}.rows[{self.pick(['0', '-1'])}]", 0, 0, None

    def crow_of_world(self):
        lot = self.one(LOT)
        self.through_world(WORLD_FIELD)
        if self.chance(0.5) and lot.fields.get("grid", 0) > 0:
            self.shapes.add(INDEX)
            return f"{lot.name}.grid[{self.pick(['0', '-1'])}]", 0, 0, None
        return f"{lot.name}.row", 0, 0, None

    def crow_of_holder(self):
        holder = self.one(HOLDER)
        self.shapes.add(HOLDER_FIELD)
        return f"{holder.name}.row", 0, 0, None

    def crow_of_helper(self):
        if self.chance(0.5):
            grid = self.one(CROWS, size=1)
            self.shapes.add(HELPER_RETURNS)
            return f"first_row({grid.name})", 0, 0, None
        row = self.one(CROW)
        self.shapes.add(HELPER_RETURNS)
        return f"back_row({row.name})", row.size, 0, None

    def crow_crossed(self):
        grid, row = self.one(CROWS), self.one(CROW)
        self.through_world(WORLD_MADE, WORLD_FIELD)
        return f"Lot({grid.name}, {row.name}).row", row.size, 0, None

    # Lists of lists.

    def rows_literal(self):
        rows = self.of(ROW)
        self.shapes.add(LITERAL)
        items = [self.take(rows).name if rows and self.chance(0.7) else "[2]"
                 for _ in range(self.rng.randint(1, 3))]
        return f"[{', '.join(items)}]", len(items), 0, None

    def rows_joined(self):
        """`+` of a const list of lists and a list of lists, either way
        round."""
        grid, rows = self.one(CROWS), self.one(ROWS)
        self.draw(CONCAT, NEW_FROM_CONST)
        pair = [grid, rows] if self.chance(0.5) else [rows, grid]
        return (f"{pair[0].name} + {pair[1].name}", grid.size + rows.size,
                min(grid.inner, rows.inner), None)

    def rows_of_holder(self):
        holder = self.one(HOLDER)
        self.shapes.add(HOLDER_FIELD)
        return f"{holder.name}.rows", 0, 0, None

    def rows_of_helper(self):
        if self.chance(0.4):
            self.shapes.add(HELPER_MAKES)
            return "rows_of(x)", 2, 1, None
        if self.chance(0.5):
            grid = self.one(CROWS)
            self.draw(HELPER_SORTS, NEW_FROM_CONST)
            return f"sorted_rows({grid.name})", grid.size, grid.inner, None
        rows = self.one(ROWS)
        self.shapes.add(HELPER_RETURNS)
        return f"back_rows({rows.name})", rows.size, rows.inner, None

    # Const lists of lists.

    def crows_literal(self):
        rows = self.of(CROW)
        self.shapes.add(CONST_LITERAL)
        items = [self.take(rows) if rows and self.chance(0.7) else None
                 for _ in range(self.rng.randint(1, 3))]
        texts = [item.name if item else "[2]" for item in items]
        return (f"[{', '.join(texts)}]", len(items),
                min(item.size if item else 1 for item in items), None)

    def crows_of_world(self):
        lot = self.one(LOT)
        self.through_world(WORLD_FIELD)
        return f"{lot.name}.grid", lot.fields.get("grid", 0), 0, None

    def crows_of_const(self):
        found = self.of(SHEET) + self.of(BOOK)
        if not found:
            raise _Fallback
        sheet = self.take(found)
        self.shapes.add(CONST_FIELD)
        prefix = f"{sheet.name}.sheet" if sheet.type == BOOK else sheet.name
        return f"{prefix}.rows", sheet.fields.get("rows", 0), 0, None

    def crows_of_helper(self):
        helper = self.pick([HELPER_MAKES, HELPER_RETURNS, RECURSION, RECURSIVE_CROSSING])
        if helper == HELPER_MAKES:
            self.draw(helper, CONST_OF_HELPER)
            return "grid_of(x)", 2, 1, None
        grid = self.one(CROWS)
        self.shapes.add(helper)
        self.crossing |= helper == RECURSIVE_CROSSING
        if helper == HELPER_RETURNS:
            return f"back_grid({grid.name})", grid.size, grid.inner, None
        name = "deep_grid" if helper == RECURSION else "hop_grid"
        return f"{name}({grid.name}, {self.pick([0, 1, 2])})", grid.size, grid.inner, None

    def crows_crossed(self):
        grid, row = self.one(CROWS), self.one(CROW)
        self.through_world(WORLD_MADE, WORLD_FIELD)
        return f"Lot({grid.name}, {row.name}).grid", grid.size, grid.inner, None

    def cube_literal(self):
        grids = self.of(CROWS)
        if not grids:
            raise _Fallback
        self.shapes.add(CONST_LITERAL)
        items = [self.take(grids) for _ in range(self.rng.randint(1, 2))]
        return (f"[{', '.join(item.name for item in items)}]", len(items),
                min(item.size for item in items), None)

    def cube_of_world(self):
        stack = self.one(STACK)
        self.through_world(WORLD_FIELD)
        return f"{stack.name}.cube", stack.fields.get("cube", 0), 0, None

    # Operations on any list.

    def list_copied(self, kind):
        """A slice, copy, concatenation, repetition or `sorted()` of a list
        of `kind`, which makes a changeable list of what it holds."""
        def produce():
            source = self.one(kind)
            shapes = [SLICE, COPY, CONCAT, REPEAT] + ([SORTED] if kind in ORDERED else [])
            shape = self.pick(shapes)
            self.draw(shape, *([NEW_FROM_CONST] if kind in (CROWS, CUBE) else []))
            name, size, inner = source.name, source.size, source.inner
            if shape == SLICE:
                return f"{name}[:]", size, inner, None
            if shape == COPY:
                return f"{name}.copy()", size, inner, None
            if shape == REPEAT:
                return f"{name} * 2", size * 2, inner, None
            if shape == SORTED:
                return f"sorted({name})", size, inner, None
            others = [v for v in self.of(CHANGEABLE[kind]) if v is not source]
            if others and self.chance(0.5):
                other = self.take(others)
                return (f"{name} + {other.name}", size + other.size, min(inner, other.inner),
                        None)
            extra = {TAG: None, INT: "[2]", ROW: "[[2]]", CROW: "[[2]]", TAGS: None}
            element = ELEMENT[kind]
            if element == TAG:
                tag = self.one(TAG)
                return f"{name} + [{tag.name}]", size + 1, inner, None
            if element == TAGS:
                return f"{name} + [[]]", size + 1, 0, None
            return f"{name} + {extra[element]}", size + 1, min(inner, 1), None
        return produce

    def cloned(self, kind):
        """A clone of a value of `kind`: a deep copy made here, which holds
        nothing of the original but what a const object holds."""
        def produce():
            source = self.one(kind)
            self.draw(CLONE)
            return f"clone({source.name})", source.size, source.inner, dict(source.fields)
        return produce

    def list_indexed(self, kind):
        def produce():
            source = self.one(kind, size=1)
            self.shapes.add(INDEX)
            return f"{source.name}[{self.index(source)}]", source.inner, 0, None
        return produce

    def list_popped(self, kind):
        def produce():
            sources = [v for v in self.of(kind, size=1) if not v.held and v.name.isidentifier()]
            if not sources:
                raise _Fallback
            source = self.take(sources)
            self.shapes.add(POP)
            source.size -= 1
            return f"{source.name}.pop()", source.inner, 0, None
        return produce

    def heap_popped(self):
        rows = [v for v in self.of(ROWS, size=1) if not v.held]
        if not rows:
            raise _Fallback
        source = self.take(rows)
        self.shapes.add(HEAP)
        source.size -= 1
        return f"heapq.heappop({source.name})", source.inner, 0, None

    # Const objects.

    def cell_made(self):
        if self.chance(0.5):
            row = self.one(CROW)
            self.shapes.add(CONST_MADE)
            return f"Cell({row.name})", 0, 0, None
        found = self.of(SHEET) + self.of(LOT)
        if not found:
            raise _Fallback
        source = self.take(found)
        self.shapes.add(CONST_CHAIN)
        if source.type == LOT:
            self.through_world(WORLD_FIELD)
            return f"Cell({source.name}.row)", 0, 0, None
        if source.fields.get("rows", 0) > 0 and self.chance(0.5):
            self.shapes.add(INDEX)
            return f"Cell({source.name}.rows[0])", 0, 0, None
        return f"Cell({source.name}.cell.row)", 0, 0, None

    def cell_of_sheet(self):
        sheet = self.one(SHEET)
        self.shapes.add(CONST_FIELD)
        return f"{sheet.name}.cell", 0, 0, None

    def sheet_made(self):
        grid, cell = self.one(CROWS), self.one(CELL)
        self.shapes.add(CONST_MADE)
        return f"Sheet({grid.name}, {cell.name})", 0, 0, {"rows": grid.size}

    def sheet_chained(self):
        found = self.of(SHEET) + self.of(LOT)
        if not found:
            raise _Fallback
        source = self.take(found)
        self.shapes.add(CONST_CHAIN)
        if source.type == LOT:
            self.through_world(WORLD_FIELD)
            return (f"Sheet({source.name}.grid, Cell({source.name}.row))", 0, 0,
                    {"rows": source.fields.get("grid", 0)})
        cell = self.take(self.of(CELL)) if self.of(CELL) else None
        cell_text = cell.name if cell else f"{source.name}.cell"
        return (f"Sheet({source.name}.rows, {cell_text})", 0, 0,
                {"rows": source.fields.get("rows", 0)})

    def sheet_of_book(self):
        book = self.one(BOOK)
        self.shapes.add(CONST_FIELD)
        return f"{book.name}.sheet", 0, 0, dict(book.fields)

    def sheet_built(self):
        grid, row = self.one(CROWS), self.one(CROW)
        self.shapes.add(HELPER_BUILDS)
        return f"sheet_of({grid.name}, {row.name})", 0, 0, {"rows": grid.size}

    def book_made(self):
        sheet = self.one(SHEET)
        self.shapes.add(CONST_NESTED)
        return f"Book({sheet.name}, {self.pick([1, 2])})", 0, 0, dict(sheet.fields)

    # Holders, packs and world objects.

    def holder_made(self):
        tag, tags, row, rows = self.one(TAG), self.one(TAGS), self.one(CROW), self.one(ROWS)
        self.shapes.add(HOLDER_MADE)
        tags.held = rows.held = True
        return f"Holder({tag.name}, {tags.name}, {row.name}, {rows.name})", 0, 0, None

    def pack_made(self):
        self.shapes.add(BUNDLE_MADE)
        return self.pick(["Pack(np.zeros(2), x)", "Pack(np.ones(3), 2)"]), 0, 0, None

    def pack_of_world(self):
        vault = self.one(VAULT)
        self.through_world(WORLD_FIELD)
        return f"{vault.name}.pack", 0, 0, None

    def box_made(self):
        first, second = self.one(TAG), self.one(TAG)
        if self.chance(0.3):
            self.shapes.add(HELPER_BUILDS)
            return f"open_box({first.name})", 0, 0, None
        self.shapes.add(WORLD_MADE)
        return f"Box({first.name}, {second.name})", 0, 0, None

    def bag_made(self):
        self.shapes.add(WORLD_MADE)
        return "Bag([])", 0, 0, {"tags": 0}

    def lot_made(self):
        grid, row = self.one(CROWS), self.one(CROW)
        if self.chance(0.3):
            self.shapes.add(HELPER_BUILDS)
            return f"open_lot({grid.name}, {row.name})", 0, 0, {"grid": grid.size}
        self.shapes.add(WORLD_MADE)
        return f"Lot({grid.name}, {row.name})", 0, 0, {"grid": grid.size}

    def stack_made(self):
        self.shapes.add(WORLD_MADE)
        cubes = self.of(CUBE)
        if cubes and self.chance(0.7):
            cube = self.take(cubes)
            return f"Stack({cube.name})", 0, 0, {"cube": cube.size}
        return "Stack([])", 0, 0, {"cube": 0}

    def vault_made(self):
        pack = self.one(PACK)
        self.shapes.add(WORLD_MADE)
        return f"Vault({pack.name})", 0, 0, None

    # ---- Statements ----------------------------------------------------

    # The kinds a new name is given, weighted.
    BOUND = (TAG, TAG, TAG, TAGS, TAGS, TAGSS, ROW, ROW, CROW, CROW, CROW, ROWS, ROWS, ROWS,
             CROWS, CROWS, CROWS, CUBE, CELL, CELL, SHEET, SHEET, SHEET, BOOK, BOOK, HOLDER,
             HOLDER, PACK, BOX, BOX, BAG, BAG, LOT, LOT, LOT, STACK, VAULT, VAULT)

    def assignment(self):
        """A fresh name bound to a value of a kind drawn by weight, made from
        the values met."""
        for _ in range(4):
            kind = self.pick(self.BOUND)
            produced = self.attempt(lambda: self.produce(kind))
            if produced is not None:
                expression, size, inner, fields = produced[0]
                self.bind(expression, kind, size, inner, fields)
                return
        raise _Fallback

    def statement(self):
        """One statement drawn at random, by weight; an assignment where the
        values met allow none of a few draws."""
        writers, weights = zip(*[
            (self.assignment, 12), (self.append, 2), (self.extend, 1), (self.store_element, 1),
            (self.write_through, 2), (self.sort, 1), (self.heap, 1), (self.clear, 1),
            (self.augmented, 1), (self.holder_store, 1.5), (self.world_call, 5), (self.loop, 2.5),
            (self.carried, 1), (self.branch, 1), (self.optional, 0.5), (self.array_write, 0.5),
            (self.cloned_into, 0.5)])
        for _ in range(6):
            self.reading, self.crossing = set(), False
            if self.attempt(self.rng.choices(writers, weights)[0]) is not None:
                return
        self.reading, self.crossing = set(), False
        self.attempt(self.assignment)

    def stored(self, target):
        """`target` now holds what the statement read too."""
        target.origins |= frozenset(self.reading)
        target.crossed |= self.crossing

    def append(self):
        kind = self.pick([TAGS, TAGS, ROWS, ROW, TAGSS])
        target = self.one(kind)
        element = self.one(ELEMENT[kind]) if ELEMENT[kind] != INT else None
        item = element.name if element else "x"
        if kind == TAGS and self.chance(0.3):
            self.shapes.add(HELPER_STORES)
            self.emit(f"push_tag({target.name}, {item})")
        elif kind == ROWS and self.chance(0.3):
            self.shapes.add(HELPER_STORES)
            self.emit(f"push_row({target.name}, {item})")
        else:
            self.shapes.add(APPEND)
            self.emit(f"{target.name}.append({item})")
        if element is not None:
            element.held = True
        target.size += 1
        self.stored(target)

    def extend(self):
        kind = self.pick([TAGS, ROWS, ROW])
        target = self.one(kind)
        source = self.one(kind)
        if self.chance(0.3):
            self.shapes.add(AUGMENTED)
            self.emit(f"{target.name} += {source.name}")
        else:
            self.shapes.add(EXTEND)
            self.emit(f"{target.name}.extend({source.name})")
        target.size += source.size
        self.stored(target)

    def cloned_into(self):
        """A list or a holder met before overwritten in place to equal a
        deep copy of another (or of itself): its own object, and its parts
        where their structure matches, which hold nothing of the other but
        what a const object holds."""
        kind = self.pick([TAGS, ROWS, HOLDER])
        source = self.one(kind)
        target = self.one(kind)
        self.draw(CLONE_INTO)
        self.emit(f"clone_into({source.name}, {target.name})")
        target.size, target.inner = source.size, source.inner
        target.fields = dict(source.fields)
        self.stored(target)

    def store_element(self):
        kind = self.pick([TAGS, ROWS])
        target = self.one(kind, size=1)
        element = self.one(ELEMENT[kind])
        self.shapes.add(STORE_ELEMENT)
        self.emit(f"{target.name}[{self.index(target)}] = {element.name}")
        element.held = True
        self.stored(target)

    def write_through(self):
        """An append to a list that another list, a holder or a sort of a
        const list holds: the write reaches what the other names see."""
        self.shapes.add(WRITE_THROUGH)
        choices = []
        rows = self.of(ROWS, size=1)
        if rows:
            choices.append(lambda: f"{self.take(rows).name}[0].append(x)")
        grids = self.of(CROWS, size=1)
        if grids:
            grid = self.take(grids)
            choices.append(lambda: self.sorted_write(grid))
        holders = self.of(HOLDER)
        if holders:
            choices.append(lambda: f"{self.take(holders).name}.tags.append("
                                   f"{self.take(self.of(TAG)).name})")
        if not choices:
            raise _Fallback
        self.emit(self.pick(choices)())

    def sorted_write(self, grid):
        shape = self.pick([SORTED, SLICE, COPY])
        self.draw(shape, NEW_FROM_CONST)
        made = {SORTED: f"sorted({grid.name})", SLICE: f"{grid.name}[:]",
                COPY: f"{grid.name}.copy()"}[shape]
        return f"{made}[0].append(9)"

    def sort(self):
        rows = self.one(ROWS)
        self.shapes.add(SORT)
        self.emit(f"{rows.name}.sort()")

    def heap(self):
        rows = self.one(ROWS)
        self.shapes.add(HEAP)
        if self.chance(0.5):
            self.emit(f"heapq.heapify({rows.name})")
            return
        row = self.one(ROW)
        self.emit(f"heapq.heappush({rows.name}, {row.name})")
        row.held = True
        rows.size += 1
        self.stored(rows)

    def clear(self):
        lists = [v for v in self.of(TAGS) + self.of(ROWS) if not v.held]
        if not lists:
            raise _Fallback
        target = self.take(lists)
        self.shapes.add(CLEAR)
        self.emit(f"{target.name}.clear()")
        target.size = 0

    def augmented(self):
        found = self.of(TAGS) + self.of(ROWS)
        if not found:
            raise _Fallback
        target = self.take(found)
        self.shapes.add(AUGMENTED)
        self.emit(f"{target.name} *= 2")
        target.size *= 2

    def holder_store(self):
        holder = self.one(HOLDER)
        field, kind = self.pick([("tag", TAG), ("tag", TAG), ("tags", TAGS), ("row", CROW),
                                 ("rows", ROWS)])
        value = self.one(kind)
        if field == "tag" and self.chance(0.4):
            self.shapes.add(HELPER_STORES)
            self.emit(f"stash({holder.name}, {value.name})")
        else:
            self.shapes.add(HOLDER_STORE)
            self.emit(f"{holder.name}.{field} = {value.name}")
        value.held = True
        self.stored(holder)

    def world_call(self):
        """A world method's call, a flush, and its result added in."""
        worlds = [v for v in self.values if v.type in WORLDS]
        if not worlds:
            raise _Fallback
        world = self.take(worlds)
        name = world.name
        if world.type == BOX:
            call = self.pick([
                (WORLD_KEEPS, lambda: f"{name}.put({self.one(TAG).name})"),
                (WORLD_OWN_FIELDS, lambda: f"{name}.swap()"),
                (WORLD_TESTS, lambda: f"{name}.has({self.one(TAG).name})"),
                (WORLD_SELF_CALL, lambda: f"{name}.renew({self.one(TAG).name})"),
                (WORLD_OWN_TEST, lambda: f"{name}.same()")])
        elif world.type == BAG:
            def add():
                tag = self.one(TAG)
                world.fields["tags"] = world.fields.get("tags", 0) + 1
                return f"{name}.add({tag.name})"
            call = self.pick([(WORLD_APPENDS, add), (WORLD_APPENDS, add),
                              (WORLD_TESTS, lambda: f"{name}.has({self.one(TAG).name})"),
                              (WORLD_OWN_TEST, lambda: f"{name}.ends()")])
        elif world.type == LOT:
            def keep():
                grid = self.one(CROWS)
                world.fields["grid"] = grid.size
                return f"{name}.keep({grid.name})"
            call = self.pick([
                (WORLD_KEEPS, keep),
                (WORLD_KEEPS, lambda: f"{name}.keep_row({self.one(CROW).name})"),
                (WORLD_OWN_FIELDS, lambda: f"{name}.first()"),
                (WORLD_SELF_CALL, lambda: f"{name}.settle()"),
                (WORLD_TESTS, lambda: f"{name}.holds({self.one(CROW).name})"),
                (WORLD_OWN_TEST, lambda: f"{name}.same()")])
        elif world.type == STACK:
            def keep_cube():
                cube = self.one(CUBE)
                world.fields["cube"] = cube.size
                return f"{name}.keep({cube.name})"
            call = (WORLD_KEEPS, keep_cube)
        else:
            call = self.pick([(WORLD_KEEPS, lambda: f"{name}.put({self.one(PACK).name})"),
                              (ARRAY_WRITE, lambda: f"{name}.bump()"),
                              (WORLD_ARRAY, lambda: f"{name}.data()")])
        shape, text = call
        twice = shape in (WORLD_KEEPS, WORLD_APPENDS) and self.chance(0.3)
        if (twice and world.type == BOX and HANDED_BACK_TWICE not in self.withheld
                and self.chance(0.6)):
            # What the world holds, read into a variable.
            self.through_world(WORLD_FIELD)
            held = self.bind(f"{name}.tag", TAG)
            text = lambda: f"{name}.put({self.take([held]).name})"
        receiver_crossed, self.crossing = self.crossing, False
        text = text()
        argument_crossed = self.crossing
        self.crossing |= receiver_crossed
        if twice and argument_crossed:
            # The value handed twice may be one that a world holds.
            twice = HANDED_BACK_TWICE not in self.withheld
            if twice:
                self.shapes.add(HANDED_BACK_TWICE)
        self.shapes.add(shape)
        self.stored(world)
        result = self.fresh("k")
        self.emit(f"{result} = {text}")
        if twice:
            # The same value handed again while the first call may be
            # pending: what it holds is the world's until the flush.
            self.shapes.add(CALLED_TWICE)
            again = self.fresh("k")
            self.emit(f"{again} = {text}", "sync_worlds()", f"n += {again}")
        else:
            self.emit("sync_worlds()")
        if shape == WORLD_ARRAY:
            self.observe_test(f"{result}[0] > 0.5")
        elif shape in (WORLD_TESTS, WORLD_OWN_TEST) or ".renew(" in text:
            self.observe_test(result)
        else:
            self.emit(f"n += {result}")

    def array_write(self):
        pack = self.one(PACK)
        self.shapes.add(ARRAY_WRITE)
        self.emit(f"{pack.name}.data[0] += 1.0")

    # Control flow.

    def loop(self):
        """A loop over a list whose rounds append each element, test it,
        write through it, or cross with it."""
        kind = self.pick([TAGS, TAGS, ROWS, CROWS, TAGSS, CUBE])
        source = self.one(kind)
        element = ELEMENT[kind]
        shape = self.pick([FOR_EACH, FOR_EACH, FOR_INDEX, ENUMERATE, WHILE])
        self.shapes.add(shape)
        item = self.fresh("u")
        # A list of the elements, where their kind has a changeable list.
        out_kind = {TAG: TAGS, ROW: ROWS, TAGS: TAGSS}.get(element)
        out = None
        if out_kind is not None and self.chance(0.6):
            out = self.fresh("out")
            self.emit(f"{out}: {out_kind} = []")
        if shape == FOR_EACH:
            self.emit(f"for {item} in {source.name}:")
        elif shape == FOR_INDEX:
            self.emit(f"for i in range(len({source.name})):")
            self.emit(f"    {item} = {source.name}[i]")
        elif shape == ENUMERATE:
            self.emit(f"for i, {item} in enumerate({source.name}):")
        else:
            counter = self.fresh("j")
            self.emit(f"{counter} = 0", f"while {counter} < len({source.name}):")
            self.emit(f"    {item} = {source.name}[{counter}]", f"    {counter} += 1")
        self.indent += "    "
        # The element, while the loop runs.
        value = _Value(item, element, origins=source.origins, crossed=source.crossed)
        self.values.append(value)
        try:
            if out is not None:
                self.emit(f"{out}.append({item})")
            body = self.pick(["test", "write", "cross", "bind"])
            if body == "test" or (body == "write" and element not in (ROW, TAGS)):
                self.observe(value)
            elif body == "write":
                self.shapes.add(WRITE_THROUGH if element == ROW else APPEND)
                if element == ROW:
                    self.emit(f"{item}.append(x)")
                else:
                    self.emit(f"{item}.append({self.one(TAG).name})")
            elif body == "cross":
                self.cross_in_loop(value)
            else:
                self.emit("n += 1" if element == INT else f"n += {self.measure(value)}")
        finally:
            self.values.remove(value)
            self.indent = self.indent[:-4]
        if out is not None:
            self.values.append(_Value(out, out_kind, size=source.size, origins=source.origins,
                                      crossed=source.crossed))

    def measure(self, value):
        """An Int that the value gives: its length for a list, else a field."""
        if value.type in ELEMENT:
            return f"len({value.name})"
        return f"{value.name}.n" if value.type == TAG else "1"

    def cross_in_loop(self, value):
        """A crossing in a loop's round: a world object made on the element,
        or a world call given it."""
        if value.type == TAG:
            boxes = self.of(BOX) + self.of(BAG)
            if boxes and self.chance(0.5):
                world = self.take(boxes)
                method = "put" if world.type == BOX else "add"
                if world.type == BAG:
                    world.fields["tags"] = world.fields.get("tags", 0) + 1
                self.shapes.add(WORLD_KEEPS if world.type == BOX else WORLD_APPENDS)
                result = self.fresh("k")
                self.emit(f"{result} = {world.name}.{method}({value.name})", "sync_worlds()",
                          f"n += {result}")
                return
            self.through_world(WORLD_MADE, WORLD_FIELD)
            self.emit(f"n += Box({value.name}, {value.name}).tag.n")
            return
        if value.type == CROW:
            self.through_world(WORLD_MADE, WORLD_FIELD)
            grid = self.one(CROWS)
            self.emit(f"n += len(Lot({grid.name}, {value.name}).row)")
            return
        if value.type == CROWS:
            self.through_world(WORLD_MADE, WORLD_FIELD)
            self.emit(f"n += len(Lot({value.name}, [0]).grid)")
            return
        self.emit(f"n += {self.measure(value)}")

    def carried(self):
        """A value carried round two or three rounds, each round taking it
        through a crossing, a helper or a list."""
        kind = self.pick([TAG, TAG, CROW, CROWS])
        start = self.one(kind)
        self.shapes.add(CARRIED)
        name = self.fresh("v")
        annotation = f": {kind}" if kind in (CROW, CROWS) else ""
        self.emit(f"{name}{annotation} = {start.name}",
                  f"for k in range({self.pick([2, 3])}):")
        if kind == TAG:
            step, shape = self.pick([
                (f"Box({name}, {name}).tag", WORLD_MADE),
                (f"back_tag({name})", HELPER_RETURNS),
                (f"[{name}, {start.name}][0]", LITERAL),
                (f"hop_tag({name}, 1)", RECURSIVE_CROSSING)])
        elif kind == CROW:
            step, shape = self.pick([
                (f"Lot([{name}], {name}).row", WORLD_MADE),
                (f"back_row({name})", HELPER_RETURNS),
                (f"Cell({name}).row", CONST_MADE)])
        else:
            step, shape = self.pick([
                (f"Lot({name}, [0]).grid", WORLD_MADE),
                (f"hop_grid({name}, 1)", RECURSIVE_CROSSING),
                (f"Sheet({name}, Cell([1])).rows", CONST_MADE)])
        self.shapes.add(shape)
        if shape == WORLD_MADE:
            self.through_world(WORLD_FIELD)
        self.emit(f"    {name} = {step}")
        self.values.append(_Value(name, kind, start.size, start.inner, origins=start.origins,
                                  crossed=start.crossed or shape in (WORLD_MADE,
                                                                     RECURSIVE_CROSSING)))

    def branch(self):
        """A value chosen by an `if` on `x`: two or three arms, each a value
        of one kind."""
        kind = self.pick([TAG, TAG, TAGS, CROW, CROWS, ROWS])
        first = self.one(kind)
        self.shapes.add(BRANCH)
        name = self.fresh("v")
        annotation = f": {kind}" if kind in (CROW, CROWS) else ""
        self.emit(f"{name}{annotation} = {first.name}")
        sizes, inners = [first.size], [first.inner]
        bounds = sorted(self.rng.sample([5, 1, 0, -2], self.rng.randint(1, 2)), reverse=True)
        heads = [f"if x > {bounds[0]}:", *(f"elif x > {b}:" for b in bounds[1:])]
        if self.chance(0.5):
            heads.append("else:")
        for head in heads:
            expression, size, inner, _ = self.produce(kind)
            sizes.append(size)
            inners.append(inner)
            self.emit(head, f"    {name} = {expression}")
        self.values.append(_Value(name, kind, min(sizes), min(inners), held=True,
                                  origins=first.origins | frozenset(self.reading),
                                  crossed=first.crossed or self.crossing))

    def optional(self):
        """A bundle in a variable that may be None, set in a branch, then
        narrowed (the language has no list that may be None)."""
        kind = TAG
        value = self.one(kind)
        self.shapes.add(OPTIONAL)
        name = self.fresh("o")
        other = self.one(kind)
        self.emit(f"{name}: {kind} | None = None", f"if x > {self.pick([0, 3])}:",
                  f"    {name} = {value.name}")
        chosen = self.fresh("v")
        self.emit(f"{chosen} = {other.name}", f"if {name} is not None:",
                  f"    {chosen} = {name}")
        self.values.append(_Value(chosen, kind, min(value.size, other.size), held=True,
                                  origins=value.origins | other.origins,
                                  crossed=value.crossed or other.crossed))

    # ---- Observations --------------------------------------------------

    def observe_test(self, test):
        self.emit(f"if {test}:", f"    n += {self.bit}")
        self.bit *= 2

    def observation(self):
        """An identity test of two values of one kind, or a length or sum."""
        if self.chance(0.2):
            self.measured()
            return
        worlds = [v for v in self.values if v.type in (BOX, BAG, LOT, STACK)]
        if worlds and self.chance(0.35):
            self.observe(self.read_of_world(self.take(worlds)))
            return
        crossed = [v for v in self.values if v.crossed and v.type in COMPARED]
        if crossed and self.chance(0.6):
            self.observe(self.take(crossed))
            return
        # A kind of which two values are met, where there is one.
        paired = [kind for kind in COMPARED
                  if len([v for v in self.values if v.type in KIN.get(kind, (kind,))]) > 1]
        kind = self.pick(paired or [TAG])
        self.observe(self.one(kind))

    def read_of_world(self, world):
        """A value that a world object holds, read where it is compared."""
        self.through_world(WORLD_FIELD)
        fields = world.fields
        if world.type == BOX:
            read = (f"{world.name}.{self.pick(['tag', 'spare'])}", TAG)
        elif world.type == BAG:
            read = ((f"{world.name}.tags[{self.pick(['0', '-1'])}]", TAG)
                    if fields.get("tags", 0) > 0 else (f"{world.name}.tags", TAGS))
        elif world.type == LOT:
            read = self.pick([(f"{world.name}.row", CROW), (f"{world.name}.grid", CROWS)]
                             + [(f"{world.name}.grid[{self.pick(['0', '-1'])}]", CROW)] * 2
                             * (fields.get("grid", 0) > 0))
        else:
            read = ((f"{world.name}.cube[0]", CROWS) if fields.get("cube", 0) > 0
                    else (f"{world.name}.cube", CUBE))
        return _Value(read[0], read[1], origins=world.origins, crossed=True)

    def related(self, value, candidates):
        """One of `candidates`, mostly one that shares an origin with
        `value`, and for a value that a world may have copied, mostly one
        that no world did (what it may be a copy of)."""
        kin = [v for v in candidates if v.origins & value.origins]
        originals = [v for v in kin if value.crossed and not v.crossed]
        if originals and self.chance(0.6):
            return self.pick(originals)
        return self.pick(kin if kin and self.chance(0.8) else candidates)

    def observe(self, value):
        """An identity test of `value` against another value of its kind, or
        of its kin (a list and a const list of the same elements), or a list
        of them; mostly one of the same origin."""
        kind = value.type
        kin = KIN.get(kind, (kind,))
        others = [v for v in self.values if v.type in kin and v is not value]
        # Or an element, read where it is compared, of a list of its kin.
        holders = [v for v in self.values
                   if ELEMENT.get(v.type) in kin and v.size > 0 and v is not value]
        if holders and self.chance(0.3):
            holder = self.related(value, holders)
            self.shapes.add(INDEX)
            others = [_Value(f"{holder.name}[{self.index(holder)}]", ELEMENT[holder.type],
                             origins=holder.origins, crossed=holder.crossed)]
        other = self.related(value, others or [value])
        forms = [IS, IS, IS_NOT, EQ, NE]
        lists = [v for holding in HOLDING.get(kind, ()) for v in self.of(holding)]
        if lists:
            forms += [IN, IN, NOT_IN]
        if kind == TAG:
            forms += [HELPER_TESTS, HELPER_TESTS]
            if self.of(HOLDER):
                forms.append(GENERATED_EQ)
        if kind == CROW and other.type == CROW:
            forms.append(HELPER_TESTS)
        form = self.pick(forms)
        self.shapes.add(form)
        left, right = (value.name, other.name) if self.chance(0.5) else (other.name, value.name)
        if form in (IS, IS_NOT, EQ, NE):
            test = f"{left} {form} {right}"
        elif form in (IN, NOT_IN):
            test = f"{value.name} {form} {self.related(value, lists).name}"
        elif form == GENERATED_EQ:
            holder = self.related(value, self.of(HOLDER)).name
            test = f"Holder({left}, {holder}.tags, {holder}.row, {holder}.rows) == {holder}"
        elif kind == TAG and lists and self.chance(0.4):
            test = f"has_tag({self.related(value, lists).name}, {value.name})"
        else:
            test = f"same_{'tag' if kind == TAG else 'row'}({left}, {right})"
        self.observe_test(test)

    def measured(self):
        """The length of a list (or of its first element), or the sum, min
        or max of a list of Ints, added in."""
        self.shapes.add(LENGTH)
        lists = [v for v in self.values if v.type in ELEMENT]
        if not lists:
            raise _Fallback
        value = self.pick(lists)
        if value.type in (ROW, CROW) and value.size > 0 and self.chance(0.5):
            self.shapes.add(MIN_MAX)
            self.emit(f"n += {self.pick(['min', 'max', 'sum'])}({value.name})")
        elif value.type in (ROWS, CROWS) and value.inner > 0 and self.chance(0.4):
            self.shapes.add(DEEP_INDEX)
            self.emit(f"n += {value.name}[{self.index(value)}][0]")
        elif value.type in (ROWS, CROWS, TAGSS, CUBE) and value.size > 0 and self.chance(0.6):
            self.emit(f"n += len({value.name}[0])")
        else:
            self.emit(f"n += len({value.name})")


def random_copies(rng, withheld=frozenset()):
    """One module: `COPIES_PRELUDE` and `f`, whose statements compose the
    operations on the values that a world boundary copies or shares, and
    which observes one to three times what a copy could change; none of the
    shapes `withheld` is written."""
    writer = _Writer(rng, frozenset(withheld))
    writer.emit("n = 0")
    writer.origins()
    observations = rng.randint(1, 3)
    statements = rng.randint(2, 8)
    # The observations but the last, after the first two statements.
    at = set(rng.sample(range(2, statements + observations - 1), observations - 1))
    for step in range(statements + observations - 1):
        if step in at:
            writer.attempt(writer.observation)
        else:
            writer.statement()
    writer.attempt(writer.observation)
    writer.emit("return n")
    source = COPIES_PRELUDE + "def f(x: int) -> int:\n" + "\n".join(writer.lines) + "\n"
    return CopyProgram(source, frozenset(writer.shapes))
