"""`python -m tarnivex MODEL.py [FUNCTION ...]`: shows what the compiler makes
of a model.

Imports the model file, compiles its functions (every function that the file
defines with `def` at top level, or the ones named) with everything they
reach, and prints the listing and the metadata report of each compiled
function. Exit status: 0 when the program compiles; 1 for a compile error,
printed with its location, quoted source and notes; 2 when the model file
cannot be read or imported, or names no such function or defines none, with a
one-line message.
"""

import argparse
import importlib.util
import os
import sys

from tarnivex.program import Program, defined_functions


class _UsageError(Exception):
    """A model that cannot be compiled for a reason outside the language."""


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m tarnivex",
        description="Compile a Velquin model and print the listing and metadata of every "
        "compiled function.",
    )
    parser.add_argument("model", help="the model's Python file")
    parser.add_argument("functions", nargs="*", metavar="function",
                        help="the top-level functions to compile (default: all of the file's)")
    args = parser.parse_args(argv)
    try:
        module = _import_model(args.model)
        roots = _functions_of(module, args.model, args.functions)
    except _UsageError as error:
        print(f"tarnivex: {error}", file=sys.stderr)
        return 2
    program = Program()
    try:
        program.compile(roots)
        program.finish()
    except Exception as error:
        print(_compile_error_text(error), file=sys.stderr)
        return 1
    for name in program.compiled_functions():
        print(program.format_instructions(name))
        print(program.format_metadata(name))
    return 0


def _import_model(path):
    """The model file run as a module named after the file, so that the
    compiler finds its functions' globals; it sees what it would see when run
    as a script: its folder first on the module search path and `sys.argv`
    holding only its own path.

    The compiler's own host modules are loaded before the model's folder goes
    on the path, so that a file of that folder named like one of them (a
    user's `heapq.py`) cannot stand in for it; a model file named like a
    loaded module is refused."""
    if os.path.isdir(path):
        raise _UsageError(f"cannot open model file '{path}': it is a directory")
    if not os.path.isfile(path):
        raise _UsageError(f"cannot open model file '{path}': no such file")
    _load_compiler_host_modules()
    name = os.path.splitext(os.path.basename(path))[0]
    if name in sys.modules:
        raise _UsageError(
            f"cannot import model file '{path}': a module named '{name}' is already loaded; "
            "rename the file")
    spec = importlib.util.spec_from_file_location(name, path)
    if spec is None:
        raise _UsageError(f"cannot import model file '{path}': not a Python source file")
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    sys.modules[name] = module
    argv, sys.argv = sys.argv, [path]
    try:
        spec.loader.exec_module(module)
    except (Exception, SystemExit) as error:
        # A model that exits while it is imported (a usage message at top
        # level) is a file that cannot be imported either.
        del sys.modules[name]
        first_line = (str(error).splitlines() or [""])[0]
        raise _UsageError(
            f"cannot import model file '{path}': {type(error).__name__}: {first_line}"
        ) from None
    finally:
        sys.argv = argv
    return module


def _load_compiler_host_modules():
    """Builds the compiler's table of built-in functions, which imports the
    host modules whose functions it is keyed on (`heapq`, `math`, `time`,
    NumPy, the modelling package)."""
    importlib.import_module("tarnivex.interpreter.expressions.builtin_functions")


def _functions_of(module, path, names):
    """The named functions of the module, each once in the order first named,
    or else every function that the file defines with `def` at top level, in
    the order of the file."""
    defined = defined_functions(module)
    for name in names:
        if not any(function.__name__ == name for function in defined):
            raise _UsageError(f"model file '{path}' defines no top-level function '{name}'")
    if not defined:
        raise _UsageError(f"model file '{path}' defines no function to compile")
    if not names:
        return defined
    return [function for name in dict.fromkeys(names)
            for function in defined if function.__name__ == name]


def _compile_error_text(error):
    """The message of a compile error followed by its notes, one per line."""
    message = error.args[0] if isinstance(error, KeyError) and error.args else str(error)
    return "\n".join([message, *getattr(error, "__notes__", ())])


if __name__ == "__main__":
    sys.exit(main())
