"""Pending reads: modules whose `f(x: int) -> int` makes a world call and
then reads, before and after the flush, what that call may change, for the
property that no read of what a pending call changes compiles: plain Python
runs the call at once, compiled code at the next `sync_worlds()`, and the
copy oracle runs it both ways (`copy_oracle.copies_made(module,
deferred=True)`); a program whose two runs differ must be refused at a
line, one that compiles must agree with both. Beside them, now and then,
two shapes of what a world boundary copies that the copy programs do not
draw: a const list three lists deep changed through a new list's lists,
and an alias reassigned in a loop, then crossed and tested by identity.

`random_reads(rng)` writes one module: a prelude made for it and `f`. The
prelude's world class `Bin` (fields `tag`, `cell: Cell`, `items:
list[Item]`, `g: Gauge`, `spare: Cell`) has a method `work(k)` whose code
writes one way (`WRITES`): a field of its own, of an object it holds or of
an element of its list stored, a field changed by `+=`, `clone_into` of a
new object into one it holds, of one of its fields into another and of a
list of new objects into its list, another class's method reached through
a field (`self.g.bump(k)`) or that class's operator method (`self.g[0] =
k`, `Gauge.__setitem__`), or nothing at all; and that code stands in one
place (`PLACES`): the method itself, a helper that it calls, a base class
whose method the world class inherits, or the method of a nested world
object (`Farm.work` calls `self.bin.work(k)`). `f` makes the object (and
now and then another, a holder of it and a list of both), makes the call
(`CALLS`: on the variable, through the holder, through the list, in a loop
over the list, in a host helper), and then reads (`TARGETS`: its own
field, a field of an object it holds, the length of its list, a field of
an element, a field of the other class's object) before the flush, by
every route (`READS`: directly, by a host helper for its caller, through a
name taken before the call, a holder, a list, a loop over the list,
another object of the class, the call's result itself), or writes there
itself (a store, a `clone_into`), and reads again after the flush, so that
what the call did shows. The reads of what the call does not write must
keep compiling, those of what it writes must be refused.

`ReadProgram.shapes` names what a module drew (`READ_SHAPES`).
"""

import dataclasses

from .drawing import Drawing

# ---- Shapes ----------------------------------------------------------------

# How the pending call's code writes.
OWN_STORE = "a store into a field of the world object"
HELD_STORE = "a store into a field of an object it holds"
ELEMENT_STORE = "a store into a field of an element of its list"
AUGMENTED = "a field changed by +="
CLONE_INTO = "clone_into of a new object into an object it holds"
CLONE_INTO_FIELD = "clone_into of one of its fields into another"
CLONE_INTO_LIST = "clone_into of a list of new objects into its list"
OTHER_METHOD = "another class's method reached through a field"
OPERATOR_METHOD = "another class's operator method reached through a field"
WRITES_NOTHING = "a world method that writes nothing"
WRITES = (OWN_STORE, HELD_STORE, ELEMENT_STORE, AUGMENTED, CLONE_INTO, CLONE_INTO_FIELD,
          CLONE_INTO_LIST, OTHER_METHOD, OPERATOR_METHOD, WRITES_NOTHING)
# Where that code stands.
IN_THE_METHOD = "written in the world method itself"
IN_A_HELPER = "written in a helper that the world method calls"
INHERITED = "written in a method that the world class inherits"
NESTED_WORLD = "written by a nested world object's method"
PLACES = (IN_THE_METHOD, IN_A_HELPER, INHERITED, NESTED_WORLD)
# How the host makes the call.
CALLED_ON_A_VARIABLE = "the call made on a variable"
CALLED_THROUGH_A_HOLDER = "the call made through a holder"
CALLED_THROUGH_A_LIST = "the call made through a list of world objects"
CALLED_IN_A_LOOP = "the calls made in a loop over a list of world objects"
CALLED_BY_A_HELPER = "the call made by a host helper"
CALLS = (CALLED_ON_A_VARIABLE, CALLED_THROUGH_A_HOLDER, CALLED_THROUGH_A_LIST, CALLED_IN_A_LOOP,
         CALLED_BY_A_HELPER)
