"""Moving a function's code into helpers by a transform of the module's
syntax tree, as a modeller tidies a model, for the property that moving code
into a helper never turns a refusal into a compile, nor a compile into a
refusal.

A lift (`LIFTS`) takes one function of a module (the one a refusal names, or
the root of a row that compiles) and moves into helpers of the module:

- `read`: a statement that looks at values (the refused statement, or every
  such statement of a function that compiles) into a helper that takes the
  function's values that the statement reads and hands back those it binds;
- `dispatch`: every world call made as a statement (its result unused) into
  a helper that makes it and leaves it pending;
- `factory`: every construction of a world object into a factory helper that
  builds it and hands it back.

Each helper is passed its values as they are (`direct`), or through a
container (`WRAPS`): a bundle (a dataclass of Final fields) that holds them,
a const list of each, a chain of nine holders, or the first component of a
yard of 20, 24 or 40 components of distinct classes, whose other components
the helper reads through a reader of its own (a helper whose own code is
short while what its callee brings is large, as a thin wrapper's is); the
helper takes them out first. The helpers' parameters are typed by what the
function's variables are declared as, else by the values they hold when the
function runs as plain Python (`observe`), the way the modeller would type
them.

`sites` says, from the syntax alone, what a lift would move, so that a row
where it moves nothing is left out when the cases are collected; `lift`
writes the lifted module and the lines where a refusal of the lifted code
may stand (`Lifted.lines`).
"""

import ast
import copy
import dataclasses
import enum
import sys
import textwrap
import types
import typing

import numpy

from tarnivex import modelling

LIFTS = ("read", "dispatch", "factory")
# The yards, by their number of components. A summary of places is bounded
# by a budget that grows with the function's code; a yard's reader brings
# the helper three places a component (the component and the two objects it
# reads in it), far more than the helper's own few lines would allot.
COMPONENTS = {f"{count} components": count for count in (20, 24, 40)}
WRAPS = ("direct", "bundle", "const list", "nested", *COMPONENTS)

# The holders between a nested helper's parameter and the values it is
# passed: a chain deeper than the eight classes past which parts were made
# one before summaries were bounded by a budget. The helper walks down the
# chain in its own code, so its budget grows with the chain.
NESTING = 9

# What every lifted module imports, for the helpers' annotations.
_HEADER = """\
from dataclasses import dataclass
from typing import Final

import numpy as np

from tarnivex.modelling import Array1D, Array2D, Array3D, ConstList, Generator
"""

# Statements that a read lift moves.
_SIMPLE = (ast.Assign, ast.AugAssign, ast.AnnAssign, ast.Expr, ast.Return)


class CannotLift(Exception):
    """The lift needs what the run of the function did not show: the type of
    a value it never held."""


# ---- The module's world classes -------------------------------------------------------------

class _World:
    """What the module's syntax says of its world classes: their names, the
    names of their methods, the methods of its other classes, the module
    names bound to a world method, and whether a world class has container
    methods (whose calls are subscripts and `len`)."""

    def __init__(self, tree):
        self.classes = set()
        self.methods = set()
        other_methods = set()
        self.containers = False
        for node in tree.body:
            if not isinstance(node, ast.ClassDef):
                continue
            names = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            if any(_decorator_name(d) == "separate_world_class" for d in node.decorator_list):
                self.classes.add(node.name)
                self.methods |= names
                self.containers |= bool(names & {"__getitem__", "__setitem__", "__len__"})
            else:
                other_methods |= names
        # A method name that other classes define too is a world call only
        # where it surely is one.
        self.ambiguous = self.methods & other_methods
        self.aliases = {target.id for node in tree.body if isinstance(node, ast.Assign)
                        for target in node.targets if isinstance(target, ast.Name)
                        and isinstance(node.value, ast.Attribute)
                        and isinstance(node.value.value, ast.Name)
                        and node.value.value.id in self.classes}

    def constructs(self, node):
        return (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                and node.func.id in self.classes)

    def calls(self, node, surely=False):
        """Whether `node` is a call of a world method (with `surely`, one no
        other class's method of that name could be)."""
        if not isinstance(node, ast.Call):
            return False
        func = node.func
        if isinstance(func, ast.Name):
            return func.id in self.aliases
        if not isinstance(func, ast.Attribute):
            return False
        if isinstance(func.value, ast.Name) and func.value.id in self.classes:
            return True
        return func.attr in self.methods and not (surely and func.attr in self.ambiguous)

    def touches_by_call(self, statement):
        """Whether `statement` makes a world call, or may (a subscript or
        `len` where a world class has container methods)."""
        for node in _walk(statement):
            if self.calls(node):
                return True
            if self.containers and (isinstance(node, ast.Subscript) or (
                    isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                    and node.func.id == "len")):
                return True
        return False


