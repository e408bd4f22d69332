"""The recording of what each instruction does to the values it touches, in
the terms of the op table's effects (`Access` depths, the relations `same`,
`part`, `holds_same` and `deep_copy`), so that tests can hold the engine's
runs against the table op by op.

Recording is off unless `Engine.record_effects()` turns it on; it then wraps
the engine's own look points, temporaries and checks (instance attributes
that shadow the methods, so an engine that records nothing runs as it always
did). What it records is what the ops do as they run:

- what an op read and changed, seen from the values themselves
  (`observing.py`): every access that an observed list or an object of a
  hooked class reports while the op runs, whatever code makes it, and every
  value whose state the op changed (a list's elements, an object's fields,
  an array's elements, a generator's state), compared before and after; the
  engine's checks of what it takes for granted (stored types, const, what
  it reaches for its strict checks) report nothing, as the recording's own
  walks do not;
- apart from that, the looks that the op makes through the engine's strict
  checks (`_require_settled`, `_require_settled_throughout`): every value
  whose contents it says it reads, whose length alone, or that it changes;
  a read without a look is one that the strict engine cannot refuse;
- which temporaries the op read (its sources) and wrote (its destinations);
- which fields of each object the op changed, however it set them (the
  states before and after are compared, so `object.__setattr__` shows as a
  plain store does);
- how the values of its operands relate after it: a destination that is a
  source's value (`is`: for an array, one over the same memory, as a view
  is), holds what a source holds (`holds the same`: an element or field in
  common), or is or was a field or
  element of one (`part`), is a deep copy of one (`deep copy`: a value of
  its own whose every part, at any depth, is a new copy of the source's
  matching part, shared and cyclic structure kept, but the objects of const
  classes, which are the source's own; one that copied nothing below its
  top holds what its source holds, and shows as `holds the same`), or is
  new (`new`); and a source put into another's fields or elements, made to
  hold what another holds, or overwritten as a deep copy of another, by the
  op;
- beside the relations, every value that an operand's value reaches after
  the op (through const objects too) and that another operand reached
  before it, where the first did not (`shared`; an array met by the memory
  it shares with one, as a view meets its base), and what of each source
  is const (`const_held`: the objects of const classes that it reaches and
  all they reach), so that a test can hold every value the op made two
  operands share against the relations its row states.

What the instructions that an op runs do (a callee's, a flushed world
call's), they record as their own.

An operand position is a key of the instruction (`list_temp`) or one element
of a list of temporaries (`arg_temps[1]`). An access or a look belongs to
each source whose value reached the value (before the op; a change, through
const objects too, where no depth reaches) and is classified
by how deep it went, as the op table's depths say: `length` (a list's length
alone), `held` (the value itself, not an array), `elements` (the value
itself), `compared` (a list and the lists it holds through lists), `whole`
(everything the value reaches), `none`; `irregular` where no depth fits.
`indexed` and `ordered` show as `elements` (or `none`, for an array read
that makes a view) and `whole` (or `none`, for an array), and `identity`, a
comparison of the value itself, as `none`; `SeenEffects.shows` says what a
depth shows for the value an operand held.
"""

import collections
import dataclasses
import enum
import types

import numpy

from tarnivex import modelling

from .observing import observing, unobserved
from .stored_types import _SCALARS


# The depths a record names, from the shallowest.
_NAMED_DEPTHS = ("none", "length", "held", "elements", "compared", "whole")


def _has_insides(value):
    """Whether a value holds anything an op could read through: not a number,
    a truth, a text, an enum member or None."""
    return not (value is None or isinstance(value, (*_SCALARS, enum.Enum, numpy.generic)))


def _held(value):
    """What a list or object holds directly, where that holds anything."""
    if isinstance(value, list):
        items = value
    elif dataclasses.is_dataclass(type(value)):
        items = [getattr(value, field.name) for field in dataclasses.fields(value)]
    else:
        return []
    return [item for item in items if _has_insides(item)]


