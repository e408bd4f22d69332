"""If statements, including the compile-time `implements()` test."""

from tarnivex.interpreter._native.statements.if_statement import compile_if_statement