def _decorator_name(node):
    node = node.func if isinstance(node, ast.Call) else node
    return node.attr if isinstance(node, ast.Attribute) else getattr(node, "id", None)


# ---- Walking one function ------------------------------------------------------------------

def _walk(node):
    """The nodes of `node`, not those of the functions, lambdas and classes
    defined in it."""
    yield node
    for child in ast.iter_child_nodes(node):
        if not isinstance(child, (ast.FunctionDef, ast.Lambda, ast.ClassDef)):
            yield from _walk(child)


def _own(statement):
    """The nodes of a statement that no statement inside it holds."""
    yield statement
    for child in ast.iter_child_nodes(statement):
        if not isinstance(child, (ast.stmt, ast.Lambda)):
            yield from _own(child)


def function_node(tree, name):
    """The definition of the function `name` of the module (`Class.method`
    for a method)."""
    owner, _, method = name.rpartition(".")
    body = tree.body
    if owner:
        [cls] = [node for node in body if isinstance(node, ast.ClassDef) and node.name == owner]
        body = cls.body
    [found] = [node for node in body if isinstance(node, ast.FunctionDef)
               and node.name == (method or name)]
    return found


def first_line(function):
    """The line of the module where a function's text starts: its first
    decorator, or its `def`."""
    return min([function.lineno, *(d.lineno for d in function.decorator_list)])


def _comprehension_names(node):
    return {target.id for part in _walk(node) if isinstance(part, ast.comprehension)
            for target in ast.walk(part.target) if isinstance(target, ast.Name)}


def _locals(function):
    """The names of the function's own variables: its parameters and what it
    binds outside comprehensions."""
    arguments = function.args
    names = [a.arg for a in [*arguments.posonlyargs, *arguments.args, *arguments.kwonlyargs]]
    inner = _comprehension_names(function)
    names += [node.id for node in _walk(function)
              if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store)
              and node.id not in inner]
    return set(names)


def _read(node, local_names):
    """The function's variables that `node` reads, in order of first
    appearance (the target of an augmented assignment among them)."""
    inner = _comprehension_names(node)
    found = []
    for part in _walk(node):
        if isinstance(part, ast.Name) and part.id in local_names and part.id not in inner and (
                isinstance(part.ctx, ast.Load) or isinstance(node, ast.AugAssign)
                and part is node.target) and part.id not in found:
            found.append(part.id)
    return found


def _bound(statement):
    """The names that a simple statement binds."""
    if isinstance(statement, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
        targets = statement.targets if isinstance(statement, ast.Assign) else [statement.target]
        return [node.id for target in targets for node in ast.walk(target)
                if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store)]
    return []


# ---- What a lift moves ---------------------------------------------------------------------

@dataclasses.dataclass
class _Site:
    """One piece of code a lift moves: a statement (read, dispatch) or a
    constructor call (factory), and the function's values it reads."""

    node: ast.AST
    statement: ast.stmt
    reads: list


def _statements(function):
    return [node for node in _walk(function) if isinstance(node, ast.stmt) and node is not function]


