"""What crosses into a world: fused clones (`clone(...)` written directly as
a world call's argument) of every kind of class, passed to the methods of a
`Still` (a world class that keeps a bundle and a const list of arrays): a
const object (`Terms`, a literal or a variable, now and then beside an
unfused call of the same variable), a const object that holds another
(`Contract`), a bundle (`Pack`; the language refuses a fused clone of a
bundle, so with `valid` the clone is made into a variable first), a plain
object (`Point`) and a holder (`Bin`, which holds a `Store`); and factory helpers that build a Still on a
bundle (`open_still`), on a const list of arrays (`open_still_on_rows`) or on
a bundle nine holders below their parameter (`open_still_deep`), followed by
a call that changes the bundle's and the list's arrays, reads of them and a
flush.

A clone copies what it is given where it stands, so it reads it: a bundle's
array, a holder's store. With `valid`, such a clone stands only where no
pending call may hold what it reads, and the arrays that a Still shares are
read only where no call of it may be pending; otherwise, now and then, before
the flush: a read that must be refused, or, where it compiles, run as plain
Python runs it.
"""

from .world_calls import ARRAYS, STILL, TANK
from .world_state import ARRAY

CLONE_CONST = "a fused clone of a const object into a world call"
CLONE_NESTED_CONST = "a fused clone of a const object that holds another into a world call"
CLONE_BUNDLE = "a clone of a bundle into a world call"
CLONE_PLAIN = "a fused clone of a plain object into a world call"
CLONE_HOLDER = "a fused clone of a holder into a world call"
ON_A_BUNDLE = "a factory helper that builds a world object on a bundle"
ON_A_CONST_LIST = "a factory helper that builds a world object on a const list"
ON_A_DEEP_HOLDER = "a factory helper that builds a world object on a deep holder"

# The Still's method that each kind of clone is passed to, and the world
# state that the clone reads.
CLONED = {CLONE_CONST: ("price", set()), CLONE_NESTED_CONST: ("quote", set()),
          CLONE_BUNDLE: ("measure", {ARRAYS}), CLONE_PLAIN: ("note", set()),
          CLONE_HOLDER: ("weigh_bin", {TANK, ARRAYS})}
FACTORIES = {ON_A_BUNDLE: "open_still", ON_A_CONST_LIST: "open_still_on_rows",
             ON_A_DEEP_HOLDER: "open_still_deep"}

# The holders between `open_still_deep`'s parameter and its bundle.
_DEEP = 9

# What a call of a Still's method holds: the Still, its bundle's array and
# its list's arrays.
_STILL_STATE = {STILL, ARRAYS}


class Crossings:
    """The crossings' part of the function writer (`writer._Writer`)."""

    def write_crossing(self, indent, depth):
        shapes = [shape for shape in [*CLONED, *FACTORIES] if self.shape_on(shape)
                  and self.can_touch(CLONED.get(shape, ("", set()))[1])]
        if not shapes or not self.can_dispatch(_STILL_STATE):
            return self.write_touch(indent, depth)
        shape = self.pick(shapes)
        if shape in FACTORIES:
            return self.write_factory(indent, depth, shape)
        return self.write_fused_clone(indent, depth, shape)

    def still(self, indent, depth):
        """A Still: one in scope, or one made here on a bundle and a list of
        its own."""
        names = self.names_of("Still")
        if names and self.chance(0.6):
            return [], self.pick(names)
        name = self.fresh_name("Still")
        self.variables[name] = "Still"
        return [f"{indent}{name} = Still(Pack(np.ones(2), {self.expression('int', depth)}), "
                f"[np.zeros(2)])"], name

    def still_call(self, indent, call, type_name):
        """A call of a Still's method, as a statement or its result bound to
        a fresh variable that the next flush delivers."""
        self.dispatch(_STILL_STATE)
        if self.chance(0.3):
            return f"{indent}{call}"
        name = self.fresh_name()
        self.pending[name] = self.results[name] = type_name
        return f"{indent}{name} = {call}"

    def write_fused_clone(self, indent, depth, shape):
        lines, still = self.still(indent, depth)
        method = CLONED[shape][0]
        e = lambda of: self.expression(of, depth)  # noqa: E731
        if shape == CLONE_CONST:
            cloned = f"Terms({e('int')}, {e('float')})"
            if self.chance(0.5):
                terms = self.fresh_name("Terms")
                lines.append(f"{indent}{terms} = {cloned}")
                cloned = terms
                if self.chance(0.4):
                    lines.append(self.still_call(indent, f"{still}.price({terms}, {e('int')})",
                                                 "float"))
            argument = f"clone({cloned}), {e('int')}"
        elif shape == CLONE_NESTED_CONST:
            argument = f"clone(Contract(Terms({e('int')}, {e('float')}), {e('int')}))"
        elif shape == CLONE_BUNDLE and self.valid:
            copy = self.fresh_name("Pack")
            lines.append(f"{indent}{copy} = clone({e('Pack')})")
            self.variables[copy] = "Pack"
            argument = f"{copy}, {e('float')}"
        elif shape == CLONE_BUNDLE:
            argument = f"clone({e('Pack')}), {e('float')}"
        elif shape == CLONE_PLAIN:
            argument = f"clone({e('Point')})"
        else:
            argument = f"clone(Bin({e('Store')}))"
        returns = "int" if shape == CLONE_HOLDER else "float"
        return [*lines, self.still_call(indent, f"{still}.{method}({argument})", returns)]

    def write_factory(self, indent, depth, shape):
        """A Still built by a factory helper on a bundle of its own (and a
        list of its own arrays), a call of it, reads of the arrays (before
        the flush, without `valid`), and a flush."""
        pack, still = self.fresh_name("Pack"), self.fresh_name("Still")
        lines = [f"{indent}{pack} = Pack(np.ones(2), {self.expression('int', depth)})"]
        shared = [f"{pack}.data[0]"]
        if shape == ON_A_BUNDLE:
            made = f"open_still({pack})"
        elif shape == ON_A_CONST_LIST:
            row = self.fresh_name(ARRAY)
            lines.append(f"{indent}{row} = np.zeros(2)")
            self.variables[row] = ARRAY
            made = f"open_still_on_rows([{row}, np.ones(2)], {pack})"
            shared.append(f"{row}[0]")
        else:
            made = ("open_still_deep(" + "".join(f"Deep{level}(" for level in range(_DEEP))
                    + pack + ")" * _DEEP + ")")
        lines.append(f"{indent}{still} = {made}")
        self.variables[pack], self.variables[still] = "Pack", "Still"
        if self.chance(0.8):
            lines.append(self.still_call(indent, f"{still}.brew({self.expression('int', depth)})",
                                         "float"))
        if (not self.valid or self.stale) and self.chance(0.6):
            lines.append(self.bind_float(indent, f"float({self.pick(shared)})"))
        if self.chance(0.7):
            lines += self.write_flush(indent, depth)
        if self.can_touch(_STILL_STATE):
            lines.append(self.bind_float(indent, f"float({self.pick(shared)}) + {still}.made"))
        return lines

    def bind_float(self, indent, value):
        """`value`, a Float, bound to a fresh variable."""
        target = self.fresh_name()
        self.variables[target] = "float"
        return f"{indent}{target} = {value}"
