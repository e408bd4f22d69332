"""Part of the program driver stand-in (`tarnivex.program`): the checks that
refuse, at the user's definition, what compiled code could not stand for, and
the reading of a module's file that they share with `defined_functions`.

Compiled code runs a function as the definition of its own code reads. Where
calling the function would run something else, or the definition is one that
compiled code cannot run as plain Python does, the driver refuses it here,
located at the definition:

- a name that the file or a class defines with `def` but binds to a
  decorator's wrapper or object, a cache, or what a later `step = logged(step)`
  made of it (`_refuse_replaced_definition`, `_refuse_replaced_method`,
  `_refuse_wrapped_method`);
- an `async def` and a closure (`_refuse_unlike_its_definition`);
- a function object that no longer matches its definition: its
  `__signature__`, globals, built-ins or annotations (`_refuse_unlike_its_code`);
- a class method whose body reads its class parameter, refused at the read
  (`_refuse_class_parameter_read`).

`_top_level_definitions` reads the `def` statements of a module's file (or of
a class statement) from its text.
"""

import ast
import builtins
import collections
import copy
import inspect
import os
import sys
import types

from tarnivex.interpreter.ast_extraction import (
    _class_source,
    _definition_location,
    _module_source,
)
from tarnivex.interpreter.error_helpers import format_error_with_context
from tarnivex.interpreter.signature_extraction import _is_same_default_value
from tarnivex.interpreter.symbol_resolver import _is_function


_UNBOUND = object()

# A `def` statement at the top level of a module's file: the line its first
# decorator (else the `def`) begins on, and its tree.
_DefStatement = collections.namedtuple("_DefStatement", "first_line node")

# The statements whose bodies run at the top level of a module.
_COMPOUND = (ast.If, ast.Try, ast.TryStar, ast.With, ast.AsyncWith, ast.For, ast.AsyncFor,
             ast.While, ast.Match)


def _module_tree(module):
    """The tree of the module's file, read by the compiler's source reader;
    None when the file cannot be read or parsed."""
    try:
        return ast.parse(_module_source(module))
    except (OSError, TypeError, SyntaxError, ValueError):
        return None


def _top_level_definitions(module, tree=None):
    """The `def` statements at the top level of the module's file (or of the
    body of `tree`, a class statement): by name, each name's in the order of
    the file. Empty when the file cannot be read."""
    tree = tree or _module_tree(module)
    found = {}

    def collect(statements):
        for statement in statements:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef)):
                first = min([statement.lineno, *(d.lineno for d in statement.decorator_list)])
                found.setdefault(statement.name, []).append(_DefStatement(first, statement))
            elif isinstance(statement, _COMPOUND):
                for field in ("body", "orelse", "finalbody"):
                    collect(getattr(statement, field, ()))
                for part in (*getattr(statement, "handlers", ()), *getattr(statement, "cases", ())):
                    collect(part.body)

    if tree is not None:
        collect(tree.body)
    return found


def _made_by_top_level_def(value, name, module):
    """Whether `value` is a function that a top-level `def` of `name` in the
    module's file made: its code has that name as its own and qualified
    name, and comes from that file."""
    if not inspect.isfunction(value):
        return False
    code = value.__code__
    file = getattr(module, "__file__", None)
    return (code.co_name == code.co_qualname == name and isinstance(file, str)
            and _same_file(code.co_filename, file))


def _same_file(first, second):
    return os.path.abspath(first) == os.path.abspath(second)


def _enclosing_names(code):
    """The names that `code` reads from a function that made it (the
    `__class__` of a method's zero-argument `super()` aside)."""
    return [n for n in code.co_freevars if n != "__class__"]


def _runs_its_own_code(value):
    """Whether `value` is a function that calling runs as its own definition
    reads: no decorator's wrapper (`__wrapped__`), and no name of a function
    that made it."""
    return (inspect.isfunction(value) and not hasattr(value, "__wrapped__")
            and not _enclosing_names(value.__code__))


def _refuse_replaced_definition(module, name, value):
    """Refuses, at its last top-level `def`, a name of the module's file that
    the module binds to `value`, something that no `def` of that name made:
    a decorator's wrapper or object, a cache, a function made by another
    function, or any other object. A plain function of its own code (an
    alias, an import under that name) is what the name runs and compiles as
    its own definition; a class or module took the name over."""
    if (_made_by_top_level_def(value, name, module) or _runs_its_own_code(value)
            or isinstance(value, (type, types.ModuleType))):
        return
    _refuse_rebound_definition(module, _module_tree(module), name, name, value)


