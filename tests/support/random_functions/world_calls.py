"""The shapes of world calls: a call of a world method whose result is
delivered at the next flush, flushes (`sync_worlds()`, helpers that flush on
every path or on some) in every place an expression can put them, and reads
of the delivered results.
"""


class WorldCalls:
    """The world calls' part of the function writer (`writer._Writer`)."""

    def plant(self, indent, depth):
        """A world object, and the lines that make one when there is none."""
        names = self.names_of("Plant")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name()
        self.variables[name] = "Plant"
        return [f"{indent}{name} = Plant({self.expression('int', depth)})"], name

    def write_world_call(self, indent, depth):
        """A call of a world method, its result bound to a fresh variable
        that is delivered at the next flush, or dropped."""
        lines, plant = self.plant(indent, depth)
        method, type_name = self.pick([("step", "int"), ("step", "int"), ("level", "float")])
        call = f"{plant}.{method}({self.expression('int', depth) if method == 'step' else ''})"
        if self.chance(0.2):
            return [*lines, indent + call]
        name = self.fresh_name()
        self.pending[name] = self.results[name] = type_name
        if not self.valid and self.chance(0.3):
            self.variables[name] = type_name
        return [*lines, f"{indent}{name} = {call}"]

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

    def write_flush(self, indent, depth):
        """`sync_worlds()`, or a helper that flushes on every path by which
        it returns (`end_of_period()`) or on some (`settle(k)`), as a
        statement or in a condition or an expression. What it delivers is
        read after it: with `valid` only where every path passed a flush."""
        every = "end_of_period()"
        helper = self.pick([every, every, f"settle({self.expression('int', depth)})"])
        other = self.operand("bool", depth)
        flushes = helper == every
        shape = self.pick(["sync", "statement", "if", "if", "assign", "conditional", "while",
                           "assert"])
        if shape == "sync":
            lines, everywhere = [f"{indent}sync_worlds()"], True
        elif shape == "statement":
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

            def body():
                if everywhere or not self.valid:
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
        if everywhere or not self.valid:
            self.deliver()
        return lines
