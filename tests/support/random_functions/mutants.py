"""Mutants of the example models: each a model with a few random changes, to
reach the compilers that the examples use.
"""

import ast
import pathlib


EXAMPLES = pathlib.Path(__file__).resolve().parents[3] / "examples"

_OPERATORS = [ast.Add, ast.Sub, ast.Mult, ast.Div, ast.FloorDiv, ast.Mod, ast.Pow, ast.BitOr]
_COMPARISONS = [ast.Lt, ast.LtE, ast.Gt, ast.GtE, ast.Eq, ast.NotEq, ast.Is, ast.IsNot, ast.In,
                ast.NotIn]
_CONSTANTS = [0, 1, -1, 2.5, 0.0, True, False, None, "text", 10**20]


def _mutate_once(tree, rng):
    """Changes one randomly chosen place of the tree in place, keeping it a
    tree that the host can print as source."""
    nodes = list(ast.walk(tree))
    names = sorted({n.id for n in nodes if isinstance(n, ast.Name)})
    attributes = sorted({n.attr for n in nodes if isinstance(n, ast.Attribute)})
    node = rng.choice(nodes)
    if isinstance(node, ast.Constant) and not isinstance(node.value, str):
        node.value = rng.choice(_CONSTANTS)
    elif isinstance(node, ast.BinOp):
        node.op = rng.choice(_OPERATORS)()
    elif isinstance(node, ast.Compare):
        node.ops = [rng.choice(_COMPARISONS)() for _ in node.ops]
    elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and names:
        node.id = rng.choice(names)
    elif isinstance(node, ast.Attribute) and attributes:
        node.attr = rng.choice(attributes)
    elif isinstance(node, ast.BoolOp):
        node.op = rng.choice([ast.And, ast.Or])()
    elif isinstance(node, ast.Call) and node.args:
        if rng.random() < 0.5:
            node.args.pop(rng.randrange(len(node.args)))
        else:
            node.args.append(rng.choice(node.args))
    else:
        bodies = [n for n in nodes if isinstance(getattr(n, "body", None), list)
                  and len(n.body) > 1 and not isinstance(n, ast.Module)]
        if bodies:
            body = rng.choice(bodies).body
            index = rng.randrange(len(body))
            if rng.random() < 0.5:
                body.pop(index)
            else:
                body.insert(rng.randrange(len(body)), body[index])


def random_mutant(rng):
    """The source of one of the example models with a few random changes (a
    constant, an operator, a name, an argument, a statement)."""
    path = rng.choice(sorted(EXAMPLES.glob("*.py")))
    tree = ast.parse(path.read_text())
    tree.body = [node for node in tree.body
                 if not (isinstance(node, ast.If) and "__main__" in ast.unparse(node.test))]
    for _ in range(rng.randint(1, 3)):
        _mutate_once(tree, rng)
    return ast.unparse(tree) + "\n"
