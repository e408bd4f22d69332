"""How a run on the reference engine stops short, and how its messages name
an instruction: `Trapped` where compiled code stops at a run-time check that
stands for an exception of plain Python (`trap_exception`),
`NotRepresentable` for a power that its type cannot hold, `CompilerFault`
where a faulty compiler breaks what the engine takes for granted, and
`StepLimit` past the run's work budget. `spelled_operands` is the flat
operand list that an instruction's keys spell, which its operand list must
say.
"""


class Trapped(Exception):
    """The engine stopped the run at a run-time check: a `TRAP` (the argument
    is its message) or a field read or written on None. `stands_for` is the
    exception that plain Python raises in the same place, None where plain
    Python goes on without failing."""

    def __init__(self, message, stands_for):
        super().__init__(message)
        self.stands_for = stands_for


# What plain Python raises where compiled code reaches a `TRAP`, by the trap's
# message: the table, and plain Python's own message for a method looked up on
# None. The traps of `and` / `or` ("Unreachable: ...") stand on paths that
# plain Python takes without failing, so they stand for nothing.
TRAP_EXCEPTIONS = {"range() step cannot be zero": ValueError,
                   "__len__() should return >= 0": ValueError}
NONE_ATTRIBUTE_TRAP = "'NoneType' object has no attribute "


def trap_exception(message):
    """The exception that plain Python raises where a `TRAP` with this
    message stands, or None."""
    if message.startswith(NONE_ATTRIBUTE_TRAP):
        return AttributeError
    return TRAP_EXCEPTIONS.get(message)


class NotRepresentable(ArithmeticError):
    """A power whose plain-Python value its declared type cannot hold: an Int
    raised to a negative Int (a Float in Python) or a negative Float raised to
    a fractional power (a complex number)."""


class CompilerFault(AssertionError):
    """The compiled code broke an invariant that the engine relies on."""


class StepLimit(CompilerFault):
    """The run did more work than the engine's `max_steps` allow: a program
    that does not end, or one too large to run here."""


# Ops whose list keys the engine splits by a count taken from elsewhere.
_COUNTED = ("ARRAY_GET", "ARRAY_SET")

_NOT_OPERANDS = ("op", "jump_type", "operand_list")


def spelled_operands(instr):
    """The flat operand list that the keys of an instruction spell."""
    operands = []
    for key, value in instr.items():
        if key in _NOT_OPERANDS:
            continue
        if isinstance(value, list):
            if instr["op"] in _COUNTED:
                operands.append(len(value))
            operands.extend(value)
        else:
            operands.append(value)
    return operands


def _describe(instr):
    """An instruction as messages name it: its op and its keys."""
    if not isinstance(instr, dict):
        return instr
    operands = " ".join(f"{key}={value}" for key, value in instr.items()
                        if key not in _NOT_OPERANDS)
    return f"{instr['op']} {operands}"
