// The check of the code that a note offers compiles the rewritten function
// (`refusal_of_rewritten_function`, instruction_generator.hpp) against the
// program's registries, and the program must come out of it as it went in,
// with nothing of the user's run. Where the compile would register a class,
// or evaluate an annotation that is more than names, subscripts of typing
// forms and constants, it gives the check up instead: the note then says in
// words what to write.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Whether a note's check is compiling on this thread.
bool note_check_running();

// Gives up the check that is running: raises, and the check reports that it
// could not run, whatever becomes of the exception on its way out.
[[noreturn]] void give_up_note_check();
// Gives up the check that is running where its compile would register the
// classes `roots` (`qualified_names` as `add_dataclasses` takes them), which
// the check reports: its caller may register them as a compile registers
// the classes that the function names, and check again.
[[noreturn]] void give_up_note_check_for_classes(nb::handle roots, nb::handle qualified_names);

// Marks this thread as running a check while it lives.
class NoteCheckScope {
public:
    NoteCheckScope();
    ~NoteCheckScope();
    NoteCheckScope(const NoteCheckScope&) = delete;
    NoteCheckScope& operator=(const NoteCheckScope&) = delete;

    // Whether the check was given up.
    bool gave_up() const { return gave_up_; }
    // The classes (each request's roots and qualified names) whose
    // registration alone gave the check up; none where anything else gave
    // it up too.
    std::vector<std::pair<nb::object, nb::object>> classes_to_register() const {
        return other_ ? std::vector<std::pair<nb::object, nb::object>>() : classes_;
    }

private:
    friend void give_up_note_check();
    friend void give_up_note_check_for_classes(nb::handle, nb::handle);
    NoteCheckScope* outer_;
    bool gave_up_ = false;
    bool other_ = false;
    std::vector<std::pair<nb::object, nb::object>> classes_;
};

}  // namespace tarnivex::interpreter
