"""The shapes of world calls: a call of a world method whose result is
delivered at the next flush, flushes (`sync_worlds()`, helpers that flush on
every path or on some, and one that flushes and then dispatches) in every
place an expression can put them, and reads of the delivered results; and the
world state that a call holds until the flush runs it.

World state is keyed as the language keys it: the objects of a world class
with all they hold (`PLANT`, `TANK`, `MILL`, `SHELF`, `SITE`, `DEPOT`,
`STILL`, `KIOSK`), and
the arrays of a dtype through every
view of their storage (`ARRAYS`; all the prelude's arrays are float64). The
writer keeps the keys that a call may hold where it stands, on some path
(`held`), and with `valid` touches none of them (`world_state.py`). A flush
on every path clears them, a flush on some paths clears nothing. A loop's
head is reached again from its back edges, so with `valid` a loop chooses on
entry the keys that its body and test may dispatch (`allowed` inside it),
and holds them from its head on, from its first round; and an expression
never dispatches, but for a statement that puts a dispatching helper in an
operand in a known order, so a touch within an expression sees what the
statement held when it began.
"""

import contextlib

PLANT, TANK, MILL, SHELF, ARRAYS = "Plant", "Tank", "Mill", "Shelf", "float64"
SITE, DEPOT, STILL, KIOSK = "Site", "Depot", "Still", "Kiosk"
KEYS = frozenset({PLANT, TANK, MILL, SHELF, SITE, DEPOT, STILL, KIOSK, ARRAYS})

# What a call of a world class's method holds, before what it shares through
# its arguments: the class's objects and what they hold (a Tank's store and
# grid, a Site's hours, and a Still's bundle and rows, are arrays).
_CLASS_STATE = {"Plant": {PLANT}, "Tank": {TANK, ARRAYS}, "Mill": {MILL}, "Shelf": {SHELF},
                "Site": {SITE, ARRAYS}, "Depot": {DEPOT}, "Still": {STILL, ARRAYS}}


