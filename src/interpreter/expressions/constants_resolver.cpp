// Module constants and enum members.
#include "interpreter/expressions/constants_resolver.hpp"

#include <algorithm>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

nb::str host_text(std::string_view text) { return nb::str(text.data(), text.size()); }

// What `name` denotes among the globals of the function's module (a dotted
// name followed attribute by attribute), a simple name then among the host's
// built-ins; None when nothing is found.
nb::object lookup_in_module(std::string_view name, nb::handle module_name) {
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::object module = nb::module_::import_("sys").attr("modules")[module_name];
    nb::object globals = builtins.attr("vars")(module);
    if (name.find('.') != std::string_view::npos) return resolve_qualified_name(name, globals);
    std::optional<nb::object> global = find_entry(globals, host_text(name));
    if (global && !global->is_none()) return *global;
    std::string text(name);
    return optional_attr(builtins, text.c_str()).value_or(nb::none());
}

bool has_exact_type(nb::handle value, PyTypeObject* type) { return Py_TYPE(value.ptr()) == type; }

}  // namespace

std::optional<QualifiedName> _extract_qualified_name(nb::handle node) {
    std::vector<std::string> parts;
    nb::object current = nb::borrow(node);
    while (is_ast(current, AstKind::Attribute)) {
        parts.push_back(text_of(current.attr("attr")));
        current = current.attr("value");
    }
    if (!is_ast(current, AstKind::Name)) return std::nullopt;
    std::string base = text_of(current.attr("id"));
    std::string qualified = base;
    std::for_each(parts.rbegin(), parts.rend(),
                  [&qualified](const std::string& part) { qualified.append(".").append(part); });
    return QualifiedName{std::move(qualified), std::move(base)};
}

std::optional<ResolvedConstant> _try_resolve_constant(std::string_view name,
                                                      ControlFlowContext& ctx) {
    if (ctx.func_obj.is_none()) return std::nullopt;
    nb::object module_name = optional_attr(ctx.func_obj, "__module__").value_or(nb::none());
    if (module_name.is_none()) return std::nullopt;

    nb::object value;
    try {
        value = lookup_in_module(name, module_name);
    } catch (nb::python_error& error) {
        // A name that is missing on the way is simply not a constant.
        if (error.matches(PyExc_KeyError) || error.matches(PyExc_AttributeError)) {
            return std::nullopt;
        }
        throw;
    }
    if (value.is_none()) return std::nullopt;

    static nb::handle enum_base = process_lifetime_attr("enum", "Enum");
    if (nb::isinstance(value, enum_base)) {
        nb::object enum_class = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
        if (!truth_of(ctx.enum_registry.attr("is_registered")(enum_class))) {
            ctx.enum_registry.attr("register_enum")(enum_class);
        }
        nb::object enum_type =
            make_type_info(type_names::Enum, text_of(enum_class.attr("__name__")));
        return ResolvedConstant{value.attr("value"), std::move(enum_type)};
    }
    if (has_exact_type(value, &PyBool_Type) || has_exact_type(value, &PyLong_Type) ||
        has_exact_type(value, &PyFloat_Type)) {
        return ResolvedConstant{std::move(value), nb::none()};
    }
    return std::nullopt;
}

std::optional<TempList> try_compile_constant(std::string_view name_to_resolve,
                                             nb::handle temp_types, ControlFlowContext& ctx) {
    std::optional<ResolvedConstant> constant = _try_resolve_constant(name_to_resolve, ctx);
    if (!constant) return std::nullopt;
    // A synthetic literal, without a source location.
    nb::object literal = ast_class(AstKind::Constant)(nb::arg("value") = constant->value);
    TempList temps = compile_constant(literal, ctx);
    if (!constant->type_info.is_none()) {
        temp_types[nb::int_(temps.front())] = constant->type_info;
    }
    return temps;
}

}  // namespace tarnivex::interpreter
