"""The compile-time `implements(x, P)` test of if statements: only the branch
that the declared type of `x` selects is compiled, and every misuse of the
test is refused at its node."""

import pytest

from support.compiling import compile_directly, compile_function
from support.records import INT, T

MODEL = '''
from dataclasses import dataclass
from typing import Protocol
from tarnivex.modelling import implements
from tarnivex.modelling import implements as conforms_to


class Pricing(Protocol):
    def price(self) -> float: ...


class Ordering(Protocol):
    def order(self) -> int: ...


class Plain:
    pass


@dataclass
class Flat:
    rate: float

    def price(self) -> float:
        return self.rate


@dataclass
class Shop:
    policy: Flat
    count: int
    backup: Flat | None = None
    link: "Shop | None" = None


'''


def compile_model(function):
    return compile_function(MODEL + function)


@pytest.mark.parametrize("condition, taken", [
    ("implements(shop.policy, Pricing)", "body"),
    ("conforms_to(shop.policy, Pricing)", "body"),
    ("implements(shop.policy, Ordering)", "else"),
    ("not implements(shop.policy, Pricing)", "else"),
    ("not implements(shop.policy, Ordering)", "body"),
])
def test_only_the_selected_branch_is_compiled(condition, taken):
    # The branch not taken names things that exist nowhere.
    body = "return n" if taken == "body" else "return shop.policy.nothing(undefined)"
    orelse = "return shop.count" if taken == "else" else "return undefined_name"
    compiled = compile_model(f"""
def f(shop: Shop, n: int) -> int:
    if {condition}:
        {body}
    else:
        {orelse}
""")
    if taken == "body":
        assert compiled.ops() == {"entry": ["RETURN"], "block1": []}
        assert compiled.only("RETURN")["temps"] == [1]
    else:
        # Statements after a branch that returned get a block of their own.
        assert compiled.ops() == {"entry": ["LOAD_FIELD", "RETURN"], "block1": []}


def test_a_test_that_selects_a_missing_else_compiles_nothing():
    compiled = compile_model("""
def f(shop: Shop, c: bool):
    if not implements(shop.policy, Pricing):
        pass
    if c:
        pass
""")
    assert compiled.ops() == {"entry": ["JUMP_IF_FALSE"], "if1": [], "after_if1": ["RETURN"]}


def test_a_test_in_an_elif_is_decided_inside_the_else_block():
    compiled = compile_model("""
def f(shop: Shop, c: bool, n: int) -> int:
    if c:
        return 0
    elif implements(shop, Ordering):
        return shop.order()
    else:
        return n
""")
    assert compiled.ops() == {
        "entry": ["JUMP_IF_FALSE"], "if1": ["LOAD_CONST", "RETURN"], "else1": ["RETURN"],
        "block1": [], "after_if1": [],
    }


def test_a_variable_is_judged_by_its_declared_type():
    compiled = compile_model("""
def f(shop: Shop) -> int:
    policy = shop.policy
    if implements(policy, Ordering):
        return policy.order()
    return 7
""")
    assert [op for ops in compiled.ops().values() for op in ops].count("RETURN") == 1


COMPOSED = (
    "implements() may only be used as the ENTIRE condition of an if/else statement (optionally "
    "negated with 'not') — it is a compile-time constant and cannot be composed with and/or or "
    "other expressions"
)


