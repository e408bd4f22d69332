"""The control-flow context: construction, labels, scopes, temporaries and
their compile facts, and blocks."""

import gc
import weakref

import pytest

from support.contexts import make_context, new_temp
from support.records import FLOAT, INT
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.function_registry import FunctionRegistry
from tarnivex.interpreter.control_flow_context import (
    BasicBlock,
    ControlFlowContext,
    LabelGenerator,
    LoopContext,
    Scope,
    TempCompileInfo,
)


def construct(**overrides):
    arguments = dict(
        param_name_to_temp={"a": 0, "b": 1, "c": 2},
        num_params=3,
        signature={"inputs": [], "outputs": []},
        dataclass_registry=DataclassRegistry(),
        func_name="f",
        const_registry=ConstantRegistry(),
        function_signatures=FunctionRegistry(),
    )
    arguments.update(overrides)
    return ControlFlowContext(**arguments)


def test_new_context_holds_the_given_registries_and_an_empty_function():
    dataclasses, constants, functions = (
        DataclassRegistry(),
        ConstantRegistry(),
        FunctionRegistry(),
    )
    resolve = lambda name: False  # noqa: E731
    ctx = construct(
        dataclass_registry=dataclasses,
        const_registry=constants,
        function_signatures=functions,
        resolve_symbol=resolve,
    )
    assert ctx.dataclass_registry is dataclasses
    assert ctx.const_registry is constants
    assert ctx.function_signatures is functions
    assert ctx.enum_registry is dataclasses._enum_registry
    assert ctx.resolve_symbol is resolve and ctx.register_function is None
    assert (ctx.blocks, ctx.label_to_block, ctx.current_block) == ([], {}, None)
    assert (ctx.temp_types, ctx.temp_compile_info, ctx.loop_stack) == ({}, {}, [])
    assert ctx.next_temp == 3 and ctx.num_params == 3
    assert ctx.scope_stack == [ctx.root_scope] and ctx.root_scope.parent is None
    assert ctx.current_scope is ctx.root_scope
    assert ctx.world_result_temps == set() and ctx.world_call_allowed is False
    assert isinstance(ctx.label_gen, LabelGenerator)

    assert ctx.get_temp() == 3 and ctx.get_temp() == 4
    info = ctx.temp_compile_info[3]
    assert (info.producers, info.consumers, info.prevent_retyping) == ([], [], False)
    assert info is not ctx.temp_compile_info[4]
    assert 3 not in ctx.temp_types


@pytest.mark.parametrize(
    "missing, message",
    [
        (("dataclass_registry", "const_registry"), "dataclass_registry is required"),
        (("const_registry", "function_signatures"), "const_registry is required"),
        (("function_signatures",), "function_signatures is required"),
    ],
)
def test_missing_registry_reports_the_first_one_missing(missing, message):
    with pytest.raises(ValueError) as error:
        construct(**{name: None for name in missing})
    assert str(error.value) == message + " for ControlFlowContext"


@pytest.mark.parametrize("lines", [None, []])
@pytest.mark.parametrize("filename", [None, ""])
def test_missing_source_context_gets_its_defaults(lines, filename):
    ctx = construct(source_lines=lines, filename=filename)
    assert ctx.source_lines == [] and ctx.source_lines is not lines
    assert ctx.filename == "<unknown>"


def test_given_source_context_is_kept():
    lines = ["def f():", "    pass"]
    ctx = construct(source_lines=lines, filename="m.py")
    assert ctx.source_lines is lines and ctx.filename == "m.py"


def test_label_families_count_independently():
    labels = LabelGenerator()
    assert labels.next_after_if_label() == "after_if0"
    assert labels.next_after_while_label() == "after_while0"
    assert [labels.next_if_label() for _ in range(3)] == ["if1", "if2", "if3"]
    assert labels.next_after_if_label() == "after_if3"
    assert labels.next_else_label() == "else1"
    assert labels.next_while_label() == "while1"
    assert labels.next_after_while_label() == "after_while1"
    assert [labels.next_basic_block_label() for _ in range(2)] == ["block1", "block2"]
    assert (labels.next_and_id(), labels.next_and_id(), labels.next_or_id()) == (1, 2, 1)
    assert (labels.if_counter, labels.else_counter, labels.block_counter) == (3, 1, 2)


