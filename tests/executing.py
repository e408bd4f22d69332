"""Runs a compiled function's blocks on host values, so that tests can check
that compiled control flow behaves like the same source run as plain Python.

It knows the ops that control flow and simple expressions emit. Lists are the
host's lists, shared by reference as the engine shares them. `LIST_GET_S` is
the engine's unchecked read, so an index out of range fails the test here
rather than reading past a list.
"""

import operator
import textwrap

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


def run_as_python(source, *args):
    """The result of the same source run as plain Python."""
    namespace = {}
    exec(textwrap.dedent(source), namespace)
    func = next(v for k, v in namespace.items() if callable(v) and not k.startswith("__"))
    return func(*args)
