"""The writer of one random function: the choices, expressions, statements
and loops, joined with the shapes of path facts (`optional_objects.py`,
`world_calls.py`), the touches of world state (`world_state.py`), the
routes of world state (`world_shapes.py`, `aliasing.py`), the lists of world
objects handed to helpers (`sites.py`), what crosses into a world
(`crossings.py`), identity tests on what crosses (`copies.py`) and the
refusals (`refusals.py`), and `random_model`.
"""

import ast
import contextlib

from .aliasing import Aliasing
from .copies import Copies
from .crossings import Crossings
from .drawing import Drawing
from .optional_objects import OptionalObjects
from .prelude import (_AUGMENTED, _COMPARE, _VALID_AUGMENTED, _VALID_COMPARE, _VALID_LEAVES,
                      PRELUDE, SCALARS, TYPES)
from .refusals import Refusals
from .sites import Sites
from .world_calls import ARRAYS, KEYS, MILL, PLANT, TANK, WorldCalls
from .world_shapes import LOG, WorldShapes
from .world_state import ARRAY, GRID, WorldState

# The first letters of the names of variables of the world state's types,
# by which `shapes` tells them.
_PREFIXES = {"Plant": "w", "list[Plant]": "ws", "Keeper": "k", "Tank": "t", "Store": "s",
             "Pack": "b", ARRAY: "a", GRID: "g", "Mill": "m", "Shelf": "h", LOG: "lg",
             "Site": "u", "list[Site]": "us", "Yard": "y", "Depot": "dp", "Still": "sl",
             "Terms": "tr", "Rate": "rt", "Badge": "bd", "Kiosk": "ki"}