@pytest.mark.parametrize("condition, message", [
    ("implements(shop.policy, Pricing) and n > 0", COMPOSED),
    ("implements(shop.policy, Pricing) == True", COMPOSED),
    ("not not implements(shop.policy, Pricing)", COMPOSED),
    ("implements(shop.policy, proto=Pricing)",
     "implements() does not support keyword arguments"),
    ("implements(shop.policy)",
     "implements() expects 2 arguments (obj, Protocol), got 1"),
    ("implements(shop, shop, Pricing)",
     "implements() expects 2 arguments (obj, Protocol), got 3"),
    ("implements(stock, Pricing)", "implements(): unknown variable 'stock'"),
    ("implements(n, Pricing)",
     "implements(): 'n' must be a user object (got Int/ list_level=0)"),
    ("implements(shops, Pricing)",
     "implements(): 'shops' must be a user object (got Object/Shop list_level=1)"),
    ("implements(shops[0].policy, Pricing)",
     "the first argument of implements() must be a variable, parameter, or attribute chain "
     "(e.g. `policy` or `self.policy`) — its DECLARED type selects the branch at compile time, "
     "so expressions that would need evaluating (calls, subscripts, ...) are not allowed"),
    ("implements(shop.count.digits, Pricing)",
     "implements(): 'shop.count' is not a user object — cannot look up field 'digits' on it"),
    ("implements(shop.owner, Pricing)",
     "implements(): class 'Shop' has no field 'owner'"),
    ("implements(shop, 'Pricing')",
     "the second argument of implements() must be a Protocol class referenced by name (e.g. "
     "ContextPolicyProtocol)"),
    ("implements(shop, Missing)",
     "implements(): cannot resolve 'Missing' in the module of 'f'"),
])
def test_refusals(condition, message):
    function = f"""
def f(shop: Shop, shops: list[Shop], n: int) -> int:
    if {condition}:
        return 1
    return 0
"""
    with pytest.raises(ValueError) as caught:
        compile_model(function)
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line 2: {message}"


NESTING = ("Write an if statement for each part of the condition, each in the body of the one "
           "before, in the order of the operands: like 'and', the nesting runs a part only where "
           "the parts before it held. {} (an else branch goes with each of them).")


@pytest.mark.parametrize("condition, note", [
    # Each test is a part of its own, and the operands between tests one
    # part, in parentheses where 'and' would bind them otherwise.
    ("n > 0 and (n < 3 or n > 9) and not implements(shop, Pricing) and shop.count > n "
     "and implements(shop.policy, Pricing)",
     NESTING.format("'if n > 0 and (n < 3 or n > 9):' and, in its body, 'if not "
                    "implements(shop, Pricing):' and, in its body, 'if shop.count > n:' and, in "
                    "its body, 'if implements(shop.policy, Pricing):'")),
    ("implements(shop, Pricing) or n > 0",
     "Decide implements() in an if statement of its own, and the rest of the condition in an "
     "if statement around it or in its branches."),
])
def test_a_composed_test_is_told_the_nesting_that_keeps_the_operands_order(condition, note):
    with pytest.raises(ValueError) as caught:
        compile_model(f"""
def f(shop: Shop, n: int) -> int:
    if {condition}:
        return 1
    return 0
""")
    assert caught.value.__notes__[0] == note


@pytest.mark.parametrize("subject, message", [
    ("plain.x", "implements(): class 'Plain' of 'plain' is not registered"),
    ("plain", "implements(): cannot resolve class 'Plain' of 'plain' to a registered class object"),
])
def test_an_object_of_a_class_outside_the_registry_is_refused(subject, message):
    # The front end refuses a parameter of a class that is no dataclass, so
    # only a signature made by hand gives the body such an object.
    function = f"""
def f(plain: Plain) -> int:
    if implements({subject}, Pricing):
        return 1
    return 0
"""
    with pytest.raises(ValueError) as caught:
        compile_directly(MODEL + function, inputs=[T("Object", "Plain")], outputs=[INT])
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line 2: {message}"


def test_a_protocol_that_conforms_refuses_is_reported_with_its_error_as_cause():
    with pytest.raises(ValueError) as caught:
        compile_model("""
def f(shop: Shop) -> int:
    if implements(shop, Flat):
        return 1
    return 0
""")
    first = str(caught.value).splitlines()[0]
    assert first.endswith(f": implements(): {caught.value.__cause__}")
    assert isinstance(caught.value.__cause__, TypeError)
    assert "is not a protocol class" in str(caught.value.__cause__)


def optional_refusal(subject, declared, protocol, none_does, class_does):
    does = {True: "does", False: "does not"}
    if "." in subject:
        guard = (f"Read it into a variable and test that where it cannot be None: 'held = "
                 f"{subject}', then 'if held is not None:' around the test.")
    else:
        guard = (f"Test it where it cannot be None: inside 'if {subject} is not None:', after "
                 f"'if {subject} is None:' whose body returns, or after 'assert {subject} is "
                 "not None'.")
    return (
        f"implements(): '{subject}' may be None (declared {declared}), and for None the test "
        f"decides otherwise: plain Python asks about type(None), which {does[none_does]} "
        f"conform to '{protocol}', while 'Flat' {does[class_does]}. {guard}")


