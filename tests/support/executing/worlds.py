"""The world boundary of the reference engine: the queue of asynchronous world
calls, their dispatch, what crosses into a world, and the flush.

Worlds run as the engine runs them. A `CALL` of a world class's method (a
function of the class's own, not a static or class method) is an
asynchronous world call: when it runs, its arguments after the receiver cross
the boundary (arrays and objects of const classes are shared; a bundle's
shell is copied and its arrays shared; a list typed const is copied with its
elements crossed the same way; everything else is copied deep as `clone`
copies, except that a bundle anywhere in it keeps its arrays shared), and the
call is queued. `SYNC_WORLDS` runs the queued calls in the order they were
made and delivers each call's results into its result temporaries and into
the variables that `MOVE_WORLD_RESULT` bound to them. The arguments of a
world class's constructor cross the same way when `NEW` runs; `CALL_SELF`,
like a call of a static or class method, runs at once.

Each world runs its calls in the order they were made, as plain Python does:
every run of a world call has a queue of its own, which the calls it makes
(and the functions it calls at once make) join. A `SYNC_WORLDS` in it (a farm
collecting its cells' results) runs that queue only, so a call that its
caller made after it, on the same world or another, runs after it returns;
the calls it leaves queued when it returns run as it returns, in the order
they were made, before the next call of the flush that ran it: plain Python
ran them inside it.
Calls still queued when the outermost run ends, normally or by a failure other
than a `CompilerFault`, run then, in order, as if the run ended with a flush:
plain Python ran them where they were made, so the arguments' final states
compare.

The boundary is checked strictly, and a breach fails the run with a
`CompilerFault`: a read of a temporary that holds a result not yet delivered,
and any write to it but the next dispatch or binding of the same call's
result (a loop round, whose later result the flush would leave there); and,
outside the world code that a flush runs, any look into what a queued call
holds: its world object and everything that object reaches (its fields, the
objects, lists, generators and arrays they hold, at any depth), and every
array that crossed with its arguments (directly, in a bundle, in a const
list). A look is whatever reads or writes contents, in the caller's code and
in every function it runs, generated ones included (equality, hashing): a
field read or written, an element, the length of a list, the array whose
elements a row assignment (`g[i] = a`) copies, a comparison of lists, an
ordering of objects or lists (by everything the compared values reach), a
built-in's argument (everything it reaches for the copies, sorts, heaps,
`min`, `max` and conversions to arrays), a copy. An array is held by
its storage: any array whose memory overlaps one that crossed meets it, a
view of another rank, its base or another view alike. The shape of an array
(`a.shape[k]`, `len(a)`, the `*_like` constructors, a view made by indexing)
never changes and is no look; neither is passing a value on (a move, an
element or field store of it, an argument, a result) or comparing objects by
identity.

A read of one field by name (`LOAD_FIELD`) of an object that a queued call
holds is judged by what the queued calls do when they run, not by what their
code could do: it goes through, and is kept with the value it gave and the
last call queued when it was made, which is where plain Python made it (after
every call up to that one, before any later). When the flush has run that
call, and the calls that it left queued, the field must hold what the read
gave (the same list, object, array or generator; a number, truth, enum member
or None of the same type and value, a Float by its bits), or the compiled code
read a value from before a call that plain Python had already run: the run
fails with a `CompilerFault` that names the read, the field and the call
(`_check_reads`). Caller code runs outside every flush, so its queue is the
outermost one, whatever the queued calls queue and flush inside their own
runs. Reads are kept only while something is queued, once per object, field
and last call.

`WorldBoundary` is the part of `Engine` that does this, and `Crossing` the
copies that one crossing makes; `Engine._start_run` empties the queue before
each run.
"""

import collections
import copy
import dataclasses
import enum
import inspect
import struct

import numpy

from .faults import CompilerFault, _describe
from .stored_types import _SCALARS, _kind


