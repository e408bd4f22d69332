"""Compiles Velquin functions given as source text.

The text runs as a module of its own: its constants, enums and dataclasses
are the function's module globals, and its source is in the host's
source-line cache under FILENAME, so the front end finds both as it finds a
user's.

`compile_model` compiles the text the way a user's program is compiled: the
program driver (`tarnivex.program`) extracts the functions' source and
signatures, registers them and runs the compile driver with its callbacks,
and compiles every function it reaches. Line numbers in its errors count from
the function's own first line.

`Program.compile` drives the compile driver directly, for tests of the
compilers: it registers the text's dataclasses with the program's class
registry when that registry registers classes (a test may give a double of its
own), builds the signature record from the annotations' text and compiles the
one function; line numbers count from the text's first line. Names the
compiled body calls are resolved on demand, as the driver does: a symbol
resolver finds them in the text's module and registers functions and methods
through the front end's signature extraction (a method with a union parameter
as an overload template with one variant per member); they are not compiled.

Only simple annotations are understood: `int`, `float`, `bool`, `None`, a
class name (an object type, or an enum type for an enum of the text),
`C | None`, `list[...]` at any depth, and `tuple[...]` as a return annotation
for several values.
"""

import ast
import contextlib
import dataclasses
import enum
import inspect
import itertools
import linecache
import sys
import textwrap
import types
from dataclasses import dataclass, field

from contexts import make_context
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.default_validator import DefaultValue
from tarnivex.interpreter.function_registry import FunctionRegistry
from tarnivex.interpreter.instruction_generator import _generate_instructions
from tarnivex.interpreter.signature_extraction import _extract_function_signature
from tarnivex.interpreter.symbol_resolver import SymbolResolver
from tarnivex.interpreter.type_mangling import mangle
from tarnivex.program import Program as DriverProgram

FILENAME = "model.py"

_SCALARS = {"int": "Int", "float": "Float", "bool": "Bool"}


def type_info(runtime, instance="", list_level=0, can_be_none=False):
    """A type record with the four core keys, in their usual order."""
    return {
        "eo_runtime_type": runtime,
        "instance_type": instance,
        "list_level": list_level,
        "eo_can_be_none": can_be_none,
    }


def type_of(annotation, enums=()):
    """The type record that a simple annotation stands for; `enums` names the
    enum classes."""
    match annotation:
        case ast.Name(id=name) if name in _SCALARS:
            return type_info(_SCALARS[name])
        case ast.Name(id=name) if name in enums:
            return type_info("Enum", name)
        case ast.Name(id=name):
            return type_info("Object", name)
        case ast.Subscript(value=ast.Name(id="list"), slice=element):
            inner = type_of(element, enums)
            inner["list_level"] += 1
            return inner
        case ast.BinOp(left=left, op=ast.BitOr(), right=ast.Constant(value=None)):
            inner = type_of(left, enums)
            inner["eo_can_be_none"] = True
            return inner
    raise AssertionError(f"annotation not understood: {ast.unparse(annotation)}")


def outputs_of(annotation, enums=()):
    match annotation:
        case None | ast.Constant(value=None):
            return []
        case ast.Subscript(value=ast.Name(id="tuple"), slice=ast.Tuple(elts=elements)):
            return [type_of(e, enums) for e in elements]
    return [type_of(annotation, enums)]


def signature_of(func_ast, enums=()):
    params = func_ast.args.args
    return {
        "inputs": [type_of(p.annotation, enums) for p in params],
        "outputs": outputs_of(func_ast.returns, enums),
        "validated_defaults": [DefaultValue(False) for _ in params],
    }


_module_numbers = itertools.count(1)


@contextlib.contextmanager
def model_module(text):
    """The text run as a module of its own, listed among the host's modules
    and its source kept in the host's source-line cache while it is in use."""
    module = types.ModuleType(f"velquin_test_model_{next(_module_numbers)}")
    sys.modules[module.__name__] = module
    cached = linecache.cache.get(FILENAME)
    linecache.cache[FILENAME] = (len(text), None, text.splitlines(keepends=True), FILENAME)
    try:
        exec(compile(text, FILENAME, "exec"), vars(module))
        yield module
    finally:
        del sys.modules[module.__name__]
        if cached is None:
            del linecache.cache[FILENAME]
        else:
            linecache.cache[FILENAME] = cached


def compile_model(source, *names):
    """The program driver's program with the functions of `source` compiled
    (those named, else every function the text defines, in order) and
    everything they reach."""
    text = textwrap.dedent(source).lstrip("\n")
    program = DriverProgram()
    with model_module(text) as module:
        defined = {name: value for name, value in vars(module).items()
                   if inspect.isfunction(value) and value.__module__ == module.__name__}
        program.compile([defined[name] for name in names] if names else defined.values())
    return program


