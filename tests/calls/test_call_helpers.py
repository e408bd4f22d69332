"""What every call compiler shares: parameter specs from signatures, the
split of a call's arguments, the named-argument checks of built-ins, and
the loads of default values."""

import pytest

from support.compiling import expression
from support.contexts import make_context
from support.records import BOOL, FLOAT, INT
from tarnivex.interpreter.argument_binder import _load_default
from tarnivex.interpreter.default_validator import DefaultValue
from tarnivex.interpreter.expressions.call_helpers import (
    _format_allowed_keyword_names,
    build_function_param_specs,
    parse_call_arguments,
    resolve_named_call_arguments,
)
from tarnivex.interpreter.function_registry import FunctionRegistry


def test_function_specs_fill_missing_names_and_defaults():
    registry = FunctionRegistry()
    signature = {"inputs": [INT, FLOAT, BOOL], "outputs": [INT],
                 "validated_defaults": [DefaultValue(False), DefaultValue(True, 2.5)]}
    registry.add_function("g", None, None, [], None, signature, ["a", "b"])
    registry.add_function("h", None, None, [], None, {"inputs": [INT]}, None)
    params, outputs = build_function_param_specs("g", registry)
    assert [(p.name, p.type_info, p.default_value.has_default) for p in params] == [
        ("a", INT, False), ("b", FLOAT, True), ("arg3", BOOL, False)]
    assert params[1].default_value.value == 2.5 and outputs == [INT]
    params, outputs = build_function_param_specs("h", registry)
    assert [(p.name, p.default_value.has_default) for p in params] == [("arg1", False)]
    assert outputs == []


def test_arguments_split_into_positional_nodes_and_keywords_in_written_order():
    node = expression("g(x, *xs, b=1, a=2)")
    positional, keywords = parse_call_arguments(node, "f", [], None, "Function 'g'")
    assert [type(n).__name__ for n in positional] == ["Name", "Starred"]
    assert list(keywords) == ["b", "a"]
    # The list is the caller's to rewrite; the call node keeps its arguments.
    assert positional is not node.args and positional == node.args
    with pytest.raises(ValueError, match=r"^In function 'f': 'Function 'g'' does not support "
                                         r"\*\*kwargs$"):
        parse_call_arguments(expression("g(a=1, **opts)"), "f", [], None, "Function 'g'")
    with pytest.raises(ValueError, match="'len' does not support"):
        parse_call_arguments(expression("len(**opts)"), "f", [], None, "len")


@pytest.mark.parametrize("names, text", [
    ([], ""),
    (["x"], "'x'"),
    (["x", "y"], "'x' and 'y'"),
    (["x", "y", "z"], "'x', 'y', and 'z'"),
])
def test_allowed_names_are_worded_by_their_count(names, text):
    assert _format_allowed_keyword_names(names) == text


def resolve(call, **rules):
    rules.setdefault("param_order", ["a", "b"])
    rules.setdefault("required_params", set())
    return resolve_named_call_arguments(expression(call), "f", [], None, "zeros", **rules)


def test_named_arguments_map_each_parameter_to_its_node():
    arg_nodes, arg_sources, positional = resolve("zeros(1, b=2)")
    assert arg_sources == {"a": "pos", "b": "kw"}
    assert arg_nodes["a"].value == 1 and arg_nodes["b"].value == 2 and len(positional) == 1
    arg_nodes, arg_sources, positional = resolve("zeros(1)")
    assert arg_nodes["b"] is None and arg_sources["b"] == "none"
    # Positional arguments beyond the names are kept, not refused.
    assert len(resolve("zeros(1, 2, 3)")[2]) == 3


@pytest.mark.parametrize("call, rules, message", [
    ("zeros(1, 2, 3, c=1)", {"allow_keywords": False, "max_positional": 1},
     "Built-in 'zeros' does not support keyword arguments"),
    ("zeros(c=1)", {"allow_keywords": False, "keyword_error": ""},
     "Built-in 'zeros' does not support keyword arguments"),
    ("zeros(c=1)", {"allow_keywords": False, "keyword_error": "zeros takes no keywords"},
     "zeros takes no keywords"),
    ("zeros(1, 2, z=1)", {"max_positional": 1},
     "Built-in 'zeros' expects at most 1 positional argument(s), got 2"),
    ("zeros(1, 2)", {"max_positional": 1, "positional_count_error": "one at most"},
     "one at most"),
    ("zeros(y=1)", {"param_order": ["x"]},
     "Built-in 'zeros' got unexpected keyword argument 'y'. Only 'x' are supported."),
    ("zeros(b=1, a=2)", {"param_order": ["z", "x", "y"]},
     "Built-in 'zeros' got unexpected keyword argument 'a'. Only 'x', 'y', and 'z' are "
     "supported."),
    ("zeros(1, a=2)", {}, "Built-in 'zeros' got multiple values for argument 'a'"),
    ("zeros(1)", {"required_params": {"b"}}, "Built-in 'zeros' missing required argument: 'b'"),
    ("zeros()", {"required_params": ["shape"]},
     "Built-in 'zeros' missing required argument: 'shape'"),
])
def test_named_argument_refusals_in_their_order(call, rules, message):
    with pytest.raises(ValueError) as caught:
        resolve(call, **rules)
    assert str(caught.value) == f"In function 'f': {message}"


@pytest.mark.parametrize("value, expected, op, pool, record_type", [
    (None, FLOAT, "LOAD_NONE_REF", None, {**FLOAT, "instance_type": "QV!NoneType",
                                          "eo_runtime_type": "Object"}),
    ([], None, "LOAD_EMPTY_LIST", None, {**FLOAT, "instance_type": "QV!EmptyList",
                                         "eo_runtime_type": "Object"}),
    (True, BOOL, "LOAD_CONST", ("int_constants", 1), {**BOOL, "storage_class": "ssa"}),
    (3, None, "LOAD_CONST", ("int_constants", 3), INT),
    (2.5, FLOAT, "LOAD_CONST", ("float_constants", 2.5), {**FLOAT, "storage_class": "ssa"}),
])
def test_defaults_load_as_constants_typed_as_the_parameter(value, expected, op, pool,
                                                           record_type):
    ctx = make_context()
    temp = _load_default(value, expected, ctx)
    (record,) = ctx.current_block.instructions
    assert record["op"] == op and record["temp"] == temp
    if pool:
        assert getattr(ctx.const_registry, pool[0])[record["const_index"]] == pool[1]
    assert ctx.temp_types[temp] == record_type


def test_a_default_of_another_kind_is_refused():
    with pytest.raises(ValueError, match="^Unsupported default value type for argument binding$"):
        _load_default("text", None, make_context())
