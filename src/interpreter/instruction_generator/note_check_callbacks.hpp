// The callbacks that a note's check (`refusal_of_rewritten_function`) gives
// its compile in place of the program driver's: they register the functions
// that the rewritten function calls straight into the program's function
// registry, which the check then cuts back to where it stood, and queue
// nothing. A function's signature is read without running anything of the
// user's (`signature_without_running`); where it cannot be, or a class or an
// enum would have to be registered, the check is given up
// (support/note_check.hpp).
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

struct NoteCheckCallbacks {
    // callable(name) -> bool: the driver's name resolution, against the
    // module of the function that `ctx` compiles; None where the context's
    // is None.
    nb::object resolve_symbol;
    // callable(function, name): a generated function; None likewise.
    nb::object register_function;
};

NoteCheckCallbacks note_check_callbacks(const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
