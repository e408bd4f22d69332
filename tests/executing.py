"""Runs a compiled function's blocks on host values, so that tests can check
that compiled control flow behaves like the same source run as plain Python.

It knows the ops that control flow and simple expressions emit, field reads
of dataclass objects, calls of the program's compiled functions and the
hashing and guard built-ins. Lists are the host's lists, shared by reference
as the engine shares them. `LIST_GET_S` is the engine's unchecked read, so an
index out of range fails the test here rather than reading past a list.
"""

import dataclasses
import operator
import textwrap

from compiling import Compiled
from tarnivex.modelling.deep_hash import hash_mix, hash_mix_float

_BINARY = {
    "ADD": operator.add,
    "SUB": operator.sub,
    "MULT": operator.mul,
    "DIV": operator.truediv,
    "FLOOR_DIV": operator.floordiv,
    "MOD": operator.mod,
    "EQ": operator.eq,
    "NE": operator.ne,
    "LT": operator.lt,
    "LE": operator.le,
    "GT": operator.gt,
    "GE": operator.ge,
    "IS": operator.is_,
    "ISNOT": operator.is_not,
}
_BUILTINS = {
    "QV!tarnivex.hash_mix": hash_mix,
    "QV!tarnivex.hash_mix_float": hash_mix_float,
    "QV!tarnivex.eq_guard_enter": lambda dummy: 0.0,
    "QV!tarnivex.eq_guard_leave": lambda dummy: 0.0,
    "QV!value": lambda member: member.value,
}
_CONVERSIONS = {"Int": int, "Float": float, "Bool": bool}


class Trapped(Exception):
    """Execution reached a TRAP; the argument is its message."""


def _scalar_conversion(type_info):
    if type_info.get("list_level", 0) == 0:
        return _CONVERSIONS.get(type_info["eo_runtime_type"])
    return None


def execute(compiled, *args, max_steps=100_000):
    """The value the compiled function returns for `args` (None for no value,
    a tuple for several)."""
    constants = compiled.program.const_registry
    blocks = compiled.blocks
    position_of = {block.label: i for i, block in enumerate(blocks)}
    temps = dict(enumerate(args))
    steps = 0
    position = 0
    while True:
        block = blocks[position]
        target = None
        for instr in block.instructions:
            steps += 1
            assert steps < max_steps, "the compiled function does not end"
            op = instr["op"]
            if op in _BINARY:
                temps[instr["temp"]] = _BINARY[op](
                    temps[instr["left_temp"]], temps[instr["right_temp"]]
                )
            elif op == "LOAD_CONST":
                convert = _scalar_conversion(compiled.temp_types[instr["temp"]])
                pool = constants.float_constants if convert is float else constants.int_constants
                temps[instr["temp"]] = convert(pool[instr["const_index"]])
            elif op == "LOAD_NONE_REF":
                temps[instr["temp"]] = None
            elif op == "NOT":
                temps[instr["temp"]] = not temps[instr["src_temp"]]
            elif op == "LOAD_FIELD":
                holder = temps[instr["obj_temp"]]
                name = dataclasses.fields(holder)[instr["field_index"]].name
                temps[instr["temp"]] = getattr(holder, name)
            elif op == "CALL":
                values = _call(compiled.program, instr["func_index"],
                               [temps[t] for t in instr["arg_temps"]], max_steps)
                for temp, value in zip(instr["result_temps"], values):
                    temps[temp] = value
            elif op == "CALL_BI":
                builtin = _BUILTINS[constants.string_constants[instr["builtin_method_name_index"]]]
                temps[instr["result_temps"][0]] = builtin(*[temps[t] for t in instr["arg_temps"]])
            elif op in ("MOVE", "MV_TMP"):
                temps[instr["temp"]] = temps[instr["src_temp"]]
            elif op == "CAST":
                convert = _scalar_conversion(compiled.temp_types[instr["temp"]])
                temps[instr["temp"]] = convert(temps[instr["src_temp"]])
            elif op == "NEW_LIST":
                temps[instr["temp"]] = [temps[t] for t in instr["arg_temps"]]
            elif op == "LIST_REPEAT":
                temps[instr["temp"]] = temps[instr["list_temp"]] * temps[instr["count_temp"]]
            elif op == "LEN":
                temps[instr["temp"]] = len(temps[instr["src_temp"]])
            elif op == "LIST_GET":
                temps[instr["temp"]] = temps[instr["list_temp"]][temps[instr["index_temp"]]]
            elif op == "LIST_GET_S":
                items, index = temps[instr["list_temp"]], temps[instr["index_temp"]]
                assert 0 <= index < len(items), f"LIST_GET_S at {index} of {len(items)} elements"
                temps[instr["temp"]] = items[index]
            elif op == "JUMP":
                target = instr["target_label_index"]
            elif op in ("JUMP_IF_FALSE", "JUMP_IF_TRUE"):
                if bool(temps[instr["temp"]]) == (op == "JUMP_IF_TRUE"):
                    target = instr["target_label_index"]
            elif op == "TRAP":
                raise Trapped(constants.string_constants[instr["error_msg_index"]])
            elif op == "RETURN":
                values = tuple(temps[t] for t in instr["temps"])
                return values[0] if len(values) == 1 else (values or None)
            else:
                raise NotImplementedError(f"the test executor does not run {op}")
            if target is not None:
                break
        if target is None:
            assert block.can_fall_through, f"block {block.label} ends without a successor"
            position += 1
        else:
            position = position_of[constants.string_constants[target]]


def _call(program, func_index, args, max_steps):
    """The values that the program's compiled function `func_index` returns."""
    registry = program.function_signatures
    (name,) = [n for n, i in registry._function_name_to_index.items() if i == func_index]
    callee = Compiled(program, registry.get_signature(name), registry.get_instructions(name),
                      registry.get_temp_types(name))
    result = execute(callee, *args, max_steps=max_steps)
    return result if isinstance(result, tuple) else (result,)


def run_as_python(source, *args):
    """The result of the same source run as plain Python."""
    namespace = {}
    exec(textwrap.dedent(source), namespace)
    func = next(v for k, v in namespace.items() if callable(v) and not k.startswith("__"))
    return func(*args)
