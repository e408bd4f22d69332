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

A method given as a root is refused for its receiver, which has no
annotation; that error gets a note saying how methods are compiled
(`_note_method_root`).

The refusals of a name bound to something other than its `def`'s function
and `defined_functions` ask one question, `_definition_behind`: which `def`
of the file (or of a class statement), read from its text, a name's value
comes from. A `def` that did not run, or whose name an import or another
statement bound to something that does not use its function, is none of the
file's functions and is refused nothing. The answer runs none of the user's
code.
"""

import ast
import builtins
import collections
import copy
import gc
import inspect
import math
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
from tarnivex.interpreter.symbol_resolver import _is_function, _is_static_or_class_method


_UNBOUND = object()

# A `def` statement at the top level of a module's file or a class statement:
# the line its first decorator (else the `def`) begins on, its tree, and
# whether it certainly ran (it stands in the scope's own body, not under an
# `if`, `try`, `with`, `for`, `while` or `match`).
_DefStatement = collections.namedtuple("_DefStatement", "first_line node certain")

# A statement at the top level of a scope that binds a name: the line of the
# binding; whether it certainly ran and bound the name; whether the value it
# binds is computed from the name's value before it (`step = logged(step)`,
# `step += 1`); and its `_DefStatement` when it is a `def`. A star import may
# bind any name, and never certainly; a function's `global` statement binds
# the module's name whenever the function runs, so after every statement.
_Binding = collections.namedtuple("_Binding", "line certain reads definition")

# The statements whose bodies run at the top level of a module.
_COMPOUND = (ast.If, ast.Try, ast.TryStar, ast.With, ast.AsyncWith, ast.For, ast.AsyncFor,
             ast.While, ast.Match)

# Nodes below which names are bound in a scope of their own.
_OWN_SCOPE = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda, ast.ListComp,
              ast.SetComp, ast.DictComp, ast.GeneratorExp)


def _module_tree(module):
    """The tree of the module's file, read by the compiler's source reader;
    None when the file cannot be read or parsed."""
    try:
        return ast.parse(_module_source(module))
    except (OSError, TypeError, SyntaxError, ValueError):
        return None


def _scope_bindings(scope):
    """The bindings at the top level of `scope` (the tree of a module's file,
    or a class statement), in the bodies of its compound statements too but
    never in a function or class of its own: by name, each name's in the
    order of the file, a star import among every name's. Empty when there is
    no tree."""
    found, stars = {}, []

    def bind(name, line, certain, reads=False, definition=None):
        found.setdefault(name, []).append(_Binding(line, certain, reads, definition))

    def targets(node, certain, reads=False):
        for target in _outside_own_scopes(node):
            if isinstance(target, ast.Name) and isinstance(target.ctx, ast.Store):
                bind(target.id, target.lineno, certain, reads)

    def collect(statements, certain):
        for statement in statements:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef)):
                first = min([statement.lineno, *(d.lineno for d in statement.decorator_list)])
                bind(statement.name, first, certain,
                     definition=_DefStatement(first, statement, certain))
            elif isinstance(statement, ast.ClassDef):
                bind(statement.name, statement.lineno, certain)
            elif isinstance(statement, (ast.Import, ast.ImportFrom)):
                for alias in statement.names:
                    if alias.name == "*":
                        stars.append(_Binding(statement.lineno, False, False, None))
                    else:
                        bind(alias.asname or alias.name.split(".")[0], statement.lineno, certain)
            elif isinstance(statement, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                if isinstance(statement, ast.AnnAssign) and statement.value is None:
                    continue
                reads = isinstance(statement, ast.AugAssign)
                for target in (statement.targets if isinstance(statement, ast.Assign)
                               else [statement.target]):
                    if isinstance(target, ast.Name):
                        bind(target.id, target.lineno, certain,
                             reads or _reads_name(statement.value, target.id))
                    else:
                        targets(target, False)
                targets(statement.value, False)
            elif isinstance(statement, _COMPOUND):
                # What a header binds (a loop's target, `with ... as`, `except
                # ... as`, a case's captures, `:=`) binds only on some paths.
                for field, value in ast.iter_fields(statement):
                    if field in ("body", "orelse", "finalbody", "handlers", "cases"):
                        continue
                    for node in value if isinstance(value, list) else [value]:
                        if isinstance(node, ast.AST):
                            targets(node, False)
                for part in (*getattr(statement, "handlers", ()), *getattr(statement, "cases", ())):
                    if getattr(part, "name", None):
                        bind(part.name, part.lineno, False)
                    if isinstance(part, ast.match_case):
                        for pattern in ast.walk(part.pattern):
                            for name in (getattr(pattern, "name", None),
                                         getattr(pattern, "rest", None)):
                                if name:
                                    bind(name, pattern.lineno, False)
                    collect(part.body, False)
                for field in ("body", "orelse", "finalbody"):
                    collect(getattr(statement, field, ()), False)
            else:
                targets(statement, False)

    if scope is not None:
        collect(scope.body, True)
    if isinstance(scope, ast.Module):
        for name in _bound_through_global(scope):
            bind(name, math.inf, False)
    for name, bindings in found.items():
        bindings.extend(stars)
        bindings.sort(key=lambda binding: binding.line)
    return found


def _bound_through_global(tree):
    """The module's names that a function of the module's file declares
    `global` and binds."""
    bound = set()
    for function in ast.walk(tree):
        if not isinstance(function, (ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        own = [n for statement in function.body if not isinstance(statement, _OWN_SCOPE)
               for n in _outside_own_scopes(statement)]
        declared = {name for n in own if isinstance(n, ast.Global) for name in n.names}
        bound |= {n.id for n in own if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Store)
                  and n.id in declared}
    return bound


def _outside_own_scopes(node):
    """The nodes of `node`'s tree that are not in a scope of their own."""
    stack = [node]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(child for child in ast.iter_child_nodes(node)
                     if not isinstance(child, _OWN_SCOPE))


