// The extension module tarnivex.interpreter._native: one submodule per
// documented module of the package, filled by the binding files.
#include <map>
#include <string>
#include <string_view>

#include "bindings/submodules.hpp"

namespace tarnivex::bindings {

namespace {

std::map<std::string, SubmoduleFill>& registrations() {
    static std::map<std::string, SubmoduleFill> table;
    return table;
}

// The submodule for a dotted name, created with its parents as needed.
nb::module_ submodule(nb::module_& root, std::string_view dotted_name) {
    nb::module_ current = root;
    std::string qualified = nb::str(root.attr("__name__")).c_str();
    size_t start = 0;
    while (start <= dotted_name.size()) {
        size_t end = dotted_name.find('.', start);
        if (end == std::string_view::npos) end = dotted_name.size();
        std::string part(dotted_name.substr(start, end - start));
        qualified += "." + part;
        if (nb::hasattr(current, part.c_str())) {
            current = nb::borrow<nb::module_>(current.attr(part.c_str()));
        } else {
            current = current.def_submodule(part.c_str());
            nb::module_::import_("sys").attr("modules")[qualified.c_str()] = current;
        }
        start = end + 1;
    }
    return current;
}

}  // namespace

SubmoduleRegistration::SubmoduleRegistration(const char* dotted_name, SubmoduleFill fill) {
    registrations().emplace(dotted_name, fill);
}

void fill_all_submodules(nb::module_& root) {
    for (const auto& [name, fill] : registrations()) {
        nb::module_ target = submodule(root, name);
        fill(target);
    }
}

}  // namespace tarnivex::bindings

NB_MODULE(_native, m) { tarnivex::bindings::fill_all_submodules(m); }
