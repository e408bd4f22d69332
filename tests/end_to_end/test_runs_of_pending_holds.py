"""Reference runs of what a pending world call holds, followed through every
name: a value read out of a world object and passed again to a world call
(whose boundary copies its shell, a bundle's or a const list's) while an
earlier call may hold it is refused at the second call, through a variable,
a loop, a helper or a new world object, with a note whose code flushes
first; and a read of a field that the code of no world class whose call
may hold it writes (its methods, the helpers they call, other world
objects' methods) compiles while the call is pending, through lists,
holders and recursion, and agrees with plain Python on the strict engine,
which allows exactly such reads."""

import pytest

from support.messages import assert_refused_at, first_line
from support.note_code import gives_code, paste


HOLDS = """
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import ConstList, separate_world_class, sync_worlds


@dataclass
class Tag:
    v: Final[int]


@separate_world_class
@dataclass
class Box:
    tag: Tag
    tags: list[Tag]

    def put(self, t: Tag) -> None:
        self.tag = t

    def keep(self, t: Tag) -> None:
        self.tags.append(t)


@separate_world_class
@dataclass
class Grid:
    rows: ConstList[int]
    cells: ConstList[list[int]]

    def set_rows(self, r: ConstList[int]) -> None:
        self.rows = r

    def set_cells(self, c: ConstList[list[int]]) -> None:
        self.cells = c


def give(w: Box, t: Tag) -> None:
    w.put(t)


def box(x: int) -> Box:
    w = Box(Tag(x), [])
    w.keep(Tag(x + 1))
    sync_worlds()
    return w


def total(w: Box) -> int:
    n = w.tag.v
    for t in w.tags:
        n = 10 * n + t.v
    return n


def passed_twice(x: int) -> int:
    w = box(x)
    v = w.tag
    w.put(v)
    w.put(v)
    sync_worlds()
    return total(w)


def passed_in_a_loop(x: int) -> int:
    w = box(x)
    v = w.tag
    for i in range(3):
        w.put(v)
    sync_worlds()
    return total(w)


def read_in_a_loop(x: int) -> int:
    w = box(x)
    for i in range(3):
        w.put(w.tag)
    sync_worlds()
    return total(w)


def kept_twice(x: int) -> int:
    w = box(x)
    v = w.tag
    w.keep(v)
    w.keep(v)
    sync_worlds()
    return total(w)


def element_kept_twice(x: int) -> int:
    w = box(x)
    v = w.tags[0]
    w.keep(v)
    w.keep(v)
    sync_worlds()
    return total(w)


def passed_to_a_new_world(x: int) -> int:
    w = box(x)
    v = w.tag
    w.put(Tag(x + 5))
    b = Box(v, [])
    sync_worlds()
    return total(w) + total(b)


def passed_through_a_helper(x: int) -> int:
    w = box(x)
    v = w.tag
    w.put(v)
    give(w, v)
    sync_worlds()
    return total(w)


def rows_passed_twice(x: int) -> int:
    g = Grid([x, 1], [[x]])
    r = g.rows
    g.set_rows(r)
    g.set_rows(r)
    sync_worlds()
    return g.rows[0] + len(g.cells)


def cells_passed_twice(x: int) -> int:
    g = Grid([x], [[x], [1, 2]])
    c = g.cells
    g.set_cells(c)
    g.set_cells(c)
    sync_worlds()
    return g.cells[0][0] + len(g.cells[1])


def synced_between(x: int) -> int:
    w = box(x)
    v = w.tag
    w.put(v)
    sync_worlds()
    w.put(v)
    sync_worlds()
    return total(w)


def synced_in_each_round(x: int) -> int:
    w = box(x)
    v = w.tag
    for i in range(3):
        w.put(v)
        sync_worlds()
    return total(w)


def fresh_each_time(x: int) -> int:
    w = box(x)
    w.put(Tag(x + 1))
    w.put(Tag(x + 2))
    w.keep(Tag(x + 3))
    sync_worlds()
    return total(w)


def held_by_no_world(x: int) -> int:
    w = box(x)
    t = Tag(x + 7)
    w.put(t)
    w.put(t)
    w.keep(t)
    sync_worlds()
    return total(w)


def chosen_after_the_calls(x: int) -> int:
    w = box(x)
    t = Tag(x + 7)
    w.put(t)
    w.put(t)
    sync_worlds()
    v = w.tag if x > 0 else t
    return total(w) + v.v


def chosen_then_passed_twice(x: int) -> int:
    w = box(x)
    t = Tag(x + 7)
    v = w.tag if x > 0 else t
    w.put(v)
    w.put(v)
    sync_worlds()
    return total(w)
"""

