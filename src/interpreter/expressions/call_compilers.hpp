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
#include <string>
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

// A method of the world class `class_name` called through its class
// (`Plant.step(w, x)`), registered as `qualified_name`: the call that
// `w.step(x)` is to the worlds. Through the bare name `self` it is a
// synchronous self call; through any other receiver an asynchronous world
// call, which needs `world_call_allowed` (the permission the dispatcher took
// from the context) and passes the world gate as the method call does.
TempList compile_method_call_through_class(nb::handle node, const std::string& qualified_name,
                                           std::string_view class_name, bool world_call_allowed,
                                           const CompileExpr& compile_expr,
                                           ControlFlowContext& ctx);

// A call of the overloaded method `qualified_name` on the compiled receiver
// `obj_temp`: positional arguments only, each compiled once, the variant
// selected by the exact type token of every union parameter.
TempList compile_overloaded_method_call(nb::handle node, std::int64_t obj_temp,
                                        std::string_view qualified_name, nb::handle template_,
                                        const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                        bool is_world_call);

// What was called, for the note on a call of a callable with a union-typed
// parameter that no overload can be chosen for.
enum class UnionCallee {
    function,              // a function: overloads are made only for methods
    static_method,         // a static or class method: likewise
    method_through_class,  // a method called through its class, not on an object
};
// The note on the call `node` of `name`, which is registered only as the
// variants of its union-typed parameters (one per member type) under the
// union signature as its template: which parameters are union-typed, why the
// call compiles nothing, and what to write instead (for a method called
// through its class, the call written on its object). Nothing when `name` has
// no template.
std::optional<std::string> union_overload_note(std::string_view name, UnionCallee callee,
                                               nb::handle node, const ControlFlowContext& ctx);

// The first of `members` whose type token equals the token of `arg_type`.
std::optional<nb::object> match_union_member(nb::handle members, nb::handle arg_type);

}  // namespace tarnivex::interpreter
