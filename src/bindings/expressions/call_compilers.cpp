// tarnivex.interpreter.expressions.call_compilers
#include "interpreter/expressions/call_compilers.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/names.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;
using namespace nb::literals;

// Binds the compilers for function, constructor and method calls, plus the scope and union helpers
// used around them. The compilers share one pattern: a lambda accepts the Python compile_expr
// callback, wraps it with compile_expr_from_host and forwards everything else unchanged.
// ControlFlowContext is taken by reference, so the compilers work on the caller's own context and
// not on a copy.
TARNIVEX_SUBMODULE("expressions.call_compilers", m) {
    m.def("check_name_exists_in_scope", &check_name_exists_in_scope, "name"_a, "ctx"_a);
    m.def(
        "compile_function_call",
        [](nb::handle node, std::string_view function_name, nb::object compile_expr,
           ControlFlowContext& ctx) {
            return compile_function_call(node, function_name,
                                         compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        "node"_a, "function_name"_a, "compile_expr"_a, "ctx"_a);
    // Here the callee is passed as the class object itself, while compile_function_call identifies
    // its callee by name.
    m.def(
        "compile_constructor_call",
        [](nb::handle node, nb::handle dataclass_type, nb::object compile_expr,
           ControlFlowContext& ctx) {
            return compile_constructor_call(node, dataclass_type,
                                            compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        "node"_a, "dataclass_type"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "compile_method_call",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_method_call(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        "node"_a, "compile_expr"_a, "ctx"_a);
    // The C++ parameter is spelled template_ because template is a keyword, but Python callers use
    // the name template, which comes from the annotation list. That list has to stay in the same
    // order as the lambda's parameters.
    m.def(
        "_compile_overloaded_method_call",
        [](nb::handle node, std::int64_t obj_temp, std::string_view qualified_name,
           nb::handle template_, nb::object compile_expr, ControlFlowContext& ctx,
           bool is_world_call) {
            return compile_overloaded_method_call(node, obj_temp, qualified_name, template_,
                                                  compile_expr_from_host(std::move(compile_expr)),
                                                  ctx, is_world_call);
        },
        "node"_a, "obj_temp"_a, "qualified_name"_a, "template"_a, "compile_expr"_a, "ctx"_a,
        "is_world_call"_a);
    m.def(
        "_match_union_member",
        [](nb::handle members, nb::handle arg_type) -> nb::object {
            // A missing match becomes None, so Python tests the result against None instead of
            // handling an optional.
            return match_union_member(members, arg_type).value_or(nb::none());
        },
        "members"_a, "arg_type"_a);
}
