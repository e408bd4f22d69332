// Compile errors are host exceptions. These helpers raise them from C++ with an
// exact message, and add notes to a caught host exception so that the same
// exception object travels on unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

[[noreturn]] void raise_value_error(std::string_view message);
// A ValueError with `message` that carries `note` (`add_note`) when raised,
// where `note` is not empty.
[[noreturn]] void raise_value_error_with_note(std::string_view message, std::string_view note);
[[noreturn]] void raise_type_error(std::string_view message);
[[noreturn]] void raise_not_implemented(std::string_view message);
// An AssertionError: a record that breaks an invariant its producer guarantees.
[[noreturn]] void raise_assertion_error(std::string_view message);
// The host KeyError carries the missing key itself (its `str` is the key's repr).
[[noreturn]] void raise_key_error(nb::handle key);
// A breach of the compiler's own invariants: "Internal error: " + detail.
// Where the breach is found at a node of a function, the located form in
// error_helpers.hpp raises the same text behind the location heading.
[[noreturn]] void raise_internal_error(std::string_view detail);
// The text of an internal error: "Internal error: " + detail.
std::string internal_error_message(std::string_view detail);

// A ValueError raised while `context` was being handled: the new error's
// `__context__` is `context` (the host's implicit chaining).
[[noreturn]] void raise_value_error_with_context(std::string_view message, nb::handle context);
// A ValueError or TypeError raised `from cause` (the host's explicit chaining).
[[noreturn]] void raise_value_error_from(std::string_view message, nb::handle cause);
[[noreturn]] void raise_type_error_from(std::string_view message, nb::handle cause);

// The exception's notes (`__notes__`), empty when it has none.
nb::list notes_of(nb::handle exception);
// Appends one note through the exception's own `add_note`.
void add_note(nb::handle exception, std::string_view note);
// Whether the exception's message, in its text form, begins with `prefix`.
bool message_starts_with(nb::handle exception, std::string_view prefix);

}  // namespace tarnivex::interpreter
