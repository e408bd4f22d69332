"""Part of the program driver stand-in (`tarnivex.program`): the checks that
refuse, at the user's definition, what compiled code could not stand for.

Compiled code runs a function as the definition of its own code reads. Where
calling the function would run something else, or the definition is one that
compiled code cannot run as plain Python does, the driver refuses it here,
located at the definition:

- a name that the file or a class defines with `def` but binds to a
  decorator's wrapper or object, a cache, or what a later `step = logged(step)`
  made of it (`_refuse_replaced_definition`, `_refuse_replaced_method`,
  `_refuse_wrapped_method`), found by `tarnivex.definition_origins`: a `def`
  that did not run, or whose name an import or another statement bound to
  something that does not use its function, is refused nothing;
- an `async def` and a closure (`_refuse_unlike_its_definition`);
- a function object that no longer matches its definition: its
  `__signature__`, globals, built-ins or annotations (`_refuse_unlike_its_code`);
- a class method whose body reads its class parameter, refused at the read
  (`_refuse_class_parameter_read`).

A method given as a root, whose receiver has no annotation, cannot compile as
a function; the error of its registration gets a note saying how methods are
compiled (`_noted_as_method_root`).
"""

import ast
import builtins
import contextlib
import copy
import inspect
import sys
import types

from tarnivex.definition_origins import (
    _UNBOUND,
    _Scope,
    _bindings_after,
    _definition_behind,
    _enclosing_names,
    _module_tree,
    _runs_its_own_code,
    _scope_bindings,
    _took_over,
)
from tarnivex.interpreter.ast_extraction import _class_source, _definition_location
from tarnivex.interpreter.error_helpers import format_error_with_context
from tarnivex.interpreter.signature_extraction import _is_same_default_value
from tarnivex.interpreter.symbol_resolver import _is_function, _is_static_or_class_method


def _refuse_replaced_definition(module, name, value):
    """Refuses, at the top-level `def` of the module's file that it comes
    from, a name that the module binds to `value`, no function that `def`
    made but one that uses it: a decorator's wrapper or object, a cache, what
    a later `step = logged(step)` made. Nothing to refuse where the value is
    a plain function of its own code (the `def`'s own, an alias, an import
    under that name: what the name runs, which compiles as its own
    definition), or has nothing to do with the file's `def` of the name (one
    that did not run, or whose name an import or another statement took
    over)."""
    if _runs_its_own_code(value) or _took_over(value):
        return
    tree = _module_tree(module)
    bindings = _scope_bindings(tree).get(name, [])
    scope = _Scope(bindings, getattr(module, "__file__", None), 1, name)
    behind = _definition_behind(scope, value)
    if behind is not None and not behind.own:
        _refuse_rebound_definition(module, scope, behind.statement, name, name, value)