def _sites(tree, name, lift, line=None):
    """The pieces of code of the function `name` that the lift moves; a read
    lift with `line` (of the module) moves only the statement there."""
    function = function_node(tree, name)
    world = _World(tree)
    local_names = _locals(function)
    if lift == "factory":
        # The outermost constructions, outside comprehensions.
        inside = {id(part) for node in _walk(function)
                  if world.constructs(node) or isinstance(node, (
                      ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp))
                  for part in ast.walk(node) if part is not node}
        return [_Site(call, statement, _read(call, local_names))
                for statement in _statements(function) for call in _own(statement)
                if world.constructs(call) and id(call) not in inside]
    found = []
    read_anywhere = _read(function, local_names)
    for statement in _statements(function):
        if not isinstance(statement, _SIMPLE):
            continue
        reads = _read(statement, local_names)
        if lift == "dispatch":
            call = statement.value
            unused = isinstance(statement, ast.Expr) or (
                isinstance(statement, ast.Assign) and len(statement.targets) == 1
                and isinstance(statement.targets[0], ast.Name)
                and statement.targets[0].id not in read_anywhere)
            if unused and world.calls(call, surely=True) and not any(
                    world.calls(part) for part in ast.walk(call) if part is not call):
                found.append(_Site(statement, statement, reads))
            continue
        if line is not None and statement.lineno != line:
            continue
        if (reads and not world.touches_by_call(statement)
                and not any(world.constructs(part) for part in _walk(statement))
                and not (isinstance(statement, ast.Return) and statement.value is None)
                and not (isinstance(statement, ast.AnnAssign) and statement.value is None)):
            found.append(_Site(statement, statement, reads))
    return found


def sites(source, name, lift, line=None):
    """How many pieces of code of the function `name` the lift moves, and how
    many of them read any of the function's values (which a wrapped lift
    passes through its container); a read lift with `line` (counted from the
    function's first line) moves only the statement there."""
    tree = ast.parse(textwrap.dedent(source))
    absolute = None if line is None else first_line(function_node(tree, name)) + line - 1
    found = _sites(tree, name, lift, absolute)
    return len(found), sum(1 for site in found if site.reads)


# ---- The types a run shows -----------------------------------------------------------------

def annotation_of(value, module):
    """The annotation of a value as a model's variable would declare it, or
    None where the value does not show it (an empty list, None)."""
    if isinstance(value, (bool, numpy.bool_)):
        return "bool"
    if isinstance(value, (int, numpy.integer)):
        return "int"
    if isinstance(value, (float, numpy.floating)):
        return "float"
    if isinstance(value, numpy.ndarray):
        return f"Array{value.ndim}D[np.{value.dtype.name}]"
    if isinstance(value, modelling.Generator):
        return "Generator"
    if isinstance(value, numpy.random.Generator):
        return "np.random.Generator"
    if isinstance(value, (list, tuple)):
        parts = [annotation_of(element, module) for element in value[:1 if isinstance(
            value, list) else None]]
        if not parts or None in parts:
            return None
        return f"list[{parts[0]}]" if isinstance(value, list) else f"tuple[{', '.join(parts)}]"
    if (dataclasses.is_dataclass(value) or isinstance(value, enum.Enum)) and getattr(
            module, type(value).__name__, None) is type(value):
        return type(value).__name__
    return None


def observe(module, root, arguments, name):
    """The annotation of each variable of the function `name` (by the values
    it holds while `root` runs as plain Python on each of `arguments`) and
    the lines of the module that its runs reached."""
    owner, _, method = name.rpartition(".")
    code = getattr(getattr(module, owner) if owner else module, method or name).__code__
    types, reached = {}, set()

    def in_the_function(frame, event, _):
        if event == "line":
            reached.add(frame.f_lineno)
        for variable, value in frame.f_locals.items():
            if types.get(variable) is None:
                types[variable] = annotation_of(value, module)
        return in_the_function

    def on_call(frame, event, _):
        return in_the_function if frame.f_code is code else None

    before = sys.gettrace()
    for args in arguments:
        sys.settrace(on_call)
        try:
            getattr(module, root)(*copy.deepcopy(args))
        except Exception:  # noqa: BLE001 - a run that fails still shows what it reached
            pass
        finally:
            sys.settrace(before)
    return types, reached


