// Type and temporary annotations: the type text of a record, with or without
// the storage label of the temporary that holds it.
#include "interpreter/function_formatters.hpp"

#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// "ssa" in any letter case is "SSA"; any other class is capitalised the way
// the host capitalises text.
std::string storage_label(nb::handle storage_class) {
    std::string text = text_of(storage_class);
    if (text == type_names::Ssa) return "SSA";
    if (text == type_names::Local) return "Local";
    if (text == type_names::Parameter) return "Parameter";
    nb::str host_text(storage_class);
    if (text_of(host_text.attr("lower")()) == type_names::Ssa) return "SSA";
    return text_of(host_text.attr("capitalize")());
}

bool is_empty_table(nb::handle table) { return table.is_none() || !truth_of(table); }

}  // namespace

std::string format_type(nb::handle type_info) { return format_type_info(type_info); }

std::string format_type_with_storage(nb::handle type_info) {
    std::string type_text = format_type(type_info);
    auto storage_class = find(type_info, keys::storage_class);
    if (!storage_class || !truth_of(*storage_class)) return type_text;
    return storage_label(*storage_class) + ": " + type_text;
}

std::optional<nb::object> temp_type_entry(nb::handle temp_types, nb::handle temp) {
    if (is_empty_table(temp_types)) return std::nullopt;
    if (PyList_Check(temp_types.ptr())) {
        if (!PyLong_Check(temp.ptr())) return std::nullopt;
        Py_ssize_t position = PyLong_AsSsize_t(temp.ptr());
        if (position == -1 && PyErr_Occurred()) {
            PyErr_Clear();  // too large for any sequence
            return std::nullopt;
        }
        if (position < 0 || position >= PyList_GET_SIZE(temp_types.ptr())) return std::nullopt;
        return nb::borrow(PyList_GET_ITEM(temp_types.ptr(), position));
    }
    int present = PySequence_Contains(temp_types.ptr(), temp.ptr());
    if (present < 0) throw nb::python_error();
    if (present == 0) return std::nullopt;
    return temp_types[temp];
}

std::string temp_annotation(nb::handle temp, nb::handle temp_types) {
    auto entry = temp_type_entry(temp_types, temp);
    if (!entry) return "";
    return " (" + format_type_with_storage(*entry) + ")";
}

}  // namespace tarnivex::interpreter
