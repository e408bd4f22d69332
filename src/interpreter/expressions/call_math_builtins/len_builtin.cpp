// `len(x)`: one LEN of a list, of the empty list literal or of an array, with
// an Int result; for an object whose class defines `__len__`, a call of that
// method. Every other argument is refused.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <optional>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

// The argument is compiled first, and its recorded type alone then picks between LEN, a method
// call and an error.
TempList compile_len_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = compile_sole_builtin_argument(node, "len", args);
    // Refused ahead of the dispatch below, so that no LEN is emitted for a list type that is still
    // a placeholder.
    if (is_placeholder_list_type(argument.type)) {
        raise_placeholder_list_type_error(argument.type, "len() argument", argument.node,
                                          args.where);
    }
    // A record without a list level reads as 0, so a scalar enters this branch, while a nested
    // list of level 2 goes straight to the LEN. Every path in here returns or raises.
    if (optional_int(argument.type, keys::list_level, 0) < 1 &&
        !is_empty_list_signalling_value(argument.type) && !is_scalar_ndarray(argument.type)) {
        if (std::optional<std::string> inst =
                user_dunder_class(argument.type, args.ctx, "__len__")) {
            return compile_user_len_call(*inst, argument.type, argument.temp, node, args.ctx);
        }
        // The hint is for objects outside the reserved prefix; an Int argument gets the bare
        // message.
        bool hint = optional_str(argument.type, keys::eo_runtime_type, "") == type_names::Object &&
                    !optional_str(argument.type, keys::instance_type, "")
                         .starts_with(type_names::ReservedPrefix);
        raise_located_error(
            args.where, argument.node,
            std::format(
                "len() requires a list or ndarray argument, got {}{}",
                format_type_info(argument.type),
                hint ? " (define __len__(self) -> int on the class to support len())" : ""));
    }
    std::int64_t result = args.get_temp();
    add_builtin_record(make_instruction(Op::LEN, {argument.temp, result}),
                       args.apply_labels_callback, args.ctx);
    // Later consumers look types up by temp: without this entry, compile_reseed_call would refuse
    // len(x) as a seed with "no type".
    args.temp_types[nb::int_(result)] =
        copy_type_info_with_storage(make_type_info(type_names::Int));
    return {result};
}

}  // namespace tarnivex::interpreter
