// Calls and callee names.
#include "interpreter/expressions/calls.hpp"

#include <optional>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"

namespace tarnivex::interpreter {

nb::object _try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx) {
    if (ctx.func_obj.is_none()) return nb::none();
    std::optional<nb::object> globals = defining_module_namespace(ctx.func_obj);
    if (!globals) return nb::none();
    nb::object found = resolve_qualified_name(name, *globals);
    if (!found.is_none() || name.find('.') != std::string_view::npos) return found;
    // A plain name that the module does not bind may be one of the host's
    // built-in names; a module-level binding hides the built-in.
    static nb::handle builtin_names = process_lifetime_attr("builtins", "__dict__");
    std::optional<nb::object> builtin =
        find_entry(builtin_names, nb::str(name.data(), name.size()));
    return builtin ? *builtin : nb::none();
}

}  // namespace tarnivex::interpreter
