// Enum constructors.
#include "interpreter/expressions/call_enum_constructors.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

// Compiles a call of an enum class with one integer into a CAST of that integer to the enum's
// type. The call's shape is checked first, then the argument is compiled and its recorded type
// tested, and only after that is the enum registered and the instruction added. A call refused for
// its argument therefore leaves the enum registry as it was.
TempList compile_enum_constructor_call(nb::handle node, nb::handle enum_class,
                                       std::string_view enum_qualified_name,
                                       const BuiltinCompilerArgs& args) {
    const SourceContext& where = args.where;
    // A `**` argument counts as a keyword argument here.
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        raise_located_error(where, node,
                            std::format("Enum constructor '{}' does not support keyword arguments",
                                        enum_qualified_name));
    }
    nb::object positional = node.attr(ast_fields::args);
    if (nb::len(positional) != 1) {
        raise_located_error(
            where, node,
            std::format("Enum constructor '{}' requires exactly one argument (an integer)",
                        enum_qualified_name));
    }
    nb::object arg_node = positional[0];
    std::int64_t arg_temp =
        single_argument_value(args.compile_expr(arg_node), arg_node, "Enum constructor", where);
    nb::object arg_type = recorded_argument_type(
        arg_temp, args.temp_types, node,
        [&] {
            return std::format("Cannot determine type of argument to enum constructor '{}'",
                               enum_qualified_name);
        },
        where);
    // Bool is accepted beside Int because Python's bool is a subclass of int. The test needs the
    // recorded type, so it follows the compilation of the argument.
    if (!is_scalar_int_or_bool(arg_type)) {
        raise_located_error(
            where, arg_node,
            std::format("Enum constructor '{}' requires an integer argument (Int or Bool), got {}",
                        enum_qualified_name, format_type_info(arg_type)));
    }

    // The registry validates the class on its first registration; its errors
    // pass through unchanged.
    nb::object enum_registry = args.ctx.enum_registry;
    if (!truth_of(enum_registry.attr(members::is_registered)(enum_class))) {
        // The string is built from pointer and length, since the view need not end in a null
        // character.
        enum_registry.attr(members::register_enum)(
            enum_class, nb::arg("qualified_name") =
                            nb::str(enum_qualified_name.data(), enum_qualified_name.size()));
    }
    // The type carries the class's bare `__name__`, while the registry is given the qualified
    // name: for "colors.Shade" these would be "Shade" and the full path.
    nb::dict result_type = make_type_info(type_names::Enum, text_of(enum_class.attr("__name__")));
    // A new temporary holds the result, so the argument's own temporary keeps its integer type for
    // other uses.
    std::int64_t result = args.get_temp();
    add_builtin_record(make_instruction(Op::CAST, {arg_temp, result}), args.apply_labels_callback,
                       args.ctx);
    // Later expressions find the result's type through this entry.
    args.temp_types[nb::int_(result)] = result_type;
    return {result};
}

}  // namespace tarnivex::interpreter