def _refuse_replaced_method(cls, name, method_name):
    """Refuses, at its last `def` in the class statement, a method that the
    class (or the base whose namespace holds it) defines with `def` but binds
    to no function: a decorator's object (`Traced`), a cache, any other
    object. Read through the class it is no function, so compiled code,
    which compiles a definition, could not call it as plain Python does. An
    attribute that no `def` of that class makes is no method of this kind."""
    try:
        if _is_function(getattr(cls, method_name)):
            return
    except AttributeError:
        return
    holder = next((c for c in cls.__mro__ if method_name in vars(c)), None)
    first_line = vars(holder).get("__firstlineno__") if holder is not None else None
    if not isinstance(first_line, int):
        return
    try:
        (statement,) = ast.parse(_class_source(holder)).body
    except (OSError, TypeError, SyntaxError, ValueError):
        return
    if not isinstance(statement, ast.ClassDef):
        return
    value = vars(holder)[method_name]
    if isinstance(value, (staticmethod, classmethod)):
        value = value.__func__
    _refuse_rebound_definition(sys.modules.get(holder.__module__), statement, name, method_name,
                               value, holder, first_line)


def _refuse_rebound_definition(module, scope, name, bound_name, value, owner=None,
                               first_line=1):
    """Refuses, at its last `def` in `scope` (the tree of the module's file,
    or the class statement of `owner` that begins on the file's `first_line`),
    the definition of `bound_name`, which the scope binds to `value`, no
    function that `def` made; `name` is the function's name in messages.
    Nothing when the scope has no such `def`."""
    statements = _top_level_definitions(module, scope).get(bound_name)
    if not statements:
        return
    statement = statements[-1]
    later = _later_binding(scope, bound_name, statement)
    decorators = [f"@{ast.unparse(d)}" for d in statement.node.decorator_list]
    if owner is not None:
        named = [d for d in decorators if d not in ("@staticmethod", "@classmethod")]
    else:
        named = decorators
    if named and later is None:
        message = _wrapped_message(name, decorators, of_method=owner is not None)
    else:
        binder = "the module" if owner is None else f"the class '{owner.__name__}'"
        where = (f"on line {later + first_line - 1}" if later is not None
                 else "after this definition")
        bound_to = _description(value)
        if hasattr(value, "__wrapped__"):
            message = (
                f"Function '{name}' is wrapped by a decorator: compiled code would skip the "
                f"decorator and run only the function's own body. {binder.capitalize()} binds "
                f"'{bound_name}' to {bound_to} {where}: bind the wrapper to a name of its own "
                f"and keep '{bound_name}' for this definition, or write what the wrapper does "
                "into the function or around its calls.")
        else:
            message = (
                f"Function '{name}' is not what the name '{bound_name}' runs: {binder} binds "
                f"'{bound_name}' to {bound_to} {where}, so compiled code would run this "
                "definition where plain Python does not. Give the definition or the other "
                "binding a name of its own.")
    location = _definition_location(module, statement.first_line + first_line - 1)
    if location is None:
        raise ValueError(message)
    source_lines, node, filename = location
    raise ValueError(format_error_with_context(name, source_lines, node, message, filename))


# Nodes below which names are bound in a scope of their own.
_OWN_SCOPE = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda, ast.ListComp,
              ast.SetComp, ast.DictComp, ast.GeneratorExp)


def _later_binding(tree, name, statement):
    """The line of the last statement at the top level of the module's file,
    after `statement`, that binds `name` otherwise than with `def` (an
    assignment, an import, a class); None when there is none."""
    last = None
    stack = list(tree.body) if tree is not None else []
    while stack:
        node = stack.pop()
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            bound = node.id
        elif isinstance(node, ast.alias):
            bound = node.asname or node.name.split(".")[0]
        elif isinstance(node, ast.ClassDef):
            bound = node.name
        else:
            bound = None
        if bound == name and node.lineno > statement.node.end_lineno:
            last = node.lineno if last is None else max(last, node.lineno)
        if not isinstance(node, _OWN_SCOPE):
            stack.extend(ast.iter_child_nodes(node))
    return last


