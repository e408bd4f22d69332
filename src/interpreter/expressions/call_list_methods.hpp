// Methods of list values: `append`, `copy`, `sort`, `clear`, `extend` and
// `pop`, compiled into the dedicated list instructions (LIST_APPEND,
// LIST_COPY, LIST_CLEAR, LIST_EXTEND, LIST_POP) or, for `sort`, one CALL_BI of
// the engine's in-place sort. Mutating methods are refused on const lists.
// The copy emitter also serves the full slice `x[:]`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The call `node` of the method `method_name` on the list in `list_temp`,
// already compiled by the caller. Returns one temporary for `copy` and
// `pop`, none for the four methods that are statements.
TempList compile_list_method_call(nb::handle node, std::string_view method_name,
                                  std::int64_t list_temp, const CompileExpr& compile_expr,
                                  ControlFlowContext& ctx);

// A LIST_COPY of the list in `list_temp` (of type `list_type`, which the
// caller guarantees is a list) into a new temporary: a mutable, fresh list
// of the same type.
TempList emit_list_copy(nb::handle list_type, std::int64_t list_temp, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
