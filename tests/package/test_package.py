"""The package surface: importing the package loads nothing native; the
facades gather the very objects of their defining modules."""

import importlib
import subprocess
import sys

import pytest


def test_importing_the_package_loads_no_native_module():
    probe = (
        "import sys, tarnivex.interpreter\n"
        "loaded = sorted(m for m in sys.modules if m.startswith('tarnivex.interpreter.'))\n"
        "assert loaded == [], loaded\n"
        "import tarnivex.interpreter.type_mangling\n"
        "assert 'tarnivex.interpreter._native' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", probe], check=True)


def test_type_records_are_typed_dict_declarations():
    from tarnivex.interpreter import types

    assert types.TypeInfo.__required_keys__ == {
        "eo_runtime_type", "instance_type", "list_level", "eo_can_be_none"}
    assert types.TypeInfo.__optional_keys__ == {
        "ndarray_dtype", "ndarray_rank", "is_const", "eo_union_members"}
    assert "storage_class" in types.TempInfo.__required_keys__
    assert set(types.FunctionMetadata.__annotations__) == {
        "name", "parameters", "returns", "block_structure", "num_params", "num_temps"}
    assert list(types.ParameterInfo.__annotations__) == ["name", "temp_register", "type"]
    assert types.NONE_TYPE_NAME == "QV!NoneType"


# ---- The facades -------------------------------------------------------------------------

_I = "tarnivex.interpreter."
_STATEMENTS = [
    ("compile_statements", _I + "statements.statement_compiler"),
    ("compile_if_statement", _I + "statements.if_statement"),
    ("compile_while_loop", _I + "statements.while_loop"),
    ("compile_break", _I + "statements.while_loop"),
    ("compile_for_loop", _I + "statements.for_loop"),
]
_CONTEXT = [(name, _I + "control_flow_context") for name in
            ("BasicBlock", "LabelGenerator", "Scope", "LoopContext", "ControlFlowContext")]
_EXPRESSIONS = {
    "compile_constant": _I + "expressions.constants",
    "compile_name": _I + "expressions.names",
    "compile_attribute": _I + "expressions.attributes",
    "compile_subscript": _I + "expressions.subscript",
    "compile_binop": _I + "expressions.binary_ops",
    "compile_compare": _I + "expressions.comparisons",
    "compile_unaryop": _I + "expressions.unary_ops",
    "compile_call": _I + "expressions.calls",
    # `calls` binds it from its defining module, `call_cast_helper`.
    "compile_cast_call": _I + "expressions.calls",
}
FACADES = {
    "control_flow": _CONTEXT + _STATEMENTS,
    "statements": _STATEMENTS,
    "expressions": list(_EXPRESSIONS.items()),
    "expression_nodes": [(name, _EXPRESSIONS[name]) for name in (
        "compile_constant", "compile_name", "compile_attribute", "compile_binop",
        "compile_compare", "compile_unaryop", "compile_call", "compile_cast_call")],
}


@pytest.mark.parametrize("facade", FACADES)
def test_facades_gather_the_very_objects_of_their_defining_modules(facade):
    module = importlib.import_module(_I + facade)
    # A name whose compiler is not built yet is left out until it is.
    offered = [(name, importlib.import_module(defining)) for name, defining in FACADES[facade]
               if hasattr(importlib.import_module(defining), name)]
    assert module.__all__ == [name for name, _ in offered]
    for name, defining in offered:
        assert getattr(module, name) is getattr(defining, name), name
    assert not hasattr(module, "compile_continue")