def sample_arguments(function):
    """Arguments for a function, made from its annotations: lists of three
    elements, numbers that make every world call change what it holds, the
    dataclasses built field by field."""
    hints = typing.get_type_hints(function, include_extras=True)
    names = function.__code__.co_varnames[:function.__code__.co_argcount]
    return tuple(_sample(hints[name]) for name in names)


def _sample(hint, index=0):
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    rank = 1
    if origin is typing.Annotated:
        hint, *extras = args
        rank = next((extra.rank for extra in extras if hasattr(extra, "rank")), 1)
        origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin is numpy.ndarray:
        dtype = numpy.dtype(typing.get_args(args[1])[0])
        number = _sample(float if dtype.kind == "f" else int, index)
        return numpy.full((3,) * rank, number, dtype=dtype)
    if origin is list:
        return [_sample(args[0], i) for i in range(3)]
    if origin in (typing.Union, types.UnionType):
        return _sample(next(arg for arg in args if arg is not type(None)), index)
    if hint is bool:
        return True
    if hint is int:
        return (3, 1, 4)[index % 3]
    if hint is float:
        return (2.5, 0.5, 4.0)[index % 3]
    if hint is modelling.Generator:
        return modelling.default_rng(7)
    if hint is numpy.random.Generator:
        return numpy.random.default_rng(7)
    if isinstance(hint, type) and issubclass(hint, enum.Enum):
        return next(iter(hint))
    if dataclasses.is_dataclass(hint):
        fields = typing.get_type_hints(hint, include_extras=True)
        return hint(*[_sample(fields[f.name], index) for f in dataclasses.fields(hint) if f.init])
    raise TypeError(f"no sample of {hint!r}")


# ---- Writing the lifted module -------------------------------------------------------------

@dataclasses.dataclass
class Lifted:
    """A lifted module: its text, and the places (function, line counted from
    the function's first line) where a refusal of the lifted function's code
    may stand: a statement of the function, or of a helper."""

    source: str
    lines: set
    # The lifted function and the helpers and classes added (but the yards'
    # component classes, alike but for their names), to show.
    shown: str