def _state(value):
    """What a change of the value changes, to compare before and after: a
    list's elements and an object's fields (the values themselves, compared
    by identity), an array's bytes, a generator's state; None for a value
    with no state of its own."""
    if isinstance(value, list):
        return ("items", list(value))
    if dataclasses.is_dataclass(type(value)):
        return ("items", [getattr(value, field.name) for field in dataclasses.fields(value)])
    if isinstance(value, numpy.ndarray):
        return ("bytes", value.tobytes())
    if isinstance(value, numpy.random.Generator):
        return ("state", repr(value.bit_generator.state))
    if isinstance(value, modelling.Generator):
        return ("state", repr(value._state))
    return None


def _same_state(before, after):
    if before is None or after is None or before[0] != after[0]:
        return before is after
    if before[0] == "items":
        return len(before[1]) == len(after[1]) and all(
            a is b for a, b in zip(before[1], after[1]))
    return before[1] == after[1]


def _overlap(array, other):
    return numpy.may_share_memory(array, other) and numpy.shares_memory(array, other)


def _one_value(value, other):
    """Whether two values are one to the analyses: the same object, or two
    arrays over the same storage (a view is the array it views)."""
    if isinstance(value, numpy.ndarray) and isinstance(other, numpy.ndarray):
        return value is other or _overlap(value, other)
    return value is other


def _holds_the_same(value, other, value_held, other_held):
    """Whether two values apart hold something in common: an element or
    field that has insides."""
    if isinstance(value, numpy.ndarray) and isinstance(other, numpy.ndarray):
        return False
    return bool({id(item) for item in value_held} & {id(item) for item in other_held})


class SeenEffects:
    """What one executed instruction did to the values of its operands."""

    def __init__(self, engine, function, instr, values, reached):
        self._engine = engine
        self.function = function.name
        self.instruction = instr
        self.op = instr["op"]
        # The built-in that a CALL_BI runs, as its name reads after "QV!".
        self.builtin = (engine.string_constants[instr["builtin_method_name_index"]]
                        .removeprefix("QV!") if self.op == "CALL_BI" else None)
        # Position -> the value its temporary held before the op (a source)
        # or after it (a destination).
        self.values = values
        self._reached = reached
        self.sources = []
        self.destinations = []
        # Position -> {id of a value it reaches: "length" or "reads"}, and
        # -> {id of a value it reaches that the op changed: "writes"}: as
        # the values saw it, and as the engine's looks said.
        self.observed_reads = {}
        self.observed_writes = {}
        self.read_looks = {}
        self.write_looks = {}
        # (kind, position, position): "is", "holds the same", "part" (the
        # first is or was part of the second), "deep copy" (the second is a
        # deep copy of the first).
        self.relations = set()
        # (original, copy) -> how many values with insides the deep copy
        # made below its top, for every deep copy that shares something with
        # its original: a copy that made none holds what its original holds,
        # as a shallow copy does, and shows as `holds the same`.
        self.copied_below_top = {}
        # (position, source) -> ids of the values that the first reaches
        # after the op and the source reached before it, which the first
        # did not reach before: what the op made them share.
        self.shared = {}
        # Source -> ids of the objects of const classes that it reached
        # before the op and of all they reach.
        self.const_held = {}
        # id of an object -> the names of its fields that the op changed.
        self.written_fields = {}
        # id -> a short description of each value the op touched, for
        # messages.
        self.described = {}
        # The destinations that hold anything and relate to no operand: new
        # values of their own.
        self.new = []
        # Whether the op made an array: an array read of fewer indices than
        # the rank, which reads no element.
        self.view = False

    @property
    def engine(self):
        return self._engine

    def shows(self, depth, position, how="reads"):
        """The looks that an access of `depth` makes through the value at
        `position` of this instruction, as the op table's `Access` defines
        the depths: {id of a value: "length" or `how`}."""
        value = self.values.get(position)
        if not _has_insides(value) or depth in ("none", "identity", "delegated"):
            return {}
        array = isinstance(value, numpy.ndarray)
        if depth == "length":
            return {id(value): "length"} if isinstance(value, list) and how == "reads" else {}
        if depth == "held":
            return {} if array else {id(value): how}
        if depth == "indexed":
            return {} if self.view else {id(value): how}
        if depth == "elements":
            return {id(value): how}
        if depth == "compared":
            return {id(item): how for item in _lists_through_lists(value)}
        if depth == "ordered" and array:
            return {}
        if depth in ("whole", "ordered"):
            return {id(item): how for item in self._reached[position]}
        raise ValueError(f"no depth {depth!r}")

    def describe(self, ids):
        """The values of `ids` for a message, sorted."""
        return sorted(self.described.get(key, "?") for key in ids)

    def depth(self, position, looks, how="reads"):
        """The depth whose looks through `position` are `looks`."""
        for depth in _NAMED_DEPTHS:
            if self.shows(depth, position, how) == looks:
                return depth
        return "irregular"

    def __repr__(self):
        reads = {p: self.depth(p, looks) for p, looks in self.observed_reads.items()}
        writes = {p: self.depth(p, looks, "writes") for p, looks in self.observed_writes.items()}
        related = ", ".join(f"{kind} {a} {b}" for kind, a, b in sorted(self.relations))
        shared = {f"{a}~{b}": self.describe(ids) for (a, b), ids in sorted(self.shared.items())}
        return (f"<{self.op}{' ' + self.builtin if self.builtin else ''} in {self.function}: "
                f"reads {reads}, writes {writes}, relations [{related}], new {self.new}, "
                f"shared {shared}>")