COPIED = ("is read here, where it is copied into a world, while a call of a method of '{}' "
          r"\(line {}\) may not have run yet")
TAG_HELD = r"An object of class 'Tag' that a @separate_world_class object \('Box'\) holds "
ROWS_HELD = r"A const list that a @separate_world_class object \('Grid'\) holds "

# The refused function, the line of the second crossing, what the refusal
# says, and whether its note gives the code that flushes before it.
COPIES_REFUSED = [
    ("passed_twice", 5, TAG_HELD + COPIED.format("Box", 4), True),
    ("passed_in_a_loop", 5, TAG_HELD + COPIED.format("Box", 5), True),
    ("kept_twice", 5, TAG_HELD + COPIED.format("Box", 4), True),
    ("element_kept_twice", 5, TAG_HELD + COPIED.format("Box", 4), True),
    ("passed_to_a_new_world", 5, TAG_HELD + COPIED.format("Box", 4), True),
    ("rows_passed_twice", 5, ROWS_HELD + COPIED.format("Grid", 4), True),
    ("cells_passed_twice", 5, ROWS_HELD + COPIED.format("Grid", 4), True),
    # A variable that may hold what the world holds, or the host's own tag.
    ("chosen_then_passed_twice", 6, TAG_HELD + COPIED.format("Box", 5), True),
    # The helper's crossing copies what the caller passes it.
    ("passed_through_a_helper", 5,
     r"The call of 'give' here reads, through its argument 't', a value that a "
     r"@separate_world_class object \('Box'\) holds \(line 2 of 'give'\) while a call of a "
     r"method of 'Box' \(line 4\)", False),
    # The read of the field that the call writes is refused before the copy.
    ("read_in_a_loop", 4,
     r"Field 'tag' of a @separate_world_class object \('Box'\) is read here while a call of a "
     r"method of 'Box' \(line 4\)", False),
]


@pytest.mark.parametrize("name, line, reason, code", COPIES_REFUSED,
                         ids=[row[0] for row in COPIES_REFUSED])
def test_a_value_a_pending_call_holds_passed_again_is_refused_whatever_holds_it(
        models, name, line, reason, code):
    with pytest.raises(ValueError) as caught:
        models.load(HOLDS, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)
    given = [note for note in caught.value.__notes__ if gives_code(note)]
    assert bool(given) == code, caught.value.__notes__
    if not code:
        return
    [note] = given
    assert note.startswith("Call sync_worlds() before it is copied into the world. Write these "
                           f"lines in place of line {line} ("), note
    assert "\n    sync_worlds()\n" in note, note
    # Followed to the letter, the note's code compiles and gives what the
    # refused code gives as plain Python.
    pasted = models.load(paste(HOLDS, note, caught.value), roots=(name,))
    original = getattr(models.module(HOLDS), name)
    for x in [0, 3]:
        assert pasted.check(name, x) == original(x)


# A variable that later takes either what the world holds or the host's own
# tag does not make the host's tag one with the world's: the host's tag is
# handed to the calls as it is.
@pytest.mark.parametrize("name", ["synced_between", "synced_in_each_round", "fresh_each_time",
                                  "held_by_no_world", "chosen_after_the_calls"])
@pytest.mark.parametrize("x", [0, 3])
def test_a_value_that_no_pending_call_holds_crosses_and_agrees(models, name, x):
    models.load(HOLDS, roots=(name,)).check(name, x)


# ---- Reads of fields that no pending call writes ------------------------------------------

FIELDS = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Tank:
    capacity: float
    level: float

    def fill(self, v: float) -> None:
        self.level = min(self.capacity, self.level + v)

    def drain(self) -> None:
        self.level = 0.0


@dataclass
class Hangar:
    tanks: list[Tank]
    quarantine: Tank


def room(h: Hangar) -> float:
    h.quarantine.drain()
    total = 0.0
    for t in h.tanks:
        total += t.capacity
    sync_worlds()
    return total + h.quarantine.level


def room_of_levels(h: Hangar) -> float:
    h.quarantine.drain()
    total = 0.0
    for t in h.tanks:
        total += t.level
    sync_worlds()
    return total