# What is read.
OWN_FIELD = "its own field read"
HELD_FIELD = "a field of an object it holds read"
LIST_LENGTH = "the length of its list read"
ELEMENT_FIELD = "a field of an element of its list read"
OTHER_CLASS_FIELD = "a field of the other class's object read"
TARGETS = (OWN_FIELD, HELD_FIELD, LIST_LENGTH, ELEMENT_FIELD, OTHER_CLASS_FIELD)
# Where and by what route.
READ_BEFORE = "a read before the flush"
READ_AFTER = "a read after the flush"
READ_BY_A_HELPER = "a read by a host helper for its caller, before the flush"
READ_THROUGH_A_NAME = "a read before the flush through a name taken before the call"
READ_THROUGH_A_HOLDER = "a read through a holder"
READ_THROUGH_A_LIST = "a read through a list of world objects"
READ_IN_A_LOOP = "a read in a loop over a list of world objects"
READ_ANOTHER_OBJECT = "a read of another object of the class"
RESULT_BEFORE = "the call's result read before the flush"
HOST_STORE = "the host's own store into what the call holds, before the flush"
HOST_CLONE_INTO = "the host's own clone_into into what the call holds, before the flush"
READS = (READ_BEFORE, READ_AFTER, READ_BY_A_HELPER, READ_THROUGH_A_NAME, READ_THROUGH_A_HOLDER,
         READ_THROUGH_A_LIST, READ_IN_A_LOOP, READ_ANOTHER_OBJECT, RESULT_BEFORE, HOST_STORE,
         HOST_CLONE_INTO)
# A const list three lists deep, crossed into a world whose method reads it,
# and changed through the lists of a new list made of it.
CUBE = "a const list three lists deep changed through a new list made of it"
CUBE_SLICE = "the new list made by a full slice"
CUBE_COPY = "the new list made by .copy()"
CUBE_DEEP_APPEND = "an append two lists deep"
CUBE_DEEP_STORE = "an element stored two lists deep"
CUBE_APPEND = "an append one list deep"
CUBE_OWN_APPEND = "an append to the new list itself"
CUBE_CROSSED_AFTER = "the const list crossed after the change"
CUBES = (CUBE, CUBE_SLICE, CUBE_COPY, CUBE_DEEP_APPEND, CUBE_DEEP_STORE, CUBE_APPEND,
         CUBE_OWN_APPEND, CUBE_CROSSED_AFTER)
# A name reassigned in a loop's rounds beside another that it is assigned
# to, both then handed to one crossing, whose two copies are compared.
ALIAS = "an alias reassigned in a loop, then crossed and tested by identity"
ALIAS_BEFORE = "the alias assigned before the name is reassigned in the round"
ALIAS_SOME_ROUNDS = "the alias assigned in some rounds"
ALIAS_FRESH_COPY = "the name reassigned to a copy made in the round"
ALIAS_BY_A_METHOD = "the two handed to a world method"
ALIASES = (ALIAS, ALIAS_BEFORE, ALIAS_SOME_ROUNDS, ALIAS_FRESH_COPY, ALIAS_BY_A_METHOD)

READ_SHAPES = frozenset(WRITES + PLACES + CALLS + TARGETS + READS + CUBES + ALIASES)


@dataclasses.dataclass(frozen=True)
class ReadProgram:
    """One module of `random_reads`: its source and the shapes it drew
    (`READ_SHAPES`)."""

    source: str
    shapes: frozenset


# ---- The prelude -------------------------------------------------------------

HEAD = '''\
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import (ConstList, clone, clone_into, separate_world_class,
                                sync_worlds)


@dataclass
class Item:
    v: int


@dataclass
class Cell:
    v: int
    hits: int


@dataclass
class Gauge:
    size: int
    mark: int

    def bump(self, k: int) -> None:
        self.size += k + 3

    def __setitem__(self, i: int, k: int) -> None:
        self.size = i + k + 3
'''