def _reads_name(node, name):
    """Whether the expression reads `name` where it is evaluated (not in a
    lambda or comprehension, which read it later or in a scope of their
    own)."""
    return any(isinstance(n, ast.Name) and n.id == name and isinstance(n.ctx, ast.Load)
               for n in _outside_own_scopes(node))


def _definitions(bindings):
    return [b.definition for b in bindings if b.definition is not None]


# Where a scope's definition of a name is: the scope's bindings of that name,
# the file, the file's line on which the scope's line 1 is, and the qualified
# name that a function of the scope's `def` of that name has.
_Scope = collections.namedtuple("_Scope", "bindings filename first_line qualname")

# The definition behind what a scope binds a name to: the `def` statement,
# and whether the value is the very function it made.
_Behind = collections.namedtuple("_Behind", "statement own")


def _definition_behind(scope, value):
    """The `def` statement of the scope that `value`, what the scope binds the
    name to, comes from: the one whose function it is; else the one whose
    function it holds (a decorator's wrapper or object, a cache, what a later
    `step = logged(step)` made); else the last that certainly ran, when
    nothing after it could have bound the name but its decorators or later
    statements that read the name. None when the value has nothing to do with
    any `def` of the name: none ran (a fallback whose `try` succeeded, a
    branch not taken), an import or another statement bound the name to
    something that does not use its function, or the value is a function of
    its own definition elsewhere. Runs no code of the user's."""
    definitions = _definitions(scope.bindings)
    if not definitions or _took_over(value):
        return None
    if type(value) is types.FunctionType:
        if _is_function_of_scope(value, scope):
            line = value.__code__.co_firstlineno - scope.first_line + 1
            own = next((d for d in definitions if d.first_line == line), definitions[-1])
            return _Behind(own, True)
        if _runs_its_own_code(value):
            return None
    held = {function.__code__.co_firstlineno - scope.first_line + 1
            for function in _functions_held(value) if _is_function_of_scope(function, scope)}
    for definition in reversed(definitions):
        if definition.first_line in held:
            return _Behind(definition, False)
    last = next((d for d in reversed(definitions) if d.certain), None)
    if last is None:
        return None
    later = _bindings_after(scope.bindings, last)
    if (not later and last.node.decorator_list) or (
            later and all(b.certain and b.reads for b in later)):
        return _Behind(last, False)
    return None


