// Operations on type records: rendering, construction, predicates and
// unification. Type records are host dicts (support/records.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The one text by which messages, listings and metadata name a type, such as
// "Int", "list[Float]", "Object(Pt?)" or "const list[Int]".
std::string format_type_info(nb::handle type_info);

// The shared scalar Bool record (four keys, never changed): created once and
// kept for the life of the process.
nb::handle bool_type_info();

}  // namespace tarnivex::interpreter
