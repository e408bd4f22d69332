// tarnivex.interpreter.expressions.dunder_calls
#include "interpreter/expressions/dunder_calls.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;
using namespace nb::literals;

// Exposes the compilation of special methods that user classes define, such as length and item
// access, to Python. Item assignment is split into steps: the target is analysed first, and the
// resulting description then feeds the read and write entries.
TARNIVEX_SUBMODULE("expressions.dunder_calls", m) {
    m.def("user_dunder_class", &user_dunder_class, "type_info"_a, "ctx"_a, "dunder"_a);
    m.def("_require_non_none_receiver", &require_non_none_receiver, "type_info"_a, "inst"_a,
          "dunder"_a, "node"_a.none(), "ctx"_a);
    // `node` may be None here, so the method can be requested without a syntax node at hand.
    m.def("_ensure_method", &ensure_method, "qualified"_a, "ctx"_a, "node"_a.none());
    m.def("compile_user_len_call", &compile_user_len_call, "inst"_a, "arg_type"_a, "arg_temp"_a,
          "node"_a, "ctx"_a);
    m.def(
        "compile_user_getitem",
        [](std::string_view inst, nb::handle base_type, std::int64_t base_temp, nb::handle node,
           nb::object compile_expr, ControlFlowContext& ctx) {
            // The base is already a temporary with a known type, so the callback is there for what
            // remains to be compiled under `node`.
            return compile_user_getitem(inst, base_type, base_temp, node,
                                        compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        "inst"_a, "base_type"_a, "base_temp"_a, "node"_a, "compile_expr"_a, "ctx"_a);
    // The index is compiled with the expression compiler's own entry, which
    // is what every caller passes as `compile_expression`.
    m.def(
        "analyze_user_setitem_target",
        [](nb::handle target, std::int64_t base_temp, nb::handle base_type, nb::handle,
           ControlFlowContext& ctx, nb::handle stmt_node) {
            return analyze_user_setitem_target(target, base_temp, base_type, &compile_expression,
                                               ctx, stmt_node);
        },
        "target"_a, "base_temp"_a, "base_type"_a, "compile_expression"_a.none(), "ctx"_a,
        "stmt_node"_a);
    // Neither this entry nor the write takes the base or an expression callback; `target_info` has
    // to carry what was analysed. An augmented assignment such as `a[i] += v` uses the same
    // description for the read and then for the write.
    m.def("compile_user_getitem_read_for_augassign", &compile_user_getitem_read_for_augassign,
          "target_info"_a, "stmt_node"_a, "ctx"_a);
    m.def("compile_user_setitem_write", &compile_user_setitem_write, "target_info"_a,
          "value_temp"_a, "stmt_node"_a, "ctx"_a);
}
