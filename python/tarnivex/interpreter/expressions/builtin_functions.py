"""Recognition of built-in functions by the identity of the host object a
callee denotes: `detect_builtin` gives the qualified name and the routing
category (`BuiltinType`). Importing this module builds the tables, which
imports NumPy and the modelling package."""

from tarnivex.interpreter._native.expressions.builtin_functions import (
    BuiltinType,
    _builtin_functions,
    _discrete_dist_class,
    _dist_factory_names,
    _dist_kernel_names,
    detect_builtin,
    get_call_bi_name,
)

# {id(object): (qualified name, BuiltinType member)}; the native table keeps
# every keyed object alive.
BUILTIN_FUNCTIONS = _builtin_functions()
DIST_FACTORY_NAMES = _dist_factory_names()
_DIST_KERNEL_NAME = _dist_kernel_names()
_DiscreteDist = _discrete_dist_class()
