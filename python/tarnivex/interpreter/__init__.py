"""The Velquin compiler.

Importing this package loads nothing: each documented module (for example
`tarnivex.interpreter.type_utils`) is a thin surface over one submodule of the
native extension `tarnivex.interpreter._native`, loaded when first imported.
"""
