"""Compiles Velquin functions given as source text, the way a user's program
is compiled: through the program driver (`tarnivex.program`).

The text runs as a module of its own: its constants, enums and dataclasses
are the function's module globals, and its source is in the host's
source-line cache under FILENAME, so the front end finds both as it finds a
user's. The driver extracts each function's source and signature, registers
it, compiles it with its callbacks and compiles every function it reaches;
the dataclasses of the roots' signatures are registered first, and an error
gets the documentation note. Line numbers in located messages count from the
function's own first line, as the front end counts them.

`compile_model` returns the driver's program with the text's functions
compiled; `Program.compile` and `compile_function` compile one entry function
and return its results (`Compiled`) for assertions on blocks, instructions
and temporaries; `Program.context` gives a compile context that shares the
program's registries, for driving the compilers one call at a time.
"""

import ast
import contextlib
import itertools
import linecache
import sys
import textwrap
import types
from dataclasses import dataclass

from .contexts import make_context
from tarnivex.interpreter.ast_extraction import extract_function_source_and_ast
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.default_validator import DefaultValue
from tarnivex.interpreter.docs_urls import VELQUIN_REFERENCE
from tarnivex.interpreter.instruction_generator import _generate_instructions
from tarnivex.interpreter.signature_extraction import _extract_function_signature
from tarnivex.program import Program as DriverProgram
from tarnivex.program import defined_functions

FILENAME = "model.py"

# The note that the program driver adds to the error of a failed compilation.
DOCS_NOTE = ("Velquin compilation failed. For the language rules and supported constructs, "
             "see " + VELQUIN_REFERENCE)


_module_numbers = itertools.count(1)


@contextlib.contextmanager
def model_module(text):
    """The text run as a module of its own file FILENAME, listed among the
    host's modules and its source kept in the host's source-line cache while
    it is in use."""
    module = types.ModuleType(f"velquin_test_model_{next(_module_numbers)}")
    module.__file__ = FILENAME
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


def compile_model(source, *names, program=None):
    """The program driver's program (`program`, else a new one) with the
    functions of `source` compiled (those named, else every function the text
    defines, in order) and everything they reach."""
    text = textwrap.dedent(source).lstrip("\n")
    program = program if program is not None else DriverProgram()
    with model_module(text) as module:
        defined = _functions_of(module)
        program.compile([defined[name] for name in names] if names else defined.values())
    return program


def _functions_of(module):
    """The top-level definitions of the module's text, by name, in order."""
    return {definition.name: definition for definition in defined_functions(module)}


class Program:
    """A program of the program driver (`driver`, else a new one), for the
    tests of the compilers: source text compiled one entry function at a time
    with everything it reaches, the results of a compiled function, the
    driver's registries under the names that the compile context gives them,
    and compile contexts that share them."""

    def __init__(self, driver=None):
        self.driver = driver if driver is not None else DriverProgram()

    @property
    def const_registry(self):
        return self.driver._constant_registry

    @property
    def function_signatures(self):
        return self.driver._function_registry

    @property
    def dataclass_registry(self):
        return self.driver._dataclass_registry

    def compile(self, source, edit=None, entry=None):
        """Compiles the function `entry` of `source` (by default the first one
        the text defines) and everything it reaches; returns the entry's
        results (an entry with a union parameter has several: use
        `compile_model`).

        `edit`, when given, changes the entry's syntax tree after the driver
        registers it and before the driver compiles it: for trees that no
        source text gives, because the host refuses the text first (`break`
        outside a loop, an empty body)."""
        text = textwrap.dedent(source).lstrip("\n")
        with model_module(text) as module:
            func = (getattr(module, entry) if entry
                    else next(iter(_functions_of(module).values())).value)
            if edit is None:
                (name,) = self.driver.compile([func])
            else:
                (name,) = self.driver._register_function(func, func.__name__)
                edit(self.function_signatures.get_ast(name))
                self.driver._compile_pending()
        return self.compiled(name)

    def compiled(self, name):
        """The results of the compiled function registered under `name` (a
        base name will do)."""
        registry = self.function_signatures
        return Compiled(self, registry.get_signature(name), registry.get_instructions(name),
                        registry.get_temp_types(name))

    def context(self, params=()):
        """A compile context for a function with these parameters (pairs of
        name and type record), sharing this program's registries and symbol
        resolver, for driving the compilers one call at a time."""
        resolver = self.driver._symbol_resolver
        return make_context(
            params,
            const_registry=self.const_registry,
            dataclass_registry=self.dataclass_registry,
            function_signatures=self.function_signatures,
            resolve_symbol=lambda name: resolver.resolve_symbol(name, None),
        )


@dataclass
class Compiled:
    """The compile driver's results for one function: its signature record,
    its block structure and the type record of each temporary by number (a
    list, as the function registry keeps them)."""

    program: Program
    signature: dict
    block_structure: dict
    temp_types: list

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


def compile_directly(source, inputs=None, outputs=(), dataclass_registry=None):
    """Compiles the first function of `source` by calling the compile driver
    itself, not through the program driver, for the few tests whose input the
    program driver never hands over: a class registry of the test's own (a
    double that fails where a real registry does not), or parameter types
    given as type records (`inputs`, with `outputs`) that the front end would
    refuse, such as an object of a class that no registry holds. Without
    `inputs` the signature comes from the front end, read against the given
    registry. Nothing is registered and no name the body uses is resolved."""
    text = textwrap.dedent(source).lstrip("\n")
    registry = dataclass_registry if dataclass_registry is not None else DataclassRegistry()
    program = Program()
    with model_module(text) as module:
        func = next(iter(_functions_of(module).values())).value
        func_ast, source_lines, filename = extract_function_source_and_ast(func)
        if inputs is None:
            signature = _extract_function_signature(func, registry, func_ast)
        else:
            signature = {"inputs": list(inputs), "outputs": list(outputs),
                         "validated_defaults": [DefaultValue(False) for _ in inputs]}
        block_structure, temp_types = _generate_instructions(
            func_ast, signature, registry, func.__name__, program.const_registry, source_lines,
            filename, func, program.function_signatures, lambda name: False,
            [p.arg for p in func_ast.args.args], None)
    return Compiled(program, signature, block_structure,
                    [temp_types[temp] for temp in range(len(temp_types))])


def expression(text):
    """The syntax node of one expression."""
    return ast.parse(text, mode="eval").body


def compile_function(source):
    """Compiles the function in `source` into a fresh program."""
    return Program().compile(source)
