"""The statement compilers. The package gathers the entry point of each
statement kind from its modules."""

from tarnivex.interpreter.statements.for_loop import compile_for_loop
from tarnivex.interpreter.statements.if_statement import compile_if_statement
from tarnivex.interpreter.statements.statement_compiler import compile_statements
from tarnivex.interpreter.statements.while_loop import compile_break, compile_while_loop

__all__ = [
    "compile_statements",
    "compile_if_statement",
    "compile_while_loop",
    "compile_break",
    "compile_for_loop",
]