def _overlap(array, other):
    """Whether two arrays share memory: a view meets its base and every view
    of it whose elements overlap its own, whatever the ranks."""
    return numpy.may_share_memory(array, other) and numpy.shares_memory(array, other)


class _PendingResult:
    """What a result temporary of an asynchronous world call, and a variable
    bound to it, hold from the call's dispatch until the flush delivers the
    value."""

    __slots__ = ("call", "position", "temp")

    def __init__(self, call, position, temp):
        self.call = call
        # Which of the call's results, and the temporary the call writes it to.
        self.position = position
        self.temp = temp


@dataclasses.dataclass
class _WorldCall:
    """An asynchronous world call waiting for the flush."""

    callee: object
    # The receiver, then the arguments as they crossed the boundary.
    args: list
    # (function, temporaries, temporary, marker) of every place a result goes.
    targets: list = dataclasses.field(default_factory=list)
    # The field reads by name of what a queued call holds that caller code
    # made while this call was the last one queued, checked when it has run:
    # (id of the object, field name) -> `_HeldRead`.
    reads: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class _HeldRead:
    """A read of one field by name of an object that a queued world call
    holds: where it was made and what it gave."""

    function: str
    instr: dict
    obj: object
    field: str
    value: object


class WorldBoundary:
    """The world calls of a run: dispatch, binding of results, the flush and
    the checks of what is pending; a part of `Engine`, whose classes of each
    kind and queue (`_world_calls`) it reads, and the values that its queued
    calls hold (`_in_flight`, by identity, and `_in_flight_arrays`, arrays by
    the memory they share)."""

    def _is_world_method(self, name):
        """Whether the function registered as `name` is a method of a world
        class that runs in its object's world: one of the class's own, not a
        static or class method."""
        class_name, dot, rest = name.partition(".")
        if not dot or class_name not in self._world_classes:
            return False
        method = inspect.getattr_static(self._classes[class_name], rest.partition("$")[0], None)
        return not isinstance(method, (staticmethod, classmethod))

    def _dispatch(self, function, temps, instr, callee, args):
        """Queues an asynchronous world call: its arguments cross now, its
        results are pending until the flush."""
        receiver = args[0]
        if receiver is None:
            raise CompilerFault(f"{function.name}: {_describe(instr)} calls {callee.name} "
                                "on None")
        crossing = self._crossing(function, instr)
        args = [receiver] + [crossing.cross(value, type_info) for value, type_info
                             in zip(args[1:], callee.signature["inputs"][1:])]
        result_temps = instr["result_temps"]
        if len(result_temps) != len(callee.signature["outputs"]):
            raise CompilerFault(f"{function.name}: {callee.name} returns "
                                f"{len(callee.signature['outputs'])} values into "
                                f"{len(result_temps)} temporaries")
        call = _WorldCall(callee, args)
        for position, temp in enumerate(result_temps):
            marker = _PendingResult(call, position, temp)
            call.targets.append((function, temps, temp, marker))
            # This replaces a result still pending from an earlier run of the
            # same call, which the flush would overwrite with this one anyway.
            temps[temp] = marker
        self._world_calls.append(call)
        for value in self._reach(args, into_const=False):
            if isinstance(value, numpy.ndarray):
                self._in_flight_arrays[id(value)] = value
            else:
                self._in_flight[id(value)] = value

    def _crossing(self, function, instr):
        """The crossing of one dispatch or world construction, which fails
        as any look does where it reads what a queued call holds."""
        return Crossing(self._const_classes, self._bundle_classes,
                        lambda value: self._require_settled(function, instr, value))

    def _bind_world_result(self, function, temps, instr):
        """`MOVE_WORLD_RESULT`: a pending result goes into the variable too
        when the flush delivers it."""
        value = temps.get(instr["src_temp"])
        if type(value) is not _PendingResult:
            self._write(function, temps, instr["temp"], self._read(function, temps,
                                                                   instr["src_temp"], instr),
                        instr)
            return
        # The variable may still wait for a result of an earlier run of the
        # same call (a loop round); the later result replaces it, as the flush
        # would.
        current = temps.get(instr["temp"])
        if type(current) is _PendingResult and current.temp != value.temp:
            raise CompilerFault(f"{function.name}: {_describe(instr)} binds temporary "
                                f"{instr['temp']}, which waits for a result of the world call "
                                f"{current.call.callee.name}, to another call's result")
        temps[instr["temp"]] = value
        value.call.targets.append((function, temps, instr["temp"], value))

    def _flush(self):
        """Runs the queued world calls in the order they were made and
        delivers their results. Each call runs with a queue of its own: a
        flush inside it runs only the calls it made (and what those make),
        and what it leaves queued runs as it returns, before the next call of
        this flush, as plain Python ran them inside it. Then the field reads
        that caller code made while the call was the last one queued must
        give what their fields hold now (`_check_reads`)."""
        self._flushing += 1
        queue = self._world_calls
        try:
            while queue:
                call = queue.popleft()
                self._world_calls = collections.deque()
                try:
                    results = self._run(call.callee, call.args)
                    for function, temps, temp, marker in call.targets:
                        if temps.get(temp) is marker:
                            self._write(function, temps, temp, results[marker.position],
                                        f"the flush of {call.callee.name}", delivering=True)
                    self._flush()
                    self._check_reads(call)
                finally:
                    self._world_calls = queue
        except BaseException:
            queue.clear()
            raise
        finally:
            self._flushing -= 1
            if not self._flushing:
                self._in_flight.clear()
                self._in_flight_arrays.clear()

    def _holds_pending_state(self):
        """Whether a queued world call holds state that the code running now
        may not look into: caller code, not the world code of a flush."""
        return (self._in_flight or self._in_flight_arrays) and not self._flushing

    def _require_settled(self, function, instr, value, how="reads", field=None):
        """Caller code may not look into what a queued world call may still
        read or change: an object, list or generator by identity, an array by
        the memory it shares with one that crossed. `how` says what the look
        does (`"reads"` the contents, only their `"length"`, or `"writes"`
        them), which only the recording of effects (`recording.py`) tells
        apart. A read of one field by name (`field`) of an object that a
        queued call holds goes through, kept with the last call queued, after
        whose run it is checked (`_check_reads`)."""
        if not self._holds_pending_state():
            return
        if isinstance(value, numpy.ndarray):
            held = any(_overlap(value, crossed) for crossed in self._in_flight_arrays.values())
        else:
            held = id(value) in self._in_flight
        if held and field is not None:
            # Caller code runs outside every flush: the queue is the outermost.
            reads = self._world_calls[-1].reads
            if (id(value), field) not in reads:
                reads[id(value), field] = _HeldRead(function.name, instr, value, field,
                                                    getattr(value, field))
        elif held:
            raise CompilerFault(
                f"{function.name}: {_describe(instr)} looks into {_kind(value)} that a world "
                "call pending until the next SYNC_WORLDS may read or change")

    def _check_reads(self, call):
        """The field reads that caller code made while `call` was the last
        call queued: plain Python made them once it had run, so each must
        give what its field holds now that the flush has run it."""
        for read in call.reads.values():
            now = getattr(read.obj, read.field)
            if not _same(read.value, now):
                raise CompilerFault(
                    f"{read.function}: {_describe(read.instr)} reads field "
                    f"{type(read.obj).__name__}.{read.field} while the world call "
                    f"{call.callee.name} is pending until the next SYNC_WORLDS and gets "
                    f"{_shown(read.value)}, where plain Python, which has run that call "
                    f"(and those queued before it) by then, reads {_shown(now, read.value)}")

    def _require_settled_throughout(self, function, instr, values):
        """An op that reads everything its operands reach (a copy, an
        ordering) may look into none of it while a world call is queued."""
        if self._holds_pending_state():
            for value in self._reach(values, into_const=False):
                self._require_settled(function, instr, value)

    def _reach(self, roots, into_const):
        """Every list, object, array and generator that `roots` reach, each
        once (an array as it is, a view apart from its base); objects of const
        classes and what they reach only when `into_const`. A tuple (the
        order key of an object) is walked, not yielded."""
        seen = set()
        stack = list(roots)
        while stack:
            value = stack.pop()
            if value is None or isinstance(value, (*_SCALARS, enum.Enum)) or id(value) in seen:
                continue
            if type(value) is tuple:
                stack.extend(value)
                continue
            seen.add(id(value))
            if isinstance(value, list):
                stack.extend(value)
            elif dataclasses.is_dataclass(type(value)):
                class_name = type(value).__name__
                if not into_const and class_name in self._const_classes:
                    continue
                stack.extend(getattr(value, field.name) for field in dataclasses.fields(value))
            yield value


