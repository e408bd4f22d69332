// The thread's running note check (support/note_check.hpp).
#include "interpreter/support/note_check.hpp"

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

namespace {

thread_local NoteCheckScope* running_check = nullptr;

}  // namespace

bool note_check_running() { return running_check != nullptr; }

void give_up_note_check() {
    if (running_check != nullptr) running_check->gave_up_ = true;
    PyErr_SetString(PyExc_RuntimeError,
                    "A note's check would change the program or run the user's code");
    throw nb::python_error();
}

NoteCheckScope::NoteCheckScope() : outer_(running_check) { running_check = this; }

NoteCheckScope::~NoteCheckScope() { running_check = outer_; }

}  // namespace tarnivex::interpreter
