// Built-in call emission.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/instruction_set.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const TempAllocator& get_temp,
                                      nb::handle temp_types, nb::handle apply_labels_callback,
                                      ControlFlowContext& ctx) {
    nb::list result_temps;
    for (nb::handle return_type : return_types) {
        std::int64_t temp = get_temp();
        result_temps.append(temp);
        temp_types[nb::int_(temp)] = copy_type_info_with_storage(return_type);
    }
    std::int64_t name_index = ctx.constants().register_string(get_call_bi_name(qualified_name));
    nb::dict record =
        make_instruction(Op::CALL_BI, {name_index, std::move(arg_temps), result_temps});
    if (apply_labels_callback.is_valid() && !apply_labels_callback.is_none()) {
        apply_labels_callback(record);
    }
    ctx.add_instruction(record);
    return result_temps;
}

nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, ControlFlowContext& ctx) {
    return generate_call_bi_instruction(
        qualified_name, return_types, std::move(arg_temps), [&ctx] { return ctx.get_temp(); },
        ctx.temp_types, nb::handle(), ctx);
}

}  // namespace tarnivex::interpreter
