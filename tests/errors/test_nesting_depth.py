"""Deeply nested code: the compiler follows a syntax tree only to a bounded
depth and refuses a deeper one with a located error, whether the tree comes
from source that the host accepts or is built by hand far beyond what the
host's parser takes. Nothing may overflow the native stack or escape as a
RecursionError."""

import ast
import re
import threading

import pytest

from support.compiling import Program, compile_model
from support.executing import execute

NESTED_TOO_DEEPLY = (
    "Code is nested too deeply to compile (at most 1000 levels of blocks and subexpressions, "
    "fewer where the stack is small). Split long expressions into parts assigned to local "
    "variables, and move deep blocks or long elif chains into functions of their own.")

NODE = """
from dataclasses import dataclass
from typing import Protocol

from tarnivex.modelling import implements


class HasNext(Protocol):
    next: "Node | None"


@dataclass
class Node:
    next: "Node | None"
    value: int


@dataclass
class Holder:
    node: Node


def g(x: int) -> int:
    return x

"""


def nested_blocks(header, depth, innermost):
    lines = [f"{'    ' * (level + 1)}{header(level)}:" for level in range(depth)]
    return "\n".join([*lines, "    " * (depth + 1) + innermost])


# Each source as deep as the host's parser and compiler take it (nested
# brackets stop at 200 levels, indented blocks at 100, loops at 20, unary
# operators, conditional expressions and elif chains near 6,000).
COMPILED = {
    "calls": "def f(x: int) -> int:\n    return " + "g(" * 190 + "x" + ")" * 190,
    "lists": ("def f() -> " + "list[" * 190 + "int" + "]" * 190 + ":\n    return "
              + "[" * 190 + "1" + "]" * 190),
    "if blocks": ("def f(c: bool) -> int:\n"
                  + nested_blocks(lambda level: "if c", 98, "return 1") + "\n    return 0"),
    "while blocks": ("def f(c: bool) -> int:\n"
                     + nested_blocks(lambda level: "while c", 20, "break") + "\n    return 0"),
    "for blocks": ("def f(n: int) -> int:\n"
                   + nested_blocks(lambda level: f"for i{level} in range(n)", 20, "pass")
                   + "\n    return 0"),
    "flat and": "def f(c: bool) -> bool:\n    return " + " and ".join(["c"] * 50_000),
    "many statements": "def f(x: int) -> int:\n    y = 0\n" + "    y = y + x\n" * 20_000
                       + "    return y",
}

REFUSED = {
    "a 20,000-term sum": ("def f(x: int) -> int:\n    return " + " + ".join(["x"] * 20_000), 2),
    "conditional expressions": (
        "def f(c: bool) -> int:\n    return " + " if c else ".join(["1"] * 5_000), 2),
    "unary minus": ("def f(x: int) -> int:\n    return " + "-" * 5_000 + "x", 2),
    "not": ("def f(c: bool) -> bool:\n    return " + "not " * 5_000 + "c", 2),
    "subscripts": ("def f(x: list[int]) -> int:\n    return x" + "[0]" * 20_000, 2),
    "field reads": ("def f(x: Node) -> int:\n    return x" + ".next" * 20_000 + ".value", 2),
    "a field store": ("def f(x: Node) -> None:\n    x" + ".next" * 20_000 + ".value = 1", 2),
    "an augmented element": ("def f(x: list[int]) -> None:\n    x" + "[0]" * 20_000 + " += 1",
                             2),
    "an elif chain": ("def f(c: bool) -> int:\n    if c:\n        return 0\n"
                      + "    elif c:\n        return 1\n" * 5_000 + "    return 2", None),
}


@pytest.mark.parametrize("source", COMPILED.values(), ids=COMPILED)
def test_nesting_within_the_bound_compiles(source):
    program = compile_model(NODE + source, "f")
    assert "f" in program.compiled_functions()[0]


@pytest.mark.parametrize(("source", "line"), REFUSED.values(), ids=REFUSED)
def test_nesting_beyond_the_bound_is_refused_at_its_line(source, line):
    """`line` is None where the level at which the refusal comes depends on the
    build's frame sizes (an elif chain is refused at one of its branches)."""
    with pytest.raises(ValueError) as caught:
        compile_model(NODE + source, "f")
    at_line = r"\d+" if line is None else str(line)
    heading = rf"In function 'f' \(model\.py\), line {at_line}: "
    assert re.match(heading + re.escape(NESTED_TOO_DEEPLY), str(caught.value))


def test_a_local_annotation_too_deep_for_the_host_printer_is_refused_at_its_statement():
    source = "def f() -> int:\n    x: " + " | ".join(["int"] * 3_000) + " = 1\n    return x"
    with pytest.raises(ValueError) as caught:
        compile_model(source, "f")
    assert str(caught.value).startswith(
        "In function 'f' (model.py), line 2: Invalid type annotation: Type annotation is nested "
        "too deeply to read. Give a part of it a name with a type alias at module level.")


