"""The shapes of path facts and of world state that a random function
holds, and the set that the property's fixed stretch of seeds must reach.
"""

import ast
import re

from .both_ways import _function_node
from .copies import BADGE_TESTED, BUNDLE_TESTED, IN_A_KIOSK, TERMS_TESTED
from .crossings import (CLONE_BUNDLE, CLONE_CONST, CLONE_HOLDER, CLONE_NESTED_CONST, CLONE_PLAIN,
                        CLONED, FACTORIES, ON_A_BUNDLE, ON_A_CONST_LIST, ON_A_DEEP_HOLDER)
from .pending import pending
from .sites import (CLOSES, HANDS_BACK, HOLDER, HOLDER_LOOP, IN_A_METHOD, LENGTH, METHOD_HELPER,
                    OVER_A_HOLDER, OVER_A_LIST, WITH_FIELDS)


_NO_FIELD, _STATIC, _CLASS = "constant", "scrap_value", "rated"
_METHODS = {"ready", "repair_cost", "age", _NO_FIELD, _STATIC, _CLASS}
_FLUSHES = {"end_of_period", "settle", "next_period"}
_WORLD_CALLS = {"step", "level", "soak", "fill", "fill_row", "fill_grid", "absorb", "sum_rows",
                "weigh"}
_TOUCHING = {"level_of", "gauge", "first_of", "reading"}
_DISPATCHING = {"kick", "pour", "nudge"}
# The methods of each world class, by which a call tells its class.
_CLASS_OF_METHOD = {"step": "Plant", "level": "Plant", "soak": "Plant", "fill": "Tank",
                    "fill_row": "Tank", "fill_grid": "Tank", "absorb": "Tank",
                    "sum_rows": "Tank", "weigh": "Tank", "post": "Mill", "total": "Shelf"}
_HANDING_BACK = {"store_in": "a helper that hands back a holder of its argument",
                 "same_store": "a helper that returns its argument",
                 "either_store": "a helper that returns its argument",
                 "store_and_tag": "a helper that returns its argument"}
# The writer's names of world objects, of lists of them and of their holders
# (`writer._PREFIXES`).
_WORLD_NAME = re.compile(r"(w|ws|k|t)\d+$")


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


def _callee(call):
    """The name of a call's function or method, or None."""
    if not isinstance(call, ast.Call):
        return None
    return call.func.attr if isinstance(call.func, ast.Attribute) else getattr(call.func, "id", None)


def _world_valued(node):
    """Whether `node` gives a world object, a list of them or a holder of one
    (a variable by the writer's name, a constructor, a field, an element, a
    display, a clone or a sort of one)."""
    if isinstance(node, ast.Name):
        return bool(_WORLD_NAME.match(node.id))
    if isinstance(node, ast.Attribute):
        return node.attr == "plant"
    if isinstance(node, ast.Subscript):
        return _world_valued(node.value)
    if isinstance(node, ast.List):
        return any(map(_world_valued, node.elts))
    if isinstance(node, ast.BinOp):
        return _world_valued(node.left) or _world_valued(node.right)
    if _callee(node) in ("Plant", "Tank", "Keeper"):
        return True
    return _callee(node) in ("clone", "sorted") and bool(node.args) and _world_valued(node.args[0])


def _world_shapes(node):
    """The shapes of world state in `node`: touches of world objects and of
    arrays through every route, what world calls share, and the helpers that
    touch, dispatch, or flush and then dispatch."""
    found = set()
    statements = {id(part.value) for part in ast.walk(node) if isinstance(part, ast.Expr)}
    for part in ast.walk(node):
        callee = _callee(part)
        arguments = part.args if callee else []
        if isinstance(part, ast.Attribute) and part.attr in ("n", "depth"):
            found.add("a world object's field written" if isinstance(part.ctx, ast.Store)
                      else "a world object's field read")
        elif isinstance(part, ast.Attribute):
            found.add({"grid": "an array field of a world object",
                       "buf": "an array of a field object", "data": "a bundle's array",
                       "shape": "an array's shape"}.get(part.attr))
        elif isinstance(part, ast.Subscript) and not isinstance(part.slice, ast.Tuple) and (
                isinstance(part.value, ast.Name) and part.value.id.startswith("g")
                or isinstance(part.value, ast.Attribute) and part.value.attr == "grid"):
            found.add("a row of a grid")
        elif isinstance(part, ast.Compare) and _world_valued(part.left) and not isinstance(
                part.ops[0], (ast.Is, ast.IsNot, ast.In, ast.NotIn)):
            found.add("world objects compared")
        if callee in ("fill_row", "soak") and isinstance(arguments[0], ast.Subscript):
            found.add("a world call sharing a row of a grid")
        if callee in ("fill_row", "soak", "weigh") and _callee(arguments[0]) == "clone":
            found.add("a world call given a clone")
        found.add({"fill_grid": "a world call sharing a grid",
                   "absorb": "a world call sharing a bundle",
                   "sum_rows": "a world call sharing a const list of arrays"}.get(callee))
        if callee in ("sorted", "sort") and (_world_valued(arguments[0]) if arguments else (
                _world_valued(part.func.value))):
            found.add("world objects sorted")
        if callee in ("deep_hash", "clone") and _world_valued(arguments[0]):
            found.add(f"a {'hash' if callee == 'deep_hash' else 'clone'} of world objects")
        if callee in _TOUCHING:
            found.add("a helper that touches world state")
        if callee in _DISPATCHING | {"next_period"}:
            found.add("a helper that flushes and then dispatches" if callee == "next_period"
                      else "a helper that dispatches")
            if id(part) not in statements:
                found.add("a helper that dispatches, in an operand")
    found.discard(None)
    return found