@pytest.mark.parametrize("subject, protocol, none_does", [
    ("maybe", "Pricing", False),
    ("shop.backup", "Pricing", False),
    ("maybe", "Truthy", True),
])
def test_a_value_that_may_be_none_is_refused_where_none_decides_otherwise(
        subject, protocol, none_does):
    # Plain Python decides for the class of the value it holds: type(None).
    # The variable that the words name is one that the function does not use.
    function = f"""
class Truthy(Protocol):
    def __bool__(self) -> bool: ...


def f(shop: Shop, maybe: Flat | None, value: int) -> int:
    if implements({subject}, {protocol}):
        return 1
    return 0
"""
    with pytest.raises(ValueError) as caught:
        compile_model(function)
    assert str(caught.value).splitlines()[:3] == [
        "In function 'f' (model.py), line 2: "
        + optional_refusal(subject, "Object(Flat?)", protocol, none_does, not none_does),
        "  Line 1: def f(shop: Shop, maybe: Flat | None, value: int) -> int:",
        f"  Line 2:     if implements({subject}, {protocol}):",
    ]


AGREEING = MODEL + """

class Anything(Protocol):
    pass


def rate(present: bool) -> float:
    m: Flat | None = None
    if present:
        m = Flat(2.0)
    if implements(m, Ordering):
        return 2.0
    if implements(m, Anything):
        return 1.0
    return 0.0


def narrowed(present: bool) -> float:
    m: Flat | None = None
    if present:
        m = Flat(2.0)
    if m is not None:
        flat: Flat = m
        if implements(flat, Pricing):
            return flat.price()
    return 0.0
"""


@pytest.mark.parametrize("name", ["rate", "narrowed"])
@pytest.mark.parametrize("present", [False, True])
def test_a_value_that_may_be_none_is_tested_where_both_decisions_agree(models, name, present):
    models.load(AGREEING).check(name, present)


GUARDED = MODEL + """

def make(rate: float) -> Flat:
    return Flat(rate)


def maybe(rate: float) -> Flat | None:
    return Flat(rate) if rate > 0 else None


def inside_a_guard(rate: float) -> float:
    m = maybe(rate)
    if m is not None:
        if implements(m, Pricing):
            return m.price()
    return 0.0


def in_the_else_of_is_none(rate: float) -> float:
    m = maybe(rate)
    if m is None:
        return -1.0
    else:
        if implements(m, Pricing):
            return m.price()
    return 0.0


def after_an_early_return(rate: float) -> float:
    m = maybe(rate)
    if m is None:
        return -1.0
    if implements(m, Pricing):
        return m.price()
    return 0.0


def after_an_assert(rate: float) -> float:
    m = maybe(abs(rate) + 1.0)
    assert m is not None, "a flat rate"
    if implements(m, Pricing):
        return m.price()
    return 0.0


def after_a_fallback(rate: float) -> float:
    m = maybe(rate)
    if m is None:
        m = make(1.0)
    if implements(m, Pricing):
        return m.price()
    return 0.0


def continue_in_a_loop(rate: float) -> float:
    total = 0.0
    for k in range(3):
        m = maybe(rate - k)
        if m is None:
            continue
        if implements(m, Pricing):
            total += m.price()
    return total


def break_in_a_loop(rate: float) -> float:
    m: Flat | None = None
    r = rate
    while True:
        m = maybe(r)
        if m is not None:
            break
        r += 1.0
    if implements(m, Pricing):
        return m.price()
    return 0.0


def while_not_none(rate: float) -> float:
    m = maybe(rate)
    total = 0.0
    while m is not None:
        if implements(m, Pricing):
            total += m.price()
        m = maybe(m.rate - 1.0)
    return total


def combined_conditions(rate: float, given: Flat | None) -> float:
    total = 0.0
    if given is not None and rate > 0:
        if implements(given, Pricing):
            total += given.price()
    if not (given is None or rate > 5):
        if implements(given, Pricing):
            total += given.price()
    if given:
        if implements(given, Pricing):
            total += given.price()
    return total
"""


@pytest.mark.parametrize("name", ["inside_a_guard", "in_the_else_of_is_none",
                                  "after_an_early_return", "after_an_assert",
                                  "after_a_fallback", "continue_in_a_loop", "break_in_a_loop",
                                  "while_not_none"])