def hangar(x: float) -> Hangar:
    q = Tank(5.0, 2.0)
    if x < 0.0:
        return Hangar([Tank(1.0 - x, 1.0), q], q)
    return Hangar([Tank(1.0 + x, 1.0), Tank(3.0, 2.0)], q)


def hangar_room(x: float) -> float:
    return room(hangar(x))


def hangar_levels(x: float) -> float:
    return room_of_levels(hangar(x))


@separate_world_class
@dataclass
class Library:
    level: int
    stock: int

    def restock(self, k: int) -> None:
        self.stock += k


@dataclass
class Node:
    lib: Library
    children: list["Node"]


def total_level(node: Node) -> int:
    node.lib.restock(1)
    t = node.lib.level
    for c in node.children:
        t += total_level(c)
    return t


def total_stock(node: Node) -> int:
    node.lib.restock(1)
    t = node.lib.stock
    for c in node.children:
        t += total_stock(c)
    return t


def tree(x: int) -> Node:
    shared = Library(x, 0)
    leaf = Node(shared, [])
    if x < 0:
        return Node(shared, [leaf, Node(Library(3, 1), [leaf])])
    return Node(Library(2, 0), [leaf, Node(Library(3, 1), [])])


def levels_of_a_tree(x: int) -> int:
    root = tree(x)
    n = total_level(root)
    sync_worlds()
    return n * 100 + root.lib.stock + root.children[0].lib.stock


def stocks_of_a_tree(x: int) -> int:
    root = tree(x)
    n = total_stock(root)
    sync_worlds()
    return n
"""


@pytest.mark.parametrize("name", ["hangar_room", "levels_of_a_tree"])
@pytest.mark.parametrize("x", [0, 3, -2])
def test_a_field_that_no_method_writes_is_read_while_a_call_is_pending(models, name, x):
    # A negative x puts one object in both places: the quarantined tank among
    # the hangar's tanks, one library in two nodes of the tree.
    models.load(FIELDS, roots=(name,)).check(name, float(x) if name == "hangar_room" else x)


FIELD_READ = r"Field '{}' of a @separate_world_class object \('{}'\){} is read here {}"


# The root, the refused function and line, and what the refusal says: the
# same reads of a field that the call writes.
WRITTEN_FIELDS_REFUSED = [
    ("hangar_levels", "room_of_levels", 5,
     FIELD_READ.format("level", "Tank", ", which may be the same object as another value that the "
                       "callers pass and the pending call holds,",
                       r"while a call of a method of 'Tank' \(line 2\)")),
    ("stocks_of_a_tree", "total_stock", 3,
     FIELD_READ.format("stock", "Library", "",
                       r"while a call of a method of 'Library' \(line 2\)")),
]


@pytest.mark.parametrize("root, name, line, reason", WRITTEN_FIELDS_REFUSED,
                         ids=[row[0] for row in WRITTEN_FIELDS_REFUSED])
def test_a_field_that_a_method_writes_is_refused_with_true_words(models, root, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(FIELDS, roots=(root,))
    assert_refused_at(caught.value, name, line, reason)
    assert "elements of the list" not in first_line(caught.value)


# Where the code that a pending call may run writes a field: a helper that a
# method calls with its object, a method that an operator calls, another
# world class's method that calls one or writes it itself, the host itself;
# and where only a constructor sets it, or the method changes the list that
# holds the object.
WRITERS = """
from dataclasses import dataclass

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@dataclass
class Item:
    size: float


@separate_world_class
@dataclass
class Vat:
    size: float
    level: float

    def refit(self, k: float) -> None:
        resize(self, k)

    def grow(self, k: float) -> None:
        self.size += k

    def __setitem__(self, k: int, v: float) -> None:
        self.level = v + k

    def set_first(self, v: float) -> None:
        self[0] = v


def resize(v: Vat, k: float) -> None:
    v.size = k


@separate_world_class
@dataclass
class Depot:
    vats: list[Vat]

    def expand(self, k: float) -> None:
        for v in self.vats:
            v.grow(k)

    def shrink(self, k: float) -> None:
        for v in self.vats:
            v.size -= k


@separate_world_class
@dataclass
class Crate:
    items: list[Item]
    spare: Item

    def add(self, k: float) -> None:
        self.items.append(Item(k))

    def swap(self) -> None:
        self.spare = Item(self.spare.size + 1.0)


