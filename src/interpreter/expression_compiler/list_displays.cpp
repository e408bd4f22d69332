// List displays. The elements are unified to one element type and coerced to
// it; the empty display is typed "QV!EmptyList" until a consumer of a list
// type retypes it.
#include "interpreter/expression_compiler/list_displays.hpp"

#include <array>
#include <format>
#include <string>
#include <string_view>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Unification failures that only say the elements carry no concrete type
// yet, and the signalling element type the display then keeps.
struct SignallingFallback {
    std::string_view phrase;
    std::string_view instance_type;
};
constexpr std::array<SignallingFallback, 2> kSignallingFallbacks{{
    {"cannot infer object type from only None", type_names::NoneType},
    {"cannot infer list element type from only empty list", type_names::EmptyList},
}};

TempList compile_empty_display(nb::handle node, ControlFlowContext& ctx) {
    if (ctx.dataclass_registry.is_none()) {
        raise_value_error("dataclass_registry is required for compiling empty list literals");
    }
    std::int64_t temp = ctx.get_temp();
    ctx.emit(Op::LOAD_EMPTY_LIST, {temp});
    ctx.set_temp_type(temp,
                      copy_type_info_with_storage(special_object_type(ctx, type_names::EmptyList)));
    TempCompileInfo& info = ctx.compile_info(temp);
    info.fresh_list_literal = true;
    info.origin_node = nb::borrow(node);
    return {temp};
}

// The common type of the elements, or the signalling type when they have
// none of their own (all None literals, all empty lists).
nb::object unified_element_type(nb::handle element_types, nb::handle node,
                                const SourceContext& where) {
    try {
        return find_common_type(element_types, "List literal elements", node, where);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        std::string text = text_of(error.value());
        for (const SignallingFallback& fallback : kSignallingFallbacks) {
            if (text.find(fallback.phrase) != std::string::npos) {
                return make_type_info(type_names::Object, fallback.instance_type);
            }
        }
        throw;
    }
}

// Whether the display may still be retyped as a whole: each element that is
// itself a list must be a fresh list literal too.
bool elements_are_fresh(const TempList& elements, const ControlFlowContext& ctx) {
    for (std::int64_t element : elements) {
        std::optional<nb::object> type = ctx.temp_type(element);
        if (!type) return false;
        if (!is_list(*type)) continue;
        const TempCompileInfo* info = ctx.find_compile_info(element);
        if (info == nullptr || !info->fresh_list_literal) return false;
    }
    return true;
}

}  // namespace

TempList compile_list_display(nb::handle node, const CompileExpr& compile_expr,
                              ControlFlowContext& ctx, const SourceContext& where) {
    nb::object element_nodes = node.attr(ast_fields::elts);
    if (nb::len(element_nodes) == 0) return compile_empty_display(node, ctx);

    TempList elements;
    nb::list element_types;
    for (nb::handle element_node : element_nodes) {
        TempList values = compile_expr(element_node);
        if (values.size() != 1) {
            raise_value_error(std::format("{} values to unpack (expected 1, got {})",
                                          values.empty() ? "not enough" : "too many",
                                          values.size()));
        }
        elements.push_back(values.front());
        element_types.append(ctx.temp_types[nb::int_(values.front())]);
    }

    nb::object element_type = unified_element_type(element_types, node, where);
    // A placeholder element type is resolved later, by the consumer that
    // retypes the whole display.
    if (!is_placeholder_list_type(element_type)) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            elements[i] = handle_typemismatch_if_needed(
                elements[i], element_type, ctx, element_nodes[i],
                [&] { return std::format("List literal element {}", i); });
        }
    }

    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::NEW_LIST, {elements, result});
    nb::dict list_type = list_type_of_element(element_type);
    if (optional_bool(element_type, keys::is_const, false))
        set_bool(list_type, keys::is_const, true);
    ctx.set_temp_type(result, copy_type_info_with_storage(list_type));
    const bool fresh = elements_are_fresh(elements, ctx);
    TempCompileInfo& info = ctx.compile_info(result);
    info.fresh_list_literal = fresh;
    info.origin_node = nb::borrow(node);
    return {result};
}

}  // namespace tarnivex::interpreter
