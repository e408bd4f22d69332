// The modelling package's copy built-ins: `clone(x)`, a deep copy of an
// object, a list, an array or a generator, and `clone_into(src, dst)`, a deep
// assignment into a mutable destination of the source's type. One engine
// built-in serves every class and element type of its shape, so no per-class
// code is generated.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

std::int64_t list_level_of(nb::handle type_info) {
    return optional_int(type_info, keys::list_level, 0);
}

// Whether a value of `source` may be deep-assigned into a list of
// `destination`: the same list level, runtime type, class and array dtype
// and rank at every level, and elements that may be None only where the
// destination's may be too.
bool is_same_list_type(nb::handle source, nb::handle destination) {
    return list_level_of(source) == list_level_of(destination) &&
           find(source, keys::eo_runtime_type).has_value() ==
               find(destination, keys::eo_runtime_type).has_value() &&
           optional_str(source, keys::eo_runtime_type, "") ==
               optional_str(destination, keys::eo_runtime_type, "") &&
           optional_str(source, keys::instance_type, "") ==
               optional_str(destination, keys::instance_type, "") &&
           ndarray_dtype(source) == ndarray_dtype(destination) &&
           ndarray_rank(source) == ndarray_rank(destination) &&
           (!optional_bool(source, keys::eo_can_be_none, false) ||
            optional_bool(destination, keys::eo_can_be_none, false));
}

// The class name of an object of a user class: the runtime type "Object"
// and an instance type that is not empty and not reserved.
std::optional<std::string> user_class_of(nb::handle type_info) {
    if (optional_str(type_info, keys::eo_runtime_type, "") != type_names::Object) {
        return std::nullopt;
    }
    std::string instance_type = optional_str(type_info, keys::instance_type, "");
    if (!is_user_class_name(instance_type)) return std::nullopt;
    return instance_type;
}

bool registry_says(const BuiltinCompilerArgs& args, const AttributeName& question,
                   std::string_view class_name) {
    return truth_of(args.ctx.dataclass_registry.attr(question)(host_text(class_name)));
}

}  // namespace

TempList compile_clone_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = compile_sole_builtin_argument(node, "clone", args);
    refuse_empty_list_literal(argument.type, "clone", argument.node, args.where);
    std::string runtime_type = optional_str(argument.type, keys::eo_runtime_type, type_names::Int);
    std::string instance_type = optional_str(argument.type, keys::instance_type, "");
    bool is_object = runtime_type == type_names::Object;

    std::string_view name;
    if (is_list(argument.type)) {
        name = native_builtins::CloneList;
    } else if (is_object && is_user_class_name(instance_type)) {
        name = native_builtins::CloneObject;
    } else if (is_object && instance_type == type_names::NDArray) {
        name = native_builtins::CloneArray;
    } else if (is_scalar_generator(argument.type)) {
        name = native_builtins::CloneObject;
    } else {
        raise_located_error(args.where, argument.node,
                            std::format("clone() requires an object, list, ndarray or generator "
                                        "argument, got {}",
                                        format_type_info(argument.type)));
    }
    TempList result = generate_call_bi_instruction(
        name, host_types({mutable_copy_type(argument.type)}), host_temps({argument.temp}), args);
    // Only the array copy is marked: a cloned list or object may share const
    // parts with the original.
    if (name == native_builtins::CloneArray)
        mark_fresh(result, &TempCompileInfo::fresh_ndarray, args.ctx);
    return result;
}

TempList compile_clone_into_call(nb::handle node, const BuiltinCompilerArgs& args) {
    const SourceContext& where = args.where;
    nb::list positional = fixed_positional_arguments(
        node, "clone_into", 2, "Built-in 'clone_into' expects 2 arguments (src, dst), got ", where);

    // The destination is compiled only once the source has passed.
    std::vector<CompiledArgument> compiled;
    for (std::size_t i = 0; i < 2; ++i) {
        std::string_view role = i == 0 ? "source" : "destination";
        std::string_view capitalised_role = i == 0 ? "Source" : "Destination";
        nb::object arg_node = positional[i];
        std::int64_t temp = single_argument_value(
            args.compile_expr(arg_node), arg_node,
            [&] { return std::format("{} argument to 'clone_into'", capitalised_role); }, where);
        nb::object type = recorded_argument_type(
            temp, args.temp_types, arg_node,
            [&] {
                return std::format("Cannot determine type of {} argument to clone_into()", role);
            },
            where);
        refuse_empty_list_literal(type, "clone_into", arg_node, where);
        compiled.push_back({arg_node, temp, type});
    }
    const CompiledArgument& source = compiled[0];
    const CompiledArgument& destination = compiled[1];

    std::string_view name;
    if (is_list(source.type) || is_list(destination.type)) {
        if (!is_same_list_type(source.type, destination.type)) {
            raise_located_error(
                where, node,
                std::format("clone_into() requires two lists of the same type, "
                            "got {} and {}",
                            format_type_info(source.type), format_type_info(destination.type)));
        }
        if (optional_bool(destination.type, keys::is_const, false)) {
            raise_located_error(
                where, destination.node,
                "clone_into() destination list is const (its structure cannot be mutated)");
        }
        name = native_builtins::CloneIntoList;
    } else {
        std::optional<std::string> source_class = user_class_of(source.type);
        bool same_class =
            source_class &&
            optional_str(destination.type, keys::eo_runtime_type, "") == type_names::Object &&
            optional_str(destination.type, keys::instance_type, "") == *source_class;
        if (!same_class) {
            raise_located_error(
                where, node,
                std::format("clone_into() requires two objects of the same class "
                            "or two lists of the same type, got {} and {}",
                            format_type_info(source.type), format_type_info(destination.type)));
        }
        const std::string& class_name = *source_class;
        if (registry_says(args, members::is_class_const, class_name) ||
            optional_bool(destination.type, keys::is_const, false)) {
            raise_located_error(
                where, destination.node,
                std::format("clone_into() destination class '{}' is const (immutable)",
                            class_name));
        }
        if (registry_says(args, members::class_has_final_fields, class_name)) {
            raise_located_error(
                where, destination.node,
                std::format("clone_into() destination class '{}' has Final field(s) (clone_into "
                            "rebinds every field of the destination; Final fields are never "
                            "rebound)",
                            class_name));
        }
        name = native_builtins::CloneIntoObject;
    }
    return generate_call_bi_instruction(name, host_types({make_type_info(type_names::Float)}),
                                        host_temps({source.temp, destination.temp}), args);
}

}  // namespace tarnivex::interpreter