def crate(x: float) -> Crate:
    return Crate(clone([Item(x)]), clone(Item(2.0)))


def refit_by_a_helper(x: float) -> float:
    v = Vat(1.0 + x, 0.0)
    v.refit(2.0)
    s = v.size
    sync_worlds()
    return s + v.size


def set_by_an_operator(x: float) -> float:
    v = Vat(1.0 + x, 0.0)
    v.set_first(2.0)
    s = v.level
    sync_worlds()
    return s


def grown_by_another_world(x: float) -> float:
    d = Depot(clone([Vat(1.0 + x, 0.0)]))
    u = d.vats[0]
    d.expand(2.0)
    s = u.size
    sync_worlds()
    return s


def shrunk_by_another_world(x: float) -> float:
    d = Depot(clone([Vat(1.0 + x, 0.0)]))
    u = d.vats[0]
    d.shrink(2.0)
    s = u.size
    sync_worlds()
    return s


def written_by_the_host(x: float) -> float:
    v = Vat(1.0 + x, 0.0)
    v.refit(2.0)
    v.level = 3.0
    sync_worlds()
    return v.level


def length_of_a_growing_crate(x: float) -> float:
    c = crate(x)
    c.add(3.0)
    n = len(c.items)
    sync_worlds()
    return n * 1.0


def spare_swapped(x: float) -> float:
    c = crate(x)
    c.swap()
    s = c.spare.size
    sync_worlds()
    return s


def level_while_another_world_grows(x: float) -> float:
    d = Depot(clone([Vat(1.0 + x, 0.5)]))
    u = d.vats[0]
    d.expand(2.0)
    s = u.level
    sync_worlds()
    return s + u.size


def item_of_a_growing_crate(x: float) -> float:
    c = crate(x)
    it = c.items[0]
    c.add(3.0)
    s = it.size
    sync_worlds()
    return s + len(c.items)


def old_spare(x: float) -> float:
    c = crate(x)
    old = c.spare
    c.swap()
    s = old.size
    sync_worlds()
    return s + c.spare.size
"""

WRITERS_REFUSED = [
    ("refit_by_a_helper", 4, FIELD_READ.format("size", "Vat", "", "while")),
    ("set_by_an_operator", 4, FIELD_READ.format("level", "Vat", "", "while")),
    # The pending call is of the class whose method it calls, not of the
    # class of what it holds.
    ("grown_by_another_world", 5,
     FIELD_READ.format("size", "Vat", ".*", r"while a call of a method of 'Depot' \(line 4\)")),
    ("shrunk_by_another_world", 5,
     FIELD_READ.format("size", "Vat", ".*", r"while a call of a method of 'Depot' \(line 4\)")),
    ("written_by_the_host", 4, r"Field 'level' of a @separate_world_class object \('Vat'\) is "
                               r"written here while"),
    ("length_of_a_growing_crate", 4, r"A list of 'Item' objects that a @separate_world_class "
                                     r"object \('Crate'\) holds is read here while"),
    ("spare_swapped", 4, FIELD_READ.format("spare", "Crate", "", "while")),
]


@pytest.mark.parametrize("name, line, reason", WRITERS_REFUSED,
                         ids=[row[0] for row in WRITERS_REFUSED])
def test_a_field_that_the_code_of_a_pending_call_may_write_is_refused(models, name, line,
                                                                     reason):
    with pytest.raises(ValueError) as caught:
        models.load(WRITERS, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


@pytest.mark.parametrize("name", ["level_while_another_world_grows", "item_of_a_growing_crate",
                                  "old_spare"])
@pytest.mark.parametrize("x", [0.0, 2.5])
def test_a_field_that_only_a_constructor_or_no_code_sets_is_read_and_agrees(models, name, x):
    models.load(WRITERS, roots=(name,)).check(name, x)


# Every way that the code of a pending call may write a field, each one a
# read of that field beside the call: `clone_into` writes every field of
# its destination (and of the objects of a destination list) in place, at
# every depth, without a field store of its own; a helper that the method
# calls, a method of another class reached through a field, the operator
# method that `self.g[0] = v` calls, a method inherited from a base class,
# and a nested world object's method that another world's method calls.
# Beside them, reads of what no pending code writes, which agree.
WHOLE_WRITERS = """
from dataclasses import dataclass

from tarnivex.modelling import clone, clone_into, separate_world_class, sync_worlds


