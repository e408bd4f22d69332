"""Stand-in for the product's program driver.

The product's `Program` lives outside this repository: it owns the registries
of one program, hands each function to the compiler's entry points, answers
the compiler's callbacks and finally hands the results to the engine. This
module does exactly that much, so that the compiler runs end to end:

- one set of registries per program (constants, functions, the dataclass
  registry with its enum registry) and one `SymbolResolver` bound to them;
- every function (a root, a method or function that the resolver finds, a
  generated function handed to `register_function`) is extracted, given its
  signature record and registered under its mangled name; a union-typed
  parameter registers one variant per member and the union signature as the
  template of the base name. A decorator's wrapper, an `async def` and a
  closure are refused first, at their definition, since their compiled code
  would not be what calling them runs;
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
import collections
import contextlib
import gc
import inspect
import itertools
import os
import textwrap
import types

from tarnivex import _core
from tarnivex.interpreter.ast_extraction import (
    extract_function_source_and_ast,
    extract_method_from_dataclass,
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
from tarnivex.interpreter.symbol_resolver import SymbolResolver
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
                    if not inspect.isfunction(func):
                        raise TypeError(
                            f"Cannot compile {func!r}: Velquin compiles functions defined with "
                            "'def' in a source file.")
                names = self._register_roots(roots)
                self._compile_pending()
            except Exception as exc:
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
                return self._symbol_resolver.resolve_symbol(symbol_name, reference_func)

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

    # ---- Registration ---------------------------------------------------------------------

    def _register_roots(self, roots):
        """Registers the roots; returns their registered names. Each new
        root's source and annotations are read first, and the classes of all
        roots are registered together before any root is. The sources and
        hints go when this returns, before anything is compiled."""
        new_roots = [func for func in roots if not self._is_registered_as(func, func.__name__)]
        sources = []
        for func in new_roots:
            with _located_at_definition(func, func.__name__):
                sources.append(_read_source(func, func.__name__))
        hints, classes = [], []
        for func, (func_ast, source_lines, filename) in zip(new_roots, sources):
            with _located_at(func_ast, func.__name__, source_lines, filename):
                hints.append(self._type_hints(func))
                classes.extend(collect_dataclasses_from_function(func, type_hints=hints[-1]))
        self._add_classes(classes)
        read = {id(func): (source, type_hints)
                for func, source, type_hints in zip(new_roots, sources, hints)}
        names = []
        for func in roots:
            names.extend(self._register_function(func, func.__name__, *read.get(id(func), ())))
        return names

    def _is_registered_as(self, func, base_name):
        """Whether `func` itself is registered under `base_name` already (a
        root compiled again, or one that an earlier root reached)."""
        owner = self._base_owners.get(base_name)
        return owner is not None and (owner is func or owner == func)

    def _register_function(self, func, base_name, source=None, type_hints=None):
        """Registers a free function under `base_name` (its variants, when a
        parameter is a union) and queues its compilation. A root comes with
        its source and type hints, its classes registered already."""
        if (names := self._names_if_registered(func, base_name)) is not None:
            return names
        func_ast, source_lines, filename = source or _read_source(func, base_name)
        with _located_at(func_ast, base_name, source_lines, filename):
            if type_hints is None:
                type_hints = self._register_signature_classes(func)
            signature, param_names = _extract_signature_and_parameter_names(
                func, self._dataclass_registry, func_ast, type_hints=type_hints)
        return self._register(base_name, func, func_ast, source_lines, filename, signature,
                              param_names, receiver_count=0)

    def _register_discovered_function(self, func, qualified_name):
        """The symbol resolver's callback for a function: registered under the
        name as the body wrote it (`step`, `tools.add`)."""
        self._register_function(func, qualified_name)

    def _register_discovered_method(self, class_name, cls, method_name, method_obj):
        """The symbol resolver's callback for a method of a registered
        dataclass: registered under the class's canonical name, a point and
        the method name; the receiver gets no type token."""
        base_name = f"{class_name}.{method_name}"
        if self._names_if_registered(method_obj, base_name) is not None:
            return
        _refuse_unlike_its_definition(method_obj, base_name)
        method_obj, method_ast, source_lines, filename = extract_method_from_dataclass(
            cls, method_name)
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


def defined_functions(module):
    """The functions that the module's file defines with `def` at its top
    level, each once, in the order of the file, whatever names the module
    binds them to. A function qualifies when its qualified name, and that of
    its code, is its name: not a method or a nested function bound at top
    level (`fast = Scaler.step`, `step = make()`), one whose code comes from
    another file, a lambda, or the `__annotate__` function that the host makes
    for a module's annotated variables. A definition under a decorator that
    wraps it (`functools.wraps`) is there as what its name is bound to, the
    wrapper, so that compiling it refuses the decorator at the definition
    rather than leaving the function out unseen."""
    file = getattr(module, "__file__", None)
    found = {}
    for value in vars(module).values():
        if not inspect.isfunction(value):
            continue
        try:
            definition = inspect.unwrap(value)
        except ValueError:  # a chain of `__wrapped__` that comes round again
            continue
        if inspect.isfunction(definition) and _defined_at_top_level(definition, module.__name__,
                                                                    file):
            found.setdefault(id(value), (definition.__code__.co_firstlineno, value))
    return [value for _, value in sorted(found.values(), key=lambda entry: entry[0])]


def _defined_at_top_level(function, module_name, file):
    code = function.__code__
    return (function.__module__ == module_name
            and function.__name__ == function.__qualname__ == code.co_qualname
            and function.__name__ not in ("<lambda>", "__annotate__")
            and (file is None or _same_file(code.co_filename, file)))


def _same_file(first, second):
    return os.path.abspath(first) == os.path.abspath(second)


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


def _read_source(func, name):
    """The tree, source lines and file name of a function to be compiled under
    `name`, once it is known to compile as the definition that is read."""
    _refuse_unlike_its_definition(func, name)
    return extract_function_source_and_ast(func)


# The code flags of a function defined with `async def`.
_ASYNC_DEFINITION = inspect.CO_COROUTINE | inspect.CO_ASYNC_GENERATOR


def _refuse_unlike_its_definition(func, name):
    """Refuses, located at its definition, a function whose compiled code
    would not be what calling it runs: a decorator's wrapper, which carries
    `__wrapped__` (the host then reads the text of the function it wraps, so
    compiled code would skip the wrapper) or has taken the name of the
    function it wraps; an `async def`; and a closure, whose names of the
    enclosing function compiled code would look up in the module (the
    `__class__` of a method's zero-argument `super()` aside). A decorator that
    returns the function itself, and `staticmethod` and `classmethod` (read
    through the class, a method is the plain function or one bound to the
    class), leave nothing to refuse."""
    code = getattr(func, "__code__", None)
    if hasattr(func, "__wrapped__") or (code is not None and func.__name__ != code.co_name):
        message = (
            f"Function '{name}' is wrapped by a decorator: compiled code would skip the "
            "decorator and run only the function's own body. Remove the decorator and write "
            "what it does into the function or around its calls (a decorator that returns the "
            "function itself is accepted, and so are @staticmethod and @classmethod).")
    elif code is not None and code.co_flags & _ASYNC_DEFINITION:
        message = (
            f"Function '{name}' is defined with 'async def', which Velquin does not compile. "
            "Define it with 'def', without 'await'.")
    elif code is not None and (enclosing := [n for n in code.co_freevars if n != "__class__"]):
        names = ", ".join(f"'{n}'" for n in enclosing)
        message = (
            f"Function '{name}' uses {names} of the function that made it (as a decorator's "
            "wrapper does): compiled code would look such names up in its module instead. "
            "Define the function at module level and pass such values as parameters.")
    else:
        return
    location = _definition_location(func)
    if location is None:
        raise ValueError(message)
    source_lines, node, filename = location
    raise ValueError(format_error_with_context(name, source_lines, node, message, filename))


# Where a definition whose text has no statement to point at begins.
_FIRST_LINE = types.SimpleNamespace(lineno=1)


def _definition_location(func):
    """The source lines, the node of the definition and the file name of the
    function whose text the host reads for `func` (for a decorator's wrapper,
    the function it wraps), as compile errors quote them; None when there is
    no text to read."""
    try:
        target = inspect.unwrap(func)
        text = textwrap.dedent(inspect.getsource(target))
        filename = inspect.getfile(target)
    except (OSError, TypeError, ValueError):
        return None
    try:
        statements = ast.parse(text).body
    except (SyntaxError, ValueError):
        statements = []
    node = statements[0] if statements else _FIRST_LINE
    return text.splitlines(), node, None if filename.startswith("<") else filename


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
