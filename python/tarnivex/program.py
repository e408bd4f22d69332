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
  record and registered under its mangled name (a root that its class holds
  as a static method under the class's name, as a call through the class
  names it); a union-typed parameter registers one variant per member and
  the union signature as the template of the base name. What compiled code could not stand for is refused at its
  definition by the checks of `tarnivex.definition_refusals`: a name that the
  file or a class defines with `def` but binds to a decorator's wrapper or
  object, an `async def`, a closure, and a function object that no longer
  matches its definition (`__signature__`, globals, built-ins, annotations);
  defaults set after the definition compile as plain Python binds them; a
  class method that reads its class parameter is refused at the read;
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

import collections
import contextlib
import dataclasses
import gc
import inspect
import itertools
import sys
import types

from tarnivex import _core
from tarnivex.definition_origins import _UNBOUND, _defined_in_file
from tarnivex.definition_refusals import (
    _noted_as_method_root,
    _refuse_class_parameter_read,
    _refuse_replaced_definition,
    _refuse_replaced_method,
    _refuse_unlike_its_code,
    _refuse_unlike_its_definition,
    _refuse_wrapped_method,
)
from tarnivex.interpreter.ast_extraction import _definition_location, _extract_own_definition
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.dataclass_discovery import collect_dataclasses_from_function
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.datamodel_builder import build_datamodel_from_registry
from tarnivex.interpreter.docs_urls import add_docs_note
from tarnivex.interpreter.error_helpers import attach_location_note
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
from tarnivex.interpreter.symbol_resolver import SymbolResolver, _is_static_or_class_method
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
            elif (name := _static_method_name(root)) is not None:
                func, bound = root, None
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
            if (registered := self._names_if_registered(func, name)) is not None:
                names.extend(registered)
                continue
            source, type_hints = read[id(func)]
            with _noted_as_method_root(func, type_hints):
                names.extend(self._register_function(func, name, source, type_hints))
        return names

    def _is_registered_as(self, func, base_name):
        """Whether `func` itself is registered under `base_name` already (a
        root compiled again, or one that an earlier root reached)."""
        owner = self._base_owners.get(base_name)
        return owner is not None and owner == func

    def _register_function(self, func, base_name, source=None, type_hints=None, bound=None,
                           display_name=None):
        """Registers a free function under `base_name` (its variants, when a
        parameter is a union) and queues its compilation. A root comes with
        its source and type hints, its classes registered already; `bound`
        names the module and name under which it was found. Its messages name
        it `display_name`, by default the base name."""
        if (names := self._names_if_registered(func, base_name)) is not None:
            return names
        display_name = display_name or base_name
        func_ast, source_lines, filename = source or _read_source(func, display_name, bound)
        if inspect.ismethod(func) and isinstance(func.__self__, type):
            _refuse_class_parameter_read(func, display_name, func_ast, source_lines, filename)
        with _located_at(func_ast, display_name, source_lines, filename):
            if type_hints is None:
                type_hints = self._register_signature_classes(func)
            signature, param_names = _extract_signature_and_parameter_names(
                func, self._dataclass_registry, func_ast, type_hints=type_hints)
        return self._register(base_name, func, func_ast, source_lines, filename, signature,
                              param_names, receiver_count=0, display_name=display_name)

    def _register_discovered_function(self, func, qualified_name):
        """The symbol resolver's callback for a function: registered under the
        name as the body wrote it (`step`, `tools.add`), found in the module
        of the function being compiled, and named in messages by its own name
        (`_own_name`)."""
        reference = self._pending[0].reference_func if self._pending else func
        self._register_function(func, qualified_name, bound=_bound_in(qualified_name, reference),
                                display_name=_own_name(func, qualified_name))

    def _register_discovered_method(self, class_name, cls, method_name, method_obj):
        """The symbol resolver's callback for a method of a dataclass:
        registered under the class's canonical name, a point and the method
        name; the receiver gets no type token. A static method, and a class
        method (which the read through the class has bound to it), takes no
        receiver: it is registered as the function it is, with every parameter
        its own, whether or not the program holds its class yet."""
        base_name = f"{class_name}.{method_name}"
        if self._names_if_registered(method_obj, base_name) is not None:
            return
        _refuse_wrapped_method(method_obj, base_name, method_name)
        if _is_static_or_class_method(cls, method_name):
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
                  param_names, receiver_count, display_name=None):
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
            self._pending.append(_Pending(name, display_name or base_name, func))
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


