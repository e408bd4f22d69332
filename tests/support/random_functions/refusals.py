"""What the function writer gets wrong on purpose, so that the refusals are
exercised: expressions that the language or the types refuse, and statements
that the language refuses.
"""

from .prelude import _BINARY, _COMPARE, TYPES


class Refusals:
    """The refused constructs' part of the function writer
    (`writer._Writer`)."""

    def wrong_expression(self, depth):
        """Something the language or the types refuse."""
        return self.pick([
            lambda: "undefined_name",
            lambda: "{1: 2}",
            lambda: "{1, 2}",
            lambda: "(1, 2)",
            lambda: "'text'",
            lambda: "f'{1}'",
            lambda: "lambda: 1",
            lambda: "[i for i in range(3)]",
            lambda: "(x := 1)",
            lambda: "b'bytes'",
            lambda: "1j",
            lambda: "...",
            lambda: "print",
            lambda: "helper",
            lambda: "math",
            lambda: "Point",
            lambda: "Color",
            lambda: "None",
            lambda: "[]",
            lambda: "[[]]",
            lambda: "[None]",
            lambda: "[1, 2.0, True]",
            lambda: "[1, [2]]",
            lambda: "WEIGHTS[1:2]",
            lambda: "WEIGHTS[::2]",
            lambda: "pair(1)",
            lambda: "fill([], 1)",
            lambda: "Point(1.0)",
            lambda: "Point(1.0, 2.0, 3.0)",
            lambda: "Point(1.0, 2.0, z=3.0)",
            lambda: "helper(*WEIGHTS)",
            lambda: "helper(**{})",
            lambda: "Box.label",
            lambda: "Color.BLUE",
            lambda: "math.nope(1.0)",
            lambda: "len(1)",
            lambda: "min()",
            lambda: "int('3')",
            lambda: "1 < 2 < 3",
            lambda: "not []",
            lambda: "-Point(0.0, 0.0)",
            lambda: "Point(0.0, 0.0) < Point(1.0, 1.0)",
            lambda: "Chain(1) + 1",
            lambda: f"{self.operand('int', depth)} {self.pick(_BINARY)} "
                    f"{self.operand(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)}.{self.pick(['x', 'items', 'value', 'nope', 'append'])}",
            lambda: f"{self.operand(self.pick(TYPES), depth)}[{self.expression(self.pick(TYPES), depth)}]",
            lambda: f"{self.operand(self.pick(TYPES), depth)}({self.expression('int', depth)})",
            lambda: f"{self.operand(self.pick(TYPES), depth)}.{self.pick(['append', 'pop', 'sort', 'index', 'copy'])}({self.expression(self.pick(TYPES), depth)})",
            lambda: f"{self.expression(self.pick(TYPES), depth)} if {self.expression(self.pick(TYPES), depth)} else {self.expression(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)} {self.pick(_COMPARE)} {self.operand(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)} {self.pick(['and', 'or'])} {self.operand(self.pick(TYPES), depth)}",
        ])()

    def write_refused(self, indent, depth):
        return [indent + line for line in self.pick([
            ["del WEIGHTS"],
            ["global LIMIT"],
            ["import os"],
            ["try:", "    pass", "except Exception:", "    pass"],
            ["with open('x') as handle:", "    pass"],
            ["raise ValueError('no')"],
            ["def inner() -> int:", "    return 1"],
            ["class Inner:", "    pass"],
            ["a = b = 1"],
            ["(a, b), c = pair(1), 2"],
            ["x: int"],
            ["match LIMIT:", "    case 1:", "        pass"],
            ["for a, b in [[1, 2]]:", "    pass"],
            ["while True:", "    pass"],
            ["for i in range(3):", "    pass", "else:", "    return"],
            ["WEIGHTS[0:1] = [1]"],
            ["async def g() -> None:", "    pass"],
            ["type Alias = int"],
        ])]