FIELDS = '''\
    tag: int
    cell: Cell
    items: list[Item]
    g: Gauge
    spare: Cell
'''

# The code of each way of writing, on the world object `{s}`.
WRITE_CODE = {
    OWN_STORE: ["{s}.tag = k + 3"],
    HELD_STORE: ["{s}.cell.hits = k + 3", "{s}.spare.v = k + 3"],
    ELEMENT_STORE: ["{s}.items[0].v = k + 3", "{s}.items[-1].v = k + 3"],
    AUGMENTED: ["{s}.tag += 3", "{s}.cell.hits += k + 3", "{s}.g.mark += k + 3"],
    CLONE_INTO: ["clone_into(Cell(k + 5, k + 3), {s}.cell)"],
    CLONE_INTO_FIELD: ["clone_into({s}.spare, {s}.cell)"],
    CLONE_INTO_LIST: ["clone_into([Item(k + 3)], {s}.items)",
                      "clone_into([Item(k + 3), Item(k + 4)], {s}.items)"],
    OTHER_METHOD: ["{s}.g.bump(k)"],
    OPERATOR_METHOD: ["{s}.g[0] = k"],
    WRITES_NOTHING: ["m = k + {s}.tag + {s}.cell.hits"],
}


WORLD_CLASS = """\
@separate_world_class
@dataclass
class Bin:
{fields}
{method}"""

METHOD = """\
    def work(self, k: int) -> int:
        {code}
        return k + 1
"""

IN_HELPER = """\
def rework(b: Bin, k: int) -> None:
    {code}
"""

INHERITING = """\
@dataclass
class Base:
{fields}
{method}

@separate_world_class
@dataclass
class Bin(Base):
    def look(self) -> int:
        return self.tag
"""

FARM = """\
@separate_world_class
@dataclass
class Farm:
    bin: Bin
    tag: int

    def work(self, k: int) -> int:
        self.bin.work(k)
        return k + 1
"""


def _world_classes(write, place):
    """The world classes (and the helper they call) of a module whose
    pending call writes by `write` (a line of `WRITE_CODE`) at `place`, and
    the name of the class that the host calls."""
    if place == IN_A_HELPER:
        method = METHOD.format(code="rework(self, k)")
        return (WORLD_CLASS.format(fields=FIELDS, method=method) + "\n\n"
                + IN_HELPER.format(code=write.format(s="b"))), "Bin"
    method = METHOD.format(code=write.format(s="self"))
    if place == INHERITED:
        return INHERITING.format(fields=FIELDS, method=method), "Bin"
    classes = WORLD_CLASS.format(fields=FIELDS, method=method)
    if place == NESTED_WORLD:
        return classes + "\n\n" + FARM, "Farm"
    return classes, "Bin"


HELPERS = '''\
def new_bin(x: int) -> Bin:
    return Bin(x, clone(Cell(x, 0)), clone([Item(x), Item(1)]), clone(Gauge(x, 2)),
               clone(Cell(7, x)))


@dataclass
class Holder:
    w: {called}
    k: int


def kick(w: {called}, k: int) -> None:
    w.work(k)


def tag_of(b: Bin) -> int:
    return b.tag


def hits_of(c: Cell) -> int:
    return c.hits


def count_of(items: list[Item]) -> int:
    return len(items)


def first_of(items: list[Item]) -> int:
    return items[0].v


def size_of(g: Gauge) -> int:
    return g.size
'''

CUBE_CLASS = '''\
@separate_world_class
@dataclass
class Cube:
    q: ConstList[list[list[int]]]

    def size(self) -> int:
        return len(self.q[0][0]) * 100 + len(self.q[0]) * 10 + self.q[0][0][0]
'''

