"""List methods: `append`, `copy`, `sort`, `clear`, `extend` and `pop` as the
list instructions, const lists protected, and their refusals."""

import pytest

from support.builtin_calls import compile_f, only_call, records, runtime
from support.messages import message_of

LISTS = "xs: list[int], fs: list[float], grid: list[list[float]], cxs: ConstList[int], " \
        "cs: list[Color], n: int, x: float"


def compile_lists(body, **kwargs):
    return compile_f(body, signature=LISTS, **kwargs)


def test_statement_methods_emit_their_list_instruction():
    _, compiled = compile_lists("xs.append(n)\nxs.extend(xs)\nxs.clear()\nxs.extend([])")
    append, extend, clear, extend_empty = [r for r in records(compiled)
                                           if r["op"].startswith("LIST_")]
    assert append == {"op": "LIST_APPEND", "list_temp": 0, "value_temp": 5}
    assert extend == {"op": "LIST_EXTEND", "list_temp": 0, "other_temp": 0}
    assert clear == {"op": "LIST_CLEAR", "list_temp": 0}
    # The empty list literal is brought to the receiver's list type.
    assert extend_empty["op"] == "LIST_EXTEND"
    assert runtime(compiled.temp_types[extend_empty["other_temp"]]) == "list[Int]"


def test_an_appended_int_takes_the_element_type():
    _, compiled = compile_lists("fs.append(1)\nfs.append(n)")
    first, second = [r for r in records(compiled) if r["op"] == "LIST_APPEND"]
    assert runtime(compiled.temp_types[first["value_temp"]]) == "Float"
    cast = compiled.only("CAST")
    assert (cast["src_temp"], cast["temp"]) == (5, second["value_temp"])


def test_pop_yields_an_element_and_copy_a_fresh_mutable_list():
    _, compiled = compile_lists("y = grid.pop()\nz = cxs.copy()")
    pop = compiled.only("LIST_POP")
    copy = compiled.only("LIST_COPY")
    assert pop["list_temp"] == 2 and copy["src_temp"] == 3
    assert compiled.temp_types[pop["temp"]] == {
        "eo_runtime_type": "Float", "instance_type": "", "list_level": 1,
        "eo_can_be_none": False, "storage_class": "ssa"}
    assert "is_const" not in compiled.temp_types[copy["temp"]]


def test_a_copy_may_become_a_const_list_without_a_further_copy():
    _, compiled = compile_lists("z: ConstList[int] = xs.copy()")
    copy = compiled.only("LIST_COPY")
    assert compiled.temp_types[copy["temp"]]["is_const"] is True


@pytest.mark.parametrize("receiver, temp, name", [
    ("xs", 0, "QV!sort_li"), ("fs", 1, "QV!sort_lf"), ("grid", 2, "QV!sort_lln_f"),
])
def test_sort_is_a_built_in_call_without_value(receiver, temp, name):
    program, compiled = compile_lists(f"{receiver}.sort()")
    called, args, result_type = only_call(program, compiled)
    assert (called, args, runtime(result_type)) == (
        name, [temp], runtime(compiled.signature["inputs"][temp]))


@pytest.mark.parametrize("body, message", [
    ("xs.append(1, 2)", "list.append() takes exactly 1 argument, but 2 were given"),
    ("xs.append()", "list.append() takes exactly 1 argument, but 0 were given"),
    ("xs.append(1, value=2)", "list.append() does not support keyword arguments"),
    ("xs.extend()", "list.extend() takes exactly 1 argument, but 0 were given"),
    ("y = xs.pop(0)", "list.pop() takes no arguments (index variant is not supported)"),
    ("y = xs.pop(index=0)", "list.pop() takes no arguments (index variant is not supported)"),
    ("xs.sort(reverse=True)", "list.sort() takes no arguments"),
    ("xs.clear(1)", "list.clear() takes no arguments"),
    ("y = xs.copy(1)", "list.copy() takes no arguments"),
    # A const receiver is refused before the arguments are looked at.
    ("cxs.append()", "Cannot call 'append()' on a const list."),
    ("cxs.sort()", "Cannot call 'sort()' on a const list."),
    ("cxs.insert(0, 1)",
     "Unknown list method 'insert'. Supported methods: append, copy, sort, clear, extend, pop"),
    ("cs.sort()",
     "list.sort() cannot sort list[Enum(Color)]: elements of runtime type Enum are not "
     "orderable"),
    ("[None].copy()", "Cannot use list method call with underspecified list type "
                      "list[Object(QV!NoneType)]. Please add a type annotation."),
    ("xs.append(two(1))", "list.append() requires a single value"),
    ("xs.append(x)", "Type mismatch: expected Int, got Float"),
    ("xs.extend(n)", "list.extend() requires a list argument, got Int"),
    ("xs.extend(fs)", "Type mismatch: expected list[Int], got list[Float]"),
])
def test_list_method_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_lists(body)
    assert message_of(caught.value) == message


def test_extend_with_a_value_less_call_is_the_hosts_unpacking_error():
    with pytest.raises(ValueError) as caught:
        compile_lists("xs.extend(nothing(1))")
    assert str(caught.value) == "not enough values to unpack (expected 1, got 0)"
    assert caught.value.__notes__[0].startswith("In function 'f'")


def test_a_statement_method_gives_no_value():
    with pytest.raises(ValueError) as caught:
        compile_lists("y = float(xs.append(1))")
    assert message_of(caught.value).startswith(
        "Cannot use statement-only expression in Cast function float().")