ANNOTATION_TOO_DEEP = ("Type annotation is nested too deeply: more than 256 levels of list. Use "
                       "fewer levels or a dataclass for the inner structure.")


@pytest.mark.parametrize("levels", [300, 100_000])
@pytest.mark.parametrize("where, line, heading", [
    ("local", 2, "Invalid type annotation: "),
    ("parameter", 1, ""),
])
def test_an_alias_nested_by_a_program_is_refused_at_its_annotation(levels, where, line,
                                                                    heading):
    alias = f"T = int\nfor _ in range({levels}):\n    T = list[T]\n\n\n"
    function = {"local": "def f() -> int:\n    x: T = []\n    return 1",
                "parameter": "def f(x: T) -> int:\n    return 1"}[where]
    with pytest.raises(ValueError) as caught:
        compile_model(alias + function, "f")
    texts = [str(caught.value), *caught.value.__notes__]
    assert any(text.startswith(f"In function 'f' (model.py), line {line}: ") for text in texts)
    if where == "local" or levels == 300:
        assert heading + ANNOTATION_TOO_DEEP in str(caught.value)
    else:
        # The host's own reading of the hints gives up first.
        assert "maximum recursion depth exceeded" in str(caught.value)


LINK = """
@dataclass
class Link:
    link: "Link"
    end: Node


"""


def test_implements_over_a_long_field_chain_reads_its_declared_type():
    # Only the chain's end is a Node: a Link has no `next`. (A chain that ended
    # in a field that may be None would be refused: None has no `next`.)
    chain = ".link" * 900 + ".end"
    source = NODE + LINK + (f"def f(x: Link) -> int:\n    if implements(x{chain}, HasNext):\n"
                            "        return 1\n    return 0")
    assert execute(Program().compile(source, entry="f"), None) == 1


# Trees built by hand, beyond anything the host's parser accepts.

def locate(tree, line=2):
    """Gives every node without a position the position of the function's
    `return` line, without the host's recursive helpers."""
    pending = [tree]
    while pending:
        node = pending.pop()
        for name, value in (("lineno", line), ("end_lineno", line), ("col_offset", 4),
                            ("end_col_offset", 5)):
            if name in node._attributes and not hasattr(node, name):
                setattr(node, name, value)
        pending.extend(ast.iter_child_nodes(node))


def chain(depth, leaf, wrap):
    node = leaf
    for _ in range(depth):
        node = wrap(node)
    return node


def name(identifier):
    return ast.Name(identifier, ast.Load())


HAND_BUILT = {
    "sum": lambda: chain(100_000, ast.Constant(1),
                         lambda e: ast.BinOp(e, ast.Add(), ast.Constant(1))),
    "conditional": lambda: chain(100_000, ast.Constant(1),
                                 lambda e: ast.IfExp(name("c"), ast.Constant(1), e)),
    "call": lambda: chain(100_000, ast.Constant(1),
                          lambda e: ast.Call(name("g"), [e], [])),
    "list": lambda: chain(100_000, ast.List([], ast.Load()), lambda e: ast.List([e], ast.Load())),
    "and": lambda: chain(100_000, name("c"), lambda e: ast.BoolOp(ast.And(), [name("c"), e])),
}


@pytest.mark.parametrize("build", HAND_BUILT.values(), ids=HAND_BUILT)
def test_hand_built_expression_beyond_the_host_parser_is_refused(build):
    def edit(func):
        func.body[0].value = build()
        locate(func)

    source = NODE + "def f(c: bool) -> int:\n    return 0\n"
    with pytest.raises(ValueError) as caught:
        Program().compile(source, edit=edit, entry="f")
    assert NESTED_TOO_DEEPLY in str(caught.value)


@pytest.mark.parametrize("statement", ["if", "while"])
def test_hand_built_blocks_beyond_the_host_parser_are_refused(statement):
    make = {"if": lambda body: ast.If(name("c"), body, []),
            "while": lambda body: ast.While(name("c"), body, [])}[statement]

    def edit(func):
        body = [ast.Pass()]
        for _ in range(100_000):
            body = [make(body)]
        func.body[:0] = body
        locate(func)

    with pytest.raises(ValueError) as caught:
        Program().compile("def f(c: bool) -> int:\n    return 0\n", edit=edit)
    assert NESTED_TOO_DEEPLY in str(caught.value)


def test_a_thread_with_a_small_stack_gets_the_refusal_before_the_bound():
    source = NODE + "def f(x: int) -> int:\n    return " + "g(" * 190 + "x" + ")" * 190
    outcome = []

    def compile_in_thread():
        try:
            compile_model(source, "f")
        except ValueError as error:
            outcome.append(str(error))

    previous = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=compile_in_thread)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome[0].startswith(f"In function 'f' (model.py), line 2: {NESTED_TOO_DEEPLY}")