def test_initialize_root_scope_binds_typed_parameters_to_their_own_records():
    ctx = construct()
    ctx.temp_types = {0: dict(INT, storage_class="parameter"), 2: dict(FLOAT)}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    assert ctx.lookup_variable("a") == (0, ctx.temp_types[0])
    assert ctx.lookup_variable("a")[1] is ctx.temp_types[0]
    assert ctx.lookup_variable("b") is None
    assert ctx.lookup_variable("c")[0] == 2
    assert sorted(ctx.temp_compile_info) == [0, 1, 2]
    assert all(info.is_parameter for info in ctx.temp_compile_info.values())


def test_scopes_nest_and_the_innermost_binding_wins():
    ctx = make_context([("x", INT)])
    inner = ctx.push_scope()
    assert inner is ctx.current_scope and inner.parent is ctx.root_scope
    assert ctx.lookup_variable("x")[0] == 0 and not inner.is_defined_locally("x")

    inner.define("x", 5, FLOAT)
    inner.define("x", 6, FLOAT)
    assert ctx.lookup_variable("x") == (6, FLOAT) and inner.is_defined_locally("x")
    assert ctx.lookup_variable("nope") is None

    ctx.pop_scope()
    assert ctx.lookup_variable("x")[0] == 0 and ctx.current_scope is ctx.root_scope
    with pytest.raises(ValueError, match="^Cannot pop root scope$"):
        ctx.pop_scope()
    assert ctx.scope_stack == [ctx.root_scope]
    # A stack emptied from outside is an error, not a read past the list.
    ctx.scope_stack = []
    for operation in (ctx.push_scope, lambda: ctx.lookup_variable("x")):
        with pytest.raises(IndexError):
            operation()


def test_scope_built_from_python_chains_to_its_parent():
    root = Scope()
    root.define("v", 1, INT)
    child = Scope(root)
    assert child.lookup("v") == (1, INT) and root.lookup("w") is None
    child.variables["w"] = (2, FLOAT)
    assert child.lookup("w") == (2, FLOAT)


@pytest.mark.parametrize(
    "producers, consumers, expected",
    [
        (0, 0, {"is_parameter", "is_dead_code"}),
        (1, 1, {"is_ssa", "has_single_consumer"}),
        (2, 2, {"is_local"}),
    ],
)
def test_compile_info_properties_count_producers_and_consumers(producers, consumers, expected):
    info = TempCompileInfo(producers=[{}] * producers, consumers=[{}] * consumers)
    properties = ["is_ssa", "is_local", "is_parameter", "has_single_consumer", "is_dead_code"]
    assert {name for name in properties if getattr(info, name)} == expected


def test_compile_info_defaults_are_fresh_per_record():
    first, second = TempCompileInfo(), TempCompileInfo()
    assert first.producers is not second.producers
    assert first.origin_node is None
    assert not any(
        [first.prevent_retyping, first.fresh_list_literal, first.fresh_ndarray, first.fresh_list,
         first.was_back_patched]
    )
    given = [{"op": "MOVE"}]
    assert TempCompileInfo(producers=given).producers is given
    # The lists are appended to by emission: anything but a list is refused.
    with pytest.raises(TypeError):
        TempCompileInfo(producers=())


def test_producer_consumer_and_marks_need_a_known_temporary():
    ctx = make_context([("x", INT)])
    record = {"op": "MOVE", "src_temp": 0, "temp": 1}
    ctx.register_temp_consumer(0, record)
    assert ctx.temp_compile_info[0].consumers[0] is record
    for operation in (
        lambda: ctx.register_temp_producer(7, record),
        lambda: ctx.register_temp_consumer(7, record),
        lambda: ctx.mark_temp_prevent_retyping(7),
    ):
        with pytest.raises(KeyError) as error:
            operation()
        assert error.value.args == (7,)
    ctx.mark_temp_prevent_retyping(0)
    assert ctx.temp_compile_info[0].prevent_retyping


def test_facts_read_midway_are_the_ones_the_compile_goes_on_writing():
    ctx = make_context([("x", INT)])
    value = new_temp(ctx)
    load = {"op": "LOAD_CONST", "const_index": 0, "temp": value}
    first_read = {"op": "MOVE", "src_temp": value, "temp": new_temp(ctx)}
    ctx.add_instruction(load)
    ctx.add_instruction(first_read)

    infos = ctx.temp_compile_info
    assert infos is ctx.temp_compile_info and sorted(infos) == [0, 1, 2]
    info = infos[value]
    consumers = info.consumers
    assert info.producers[0] is load and consumers == [first_read]
    second_read = {"op": "MOVE", "src_temp": value, "temp": new_temp(ctx)}
    ctx.add_instruction(second_read)
    assert info.consumers is consumers and consumers[1] is second_read
    assert sorted(ctx.temp_compile_info) == [0, 1, 2, 3]

    # What Python changes is what the compiler reads.
    assert ctx.is_temp_retyping_allowed(value)
    info.producers.append(load)
    assert not ctx.is_temp_retyping_allowed(value)
    infos[value] = TempCompileInfo(producers=[load])
    assert ctx.is_temp_retyping_allowed(value)
    ctx.temp_compile_info = {}
    with pytest.raises(KeyError):
        ctx.register_temp_consumer(value, second_read)


