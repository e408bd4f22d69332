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

import os
import sys


def _modules_loaded_at_startup():
    """The modules that the interpreter loaded before it ran this command: those
    before `runpy` in the host's module table, which `python -m` imports to run
    a module (a plain `python MODEL.py` does not)."""
    names = list(sys.modules)
    return frozenset(names[:names.index("runpy")] if "runpy" in names else names)


_STARTUP_MODULES = _modules_loaded_at_startup()

# `python -m` puts the current folder first on the module search path. The
# model runs with its own folder there instead, as `python MODEL.py` runs it,
# and nothing of the current folder may stand in for a module of the command
# or the compiler, which are loaded from here on.
if (__name__ == "__main__" and not sys.flags.safe_path and sys.path
        and sys.path[0] == os.getcwd()):
    del sys.path[0]

import argparse
import builtins
import importlib
import importlib.machinery
import importlib.util
import linecache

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
    on the path, so that a file of that folder named like one of them cannot
    stand in for it; a model file named like a loaded module is refused, and
    so is an import of the model that gets such a module where plain Python
    would take the file of the model's folder.

    The model is loaded from its path as the caller names it (`_caller_path`),
    so that messages name it, and the files beside it, at that path."""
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
    location = _caller_path(path)
    spec = importlib.util.spec_from_file_location(name, location)
    if spec is None:
        raise _UsageError(f"cannot import model file '{path}': not a Python source file")
    module = importlib.util.module_from_spec(spec)
    folder = os.path.dirname(location)
    watch = _ImportWatch(folder)
    sys.path.insert(0, folder)
    sys.modules[name] = module
    argv, sys.argv = sys.argv, [path]
    try:
        with watch:
            spec.loader.exec_module(module)
    except (Exception, SystemExit, _HiddenFile) as error:
        # A model that exits while it is imported (a usage message at top
        # level) is a file that cannot be imported either.
        del sys.modules[name]
        if watch.hidden is None:
            if isinstance(error, ImportError) and str(error) == _NO_PARENT_PACKAGE:
                raise _UsageError(_relative_import_message(path, location, error)) from None
            first_line = (str(error).splitlines() or [""])[0]
            raise _UsageError(
                f"cannot import model file '{path}': {type(error).__name__}: {first_line}"
            ) from None
    finally:
        sys.argv = argv
    # Also when the model went on past the import that was stopped.
    if watch.hidden is not None:
        sys.modules.pop(name, None)
        raise _UsageError(f"cannot import model file '{path}': {watch.hidden}")
    return module


# The host's error for a relative import in a module that has no package.
_NO_PARENT_PACKAGE = "attempted relative import with no known parent package"


def _caller_path(path):
    """The absolute path of the file that `path` names, as the caller names it:
    a relative one (less a leading `./`) joined, as it is, to the current
    folder as the caller's shell names it. That is `PWD`, links and all, when
    it names the current folder as a shell keeps it (absolute, without `.` or
    `..`); otherwise the folder's own path, which the host's import system
    would join the path to."""
    if os.path.isabs(path):
        return path
    folder = os.environ.get("PWD", "")
    try:
        if (not os.path.isabs(folder) or {".", ".."} & set(folder.split(os.sep))
                or not os.path.samestat(os.stat(folder), os.stat("."))):
            folder = os.getcwd()
    except OSError:
        folder = os.getcwd()
    while path.startswith("." + os.sep):
        path = path[2:]
    return os.path.join(folder, path)


def _relative_import_message(path, location, error):
    """The message for a model whose import stopped at a relative import: the
    command imports the file as a module of its own, as `python MODEL.py`
    runs it, outside the package it belongs to. The module whose import
    failed (the model, or a file that it imports as a module of its own) is
    compiled through a file outside the package that imports it through the
    package."""
    importer = _innermost_source_file(error.__traceback__) or location
    where = "" if importer == location else f" (in '{importer}')"
    return (f"cannot import model file '{path}': ImportError: {_NO_PARENT_PACKAGE}{where}; a "
            "module that imports relative to its package is compiled through a file outside "
            f"the package: give the command a file that imports it "
            f"('from {_package_module_name(importer)} import ...') and defines with 'def' the "
            "functions that call it")


def _innermost_source_file(traceback):
    """The file of the innermost frame of `traceback` that runs a source file
    other than this command's: the module that ran the failing import."""
    found = None
    own = os.path.abspath(__file__)
    while traceback is not None:
        file = traceback.tb_frame.f_code.co_filename
        if os.path.isfile(file) and os.path.abspath(file) != own:
            found = file
        traceback = traceback.tb_next
    return found