def _world_classes_called(statements):
    """The world classes whose methods the calls in `statements` call (by
    name, through the class, or a container method of a Shelf)."""
    found = set()
    for statement in statements:
        for part in ast.walk(statement):
            callee = _callee(part)
            if callee in _CLASS_OF_METHOD and isinstance(part.func, ast.Attribute):
                found.add(_CLASS_OF_METHOD[callee])
            if isinstance(part, ast.Subscript) and _a_shelf(part.value):
                found.add("Shelf")
    return found


def _a_shelf(node):
    """Whether `node` is a variable of a Shelf, by the writer's name."""
    return isinstance(node, ast.Name) and re.fullmatch(r"h\d+", node.id) is not None


def _a_log(node):
    """Whether `node` is the list that a Mill's ledger holds: a variable of
    it, or the field itself."""
    return (isinstance(node, ast.Name) and node.id.startswith("lg")
            or isinstance(node, ast.Attribute) and node.attr == "log")


def _dispatches_then_reads_another(statements):
    """Whether, among `statements`, a call dispatched to one Plant is
    followed, before any flush, by a read of another Plant's field."""
    dispatched = set()
    for statement in statements:
        if _calls(statement, {"sync_worlds", *_FLUSHES}):
            dispatched.clear()
        for part in ast.walk(statement):
            if _callee(part) == "step" and isinstance(part.func, ast.Attribute):
                dispatched.add(ast.unparse(part.func.value))
            elif isinstance(part, ast.Attribute) and part.attr == "n" and dispatched and (
                    ast.unparse(part.value) not in dispatched):
                return True
    return False


def _new_world_shapes(node):
    """The shapes that the account follows through calls, fields, joins and
    narrowing, and world calls known by their callee."""
    found = set()
    for part in ast.walk(node):
        callee = _callee(part)
        if callee in ("churn", "churn_early"):
            found.add("a recursive world helper")
        found.add(_HANDING_BACK.get(callee))
        if isinstance(part, ast.Attribute) and part.attr == "log" and isinstance(
                part.value, ast.Attribute) and part.value.attr == "ledger":
            found.add("a holder inside a field object")
        if callee in ("min", "max") and part.args and _a_log(part.args[0]):
            found.add("min or max of world state")
        if isinstance(part, ast.AnnAssign) and ast.unparse(part.annotation) == "Store | None":
            found.add("world state that may be None")
        if isinstance(part, ast.If) and part.orelse and len(
                _world_classes_called(part.body) | _world_classes_called(part.orelse)) > 1:
            found.add("two world classes on two branches")
        if isinstance(part, ast.Subscript) and _a_shelf(part.value) or (
                callee == "len" and part.args and _a_shelf(part.args[0])):
            found.add("a container method of a world class")
        if callee in _CLASS_OF_METHOD and isinstance(part.func, ast.Attribute) and isinstance(
                part.func.value, ast.Name) and part.func.value.id in ("Plant", "Tank"):
            found.add("a class-qualified world call")
        if isinstance(part, (ast.For, ast.While)) and any(
                isinstance(inner, ast.Break) for inner in ast.walk(part)) and any(
                isinstance(test, ast.If) and _guards(test.test) for test in part.orelse):
            found.add("a guard in the else of a loop that may break")
        for field_name in ("body", "orelse"):
            statements = getattr(part, field_name, None)
            if isinstance(statements, list) and _dispatches_then_reads_another(statements):
                found.add("a multi-world function")
    found.discard(None)
    return found