@pytest.mark.parametrize("read_first", [False, True])
def test_a_temporary_is_found_as_the_host_mapping_finds_its_key(read_first):
    ctx = make_context([("x", INT), ("y", INT)])
    if read_first:
        assert len(ctx.temp_compile_info) == 2
    record = {"op": "SYNC_WORLDS"}
    ctx.register_temp_consumer(True, record)  # True == 1
    ctx.register_temp_consumer(0.0, record)
    for missing in (0.5, "0", 2, -1, 2**70):
        with pytest.raises(KeyError) as error:
            ctx.register_temp_consumer(missing, record)
        assert error.value.args == (missing,)
    with pytest.raises(TypeError):
        ctx.register_temp_consumer([0], record)
    assert [ctx.temp_compile_info[t].consumers for t in (0, 1)] == [[record], [record]]


@pytest.mark.parametrize("next_temp", [-1, 5, 10**9])
def test_an_index_set_from_python_gets_its_facts(next_temp):
    ctx = make_context()
    ctx.next_temp = next_temp
    temp = ctx.get_temp()
    ctx.add_instruction({"op": "LOAD_NONE_REF", "temp": temp})
    assert ctx.is_temp_retyping_allowed(temp)
    with pytest.raises(KeyError):
        ctx.register_temp_consumer(temp - 1, {})
    assert list(ctx.temp_compile_info) == [temp]


class Holder:
    pass


@pytest.mark.parametrize("where", ["kept by the context", "read by Python", "made in Python"])
def test_cycles_through_compile_facts_are_collected(where):
    ctx = make_context([("x", INT)])
    holder = Holder()
    holder.ctx = ctx
    alive = weakref.ref(holder)
    if where == "made in Python":
        ctx.temp_compile_info[0] = TempCompileInfo(origin_node=holder)
    else:
        ctx.register_temp_consumer(0, {"op": "SYNC_WORLDS", "holder": holder})
        if where == "read by Python":
            assert ctx.temp_compile_info[0].is_parameter
    del ctx, holder
    gc.collect()
    assert alive() is None


def test_blocks_are_created_once_and_kept_in_first_start_order():
    ctx = make_context()
    entry = ctx.start_block("entry")
    other = ctx.start_block("if1")
    assert other.can_fall_through and entry.next_blocks == [] and entry.instructions == []
    assert ctx.start_block("entry") is entry and ctx.current_block is entry
    assert ctx.get_or_create_block("after_if1") is ctx.blocks[2]
    assert [b.label for b in ctx.blocks] == ["entry", "if1", "after_if1"]
    assert ctx.label_to_block == {b.label: b for b in ctx.blocks}
    assert ctx.current_block is entry


def test_host_containers_are_shared_with_python():
    ctx = make_context([("x", INT)])
    block = ctx.start_block("entry")
    block.next_blocks.append("if1")
    assert ctx.blocks[0].next_blocks == ["if1"]
    ctx.add_instruction({"op": "RETURN", "temps": []})
    assert block.next_blocks == [] and ctx.blocks[0].instructions[0]["op"] == "RETURN"

    ctx.validate_temp_producers()
    replacement = {0: dict(INT)}  # no storage class: read as "ssa"
    ctx.temp_types = replacement
    assert ctx.temp_types is replacement
    with pytest.raises(ValueError, match="SSA temp 0 has 0 producer"):
        ctx.validate_temp_producers()

    loops = ctx.loop_stack
    loops.append(LoopContext("after_while1", "while1"))
    assert ctx.loop_stack[0].after_label == "after_while1"
    assert ctx.loop_stack[0].loop_start_label == "while1"


def test_basic_block_defaults():
    block = BasicBlock("entry")
    record = {"op": "SYNC_WORLDS"}
    block.add_instruction(record)
    assert block.instructions[0] is record
    assert (block.label, block.next_blocks, block.can_fall_through, block.is_live) == (
        "entry",
        [],
        True,
        False,
    )
