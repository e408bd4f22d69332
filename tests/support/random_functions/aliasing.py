"""The routes by which one world object comes to be reached by two names or
two positions, and the calls that only read: a name assigned again (in a
loop, `prev = w` at the end of the body and read at its top; in straight
code, `cur = a` then `cur = b`), one object passed in two positions of a
helper that hands back one of its two parameters (`second_store(st, st)`),
a helper that stores one parameter into the other's field (`rehome(k, w)`),
one object twice in a list (`[w, w]`), and helpers that only read two world
objects (`gap`) or a world object and a local array (`weighed`); each
followed by a world call and reads while it may be pending.

The compiler follows each route without regard to order: a name assigned
again holds every value it is given, a list holds every element, and a call
relates its arguments and results as its callee hands them back or stores
them (a helper that only reads relates nothing). With `valid`, a shape
flushes first where a call may be pending, dispatches nothing but its own
call, and reads, while that call may be pending, only objects that no route
reaches from that call's receiver; the receiver, and every name that a route
joins to it, is left unnamed after it, so that nothing written later joins
them to what was read. Otherwise the reads are, now and
then, of what the call holds (the same object under its other name, or the
name rebound to it), which must be refused, or, where it compiles, run as
plain Python runs it.
"""

from .world_calls import ARRAYS, PLANT, TANK

_ROUNDS = ["2", "3"]


