// The thread's running note check (support/note_check.hpp).
#include "interpreter/support/note_check.hpp"

namespace tarnivex::interpreter {

namespace {

// Keeps a per-thread pointer to the innermost live scope; giving up records the reason there
// before raising a Python RuntimeError, so the record outlasts a caught exception.
thread_local NoteCheckScope* running_check = nullptr;

}  // namespace

bool note_check_running() { return running_check != nullptr; }

namespace {

[[noreturn]] void raise_give_up() {
    PyErr_SetString(PyExc_RuntimeError,
                    "A note's check would change the program or run the user's code");
    throw nb::python_error();
}

}  // namespace

void give_up_note_check() {
    if (running_check != nullptr) {
        running_check->gave_up_ = true;
        // Sticky: from here classes_to_register() returns nothing, whether classes were recorded
        // before or after.
        running_check->other_ = true;
    }
    raise_give_up();
}

void give_up_note_check_for_classes(nb::handle roots, nb::handle qualified_names) {
    if (running_check != nullptr) {
        // Set first, so it holds even if building the list from roots throws.
        running_check->gave_up_ = true;
        running_check->classes_.emplace_back(nb::list(roots), nb::borrow(qualified_names));
    }
    raise_give_up();
}

NoteCheckScope::NoteCheckScope() : outer_(running_check) { running_check = this; }

// Scopes nest, so they must end in reverse order on the thread that made them.
NoteCheckScope::~NoteCheckScope() { running_check = outer_; }

}  // namespace tarnivex::interpreter
