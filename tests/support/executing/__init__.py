"""The reference engine: a block interpreter that executes compiled programs
on host values, so that tests can check that compiled code means what its
source means when run as plain Python. Test infrastructure only.

`Engine` stands for the native engine as far as a test needs one. It takes
what the program driver hands the engine: every function's block structure
and temporary types (by function registry index), the integer, float and
string constant pools, and the data model of the user's classes and enums
(with the class registry, which says which fields are Final). It runs a
function by its registered name and returns what the function returns (None
for no value, a tuple for several). `execute` runs one function compiled by
`tests/support/compiling.py`.

Each subject has its module:

- `engine.py`: the core: running a function's blocks, its temporaries, what
  each op means, and where the meaning is left to the engine;
- `worlds.py`: the world boundary: the queue of asynchronous world calls,
  their dispatch, what crosses the boundary, the delivery at `SYNC_WORLDS`,
  and the checks that caller code never looks into what a queued call may
  still read or change, but for a field read by name, which must give what
  the field holds once the calls queued before it have run;
- `stored_types.py`: the engine's representation of each type, and the
  checks of stored types, const and Final;
- `builtin_functions.py`: the plain-Python function that each `CALL_BI` name
  stands for;
- `recording.py`: the recording, when a test turns it on, of what each
  instruction does to the values it touches, in the op table's terms;
- `observing.py`: values that report every access to their contents, from
  which the recording learns what an op reads without the engine's looks;
- `faults.py`: the ways a run stops short (`Trapped`, `CompilerFault`,
  `StepLimit`, `NotRepresentable`) and how messages name an instruction.

This package's names are the ones tests use.
"""

from .engine import EQ_GUARD_LIMIT, Engine, execute, run_as_python
from .faults import (NONE_ATTRIBUTE_TRAP, TRAP_EXCEPTIONS, CompilerFault, NotRepresentable,
                     StepLimit, Trapped, spelled_operands, trap_exception)

__all__ = ["EQ_GUARD_LIMIT", "NONE_ATTRIBUTE_TRAP", "TRAP_EXCEPTIONS", "CompilerFault", "Engine",
           "NotRepresentable", "StepLimit", "Trapped", "execute", "run_as_python",
           "spelled_operands", "trap_exception"]
