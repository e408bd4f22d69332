"""A control-flow context built the way the compile driver builds one, for
tests that emit instructions directly."""

from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.control_flow_context import ControlFlowContext
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.function_registry import FunctionRegistry

from .records import INT


def make_context(params=(), func_name="f", const_registry=None, **kwargs):
    """A context for parameters given as (name, type record) pairs, with their
    types installed and their compile facts and root scope set up."""
    ctx = ControlFlowContext(
        param_name_to_temp={name: i for i, (name, _) in enumerate(params)},
        num_params=len(params),
        signature={"inputs": [t for _, t in params], "outputs": []},
        dataclass_registry=kwargs.pop("dataclass_registry", None) or DataclassRegistry(),
        func_name=func_name,
        const_registry=const_registry if const_registry is not None else ConstantRegistry(),
        function_signatures=kwargs.pop("function_signatures", FunctionRegistry()),
        **kwargs,
    )
    ctx.temp_types = {i: dict(t, storage_class="parameter") for i, (_, t) in enumerate(params)}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx


def new_temp(ctx, type_info=INT):
    """A temporary with its type recorded, as every allocating compiler does."""
    temp = ctx.get_temp()
    ctx.temp_types[temp] = dict(type_info)
    return temp
