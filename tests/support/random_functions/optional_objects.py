"""The shapes of a value that may be None: guards in every place an
expression can put them, `implements` tests, and what rests on them (calls of
the optional class's ordinary, static and class methods, a narrowing
assignment).
"""


# The protocols of the prelude that each class conforms to, None's among
# them: where a value that may be None meets a protocol on which the two
# decide otherwise, `implements` is refused unless no None reaches it.
_CONFORMS = {"Machine": {"Repairable", "Rated", "Anything"}, "Counter": {"Tallied", "Anything"},
             "None": {"Truthy", "Anything"}}
_PROTOCOLS = ["Repairable", "Rated", "Truthy", "Tallied", "Anything"]


class OptionalObjects:
    """The optional objects' part of the function writer (`writer._Writer`)."""

    def receiver(self, depth):
        """What a method of the optional class is called on: mostly a
        variable or parameter that may hold None."""
        names = self.names_of("Machine | None") + self.names_of("Machine")
        if names and self.chance(0.8):
            return self.pick(names)
        if self.valid:
            return f"spare({self.expression('int', depth)})"
        return self.operand(self.pick(["Machine | None", "Machine"]), depth)

    def optional(self, indent, depth):
        """A name that may hold None, and the lines that bind it when there
        is none yet: from an Int parameter mostly, so that the runs see both."""
        names = self.names_of("Machine | None")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name()
        counts = [n for n in self.names_of("int") if n.startswith("p")]
        count = self.pick(counts) if counts and self.chance(0.8) else self.expression("int", depth)
        declared = ": Machine | None" if self.chance(0.5) else ""
        self.variables[name] = "Machine | None"
        return [f"{indent}{name}{declared} = spare({count})"], name

    def method_test(self, name, depth):
        """A Bool that calls a method of `name`."""
        return self.pick([
            lambda: f"{name}.ready()",
            lambda: f"{name}.constant() > {self.operand('int', depth)}",
            lambda: f"{name}.rated({self.expression('int', depth)}) == {self.operand('int', depth)}",
            lambda: f"{name}.scrap_value({self.expression('int', depth)}) < "
                    f"{self.operand('float', depth)}",
            lambda: f"{name}.repair_cost() > {self.operand('float', depth)}",
        ])()

    def method_value(self, name, depth):
        """A value that a method of `name` returns, and its type."""
        return self.pick([
            lambda: (f"{name}.scrap_value({self.expression('int', depth)})", "float"),
            lambda: (f"{name}.rated({self.expression('int', depth)})", "int"),
            lambda: (f"{name}.constant()", "int"),
            lambda: (f"{name}.repair_cost()", "float"),
            lambda: (f"{name}.age({self.expression('float', depth)})", "float"),
            lambda: (f"{name}.ready()", "bool"),
        ])()

    def guard(self, name, depth, alone=False):
        """A test of `name` for None, alone or beside a call of one of its
        methods (on either side of `and`/`or`), and whether its true and its
        false outcome tell, by the language's path facts, that `name` holds
        no None. An object's truth is its own only as a whole condition
        (`alone`); `and` and `or` take Bools."""
        call = self.method_test(name, depth)
        other = self.operand("bool", depth)
        return self.pick([
            (f"{name} is not None", True, False),
            (f"{name} is None", False, True),
            # The path facts read an object's truth, not bool() of it.
            (name, True, False) if alone else (f"bool({name})", False, False),
            (f"not {name}", False, True),
            (f"{name} is not None and {call}", True, False),
            (f"{name} is None or {call}", False, True),
            (f"{call} and {name} is not None", True, False),
            (f"{call} or {name} is None", False, True),
            (f"not ({name} is None or {call})", True, False),
            (f"{other} and {call}", False, False),
            (f"{other} or {call}", False, False),
            (f"{call} and {other}", False, False),
            (f"{call} or {other}", False, False),
        ])

    def protocol(self, type_name, present):
        """A protocol to test a value of the type against; with `valid`, for
        a type that admits None, one on which None and the class decide
        alike, unless `present` tells that no None reaches the test. Where
        that allows, mostly one on which they decide otherwise, so that a
        test decided as for None, or for the other class, takes the other
        branch."""
        own = _CONFORMS.get(type_name.removesuffix(" | None"), {"Anything"})
        alike = [protocol for protocol in _PROTOCOLS
                 if (protocol in own) == (protocol in _CONFORMS["None"])]
        if self.valid and not present and type_name.endswith(" | None"):
            return self.pick(alike)
        differing = [protocol for protocol in _PROTOCOLS if protocol not in alike]
        return self.pick(differing if differing and self.chance(0.6) else _PROTOCOLS)

    def implements_test(self, indent, depth, name, type_name, present, keyword="if"):
        """`if implements(name, P):` (or `not`, or an `elif`) with its body;
        the body first uses `name` when it is of the optional class."""
        negated = "not " * self.chance(0.3)
        protocol = self.protocol(type_name, present)
        first = ()
        if type_name.startswith("Machine") and self.chance(0.5):
            first = lambda: self.use(indent + "    ", depth - 1, name, present)  # noqa: E731
        elif type_name.startswith("Machine"):
            # A method that reads a field: a body run on None shows.
            first = [f"{indent}    {name}.age({self.expression('float', depth)})"]
        return [f"{indent}{keyword} {negated}implements({name}, {protocol}):",
                *self.nested(indent, depth, first=first)]

    def use(self, indent, depth, name, present):
        """A statement whose meaning rests on whether `name` may hold None:
        an `implements` test on it, a call of one of its methods, or its
        value where no None may stand. `present` tells that the path facts
        rule None out here."""
        # The tests that None may reach are refused with `valid` unless both
        # decide alike, so otherwise they come more often.
        kinds = ["implements"] * (depth > 0) * (1 if self.valid and not present else 3)
        kinds += ["method", "method", "statement"]
        if present or not self.valid:
            kinds.append("narrow")
        kind = self.pick(kinds)
        if kind == "implements":
            lines = self.implements_test(indent, depth, name, "Machine | None", present)
            if self.chance(0.4):
                lines += [f"{indent}else:", *self.nested(indent, depth)]
            return lines
        if kind == "statement":
            return [f"{indent}{name}.age({self.expression('float', depth)})"]
        target = self.fresh_name()
        if kind == "narrow":
            self.variables[target] = "Machine"
            return [f"{indent}{target}: Machine = {name}"]
        value, type_name = self.method_value(name, depth)
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def write_guard(self, indent, depth, then_use=False):
        """A guard on a name that may hold None in one of the places an
        expression can put it, with uses of the name where the guard rules
        None out; with `then_use`, one more use after it, where None is
        ruled out only if the guard says so on every path."""
        lines, name = self.optional(indent, depth)
        shape = self.pick(["if", "if", "early", "assign", "conditional", "while", "assert",
                           "loop else"])
        after = False
        if shape == "loop else":
            loop, after = self.loop_else_guard(indent, depth, name)
            lines += loop
        elif shape in ("if", "early"):
            test, when_true, when_false = self.guard(name, depth, alone=True)
            body = lambda: self.use(indent + "    ", depth, name, when_true)  # noqa: E731
            lines.append(f"{indent}if {test}:")
            if shape == "early":
                with self.branch():
                    lines += [*body(), *self.write_return(indent + "    ", depth)]
                after = when_false
            else:
                lines += self.nested(indent, depth, first=body)
                present = when_false
                while self.chance(0.3):
                    if self.chance(0.3):
                        lines += self.implements_test(indent, depth, name, "Machine | None",
                                                      present, keyword="elif")
                        continue
                    test, when_true, when_false = self.guard(name, depth, alone=True)
                    body = lambda: self.use(indent + "    ", depth, name,  # noqa: E731
                                            present or when_true)
                    lines += [f"{indent}elif {test}:", *self.nested(indent, depth, first=body)]
                    present = present or when_false
                if self.chance(0.5):
                    body = lambda: self.use(indent + "    ", depth, name, present)  # noqa: E731
                    lines += [f"{indent}else:", *self.nested(indent, depth, first=body)]
        elif shape == "assign":
            target = self.fresh_name()
            lines.append(f"{indent}{target} = {self.guard(name, depth)[0]}")
            self.variables[target] = "bool"
        elif shape == "conditional":
            value, type_name = self.method_value(name, depth)
            other = self.expression(type_name, depth)
            test = self.pick([f"{name} is not None", name, self.expression("bool", depth)])
            if self.chance(0.5):
                value = f"{value} if {test} else {other}"
            else:
                value = f"{other} if {test} else {value}"
            target = self.fresh_name()
            lines.append(f"{indent}{target} = {value}")
            self.variables[target] = type_name
        elif shape == "while":
            # A later operand calls a method; the count ends the loop.
            turns = self.fresh_name()
            with self.looping():
                test, when_true, _ = self.guard(name, depth)
                test, when_true = self.pick([
                    (f"({test}) and {turns} < 3", when_true),
                    (f"{turns} < 3 and ({test})", when_true),
                    (f"{turns} < 3 and {self.method_test(name, depth)}", False),
                ])
                body = lambda: [f"{indent}    {turns} += 1",  # noqa: E731
                                *self.use(indent + "    ", depth, name, when_true)]
                lines += [f"{indent}{turns} = 0", f"{indent}while {test}:",
                          *self.nested(indent, depth, loop=True, first=body)]
        else:
            test, when_true, _ = self.guard(name, depth, alone=True)
            lines.append(f"{indent}assert {test}, 'must hold'")
            after = when_true
        if then_use:
            lines += self.use(indent, depth, name, after)
        return lines

    def loop_else_guard(self, indent, depth, name):
        """A loop whose else body returns where `name` holds None, and whose
        `break` (now and then taken where `name` holds None) does the same
        first with `valid` (and now and then without): after the loop, None
        is ruled out only where the break ruled it out too. The lines, and
        whether what follows relies on it: with `valid` where the break
        ruled it out, otherwise always, so that a join that leaves out the
        break's path shows."""
        turns = self.fresh_name()
        guarded = self.valid and not self.stale or self.chance(0.3)
        test = self.pick([self.expression("bool", depth), f"{name} is None"])
        exit_test = [f"{indent}    if {test}:"]
        if guarded:
            with self.branch():
                exit_test += [f"{indent}        if {name} is None:",
                              *self.write_return(indent + "            ", depth)]
        with self.looping():
            if self.chance(0.5):
                head = [f"{indent}for {turns} in range({self.expression('int', depth)}):"]
            else:
                head = [f"{indent}{turns} = 0", f"{indent}while {turns} < 3:",
                        f"{indent}    {turns} += 1"]
            lines = [*head, *exit_test, f"{indent}        break"]
        with self.branch():
            lines += [f"{indent}else:", f"{indent}    if {name} is None:",
                      *self.write_return(indent + "        ", depth)]
        return lines, guarded or not self.valid or self.stale

    def write_implements(self, indent, depth):
        """An `implements` test on a variable or a field chain of a class."""
        subjects = [(name, type_name) for name, type_name in self.variables.items()
                    if type_name in ("Machine", "Machine | None", "Chain", "Chain | None",
                                     "Counter", "Point", "Box", "Plant")]
        subjects += [(f"{name}.origin", "Point") for name in self.names_of("Box")]
        subjects += [(f"{name}.next", "Chain | None") for name in self.names_of("Chain")]
        lines = []
        if not subjects or self.chance(0.3):
            lines, name = self.optional(indent, depth)
            subjects = [(name, "Machine | None")]
        name, type_name = self.pick(subjects)
        lines += self.implements_test(indent, depth, name, type_name, present=False)
        if self.chance(0.3):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines
