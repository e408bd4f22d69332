"""Stand-in for the product's program driver.

The product's `Program` lives outside this repository: it owns the registries
of one program, hands each function to the compiler's entry points, answers
the compiler's callbacks and finally hands the results to the engine. This
module does exactly that much, so that the compiler runs end to end:

- one set of registries per program (constants, functions, the dataclass
  registry with its enum registry) and one `SymbolResolver` bound to them;
- every function (a root, a method or function that the resolver finds, a
  generated function handed to `register_function`) is extracted from the
  definition of its own code (what calling it runs), given its signature
  record and registered under its mangled name; a union-typed parameter
  registers one variant per member and the union signature as the template
  of the base name. What compiled code could not stand for is refused at its
  definition: a name that the file or a class defines with `def` but binds to
  a decorator's wrapper or object, an `async def`, a closure, and a function
  object that no longer matches its definition (`__signature__`, globals,
  built-ins, annotations); defaults set after the definition compile as
  plain Python binds them; a class method that reads its class parameter is
  refused at the read;
- `defined_functions` lists what a module's file defines with top-level
  `def` statements, as roots for the command line;
- registered functions are compiled with `_generate_instructions` and their
  results stored with `set_instructions`. Callbacks only register and queue,
  so a function is always registered before anything that calls it is
  compiled, and compiling one function may register many more;
- the dataclasses of every function's signature are registered before the
  function is: the roots' together before any root, those of a function or
  method found later before its own signature is read, so that everything
  that uses them compiles against registered classes;
- the error with which a compilation fails gets the documentation note;
- `finish` builds the engine's data model from the program's class registry
  and hands the constant pools to a compiled module of the engine stand-in;
- listings and metadata reports come from the compiler's listing module.
"""

import ast
import builtins
import collections
import contextlib
import copy
import gc
import inspect
import itertools
import os
import sys
import types

from tarnivex import _core
from tarnivex.interpreter.ast_extraction import (
    _class_source,
    _definition_location,
    _extract_own_definition,
    _module_source,
)
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.dataclass_discovery import collect_dataclasses_from_function
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.datamodel_builder import build_datamodel_from_registry
from tarnivex.interpreter.docs_urls import add_docs_note
from tarnivex.interpreter.error_helpers import attach_location_note, format_error_with_context
from tarnivex.interpreter.function_formatters import (
    _format_function_instructions,
    _format_function_metadata,
    _get_function_metadata,
)
from tarnivex.interpreter.function_registry import FunctionRegistry
from tarnivex.interpreter.instruction_generator import _generate_instructions
from tarnivex.interpreter.signature_extraction import (
    _extract_signature_and_parameter_names,
    _function_type_hints,
)
from tarnivex.interpreter.symbol_resolver import SymbolResolver, _is_function
from tarnivex.interpreter.type_mangling import mangle

# What a queued compilation needs besides the registry's stored data: the
# registered name, the name that messages show, and the function whose module
# the symbol resolver searches for the names its body uses.
_Pending = collections.namedtuple("_Pending", "name display_name reference_func")


class Program:
    """One Velquin program: its registries and the functions compiled into
    them."""

    def __init__(self):
        self._constant_registry = ConstantRegistry()
        self._function_registry = FunctionRegistry()
        self._dataclass_registry = DataclassRegistry()
        self._symbol_resolver = SymbolResolver(
            self._function_registry,
            self._dataclass_registry,
            self._register_discovered_function,
            self._register_discovered_method,
        )
        # The function registered under each base name: a second, different
        # function under a taken name would silently compile as the first.
        self._base_owners = {}
        self._pending = collections.deque()

    # ---- Compiling ------------------------------------------------------------------------

    def compile(self, functions):
        """Compiles the root `functions` and every function they reach.
        Returns the registered names of the roots, in order (a root with a
        union parameter has one name per variant)."""
        roots = list(functions)
        with _collector_paused():
            try:
                for func in roots:
                    if not (inspect.isfunction(func) or isinstance(func, TopLevelDefinition)):
                        raise TypeError(
                            f"Cannot compile {func!r}: Velquin compiles functions defined with "
                            "'def' in a source file.")
                names = self._register_roots(roots)
                self._compile_pending()
            except Exception as exc:
                _note_method_root(exc, roots)
                add_docs_note(exc)
                raise
        return names

    def finish(self):
        """Builds the engine's data model from the program's classes and enums
        and hands the constant pools over; returns the compiled module. Called
        after the last function is compiled: compilation registers classes."""
        with _collector_paused():
            try:
                module = _core.CompiledModule(
                    build_datamodel_from_registry(self._dataclass_registry))
            except Exception as exc:
                add_docs_note(exc)
                raise
            self._constant_registry.transfer_to_compiled_module(module)
        return module

    def _compile_pending(self):
        # A function leaves the queue only once compiled: after a failure it
        # stays first, so that compiling the program again fails again rather
        # than report success with the function uncompiled.
        while self._pending:
            pending = self._pending[0]
            registry = self._function_registry
            name = pending.name

            def resolve_symbol(symbol_name, reference_func=pending.reference_func):
                # A method of one of the program's classes is looked up on that
                # class, in its own module, whatever the calling module binds
                # the class's name to (a call through another class of that
                # name is refused where it is written).
                reference_func = self._class_of_method(symbol_name) or reference_func
                if self._symbol_resolver.resolve_symbol(symbol_name, reference_func):
                    return True
                # A name that the file defines with `def` but binds to no
                # function (a cache, a decorator's object) is refused there.
                if (bound := _bound_in(symbol_name, reference_func)) is not None:
                    module, bound_name = bound
                    value = vars(module).get(bound_name, _UNBOUND)
                    if value is not _UNBOUND and not inspect.isfunction(value):
                        _refuse_replaced_definition(module, bound_name, value)
                # So is a method that its class defines with `def` but binds
                # to no function.
                class_name, _, method_name = symbol_name.rpartition(".")
                if class_name and (owner := self._symbol_resolver._method_owner(
                        class_name, reference_func)) is not None:
                    if self._dataclass_registry.has_class_by_type(owner):
                        class_name = self._dataclass_registry.get_canonical_name(owner)
                    _refuse_replaced_method(owner, f"{class_name}.{method_name}", method_name)
                return False

            block_structure, temp_types = _generate_instructions(
                registry.get_ast(name),
                registry.get_signature(name),
                self._dataclass_registry,
                pending.display_name,
                self._constant_registry,
                registry.get_source_code(name),
                registry.get_filename(name),
                registry.get_function_object(name),
                registry,
                resolve_symbol,
                registry.get_param_names(name),
                self._register_generated_function,
            )
            registry.set_instructions(name, block_structure, temp_types)
            self._pending.popleft()

    def _class_of_method(self, symbol_name):
        """The program's class that `symbol_name` (`Truck.score`) names by its
        canonical name, as the compilers name a method called on a value; None
        for any other name."""
        class_name, _, method_name = symbol_name.rpartition(".")
        registry = self._dataclass_registry
        if not method_name or class_name not in registry._class_name_to_index:
            return None
        return registry._resolve_name_to_type(class_name)

    # ---- Registration ---------------------------------------------------------------------

    def _register_roots(self, roots):
        """Registers the roots; returns their registered names. Each new
        root's source and annotations are read first, and the classes of all
        roots are registered together before any root is. The sources and
        hints go when this returns, before anything is compiled. A root is a
        function, compiled under its name, or a top-level definition, compiled
        under the name its statement defines."""
        named, new_roots, sources = [], [], []
        for root in roots:
            if isinstance(root, TopLevelDefinition):
                func, name, bound = root.value, root.name, (root.module, root.name)
                if not inspect.isfunction(func):
                    _refuse_replaced_definition(root.module, name, func)
                    raise TypeError(
                        f"Cannot compile {func!r}: Velquin compiles functions defined with "
                        "'def' in a source file.")
            else:
                func, name = root, root.__name__
                bound = (sys.modules.get(getattr(func, "__module__", None)), name)
            named.append((func, name))
            if self._is_registered_as(func, name) or any(f is func for f, _ in new_roots):
                continue
            with _located_at_definition(func, name):
                sources.append(_read_source(func, name, bound))
            new_roots.append((func, name))
        hints, classes = [], []
        for (func, name), (func_ast, source_lines, filename) in zip(new_roots, sources):
            with _located_at(func_ast, name, source_lines, filename):
                hints.append(self._type_hints(func))
                classes.extend(collect_dataclasses_from_function(func, type_hints=hints[-1]))
        self._add_classes(classes)
        read = {id(func): (source, type_hints)
                for (func, _), source, type_hints in zip(new_roots, sources, hints)}
        names = []
        for func, name in named:
            names.extend(self._register_function(func, name, *read.get(id(func), ())))
        return names

    def _is_registered_as(self, func, base_name):
        """Whether `func` itself is registered under `base_name` already (a
        root compiled again, or one that an earlier root reached)."""
        owner = self._base_owners.get(base_name)
        return owner is not None and (owner is func or owner == func)

    def _register_function(self, func, base_name, source=None, type_hints=None, bound=None):
        """Registers a free function under `base_name` (its variants, when a
        parameter is a union) and queues its compilation. A root comes with
        its source and type hints, its classes registered already; `bound`
        names the module and name under which it was found."""
        if (names := self._names_if_registered(func, base_name)) is not None:
            return names
        func_ast, source_lines, filename = source or _read_source(func, base_name, bound)
        if inspect.ismethod(func) and isinstance(func.__self__, type):
            _refuse_class_parameter_read(func, base_name, func_ast, source_lines, filename)
        with _located_at(func_ast, base_name, source_lines, filename):
            if type_hints is None:
                type_hints = self._register_signature_classes(func)
            signature, param_names = _extract_signature_and_parameter_names(
                func, self._dataclass_registry, func_ast, type_hints=type_hints)
        return self._register(base_name, func, func_ast, source_lines, filename, signature,
                              param_names, receiver_count=0)

    def _register_discovered_function(self, func, qualified_name):
        """The symbol resolver's callback for a function: registered under the
        name as the body wrote it (`step`, `tools.add`), found in the module
        of the function being compiled."""
        reference = self._pending[0].reference_func if self._pending else func
        self._register_function(func, qualified_name, bound=_bound_in(qualified_name, reference))

    def _register_discovered_method(self, class_name, cls, method_name, method_obj):
        """The symbol resolver's callback for a method of a registered
        dataclass: registered under the class's canonical name, a point and
        the method name; the receiver gets no type token. A static method, and
        a class method (which the read through the class has bound to it),
        takes no receiver: it is registered as the function it is, with every
        parameter its own."""
        base_name = f"{class_name}.{method_name}"
        if self._names_if_registered(method_obj, base_name) is not None:
            return
        _refuse_wrapped_method(method_obj, base_name, method_name)
        if isinstance(inspect.getattr_static(cls, method_name), (staticmethod, classmethod)):
            self._register_function(method_obj, base_name)
            return
        method_ast, source_lines, filename = _read_source(method_obj, base_name)
        receiver_type = self._dataclass_registry.make_object_type(cls, 0, False)
        with _located_at(method_ast, base_name, source_lines, filename):
            type_hints = self._register_signature_classes(method_obj)
            signature, param_names = _extract_signature_and_parameter_names(
                method_obj, self._dataclass_registry, method_ast, True, receiver_type,
                type_hints=type_hints)
        self._register(base_name, method_obj, method_ast, source_lines, filename, signature,
                       param_names, receiver_count=1)

    def _type_hints(self, func):
        """The annotations of `func`, asked of the host once and shared by the
        discovery of its classes and its signature."""
        return _function_type_hints(func, self._dataclass_registry._type_bindings or None)

    def _register_signature_classes(self, func):
        """Registers the dataclasses that the annotations of `func` name;
        returns its type hints."""
        type_hints = self._type_hints(func)
        self._add_classes(collect_dataclasses_from_function(func, type_hints=type_hints))
        return type_hints

    def _add_classes(self, classes):
        """Registers the classes that are not registered yet, with their
        dependencies, in one registration."""
        registry = self._dataclass_registry
        new = [cls for cls in classes if not registry.has_class_by_type(cls)]
        if new:
            registry.add_dataclasses(new)

    def _register_generated_function(self, func, name):
        """The compile context's `register_function` callback: a generated
        equality or hash function, parsed and compiled like a user function."""
        self._register_function(func, name)

    def _names_if_registered(self, func, base_name):
        """The registered names of `func` under `base_name` when it is there
        already; None when the base name is free. A different function under a
        taken base name is refused, naming both and where each is defined."""
        if self._is_registered_as(func, base_name):
            return self._function_registry.variants_of(base_name)
        owner = self._base_owners.get(base_name)
        if owner is None:
            return None
        raise ValueError(
            f"Velquin does not support using multiple functions with the same name. Function "
            f"'{base_name}' is defined in both {_definition_of(owner)} and "
            f"{_definition_of(func)}. Please rename one of the functions or avoid using them in "
            "the same program."
        )

    def _register(self, base_name, func, func_ast, source_lines, filename, signature,
                  param_names, receiver_count):
        registry = self._function_registry
        inputs = signature["inputs"]
        variants = [signature]
        if any(_is_union(t) for t in inputs):
            registry.register_template(base_name, signature)
            members = [t["eo_union_members"] if _is_union(t) else [t] for t in inputs]
            variants = [dict(signature, inputs=list(chosen))
                        for chosen in itertools.product(*members)]
        self._base_owners[base_name] = func
        names = []
        for variant in variants:
            name = mangle(base_name, variant["inputs"][receiver_count:])
            registry.add_function(name, func, func_ast, source_lines, filename, variant,
                                  param_names)
            self._pending.append(_Pending(name, base_name, func))
            names.append(name)
        return names

    # ---- Listings -------------------------------------------------------------------------

    def compiled_functions(self):
        """The registered names of the compiled functions, in registration
        order."""
        registry = self._function_registry
        return [name for name, _ in registry.iter_in_order()
                if registry.get_instructions(name) is not None]

    def format_instructions(self, func_name, include_details=True):
        """The numbered instruction listing of a compiled function."""
        return _format_function_instructions(self, func_name, include_details)

    def function_metadata(self, func_name):
        """The metadata record of a registered function, or None."""
        return _get_function_metadata(self, func_name)

    def format_metadata(self, func_name):
        """The metadata report of a registered function."""
        return _format_function_metadata(self, func_name)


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


@contextlib.contextmanager
def _collector_paused():
    """Keeps the cyclic garbage collector off for the length of a compile,
    then restores the state it found. A compile makes no cyclic garbage, so
    the collections that its many new records would set off find nothing
    and are pure cost."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


class TopLevelDefinition(collections.namedtuple("TopLevelDefinition", "module name value")):
    """A `def` statement at the top level of a module's file, as
    `defined_functions` lists it: the module, the name the statement defines
    and what the module binds that name to. `Program.compile` takes it as a
    root and compiles it under that name, or refuses it at the statement."""

    __slots__ = ()


def defined_functions(module):
    """The functions that the module's file defines with `def` at its top
    level (in the module's body, and in the bodies of its `if`, `try`, `with`,
    `for`, `while` and `match` statements, never in a class or a function),
    read from the file's text: one `TopLevelDefinition` per name that the
    module binds, in the order of the file.

    A definition whose name is bound to the function that statement made is
    there whatever that function's `__name__` or `__wrapped__` says; one
    superseded by another `def` of its name whose function the name is bound
    to (a redefinition, a branch not taken) is not. One whose name is bound to
    anything else (a decorator's wrapper or object, a cache, a later
    `step = logged(step)`) is there too, placed at its last `def`, so that
    compiling it refuses it there; a name that a class or module statement
    took over is not. A function bound under a name of its own
    (`traced_step = logged(step)`) is no `def` of that name."""
    found = []
    for name, statements in _top_level_definitions(module).items():
        value = vars(module).get(name, _UNBOUND)
        if value is _UNBOUND or isinstance(value, (type, types.ModuleType)):
            continue
        statement = statements[-1]
        if _made_by_top_level_def(value, name, module):
            line = value.__code__.co_firstlineno
            statement = next((s for s in statements if s.first_line == line), statement)
        found.append((statement.first_line, TopLevelDefinition(module, name, value)))
    return [definition for _, definition in sorted(found, key=lambda entry: entry[0])]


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


def _bound_in(qualified_name, reference_func):
    """The module and name under which the symbol resolver finds
    `qualified_name` from the module of `reference_func` (`step`, or `add`
    of the module `tools` for `tools.add`); None where the name's prefix is
    not a module."""
    module = sys.modules.get(getattr(reference_func, "__module__", None))
    *path, name = qualified_name.split(".")
    for part in path:
        module = getattr(module, part, None)
    if not isinstance(module, types.ModuleType):
        return None
    return module, name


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


@contextlib.contextmanager
def _located_at(func_ast, name, source_lines, filename):
    """Gives an error of the function's signature (an annotation the language
    refuses or the host cannot evaluate) the location of the definition."""
    try:
        yield
    except (ValueError, TypeError, NotImplementedError) as error:
        attach_location_note(error, name, source_lines, func_ast, filename)
        raise


@contextlib.contextmanager
def _located_at_definition(func, name):
    """Gives an error that refuses the source of a root (a definition written
    on one line) the location of the definition, as a callee's refusal has the
    location of its call."""
    try:
        yield
    except (ValueError, TypeError, NotImplementedError) as error:
        if (location := _definition_location(func)) is not None:
            source_lines, node, filename = location
            attach_location_note(error, name, source_lines, node, filename)
        raise


def _read_source(func, name, bound=None):
    """The tree, source lines and file name of a function to be compiled under
    `name` (found as `bound`: its module and the name bound to it there), once
    it is known to compile as the definition that is read: that of its own
    code, which calling it runs."""
    if bound is not None:
        module, bound_name = bound
        if module is not None and vars(module).get(bound_name) is func:
            _refuse_replaced_definition(module, bound_name, func)
    _refuse_unlike_its_definition(func, name)
    source = _extract_own_definition(func)
    _refuse_unlike_its_code(func, name, source[0])
    return source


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
        (d.name, d.kind) != (o.name, o.kind) or not _same_value(d.default, o.default)
        for d, o in zip(declared_parameters, own_parameters))


def _same_value(first, second):
    """Whether two default values are the same to compiled code: one object,
    or equal values of one type (so 1, 1.0 and True differ)."""
    if first is second:
        return True
    try:
        return type(first) is type(second) and repr(first) == repr(second)
    except Exception:
        return False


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


def _is_union(type_info):
    return isinstance(type_info, dict) and type_info.get("eo_runtime_type") == "Union"


def _definition_of(func):
    """The function's module-qualified name and where its definition begins:
    `'model.Scaler.step' (model.py, line 3)`."""
    name = f"{getattr(func, '__module__', None) or '<unknown>'}."
    name += getattr(func, "__qualname__", None) or getattr(func, "__name__", "<unknown>")
    code = getattr(func, "__code__", None)
    if code is None:
        return f"'{name}'"
    return f"'{name}' ({code.co_filename}, line {code.co_firstlineno})"
