// Bare names.
#include "interpreter/expressions/names.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

std::optional<std::int64_t> parameter_temp(nb::handle param_name_to_temp, nb::handle name) {
    if (PyDict_Check(param_name_to_temp.ptr())) {
        PyObject* temp = nullptr;
        int found = PyDict_GetItemRef(param_name_to_temp.ptr(), name.ptr(), &temp);
        if (found < 0) throw nb::python_error();
        if (found == 0) return std::nullopt;
        return integer_of(nb::steal(temp));
    }
    int found = PySequence_Contains(param_name_to_temp.ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return integer_of(param_name_to_temp[name]);
}

bool check_name_exists_in_scope(nb::handle name, const ControlFlowContext& ctx) {
    return parameter_temp(ctx.param_name_to_temp, name) || ctx.lookup_variable(name);
}

std::optional<bool> chain_starts_in_scope(nb::handle node, const ControlFlowContext& ctx) {
    nb::object start = nb::borrow(node);
    while (is_ast(start, AstKind::Attribute)) start = start.attr(ast_fields::value);
    if (!is_ast(start, AstKind::Name)) return std::nullopt;
    return check_name_exists_in_scope(start.attr(ast_fields::id), ctx);
}

TempList compile_name(nb::handle node, nb::handle param_name_to_temp,
                      const ScopeLookup& scope_lookup, const SourceContext& where,
                      ControlFlowContext* ctx) {
    nb::object name = node.attr(ast_fields::id);
    if (auto temp = parameter_temp(param_name_to_temp, name)) return {*temp};
    if (scope_lookup) {
        if (auto temp = scope_lookup(name)) return {*temp};
    }
    if (ctx != nullptr && ctx->current() != nullptr) {
        if (auto temps = try_compile_constant(text_of(name), ctx->temp_types, *ctx)) return *temps;
    }
    raise_value_error(format_uninitialized_error(where.func_name, where.source_lines, node,
                                                 text_of(name), where.filename));
}

}  // namespace tarnivex::interpreter