class Aliasing:
    """The aliasing routes' part of the function writer (`writer._Writer`)."""

    def strict(self):
        """Whether the shapes read only what no pending call holds."""
        return self.valid and not self.stale and not self.aliased

    def write_aliasing(self, indent, depth):
        """One of the shapes, where its call may be made, else a touch of
        world state; with `valid`, after a flush where a call may be
        pending."""
        shape, keys = self.pick([
            (self.write_rebound_in_a_loop, {PLANT}),
            (self.write_rebound_in_straight_code, {PLANT}),
            (self.write_passed_twice, {TANK, ARRAYS}),
            (self.write_passed_twice, {TANK, ARRAYS}),
            (self.write_stored_into_a_field, {PLANT}),
            (self.write_twice_in_a_list, {PLANT}),
            (self.write_two_objects_read, {PLANT}),
            (lambda indent, depth: self.write_object_and_array_read(indent, depth, False),
             {PLANT}),
            (lambda indent, depth: self.write_object_and_array_read(indent, depth, True),
             {PLANT, ARRAYS}),
        ])
        if not self.can_dispatch(keys):
            return self.write_touch(indent, depth)
        lines = []
        if self.strict() and self.held:
            lines = self.maybe_flush(indent, chance=1)
        allowed = self.allowed
        if self.strict():
            self.allowed = frozenset()
        try:
            return lines + shape(indent, depth)
        finally:
            self.allowed = allowed

    # ---- Pieces ------------------------------------------------------------

    def new_plant(self, indent, depth):
        """A Plant made here, under a fresh name that is not in scope yet."""
        name = self.fresh_name("Plant")
        return f"{indent}{name} = Plant({self.expression('int', depth)})", name

    def some_plant(self, indent, depth):
        """A Plant made here, or without `valid`, now and then one in scope."""
        if not self.strict() and self.chance(0.3):
            return self.plant(indent, depth)
        line, name = self.new_plant(indent, depth)
        return [line], name

    def bound_call(self, indent, call, type_name="int"):
        """A world call whose result a flush delivers to a fresh name."""
        name = self.fresh_name()
        self.pending[name] = self.results[name] = type_name
        return f"{indent}{name} = {call}", name

    def read(self, indent, value, type_name="int"):
        """`value` bound to a fresh variable."""
        name = self.fresh_name()
        self.variables[name] = type_name
        return f"{indent}{name} = {value}"

    def maybe_flush(self, indent, chance=0.6):
        if not self.chance(chance):
            return []
        self.deliver()
        self.flushed()
        return [f"{indent}sync_worlds()"]

    def named(self, names, type_name="Plant"):
        """The names among `names` (not a field such as `k.plant`) put in
        scope as `type_name`."""
        for name in names:
            if name.isidentifier():
                self.variables[name] = type_name

    # ---- Shapes ------------------------------------------------------------

    def write_rebound_in_a_loop(self, indent, depth):
        """`prev = w` at the end of a loop's body, `prev` read at its top,
        `w`'s call in between, and an idle object read while it may be
        pending. With `valid`, the body flushes before it rebinds; otherwise
        now and then it does not, or it reads `prev` after the call, so that
        from the second round on the read is of the object that the call
        holds."""
        strict = self.strict()
        before = set(self.held)
        w_line, w = self.new_plant(indent, depth)
        lines = [w_line]
        if strict or self.chance(0.7):
            first_line, first = self.new_plant(indent, depth)
            lines.append(first_line)
        else:
            made, first = self.plant(indent, depth)
            lines += made
        prev = self.fresh_name("Plant")
        idle_line, idle = self.new_plant(indent, depth)
        total = self.fresh_name()
        lines += [f"{indent}{prev} = {first}", idle_line, f"{indent}{total} = 0"]
        # What the body writes sees the call as pending, from its top on.
        self.dispatch({PLANT})
        inner = indent + "    "
        if self.chance(0.5):
            counter = self.fresh_name()
            lines.append(f"{indent}for {counter} in range({self.pick(_ROUNDS)}):")
        else:
            counter = self.fresh_name()
            lines += [f"{indent}{counter} = 0", f"{indent}while {counter} < {self.pick(_ROUNDS)}:",
                      f"{inner}{counter} += 1"]
        form = "flush at the end" if strict else self.pick(
            ["flush at the end", "no flush", "read after the call"])
        call = f"{w}.step({counter} + {self.operand('int', depth)})"
        idle_read = f"{inner}{total} += {idle}.n"
        prev_read = f"{inner}{total} += {prev}.n"
        if form == "flush at the end":
            result = self.fresh_name()
            lines += [prev_read, f"{inner}{result} = {call}", idle_read, f"{inner}sync_worlds()",
                      f"{inner}{total} += {result}"]
        elif form == "no flush":
            lines += [prev_read, inner + call, idle_read]
        else:
            lines += [inner + call, prev_read, idle_read, f"{inner}sync_worlds()"]
        lines.append(f"{inner}{prev} = {w}")
        # Each round's call ran in it, but where the body does not flush.
        self.held = before | ({PLANT} if form == "no flush" else set())
        self.named([total], "int")
        self.named([idle] if strict else [w, prev, idle])
        return lines + self.maybe_flush(indent, 0.3)

    def write_rebound_in_straight_code(self, indent, depth):
        """`cur = a`, then `cur = b`, with a world call and reads of `cur`
        before, between or after them. With `valid`, the call is on a third
        object, which no route joins to them; otherwise on `a` or `b`, so
        that `cur` may be the object that the call holds."""
        strict = self.strict()
        lines, a = self.some_plant(indent, depth)
        made, b = self.some_plant(indent, depth)
        lines += made
        cur = self.fresh_name("Plant")
        if strict:
            line, busy = self.new_plant(indent, depth)
            lines.append(line)
        else:
            busy = self.pick([a, b])
        steps = [f"{indent}{cur} = {a}", "read", f"{indent}{cur} = {b}"]
        steps.insert(self.rng.randint(0, len(steps)), "call")
        steps.append("read")
        for step in steps:
            if step == "call":
                line, _ = self.bound_call(indent, f"{busy}.step({self.expression('int', depth)})")
                self.dispatch({PLANT})
                lines.append(line)
            elif step == "read":
                value = f"{cur}.n" if self.chance(0.8) else f"{cur}.n + {self.pick([a, b])}.n"
                lines.append(self.read(indent, value))
            else:
                lines.append(step)
        flush = self.maybe_flush(indent)
        if flush:
            lines += [*flush, self.read(indent, f"{cur}.n + {a}.n")]
        self.named([a, b, cur] if strict else [a, b, cur, busy])
        return lines

    def write_passed_twice(self, indent, depth):
        """A helper that hands back the second of its two parameters, given
        the Store that a Tank holds, a Store made here, or one of them in
        both positions; then a call of the Tank and a read of what the
        helper handed back. With `valid`, that is the Store made here."""
        strict = self.strict()
        if strict or not self.names_of("Tank") or self.chance(0.5):
            tank = self.fresh_name("Tank")
            lines = [f"{indent}{tank} = {self.new_tank(depth)}"]
        else:
            tank, lines = self.pick(self.names_of("Tank")), []
        held, own, back = (self.fresh_name("Store") for _ in range(3))
        lines += [f"{indent}{held} = {tank}.store",
                  f"{indent}{own} = {self.pick(['Store(np.zeros(2))', 'Store(np.ones(3), 1)'])}"]
        pairs = [(held, own), (own, own)]
        if not strict:
            pairs += [(held, held)] * 4 + [(own, held)]
        first, second = self.pick(pairs)
        lines.append(f"{indent}{back} = second_store({first}, {second})")
        line, result = self.bound_call(indent, f"{tank}.fill({self.expression('int', depth)})")
        self.dispatch({TANK, ARRAYS})
        lines += [line, self.read(indent, f"{back}.used + {own}.used")]
        flush = self.maybe_flush(indent)
        if flush:
            lines += [*flush, self.read(indent, f"{held}.used + {result}")]
        self.named([own, back] if strict else [held, own, back], "Store")
        if not strict:
            self.named([tank], "Tank")
        return lines

    def write_stored_into_a_field(self, indent, depth):
        """A helper that stores a Plant into a Keeper's field, then a call of
        a Plant and reads through the Keeper. With `valid`, the call is on
        another Plant; otherwise, now and then, on the one stored, or on the
        Keeper's Plant with a read of the one stored."""
        strict = self.strict()
        busy_line, busy = self.new_plant(indent, depth)
        moved_line, moved = self.new_plant(indent, depth)
        keeper = self.fresh_name("Keeper")
        lines = [busy_line, moved_line,
                 f"{indent}{keeper} = Keeper(Plant({self.expression('int', depth)}))"]
        form = "apart" if strict else self.pick(["apart", "stored", "through the keeper"])
        stored = busy if form == "stored" else moved
        receiver = f"{keeper}.plant" if form == "through the keeper" else busy
        lines.append(f"{indent}rehome({keeper}, {stored})")
        line, _ = self.bound_call(indent, f"{receiver}.step({self.expression('int', depth)})")
        self.dispatch({PLANT})
        value = {"apart": f"{keeper}.plant.n + {moved}.n", "stored": f"{keeper}.plant.n",
                 "through the keeper": f"{moved}.n"}[form]
        lines += [line, self.read(indent, value)]
        lines += self.maybe_flush(indent)
        self.named([moved] if strict else [busy, moved])
        self.named([keeper], "Keeper")
        return lines

    def write_twice_in_a_list(self, indent, depth):
        """One Plant twice in a list, a call through one element and a read
        of an idle Plant while it may be pending; without `valid`, now and
        then of the other element, or of the Plant itself."""
        strict = self.strict()
        lines, plant = self.some_plant(indent, depth)
        idle_line, idle = self.new_plant(indent, depth)
        both = self.fresh_name("list[Plant]")
        lines += [idle_line, f"{indent}{both} = [{plant}, {plant}]"]
        line, result = self.bound_call(
            indent, f"{both}[{self.pick(['0', '1'])}].step({self.expression('int', depth)})")
        self.dispatch({PLANT})
        lines.append(line)
        reads = [f"{idle}.n"] if strict else [f"{idle}.n", f"{both}[1].n", f"{both}[0].n",
                                              f"{plant}.n"]
        lines.append(self.read(indent, self.pick(reads)))
        flush = self.maybe_flush(indent)
        if flush:
            lines += [*flush, self.read(indent, f"{both}[1].n + {result}")]
        self.named([idle] if strict else [plant, idle])
        if not strict:
            self.named([both], "list[Plant]")
        return lines

    def write_two_objects_read(self, indent, depth):
        """A helper that only reads two Plants, then a call of one of them
        and a read of the other while it may be pending (without `valid`,
        now and then of the one called)."""
        strict = self.strict()
        lines, busy = self.some_plant(indent, depth)
        idle_line, idle = self.new_plant(indent, depth)
        lines.append(idle_line)
        first, second = self.pick([(busy, idle), (idle, busy), (busy, busy), (idle, idle)])
        lines.append(self.read(indent, f"gap({first}, {second})"))
        line, _ = self.bound_call(indent, f"{busy}.step({self.expression('int', depth)})")
        self.dispatch({PLANT})
        read = idle if strict or self.chance(0.8) else busy
        lines += [line, self.read(indent, f"{read}.n")]
        lines += self.maybe_flush(indent)
        self.named([idle] if strict else [busy, idle])
        return lines

    def write_object_and_array_read(self, indent, depth, shares):
        """A helper that only reads a Plant and an array made here, then a
        call of the Plant that shares another array (with `shares`) or none,
        and a read of the array while it may be pending; without `valid`, now
        and then the call shares that array, or the read is of the Plant."""
        strict = self.strict()
        lines, plant = self.some_plant(indent, depth)
        array = self.fresh_name("Array1D[np.float64]")
        lines.append(f"{indent}{array} = np.array([1.5, {self.expression('float', depth)}])")
        lines.append(self.read(indent, f"weighed({plant}, {array})", "float"))
        if shares:
            other = array if not strict and self.chance(0.4) else "np.zeros(2)"
            call, type_name, keys = f"{plant}.soak({other})", "float", {PLANT, ARRAYS}
        else:
            call, type_name, keys = (f"{plant}.step({self.expression('int', depth)})", "int",
                                     {PLANT})
        line, _ = self.bound_call(indent, call, type_name)
        self.dispatch(keys)
        read = f"float({array}[0])" if strict or self.chance(0.85) else f"float({plant}.n)"
        lines += [line, self.read(indent, read, "float")]
        lines += self.maybe_flush(indent)
        if not strict:
            self.named([plant])
            self.named([array], "Array1D[np.float64]")
        return lines
