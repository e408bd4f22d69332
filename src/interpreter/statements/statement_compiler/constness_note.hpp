// The note beside a type mismatch that only constness makes (a list that
// code may change stored where a const list is declared, or the other way
// round), whose words would otherwise read alike: what each side is, with
// "const" said where it is, and what to write. A variable declared once by
// an annotation is declared as the value is, code that the note checks by
// compiling the rewritten function (error_helpers/note_rewrite.hpp); a list
// that a helper of the user's makes in each of its return statements may be
// made const there, by its return type, which the words say.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The taker of a refused value (the context name of a type mismatch:
// "return value", "variable 'x'", "ndarray element") as a sentence names
// it: "the return value", "the variable 'x'", "the part of the array that
// it is stored into".
std::string taker_in_words(std::string_view taker);

// The note on a value of `value_type` refused at `node` (the statement that
// stores it, or the value itself) where `taker` ("variable 'morning'",
// "return value") takes `expected_type`, which differs from it only in its
// constness; nothing where they differ otherwise.
std::optional<std::string> constness_note(nb::handle value_type, nb::handle expected_type,
                                          std::string_view taker, nb::handle node,
                                          const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