ALIAS_CLASSES = '''\
@dataclass(eq=False)
class Tag:
    n: Final[int]


@separate_world_class
@dataclass
class Box:
    tag: Tag


@separate_world_class
@dataclass
class Two:
    a: Tag
    b: Tag

    def pair(self, s: Tag, t: Tag) -> bool:
        return s is t
'''

# Each read of a target on a world object `{r}`: the expression, and the
# host helper that reads it for its caller.
TARGET_READS = {
    OWN_FIELD: [("{r}.tag", "tag_of({r})")],
    HELD_FIELD: [("{r}.cell.hits", "hits_of({r}.cell)"), ("{r}.cell.v", None),
                 ("{r}.spare.hits", "hits_of({r}.spare)"), ("{r}.spare.v", None)],
    LIST_LENGTH: [("len({r}.items)", "count_of({r}.items)")],
    ELEMENT_FIELD: [("{r}.items[0].v", "first_of({r}.items)"), ("{r}.items[-1].v", None)],
    OTHER_CLASS_FIELD: [("{r}.g.size", "size_of({r}.g)"), ("{r}.g.mark", None)],
}

# For each target, a name taken before the call (bound to the part of the
# object that holds the field) and the read through it.
TARGET_NAMES = {
    OWN_FIELD: ("{r}", "{n}.tag"),
    HELD_FIELD: ("{r}.cell", "{n}.hits"),
    LIST_LENGTH: ("{r}.items", "len({n})"),
    ELEMENT_FIELD: ("{r}.items[0]", "{n}.v"),
    OTHER_CLASS_FIELD: ("{r}.g", "{n}.size"),
}

# The host's own writes into what the call holds.
HOST_WRITES = {
    HOST_STORE: ["{r}.cell.hits = 40", "{r}.tag = 40", "{r}.items[0].v = 40", "{r}.g.size = 40"],
    HOST_CLONE_INTO: ["clone_into(Cell(40, 41), {r}.cell)",
                      "clone_into([Item(40)], {r}.items)"],
}


