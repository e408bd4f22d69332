// tarnivex.interpreter.expressions.world_boundary
#include "interpreter/expressions/world_boundary.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/types.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Exposes the handling of arguments and return types at a world boundary. The host first fuses
// positional and keyword nodes against the parameter specs, then passes the two results, with the
// same specs and context, to the argument check. Return types are checked by a separate call that
// needs only the function's qualified name and the context.
TARNIVEX_SUBMODULE("expressions.world_boundary", m) {
    // A frozenset gives the host a membership test on the two type names without letting it add to
    // them in place.
    m.attr("_GENERATOR_INSTANCE_TYPES") =
        nb::frozenset(nb::make_tuple(type_names::Generator, type_names::NativeGenerator));
    m.def("_is_clone_call", &is_clone_call, "node"_a.none(), "ctx"_a);
    m.def(
        "fuse_world_clone_args",
        [](const ParamSpecs& params, nb::handle positional_nodes, nb::handle keyword_nodes,
           const ControlFlowContext& ctx) {
            FusedArguments fused =
                fuse_world_clone_args(params, positional_nodes, keyword_nodes, ctx);
            // The order matters: the two items are what check_world_boundary_args takes as its
            // second and third arguments.
            return nb::make_tuple(fused.cloned, fused.node_by_param);
        },
        "params"_a, "positional_nodes"_a, "keyword_nodes"_a, "ctx"_a);
    // `call_node` is accepted and ignored: every refusal is located at its argument.
    m.def(
        "check_world_boundary_args",
        [](const ParamSpecs& params, nb::handle cloned, nb::handle node_by_param,
           ControlFlowContext& ctx, nb::handle, std::string_view target_desc) {
            check_world_boundary_args(params, cloned, node_by_param, ctx, target_desc);
        },
        "params"_a, "cloned"_a, "node_by_param"_a, "ctx"_a, "call_node"_a.none(), "target_desc"_a);
    m.def("check_world_return_types", &check_world_return_types, "qualified_name"_a, "ctx"_a,
          "call_node"_a.none());
    // The located refusal of the context itself, under the module's name for it.
    m.def("_reject",
          nb::overload_cast<nb::handle, std::string_view>(&ControlFlowContext::refuse_at,
                                                          nb::const_),
          "ctx"_a, "err_node"_a.none(), "message"_a);
}