class _Writer:
    """Writes the helpers of one lift of one function."""

    def __init__(self, tree, name, lift, wrap, types):
        self.function = function_node(tree, name)
        self.lift = lift
        self.wrap = wrap
        self.types = types
        self.declared = self._declared()
        self.parents = {id(child): node for node in ast.walk(self.function)
                        for child in ast.iter_child_nodes(node)}
        self.definitions = []
        self.helpers = []
        # The classes of the yards' components (but the first), shared by the
        # helpers: their definitions, and how many components they serve.
        self.parts = []
        self.part_count = 1

    def _declared(self):
        arguments = self.function.args
        declared = {a.arg: ast.unparse(a.annotation) for a in [
            *arguments.posonlyargs, *arguments.args, *arguments.kwonlyargs] if a.annotation}
        for node in _walk(self.function):
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                declared.setdefault(node.target.id, ast.unparse(node.annotation))
        return declared

    def _narrowed(self, name, node):
        """Whether `node` stands where `name` is known not to be None: in the
        body of an `if name is not None`, or the else of an `if name is None`."""
        child, parent = node, self.parents.get(id(node))
        while parent is not None:
            if isinstance(parent, ast.If):
                for test in ast.walk(parent.test):
                    if isinstance(test, ast.Compare) and isinstance(test.left, ast.Name) and (
                            test.left.id == name):
                        op = type(test.ops[0])
                        if (op is ast.IsNot and child in parent.body
                                or op is ast.Is and child in parent.orelse):
                            return True
            child, parent = parent, self.parents.get(id(parent))
        return False

    def type_of(self, name, node=None):
        declared = self.declared.get(name)
        if declared is not None and not ("None" in declared and node is not None
                                         and self._narrowed(name, node)):
            return declared
        found = self.types.get(name)
        if found is None:
            raise CannotLift(f"the run never showed the type of '{name}'")
        return found

    # ---- Helpers ----------------------------------------------------------------------

    def helper(self, kind, reads, at, body, returns, rebound=()):
        """Defines a helper of `body` (lines of text) that takes the values
        `reads` (through the lift's container; a parameter that `body` binds
        again is copied into a variable first, since parameters are
        read-only) and returns `returns` (an annotation); the text of its
        call."""
        number = len(self.helpers) + 1
        name = f"lifted_{kind}_{number}"
        params = [(read, "lifted_self" if read == "self" else read, self.type_of(read, at))
                  for read in reads]
        wrap = self.wrap if params else "direct"
        if wrap in ("direct", "const list"):
            # A list of lists is no const list: a list is passed as it is.
            signature, unpack, args = [], [], []
            for read, inside, annotation in params:
                listed = wrap == "const list" and not annotation.startswith(("list[", "ConstList["))
                passed = f"lifted_{inside}" if listed or inside in rebound else inside
                signature.append(f"{passed}: ConstList[{annotation}]" if listed
                                 else f"{passed}: {annotation}")
                if passed != inside:
                    unpack.append(f"{inside} = {passed}{'[0]' * listed}")
                args.append(f"[{read}]" if listed else read)
            signature, args = ", ".join(signature), ", ".join(args)
        elif wrap == "bundle":
            cls = f"LiftedBundle{number}"
            self.definitions.append(_dataclass(cls, [(inside, f"Final[{annotation}]")
                                                     for _, inside, annotation in params]))
            signature = f"lifted: {cls}"
            unpack = [f"{inside} = lifted.{inside}" for _, inside, _ in params]
            args = f"{cls}({', '.join(reads)})"
        elif wrap == "nested":
            classes = [f"LiftedNest{number}_{level}" for level in range(NESTING)]
            self.definitions.append(_dataclass(classes[-1], [
                (inside, annotation) for _, inside, annotation in params]))
            for level in range(NESTING - 2, -1, -1):
                self.definitions.append(_dataclass(classes[level],
                                                   [("inner", classes[level + 1])]))
            signature = f"lifted: {classes[0]}"
            path = "lifted" + ".inner" * (NESTING - 1)
            unpack = [f"{inside} = {path}.{inside}" for _, inside, _ in params]
            args = "".join(f"{cls}(" for cls in classes) + ", ".join(reads) + ")" * NESTING
        else:
            signature, unpack, args = self.components(number, COMPONENTS[wrap], params, reads)
        text = (f"def {name}({signature}) -> {returns}:\n"
                + "".join(f"    {line}\n" for line in [*unpack, *body]))
        self.definitions.append(text)
        self.helpers.append(name)
        return f"{name}({args})"

    def components(self, number, count, params, reads):
        """A yard of `count` components of distinct classes, the first of
        which holds the values `reads`; the others, fresh objects of the
        lift's own, are read by a reader of the helper's own before the
        helper takes its values out: the signature, the lines that take the
        values out, and the text of the arguments."""
        for index in range(self.part_count, count):
            self.parts += [
                _dataclass(f"LiftedPartA{index}", [("n", "int")]),
                _dataclass(f"LiftedPartB{index}", [("n", "int")]),
                _dataclass(f"LiftedPart{index}", [("a", f"LiftedPartA{index}"),
                                                  ("b", f"LiftedPartB{index}")])]
        self.part_count = max(self.part_count, count)
        values, yard = f"LiftedValues{number}", f"LiftedYard{number}"
        self.definitions.append(_dataclass(values, [(inside, annotation)
                                                    for _, inside, annotation in params]))
        self.definitions.append(_dataclass(yard, [("d0", values)] + [
            (f"d{index}", f"LiftedPart{index}") for index in range(1, count)]))
        reader = f"lifted_components_{number}"
        self.definitions.append(
            f"def {reader}(lifted: {yard}) -> int:\n    return "
            + " + ".join(f"lifted.d{index}.{field}.n" for index in range(1, count)
                         for field in "ab") + "\n")
        unpack = [f"{reader}(lifted)"] + [f"{inside} = lifted.d0.{inside}"
                                          for _, inside, _ in params]
        args = f"{yard}({values}({', '.join(reads)}), " + ", ".join(
            f"LiftedPart{index}(LiftedPartA{index}({index}), LiftedPartB{index}({index}))"
            for index in range(1, count)) + ")"
        return f"lifted: {yard}", unpack, args

    def lifted_statement(self, site):
        statement = _renamed(site.statement)
        rebound = {"lifted_self" if name == "self" else name for name in _bound(site.statement)}
        bound = _bound(site.statement) if self.lift == "read" else []
        body = ast.unparse(statement).splitlines()
        if isinstance(site.statement, ast.Return):
            returns = ast.unparse(self.function.returns) if self.function.returns else "None"
            return ast.Return(value=ast.parse(self.helper(
                self.lift, site.reads, site.statement, body, returns), mode="eval").body)
        if not bound:
            call = self.helper(self.lift, site.reads, site.statement, body, "None", rebound)
            return ast.parse(call).body[0]
        types = [self.type_of(name) for name in bound]
        returns = types[0] if len(bound) == 1 else f"tuple[{', '.join(types)}]"
        body.append(f"return {', '.join(bound)}")
        call = self.helper(self.lift, site.reads, site.statement, body, returns, rebound)
        if isinstance(site.statement, ast.AnnAssign):
            return ast.parse(f"{bound[0]}: {ast.unparse(site.statement.annotation)} = {call}"
                             ).body[0]
        return ast.parse(f"{', '.join(bound)} = {call}").body[0]

    def factory_call(self, site):
        body = [f"return {ast.unparse(_renamed(site.node))}"]
        call = self.helper("open", site.reads, site.statement, body, site.node.func.id)
        return ast.parse(call, mode="eval").body