@dataclass
class Program:
    """One program's registries, shared by every function compiled into it."""

    const_registry: ConstantRegistry = field(default_factory=ConstantRegistry)
    function_signatures: FunctionRegistry = field(default_factory=FunctionRegistry)
    dataclass_registry: DataclassRegistry = field(default_factory=DataclassRegistry)
    # Whether the compiled function's own signature also comes from the front
    # end (any annotation it accepts) rather than from the simple reading.
    front_end: bool = False

    def compile(self, source, edit=None, entry=None, register=()):
        """Compiles the function `entry` of `source` (by default the first one
        defined); `edit`, when given, may change its syntax tree first. The
        functions and methods ("Class.method") named in `register` are
        registered through the front end before it compiles."""
        text = textwrap.dedent(source).lstrip("\n")
        tree = ast.parse(text)
        func_ast = next(n for n in tree.body if isinstance(n, ast.FunctionDef)
                        and entry in (None, n.name))
        with model_module(text) as module:
            func_obj = getattr(module, func_ast.name)
            if hasattr(self.dataclass_registry, "add_dataclasses"):
                classes = [v for v in vars(module).values()
                           if dataclasses.is_dataclass(v) and v.__module__ == module.__name__]
                if classes:
                    self.dataclass_registry.add_dataclasses(classes, None)
            self._tree, self._source_lines = tree, text.splitlines()
            for name in register:
                self._register_named(name, module)
            if edit is not None:
                edit(func_ast)
            enums = {name for name, value in vars(module).items()
                     if isinstance(value, type) and issubclass(value, enum.Enum)}
            return self._compile_function(func_ast, func_obj, self._source_lines, enums)

    # ---- Registration through the front end, as the program driver does it -------

    @property
    def resolver(self):
        if not hasattr(self, "_resolver"):
            self._resolver = SymbolResolver(
                self.function_signatures, self.dataclass_registry, self._parse_function,
                self._parse_method)
        return self._resolver

    def _parse_function(self, func, *, qualified_name):
        self.register_function(func, qualified_name)

    def _parse_method(self, class_name, cls, method_name, method):
        self.register_function(
            method, f"{class_name}.{method_name}", is_method=True,
            calling_object_type=self.dataclass_registry.make_object_type(cls, 0, False))

    def _register_named(self, name, module):
        if "." not in name:
            return self.register_function(getattr(module, name), name)
        class_name, method_name = name.split(".")
        cls = getattr(module, class_name)
        self._parse_method(class_name, cls, method_name, getattr(cls, method_name))

    def _definition_of(self, func):
        """The syntax node that defines `func` in the text being compiled."""
        for node in ast.walk(self._tree):
            if isinstance(node, ast.FunctionDef) and node.name == func.__name__ and (
                    node.lineno == func.__code__.co_firstlineno
                    or any(d.lineno == func.__code__.co_firstlineno
                           for d in node.decorator_list)):
                return node
        raise AssertionError(f"no definition of {func.__qualname__}")

    def register_function(self, func, name, is_method=False, calling_object_type=None):
        """Registers `func` under `name` mangled with its parameter types (the
        receiver left out); a union-typed parameter makes `name` an overload
        template with one registered variant per combination of members."""
        func_ast = self._definition_of(func)
        signature = _extract_function_signature(
            func, self.dataclass_registry, func_ast, is_method, calling_object_type)
        param_names = [p.arg for p in func_ast.args.args]
        parameters = signature["inputs"][1:] if is_method else signature["inputs"]
        choices = [p["eo_union_members"] if p["eo_runtime_type"] == "Union" else [p]
                   for p in parameters]
        if any(p["eo_runtime_type"] == "Union" for p in parameters):
            self.function_signatures.register_template(name, signature)
        for concrete in itertools.product(*choices):
            variant = dict(signature, inputs=signature["inputs"][:len(signature["inputs"])
                                                                 - len(parameters)]
                           + list(concrete))
            self.function_signatures.add_function(
                mangle(name, list(concrete)), func, func_ast, self._source_lines, FILENAME,
                variant, param_names)

    def _compile_function(self, func_ast, func_obj, source_lines, enums):
        if self.front_end:
            signature = _extract_function_signature(func_obj, self.dataclass_registry, func_ast)
        else:
            signature = signature_of(func_ast, enums)
        param_names = [p.arg for p in func_ast.args.args]
        self.function_signatures.add_function(
            mangle(func_ast.name, signature["inputs"]),
            func_obj,
            func_ast,
            source_lines,
            FILENAME,
            signature,
            param_names,
        )
        blocks, temp_types = _generate_instructions(
            func_ast,
            signature,
            self.dataclass_registry,
            func_ast.name,
            self.const_registry,
            source_lines,
            FILENAME,
            func_obj,
            self.function_signatures,
            lambda name: self.resolver.resolve_symbol(name, func_obj),
            param_names,
            None,
        )
        return Compiled(self, signature, blocks, temp_types)

    def context(self, params=()):
        """A compile context for a function with these parameters (pairs of
        name and type record), sharing this program's registries, for driving
        the compilers one call at a time."""
        return make_context(
            params,
            const_registry=self.const_registry,
            dataclass_registry=self.dataclass_registry,
            function_signatures=self.function_signatures,
            resolve_symbol=lambda name: self.resolver.resolve_symbol(name, None),
        )


@dataclass
class Compiled:
    """The compile driver's results for one function."""

    program: Program
    signature: dict
    block_structure: dict
    temp_types: dict

    @property
    def blocks(self):
        return self.block_structure["blocks"]

    @property
    def instructions(self):
        """Every instruction record, block after block."""
        return [instr for block in self.blocks for instr in block.instructions]

    def ops(self):
        """The op names of every block, by label."""
        return {b.label: [i["op"] for i in b.instructions] for b in self.blocks}

    def only(self, op):
        """The one instruction record with this op."""
        (found,) = [i for i in self.instructions if i["op"] == op]
        return found

    def listing(self):
        """(label, instruction records) of every block in order, the records
        without their operand lists and with jump targets and trap messages
        read as their texts."""
        strings = self.program.const_registry.string_constants
        blocks = []
        for block in self.blocks:
            records = []
            for instruction in block.instructions:
                record = {k: v for k, v in instruction.items() if k != "operand_list"}
                for key in ("target_label_index", "error_msg_index"):
                    if key in record:
                        record[key] = strings[record[key]]
                records.append(record)
            blocks.append((block.label, records))
        return blocks


def expression(text):
    """The syntax node of one expression."""
    return ast.parse(text, mode="eval").body


def compile_function(source):
    """Compiles the function in `source` into a fresh program."""
    return Program().compile(source)