@dataclass
class Cell:
    v: int
    hits: int


@dataclass
class Item:
    n: int


@dataclass
class Gauge:
    size: int
    level: int

    def bump(self, v: int) -> None:
        self.size += v

    def __setitem__(self, k: int, v: int) -> None:
        self.size = v + k


@dataclass
class Dial(Gauge):
    turns: int


@separate_world_class
@dataclass
class Bin:
    cell: Cell
    items: list[Item]
    g: Gauge
    d: Dial
    it: Cell
    jt: Cell

    def reset(self, k: int) -> None:
        clone_into(Cell(k, 9), self.cell)

    def restock(self, k: int) -> None:
        clone_into([Item(k)], self.items)

    def reset_in_a_helper(self, k: int) -> None:
        refill(self.cell, k)

    def copy_across(self) -> None:
        clone_into(self.jt, self.it)

    def bump(self, v: int) -> None:
        self.g.bump(v)

    def set_gauge(self, v: int) -> None:
        self.g[0] = v

    def turn(self, v: int) -> None:
        self.d.bump(v)


def refill(c: Cell, k: int) -> None:
    clone_into(Cell(k, 9), c)


@separate_world_class
@dataclass
class Yard:
    bins: list[Bin]

    def reset_all(self, k: int) -> None:
        for b in self.bins:
            b.reset(k)


def a_bin(x: int) -> Bin:
    return Bin(clone(Cell(x, 0)), clone([Item(x)]), clone(Gauge(x, 1)), clone(Dial(x, 2, 3)),
               clone(Cell(1, 1)), clone(Cell(2, x)))


def hits_of(c: Cell) -> int:
    return c.hits


def reset_cell(x: int) -> int:
    b = a_bin(x)
    b.reset(5)
    h = b.cell.hits
    sync_worlds()
    return h * 100 + b.cell.hits


def restocked_item(x: int) -> int:
    b = a_bin(x)
    u = b.items[0]
    b.restock(5)
    n = u.n
    sync_worlds()
    return n * 100 + b.items[0].n


def reset_in_a_helper(x: int) -> int:
    b = a_bin(x)
    b.reset_in_a_helper(5)
    h = b.cell.hits
    sync_worlds()
    return h


def copied_across(x: int) -> int:
    b = a_bin(x)
    b.copy_across()
    h = b.it.hits
    sync_worlds()
    return h


def read_in_a_host_helper(x: int) -> int:
    b = a_bin(x)
    b.reset(5)
    h = hits_of(b.cell)
    sync_worlds()
    return h


def reset_by_another_world(x: int) -> int:
    y = Yard(clone([a_bin(x)]))
    c = y.bins[0].cell
    y.reset_all(5)
    h = c.hits
    sync_worlds()
    return h


def bumped_gauge(x: int) -> int:
    b = a_bin(x)
    g = b.g
    b.bump(4)
    s = g.size
    sync_worlds()
    return s


def gauge_set_by_an_operator(x: int) -> int:
    b = a_bin(x)
    g = b.g
    b.set_gauge(4)
    s = g.size
    sync_worlds()
    return s


def dial_turned_by_an_inherited_method(x: int) -> int:
    b = a_bin(x)
    d = b.d
    b.turn(4)
    s = d.size
    sync_worlds()
    return s


def level_beside_a_bump(x: int) -> int:
    b = a_bin(x)
    g = b.g
    b.bump(4)
    s = g.level
    sync_worlds()
    return s + g.size


def turns_beside_a_turn(x: int) -> int:
    b = a_bin(x)
    d = b.d
    b.turn(4)
    s = d.turns
    sync_worlds()
    return s + d.size


def cell_beside_a_restock(x: int) -> int:
    b = a_bin(x)
    b.restock(5)
    h = b.cell.hits
    sync_worlds()
    return h + b.items[0].n


def reset_then_read(x: int) -> int:
    b = a_bin(x)
    b.reset(5)
    sync_worlds()
    return b.cell.hits + b.cell.v
