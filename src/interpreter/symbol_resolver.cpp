// Name lookup in module namespaces and the symbol resolver.
#include "interpreter/symbol_resolver.hpp"

#include <string>

#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals) {
    size_t end = symbol_name.find('.');
    std::string_view first = symbol_name.substr(0, end);
    std::optional<nb::object> current =
        find_entry(module_globals, nb::str(first.data(), first.size()));
    if (!current) return nb::none();
    while (end != std::string_view::npos && !current->is_none()) {
        size_t start = end + 1;
        end = symbol_name.find('.', start);
        std::string part(symbol_name.substr(start, end - start));
        current = optional_attr(*current, part.c_str());
        if (!current) return nb::none();
    }
    return std::move(*current);
}

bool is_function(nb::handle object) {
    return PyCallable_Check(object.ptr()) == 1 && has_attr(object, "__code__");
}

}  // namespace tarnivex::interpreter