def _wrapped_message(name, decorators, of_method=False):
    """The refusal of a definition under decorators that do not return the
    function itself, naming them as written (for a method, but for
    @staticmethod and @classmethod, which leave it a function)."""
    named = [d for d in decorators
             if not (of_method and d in ("@staticmethod", "@classmethod"))]
    if len(named) == 1:
        remove = f"Remove {named[0]}"
    elif named:
        remove = f"Remove the one of {', '.join(named[:-1])} and {named[-1]} that wraps it"
    else:
        remove = "Remove the decorator"
    return (
        f"Function '{name}' is wrapped by a decorator: compiled code would skip the decorator "
        f"and run only the function's own body. {remove} and write what it does into the "
        "function or around its calls (a decorator that returns the function itself is "
        "accepted, and so are @staticmethod and @classmethod).")


def _description(value):
    """What a name is bound to, for a message: a function by its code, a
    host object by its type."""
    if inspect.isfunction(value):
        code = value.__code__
        return f"the function '{code.co_qualname}' ({code.co_filename}, line {code.co_firstlineno})"
    if value is None:
        return "None"
    kind = type(value)
    name = kind.__qualname__ if kind.__module__ == "builtins" else (
        f"{kind.__module__}.{kind.__qualname__}")
    return f"an object of type '{name}'"


# The code flags of a function defined with `async def`.
_ASYNC_DEFINITION = inspect.CO_COROUTINE | inspect.CO_ASYNC_GENERATOR


def _refuse_unlike_its_definition(func, name):
    """Refuses, located at its definition, a function whose definition
    compiled code cannot stand for: an `async def`; and a closure, whose names
    of the enclosing function compiled code would look up in the module (the
    `__class__` of a method's zero-argument `super()` aside)."""
    code = getattr(func, "__code__", None)
    if code is not None and code.co_flags & _ASYNC_DEFINITION:
        message = (
            f"Function '{name}' is defined with 'async def', which Velquin does not compile. "
            "Define it with 'def', without 'await'.")
    elif code is not None and (enclosing := _enclosing_names(code)):
        names = ", ".join(f"'{n}'" for n in enclosing)
        message = (
            f"Function '{name}' uses {names} of the function that made it (as a decorator's "
            "wrapper does): compiled code would look such names up in its module instead. "
            "Define the function at module level and pass such values as parameters.")
    else:
        return
    _raise_at_definition(func, name, message)


def _refuse_wrapped_method(method, name, method_name):
    """Refuses, at the definition it wraps, a method that is a decorator's
    wrapper (carries `__wrapped__` and runs code of another name): compiled
    code would skip the wrapper. `staticmethod` and `classmethod` leave
    nothing to refuse: read through the class, a method is the plain function
    or one bound to the class."""
    if not hasattr(method, "__wrapped__") or method.__code__.co_name == method_name:
        return
    try:
        wrapped = inspect.unwrap(method)
    except ValueError:  # a chain of `__wrapped__` that comes round again
        wrapped = method
    location = _definition_location(wrapped)
    node = location[1] if location is not None else None
    decorators = [f"@{ast.unparse(d)}" for d in getattr(node, "decorator_list", ())]
    _raise_at_definition(wrapped, name, _wrapped_message(name, decorators, of_method=True),
                         location)


def _refuse_class_parameter_read(method, name, func_ast, source_lines, filename):
    """Refuses, at the first read of it in the body, the class parameter of a
    class method (read through its class, a method bound to it): compiled
    code calls a class method as the function it is, without the class (or
    subclass) that plain Python passes. A body that binds the name itself is
    left to the compiler, which reads such a name as the body's own
    variable."""
    parameters = [*func_ast.args.posonlyargs, *func_ast.args.args]
    if not parameters:
        return
    parameter = parameters[0].arg
    reads, parents = [], {}
    for node in (n for statement in func_ast.body for n in ast.walk(statement)):
        for child in ast.iter_child_nodes(node):
            parents[child] = node
        if isinstance(node, ast.arg) and node.arg == parameter:
            return
        if isinstance(node, ast.Name) and node.id == parameter:
            if not isinstance(node.ctx, ast.Load):
                return
            reads.append(node)
    if not reads:
        return
    first = min(reads, key=lambda n: (n.lineno, n.col_offset))
    # What the read stands in: `cls.s(v)`, `cls(v)`, `cls.X` or `cls`.
    use = first
    if isinstance(parents.get(use), ast.Attribute):
        use = parents[use]
    if isinstance(parents.get(use), ast.Call) and parents[use].func is use:
        use = parents[use]
    cls, method_name = method.__self__, name.rpartition(".")[2]
    owner = next((c for c in cls.__mro__
                  if getattr(vars(c).get(method_name), "__func__", None) is method.__func__), cls)
    named = ast.unparse(_NameReplacer(parameter, owner.__name__).visit(copy.deepcopy(use)))
    message = (
        f"Function '{name}' uses its class parameter '{parameter}': compiled code calls a class "
        f"method without the class it is called on, which plain Python passes as "
        f"'{parameter}', so '{parameter}' has no value there. Name the class where "
        f"'{parameter}' is used ('{named}'), or make '{method_name}' a static method without "
        f"the '{parameter}' parameter.")
    raise ValueError(format_error_with_context(name, source_lines, first, message, filename))


