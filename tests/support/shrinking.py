"""Shrinks a module that breaks the compiler's contract to a small one that
breaks it the same way, so that a fault found by the random functions
(`tools/fuzz-compiler --shrink`) is reported with a repro a person can read.

`shrink(source, fails_alike)` makes changes anywhere in the module, `f`'s body
first and then the prelude's definitions and methods: runs of statements
deleted (halves of a body, then quarters, down to single statements), then
one at a time a compound statement replaced by its body, an `else` dropped,
an operand of `and`/`or` dropped, a parameter of `f` dropped. It keeps each change after which
`fails_alike(text)` still holds, and goes round again until a round keeps
none (or `attempts` are spent)."""

import ast
import copy

_COMPOUND = (ast.If, ast.For, ast.While, ast.With)


def _statement_lists(tree, first="f"):
    """The path of every statement list in `tree`, those inside the function
    `first` before the others. A path is the steps (field, index) from the
    module to the statement that holds the list, then the list's field."""
    paths = []

    def visit(node, path):
        for field in ("body", "orelse"):
            items = getattr(node, field, None)
            if isinstance(items, list) and items and isinstance(items[0], ast.stmt):
                paths.append((*path, field))
                for index, child in enumerate(items):
                    visit(child, (*path, (field, index)))

    visit(tree, ())
    inside = {index for index, node in enumerate(tree.body)
              if isinstance(node, ast.FunctionDef) and node.name == first}
    return sorted(paths, key=lambda path: not (len(path) > 1 and path[0][1] in inside))


def _statements(tree, path):
    """The statement list at `path`; an empty list where an earlier change
    took it away."""
    node = tree
    try:
        for field, index in path[:-1]:
            node = getattr(node, field)[index]
        return getattr(node, path[-1])
    except (AttributeError, IndexError):
        return []


def _is_empty(items):
    return len(items) == 1 and isinstance(items[0], ast.Pass)


def _replace(items, start, stop, replacement=()):
    items[start:stop] = replacement
    if not items:
        items.append(ast.Pass())


def _edits(tree):
    """Every single change of one statement or operation in `tree`, as
    functions that make it in place; found afresh on each copy, in the same
    order, so that the n-th of a copy is the n-th of the original."""
    for node in ast.walk(tree):
        for field in ("body", "orelse"):
            items = getattr(node, field, None)
            if not (isinstance(items, list) and items and isinstance(items[0], ast.stmt)):
                continue
            for index, statement in enumerate(items):
                if isinstance(statement, _COMPOUND):
                    yield lambda items=items, index=index, body=statement.body: _replace(
                        items, index, index + 1, body)
                if isinstance(statement, _COMPOUND) and getattr(statement, "orelse", None):
                    yield lambda statement=statement: setattr(statement, "orelse", [])
        if isinstance(node, ast.FunctionDef) and node.name == "f":
            for index in range(len(node.args.args)):
                yield lambda parameters=node.args.args, index=index: parameters.pop(index)
        if isinstance(node, ast.BoolOp) and len(node.values) > 1:
            # The host prints an operation of one operand as that operand.
            for index in range(len(node.values)):
                yield lambda values=node.values, index=index: values.pop(index)


def shrink(source, fails_alike, attempts=1500):
    """The smallest module found that `fails_alike`, starting from `source`
    (which should)."""
    tree = ast.parse(source)
    budget = [attempts]

    def attempt(change):
        """Makes `change` on a copy of the tree and keeps the copy if it
        still fails alike."""
        nonlocal tree
        if budget[0] <= 0:
            return False
        budget[0] -= 1
        candidate = copy.deepcopy(tree)
        change(candidate)
        if fails_alike(ast.unparse(ast.fix_missing_locations(candidate)) + "\n"):
            tree = candidate
            return True
        return False

    progress = True
    while progress and budget[0] > 0:
        progress = False
        for path in _statement_lists(tree):
            run = len(_statements(tree, path)) // 2 or 1
            while run >= 1:
                start = 0
                # The list is read afresh: a kept deletion shortens it.
                while start < len(_statements(tree, path)) and budget[0] > 0:
                    if _is_empty(_statements(tree, path)):
                        break
                    if attempt(lambda t: _replace(_statements(t, path), start, start + run)):
                        progress = True
                    else:
                        start += run
                run //= 2
        index = 0
        while budget[0] > 0:
            probe = copy.deepcopy(tree)
            if next((n for n, _ in enumerate(_edits(probe)) if n == index), None) is None:
                break
            if attempt(lambda t: next(e for n, e in enumerate(_edits(t)) if n == index)()):
                progress = True
            else:
                index += 1
    return ast.unparse(tree) + "\n"