def _same(before, now):
    """Whether a field holds what a read gave: the same list, object, array or
    generator; a number, truth, enum member or None of the same type and
    value, a Float by its bits."""
    if before is now:
        return True
    if type(before) is not type(now):
        return False
    if type(before) is float:
        return struct.pack("<d", before) == struct.pack("<d", now)
    return isinstance(before, (*_SCALARS, enum.Enum)) and before == now


def _shown(value, other=None):
    """A value as a message about a read shows it: a number, truth, enum
    member or None as written, anything else by its kind ("another" where
    `other`, the value it is set against, is of the same kind)."""
    if value is None or isinstance(value, (*_SCALARS, enum.Enum)):
        return repr(value)
    if (other is not None and not isinstance(other, (*_SCALARS, enum.Enum))
            and _kind(other) == _kind(value)):
        return "another " + _kind(value).partition(" ")[2]
    return _kind(value)


class Crossing:
    """Values crossing into a world in one dispatch, as the engine copies
    them: arrays and objects of const classes are shared, a bundle's shell is
    copied with its arrays shared, a list typed const is copied with its
    elements crossed, everything else is copied deep as `clone` copies
    (shared and cyclic structure kept), but a bundle inside keeps its arrays
    shared too. One crossing copies its values with one table, so a value
    met twice has one copy, but for a list typed const, which is copied
    anew wherever it is met. `look(value)` is called on each value before
    it is read (the engine's check of what a queued call holds); the copy
    oracle (`support.copy_oracle`) crosses with the same rules."""

    def __init__(self, const_classes, bundle_classes, look=lambda value: None):
        # The names of the const and bundle classes.
        self._const_classes = const_classes
        self._bundle_classes = bundle_classes
        self._look = look
        # id of an original -> its copy.
        self._copies = {}

    def cross(self, value, type_info):
        """The copy of `value` that a world receives for a parameter or field
        of the type record `type_info` (only its `is_const` and `list_level`
        count)."""
        if isinstance(value, list) and type_info.get("is_const"):
            self._look(value)
            element_type = dict(type_info, list_level=type_info["list_level"] - 1)
            return [self.cross(v, element_type) for v in value]
        if isinstance(value, numpy.ndarray):
            return value
        return self._copy(value)

    def _copy(self, value):
        if value is None or isinstance(value, (*_SCALARS, enum.Enum)):
            return value
        known = self._copies.get(id(value))
        if known is not None:
            return known
        self._look(value)
        class_name = type(value).__name__
        if isinstance(value, list):
            result = []
            self._copies[id(value)] = result
            result.extend(map(self._copy, value))
            return result
        if dataclasses.is_dataclass(type(value)):
            if class_name in self._const_classes:
                return value
            result = object.__new__(type(value))
            self._copies[id(value)] = result
            bundle = class_name in self._bundle_classes
            for field in dataclasses.fields(value):
                item = getattr(value, field.name)
                if not (bundle and isinstance(item, numpy.ndarray)):
                    item = self._copy(item)
                object.__setattr__(result, field.name, item)
            return result
        result = value.copy() if isinstance(value, numpy.ndarray) else copy.deepcopy(value)
        self._copies[id(value)] = result
        return result