"""

HELD_OBJECT = (r"An object of class '{}' that a @separate_world_class object \('{}'\) holds is "
               r"read here while a call of a method of '{}' \(line {}\)")

WHOLE_WRITES_REFUSED = [
    ("reset_cell", 4, HELD_OBJECT.format("Cell", "Bin", "Bin", 3)),
    ("restocked_item", 5, HELD_OBJECT.format("Item", "Bin", "Bin", 4)),
    ("reset_in_a_helper", 4, HELD_OBJECT.format("Cell", "Bin", "Bin", 3)),
    ("copied_across", 4, HELD_OBJECT.format("Cell", "Bin", "Bin", 3)),
    ("read_in_a_host_helper", 4,
     r"The call of 'hits_of' here reads, through its argument 'c', a value that a "
     r"@separate_world_class object \('Bin'\) holds \(line 2 of 'hits_of'\) while a call of a "
     r"method of 'Bin' \(line 3\)"),
    ("reset_by_another_world", 5, HELD_OBJECT.format("Cell", "Bin", "Yard", 4)),
    ("bumped_gauge", 5, HELD_OBJECT.format("Gauge", "Bin", "Bin", 4)),
    ("gauge_set_by_an_operator", 5, HELD_OBJECT.format("Gauge", "Bin", "Bin", 4)),
    ("dial_turned_by_an_inherited_method", 5, HELD_OBJECT.format("Dial", "Bin", "Bin", 4)),
]


def synced_before(source, name, line):
    """`source` with `sync_worlds()` before line `line` of function `name`
    (counted from its `def`), as the note's words say."""
    lines = source.splitlines()
    at = next(n for n, text in enumerate(lines) if text.startswith(f"def {name}(")) + line - 1
    indent = lines[at][:len(lines[at]) - len(lines[at].lstrip())]
    return "\n".join(lines[:at] + [indent + "sync_worlds()"] + lines[at:]) + "\n"


@pytest.mark.parametrize("name, line, reason", WHOLE_WRITES_REFUSED,
                         ids=[row[0] for row in WHOLE_WRITES_REFUSED])
def test_a_field_that_pending_code_writes_by_any_route_is_refused(models, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(WHOLE_WRITERS, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)
    # The flush that the note puts before the read gives plain Python's
    # answer, compiled and run on the strict engine.
    followed = models.load(synced_before(WHOLE_WRITERS, name, line), roots=(name,))
    original = getattr(models.module(WHOLE_WRITERS), name)
    for x in [0, 3]:
        assert followed.check(name, x) == original(x)


@pytest.mark.parametrize("name", ["level_beside_a_bump", "turns_beside_a_turn",
                                  "cell_beside_a_restock", "reset_then_read"])
@pytest.mark.parametrize("x", [0, 3])
def test_a_field_that_no_pending_code_writes_is_read_beside_the_call_and_agrees(models, name, x):
    models.load(WHOLE_WRITERS, roots=(name,)).check(name, x)


# A model as a user writes it: stations restock their slots with
# `clone_into` at the start of a period while a planner counts what a slot
# holds; the count beside the pending restock is refused at its line, and
# with the flush before it the model gives plain Python's answer.
STATIONS = """
from dataclasses import dataclass

from tarnivex.modelling import clone, clone_into, separate_world_class, sync_worlds


@dataclass
class Slot:
    units: int
    reserved: int


@separate_world_class
@dataclass
class Station:
    slots: list[Slot]

    def restock(self, units: int) -> None:
        fresh: list[Slot] = []
        for _ in range(len(self.slots)):
            fresh.append(Slot(units, 0))
        clone_into(fresh, self.slots)

    def reserve(self, k: int) -> None:
        self.slots[k].reserved += 1


def units_in(s: Slot) -> int:
    return s.units


def plan(days: int) -> int:
    stations = [Station(clone([Slot(2, 0), Slot(3, 1)])), Station(clone([Slot(1, 1)]))]
    first = stations[0].slots[0]
    total = 0
    for day in range(days):
        for st in stations:
            st.restock(4 + day)
        total += units_in(first)
        sync_worlds()
        stations[0].reserve(0)
        sync_worlds()
    return total
"""


def test_a_slot_counted_beside_a_pending_restock_is_refused_and_the_flush_agrees(models):
    with pytest.raises(ValueError) as caught:
        models.load(STATIONS, roots=("plan",))
    assert_refused_at(caught.value, "plan", 8,
                      r"The call of 'units_in' here reads, through its argument 's', a value "
                      r"that a @separate_world_class object \('Station'\) holds")
    followed = models.load(synced_before(STATIONS, "plan", 8), roots=("plan",))
    original = getattr(models.module(STATIONS), "plan")
    for days in [0, 1, 3]:
        assert followed.check("plan", days) == original(days)
