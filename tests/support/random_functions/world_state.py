"""The touches of world state: reads and writes of world objects' fields and
of arrays (through views of another rank, a bundle, a non-bundle field
object, a world object's field), sorts, comparisons, hashes and clones of
world objects and of what holds them, and helpers that touch, dispatch, or
flush and then dispatch, as statements and in operands. With `valid`, a touch
stands only where no pending call may hold what it touches (`held`, see
`world_calls.py`); otherwise anywhere, and after a call more often of what
the call holds: such a stale touch must be refused, or, where it compiles,
run as plain Python runs it.
"""

from .prelude import _ORDERED
from .world_calls import ARRAYS, PLANT, SHELF, TANK

ARRAY, GRID = "Array1D[np.float64]", "Array2D[np.float64]"

# What a whole read of a value of a type (a copy, a hash, an ordering,
# equality) touches: the world state that the type can reach. A Store is
# taken as one that a Tank holds, a Keeper's Plant as one whose call is
# pending.
REACH = {"Plant": {PLANT}, "Keeper": {PLANT}, "list[Plant]": {PLANT}, "Tank": {TANK, ARRAYS},
         "Store": {TANK, ARRAYS}, "Pack": {ARRAYS}, ARRAY: {ARRAYS}, GRID: {ARRAYS}}

# The types of the values that a touch gives, to choose from.
_TOUCHED = ["int", "int", "float", "float", "bool", ARRAY, GRID, "Plant", "Keeper", "Store",
            "Tank", "list[Plant]"]


