"""The shapes of path facts that a random function holds, and the set that
the property's fixed stretch of seeds must reach.
"""

import ast

from .both_ways import _function_node


_NO_FIELD, _STATIC, _CLASS = "constant", "scrap_value", "rated"
_METHODS = {"ready", "repair_cost", "age", _NO_FIELD, _STATIC, _CLASS}
_FLUSHES = {"end_of_period", "settle"}


def _calls(node, names, method=False):
    """Whether `node` holds a call of one of `names` (methods, with `method`)."""
    return any(isinstance(call, ast.Call) and (
        isinstance(call.func, ast.Attribute) and method and call.func.attr in names
        or isinstance(call.func, ast.Name) and not method and call.func.id in names)
        for call in ast.walk(node))


def _guards(node):
    """Whether `node` holds a test `x is None` or `x is not None`."""
    return any(isinstance(test, ast.Compare) and isinstance(test.ops[0], (ast.Is, ast.IsNot))
               and isinstance(test.comparators[0], ast.Constant)
               and test.comparators[0].value is None for test in ast.walk(node))


def _later_operands(node):
    """The operands of every `and`/`or` in `node` after its first."""
    return [value for boolean in ast.walk(node) if isinstance(boolean, ast.BoolOp)
            for value in boolean.values[1:]]


def _implements(test):
    if isinstance(test, ast.UnaryOp) and isinstance(test.op, ast.Not):
        test = test.operand
    return isinstance(test, ast.Call) and isinstance(test.func, ast.Name) and (
        test.func.id == "implements")


def shapes(source):
    """The shapes of path facts that `f` of the module `source` holds: the
    places of guards of a value that may be None and of calls of its class's
    methods, of `implements` tests, of world calls and of flushes. The
    property's fixed stretch of seeds must reach them all (`SHAPES`)."""
    node = _function_node(source)
    found = set()
    for part in ast.walk(node):
        if isinstance(part, ast.If):
            if _guards(part.test):
                found.add("a guard in an if test")
            if _implements(part.test):
                found.add("implements under not" if isinstance(part.test, ast.UnaryOp)
                          else "implements as an if test")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in an if test")
        elif isinstance(part, ast.BoolOp):
            if _guards(part) and _calls(part, _METHODS, method=True):
                found.add("a guard and a method call in and/or")
            if any(_calls(value, _METHODS, method=True) for value in part.values[1:]):
                found.add("a method call in a later operand of and/or")
            if any(_calls(value, _FLUSHES) for value in part.values[1:]):
                found.add("a flush in a later operand of and/or")
        elif isinstance(part, ast.IfExp):
            if _calls(part.body, _METHODS, True) or _calls(part.orelse, _METHODS, True):
                found.add("a method call in an arm of a conditional expression")
            if _calls(part.body, _FLUSHES) or _calls(part.orelse, _FLUSHES):
                found.add("a flush in an arm of a conditional expression")
        elif isinstance(part, ast.While):
            if any(_calls(value, _METHODS, True) for value in _later_operands(part.test)):
                found.add("a method call in a later operand of a while test")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in a while test")
        elif isinstance(part, ast.Assert) and isinstance(part.test, ast.BoolOp) and isinstance(
                part.test.op, ast.Or):
            if _calls(part.test, _METHODS, method=True):
                found.add("a method call in an assert's or")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in an assert's or")
        elif isinstance(part, ast.Expr) and isinstance(part.value, ast.Call) and isinstance(
                part.value.func, ast.Name) and part.value.func.id in {"sync_worlds", *_FLUSHES}:
            found.add("a flush as a statement")
        elif isinstance(part, ast.Assign) and _calls(part.value, {"step", "level"}, True):
            found.add("a world call")
        elif isinstance(part, ast.Call) and isinstance(part.func, ast.Attribute):
            found.add({_NO_FIELD: "a method that reads no field", _STATIC: "a static method",
                       _CLASS: "a class method"}.get(part.func.attr))
        elif isinstance(part, ast.arg) and ast.unparse(part.annotation) == "Machine | None":
            found.add("a parameter that may be None")
    found.discard(None)
    return found


SHAPES = {
    "a parameter that may be None", "a guard in an if test",
    "a guard and a method call in and/or", "a method call in a later operand of and/or",
    "a method call in an arm of a conditional expression",
    "a method call in a later operand of a while test", "a method call in an assert's or",
    "implements as an if test", "implements under not", "a method that reads no field",
    "a static method", "a class method", "a world call", "a flush as a statement",
    "a flush in an if test", "a flush in a later operand of and/or",
    "a flush in an arm of a conditional expression", "a flush in a while test",
    "a flush in an assert's or",
}