class _Writer(Drawing):
    """Writes `f`'s body, and the shapes drawn."""

    def __init__(self, rng):
        super().__init__(rng)
        self.lines = []
        self.shapes = set()

    def emit(self, *lines, indent="    "):
        self.lines += [indent + line for line in lines]

    def fold(self, expression, indent="    "):
        """Adds the Int `expression` into the answer."""
        self.emit(f"n = n * 31 + {expression}", indent=indent)

    # ---- Reads beside a pending call ----------------------------------------

    def pending_reads(self, called):
        """The world object, the call and the reads beside it and after the
        flush; `called` is the class the host calls (`Farm` where the
        writing world object is nested in it)."""
        make = "new_bin(x)" if called == "Bin" else "Farm(clone(new_bin(x)), 1)"
        make_other = make.replace("(x)", "(x + 1)")
        # What a read sees as the world object: the nested one where it is.
        inner = "" if called == "Bin" else ".bin"
        self.emit(f"w = {make}")
        call = self.pick(CALLS)
        # One to three accesses, mostly all beside the pending call.
        routes = [self.pick(READS) for _ in range(self.rng.randint(1, 3))]
        if not self.chance(0.25):
            routes = [route for route in routes if route != READ_AFTER] or [READ_BEFORE]
        needs_list = call in (CALLED_THROUGH_A_LIST, CALLED_IN_A_LOOP) or any(
            route in (READ_THROUGH_A_LIST, READ_IN_A_LOOP) for route in routes)
        needs_other = needs_list or READ_ANOTHER_OBJECT in routes
        if needs_other:
            self.emit(f"o = {make_other}")
        if needs_list:
            self.emit("ws = [w, o]")
        if call == CALLED_THROUGH_A_HOLDER or READ_THROUGH_A_HOLDER in routes:
            self.emit("h = Holder(w, 2)")
        # The names taken before the call, and the reads through them.
        named = []
        for route in routes:
            if route == READ_THROUGH_A_NAME:
                target = self.pick(TARGETS)
                self.shapes.add(target)
                part, read = TARGET_NAMES[target]
                name = self.fresh("p")
                self.emit(f"{name} = {part.format(r='w' + inner)}")
                named.append(read.format(n=name))
        self.shapes.add(call)
        result = None
        if call == CALLED_ON_A_VARIABLE:
            result = "r"
            self.emit("r = w.work(x)")
        elif call == CALLED_THROUGH_A_HOLDER:
            result = "r"
            self.emit("r = h.w.work(x)")
        elif call == CALLED_THROUGH_A_LIST:
            result = "r"
            self.emit(f"r = ws[{self.pick(['0', '-2'])}].work(x)")
        elif call == CALLED_IN_A_LOOP:
            self.emit("for u in ws:", "    u.work(x)")
        else:
            self.emit("kick(w, x)")
        for route in routes:
            if route == READ_THROUGH_A_NAME:
                self.shapes.add(route)
                self.fold(named.pop(0))
            elif route == RESULT_BEFORE and result is None:
                self.read_of(READ_BEFORE, inner)
            elif route == RESULT_BEFORE:
                self.shapes.add(route)
                self.fold(result)
            elif route != READ_AFTER:
                self.read_of(route, inner)
        self.emit("sync_worlds()")
        if result is not None:
            self.fold(result)
        # What the call did, seen after the flush.
        for _ in range(self.rng.randint(1, 2) if READ_AFTER not in routes else 2):
            self.read_of(READ_AFTER, inner)

    def read_of(self, route, inner):
        """One read (or the host's write) by `route` of the world object,
        of a target drawn."""
        self.shapes.add(route)
        if route in HOST_WRITES:
            self.emit(self.pick(HOST_WRITES[route]).format(r="w" + inner))
            return
        target = self.pick(TARGETS)
        self.shapes.add(target)
        expression, _ = self.pick(TARGET_READS[target])
        if route == READ_BY_A_HELPER:
            helpers = [helper for _, helper in TARGET_READS[target] if helper is not None]
            expression = self.pick(helpers)
        receiver = {READ_THROUGH_A_HOLDER: "h.w", READ_ANOTHER_OBJECT: "o",
                    READ_THROUGH_A_LIST: self.pick(["ws[0]", "ws[1]", "ws[-1]"]),
                    READ_IN_A_LOOP: "u"}.get(route, "w")
        if route == READ_THROUGH_A_LIST and self.chance(0.3):
            receiver = "ws[x % 2]"
        read = expression.format(r=receiver + inner)
        if route == READ_IN_A_LOOP:
            self.emit("for u in ws:")
            self.fold(read, indent="        ")
        else:
            self.fold(read)

    # ---- A const list three lists deep ---------------------------------

    def cube(self):
        """A const list of lists of lists crossed into a `Cube`, a new list
        made of it, a change through that list's lists, and the world
        method's reading of it after the flush."""
        self.shapes.add(CUBE)
        q, c, s, k = (self.fresh(prefix) for prefix in ("q", "c", "s", "k"))
        self.emit(f"{q}: ConstList[list[list[int]]] = "
                  f"{self.pick(['[[[x], [1, 2]], [[3]]]', '[[[x, 1]], [[2], [3]]]'])}")
        crossed_after = self.chance(0.25)
        if not crossed_after:
            self.emit(f"{c} = Cube({q})")
        how = self.pick([CUBE_SLICE, CUBE_COPY])
        self.shapes.add(how)
        self.emit(f"{s} = {q}[:]" if how == CUBE_SLICE else f"{s} = {q}.copy()")
        change = self.pick([CUBE_DEEP_APPEND, CUBE_DEEP_APPEND, CUBE_DEEP_STORE, CUBE_APPEND,
                            CUBE_OWN_APPEND])
        self.shapes.add(change)
        self.emit({CUBE_DEEP_APPEND: f"{s}[0][0].append(9)",
                   CUBE_DEEP_STORE: f"{s}[0][0][0] = 9",
                   CUBE_APPEND: f"{s}[0].append([9])",
                   CUBE_OWN_APPEND: f"{s}.append([[9]])"}[change])
        if crossed_after:
            self.shapes.add(CUBE_CROSSED_AFTER)
            self.emit(f"{c} = Cube({q})")
        self.emit(f"{k} = {c}.size()", "sync_worlds()")
        self.fold(k)
        if self.chance(0.4):
            self.fold(f"len({q}[0][0])")

    # ---- An alias reassigned in a loop ---------------------------------

    def alias(self):
        """Two names of one bundle, the one reassigned in a loop's rounds
        and the other assigned it, both handed to one crossing, whose two
        copies are compared by identity."""
        self.shapes.add(ALIAS)
        t, a1, a2, u, v = (self.fresh(prefix) for prefix in ("t", "a", "a", "u", "v"))
        self.emit(f"{t} = Tag(x)", f"{a1} = Box({t})", f"{a2} = Box({t})", f"{u} = {a1}.tag",
                  f"{v} = {u}", f"for i in range({self.pick([1, 2, 3])}):")
        fresh = self.chance(0.3)
        if fresh:
            self.shapes.add(ALIAS_FRESH_COPY)
        step = f"{u} = Box({u}).tag" if fresh else f"{u} = {self.pick([a1, a2])}.tag"
        assign = f"{v} = {u}"
        if self.chance(0.3):
            self.shapes.add(ALIAS_SOME_ROUNDS)
            assign = [f"if i {self.pick(['>', '=='])} 0:", f"    {assign}"]
        else:
            assign = [assign]
        if self.chance(0.3):
            self.shapes.add(ALIAS_BEFORE)
            self.emit(*assign, step, indent="        ")
        else:
            self.emit(step, *assign, indent="        ")
        bit = self.fresh("e")
        if self.chance(0.35):
            self.shapes.add(ALIAS_BY_A_METHOD)
            d = self.fresh("d")
            self.emit(f"{d} = Two(Tag(0), Tag(0))", f"{bit} = {d}.pair({u}, {v})", "sync_worlds()")
        else:
            c = self.fresh("c")
            self.emit(f"{c} = Two({u}, {v})", f"{bit} = {c}.a is {c}.b")
        self.emit(f"if {bit}:", "    n = n * 31 + 1")