class WorldState:
    """The world state's part of the function writer (`writer._Writer`)."""

    # ---- What may be made here ---------------------------------------------

    def makeable_tank(self):
        """A Tank is made with a clone of its Store, which reads the Store."""
        return self.can_touch(REACH["Store"])

    def makeable(self, type_name):
        return type_name != "Tank" or bool(self.names_of("Tank")) or self.makeable_tank()

    def new_tank(self, depth):
        depth_value = self.expression("int", depth)
        store = self.expression("Store", depth)
        return f"Tank({depth_value}, clone({store}), {self.expression(GRID, depth)})"

    # ---- Expressions -------------------------------------------------------

    def state_entries(self, type_name, depth):
        """The expressions of `type_name` that touch world state, each with
        the keys it touches, as far as they may stand here; without `valid`,
        also those that call a helper that dispatches."""
        def o(type_name):
            return self.operand(type_name, depth)

        def e(type_name):
            return self.expression(type_name, depth)

        def index():
            return self.expression("int", depth)

        def hashed(of):
            return REACH[of], (of,), lambda: f"deep_hash({e(of)})"

        def cloned(of):
            return REACH[of], (of,), lambda: f"clone({e(of)})"

        table = {
            "int": [
                ({PLANT}, (), lambda: f"{o('Plant')}.n"),
                ({PLANT}, (), lambda: f"level_of({e('Plant')})"),
                ({TANK}, ("Tank",), lambda: f"{o('Tank')}.depth"),
                ({TANK}, ("Tank",), lambda: f"gauge({e('Tank')})"),
                ({TANK}, (), lambda: f"{o('Store')}.used"),
                (set(), (), lambda: f"{o('Pack')}.size"),
                (set(), (), lambda: f"{o('Keeper')}.tag"),
                ({PLANT}, (), lambda: f"{o('Keeper')}.reading()"),
                ({PLANT}, (), lambda: f"{o('Keeper')}.plant.n"),
                (set(), (), lambda: f"len({e('list[Plant]')})"),
                # A shape is no touch: no world call changes it.
                (set(), (), lambda: f"len({e(self.pick([ARRAY, GRID]))})"),
                (set(), (), lambda: f"{o(ARRAY)}.shape[0]"),
                (set(), (), lambda: f"{o(GRID)}.shape[{self.pick(['0', '1'])}]"),
                *[hashed(of) for of in ("Plant", "Keeper", "list[Plant]", "Tank", "Store")],
            ],
            "float": [
                ({ARRAYS}, (), lambda: self.as_float(f"{o(GRID)}[{index()}, {index()}]")),
                ({ARRAYS}, (), lambda: self.as_float(f"{o(GRID)}[{index()}][{index()}]")),
                ({ARRAYS}, (), lambda: f"first_of({e(ARRAY)})"),
                ({TANK, ARRAYS}, (), lambda: self.as_float(f"{o('Store')}.buf[{index()}]")),
                ({ARRAYS}, (), lambda: self.as_float(f"{o('Pack')}.data[{index()}]")),
                ({TANK, ARRAYS}, ("Tank",),
                 lambda: self.as_float(f"{o('Tank')}.grid[{index()}, {index()}]")),
                ({ARRAYS}, (), lambda: f"float(np.sum({e(GRID)}))"),
            ],
            "bool": [
                ({PLANT}, (), lambda: f"{o('Plant')} {self.pick(_ORDERED)} {o('Plant')}"),
                (REACH["Tank"], ("Tank",),
                 lambda: f"{o('Tank')} {self.pick(_ORDERED)} {o('Tank')}"),
                ({PLANT}, (), lambda: f"{o('Keeper')} {self.pick(['==', '!='])} {o('Keeper')}"),
                ({PLANT}, (),
                 lambda: f"{o('list[Plant]')} {self.pick(['==', '!='])} {o('list[Plant]')}"),
            ],
            ARRAY: [
                ({ARRAYS}, (), lambda: f"{o(GRID)}[{index()}]"),
                ({TANK}, (), lambda: f"{o('Store')}.buf"),
                (set(), (), lambda: f"{o('Pack')}.data"),
                ({TANK, ARRAYS}, ("Tank",), lambda: f"{o('Tank')}.grid[{index()}]"),
                cloned(ARRAY),
            ],
            GRID: [({TANK}, ("Tank",), lambda: f"{o('Tank')}.grid"), cloned(GRID)],
            "Plant": [
                (set(), (), lambda: f"{o('Keeper')}.plant"),
                (set(), (), lambda: f"{o('list[Plant]')}[{index()}]"),
                cloned("Plant"),
            ],
            "Keeper": [cloned("Keeper")],
            "Store": [({TANK}, ("Tank",), lambda: f"{o('Tank')}.store"), cloned("Store")],
            "Tank": [cloned("Tank")],
            "list[Plant]": [({PLANT}, (), lambda: f"sorted({e('list[Plant]')})"),
                            cloned("list[Plant]")],
        }
        entries = [(keys, make) for keys, needs, make in table.get(type_name, [])
                   if self.can_touch(keys) and all(map(self.makeable, needs))]
        if type_name == "int":
            entries += [(keys, make) for keys, make in self.log_touches(depth)
                        if self.can_touch(keys)]
            if self.names_of("Shelf") and self.can_touch({SHELF}):
                entries.append(({SHELF}, lambda: f"{self.pick(self.names_of('Shelf'))}.n"))
        if not self.valid:
            entries += [(keys, self.dispatching(keys, make))
                        for keys, make in self.helpers_in_operands(type_name, depth)]
        return entries

    def state_values(self, type_name, depth):
        """The makers of `state_entries`, for the expression writer's picks."""
        return [make for _, make in self.state_entries(type_name, depth)]

    def dispatching(self, keys, make):
        def made():
            text = make()
            self.dispatch(keys)
            return text
        return made

    def helpers_in_operands(self, type_name, depth):
        """The calls of helpers that dispatch (or flush and then dispatch) a
        world call, of `type_name`, each with what it holds after."""
        e = lambda of: self.expression(of, depth)  # noqa: E731
        return {
            "int": [({PLANT}, lambda: f"kick({e('Plant')}, {e('int')})"),
                    ({PLANT}, lambda: f"{self.operand('Keeper', depth)}.nudge({e('int')})")],
            "float": [({TANK, ARRAYS}, lambda: f"pour({e('Tank')}, {e(GRID)}, {e('float')})")]
            * self.makeable("Tank"),
            "bool": [({PLANT}, lambda: f"next_period({e('Plant')}, {e('int')})")],
        }.get(type_name, [])

    def state_object(self, type_name, depth):
        """An object, array or list of objects of the world state's types."""
        e = lambda of: self.expression(of, depth)  # noqa: E731
        made = {
            "Plant": [lambda: f"Plant({e('int')})"],
            "Keeper": [lambda: f"Keeper({e('Plant')})", lambda: f"Keeper({e('Plant')}, {e('int')})"],
            "Store": [lambda: f"Store({e(ARRAY)})", lambda: f"Store({e(ARRAY)}, {e('int')})"],
            "Pack": [lambda: f"Pack({e(ARRAY)}, {e('int')})"],
            "Tank": [lambda: self.new_tank(depth)] * self.makeable_tank(),
        }.get(type_name, [])
        options = made + made + self.state_values(type_name, depth)
        if not options:
            return self.leaf(type_name)
        return self.pick(options)()

    # ---- Statements --------------------------------------------------------

    def write_touch(self, indent, depth, prefer=()):
        """A statement that touches world state: a store into it, or a value
        read from it bound to a fresh variable; of the keys `prefer` where
        one may stand."""
        if self.chance(0.3):
            lines = self.write_store(indent, depth, world=True, prefer=prefer)
            if lines:
                return lines
        type_name = self.pick(_TOUCHED)
        entries = self.state_entries(type_name, depth)
        entries = [entry for entry in entries if entry[0] & set(prefer)] or entries
        if not entries:
            return []
        value = self.pick(entries)[1]()
        target = self.fresh_name(type_name)
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def write_state(self, indent, depth):
        """A statement on world state: a touch, a sort or a growth of a list
        of world objects, or a call of a helper that touches or dispatches,
        as a statement or in an operand."""
        kind = self.pick(["touch", "touch", "sort", "sort", "sort", "append", "helper",
                          "dispatch", "operand"])
        lists = self.names_of("list[Plant]")
        if kind == "sort" and self.can_touch({PLANT}):
            if lists and self.chance(0.5):
                return [f"{indent}{self.pick(lists)}.sort()"]
            value = f"sorted({self.expression('list[Plant]', depth)})"
            target = self.fresh_name("list[Plant]")
            self.variables[target] = "list[Plant]"
            return [f"{indent}{target} = {value}"]
        if kind == "append" and lists:
            return [f"{indent}{self.pick(lists)}.append({self.expression('Plant', depth)})"]
        if kind == "helper":
            e = lambda of: self.expression(of, depth)  # noqa: E731
            helpers = [({PLANT}, (), lambda: f"level_of({e('Plant')})"),
                       ({TANK}, ("Tank",), lambda: f"gauge({e('Tank')})"),
                       ({ARRAYS}, (), lambda: f"first_of({e(ARRAY)})"),
                       ({PLANT}, (), lambda: f"{self.operand('Keeper', depth)}.reading()")]
            helpers = [make for keys, needs, make in helpers
                       if self.can_touch(keys) and all(map(self.makeable, needs))]
            if helpers:
                return [indent + self.pick(helpers)()]
        if kind == "dispatch":
            return self.write_dispatching_helper(indent, depth)
        if kind == "operand":
            return self.write_helper_in_operand(indent, depth)
        return self.write_touch(indent, depth)

    def dispatching_helpers(self, depth):
        """The helpers that dispatch a world call that may be made here: the
        type of each one's value, what it holds after, and its call."""
        e = lambda of: self.expression(of, depth)  # noqa: E731
        helpers = [("int", {PLANT}, lambda: f"kick({e('Plant')}, {e('int')})"),
                   ("int", {PLANT}, lambda: f"{self.operand('Keeper', depth)}.nudge({e('int')})")]
        if self.makeable("Tank"):
            helpers.append(("float", {TANK, ARRAYS},
                            lambda: f"pour({e('Tank')}, {e(GRID)}, {e('float')})"))
        return [helper for helper in helpers if self.can_dispatch(helper[1])]

    def write_dispatching_helper(self, indent, depth):
        """A helper that dispatches a world call, as a statement."""
        helpers = self.dispatching_helpers(depth)
        if not helpers:
            return self.write_touch(indent, depth)
        _, keys, call = self.pick(helpers)
        line = indent + call()
        self.dispatch(keys)
        return [line]

    def write_helper_in_operand(self, indent, depth):
        """A helper that dispatches a world call, in an operand: what runs
        after it is written as seeing what it holds."""
        helpers = self.dispatching_helpers(depth)
        if not helpers:
            return self.write_touch(indent, depth)
        type_name, keys, call = self.pick(helpers)
        form = self.pick(["before", "after", "test", "if"])
        if form == "before":
            other = self.operand(type_name, depth)
            value = f"{other} + {call()}"
            self.dispatch(keys)
        else:
            made = call()
            self.dispatch(keys)
            if form == "after":
                value = f"{made} - {self.operand(type_name, depth)}"
            elif form == "test":
                bound = self.operand(type_name, depth)
                value = (f"{self.operand(type_name, depth)} if {made} > {bound} "
                         f"else {self.operand(type_name, depth)}")
            else:
                return [f"{indent}if {made} > {self.operand(type_name, depth)}:",
                        *self.nested(indent, depth)]
        target = self.fresh_name(type_name)
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def write_state_story(self, indent, depth):
        """World state touched, a call that holds it, touches while it may be
        pending (with `valid`, only of what it does not hold; otherwise mostly
        of what it holds), a flush and touches after it."""
        lines = self.write_touch(indent, depth)
        before = set(self.held)
        lines += self.pick([self.write_world_call, self.write_world_call,
                            self.write_dispatching_helper,
                            self.write_helper_in_operand])(indent, depth)
        held = self.held - before or self.held
        for _ in range(self.rng.randint(0, 2)):
            lines += self.write_touch(indent, depth, prefer=held if self.stale or not self.valid else ())
        lines += self.write_flush(indent, depth)
        return lines + self.write_touch(indent, depth)