def _refuse_replaced_method(cls, name, method_name):
    """Refuses, at the `def` in the class statement that it comes from, a
    method that the class (or the base whose namespace holds it) defines with
    `def` but binds to no function that uses that `def`'s function: a
    decorator's object (`Traced`), a cache, what a later `t = Traced(t)` made
    of it. Read through the class it is no function, so compiled code, which
    compiles a definition, could not call it as plain Python does. An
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
    if _is_static_or_class_method(holder, method_name):
        value = value.__func__
    module = sys.modules.get(holder.__module__)
    scope = _Scope(_scope_bindings(statement).get(method_name, []),
                   getattr(module, "__file__", None), first_line,
                   f"{holder.__qualname__}.{method_name}")
    behind = _definition_behind(scope, value)
    if behind is not None and not behind.own:
        _refuse_rebound_definition(module, scope, behind.statement, name, method_name, value,
                                   holder)


def _refuse_rebound_definition(module, scope, statement, name, bound_name, value, owner=None):
    """Refuses, at `statement`, the definition of `bound_name` in `scope` (of
    the module's file, or of the class statement of `owner`), which the
    scope binds to `value`, no function that `def` made but one that uses
    it; `name` is the function's name in messages. The message says what
    bound `value` as far as the file shows it: the later statement that
    certainly bound the name last; else the definition's decorators, alone
    or with a later statement that may have run; else a binding after this
    definition."""
    # A later `def` did not bind `value`, which is not its function.
    later = [b for b in _bindings_after(scope.bindings, statement) if b.definition is None]
    decorators = _named_decorators(statement.node, module, of_method=owner is not None)
    if not later and decorators:
        message = _wrapped_message(name, _remove_decorators(decorators))
    else:
        binder = "the module" if owner is None else f"the class '{owner.__name__}'"
        if later and later[-1].certain:
            where = f"on line {later[-1].line + scope.first_line - 1}"
        elif decorators:
            where = f"through {' and '.join(decorators)} or a statement after this definition"
        else:
            where = "after this definition"
        bound_to = _description(value)
        if inspect.getattr_static(value, "__wrapped__", _UNBOUND) is not _UNBOUND:
            message = _wrapped_message(
                name,
                f"{binder.capitalize()} binds '{bound_name}' to {bound_to} {where}: bind the "
                f"wrapper to a name of its own and keep '{bound_name}' for this definition, or "
                "write what the wrapper does into the function or around its calls.")
        else:
            message = (
                f"Function '{name}' is not what the name '{bound_name}' runs: {binder} binds "
                f"'{bound_name}' to {bound_to} {where}, so compiled code would run this "
                "definition where plain Python does not. Give the definition or the other "
                "binding a name of its own.")
    location = _definition_location(module, statement.first_line + scope.first_line - 1)
    if location is None:
        raise ValueError(message)
    source_lines, node, filename = location
    raise ValueError(format_error_with_context(name, source_lines, node, message, filename))


def _named_decorators(definition, module, of_method=False):
    """The decorators of a `def` statement as written (`@functools.cache`),
    those of a method but `staticmethod` and `classmethod`, which leave it a
    function."""
    namespace = vars(module) if module is not None else {}
    return [f"@{ast.unparse(d)}" for d in definition.decorator_list
            if not (of_method and _denotes_static_or_class_method(d, namespace))]


def _denotes_static_or_class_method(expression, namespace):
    """Whether a decorator expression is a dotted name that denotes the
    host's `staticmethod` or `classmethod` (`@builtins.staticmethod` too):
    its first name looked up in the module's namespace, then in the host's
    built-ins, each further part in what was found, as it holds it, so that
    nothing is evaluated."""
    parts = []
    while isinstance(expression, ast.Attribute):
        parts.append(expression.attr)
        expression = expression.value
    if not isinstance(expression, ast.Name):
        return False
    found = namespace.get(expression.id, _UNBOUND)
    if found is _UNBOUND:
        found = vars(builtins).get(expression.id, _UNBOUND)
    for part in reversed(parts):
        if found is _UNBOUND:
            return False
        found = inspect.getattr_static(found, part, _UNBOUND)
    return found is staticmethod or found is classmethod


def _remove_decorators(decorators):
    """What to do about the decorators that wrap a definition."""
    if len(decorators) == 1:
        remove = f"Remove {decorators[0]}"
    elif decorators:
        remove = (f"Remove the one of {', '.join(decorators[:-1])} and {decorators[-1]} that "
                  "wraps it")
    else:
        remove = "Remove the decorator"
    return (f"{remove} and write what it does into the function or around its calls (a "
            "decorator that returns the function itself is accepted, and so are @staticmethod "
            "and @classmethod).")


def _wrapped_message(name, remedy):
    """The refusal of a definition that a decorator's wrapper stands for,
    followed by what to do."""
    return (f"Function '{name}' is wrapped by a decorator: compiled code would skip the "
            f"decorator and run only the function's own body. {remedy}")


def _description(value):
    """What a name is bound to, for a message: a function by its code, a
    host object by its type."""
    if type(value) is types.FunctionType:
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
    decorators = []
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        module = sys.modules.get(getattr(wrapped, "__module__", None))
        decorators = _named_decorators(node, module, of_method=True)
    _raise_at_definition(wrapped, name, _wrapped_message(name, _remove_decorators(decorators)),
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


# The code flags of a definition with `*args` or `**kwargs`.
_COLLECTS_ARGUMENTS = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS


@contextlib.contextmanager
def _noted_as_method_root(root, type_hints):
    """Gives the refusal of a root that is a method of its class (`Ward.admit`,
    read through the class) for its receiver a note saying that methods are
    compiled through the calls on their objects. The receiver has no
    annotation, so the root's signature cannot be read: its registration
    refuses that first parameter before anything else when every parameter
    is an ordinary one (parameters that collect arguments, or keyword-only
    ones, are refused first)."""
    owner = _defining_class(root) if inspect.isfunction(root) else None
    code = getattr(root, "__code__", None)
    if (owner is None or code.co_argcount == 0 or code.co_varnames[0] in type_hints
            or code.co_flags & _COLLECTS_ARGUMENTS or code.co_kwonlyargcount):
        yield
        return
    try:
        yield
    except ValueError as error:
        error.add_note(
            f"'{root.__qualname__}' is a method of class '{owner.__name__}': methods are compiled "
            "through the calls on their objects. Give as the root a function that calls it.")
        raise


def _defining_class(func):
    """The class whose body defines `func` as a plain method, found by its
    qualified name through the namespaces of its module and classes (no
    attribute is run); None for a function defined elsewhere, or held by its
    class as anything but itself (a static method)."""
    *path, name = func.__qualname__.split(".")
    owner = sys.modules.get(func.__module__)
    if not path or owner is None:
        return None
    for part in path:
        owner = vars(owner).get(part) if hasattr(owner, "__dict__") else None
        if not isinstance(owner, type):
            return None
    return owner if vars(owner).get(name) is func else None


def _raise_at_definition(func, name, message, location=None):
    """Raises `message` located at the definition of the function's own code
    (`location`, when it is known already)."""
    if location is None:
        location = _definition_location(func)
    if location is None:
        raise ValueError(message)
    source_lines, node, filename = location
    raise ValueError(format_error_with_context(name, source_lines, node, message, filename))