_ONLY_READING = {"gap": "a helper that only reads two world objects",
                 "weighed": "a helper that only reads a world object and an array"}
_RELATING = {"second_store": "a helper that hands back one of its two parameters",
             "rehome": "a helper that stores one parameter into the other's field"}


def _world_binding(statement):
    """The name that `statement` binds to a world object, or None."""
    if isinstance(statement, ast.Assign) and len(statement.targets) == 1 and isinstance(
            statement.targets[0], ast.Name) and _world_valued(statement.value):
        return statement.targets[0].id
    return None


def _aliasing_shapes(node):
    """The routes by which one world object is reached by two names or two
    positions: a name bound again (at the end of a loop's body and read in
    it, or twice in one run of statements), one object passed twice to a
    helper or twice in a list, and the helpers that hand back, store, or
    only read their arguments."""
    found = set()
    for part in ast.walk(node):
        callee = _callee(part)
        found.add(_ONLY_READING.get(callee) or _RELATING.get(callee))
        if callee in (*_ONLY_READING, *_RELATING):
            arguments = [ast.unparse(argument) for argument in part.args]
            if len(set(arguments)) < len(arguments):
                found.add("one object passed in two positions of a call")
        if isinstance(part, ast.List):
            elements = [ast.unparse(element) for element in part.elts if _world_valued(element)]
            if len(set(elements)) < len(elements):
                found.add("one world object twice in a list")
        if isinstance(part, (ast.For, ast.While)):
            rebound = _world_binding(part.body[-1])
            if rebound is not None and any(
                    isinstance(name, ast.Name) and name.id == rebound
                    and isinstance(name.ctx, ast.Load)
                    for statement in part.body[:-1] for name in ast.walk(statement)):
                found.add("a world object rebound in a loop")
        for field_name in ("body", "orelse"):
            statements = getattr(part, field_name, None)
            if isinstance(statements, list):
                bound = [_world_binding(statement) for statement in statements]
                bound = [name for name in bound if name is not None]
                if len(set(bound)) < len(bound):
                    found.add("a world object rebound in straight code")
    found.discard(None)
    return found


_SITE_HELPERS = {"Site": WITH_FIELDS, "Yard": HOLDER, "run_sites": OVER_A_LIST,
                 "run_yard": OVER_A_HOLDER, "lead_and_next": HANDS_BACK, "site_count": LENGTH,
                 "close_sites": CLOSES}
_DEPOT_METHODS = {"tend": IN_A_METHOD, "tend_early": IN_A_METHOD, "grow": METHOD_HELPER}


def _site_shapes(node):
    """The shapes of lists of world objects handed to helpers: sites and
    their holders made, the helpers over them called, a plain loop over a
    holder's list that dispatches, and a Depot's methods that loop over
    sites of their own."""
    found = set()
    for part in ast.walk(node):
        if isinstance(part, ast.Call) and isinstance(part.func, ast.Name):
            found.add(_SITE_HELPERS.get(part.func.id))
        elif isinstance(part, ast.Call) and isinstance(part.func, ast.Attribute):
            found.add(_DEPOT_METHODS.get(part.func.attr))
        elif isinstance(part, ast.For) and isinstance(part.iter, ast.Attribute) and (
                part.iter.attr == "sites") and _calls(part, {"add"}, method=True):
            found.add(HOLDER_LOOP)
    found.discard(None)
    return found


_CLONED_BY = {method: shape for shape, (method, _) in CLONED.items()}
_BUILT_BY = {factory: shape for shape, factory in FACTORIES.items()}


def _crossing_shapes(node):
    """What crosses into a world: a clone passed to a Still's method (fused,
    or for a bundle, through a variable), by the method it is passed to, and
    the factory helpers of a Still."""
    found = set()
    clones = {target.id for part in ast.walk(node) if isinstance(part, ast.Assign)
              and _callee(part.value) == "clone" for target in part.targets
              if isinstance(target, ast.Name)}
    for part in ast.walk(node):
        callee = _callee(part)
        if isinstance(part, ast.Call) and isinstance(part.func, ast.Attribute) and (
                callee in _CLONED_BY) and part.args and (
                _callee(part.args[0]) == "clone" or callee == "measure" and isinstance(
                    part.args[0], ast.Name) and part.args[0].id in clones):
            found.add(_CLONED_BY[callee])
        if isinstance(part, ast.Call) and isinstance(part.func, ast.Name):
            found.add(_BUILT_BY.get(callee))
    found.discard(None)
    return found