def _renamed(node):
    """A copy of `node` with the variable `self` named `lifted_self`, which a
    helper's parameter may take."""
    copied = copy.deepcopy(node)
    for part in ast.walk(copied):
        if isinstance(part, ast.Name) and part.id == "self":
            part.id = "lifted_self"
    return copied


def _dataclass(name, fields):
    return f"@dataclass\nclass {name}:\n" + "".join(f"    {n}: {t}\n" for n, t in fields)


class _Replace(ast.NodeTransformer):
    def __init__(self, replacements):
        self.replacements = replacements

    def generic_visit(self, node):
        found = self.replacements.get(id(node))
        if found is not None:
            return found
        return super().generic_visit(node)


def lift(source, name, lift_kind, wrap, types, reached, line=None):
    """The module `source` with the lift `lift_kind` of the function `name`,
    each helper's values passed `wrap`: a read lift with `line` (counted from
    the function's first line) moves the statement there, one without it
    every statement that reads the function's values and that a run reached
    (`reached`, with the variables' `types`, from `observe`)."""
    tree = ast.parse(textwrap.dedent(source))
    function = function_node(tree, name)
    absolute = None if line is None else first_line(function) + line - 1
    writer = _Writer(tree, name, lift_kind, wrap, types)
    replacements = {}
    for site in _sites(tree, name, lift_kind, absolute):
        if site.reads and site.statement.lineno not in reached and absolute is None:
            continue
        if lift_kind == "factory":
            replacements[id(site.node)] = writer.factory_call(site)
        else:
            replacements[id(site.node)] = writer.lifted_statement(site)
    if not replacements:
        raise CannotLift("no code of the function was reached to move")
    _Replace(replacements).visit(function)
    tree.body[0:0] = ast.parse(_HEADER).body
    tree.body += [node for text in [*writer.parts, *writer.definitions]
                  for node in ast.parse(text).body]
    text = ast.unparse(tree) + "\n"
    reparsed = ast.parse(text)
    places = set()
    for each in [name, *writer.helpers]:
        definition = function_node(reparsed, each)
        places |= {(each, statement.lineno - first_line(definition) + 1)
                   for statement in _statements(definition)}
    shown = "\n\n".join([ast.unparse(function), *writer.definitions])
    return Lifted(text, places, shown)