class _Writer(OptionalObjects, WorldCalls, WorldState, WorldShapes, Aliasing, Sites, Crossings,
              Copies, Refusals, Drawing):
    """Writes one function: the variables in scope with their types, the
    world results bound and not yet delivered, the world state that pending
    calls may hold, the loop depth, and the statements written so far."""

    def __init__(self, rng, depth_budget, valid=False, stale=False, aliased=False):
        Drawing.__init__(self, rng)
        self.depth_budget = depth_budget
        # Only what the language accepts (`random_model`); with `stale`, but
        # for world state touched and world results read where a call may
        # still be pending.
        self.valid = valid
        self.stale = stale
        # With `aliased`, only what the language accepts but for the stale
        # reads of the aliasing routes (`aliasing.py`), which are written
        # more often, so that no other refusal hides them.
        self.aliased = aliased
        self.variables = {}
        # World results that no flush on every path has delivered yet: not
        # read with `valid`, and otherwise read now and then all the same.
        self.pending = {}
        # Every name that a world result was bound to, and its type.
        self.results = {}
        # The world state that a pending call may hold here, and that the
        # loops around allow a call to hold (`world_calls.py`).
        self.held = set()
        self.allowed = KEYS
        # The world state that what a name holds belongs to, where it is not
        # its type's (a list that a world object holds): with `valid`, the
        # name is used only where no pending call may hold that.
        self.name_keys = {}
        self.loops = 0

    # ---- Choices -----------------------------------------------------------

    def fresh_name(self, type_name=None):
        return self.fresh(_PREFIXES.get(type_name, 'v'))

    def names_of(self, type_name):
        return [n for n, t in self.variables.items()
                if t == type_name and self.can_touch(self.name_keys.get(n, ()))]

    # ---- Expressions -------------------------------------------------------

    def expression(self, type_name, depth):
        """An expression meant to have `type_name`; sometimes not."""
        if not self.valid and self.chance(0.03):
            return self.wrong_expression(depth)
        if depth <= 0 or self.chance(0.4):
            return self.leaf(type_name)
        maker = {
            "int": self.int_expression,
            "float": self.float_expression,
            "bool": self.bool_expression,
        }.get(type_name)
        if maker is not None:
            return maker(depth - 1)
        if type_name.startswith("list["):
            return self.list_expression(type_name, depth - 1)
        return self.object_expression(type_name, depth - 1)

    def leaf(self, type_name):
        names = self.names_of(type_name)
        if names and (self.chance(0.7) or type_name == "Tank" and not self.makeable_tank()):
            return self.pick(names)
        if self.valid and type_name in _VALID_LEAVES:
            return self.pick(_VALID_LEAVES[type_name])
        return {
            "int": lambda: self.pick(["0", "1", "7", "-3", "LIMIT", "True", "10 ** 2"]),
            "float": lambda: self.pick(["0.0", "1.5", "SCALE", "math.pi", "-2.25", "1e300",
                                        "float('nan')"]),
            "bool": lambda: self.pick(["True", "False", "not True"]),
            "list[int]": lambda: self.pick(["[]", "[1, 2]", "[LIMIT]"]),
            "list[float]": lambda: self.pick(["[]", "[1.0, 2.5]", "[0.5]"]),
            "list[list[int]]": lambda: self.pick(["[]", "[[1], []]", "[[0, 1]]"]),
            "list[Point]": lambda: self.pick(["[]", "[Point(0.0, 1.0)]"]),
            "Point": lambda: "Point(1.0, 2.0)",
            "Box": lambda: "Box([1], Point(0.0, 0.0), Color.RED)",
            "Color": lambda: self.pick(["Color.RED", "Color.GREEN", "Color(1)"]),
            "Chain": lambda: "Chain(1)",
            "Chain | None": lambda: self.pick(["None", "Chain(2, None)"]),
            "Counter": lambda: "Counter(0, [])",
            "Machine": lambda: self.pick(["Machine(0.5)", "Machine(1.5, 2)"]),
            "Machine | None": lambda: self.pick(["None", "Machine(0.5)", "spare(LIMIT)"]),
            "Plant": lambda: self.pick(["Plant(1)", "Plant(LIMIT)"]),
            "Generator": lambda: self.pick(["default_rng(7)", "default_rng(LIMIT)"]),
            ARRAY: lambda: self.pick(["np.zeros(3)", "np.ones(LIMIT)", "np.ones(2)"]),
            GRID: lambda: self.pick(["np.zeros((2, 3))", "np.ones((LIMIT, 2))"]),
            "Keeper": lambda: self.pick(["Keeper(Plant(1))", "Keeper(Plant(2), 1)"]),
            "list[Plant]": lambda: self.pick(["[Plant(1), Plant(3)]", "[Plant(LIMIT)]",
                                              *["[]"] * (not self.valid)]),
            "Store": lambda: self.pick(["Store(np.zeros(2))", "Store(np.ones(3), 1)"]),
            "Pack": lambda: "Pack(np.ones(2), 1)",
            "Tank": lambda: "Tank(1, clone(Store(np.ones(2))), np.zeros((2, 2)))",
        }.get(type_name, lambda: "None")()

    def operand(self, type_name, depth):
        return f"({self.expression(type_name, depth)})"

    def count(self, depth):
        """The Int that repeats a list: bracketed where it must be, so that it
        stays the repetition's operand and nothing but."""
        return self.operand("int", depth) if self.valid else self.expression("int", depth)

    def options(self, options, *invalid):
        """The options to pick from: those the language refuses left out
        when only what it accepts is written."""
        return [option for option in options if option not in invalid] if self.valid else options

    def int_expression(self, depth):
        arithmetic = (lambda: f"{self.operand('int', depth)} "
                              f"{self.pick(['+', '-', '*', '//', '%'])} "
                              f"{self.operand('int', depth)}")
        # A tuple is not subscripted, and a generator draws no integers.
        first_of_pair = lambda: f"pair({self.expression('int', depth)})[0]"  # noqa: E731
        integers = (lambda: f"{self.operand('Generator', depth)}.integers(0, "  # noqa: E731
                            f"{self.expression('int', depth)})")
        return self.pick(self.options([
            arithmetic, arithmetic, arithmetic,
            lambda: f"-{self.operand('int', depth)}",
            lambda: f"int({self.operand('float', depth)})",
            lambda: f"len({self.expression('list[int]', depth)})",
            lambda: f"abs({self.expression('int', depth)})",
            lambda: f"min({self.expression('int', depth)}, {self.expression('int', depth)})",
            lambda: f"max({self.expression('list[int]', depth)})",
            lambda: f"sum({self.expression('list[int]', depth)})",
            lambda: f"{self.operand('list[int]', depth)}[{self.expression('int', depth)}]",
            lambda: f"{self.operand('Box', depth)}.label",
            lambda: f"{self.operand('Chain', depth)}.value",
            first_of_pair,
            lambda: f"{self.expression('int', depth)} if {self.expression('bool', depth)} "
                    f"else {self.expression('int', depth)}",
            lambda: f"{self.operand('Color', depth)}.value",
            lambda: f"round({self.expression('float', depth)})",
            lambda: f"{self.operand('Counter', depth)}.bump()",
            lambda: f"{self.operand('Counter', depth)}.bump(by={self.expression('int', depth)})",
            lambda: f"{self.operand('Counter', depth)}.total()",
            lambda: f"fact({self.expression('int', depth)})",
            lambda: f"{self.operand('Counter', depth)}.count",
            integers,
            lambda: f"{self.receiver(depth)}.constant()",
            lambda: f"{self.receiver(depth)}.rated({self.expression('int', depth)})",
            lambda: f"{self.receiver(depth)}.rating",
            *self.state_slots("int", depth),
        ], first_of_pair, integers))()

    def float_expression(self, depth):
        arithmetic = (lambda: f"{self.operand('float', depth)} "
                              f"{self.pick(['+', '-', '*', '/', '**'])} "
                              f"{self.operand(self.pick(['float', 'int']), depth)}")
        # A function's parameter is never a union.
        either = (lambda: f"either({self.expression(self.pick(['int', 'float']), depth)})")  # noqa: E731
        # An array's elements are world state that a pending call may share.
        arrays = [
            lambda: self.as_float(f"{self.operand(ARRAY, depth)}[{self.expression('int', depth)}]"),
            lambda: self.as_float(f"np.mean({self.expression(ARRAY, depth)})"),
        ] * self.can_touch({ARRAYS})
        return self.pick(self.options([
            arithmetic, arithmetic, arithmetic,
            lambda: f"float({self.expression('int', depth)})",
            lambda: f"helper({self.expression('int', depth)})",
            lambda: f"helper({self.expression('int', depth)}, b={self.expression('float', depth)})",
            lambda: f"math.sqrt({self.expression('float', depth)})",
            lambda: f"{self.operand('Point', depth)}.{self.pick(['x', 'y'])}",
            lambda: f"{self.operand('list[float]', depth)}[{self.expression('int', depth)}]",
            lambda: f"{self.expression('float', depth)} if {self.expression('bool', depth)} "
                    f"else {self.as_float(self.expression('int', depth))}",
            lambda: f"max({self.expression('float', depth)}, "
                    f"{self.as_float(self.expression('int', depth))})",
            either,
            lambda: f"draw({self.expression('Generator', depth)}, {self.expression('int', depth)})",
            lambda: f"{self.operand('Generator', depth)}.random()",
            *arrays,
            lambda: f"{self.receiver(depth)}.repair_cost()",
            lambda: f"{self.receiver(depth)}.scrap_value({self.expression('int', depth)})",
            lambda: f"{self.receiver(depth)}.age({self.expression('float', depth)})",
            lambda: f"{self.receiver(depth)}.wear",
            *self.state_slots("float", depth),
        ], either))()

    def as_float(self, text):
        """An expression that the language takes as a Float, written as plain
        Python must write it to mean the same: an Int where a Float is
        declared (a field), or joined with one (a conditional's branch, an
        argument of max) is that Float, whose zero has a sign; and a NumPy
        scalar (an array's element, a reduction) is a Float, which plain
        Python does not divide by zero."""
        return f"float({text})" if self.valid else text

    def bool_expression(self, depth):
        kind = self.pick(["int", "float", "Color", "Chain | None", "Machine | None", "bool"])
        operators = _VALID_COMPARE[kind] if self.valid else _COMPARE
        comparison = (lambda: f"{self.operand(kind, depth)} {self.pick(operators)} "
                              f"{self.operand(kind, depth)}")
        return self.pick([
            comparison, comparison, comparison,
            lambda: f"{self.operand('bool', depth)} {self.pick(['and', 'or'])} "
                    f"{self.operand('bool', depth)}",
            lambda: f"not {self.operand('bool', depth)}",
            lambda: f"{self.operand('int', depth)} in {self.expression('list[int]', depth)}",
            lambda: f"{self.operand('Chain | None', depth)} is None",
            lambda: f"bool({self.expression(self.pick(['int', 'float', 'list[int]']), depth)})",
            lambda: f"any({self.expression('list[int]', depth)})",
            lambda: f"{self.operand('Point', depth)} == {self.operand('Point', depth)}",
            lambda: f"{self.receiver(depth)}.ready()",
            lambda: self.guard(self.receiver(depth), depth)[0],
            lambda: self.pick(["end_of_period()", f"settle({self.expression('int', depth)})"]),
            *self.state_slots("bool", depth),
        ])()

    def state_slots(self, type_name, depth, slots=2):
        """The expressions that touch world state, as `slots` options."""
        values = self.state_values(type_name, depth)
        return [lambda: self.pick(values)()] * slots if values else []

    def list_expression(self, type_name, depth):
        element = type_name[len("list["):-1]
        # An empty display has no element type; only numbers sort; a box
        # holds Ints.
        sort = lambda: f"sorted({self.expression(type_name, depth)})"  # noqa: E731
        items = lambda: f"{self.operand('Box', depth)}.items"  # noqa: E731
        invalid = [sort] * (element not in ("int", "float")) + [items] * (element != "int")
        return self.pick(self.options([
            lambda: "[" + ", ".join(self.expression(element, depth)
                                    for _ in range(self.rng.randint(self.valid, 3))) + "]",
            lambda: f"{self.operand(type_name, depth)} + {self.operand(type_name, depth)}",
            lambda: f"{self.operand(type_name, depth)} * {self.count(depth)}",
            lambda: f"{self.operand(type_name, depth)}[:]",
            sort,
            items,
            *self.state_slots(type_name, depth, slots=1),
        ], *invalid))()

    def object_expression(self, type_name, depth):
        if type_name in ("Plant", "Keeper", "Store", "Pack", "Tank", ARRAY, GRID):
            return self.state_object(type_name, depth)
        if type_name == "Point":
            return self.pick([
                lambda: f"Point({self.expression('float', depth)}, "
                        f"{self.as_float(self.expression('int', depth))})",
                lambda: f"shift({self.expression('Point', depth)})",
                lambda: f"{self.operand('Box', depth)}.origin",
                lambda: f"Point(y={self.expression('float', depth)}, "
                        f"x={self.expression('float', depth)})",
                lambda: f"{self.operand('list[Point]', depth)}[0]",
            ])()
        if type_name == "Box":
            return (f"Box({self.expression('list[int]', depth)}, "
                    f"{self.expression('Point', depth)}, {self.expression('Color', depth)})")
        if type_name == "Counter":
            return f"Counter({self.expression('int', depth)}, {self.expression('list[int]', depth)})"
        # Enums and None are not cloned, nor a world object (a call pending
        # on its class may not have run where the clone reads it).
        if (type_name == "Point" or self.chance(0.1)) and not (
                self.valid and type_name in ("Color", "Chain | None", "Machine | None", "Plant")):
            return f"clone({self.expression(type_name, depth)})"
        if type_name == "Machine":
            return f"Machine({self.expression('float', depth)}, {self.expression('int', depth)})"
        if type_name == "Machine | None":
            return self.pick([
                lambda: f"spare({self.expression('int', depth)})",
                lambda: f"Machine({self.expression('float', depth)})",
            ])()
        if type_name in ("Chain", "Chain | None"):
            links = [lambda: f"Chain({self.expression('int', depth)}, "
                             f"{self.expression('Chain | None', depth)})"]
            # A link's next may be None.
            if type_name == "Chain | None" or not self.valid:
                links.append(lambda: f"{self.operand('Chain', depth)}.next")
            return self.pick(links)()
        return self.leaf(type_name)

    # ---- Statements --------------------------------------------------------

    def block(self, indent, depth, count):
        lines = []
        for _ in range(count):
            lines.extend(self.statement(indent, depth))
        return lines or [indent + "pass"]

    def statement(self, indent, depth):
        kinds = ["assign", "assign", "annotated", "augmented", "expression", "assert",
                 "store", "unpack", "pass", "guard", "implements", "world_call", "flush",
                 "story", "state", "world_shape", "aliasing", "sites", "crossing", "copies"]
        if self.stale:
            kinds += ["world_call", "state", "story", "world_shape", "aliasing", "sites",
                      "crossing"]
        if self.aliased:
            kinds += ["aliasing"] * 3
        if depth > 0:
            kinds += ["if", "if", "while", "for_range", "for_list", "for_enumerate"]
        if self.loops:
            kinds += ["break", "continue"]
        kinds += ["return"]
        if not self.valid and self.chance(0.02):
            kinds = ["refused"]
        return getattr(self, "write_" + self.pick(kinds))(indent, depth)

    def some_type(self):
        """A type of TYPES of which a value may be made here."""
        return self.pick([type_name for type_name in TYPES if self.makeable(type_name)])

    def write_assign(self, indent, depth):
        # Not a name of a type that no expression makes.
        existing = [n for n, t in self.variables.items() if not n.startswith("p") and t in TYPES]
        if existing and self.chance(0.4):
            name = self.pick(existing)
            type_name = self.variables[name]
        else:
            type_name = self.some_type()
            name = self.fresh_name(type_name)
        value = self.expression(type_name, depth + 1)
        # A new variable that may hold None is declared so: None alone has
        # no type to read.
        declared = f": {type_name}" if self.valid and name not in self.variables and (
            type_name.endswith(" | None")) else ""
        self.variables[name] = type_name
        return [f"{indent}{name}{declared} = {value}"]

    def write_annotated(self, indent, depth):
        type_name = self.some_type()
        name = self.fresh_name(type_name)
        value = self.expression(type_name, depth + 1)
        self.variables[name] = type_name
        return [f"{indent}{name}: {type_name} = {value}"]

    def write_augmented(self, indent, depth):
        numbers = [n for n, t in self.variables.items()
                   if t in ("int", "float") and not n.startswith("p")]
        if not numbers:
            return self.write_assign(indent, depth)
        name = self.pick(numbers)
        operator = self.pick(_AUGMENTED if not self.valid
                             else _VALID_AUGMENTED[self.variables[name]])
        return [f"{indent}{name} {operator} {self.expression(self.variables[name], depth)}"]

    def write_expression(self, indent, depth):
        lists = [n for n in self.names_of("list[int]") if not n.startswith("p")] or ["[1]"]
        return [indent + self.pick([
            f"{self.pick(lists)}.append({self.expression('int', depth)})",
            f"{self.pick(lists)}.pop()",
            f"fill({self.expression('list[Point]', depth)}, {self.expression('int', depth)})",
            f"helper({self.expression('int', depth)})",
            f"print({self.expression(self.pick(SCALARS), depth)})",
            *["'a docstring'"] * (not self.valid),
        ])]

    def write_assert(self, indent, depth):
        message = self.pick(["'must hold'", "'must hold'", "f'value {LIMIT}'",
                             *["", "LIMIT"] * (not self.valid)])
        tail = f", {message}" if message else ""
        return [f"{indent}assert {self.expression('bool', depth)}{tail}"]

    def holder(self, type_name, depth):
        """A variable of the type when there is one, else an expression."""
        names = self.names_of(type_name)
        return self.pick(names) if names else self.operand(type_name, depth)

    def write_store(self, indent, depth, world=False, prefer=()):
        """A store into a field or an element; with `world`, into world state
        only (of the keys `prefer` where one may stand), and nothing when
        none may stand here."""
        index = lambda: self.expression("int", depth)  # noqa: E731
        stores = [
            (ARRAY, lambda holder: f"{holder}[{index()}]", "float", {ARRAYS}),
            (GRID, lambda holder: f"{holder}[{index()}, {index()}]", "float", {ARRAYS}),
            # Through a view of a row.
            (GRID, lambda holder: f"{holder}[{index()}][{index()}]", "float", {ARRAYS}),
            ("Plant", lambda holder: f"{holder}.n", "int", {PLANT}),
            ("Keeper", lambda holder: f"{holder}.plant.n", "int", {PLANT}),
            ("Tank", lambda holder: f"{holder}.depth", "int", {TANK}),
            ("Tank", lambda holder: f"{holder}.store.used", "int", {TANK}),
            ("Tank", lambda holder: f"{holder}.grid[{index()}, {index()}]", "float",
             {TANK, ARRAYS}),
            ("Store", lambda holder: f"{holder}.used", "int", {TANK}),
            ("Store", lambda holder: f"{holder}.buf[{index()}]", "float", {TANK, ARRAYS}),
            ("Pack", lambda holder: f"{holder}.data[{index()}]", "float", {ARRAYS}),
            (LOG, lambda holder: f"{holder}[{index()}]", "int", {MILL}),
        ]
        if not world:
            stores += [
                ("Point", lambda holder: f"{holder}.x", "float", set()),
                ("Box", lambda holder: f"{holder}.label", "int", set()),
                ("list[int]", lambda holder: f"{holder}[{index()}]", "int", set()),
                ("Box", lambda holder: f"{holder}.items[0]", "int", set()),
                ("Chain", lambda holder: f"{holder}.next", "Chain | None", set()),
                ("Counter", lambda holder: f"{holder}.count", "int", set()),
                ("Keeper", lambda holder: f"{holder}.tag", "int", set()),
            ]
        stores = [store for store in stores if self.can_touch(store[3])]
        stores = [store for store in stores if store[3] & set(prefer)] or stores
        if self.valid or world:
            # What is stored into is a variable's, not an expression's.
            stores = [store for store in stores if self.names_of(store[0])]
            if not stores:
                return [] if world else self.write_assign(indent, depth)
            holder_type, make, value_type, _ = self.pick(stores)
            target = make(self.pick(self.names_of(holder_type))), value_type
        else:
            holder_type, make, value_type, _ = self.pick(stores)
            target = make(self.holder(holder_type, depth)), value_type
        operator = self.pick(["=", "=", "+="]) if target[1] in ("int", "float") else "="
        return [f"{indent}{target[0]} {operator} {self.expression(target[1], depth)}"]

    def write_unpack(self, indent, depth):
        first, second = self.fresh_name(), self.fresh_name()
        value = self.expression('int', depth)
        self.variables[first] = self.variables[second] = "int"
        return [f"{indent}{first}, {second} = pair({value})"]

    def write_pass(self, indent, depth):
        return [indent + "pass"]

    def write_break(self, indent, depth):
        return [indent + "break"]

    def write_continue(self, indent, depth):
        return [indent + "continue"]

    def write_return(self, indent, depth):
        if self.return_type is None:
            return [indent + "return"]
        return [f"{indent}return {self.expression(self.return_type, depth)}"]

    @contextlib.contextmanager
    def branch(self, loop=False):
        """The body of a branch or a loop: names first bound there, and
        world results that a flush there delivered, are usually left behind
        with it."""
        saved, pending, held = dict(self.variables), dict(self.pending), set(self.held)
        self.loops += loop
        yield
        self.loops -= loop
        if self.valid or self.chance(0.95):
            self.variables, self.pending = saved, pending
        # A call made there may still be pending after it.
        self.held |= held

    def nested(self, indent, depth, loop=False, first=()):
        """A body of random statements, after the lines that `first` writes."""
        with self.branch(loop):
            lines = [*(first() if callable(first) else first)]
            if not lines or depth > 0:
                lines += self.block(indent + "    ", depth - 1,
                                    self.rng.randint(1, 3 - bool(lines)))
        return lines

    def write_if(self, indent, depth):
        lines = [f"{indent}if {self.expression('bool', depth)}:", *self.nested(indent, depth)]
        while self.chance(0.3):
            lines += [f"{indent}elif {self.expression('bool', depth)}:",
                      *self.nested(indent, depth)]
        if self.chance(0.5):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def write_while(self, indent, depth):
        with self.looping():
            if self.valid:
                # A loop that ends: most conditions never change, and a run
                # that does not end is compared with nothing.
                turns = self.fresh_name()
                lines = [f"{indent}{turns} = 0",
                         f"{indent}while {self.operand('bool', depth)} and {turns} < 3:",
                         f"{indent}    {turns} += 1",
                         *self.nested(indent, depth, loop=True)]
            else:
                lines = [f"{indent}while {self.expression('bool', depth)}:",
                         *self.nested(indent, depth, loop=True)]
        if self.chance(0.2):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def loop_over(self, indent, depth, head, names):
        for name, type_name in names:
            self.variables[name] = type_name
        with self.looping():
            lines = [f"{indent}for {head}:", *self.nested(indent, depth, loop=True)]
        if self.valid:
            # After a loop that ran no iteration its variable is unbound.
            for name, _ in names:
                del self.variables[name]
        if self.chance(0.2):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def write_for_range(self, indent, depth):
        name = self.fresh_name()
        arguments = [self.expression("int", depth) for _ in range(self.rng.randint(1, 3))]
        if self.valid and len(arguments) == 3 and _constant(arguments[2]) == 0:
            arguments[2] = "1"  # a constant step of zero is refused
        return self.loop_over(indent, depth, f"{name} in range({', '.join(arguments)})",
                              [(name, "int")])

    def write_for_list(self, indent, depth):
        type_name = self.pick(["list[int]", "list[float]", "list[Point]", "list[list[int]]",
                               "list[Plant]"])
        name = self.fresh_name(type_name[len("list["):-1])
        return self.loop_over(indent, depth,
                              f"{name} in {self.expression(type_name, depth)}",
                              [(name, type_name[len("list["):-1])])

    def write_for_enumerate(self, indent, depth):
        index, name = self.fresh_name(), self.fresh_name()
        return self.loop_over(indent, depth,
                              f"{index}, {name} in enumerate({self.expression('list[int]', depth)})",
                              [(index, "int"), (name, "int")])

    # ---- Path facts: optional objects, protocols and worlds ----------------
    #
    # The compile follows along paths which names cannot hold None and which
    # world results a flush has delivered. Guards and flushes stand here in
    # every place an expression can put them (an `if` test, either side of
    # `and`/`or`, a conditional expression, a `while` test, an assert's
    # `or`), and what rests on them follows: `implements`, the methods of
    # the optional class (one reads no field, one is static, one a class
    # method), a narrowing assignment, a read of a world result. With
    # `valid`, what rests on a fact stands only where the fact holds on every
    # path; otherwise anywhere. The shapes of each family are the writer's
    # parts in `optional_objects.py` and `world_calls.py`; a story joins them.

    def write_story(self, indent, depth):
        """A fact learned and then relied on: a guard and a use of its name,
        or a world call, a flush and a read of the result."""
        story = self.pick(["guard", "guard", "result", "result", "state"])
        if story == "guard":
            return self.write_guard(indent, depth, then_use=True)
        if story == "state":
            return self.write_state_story(indent, depth)
        lines = self.write_world_call(indent, depth)
        lines += self.write_flush(indent, depth)
        return lines + self.read_result(indent, depth)


