// Rendering of type records as text.
#include "interpreter/type_utils.hpp"

#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Turns a type record into the short text that error messages show, such as "const
// list[Object(Flat?)]": the runtime category picks the base name, object_base adds array
// qualifiers and the "?" for objects, and format_type_info then wraps the base in its list levels
// and puts "const " in front.
std::string object_base(nb::handle type_info, const std::string& instance) {
    std::string text = instance;
    if (instance == type_names::NDArray) {
        std::string qualifiers = optional_str(type_info, keys::ndarray_dtype, "");
        if (auto rank = find(type_info, keys::ndarray_rank)) {
            if (!qualifiers.empty()) qualifiers += ", ";
            qualifiers += "rank=" + text_of(*rank);
        }
        if (!qualifiers.empty()) text += "[" + qualifiers + "]";
    }
    if (optional_bool(type_info, keys::eo_can_be_none, false)) text += "?";
    return "Object(" + text + ")";
}

}  // namespace

std::string format_type_info(nb::handle type_info) {
    std::string runtime = required_str(type_info, keys::eo_runtime_type);
    std::string instance = optional_str(type_info, keys::instance_type, "");
    std::int64_t level = optional_int(type_info, keys::list_level, 0);

    std::string base;
    if (runtime == type_names::Object) {
        base = object_base(type_info, instance);
    } else if (runtime == type_names::Enum) {
        base = instance.empty() ? std::string(type_names::Enum) : "Enum(" + instance + ")";
    } else {
        base = runtime;
    }

    std::string text = optional_bool(type_info, keys::is_const, false) ? "const " : "";
    // The loops before and after the base run equally often, so level 2 over Int gives
    // "list[list[Int]]" and level 0 leaves the base bare. A "?" stays inside the brackets, as it
    // belongs to the innermost object.
    for (std::int64_t i = 0; i < level; ++i) text += "list[";
    text += base;
    for (std::int64_t i = 0; i < level; ++i) text += "]";
    return text;
}

}  // namespace tarnivex::interpreter
