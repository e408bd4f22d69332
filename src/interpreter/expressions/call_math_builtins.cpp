// Built-in call emission and the binding of fixed positional arguments.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/builtin_effects.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

// The other two overloads end up here. Temporaries are taken in the order of `return_types`, so
// result i of the built-in lands in entry i of the returned list; with no return types the list is
// empty and the instruction has no results.
nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const TempAllocator& get_temp,
                                      nb::handle temp_types, nb::handle apply_labels_callback,
                                      ControlFlowContext& ctx) {
    nb::list result_temps;
    for (nb::handle return_type : return_types) {
        std::int64_t temp = get_temp();
        result_temps.append(temp);
        // Writes through the handle into the caller's own mapping. Each temporary gets its own
        // copy of the record, so two results of the same type do not share one.
        temp_types[nb::int_(temp)] = copy_type_info_with_storage(return_type);
    }
    // The argument count has to be read before `arg_temps` is moved into the instruction below,
    // which leaves the local list without an object.
    require_builtin_effects(qualified_name, nb::len(arg_temps));
    std::int64_t name_index = ctx.constants().register_string(get_call_bi_name(qualified_name));
    // `result_temps` is passed by reference count, not cloned: changing the returned list
    // afterwards would also change the operands of this instruction.
    add_builtin_record(
        make_instruction(Op::CALL_BI, {name_index, std::move(arg_temps), result_temps}),
        apply_labels_callback, ctx);
    return result_temps;
}

nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, ControlFlowContext& ctx) {
    // The lambda borrows `ctx` only for the length of this call. The null handle means that no
    // label callback runs.
    return generate_call_bi_instruction(
        qualified_name, return_types, std::move(arg_temps), [&ctx] { return ctx.get_temp(); },
        ctx.temp_types, nb::handle(), ctx);
}

TempList generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const BuiltinCompilerArgs& args) {
    return temps_of(generate_call_bi_instruction(qualified_name, return_types, std::move(arg_temps),
                                                 args.get_temp, args.temp_types,
                                                 args.apply_labels_callback, args.ctx));
}

TempList bind_builtin_arguments(nb::handle expected_param_types, nb::handle node,
                                const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                const SourceContext& where, std::string_view builtin_name) {
    const std::size_t expected = nb::len(expected_param_types);
    // Past this call `positional` holds exactly `expected` nodes, which is what keeps both index
    // reads in the loop in range.
    nb::list positional = fixed_positional_arguments(
        node, builtin_name, expected,
        [&] {
            // The text stops after "got " so that the actual count can follow it.
            return std::format("Built-in '{}' expects {} argument(s), got ", builtin_name,
                               expected);
        },
        where);
    TempList bound;
    // Argument i is compiled and coerced before argument i + 1 is compiled, so any instructions
    // for them keep the source order. Messages count from 1: i = 0 is reported as argument 1. With
    // `expected` 0 the result is empty.
    for (std::size_t i = 0; i < expected; ++i) {
        nb::handle arg_node = positional[i];
        std::int64_t temp = single_argument_value(
            compile_expr(arg_node), arg_node,
            [&] { return std::format("Argument {} to '{}'", i + 1, builtin_name); }, where);
        // Keep the returned temporary, not `temp`: coercion may put the value in another one.
        bound.push_back(handle_typemismatch_if_needed(
            temp, expected_param_types[i], ctx, arg_node,
            [&] { return std::format("argument {} to '{}'", i + 1, builtin_name); }));
    }
    return bound;
}

void refuse_empty_list_literal(nb::handle arg_type, std::string_view name, nb::handle arg_node,
                               const SourceContext& where) {
    // The check looks at the type, not the node, so the caller must know the argument's type
    // first. Any other type passes through unchanged.
    if (is_empty_list_signalling_value(arg_type)) {
        raise_located_error(where, arg_node,
                            std::format("{}() does not accept an empty list literal []. Assign to "
                                        "a typed variable first.",
                                        name));
    }
}

}  // namespace tarnivex::interpreter
