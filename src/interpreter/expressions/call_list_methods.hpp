// Methods of list values. The copy emitter also serves the full slice `x[:]`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// A LIST_COPY of the list in `list_temp` (of type `list_type`, which the
// caller guarantees is a list) into a new temporary: a mutable, fresh list
// of the same type.
TempList _emit_list_copy(nb::handle list_type, std::int64_t list_temp, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
