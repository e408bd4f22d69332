// Heap operations.
#include "interpreter/expressions/call_heap.hpp"

#include <format>
#include <string_view>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The display name of each operation, in every message and as the target of
// argument parsing.
std::string_view display_name(BuiltinType builtin_type) {
    // Since any other member raises here, the code in `compile_heap_call` after this lookup may
    // treat whatever is neither HEAP_POP nor HEAPIFY as a push.
    switch (builtin_type) {
        case BuiltinType::HEAPIFY:
            return "heapq.heapify";
        case BuiltinType::HEAP_PUSH:
            return "heapq.heappush";
        case BuiltinType::HEAP_POP:
            return "heapq.heappop";
        default:
            raise_internal_error(std::format("not a heap operation: {}",
                                             text_of(builtin_type_member(builtin_type))));
    }
}

}  // namespace

// The steps are shared up to the element category: parse, count, compile the heap, check its type.
// Then a pop returns its element, a heapify ends after its instruction, and a push goes on to
// compile the item.
TempList compile_heap_call(BuiltinType builtin_type, nb::handle node,
                           const CompileExpr& compile_expr, const SourceContext& where,
                           ControlFlowContext& ctx) {
    const std::string_view name = display_name(builtin_type);
    CallArguments arguments = parse_call_arguments(node, where, name);
    if (nb::len(arguments.keyword_nodes) != 0) {
        raise_located_error(where, node,
                            std::format("{}() does not support keyword arguments", name));
    }
    // `heappush` takes the heap and the item, the other two just the heap.
    const std::size_t expected = builtin_type == BuiltinType::HEAP_PUSH ? 2 : 1;
    const std::size_t given = nb::len(arguments.positional_nodes);
    if (given != expected) {
        raise_located_error(
            where, node, std::format("{}() expects {} argument(s), got {}", name, expected, given));
    }

    // Every check of the list precedes the compilation of the item.
    nb::object heap_node = arguments.positional_nodes[0];
    // The checks that an argument yields a single value report against this context; the remaining
    // located messages use the `where` passed in.
    const SourceContext context_where = ctx.source_context();
    std::int64_t heap_temp = single_argument_value(
        compile_expr(heap_node), heap_node, [&] { return std::format("{}() heap argument", name); },
        context_where);
    nb::object heap_type = recorded_argument_type(
        heap_temp, ctx.temp_types, heap_node,
        [&] { return std::format("Cannot determine type of {}() heap argument", name); }, where);
    // An empty list literal gets its own message, so this comes before the general test for a
    // list.
    refuse_empty_list_literal(heap_type, name, heap_node, where);
    if (!is_list(heap_type)) {
        raise_located_error(
            where, heap_node,
            std::format("{}() requires a list, got {}", name, format_type_info(heap_type)));
    }
    // Popping removes an element, so a const list is refused for all three operations, not just
    // for the two that return nothing.
    if (is_temp_const(heap_temp, ctx.temp_types, ctx.dataclass_registry)) {
        raise_located_error(where, heap_node, std::format("{}() cannot mutate a const list", name));
    }
    // The result carries either a category or a reason; the reason is dereferenced only when the
    // category is absent.
    SortableListCategory sortable = sortable_list_category(heap_type, ctx.dataclass_registry);
    if (!sortable.category) {
        raise_located_error(where, heap_node,
                            std::format("{}() cannot heap {}: {}", name,
                                        format_type_info(heap_type), *sortable.reason));
    }
    const std::string& category = *sortable.category;

    // The category completes the built-in's name, and the result takes the list's element type:
    // popping from a list[float] yields a Float. This is the one branch whose temporary reaches
    // the caller.
    if (builtin_type == BuiltinType::HEAP_POP) {
        return temps_of(generate_call_bi_instruction(
            std::string(native_builtins::HeappopPrefix) + category,
            host_types({element_type(heap_type)}), host_temps({heap_temp}), ctx));
    }
    // heapify and heappush change the list in place: their one result is
    // typed as the list and never read.
    nb::list placeholder_type = host_types({mutable_copy_type(heap_type)});
    // The placeholder temporary is dropped, and the empty result tells the caller that the call
    // has no value.
    if (builtin_type == BuiltinType::HEAPIFY) {
        generate_call_bi_instruction(std::string(native_builtins::HeapifyPrefix) + category,
                                     placeholder_type, host_temps({heap_temp}), ctx);
        return {};
    }
    // The item is compiled after the heap, which keeps the left-to-right evaluation of the
    // arguments.
    nb::object item_node = arguments.positional_nodes[1];
    std::int64_t item_temp = single_argument_value(
        compile_expr(item_node), item_node, [&] { return std::format("{}() item argument", name); },
        context_where);
    // The item is matched against the element type, so an Int pushed onto a list[float] is checked
    // against Float. The instruction must use the temporary returned here, which may differ from
    // the one compiled.
    item_temp = handle_typemismatch_if_needed(item_temp, element_type(heap_type), ctx, item_node,
                                              [&] { return std::format("{}() item", name); });
    generate_call_bi_instruction(std::string(native_builtins::HeappushPrefix) + category,
                                 placeholder_type, host_temps({heap_temp, item_temp}), ctx);
    return {};
}

nb::dict element_type(nb::handle heap_type) { return element_type_of_list(heap_type); }

}  // namespace tarnivex::interpreter
