// tarnivex.interpreter.function_registry (TempTypeSequence is declared by the
// module surface: it is a host list subclass).
#include "interpreter/function_registry.hpp"

#include <nanobind/stl/optional.h>

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

namespace {

using Registry = FunctionRegistry;
using Column = FunctionRegistry::Column;

// Exposes the function registry, which keeps its data per function in columns, and an iterator
// over its functions. Two small templates turn a column into a plain function: this one reads a
// single function's entry, the other a whole column, and the class binding instantiates them for
// its getters and read-only properties. So get_ast("f") runs registry.get(Column::ast, "f"), while
// _function_asts returns registry.column(Column::ast). Functions enter through add_function, and
// set_instructions supplies instructions and temp types under the function's name.
template <Column which>
nb::object stored(const Registry& registry, nb::handle func_name) {
    return registry.get(which, func_name);
}

// The column is a template argument and not a runtime one because a property getter receives only
// the registry. A new column therefore needs its own instantiation in the class binding before
// Python can read it.
template <Column which>
nb::list column_of(const Registry& registry) {
    return registry.column(which);
}

}  // namespace

TARNIVEX_SUBMODULE("function_registry", m) {
    // No constructor is bound, so Python gets this object from iter_in_order. It is its own
    // iterator: two loops over the same object share one position, and a fresh pass needs a new
    // call to iter_in_order.
    nb::class_<FunctionsInOrder>(m, "_FunctionsInOrder")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", [](FunctionsInOrder& iteration) {
            // An empty optional marks the end, which nanobind turns into Python's StopIteration. A
            // pair is returned as an owned object.
            if (std::optional<nb::object> pair = iteration.next()) return *pair;
            throw nb::stop_iteration();
        });

    // The collector reaches the registry's contents through its traverse and clear methods. A new
    // member that holds Python objects must be handled in both, or a cycle running through it may
    // never be freed. The name arguments below accept None, so None reaches the registry's own
    // methods and is not refused by the binding.
    nb::class_<Registry>(m, "FunctionRegistry",
                         nb::type_slots(tarnivex::bindings::gc_slots<Registry>))
        .def(nb::init<>())
        .def_prop_ro("_base_to_variants", [](const Registry& r) { return r.base_to_variants(); })
        .def_prop_ro("_base_templates", [](const Registry& r) { return r.base_templates(); })
        .def_prop_ro("_function_asts", &column_of<Column::ast>)
        .def_prop_ro("_function_instructions", &column_of<Column::instructions>)
        .def_prop_ro("_function_param_names", &column_of<Column::param_names>)
        .def_prop_ro("_function_signatures", &column_of<Column::signature>)
        .def_prop_ro("_function_temp_types", &column_of<Column::temp_types>)
        .def_prop_ro("_function_source_code", &column_of<Column::source_code>)
        .def_prop_ro("_function_filenames", &column_of<Column::filename>)
        .def_prop_ro("_function_objects", &column_of<Column::function_object>)
        .def_prop_ro("_function_name_to_index",
                     [](const Registry& r) { return r.function_name_to_index(); })
        .def_prop_ro("_function_guarantees_return", &column_of<Column::guarantees_return>)
        .def("add_function", &Registry::add_function, "func_name"_a.none(), "func_obj"_a.none(),
             "func_ast"_a.none(), "source_lines"_a.none(), "filename"_a.none(),
             "signature"_a.none(), "param_names"_a.none())
        .def("register_template", &Registry::register_template, "base_name"_a.none(),
             "signature"_a.none())
        .def("set_instructions", &Registry::set_instructions, "func_name"_a.none(),
             "instructions"_a.none(), "temp_types"_a.none())
        // `_key` is the registry's private name for the same resolution; the
        // two must never answer differently, so both bind one method.
        .def("_key", &Registry::resolve_name, "func_name"_a.none())
        .def("resolve_name", &Registry::resolve_name, "func_name"_a.none())
        .def("has_function", nb::overload_cast<nb::handle>(&Registry::has_function, nb::const_),
             "func_name"_a.none())
        .def("variants_of", &Registry::variants_of, "base_name"_a.none())
        .def("get_template", &Registry::get_template, "base_name"_a.none())
        .def("get_function_index",
             nb::overload_cast<nb::handle>(&Registry::get_function_index, nb::const_),
             "func_name"_a.none())
        .def("get_signature", &stored<Column::signature>, "func_name"_a.none())
        .def("get_instructions", &stored<Column::instructions>, "func_name"_a.none())
        .def("get_guarantees_return", &stored<Column::guarantees_return>, "func_name"_a.none())
        .def("get_ast", &stored<Column::ast>, "func_name"_a.none())
        .def("get_temp_types", &stored<Column::temp_types>, "func_name"_a.none())
        .def("get_source_code", &stored<Column::source_code>, "func_name"_a.none())
        .def("get_filename", &stored<Column::filename>, "func_name"_a.none())
        .def("get_function_object", &stored<Column::function_object>, "func_name"_a.none())
        .def("get_param_names", &stored<Column::param_names>, "func_name"_a.none())
        .def("list_registered_functions", &Registry::list_registered_functions)
        .def("list_base_names", &Registry::list_base_names)
        .def("iter_in_order", [](nb::handle self) { return FunctionsInOrder(nb::borrow(self)); });
}