def _holds_a(node, fields, prefix=None, helpers=()):
    """Whether `node` holds a read of a field among `fields`, a variable by
    the writer's name of `prefix`, or a call of one of `helpers`."""
    return any(isinstance(part, ast.Attribute) and part.attr in fields
               or prefix and isinstance(part, ast.Name) and re.fullmatch(prefix + r"\d+", part.id)
               or _callee(part) in helpers for part in ast.walk(node))


def _copies_shapes(node):
    """Identity tests on what crosses into a world: a Kiosk's Rate, Badge
    and const list tested against what it was made on (or the look-alikes
    that compile), and its methods that compare what they are given."""
    found = set()
    for part in ast.walk(node):
        callee = _callee(part)
        if isinstance(part, ast.Compare):
            ops = {type(op) for op in part.ops}
            if ops & {ast.Is, ast.IsNot, ast.Eq, ast.NotEq} and _holds_a(
                    part, {"rate", "spare"}, "rt", {"rate_of"}):
                found.add(BUNDLE_TESTED)
            if ops & {ast.Eq, ast.NotEq, ast.In, ast.NotIn} and _holds_a(part, {"badge"}, "bd"):
                found.add(BADGE_TESTED)
            if ops & {ast.Is} and _holds_a(part, {"terms"}):
                found.add(TERMS_TESTED)
        found.add({"same_rate": BUNDLE_TESTED, "among": BADGE_TESTED, "kiosk_on": TERMS_TESTED,
                   "kiosk_shares": TERMS_TESTED}.get(callee) if isinstance(
                       part, ast.Call) and isinstance(part.func, ast.Name) else None)
        if callee in ("holds", "wears", "counts") and isinstance(part.func, ast.Attribute):
            found.add(IN_A_KIOSK)
    found.discard(None)
    return found


def shapes(source):
    """The shapes of path facts that `f` of the module `source` holds: the
    places of guards of a value that may be None and of calls of its class's
    methods, of `implements` tests, of world calls and of flushes; and the
    shapes of world state (`_world_shapes`). The property's fixed stretch of
    seeds must reach them all (`SHAPES`)."""
    node = _function_node(source)
    found = (_world_shapes(node) | _new_world_shapes(node) | _aliasing_shapes(node)
             | _site_shapes(node) | _crossing_shapes(node) | _copies_shapes(node))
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
        elif isinstance(part, ast.Assign) and _calls(part.value, _WORLD_CALLS, True):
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
    "a world object's field read", "a world object's field written",
    "an array field of a world object", "an array of a field object", "a bundle's array",
    "a row of a grid", "an array's shape", "world objects compared", "world objects sorted",
    "a hash of world objects", "a clone of world objects",
    "a world call sharing a row of a grid", "a world call sharing a grid",
    "a world call sharing a bundle", "a world call sharing a const list of arrays",
    "a world call given a clone", "a helper that touches world state",
    "a helper that dispatches", "a helper that flushes and then dispatches",
    "a helper that dispatches, in an operand",
    "a guard in the else of a loop that may break",
    "a recursive world helper", "a helper that hands back a holder of its argument",
    "a helper that returns its argument", "a holder inside a field object",
    "min or max of world state", "world state that may be None",
    "two world classes on two branches", "a container method of a world class",
    "a class-qualified world call", "a multi-world function",
    "a world object rebound in a loop", "a world object rebound in straight code",
    "one object passed in two positions of a call", "one world object twice in a list",
    "a helper that hands back one of its two parameters",
    "a helper that stores one parameter into the other's field",
    "a helper that only reads two world objects",
    "a helper that only reads a world object and an array",
    WITH_FIELDS, HOLDER, OVER_A_LIST, OVER_A_HOLDER, HOLDER_LOOP, HANDS_BACK, LENGTH, CLOSES,
    IN_A_METHOD, METHOD_HELPER,
    CLONE_CONST, CLONE_NESTED_CONST, CLONE_BUNDLE, CLONE_PLAIN, CLONE_HOLDER,
    ON_A_BUNDLE, ON_A_CONST_LIST, ON_A_DEEP_HOLDER,
    BUNDLE_TESTED, BADGE_TESTED, TERMS_TESTED, IN_A_KIOSK,
}


def expected_shapes(valid):
    """The shapes of `SHAPES` that the random functions of a mode write:
    all but those still pending in it."""
    mode = "valid" if valid else "mixed"
    return {shape for shape in SHAPES if not pending(shape, mode)}