@pytest.mark.parametrize("rate", [-1.0, 2.5])
def test_a_value_that_may_be_none_is_tested_where_none_cannot_reach_it(models, name, rate):
    models.load(GUARDED).check(name, rate)


@pytest.mark.parametrize("rate", [-1.0, 2.5, 7.0])
@pytest.mark.parametrize("given", [None, 1.5])
def test_guards_combined_with_not_and_or(models, rate, given):
    model = models.load(GUARDED)
    model.check("combined_conditions", rate, None if given is None else model.module.Flat(given))


@pytest.mark.parametrize("body, line", [
    # None again after the guard.
    ("m = given\nif m is not None:\n    m = maybe(rate)\n    if implements(m, Pricing):\n"
     "        return 1.0", 5),
    # The next iteration comes back with what the loop wrote.
    ("m = given\nif m is None:\n    return 0.0\nfor k in range(2):\n"
     "    if implements(m, Pricing):\n        return 1.0\n    m = maybe(rate)", 6),
    # A guard on one path only.
    ("m = given\nif rate > 0:\n    assert m is not None, 'set'\nif implements(m, Pricing):\n"
     "    return 1.0", 5),
    ("m = given\nif m is not None or rate > 0:\n    if implements(m, Pricing):\n"
     "        return 1.0", 4),
    ("m = given\nwhile m is not None:\n    m = maybe(rate)\nif implements(m, Pricing):\n"
     "    return 1.0", 5),
])
def test_a_value_that_none_can_still_reach_is_refused(body, line):
    function = ("def f(rate: float, given: Flat | None) -> float:\n"
                + "".join(f"    {text}\n" for text in body.splitlines()) + "    return 0.0\n"
                "\n\ndef maybe(rate: float) -> Flat | None:\n    return None\n")
    with pytest.raises(ValueError) as caught:
        compile_model(function)
    assert str(caught.value).splitlines()[0] == (
        f"In function 'f' (model.py), line {line}: "
        + optional_refusal("m", "Object(Flat?)", "Pricing", False, True))


@pytest.mark.parametrize("body, line, base, declared, guard", [
    ("m = given\nif implements(m.policy, Pricing):\n    return 1", 3, "m", "Object(Shop?)",
     "Test it where 'm' cannot be None: inside 'if m is not None:', after 'if m is None:' whose "
     "body returns, or after 'assert m is not None'."),
    ("if implements(shop.link.policy, Pricing):\n    return 1", 2, "shop.link", "Object(Shop?)",
     "Read 'shop.link' into a variable and test it where that cannot be None: 'value = "
     "shop.link', then 'if value is not None:' around a test of the chain from 'value'."),
    # The variable that the words name is one that the function does not use.
    ("value = 2\nif implements(shop.link.policy, Pricing):\n    return value", 3, "shop.link",
     "Object(Shop?)",
     "Read 'shop.link' into a variable and test it where that cannot be None: 'held = "
     "shop.link', then 'if held is not None:' around a test of the chain from 'held'."),
])
def test_a_field_chain_read_from_a_value_that_may_be_none_is_refused(body, line, base, declared,
                                                                     guard):
    # Plain Python reads the chain to call the test and fails on None.
    function = ("def f(shop: Shop, given: Shop | None) -> int:\n"
                + "".join(f"    {text}\n" for text in body.splitlines()) + "    return 0\n")
    with pytest.raises(ValueError) as caught:
        compile_model(function)
    chain = f"{base}.policy"
    assert str(caught.value).splitlines()[0] == (
        f"In function 'f' (model.py), line {line}: implements(): '{base}' may be None (declared "
        f"{declared}), and plain Python fails reading '{chain}' from None (AttributeError), while "
        f"the compiled test reads nothing. {guard}")


@pytest.mark.parametrize("body", [
    "m = given\nif m is not None:\n    if implements(m.policy, Pricing):\n        return 1",
    "value = shop.link\nif value is not None:\n    if implements(value.policy, Pricing):\n"
    "        return 1",
])
def test_a_field_chain_read_where_its_base_holds_an_object_is_decided(body):
    compile_model("def f(shop: Shop, given: Shop | None) -> int:\n"
                  + "".join(f"    {text}\n" for text in body.splitlines()) + "    return 0\n")
