"""The expression dispatcher: compiles one expression into the context and
returns the temporaries that hold its values."""

from tarnivex.interpreter._native.expression_compiler import compile_expression