def _lists_through_lists(value):
    """A list and every list it holds through lists, as `==` walks them."""
    found, stack, seen = [], [value], set()
    while stack:
        item = stack.pop()
        if not isinstance(item, list) or id(item) in seen:
            continue
        seen.add(id(item))
        found.append(item)
        stack.extend(item)
    return found


def _paths(root, value, into):
    """Adds to `into`, for each value that `value` reaches (through const
    objects too) and `into` does not hold yet, its shortest path from
    `root` and its kind: "arg_temps[0].grid.rows[1] (list)"."""
    queue = collections.deque([(value, root)])
    while queue:
        item, path = queue.popleft()
        if not _has_insides(item) or id(item) in into:
            continue
        into[id(item)] = f"{path} ({'list' if isinstance(item, list) else type(item).__name__})"
        if isinstance(item, list):
            queue.extend((element, f"{path}[{i}]") for i, element in enumerate(item))
        elif dataclasses.is_dataclass(type(item)):
            queue.extend((getattr(item, field.name), f"{path}.{field.name}")
                         for field in dataclasses.fields(item))


def _meeting(values, others):
    """The ids of `values` that are one of `others`: the same object, or an
    array over memory that one of them shares (a view of it, its base)."""
    ids = {id(other) for other in others}
    arrays = [other for other in others if isinstance(other, numpy.ndarray)]
    return {id(value) for value in values
            if id(value) in ids or (isinstance(value, numpy.ndarray)
                                    and any(_overlap(value, array) for array in arrays))}


def _same_number(value, other):
    return value is other or (type(value) is type(other)
                              and (value == other or (value != value and other != other)))


