// Callee names and the objects they denote.
#include "interpreter/expressions/calls.hpp"

#include <algorithm>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"

namespace tarnivex::interpreter {

// The syntax tree holds the last attribute outermost, so the parts are collected back to front:
// `a.b.c` yields "c", "b" and then the base "a", and the reverse walk joins them as "a.b.c".
std::optional<QualifiedName> extract_qualified_name(nb::handle node) {
    std::vector<std::string> parts;
    nb::object current = nb::borrow(node);
    while (is_ast(current, AstKind::Attribute)) {
        parts.push_back(text_of(current.attr(ast_fields::attr)));
        current = current.attr(ast_fields::value);
    }
    // A chain that starts at a call or a subscript, such as `f().x`, has no dotted name.
    if (!is_ast(current, AstKind::Name)) return std::nullopt;
    std::string base = text_of(current.attr(ast_fields::id));
    std::string qualified = base;
    std::for_each(parts.rbegin(), parts.rend(),
                  [&qualified](const std::string& part) { qualified.append(".").append(part); });
    return QualifiedName{std::move(qualified), std::move(base)};
}

nb::object try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx) {
    return try_resolve_name_in_module_of(name, ctx.func_obj);
}

nb::object try_resolve_name_in_module_of(std::string_view name, nb::handle func_obj) {
    if (func_obj.is_none()) return nb::none();
    try {
        std::optional<nb::object> globals = defining_module_namespace(func_obj);
        if (!globals) return nb::none();
        nb::object found = resolve_qualified_name(name, *globals);
        // Only a plain name goes on to the host's built-ins; a dotted one ends here, found or not.
        if (!found.is_none() || name.find('.') != std::string_view::npos) return found;
        // The released reference is never given back, so no destructor touches the module after
        // the host interpreter has shut down.
        static nb::handle builtins = nb::module_::import_("builtins").release();
        // `optional_attr` is given a C string, and a `string_view` need not end in a null
        // character.
        std::string plain(name);
        return optional_attr(builtins, plain.c_str()).value_or(nb::none());
    } catch (nb::python_error& error) {
        // A key or attribute missing on the way means the name does not resolve.
        if (error.matches(PyExc_KeyError) || error.matches(PyExc_AttributeError)) {
            return nb::none();
        }
        throw;
    }
}

}  // namespace tarnivex::interpreter
