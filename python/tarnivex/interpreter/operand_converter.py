"""Operand lists: the flat integer operands of every instruction record of a
finished function, in the fixed order of its op."""

from tarnivex.interpreter._native.operand_converter import add_operand_lists_to_instructions
