// tarnivex.interpreter.expressions.binary_ops
#include "interpreter/expressions/binary_ops.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

namespace {

// Exposes binary operator compilation to Python, together with the descriptor table it is
// described by. This helper turns a C++ descriptor into an (operation name, policy name) tuple,
// and both the module table and _resolve_binop_descriptor use it, so the two give descriptors the
// same shape. compile_binop takes a callback for compiling expressions, whereas the emit functions
// work on operands that are already in temps.
nb::tuple descriptor_value(const BinopDescriptor& descriptor) {
    std::string_view op = name_of(descriptor.op);
    std::string_view policy = policy_name(descriptor.policy);
    // The lengths are passed explicitly because a string_view need not end in a null character.
    return nb::make_tuple(nb::str(op.data(), op.size()), nb::str(policy.data(), policy.size()));
}

}  // namespace

TARNIVEX_SUBMODULE("expressions.binary_ops", m) {
    nb::dict table;
    // Keys are the objects ast_class returns for each operator kind, so Python can look a
    // descriptor up by operator class. If two rows shared a kind, the later one would replace the
    // earlier.
    for (const BinopDescriptor& descriptor : binop_descriptors()) {
        table[ast_class(descriptor.operator_kind)] = descriptor_value(descriptor);
    }
    m.attr("_BINOP_DESCRIPTOR") = table;

    m.def(
        "compile_binop",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_binop(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def("emit_numeric_binop", &emit_numeric_binop, nb::arg("op_node"), nb::arg("error_node"),
          nb::arg("left_temp"), nb::arg("right_temp"), nb::arg("ctx"));
    m.def(
        "_resolve_binop_descriptor",
        [](nb::handle op_node, nb::handle error_node, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename) {
            // Brace initialization fills the context by position, so the order here must follow
            // the struct. The arguments were taken by value and can be moved.
            SourceContext where{std::move(func_name), std::move(source_lines), std::move(filename)};
            return descriptor_value(resolve_binop_descriptor(op_node, error_node, where));
        },
        nb::arg("op_node"), nb::arg("error_node").none(), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none());
    m.def("_emit_list_concat", &emit_list_concat, nb::arg("left_temp"), nb::arg("right_temp"),
          nb::arg("left_type"), nb::arg("node"), nb::arg("ctx"));
    m.def("_emit_list_repeat", &emit_list_repeat, nb::arg("list_temp"), nb::arg("count_temp"),
          nb::arg("list_type"), nb::arg("node"), nb::arg("ctx"));
}