def _constant(text):
    """The value of an expression of literals alone (`-(0)`), else None."""
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return None


def random_model(rng, valid=False):
    """The source of one module: the prelude and a random function `f`. With
    `valid`, the function holds only what the language accepts (no mistake on
    purpose, no construct it refuses, a return at the end), so that nearly
    every one compiles and runs both ways. Without it, some functions are
    written so but for stale touches of world state and reads of world
    results, whose refusals the mistakes elsewhere would hide, and some so
    but for the stale reads of the aliasing routes (`aliasing.py`)."""
    draw = 1.0 if valid else rng.random()
    stale, aliased = draw < 0.3, 0.3 <= draw < 0.45
    valid = valid or stale or aliased
    writer = _Writer(rng, depth_budget=rng.randint(1, 4), valid=valid, stale=stale,
                     aliased=aliased)
    parameters = []
    for index in range(rng.randint(0, 4)):
        # A parameter that may hold None, more often than its share.
        name, type_name = f"p{index}", rng.choice(TYPES + ["Machine | None"] * 3)
        writer.variables[name] = type_name
        default = ""
        if valid:
            pass
        elif type_name in SCALARS and rng.random() < 0.2:
            default = " = " + writer.leaf(type_name)
        elif default == "" and parameters and parameters[-1].count("=") and rng.random() < 0.9:
            default = " = " + writer.leaf(type_name)
        parameters.append(f"{name}: {type_name}{default}")
    writer.return_type = rng.choice([None, None, *TYPES])
    returns = "None" if writer.return_type is None else writer.return_type
    if not valid and rng.random() < 0.05:
        returns = rng.choice(["tuple[int, float]", "dict[int, int]", "str", "list", "'Point'"])
    body = []
    if valid and writer.return_type == "Tank":
        # A Tank to return where no new one may be made.
        name = writer.fresh_name("Tank")
        body.append(f"    {name} = {writer.new_tank(1)}")
        writer.variables[name] = "Tank"
    body += writer.block("    ", writer.depth_budget, rng.randint(1, 6))
    if writer.return_type is not None and (valid or rng.random() < 0.8):
        body += writer.write_return("    ", 2)
    header = f"def f({', '.join(parameters)}) -> {returns}:"
    return PRELUDE + "\n".join([header, *body]) + "\n"
