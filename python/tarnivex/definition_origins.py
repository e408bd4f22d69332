"""Part of the program driver stand-in (`tarnivex.program`): which `def`
statement a name's value comes from, read from the text of the module's file
or of the class statement that binds the name (`_definition_behind`), and the
list of what a module's file defines with top-level `def` statements that
`defined_functions` gives (`_defined_in_file`).

The value is the function that a `def` made; else it holds one, found through
the references that the garbage collector follows (a wrapper's `__wrapped__`
and closure cells, a cache's function, an object's attributes), never through
a module, a module's namespace, a class or code; else it comes from the last
`def` that certainly ran, where nothing after it binds the name but its
decorators or later statements that read the name. A `def` that did not run,
or whose name an import or another statement bound to something that does
not use its function, is none of the file's functions. The answer runs none
of the user's code.
"""

import ast
import collections
import gc
import math
import os
import sys
import types

from tarnivex.interpreter.ast_extraction import _module_source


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
