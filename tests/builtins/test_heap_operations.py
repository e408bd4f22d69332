"""`heapq.heapify`, `heapq.heappush` and `heapq.heappop` on typed lists: one
CALL_BI of the heap built-in for the list's element shape."""

import pytest

from support.builtin_calls import builtin_calls, compile_f, only_call, records, runtime
from support.compiling import Program
from support.messages import message_of


@pytest.mark.parametrize("signature, popped", [
    ("h: list[int]", "Int"),
    ("h: list[float]", "Float"),
    ("h: list[list[int]]", "list[Int]"),
    ("h: list[list[bool]]", "list[Bool]"),
    ("h: list[Job]", "Object"),
])
def test_heappop_yields_an_element(signature, popped):
    program, compiled = compile_f("y = heapq.heappop(h)", signature=signature)
    name, args, result_type = only_call(program, compiled)
    category = {"Int": "li", "Float": "lf", "list[Int]": "lln_i", "list[Bool]": "lln_i",
                "Object": "lo"}[popped]
    assert (name, args, runtime(result_type)) == (f"QV!heappop_{category}", [0], popped)
    assert "is_const" not in result_type and result_type["storage_class"] == "ssa"


def test_heapify_and_heappush_change_the_list_and_yield_no_value():
    program, compiled = compile_f("heapq.heapify(h)\nheapq.heappush(h, 3)",
                                  signature="h: list[float]")
    (heapify, heapify_args, (placeholder,)), (push, push_args, _) = \
        builtin_calls(program, compiled)
    assert (heapify, heapify_args) == ("QV!heapify_lf", [0])
    assert push == "QV!heappush_lf" and push_args[0] == 0
    # The item is loaded as a Float, the element type.
    assert runtime(compiled.temp_types[push_args[1]]) == "Float"
    assert runtime(placeholder) == "list[Float]"


def test_a_heap_operation_without_value_is_refused_where_a_value_is_needed():
    with pytest.raises(ValueError, match="Expression must return exactly 1 value"):
        compile_f("y = heapq.heappush(h, 1)", signature="h: list[int]")


def test_a_pushed_item_is_coerced_to_the_element_type():
    program, compiled = compile_f("heapq.heappush(h, n)", signature="h: list[float], n: int")
    cast = compiled.only("CAST")
    assert only_call(program, compiled)[1] == [0, cast["temp"]] and cast["src_temp"] == 1


@pytest.mark.parametrize("signature, call, message", [
    ("h: list[int]", "heapq.heappush(h)", "heapq.heappush() expects 2 argument(s), got 1"),
    ("h: list[int]", "heapq.heappop(h, 0)", "heapq.heappop() expects 1 argument(s), got 2"),
    ("h: list[int]", "heapq.heapify(h, key=h)",
     "heapq.heapify() does not support keyword arguments"),
    ("h: list[int]", "heapq.heapify([])",
     "heapq.heapify() does not accept an empty list literal []. Assign to a typed variable "
     "first."),
    ("h: int", "heapq.heappush(h, 1)", "heapq.heappush() requires a list, got Int"),
    ("h: ConstList[Color]", "heapq.heapify(h)", "heapq.heapify() cannot mutate a const list"),
    ("h: list[Color]", "heapq.heapify(h)",
     "heapq.heapify() cannot heap list[Enum(Color)]: elements of runtime type Enum are not "
     "orderable"),
    ("h: list[Job | None]", "heapq.heapify(h)",
     "heapq.heapify() cannot heap list[Object(Job?)]: elements may be None ('Job | None'); "
     "None cannot be ordered"),
    ("h: list[int]", "heapq.heappop(nothing(1))",
     "Cannot use statement-only expression in heapq.heappop() heap argument. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
    ("h: list[int]", "heapq.heappush(h, nothing(1))",
     "Cannot use statement-only expression in heapq.heappush() item argument. Expressions like "
     "list.append() and list.sort() don't return a value and can only be used as statements "
     "in Velquin compiled code."),
    ("h: list[int]", "heapq.heappush(h, 1.5)", "Type mismatch: expected Int, got Float"),
])
def test_heap_refusals(signature, call, message):
    with pytest.raises(ValueError) as caught:
        compile_f(call, signature=signature)
    assert message_of(caught.value) == message


def test_the_item_is_not_compiled_when_the_list_is_refused():
    program = Program()
    with pytest.raises(ValueError, match="requires a list"):
        compile_f("heapq.heappush(n, 2.5)", signature="n: int", program=program)
    assert program.const_registry.float_constants == []


def test_a_fresh_list_literal_can_be_heapified():
    program, compiled = compile_f("heapq.heapify([3, 1, 2])", signature="")
    assert only_call(program, compiled)[0] == "QV!heapify_li"
    assert [r["op"] for r in records(compiled)][-2] == "CALL_BI"