def random_reads(rng):
    """One module: a prelude made for it and `f`, which makes a world call
    and reads beside it and after the flush what the call may change, and
    now and then, or instead, changes a const list three lists deep through
    a new list's lists or hands an alias reassigned in a loop to a
    crossing."""
    writer = _Writer(rng)
    writer.emit("n = 0")
    parts = [HEAD]
    kinds = ["reads"] if rng.random() < 0.85 else []
    extra = rng.random()
    if extra < 0.2 or not kinds:
        kinds.append("cube")
    if 0.15 <= extra < 0.35 or not kinds or (len(kinds) == 1 and kinds[0] == "cube"
                                             and rng.random() < 0.3):
        kinds.append("alias")
    rng.shuffle(kinds)
    if "reads" in kinds:
        write = rng.choice(WRITES)
        place = rng.choice(PLACES)
        writer.shapes |= {write, place}
        classes, called = _world_classes(rng.choice(WRITE_CODE[write]), place)
        parts += [classes, HELPERS.format(called=called)]
    if "cube" in kinds:
        parts.append(CUBE_CLASS)
    if "alias" in kinds:
        parts.append(ALIAS_CLASSES)
    for kind in kinds:
        if kind == "reads":
            writer.pending_reads(called)
        elif kind == "cube":
            writer.cube()
        else:
            writer.alias()
    writer.emit("return n")
    source = "\n\n".join(part.rstrip("\n") + "\n" for part in parts)
    source += "\n\ndef f(x: int) -> int:\n" + "\n".join(writer.lines) + "\n"
    return ReadProgram(source, frozenset(writer.shapes))
