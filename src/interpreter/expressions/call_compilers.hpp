// The calls that end in a user-defined target: a registered function (CALL),
// a dataclass constructor (NEW), and a method called on a value, which is
// routed by the receiver's type to the list, array, generator and
// distribution methods or to a user method (CALL, or CALL_SELF for a world
// method called through `self`). A user method with a union-typed parameter
// is an overload set whose variant is chosen by the arguments' exact types.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// A call of the registered function `function_name` (as the dispatcher
// resolved it): its arguments bound to the registered signature, then CALL.
TempList compile_function_call(nb::handle node, std::string_view function_name,
                               const CompileExpr& compile_expr, ControlFlowContext& ctx);

// A constructor call of the registered dataclass `dataclass_type`: one
// argument per field (defaults included), then NEW. A world class's
// arguments pass the world gate before any of them is compiled.
TempList compile_constructor_call(nb::handle node, nb::handle dataclass_type,
                                  const CompileExpr& compile_expr, ControlFlowContext& ctx);

// A call whose callee is an attribute of a value. Takes (and clears) the
// context's one-shot world-call permission before the receiver is compiled.
TempList compile_method_call(nb::handle node, const CompileExpr& compile_expr,
                             ControlFlowContext& ctx);

// A call of the overloaded method `qualified_name` on the compiled receiver
// `obj_temp`: positional arguments only, each compiled once, the variant
// selected by the exact type token of every union parameter.
TempList compile_overloaded_method_call(nb::handle node, std::int64_t obj_temp,
                                        std::string_view qualified_name, nb::handle template_,
                                        const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                        bool is_world_call);

// The first of `members` whose type token equals the token of `arg_type`.
std::optional<nb::object> match_union_member(nb::handle members, nb::handle arg_type);

}  // namespace tarnivex::interpreter
