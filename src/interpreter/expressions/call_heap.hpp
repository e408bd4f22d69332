// The host's `heapq.heapify(x)`, `heapq.heappush(heap, item)` and
// `heapq.heappop(heap)` on a typed list kept as a min-heap: one CALL_BI of the
// engine's heap built-in for the list's element shape ("heappush_lf"). The
// list must not be const, and its elements must be orderable by the rule that
// `sorted()` and `list.sort()` apply.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// `builtin_type` is HEAPIFY, HEAP_PUSH or HEAP_POP. Returns the popped
// element's temporary for HEAP_POP and nothing for the other two, which
// yield no value.
TempList compile_heap_call(BuiltinType builtin_type, nb::handle node,
                           const CompileExpr& compile_expr, const SourceContext& where,
                           ControlFlowContext& ctx);

// The element type of a heap's list type (`element_type_of_list`).
nb::dict element_type(nb::handle heap_type);

}  // namespace tarnivex::interpreter