class TopLevelDefinition(collections.namedtuple("TopLevelDefinition", "module name value")):
    """A `def` statement at the top level of a module's file, as
    `defined_functions` lists it: the module, the name the statement defines
    and what the module binds that name to. `Program.compile` takes it as a
    root and compiles it under that name, or refuses it at the statement."""

    __slots__ = ()


def defined_functions(module):
    """The functions that the module's file defines with `def` at its top
    level (in the module's body, and in the bodies of its `if`, `try` (its
    handlers too), `with`, `for`, `while` and `match` statements, never in a
    class or a function), read from the file's text: one `TopLevelDefinition`
    per name, in the order of the file.

    A definition whose name is bound to the function that statement made is
    there whatever that function's `__name__` or `__wrapped__` says. One whose
    name is bound to something that uses its function (a decorator's wrapper
    or object, a cache, what a later `step = logged(step)` made of it) is
    there too, placed at that `def`, so that compiling it refuses it there.
    A definition that did not run (a fallback in an `except ImportError:`
    whose `try` imported the name, a branch not taken), and one whose name
    another `def`, an import, a class or any other statement bound to
    something that does not use its function, is not: it is none of the
    file's functions, and a function of another module never stands in for
    it. A function bound under a name of its own (`traced_step =
    logged(step)`) is no `def` of that name."""
    found = [(statement.first_line, TopLevelDefinition(module, name, value))
             for name, value, statement in _defined_in_file(module)]
    return [definition for _, definition in sorted(found, key=lambda entry: entry[0])]


def _own_name(func, written_name):
    """The name of `func`, found under `written_name`, in the headings and
    refusals of its messages: its module's name and its own qualified name
    where its module (and class) holds it under that name and the written
    name is another (a re-export, `shop.simulate` for `run_days` of
    `shop.sim`, or an alias), so that the message names what its file
    defines; else the written name (for a function that no namespace holds
    under its own name, such as one made by another function, that is the
    only name it has)."""
    entry = _entry_under_qualified_name(func)
    if entry is None or (entry[1] is not func and getattr(entry[1], "__func__", None) is not func):
        return written_name
    own, module = func.__qualname__, func.__module__
    if written_name in (own, f"{module}.{own}"):
        return written_name
    return f"{module}.{own}"


def _static_method_name(func):
    """The name under which a call through its class registers `func` where
    a class holds it as a static method (`Scaler.step`): the class's
    canonical name for a dataclass (its `__name__`), as the method callback
    names it, and the class's qualified name for any other class, as a call
    through it is written. None for any other function."""
    entry = _entry_under_qualified_name(func)
    if entry is None or entry[0] is None:
        return None
    cls, held = entry
    if not isinstance(held, staticmethod) or held.__func__ is not func:
        return None
    *class_path, method_name = func.__qualname__.split(".")
    class_name = cls.__name__ if dataclasses.is_dataclass(cls) else ".".join(class_path)
    return f"{class_name}.{method_name}"


def _entry_under_qualified_name(func):
    """The class (None at module level) and the value that the namespaces of
    the module of `func` and its classes hold under the function's qualified
    name, read without running an attribute; None where that name leads to
    no entry (a function defined in another function, a class that is no
    longer there)."""
    qualified_name = getattr(func, "__qualname__", None)
    module = sys.modules.get(getattr(func, "__module__", None))
    if not isinstance(qualified_name, str) or "<locals>" in qualified_name or module is None:
        return None
    *class_path, name = qualified_name.split(".")
    namespace, cls = vars(module), None
    for part in class_path:
        cls = namespace.get(part)
        if not isinstance(cls, type):
            return None
        namespace = vars(cls)
    if name not in namespace:
        return None
    return cls, namespace[name]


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
