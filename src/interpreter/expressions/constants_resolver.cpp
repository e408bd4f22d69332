// Module constants and enum members.
#include "interpreter/expressions/constants_resolver.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// An identity test on the type, so an instance of a subclass fails it where an isinstance test
// would pass.
bool has_exact_type(nb::handle value, PyTypeObject* type) { return Py_TYPE(value.ptr()) == type; }

}  // namespace

std::optional<ResolvedConstant> try_resolve_constant(std::string_view name,
                                                     ControlFlowContext& ctx) {
    nb::object value = try_resolve_name_to_object(name, ctx);
    // None stands for "not found" here, so a module global that holds None ends as no constant
    // too.
    if (value.is_none()) return std::nullopt;

    static nb::handle enum_base = process_lifetime_attr("enum", "Enum");
    // Tested before the plain numbers: a member of an `IntEnum` is also an int, but it has to keep
    // its enum as its type.
    if (nb::isinstance(value, enum_base)) {
        nb::object enum_class = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
        // Asked first so that later members of the same enum don't register it again.
        if (!truth_of(ctx.enum_registry.attr(members::is_registered)(enum_class))) {
            ctx.enum_registry.attr(members::register_enum)(enum_class);
        }
        nb::object enum_type =
            make_type_info(type_names::Enum, text_of(enum_class.attr("__name__")));
        return ResolvedConstant{value.attr("value"), std::move(enum_type)};
    }
    // Exact types only. A bool passes by its own entry, not as an int; an instance of a user
    // subclass of int or float is no constant.
    if (has_exact_type(value, &PyBool_Type) || has_exact_type(value, &PyLong_Type) ||
        has_exact_type(value, &PyFloat_Type)) {
        return ResolvedConstant{std::move(value), nb::none()};
    }
    return std::nullopt;
}

std::optional<TempList> try_compile_constant(std::string_view name_to_resolve,
                                             nb::handle temp_types, ControlFlowContext& ctx) {
    std::optional<ResolvedConstant> constant = try_resolve_constant(name_to_resolve, ctx);
    if (!constant) return std::nullopt;
    // Loaded as a literal without a source location.
    TempList temps = compile_constant_value(constant->value, nb::none(), ctx);
    if (!constant->type_info.is_none()) {
        // Keyed by the number of the new temporary, this types it as the enum although the literal
        // loaded is the member's underlying value.
        temp_types[nb::int_(temps.front())] = constant->type_info;
    }
    return temps;
}

}  // namespace tarnivex::interpreter