class WorldCalls:
    """The world calls' part of the function writer (`writer._Writer`)."""

    # ---- What pending calls hold -------------------------------------------

    def can_touch(self, keys):
        """Whether a touch of `keys` may stand here: with `valid`, only where
        no pending call may hold them."""
        return not self.valid or self.stale or not set(keys) & self.held

    def can_dispatch(self, keys):
        """Whether a call that holds `keys` may be made here: with `valid`,
        only what the loops around allow."""
        return not self.valid or self.stale or set(keys) <= self.allowed

    def dispatch(self, keys):
        self.held |= set(keys)

    def flushed(self, after=()):
        """A flush on every path, after which only `after` was dispatched."""
        self.held = set(after)

    @contextlib.contextmanager
    def looping(self, required=frozenset()):
        """A loop: with `valid`, the keys that its test and body may dispatch
        are chosen on entry (with `required` among them), and held from its
        head on. Otherwise what it dispatches is held from there on, so that
        a touch taken for a stale one is one in the first round too."""
        entry, outer = set(self.held), self.allowed
        chosen = set()
        if self.valid and not self.stale:
            chosen = {key for key in sorted(outer) if key in required or self.chance(0.5)}
            self.allowed = frozenset(chosen)
        self.held = entry | chosen
        try:
            yield
        finally:
            self.held |= entry | chosen
            self.allowed = outer

    # ---- World objects and calls -------------------------------------------

    def plant(self, indent, depth):
        """A world object, and the lines that make one when there is none."""
        names = self.names_of("Plant")
        if names and self.chance(0.8):
            return [], self.pick(names)
        if self.names_of("Keeper") and self.chance(0.2):
            return [], f"{self.pick(self.names_of('Keeper'))}.plant"
        name = self.fresh_name("Plant")
        line = f"{indent}{name} = Plant({self.expression('int', depth)})"
        self.variables[name] = "Plant"
        return [line], name

    def tank(self, indent, depth):
        """A Tank, and the lines that make one when there is none; None when
        none may be made here."""
        names = self.names_of("Tank")
        if names and (self.chance(0.8) or not self.makeable_tank()):
            return [], self.pick(names)
        if not self.makeable_tank():
            return None
        name = self.fresh_name("Tank")
        line = f"{indent}{name} = {self.new_tank(depth)}"
        self.variables[name] = "Tank"
        return [line], name

    def world_call(self, indent, depth, world):
        """The lines that make the receiver, the call of a method of the
        world class `world`, its result type and the keys it holds; None
        when none may be made here."""
        state = set(_CLASS_STATE[world])
        if world == "Mill":
            made = self.mill(indent, depth)
            if made is None:
                return None
            lines, receiver = made
            return lines, f"{receiver}.post({self.expression('int', depth)})", "int", state
        if world == "Shelf":
            lines, receiver = self.shelf(indent, depth)
            return lines, self.shelf_call(receiver, depth), "int", state
        if world == "Plant":
            lines, receiver = self.plant(indent, depth)
            method = self.pick(["step", "step", "level", "soak"])
            if method == "step":
                if self.shape_on("a class-qualified world call") and self.chance(0.3):
                    return (lines, f"Plant.step({receiver}, {self.expression('int', depth)})",
                            "int", state)
                return lines, f"{receiver}.step({self.expression('int', depth)})", "int", state
            if method == "level":
                return lines, f"{receiver}.level()", "float", state
            array, shared = self.shared_array(depth)
            return lines, f"{receiver}.soak({array})", "float", state | shared
        made = self.tank(indent, depth)
        if made is None:
            return None
        lines, receiver = made
        # A clone of a Keeper reads its world object.
        method = self.pick(["fill", "fill_row", "fill_row", "fill_grid", "fill_grid", "absorb",
                            "absorb", "sum_rows", "sum_rows",
                            *["weigh"] * self.can_touch({PLANT})])
        value = self.expression("float", depth)
        if method == "fill":
            if self.shape_on("a class-qualified world call") and self.chance(0.3):
                return (lines, f"Tank.fill({receiver}, {self.expression('int', depth)})", "int",
                        state)
            return lines, f"{receiver}.fill({self.expression('int', depth)})", "int", state
        if method == "fill_row":
            array, _ = self.shared_array(depth)
            call = f"{receiver}.fill_row({array}, {value})"
        elif method == "fill_grid":
            call = f"{receiver}.fill_grid({self.expression('Array2D[np.float64]', depth)}, {value})"
        elif method == "absorb":
            call = f"{receiver}.absorb({self.expression('Pack', depth)}, {value})"
        elif method == "sum_rows":
            # A Const list of arrays: the display's arrays cross shared.
            rows = ", ".join(self.expression("Array1D[np.float64]", depth)
                             for _ in range(self.rng.randint(1, 2)))
            call = f"{receiver}.sum_rows([{rows}])"
        else:
            # A clone of a holder of a world object, fused into the crossing.
            call = f"{receiver}.weigh(clone({self.expression('Keeper', depth)}), {value})"
        return lines, call, "float", state

    def shared_array(self, depth):
        """An array argument of a world call and the keys it shares: a view
        of a grid's row, an array, or a clone of one, which shares nothing
        (but reads the array where it is made)."""
        if self.can_touch({ARRAYS}) and self.chance(0.4):
            grid = self.pick(self.names_of("Array2D[np.float64]") or ["np.ones((2, 3))"])
            return f"{grid}[{self.pick(['0', '1', '-1'])}]", {ARRAYS}
        array = self.expression("Array1D[np.float64]", depth)
        if self.can_touch({ARRAYS}) and self.chance(0.3):
            return f"clone({array})", set()
        return array, {ARRAYS}

    def write_world_call(self, indent, depth):
        """A call of a world method, its result bound to a fresh variable
        that is delivered at the next flush, or dropped."""
        worlds = [world for world in self.world_classes()
                  if self.can_dispatch(_CLASS_STATE[world])]
        made = self.world_call(indent, depth, self.pick(worlds)) if worlds else None
        if made is None:
            return self.write_assign(indent, depth)
        lines, call, type_name, keys = made
        if not self.can_dispatch(keys):
            # It shares an array that the loops around leave out.
            return lines + self.write_assign(indent, depth)
        self.dispatch(keys)
        if self.chance(0.2):
            return [*lines, indent + call]
        name = self.fresh_name()
        self.pending[name] = self.results[name] = type_name
        if (not self.valid or self.stale) and self.chance(0.3):
            self.variables[name] = type_name
        return [*lines, f"{indent}{name} = {call}"]

    # ---- Results and flushes -----------------------------------------------

    def deliver(self):
        self.variables.update(self.pending)
        self.pending.clear()

    def read_result(self, indent, depth):
        """A read of a world result that the writer takes as delivered."""
        readable = [name for name in self.results if name in self.variables]
        if not readable:
            return []
        name = self.pick(readable)
        type_name = self.variables[name]
        value = f"{name} + {self.operand(type_name, depth)}"
        target = self.fresh_name()
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def flush_helper(self, depth):
        """A helper that flushes on every path (`end_of_period()`), on some
        (`settle(k)`), or on every path and then dispatches a world call
        (`next_period(w, k)`): its call, whether it flushes on every path and
        the keys it holds after."""
        helpers = ["every", "every", "some"] + ["then"] * self.can_dispatch({PLANT})
        helper = self.pick(helpers)
        if helper == "every":
            return "end_of_period()", True, set()
        if helper == "some":
            return f"settle({self.expression('int', depth)})", False, set()
        return (f"next_period({self.expression('Plant', depth)}, {self.expression('int', depth)})",
                True, {PLANT})

    def write_flush(self, indent, depth):
        """`sync_worlds()`, or a flushing helper (`flush_helper`), as a
        statement or in a condition or an expression. What it delivers is
        read after it, and what a pending call held is touched after it: with
        `valid` only where every path passed a flush."""
        shape = self.pick(["sync", "statement", "if", "if", "assign", "conditional", "while",
                           "assert"])
        if shape == "sync":
            self.deliver()
            self.flushed()
            return [f"{indent}sync_worlds()"]
        if shape == "while":
            # The test runs again on every round, and what its helper
            # dispatches with it.
            then = {PLANT} if self.can_dispatch({PLANT}) else set()
            with self.looping(required=then):
                return self.write_flush_in(shape, indent, depth)
        return self.write_flush_in(shape, indent, depth)

    def write_flush_in(self, shape, indent, depth):
        helper, flushes, after = self.flush_helper(depth)
        # The operands around the helper may run after it: they see what it
        # dispatched as held, and what was held before.
        self.dispatch(after)
        other = self.operand("bool", depth)
        if shape == "statement":
            lines, everywhere = [indent + helper], flushes
        elif shape == "assign":
            target = self.fresh_name()
            value, everywhere = self.pick([
                (f"{helper} and {other}", flushes), (f"{helper} or {other}", flushes),
                (f"{other} and {helper}", False), (f"{other} or {helper}", False),
            ])
            lines = [f"{indent}{target} = {value}"]
            self.variables[target] = "bool"
        elif shape == "conditional":
            target = self.fresh_name()
            value, everywhere = self.pick([
                (f"{helper} if {other} else {self.operand('bool', depth)}", False),
                (f"{self.operand('bool', depth)} if {other} else {helper}", False),
                (f"{other} if {helper} else {self.operand('bool', depth)}", flushes),
            ])
            lines = [f"{indent}{target} = {value}"]
            self.variables[target] = "bool"
        elif shape == "assert":
            test, everywhere = self.pick([(f"{other} or {helper}", False),
                                          (f"{helper} or {other}", flushes)])
            lines = [f"{indent}assert {test}, 'must hold'"]
        else:
            test, everywhere = self.pick([
                (f"{helper} and {other}", flushes), (f"{other} and {helper}", False),
                (f"{other} or {helper}", False), (f"{helper} or {other}", flushes),
            ])
            loop = shape == "while"
            turns = self.fresh_name()
            if everywhere:
                # Both exits of the test passed the flush.
                self.flushed(after)

            def body():
                if everywhere or not self.valid or self.stale:
                    self.deliver()
                return ([f"{indent}    {turns} += 1"] * loop
                        + self.read_result(indent + "    ", depth))

            header = f"{indent}{shape} {f'({test}) and {turns} < 3' if loop else test}:"
            lines = [f"{indent}{turns} = 0"] * loop
            if not loop and self.chance(0.4):
                # A branch that returns: what follows is reached only where
                # the test ran no further than it had to for a false outcome.
                with self.branch():
                    lines += [header, *body(), *self.write_return(indent + "    ", depth)]
            else:
                lines += [header, *self.nested(indent, depth, loop=loop, first=body)]
            if everywhere or not self.valid or self.stale:
                self.deliver()
            return lines
        if everywhere or not self.valid or self.stale:
            self.deliver()
        if everywhere:
            self.flushed(after)
        return lines