class _NameReplacer(ast.NodeTransformer):
    """Writes one name for another in a copy of an expression."""

    def __init__(self, old, new):
        self.old, self.new = old, new

    def visit_Name(self, node):
        if node.id == self.old:
            node.id = self.new
        return node


def _refuse_unlike_its_code(func, name, func_ast):
    """Refuses, located at its definition, a function object that no longer
    matches the definition its code comes from, where compiled code, which
    reads the definition, would differ from what calling the function runs:
    a `__signature__` other than its parameters, globals or built-ins other
    than its module's, and annotations set after its definition. Defaults
    set after its definition are compiled as plain Python binds them (the
    signature extraction reads them)."""
    function = getattr(func, "__func__", func)
    module_name = getattr(function, "__module__", None)
    module = sys.modules.get(module_name) if isinstance(module_name, str) else None
    if _signature_differs(function):
        message = (
            f"Function '{name}' has a __signature__ that differs from the parameters of its "
            "definition: compiled calls would bind arguments by that signature, while plain "
            "Python binds them by the definition's parameters. Remove the __signature__ (or the "
            "decorator that sets it) and write the parameters in the definition.")
    elif function.__globals__ is not getattr(module, "__dict__", None):
        of_module = (f"the namespace of its module '{module_name}'" if module is not None
                     else "the namespace of a loaded module")
        message = (
            f"Function '{name}' runs with global names of its own (its __globals__ is not "
            f"{of_module}): compiled code would read the names it uses from its module "
            "instead. Define it with 'def' in the module whose names it uses, not as a copy "
            "with other globals or by exec with a namespace of its own.")
    elif getattr(function, "__builtins__", None) is not vars(builtins):
        message = (
            f"Function '{name}' runs with built-in names of its own (its __builtins__ is not "
            "the host's): compiled code would use the host's built-ins instead. Define it in a "
            "module that does not replace __builtins__.")
    elif _annotations_replaced(function, func_ast):
        message = (
            f"Function '{name}' has annotations other than those its definition writes (its "
            "__annotations__ were set after its definition): compiled code would take its "
            "types from them. Write the types in the definition and leave __annotations__ "
            "as the definition makes them.")
    else:
        return
    _raise_at_definition(func, name, message)


def _signature_differs(function):
    """Whether the function carries a `__signature__` whose parameters
    (names, kinds, defaults) are not those of its own code, which plain
    Python binds calls by."""
    declared = vars(function).get("__signature__")
    if declared is None:
        return False
    own = types.FunctionType(function.__code__, function.__globals__, function.__name__,
                             function.__defaults__, function.__closure__)
    own.__kwdefaults__ = function.__kwdefaults__
    try:
        declared_parameters = list(declared.parameters.values())
    except AttributeError:
        return True
    own_parameters = list(inspect.signature(own).parameters.values())
    return len(declared_parameters) != len(own_parameters) or any(
        (d.name, d.kind) != (o.name, o.kind) or not _is_same_default_value(d.default, o.default)
        for d, o in zip(declared_parameters, own_parameters))


def _annotations_replaced(function, func_ast):
    """Whether the function's annotations were set after its definition
    (`func_ast`, whose line 1 is its code's first line): the host then drops
    the `__annotate__` function that a definition with annotations comes
    with, or holds another in its place (one copied from another function
    begins on that function's `def` line)."""
    annotate = getattr(function, "__annotate__", None)
    if annotate is None:
        return bool(function.__annotations__)
    code, own = getattr(annotate, "__code__", None), function.__code__
    return (code is None or code.co_name != "__annotate__"
            or code.co_filename != own.co_filename
            or code.co_firstlineno != own.co_firstlineno + func_ast.lineno - 1)


def _raise_at_definition(func, name, message, location=None):
    """Raises `message` located at the definition of the function's own code
    (`location`, when it is known already)."""
    if location is None:
        location = _definition_location(func)
    if location is None:
        raise ValueError(message)
    source_lines, node, filename = location
    raise ValueError(format_error_with_context(name, source_lines, node, message, filename))
