// Methods of the built-in object types, the two random generators: `random()`
// and `uniform(low, high)`. A call is one CALL_BI named by the receiver's
// reserved type name, a point and the method name ("QV!Generator.uniform"),
// with the receiver as its first operand.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// `obj_temp` holds the receiver, compiled by the caller, of the reserved type
// `instance_type`. The arguments are bound by name and position to the
// method's parameters and coerced to their types. Returns the result
// temporaries (one for each method of the table).
TempList compile_builtin_method_call(nb::handle node, std::string_view instance_type,
                                     std::string_view method_name, std::int64_t obj_temp,
                                     const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