def _deep_copy(original, copy, original_ids, original_arrays, is_const):
    """Whether `copy` is a deep copy of `original`: at every depth a new
    value of the same kind and contents (lists, objects, arrays over memory
    of their own, generators in the same state), none that the original
    reaches, shared and cyclic structure kept, but the objects of const
    classes, which are the original's own. The number of values with
    insides that the copy made below its top, or None where it is no deep
    copy."""
    matched, used, made = {}, set(), 0
    stack = [(original, copy, True)]
    while stack:
        value, other, top = stack.pop()
        if not _has_insides(value):
            if not _same_number(value, other):
                return None
            continue
        if id(value) in matched:
            if matched[id(value)] is not other:
                return None
            continue
        matched[id(value)] = other
        if is_const(value):
            if other is not value:
                return None
            continue
        if not _has_insides(other) or id(other) in original_ids or id(other) in used:
            return None
        used.add(id(other))
        made += not top
        if isinstance(value, list):
            if not isinstance(other, list) or len(value) != len(other):
                return None
            stack.extend((item, copied, False) for item, copied in zip(value, other))
        elif isinstance(value, numpy.ndarray):
            if not (isinstance(other, numpy.ndarray) and other.dtype == value.dtype
                    and other.shape == value.shape and other.tobytes() == value.tobytes()
                    and not any(_overlap(other, array) for array in original_arrays)):
                return None
        elif dataclasses.is_dataclass(type(value)):
            if type(other) is not type(value):
                return None
            stack.extend((getattr(value, field.name), getattr(other, field.name), False)
                         for field in dataclasses.fields(value))
        elif type(other) is not type(value) or _state(other) != _state(value):
            return None
    return made


def _positions(instr):
    """Each operand position of an instruction that names temporaries, and
    its temporary."""
    positions = {}
    for key, value in instr.items():
        if key.endswith("temps"):
            positions.update((f"{key}[{i}]", temp) for i, temp in enumerate(value))
        elif key == "temp" or key.endswith("_temp"):
            positions[key] = value
    return positions


@dataclasses.dataclass
class _Running:
    """An instruction being carried out, while the ops it runs (a call's)
    record their own."""

    function: object
    temps: dict
    instr: dict
    positions: dict
    values: dict
    # Position -> the values it reaches, each once: as the depths count
    # them (not into const objects), and through const objects too.
    reached: dict
    reached_all: dict
    # id -> (value, its state before the op), for every reached value.
    states: dict
    # id -> a path to each reached value from the first position that
    # reaches it.
    described: dict
    read_temps: set = dataclasses.field(default_factory=set)
    written_temps: set = dataclasses.field(default_factory=set)
    # id -> "length" or "reads", for the values the op looked into to read.
    reads: dict = dataclasses.field(default_factory=dict)
    # ids of the values the op looked into to write.
    writes: set = dataclasses.field(default_factory=set)
    # The same, as the values reported their accesses.
    observed_reads: dict = dataclasses.field(default_factory=dict)
    observed_writes: set = dataclasses.field(default_factory=set)
    # ids of the values that the instructions it ran (a callee's, a flushed
    # world call's) changed: their changes, not its own.
    changed_by_others: set = dataclasses.field(default_factory=set)

    def changed(self):
        """The ids of the values whose state differs from before the op."""
        return {key for key, (item, before) in self.states.items()
                if not _same_state(before, _state(item))}

    def look(self, value, how):
        _note(self.reads, self.writes, value, how)

    def touch(self, value, how):
        _note(self.observed_reads, self.observed_writes, value, how)


def _note(reads, writes, value, how):
    if how == "writes":
        writes.add(id(value))
    elif reads.get(id(value)) != "reads":
        reads[id(value)] = how


def _unobserved(method):
    """`method`, reporting no access (a generator's values taken at once)."""
    def checked(*args, **kwargs):
        with unobserved():
            result = method(*args, **kwargs)
            return list(result) if isinstance(result, types.GeneratorType) else result
    return checked


# The engine's checks of what it takes for granted, and its walks for its
# strict checks: they read values, but they are not what an op does.
_CHECKS = ("_reach", "_holds", "_check_moved", "_field_value", "_check_array_element",
           "_require_changeable")


