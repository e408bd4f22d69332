// `sorted(xs)`: one CALL_BI of the engine's sort for the list's element shape
// ("sorted_" and its sort category), whose result is a new list that nothing
// else refers to.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

// Compiles the one argument, refuses a type that has no sort, then emits a single call whose name
// comes from the list's sort category. The type checks go from broad to narrow, and the call comes
// last so that nothing is emitted for a refused list.
TempList compile_sorted_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = compile_sole_builtin_argument(
        node, "sorted", args, [&] { return key_function_note(node, "sorted", args.ctx); });
    // The bare literal has no element type yet, and the category below is chosen from the type.
    if (is_empty_list_signalling_value(argument.type)) {
        raise_located_error(args.where, argument.node,
                            "sorted() does not accept empty list literal []. Assign to a typed "
                            "variable first.");
    }
    if (optional_int(argument.type, keys::list_level, 0) == 0) {
        raise_located_error(args.where, argument.node,
                            std::format("sorted() requires a list argument, got {}",
                                        format_type_info(argument.type)));
    }
    SortableListCategory sortable =
        sortable_list_category(argument.type, args.ctx.dataclass_registry);
    // Whenever the category is left empty a reason must be set, because the message dereferences
    // it.
    if (!sortable.category) {
        raise_located_error(args.where, argument.node,
                            std::format("sorted() cannot sort {}: {}",
                                        format_type_info(argument.type), *sortable.reason));
    }
    // The result gets a type derived from the argument's, not the argument's own record, since it
    // is a separate list.
    TempList result = generate_call_bi_instruction(
        std::string(native_builtins::SortedPrefix) + *sortable.category,
        host_types({mutable_copy_type(argument.type)}), host_temps({argument.temp}), args);
    mark_fresh(result, &TempCompileInfo::fresh_list, args.ctx);
    return result;
}

}  // namespace tarnivex::interpreter
