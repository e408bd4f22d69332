// Methods of the built-in object types.
#include "interpreter/expressions/call_builtin_methods.hpp"

#include <format>
#include <string>

#include "interpreter/argument_binder.hpp"
#include "interpreter/builtin_methods_registry.hpp"
#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/support/builtin_effects.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

TempList compile_builtin_method_call(nb::handle node, std::string_view instance_type,
                                     std::string_view method_name, std::int64_t obj_temp,
                                     const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const SourceContext where = ctx.source_context();
    nb::object signature = get_builtin_method_signature(instance_type, method_name);
    if (signature.is_none()) {
        ctx.refuse_at(node, std::format("Unknown method '{}' on built-in type '{}'", method_name,
                                        instance_type));
    }
    // The reserved type name already begins with "QV!": no prefix is added.
    std::string qualified_name = std::format("{}.{}", instance_type, method_name);

    nb::object inputs = required(signature, keys::inputs);
    nb::object param_names = required(signature, keys::param_names);
    ParamSpecs params;
    for (std::size_t i = 1; i < nb::len(inputs); ++i) {
        std::string name =
            i < nb::len(param_names) ? text_of(param_names[i]) : std::format("arg{}", i);
        params.push_back({std::move(name), inputs[i], DefaultValue{}});
    }

    auto target_name = [&] { return std::format("Built-in method '{}'", qualified_name); };
    // Every method of the table draws one number per call; NumPy's own also
    // takes how many to draw, an argument that has no parameter here.
    auto draw_note = [&] {
        return std::format(
            "Each call of '{}()' draws one number: call it once for each number "
            "to draw.",
            method_name);
    };
    CallArguments arguments = parse_call_arguments(node, where, target_name);
    TempList arg_temps{obj_temp};
    if (!params.empty()) {
        refuse_surplus_positional_arguments(params.size(), arguments.positional_nodes, target_name,
                                            node, where, draw_note);
        TempList bound = bind_arguments(params, arguments.positional_nodes, arguments.keyword_nodes,
                                        compile_expr, ctx, where, {}, node);
        arg_temps.insert(arg_temps.end(), bound.begin(), bound.end());
    } else {
        std::size_t given = nb::len(arguments.positional_nodes) + nb::len(arguments.keyword_nodes);
        if (given != 0) {
            ctx.refuse_at(node,
                          std::format("Built-in method '{}' takes no arguments, but {} were given",
                                      qualified_name, given),
                          draw_note());
        }
    }

    // Each result gets its own copy of the table's shared record, without a
    // storage class: the compile driver sets one on the record in place.
    TempList result_temps;
    for (nb::handle output : required(signature, keys::outputs)) {
        result_temps.push_back(ctx.new_temp(copy_type_info_with_storage(output, nb::none())));
    }
    require_builtin_effects(qualified_name, arg_temps.size());
    std::int64_t name_index = ctx.constants().register_string(qualified_name);
    ctx.emit(Op::CALL_BI, {name_index, arg_temps, result_temps});
    return result_temps;
}

}  // namespace tarnivex::interpreter