class EffectRecorder:
    """Records the effects of every instruction that an engine carries out
    (`Engine.record_effects`)."""

    def __init__(self, engine):
        self._engine = engine
        self._running = []
        self.seen = []
        self._execute = engine._execute
        self._read = engine._read
        self._write = engine._write
        self._require_settled = engine._require_settled
        engine._execute = self.execute
        engine._read = self.read
        engine._write = self.write
        engine._require_settled = self.require_settled
        engine._require_settled_throughout = self.require_settled_throughout
        for name in _CHECKS:
            setattr(engine, name, _unobserved(getattr(engine, name)))

    # ---- The wrapped points of the engine ---------------------------------------------------

    def execute(self, function, temps, instr):
        with unobserved():
            running = self._start(function, temps, instr)
        self._running.append(running)
        try:
            with observing(self.touch):
                return self._execute(function, temps, instr)
        finally:
            self._running.pop()
            with unobserved():
                self.seen.append(self._finish(running))
                if self._running:
                    self._running[-1].changed_by_others |= self._running[-1].changed()

    def read(self, function, temps, index, instr):
        if self._running and self._running[-1].temps is temps:
            self._running[-1].read_temps.add(index)
        return self._read(function, temps, index, instr)

    def write(self, function, temps, index, value, source, delivering=False):
        if self._running and self._running[-1].temps is temps and not delivering:
            self._running[-1].written_temps.add(index)
        return self._write(function, temps, index, value, source, delivering)

    def require_settled(self, function, instr, value, how="reads", field=None):
        if self._running and _has_insides(value):
            self._running[-1].look(value, how)
        with unobserved():
            return self._require_settled(function, instr, value, field=field)

    def touch(self, value, how):
        if self._running and _has_insides(value):
            self._running[-1].touch(value, how)

    def require_settled_throughout(self, function, instr, values):
        """What an op that reads everything its operands reach looks into:
        every value, each checked."""
        for value in self._engine._reach(values, into_const=False):
            self.require_settled(function, instr, value)

    # ---- One instruction --------------------------------------------------------------------

    def _start(self, function, temps, instr):
        positions = _positions(instr)
        values, reached, reached_all, states, described = {}, {}, {}, {}, {}
        for position, temp in positions.items():
            if temp not in temps or type(temps[temp]).__name__ == "_PendingResult":
                continue
            value = values[position] = temps[temp]
            reached[position] = list(self._engine._reach([value], into_const=False))
            reached_all[position] = list(self._engine._reach([value], into_const=True))
            for item in reached_all[position]:
                states.setdefault(id(item), (item, _state(item)))
            _paths(position, value, described)
        return _Running(function, temps, instr, positions, values, reached, reached_all, states,
                        described)

    def _finish(self, running):
        seen = SeenEffects(self._engine, running.function, running.instr, {}, running.reached)
        for position, temp in running.positions.items():
            if temp in running.written_temps and temp in running.temps:
                seen.destinations.append(position)
                seen.values[position] = running.temps[temp]
                seen.view = seen.view or isinstance(running.temps[temp], numpy.ndarray)
            elif temp in running.read_temps and position in running.values:
                seen.sources.append(position)
                seen.values[position] = running.values[position]
        changed = running.changed() - running.changed_by_others
        for key in changed:
            item, before = running.states[key]
            if dataclasses.is_dataclass(type(item)):
                seen.written_fields[key] = {
                    field.name for field, old in zip(dataclasses.fields(item), before[1])
                    if getattr(item, field.name) is not old}
        for position in seen.sources:
            reached = {id(item) for item in running.reached[position]}
            # A change through const objects is a change too (which no
            # depth of the table states).
            reached_all = {id(item) for item in running.reached_all[position]}
            seen.observed_reads[position] = {key: how for key, how in running.observed_reads.items()
                                             if key in reached}
            seen.observed_writes[position] = {
                key: "writes" for key in reached_all
                if key in changed or key in running.observed_writes}
            seen.read_looks[position] = {key: how for key, how in running.reads.items()
                                         if key in reached}
            seen.write_looks[position] = {key: "writes" for key in reached
                                          if key in running.writes}
        self._sharing(seen, running)
        seen.relations = self._relations(seen, running)
        related = {position for _, first, second in seen.relations for position in (first, second)}
        seen.new = [position for position in seen.destinations
                    if _has_insides(seen.values[position]) and position not in related]
        return seen

    def _is_const(self, value):
        return (dataclasses.is_dataclass(type(value))
                and type(value).__name__ in self._engine._const_classes)

    def _sharing(self, seen, running):
        """What the op made operands share (`SeenEffects.shared`), what of
        each source is const (`const_held`), and the paths that describe
        them."""
        reach = self._engine._reach
        seen.described = running.described
        after = {}
        for position in seen.destinations + seen.sources:
            _paths(position, seen.values[position], seen.described)
            after[position] = reach([seen.values[position]], into_const=True)
        for source in seen.sources:
            consts = [item for item in running.reached_all[source] if self._is_const(item)]
            seen.const_held[source] = {id(item) for item in reach(consts, into_const=True)}
        for position, reached in after.items():
            for source in seen.sources:
                if source == position:
                    continue
                made = (_meeting(reached, running.reached_all[source])
                        - _meeting(running.reached_all.get(position, ()),
                                   running.reached_all[source]))
                if made:
                    seen.shared[position, source] = made

    def _deep_copies(self, seen, running):
        """The pairs (original, copy) of a source and another operand that
        the op made a deep copy of it, one that shares something with it
        (the objects of const classes) and is not the source itself, with
        the number of values with insides it copied below its top."""
        found = {}
        for (copy, original), made in seen.shared.items():
            value, other = seen.values[copy], seen.values[original]
            if value is other:
                continue
            arrays = [item for item in running.reached_all[original]
                      if isinstance(item, numpy.ndarray)]
            below_top = _deep_copy(other, value,
                                   {id(item) for item in running.reached_all[original]}, arrays,
                                   self._is_const)
            if below_top is not None:
                found[original, copy] = below_top
        return found

    def _relations(self, seen, running):
        def held_before(position):
            """What a source held directly before the op."""
            _, state = running.states.get(id(running.values[position]), (None, None))
            if state is None or state[0] != "items":
                return []
            return [item for item in state[1] if _has_insides(item)]

        relations = set()
        # A deep copy says all that its copy shares with its original; one
        # that copied nothing below its top holds what its original holds.
        seen.copied_below_top = self._deep_copies(seen, running)
        copies = {pair for pair, made in seen.copied_below_top.items() if made}
        relations.update(("deep copy", original, copy) for original, copy in copies)
        copies = {frozenset(pair) for pair in copies}
        for destination in seen.destinations:
            value = seen.values[destination]
            if not _has_insides(value):
                continue
            # A destination that is a source's value relates as that source
            # does, and nothing more needs saying.
            same = [s for s in seen.sources if _one_value(seen.values[s], value)]
            if same:
                relations.update(("is", destination, source) for source in same)
                continue
            for source in seen.sources:
                other = seen.values[source]
                if not _has_insides(other) or frozenset((destination, source)) in copies:
                    continue
                if any(item is value for item in held_before(source) + _held(other)):
                    relations.add(("part", destination, source))
                if any(item is other for item in _held(value)):
                    relations.add(("part", source, destination))
                if (_holds_the_same(value, other, _held(value), held_before(source))
                        or _holds_the_same(value, other, _held(value), _held(other))):
                    relations.add(("holds the same", destination, source))
        for first in seen.sources:
            for second in seen.sources:
                value, other = seen.values[first], seen.values[second]
                if (value is other or not (_has_insides(value) and _has_insides(other))
                        or frozenset((first, second)) in copies):
                    continue
                if (any(item is value for item in _held(other))
                        and not any(item is value for item in held_before(second))):
                    relations.add(("part", first, second))
                if (first < second
                        and _holds_the_same(value, other, _held(value), _held(other))
                        and not _holds_the_same(value, other, held_before(first),
                                                held_before(second))):
                    relations.add(("holds the same", first, second))
        return relations