def _package_module_name(file):
    """The dotted name under which a file of a package folder is imported: its
    folder, with every enclosing folder that holds an `__init__.py`, then its
    own name (none for an `__init__.py`)."""
    folder, base = os.path.split(file)
    parts = [] if base == "__init__.py" else [os.path.splitext(base)[0]]
    while True:
        parts.insert(0, os.path.basename(folder))
        parent = os.path.dirname(folder)
        if parent == folder or not os.path.isfile(os.path.join(parent, "__init__.py")):
            return ".".join(parts)
        folder = parent


def _load_compiler_host_modules():
    """Loads every host module that the compiler uses, before the model's folder
    goes on the module search path: the command's and the driver's imports
    have loaded the compiler; this builds its table of built-in functions
    (NumPy, the modelling package, the host's `math`, `time` and `_heapq`)
    and loads what the host's `ast.unparse` imports at its first call."""
    importlib.import_module("tarnivex.interpreter.expressions.builtin_functions")
    importlib.import_module("_ast_unparse")


class _HiddenFile(BaseException):
    """Stops the model's import at the import that would get a loaded module in
    place of a file of the model's folder; a BaseException, so that the model's
    own `except Exception` around an import does not swallow it."""


class _ImportWatch:
    """While the model is imported, watches every import statement that runs.

    A module that the command loaded after the interpreter's startup (the
    compiler and what it uses) is taken from the host's module table, where
    plain Python, running the model with its folder first on the search path,
    would import a file of that folder of the same name. Such an import stops
    the model's import; `hidden` then says where it is (the innermost line of
    a file of the model's folder that led to it, quoted) and which file it
    hides. Built-in and frozen modules are found before any folder, by plain
    Python too."""

    def __init__(self, folder):
        self.folder = folder
        self.hidden = None
        self._files = self._hidden_files()
        self._import = None

    def _hidden_files(self):
        files = {}
        for name, module in list(sys.modules.items()):
            if "." in name or name in _STARTUP_MODULES or name == "__main__":
                continue
            if (importlib.machinery.BuiltinImporter.find_spec(name) is not None
                    or importlib.machinery.FrozenImporter.find_spec(name) is not None):
                continue
            spec = importlib.machinery.PathFinder.find_spec(name, [self.folder])
            if spec is None or spec.origin is None:
                continue
            if spec.origin != getattr(getattr(module, "__spec__", None), "origin", None):
                files[name] = (("folder", os.path.dirname(spec.origin))
                               if spec.submodule_search_locations is not None
                               else ("file", spec.origin))
        return files

    def __enter__(self):
        self._import = builtins.__import__
        if self._files:
            builtins.__import__ = self._watched_import
        return self

    def __exit__(self, *exc_info):
        builtins.__import__ = self._import
        return False

    def _watched_import(self, name, globals=None, locals=None, fromlist=(), level=0):
        top = name.partition(".")[0]
        if level == 0 and top in self._files:
            if self.hidden is None:
                self.hidden = self._describe(top, sys._getframe(1))
            raise _HiddenFile(top)
        return self._import(name, globals, locals, fromlist, level)

    def _describe(self, name, frame):
        kind, hidden = self._files[name]
        clash = (f"this import gets the compiler's own module '{name}', loaded already, where "
                 f"plain Python would import the {kind} '{hidden}' of the model's folder; "
                 f"rename that {kind}")
        inside = self.folder.rstrip(os.sep) + os.sep
        while frame is not None:
            file = frame.f_code.co_filename
            if file.startswith(inside):
                line = frame.f_lineno
                text = linecache.getline(file, line).rstrip()
                return f"{file}, line {line}: {clash}\n  Line {line}: {text}"
            frame = frame.f_back
        return clash


def _functions_of(module, path, names):
    """The named functions of the module, each once in the order first named,
    or else every function that the file defines with `def` at top level, in
    the order of the file (`defined_functions`): a definition that the
    compiler refuses is among them, and compiling it says why."""
    defined = {definition.name: definition for definition in defined_functions(module)}
    for name in names:
        if name not in defined:
            raise _UsageError(f"model file '{path}' defines no top-level function '{name}'")
    if not defined:
        raise _UsageError(f"model file '{path}' defines no function to compile")
    if not names:
        return list(defined.values())
    return [defined[name] for name in dict.fromkeys(names)]


def _compile_error_text(error):
    """The message of a compile error followed by its notes, one per line."""
    message = error.args[0] if isinstance(error, KeyError) and error.args else str(error)
    return "\n".join([message, *getattr(error, "__notes__", ())])


if __name__ == "__main__":
    sys.exit(main())