def _is_function_of_scope(function, scope):
    """Whether the function's code comes from a `def` of the name at the top
    level of the scope: its file, name and qualified name."""
    code = function.__code__
    return (code.co_qualname == scope.qualname and code.co_name == scope.qualname.split(".")[-1]
            and isinstance(scope.filename, str) and _same_file(code.co_filename, scope.filename))


def _bindings_after(bindings, definition):
    return [b for b in bindings if b.line > definition.node.end_lineno]


# How many objects the search for a definition's function looks at, at most:
# a wrapper, a cache or a decorator's object holds it within a few references.
_HELD_SEARCH_LIMIT = 5000

# Objects whose references the search does not follow: through them any
# function of a module could be found.
_OPAQUE = (type, types.ModuleType, types.CodeType, types.FrameType)


def _functions_held(value):
    """The plain functions that `value` is or holds, directly or through what
    it holds (a wrapper's `__wrapped__` and closure cells, a cache's function,
    an object's attributes, a partial's function, a bound method's function),
    nearest first: the references that the garbage collector follows, never
    through a module, a module's namespace, a class or code. Runs no code of
    the user's."""
    namespaces = {id(vars(module)) for module in list(sys.modules.values())
                  if isinstance(module, types.ModuleType)}
    found, seen = [], {id(value)}
    queue = collections.deque([value])
    while queue:
        held = queue.popleft()
        if type(held) is types.FunctionType:
            found.append(held)
        for reference in gc.get_referents(held):
            if (id(reference) in seen or id(reference) in namespaces
                    or issubclass(type(reference), _OPAQUE)):
                continue
            if len(seen) >= _HELD_SEARCH_LIMIT:
                return found
            seen.add(id(reference))
            queue.append(reference)
    return found


def _defined_in_file(module):
    """What the module's file defines with `def` at its top level: for each
    name whose binding comes from such a `def` (`_definition_behind`), the
    name, what the module binds it to and that `def` statement. Nothing when
    the file cannot be read."""
    filename = getattr(module, "__file__", None)
    namespace = vars(module)
    for name, bindings in _scope_bindings(_module_tree(module)).items():
        value = namespace.get(name, _UNBOUND)
        if value is _UNBOUND or not _definitions(bindings):
            continue
        behind = _definition_behind(_Scope(bindings, filename, 1, name), value)
        if behind is not None:
            yield name, value, behind.statement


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
    return (type(value) is types.FunctionType and not hasattr(value, "__wrapped__")
            and not _enclosing_names(value.__code__))


def _took_over(value):
    """Whether a class or a module took over a name that a `def` bound."""
    return issubclass(type(value), (type, types.ModuleType))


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


def _note_method_root(error, roots):
    """A method given as a root (`Ward.admit`, read through its class) is
    refused for its receiver, which has no annotation: the error gets a note
    saying that methods are compiled through the calls on their objects."""
    if not isinstance(error, ValueError):
        return
    for root in roots:
        if not inspect.isfunction(root) or (owner := _defining_class(root)) is None:
            continue
        code = root.__code__
        if code.co_argcount == 0 or str(error) != (
                f"Parameter '{code.co_varnames[0]}' in function '{root.__name__}' lacks type hint"):
            continue
        error.add_note(
            f"'{root.__qualname__}' is a method of class '{owner.__name__}': methods are compiled "
            "through the calls on their objects. Give as the root a function that calls it.")
        return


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
