// The check of the code that a note offers compiles the rewritten function
// (`refusal_of_rewritten_function`, instruction_generator.hpp) against the
// program's registries, and the program must come out of it as it went in,
// with nothing of the user's run. Where the compile would register a class,
// or evaluate an annotation that is more than names, subscripts of typing
// forms and constants, it gives the check up instead: the note then says in
// words what to write.
#pragma once

namespace tarnivex::interpreter {

// Whether a note's check is compiling on this thread.
bool note_check_running();

// Gives up the check that is running: raises, and the check reports that it
// could not run, whatever becomes of the exception on its way out.
[[noreturn]] void give_up_note_check();

// Marks this thread as running a check while it lives.
class NoteCheckScope {
public:
    NoteCheckScope();
    ~NoteCheckScope();
    NoteCheckScope(const NoteCheckScope&) = delete;
    NoteCheckScope& operator=(const NoteCheckScope&) = delete;

    // Whether the check was given up.
    bool gave_up() const { return gave_up_; }

private:
    friend void give_up_note_check();
    NoteCheckScope* outer_;
    bool gave_up_ = false;
};

}  // namespace tarnivex::interpreter
