"""The shapes of world state that the world account follows through calls,
fields, joins and narrowing, and world calls known by their callee: a
recursive world helper (`churn`, which flushes after its own call before it
reads, and `churn_early`, which does not and is refused), helpers that hand
back their argument (itself, one of two, in a tuple) or a holder of it, a
holder inside a field object (the list that a `Mill`'s ledger holds), `min`
and `max` of such a list, world state that may be None, narrowed and then
coerced, calls of two world classes on the two branches of one `if`, the
container methods of a world class (`h[k]`, `h[k] = v`, `len(h)`), a method
called through its class (`Plant.step(w, k)`), and functions that dispatch
to one object of a class and touch another one, and a local array, before
the flush.

A shape named in `pending.SHAPES_PENDING` for the writer's mode is not
written.
"""

from .pending import pending
from .world_calls import _CLASS_STATE, ARRAYS, MILL, PLANT, SHELF, TANK

# The type of a variable that holds the list of a Mill's ledger: a list of
# Ints that a world object holds.
LOG = "Log"


class WorldShapes:
    """The world shapes' part of the function writer (`writer._Writer`)."""

    def mode(self):
        return "valid" if self.valid and not self.stale else "mixed"

    def shape_on(self, shape):
        return not pending(shape, self.mode())

    def world_classes(self):
        return ["Plant", "Tank", "Mill",
                *["Shelf"] * self.shape_on("a container method of a world class")]

    # ---- World objects -----------------------------------------------------

    def mill(self, indent, depth):
        """A Mill, and the lines that make one when there is none; the list
        its ledger starts with is cloned, as a world object's argument must
        be."""
        names = self.names_of("Mill")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name("Mill")
        line = (f"{indent}{name} = Mill(clone(Ledger("
                f"{self.expression('list[int]', depth)})))")
        self.variables[name] = "Mill"
        return [line], name

    def shelf(self, indent, depth):
        names = self.names_of("Shelf")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name("Shelf")
        line = f"{indent}{name} = Shelf({self.expression('int', depth)})"
        self.variables[name] = "Shelf"
        return [line], name

    def shelf_call(self, receiver, depth):
        """A call of a Shelf's method that gives an Int: a container method
        or a method that calls them on itself. `len(h)` needs the world
        call's result at once, so only `h.__len__()` is valid."""
        return self.pick([
            lambda: f"{receiver}[{self.expression('int', depth)}]",
            lambda: f"{receiver}.__len__()",
            *[lambda: f"len({receiver})"] * (not self.valid or self.stale),
            lambda: f"{receiver}.total({self.expression('int', depth)})",
        ])()

    def log_touches(self, depth):
        """The Int reads of a list that a Mill's ledger holds, each with the
        keys it touches: through a variable that holds the list, or through
        the Mill."""
        logs = [lambda: self.pick(self.names_of(LOG))] * bool(self.names_of(LOG))
        if self.names_of("Mill"):
            logs.append(lambda: f"{self.pick(self.names_of('Mill'))}.ledger.log")
        if not logs:
            return []
        log = lambda: self.pick(logs)()  # noqa: E731
        return [({MILL}, lambda: f"len({log()})"),
                ({MILL}, lambda: f"{self.pick(['min', 'max'])}({log()})"),
                ({MILL}, lambda: f"{self.pick(['min', 'max'])}({log()})"),
                ({MILL}, lambda: f"sum({log()})")]

    # ---- Statements --------------------------------------------------------

    def bind_int(self, indent, value):
        """`value`, an Int, bound to a fresh variable."""
        target = self.fresh_name()
        self.variables[target] = "int"
        return f"{indent}{target} = {value}"

    def write_world_shape(self, indent, depth):
        shapes = [self.write_recursive_helper, self.write_held_log, self.write_held_log,
                  self.write_two_worlds, self.write_store_handed_back,
                  self.write_store_handed_back]
        if self.shape_on("world state that may be None"):
            # Twice: it often gives way to another touch where a Tank's call
            # may be pending.
            shapes += [self.write_optional_state] * 2
        if self.shape_on("a container method of a world class"):
            shapes.append(self.write_container_call)
        if self.shape_on("a multi-world function"):
            shapes.append(self.write_multi_world)
        return self.pick(shapes)(indent, depth)

    def write_recursive_helper(self, indent, depth):
        """A call of a recursive helper that leaves a Plant's call pending;
        without `valid` (or with `stale`), now and then the one that reads
        after its own call, which is refused."""
        if not self.can_dispatch({PLANT}):
            return self.write_touch(indent, depth)
        helper = "churn_early" if (not self.valid or self.stale) and self.chance(0.5) else "churn"
        lines, receiver = self.plant(indent, depth)
        call = f"{helper}({receiver}, min({self.expression('int', depth)}, 3))"
        self.dispatch({PLANT})
        if self.chance(0.5):
            return [*lines, indent + call]
        return [*lines, self.bind_int(indent, call)]

    def write_held_log(self, indent, depth):
        """The list of a Mill's ledger bound to a variable, then a call of the
        Mill, reads of the list (of the one the call holds, unless `valid`)
        and a flush."""
        if not self.can_touch({MILL}):
            return self.write_touch(indent, depth)
        lines, receiver = self.mill(indent, depth)
        log = self.fresh_name(LOG)
        self.variables[log] = LOG
        self.name_keys[log] = {MILL}
        lines.append(f"{indent}{log} = {receiver}.ledger.log")
        if self.can_dispatch({MILL}) and self.chance(0.7):
            self.dispatch({MILL})
            lines.append(f"{indent}{receiver}.post({self.expression('int', depth)})")
        for _ in range(self.rng.randint(1, 2)):
            touches = [make for keys, make in self.log_touches(depth) if self.can_touch(keys)]
            if not touches or self.chance(0.3):
                lines += self.write_touch(indent, depth, prefer={MILL})
                continue
            lines.append(self.bind_int(indent, self.pick(touches)()))
        if self.chance(0.5):
            lines += self.write_flush(indent, depth)
        return lines

    def write_two_worlds(self, indent, depth):
        """Calls of two world classes on the two branches of one `if`, then
        touches of what they hold (with `valid`, only of what neither
        holds)."""
        worlds = [world for world in self.world_classes()
                  if self.can_dispatch(_CLASS_STATE[world])]
        if len(worlds) < 2:
            return self.write_world_call(indent, depth)
        lines = [f"{indent}if {self.expression('bool', depth)}:"]
        held = set()
        for arm, world in zip(("if", "else"), self.rng.sample(worlds, 2)):
            if arm == "else":
                lines.append(f"{indent}else:")
            with self.branch():
                made = self.world_call(indent + "    ", depth, world)
                if made is None:
                    lines.append(f"{indent}    pass")
                    continue
                call_lines, call, _, keys = made
                if not self.can_dispatch(keys):
                    lines += [*call_lines, f"{indent}    pass"]
                    continue
                lines += [*call_lines, f"{indent}    {call}"]
                held |= keys
        self.dispatch(held)
        for _ in range(self.rng.randint(1, 2)):
            lines += self.write_touch(indent, depth, prefer=held)
        if self.chance(0.5):
            lines += self.write_flush(indent, depth)
        return lines

    def write_store_handed_back(self, indent, depth):
        """A Store that a helper hands back: a holder of its argument, or
        (where on) the argument itself, one of two, or in a tuple; then a
        call that holds it and touches of it."""
        if not self.can_touch({TANK, ARRAYS}):
            return self.write_touch(indent, depth)
        made = self.tank(indent, depth)
        if made is None:
            return self.write_touch(indent, depth)
        lines, tank = made
        held = f"{tank}.store"
        forms = [f"store_in(bin_of({held}))", f"store_in(Bin({held}))"]
        if self.shape_on("a helper that returns its argument"):
            forms += [f"same_store({held})",
                      f"either_store({held}, {self.expression('Store', depth)}, "
                      f"{self.expression('int', depth)})",
                      "tuple"]
        form = self.pick(forms)
        store = self.fresh_name("Store")
        if form == "tuple":
            tag = self.fresh_name()
            lines.append(f"{indent}{store}, {tag} = store_and_tag({held}, "
                         f"{self.expression('int', depth)})")
            self.variables[tag] = "int"
        else:
            lines.append(f"{indent}{store} = {form}")
        self.variables[store] = "Store"
        if self.can_dispatch({TANK, ARRAYS}) and self.chance(0.7):
            self.dispatch({TANK, ARRAYS})
            lines.append(f"{indent}{tank}.fill({self.expression('int', depth)})")
        if self.can_touch({TANK, ARRAYS}):
            value = self.pick([f"{store}.used", f"int({store}.buf[0]) if {store}.buf.shape[0] > 0 "
                                                f"else {store}.used"])
            lines.append(self.bind_int(indent, value))
        if self.chance(0.5):
            lines += self.write_flush(indent, depth)
        return lines

    def write_optional_state(self, indent, depth):
        """World state in a variable that may be None, a call that may hold
        it, then the value narrowed by `is not None`, coerced to the class
        and read (with `valid`, only where no call holds it)."""
        if not self.can_touch({TANK}):
            return self.write_touch(indent, depth)
        optional = self.fresh_name()
        value = "None" if self.chance(0.2) else self.expression("Store", depth)
        lines = [f"{indent}{optional}: Store | None = {value}"]
        if self.chance(0.6):
            lines += self.write_world_call(indent, depth)
        narrowed = self.fresh_name("Store")
        body = [f"{indent}    {narrowed}: Store = {optional}"]
        if self.can_touch({TANK}):
            # Bound in the branch only.
            with self.branch():
                body.append(self.bind_int(indent + "    ",
                                          f"{narrowed}.used + {self.operand('int', depth)}"))
        return [*lines, f"{indent}if {optional} is not None:", *body]

    def write_container_call(self, indent, depth):
        """A container method of a Shelf (`h[k]`, `h[k] = v`, `len(h)`) or a
        method that calls them on itself: as a statement, or its result bound
        to a fresh variable, delivered at the next flush; without `valid`,
        also in an operand, and updated in place."""
        if not self.can_dispatch({SHELF}):
            return self.write_touch(indent, depth)
        lines, shelf = self.shelf(indent, depth)
        index = self.expression("int", depth)
        self.dispatch({SHELF})
        forms = ["store", "call", "call"]
        if not self.valid or self.stale:
            forms += ["operand", "update", "read"]
        form = self.pick(forms)
        if form == "store":
            return [*lines, f"{indent}{shelf}[{index}] = {self.expression('int', depth)}"]
        if form == "update":
            return [*lines, f"{indent}{shelf}[{index}] += {self.expression('int', depth)}"]
        target = self.fresh_name()
        if form == "call":
            self.pending[target] = self.results[target] = "int"
            return [*lines, f"{indent}{target} = {self.shelf_call(shelf, depth)}"]
        self.variables[target] = "int"
        if form == "read":
            return [*lines, f"{indent}{shelf}[{index}] = 1", f"{indent}{target} = {shelf}.n"]
        return [*lines, f"{indent}{target} = {self.shelf_call(shelf, depth)} + 1"]

    def write_multi_world(self, indent, depth):
        """Calls dispatched to objects of one world class, each made here,
        and, before the flush, reads of another object of the class on which
        nothing was dispatched and of a local array that no world holds;
        without `valid`, also of the object that a call holds.

        A call that a helper leaves pending may hold anything, as far as the
        compiler can tell: with `valid`, the shape stands only where no call
        may be pending, and its operands call no helper that dispatches."""
        if not self.can_dispatch({PLANT}):
            return self.write_touch(indent, depth)
        strict = self.valid and not self.stale
        if strict and self.held:
            return self.write_touch(indent, depth)
        allowed = self.allowed
        if strict:
            self.allowed = frozenset()
        try:
            return self.write_dispatches_to_several(indent, depth)
        finally:
            self.allowed = allowed

    def write_dispatches_to_several(self, indent, depth):
        lines = []
        plants = [self.fresh_name("Plant") for _ in range(3)]
        local = self.fresh_name("Array1D[np.float64]")
        lines.append(f"{indent}{local} = np.array([1.5, {self.expression('float', depth)}])")
        listed = self.chance(0.5)
        if listed:
            # Two objects of one list, dispatched to by their elements.
            lines.append(f"{indent}{plants[0]} = [Plant({self.expression('int', depth)}), "
                         f"Plant({self.expression('int', depth)})]")
            receivers = [f"{plants[0]}[0]", f"{plants[0]}[1]"]
        else:
            receivers = plants[:2]
            lines += [f"{indent}{name} = Plant({self.expression('int', depth)})"
                      for name in receivers]
        idle = plants[2]
        lines.append(f"{indent}{idle} = Plant({self.expression('int', depth)})")
        results = [self.fresh_name() for _ in receivers]
        self.dispatch({PLANT})
        for result, receiver in zip(results, receivers):
            lines.append(f"{indent}{result} = {receiver}.step(int({local}[0]) + "
                         f"{self.operand('int', depth)})")
        reads = [self.fresh_name() for _ in range(3)]
        lines += [f"{indent}{local}[1] = {self.expression('float', depth)}",
                  f"{indent}{reads[0]} = {idle}.n * 2",
                  f"{indent}{reads[1]} = float({local}[1]) + SCALE"]
        if not self.valid or self.stale:
            lines.append(f"{indent}{reads[2]} = {receivers[0]}.n")
            self.variables[reads[2]] = "int"
        self.variables[reads[0]] = "int"
        self.variables[reads[1]] = "float"
        for result in results:
            self.pending[result] = self.results[result] = "int"
        if self.chance(0.8):
            self.deliver()
            self.flushed()
            total = self.fresh_name()
            self.variables[total] = "int"
            lines += [f"{indent}sync_worlds()",
                      f"{indent}{total} = {' + '.join(results)} + {reads[0]}"]
        self.variables[idle] = "Plant"
        return lines
