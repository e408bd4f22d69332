// List displays (`[]`, `[a, b]`, `[[1], []]`), compiled by the expression
// dispatcher itself. A display is a fresh list literal: a later store, pass or
// return may retype its producer in place instead of converting the list.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;
struct SourceContext;

// Compiles the `ast.List` `node`, its elements through `compile_expr`, and
// returns its one result temporary. `where` locates the unification error.
TempList compile_list_display(nb::handle node, const CompileExpr& compile_expr,
                              ControlFlowContext& ctx, const SourceContext& where);

}  // namespace tarnivex::interpreter
