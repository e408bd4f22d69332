"""Model source texts that the tests of more than one subsystem compile."""

# Classes that only a callee's signature names: the roots' own signatures name
# none of them, so each is met first when its callee is registered.
CALLEE_CLASSES = """
from dataclasses import dataclass

from tarnivex.modelling import deep_hash


@dataclass
class Quote:
    price: float


@dataclass
class Supplier:
    base: float

    def quote(self, qty: int) -> Quote:
        return Quote(self.base * qty)


def order_price(base: float, qty: int) -> float:
    q = Supplier(base).quote(qty)
    return q.price


@dataclass
class Plan:
    cost: float


def make(c: float) -> Plan:
    return Plan(c * 2.0)


def use(c: float) -> float:
    return make(c).cost


@dataclass
class Node:
    value: int
    next: Node | None = None


def chain(a: int, b: int) -> Node:
    return Node(a, Node(b))


def same(a: int, b: int) -> bool:
    return chain(a, b) == chain(b, a)


def digest(a: int, b: int) -> int:
    return deep_hash(chain(a, b))
"""
