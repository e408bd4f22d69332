// tarnivex.interpreter.dataclass_registry
#include "interpreter/dataclass_registry.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

namespace {

using Registry = DataclassRegistry;

// Binds the dataclass registry as a Python class and shows its internal tables next to the methods
// that work on them. Table getters go through small templates that take a member function pointer
// as a template argument, so each property gets its own plain function. They hand out the same
// Python containers the registry's getters refer to, not copies, so Python code shares state with
// C++. Most queries take a class name, a few take the class object, and the flags for finalized
// constness, equality and ordering can be written from Python.
template <const nb::dict& (Registry::*table)() const>
nb::dict dict_of(const Registry& registry) {
    // Returning by value copies only the nb::dict wrapper, which takes a new reference to the same
    // Python dict. No entries are copied, and an edit made from Python lands in the dict the
    // getter referred to.
    return (registry.*table)();
}

// Each container type needs its own template because the getter's return type is part of the
// template parameter's type: a getter that returns const nb::list& can't be given to dict_of.
template <const nb::list& (Registry::*table)() const>
nb::list list_of(const Registry& registry) {
    return (registry.*table)();
}

template <const nb::set& (Registry::*table)() const>
nb::set set_of(const Registry& registry) {
    // The result is a mutable set sharing the getter's object, not a frozenset, so adding or
    // removing an index from Python changes that set itself.
    return (registry.*table)();
}

// Returns nb::object where the other table getters return a concrete container type, because this
// table can be unset. An nb::object may hold a null pointer, and is_valid() is the test for that,
// which is different from holding None or an empty dict.
nb::object validated_defaults(const Registry& registry) {
    const nb::object& table = registry.class_validated_defaults();
    // The member exists from the first registration on.
    if (!table.is_valid()) {
        // Raising AttributeError makes an unset table look like an instance attribute that was
        // never assigned: hasattr() gives False and getattr() with a fallback returns the
        // fallback. Any other exception type would pass straight through both of those.
        throw nb::attribute_error(
            "'DataclassRegistry' object has no attribute '_class_validated_defaults'");
    }
    return table;
}

}  // namespace

TARNIVEX_SUBMODULE("dataclass_registry", m) {
    // Both checks take None as well as a class, because .none() lets it reach the C++ function.
    // Without that mark nanobind turns None away with a TypeError before the call.
    m.def("_user_defined_eq", &user_defined_eq, "cls"_a.none());
    m.def("_user_defined_hash", &user_defined_hash, "cls"_a.none());

    // dynamic_attr() gives each instance a __dict__, so Python can attach further attributes, and
    // is_weak_referenceable() lets caches refer to a registry without keeping it alive. References
    // held by C++ members are invisible to Python's cycle collector unless the type's slots report
    // them, so a new member that holds a Python object has to be considered together with the
    // slots passed here. def_prop_ro only blocks rebinding a table; its contents stay mutable.
    // Assigning _type_bindings goes through set_type_bindings, while the def_rw flags write the
    // C++ field directly. The two def_static entries need no instance.
    nb::class_<Registry>(m, "DataclassRegistry", nb::dynamic_attr(), nb::is_weak_referenceable(),
                         nb::type_slots(tarnivex::bindings::gc_slots<Registry>))
        .def(nb::init<>())
        .def_prop_rw(
            "_type_bindings", &dict_of<&Registry::type_bindings>,
            [](Registry& r, nb::dict bindings) { r.set_type_bindings(std::move(bindings)); })
        .def_prop_ro("_classes", &list_of<&Registry::classes>)
        .def_prop_ro("_class_to_index", &dict_of<&Registry::class_to_index>)
        .def_prop_ro("_class_to_canonical_name", &dict_of<&Registry::class_to_canonical_name>)
        .def_prop_ro("_class_to_qualified_names", &dict_of<&Registry::class_to_qualified_names>)
        .def_prop_ro("_class_name_to_index", &dict_of<&Registry::class_name_to_index>)
        .def_prop_ro("_class_field_names", &list_of<&Registry::class_field_names>)
        .def_prop_ro("_class_field_to_index", &list_of<&Registry::class_field_to_index>)
        .def_prop_ro("_class_field_types", &list_of<&Registry::class_field_types>)
        .def_prop_ro("_class_field_finals", &list_of<&Registry::class_field_finals>)
        .def_prop_ro("_const_class_indices", &set_of<&Registry::const_class_indices>)
        .def_rw("_constness_finalized", &Registry::constness_finalized)
        .def_ro("_constness_work", &Registry::constness_work)
        .def_prop_ro("_world_class_indices", &set_of<&Registry::world_class_indices>)
        .def_prop_ro("_class_has_user_eq", &dict_of<&Registry::class_has_user_eq>)
        .def_prop_ro("_class_has_user_hash", &dict_of<&Registry::class_has_user_hash>)
        .def_prop_ro("_class_user_dunders", &dict_of<&Registry::class_user_dunders>)
        .def_prop_ro("_class_eq_eligible", &dict_of<&Registry::class_eq_eligible>)
        .def_prop_ro("_class_eq_ineligible_reason", &dict_of<&Registry::class_eq_ineligible_reason>)
        .def_prop_ro("_class_eq_reaches_cycle", &dict_of<&Registry::class_eq_reaches_cycle>)
        .def_rw("_eq_eligibility_finalized", &Registry::eq_eligibility_finalized)
        .def_prop_ro("_class_order_info", &dict_of<&Registry::class_order_info>)
        .def_prop_ro("_class_order_reason", &dict_of<&Registry::class_order_reason>)
        .def_rw("_order_info_finalized", &Registry::order_info_finalized)
        .def_prop_ro("_enum_registry", [](const Registry& r) { return r.enum_registry(); })
        .def_prop_ro("_class_validated_defaults", &validated_defaults)

        .def("add_dataclasses", &Registry::add_dataclasses, "root_classes"_a,
             "qualified_names"_a.none() = nb::none())

        .def("_validate_user_eq", &Registry::validate_user_eq, "cls"_a, "canonical_name"_a,
             "user_eq"_a)
        .def("_validate_user_hash", &Registry::validate_user_hash, "cls"_a, "canonical_name"_a,
             "user_hash"_a)
        .def("_validate_user_len", &Registry::validate_user_len, "cls"_a, "canonical_name"_a,
             "user_len"_a)
        .def("_validate_user_getitem", &Registry::validate_user_getitem, "cls"_a,
             "canonical_name"_a, "user_getitem"_a)
        .def("_validate_user_setitem", &Registry::validate_user_setitem, "cls"_a,
             "canonical_name"_a, "user_setitem"_a)
        .def("_method_hints", &Registry::method_hints, "cls"_a, "method"_a)
        .def("has_user_eq", &Registry::has_user_eq, "class_name"_a.none())
        .def("has_user_hash", &Registry::has_user_hash, "class_name"_a.none())
        .def("has_user_dunder", &Registry::has_user_dunder, "class_name"_a.none(),
             "dunder"_a.none())

        .def("_compute_eq_eligibility", &Registry::compute_eq_eligibility)
        .def("_ensure_eq_eligibility_finalized", &Registry::ensure_eq_eligibility_finalized)
        .def("is_eq_eligible", &Registry::is_eq_eligible, "class_name"_a.none())
        .def("eq_ineligibility_reason", &Registry::eq_ineligibility_reason, "class_name"_a.none())
        .def("eq_reaches_cycle", &Registry::eq_reaches_cycle, "class_name"_a.none())

        .def("_compute_order_info", &Registry::compute_order_info)
        .def(
            "_analyze_orderable",
            [](const Registry& r, nb::handle cls, std::string_view cname, std::int64_t i) {
                // cname views the text of the Python string argument, so it is usable only while
                // that argument is alive, which covers this call.
                Registry::OrderAnalysis analysis = r.analyze_orderable(cls, cname, i);
                // The struct is flattened into a four-item tuple in the order ok, category, count,
                // reason. Python callers can reach the items only by position, so reordering them
                // or inserting one changes the interface.
                return nb::make_tuple(analysis.ok, analysis.category, analysis.count,
                                      analysis.reason);
            },
            "cls"_a, "cname"_a, "i"_a)
        .def("_ensure_order_info_finalized", &Registry::ensure_order_info_finalized)
        .def("order_info", &Registry::order_info, "class_name"_a.none())
        .def("order_ineligibility_reason", &Registry::order_ineligibility_reason,
             "class_name"_a.none())

        .def("_field_is_deeply_const", &Registry::field_is_deeply_const, "ft"_a)
        .def("_ensure_constness_finalized", &Registry::ensure_constness_finalized)
        .def("_finalize_constness", &Registry::finalize_constness)
        .def("is_class_const", &Registry::is_class_const, "class_name"_a.none())

        .def_static("_bundle_field_reason", &Registry::bundle_field_reason, "ft"_a)
        .def("field_is_final", &Registry::field_is_final, "class_name"_a.none(),
             "field_name"_a.none())
        .def("all_fields_final", &Registry::all_fields_final, "class_name"_a.none())
        .def("class_has_final_fields", &Registry::class_has_final_fields, "class_name"_a.none())
        .def("bundle_ineligibility_reason", &Registry::bundle_ineligibility_reason,
             "class_name"_a.none())
        .def("is_class_bundle", &Registry::is_class_bundle, "class_name"_a.none())
        .def("class_contains_bundle", &Registry::class_contains_bundle, "class_name"_a.none())
        .def("is_world_class", &Registry::is_world_class, "class_name"_a.none())

        .def("scaffold_count", &Registry::scaffold_count, "class_name"_a.none())
        .def("get_field_default", &Registry::get_field_default, "class_name"_a.none(),
             "field_name"_a.none())
        .def("has_class_by_type", &Registry::has_class_by_type, "cls"_a.none())
        .def("get_class_index_by_type", &Registry::get_class_index_by_type, "cls"_a.none())
        .def("get_canonical_name", &Registry::get_canonical_name, "cls"_a.none())
        .def("class_fields", &Registry::class_fields, "class_name"_a.none())
        .def("_resolve_name_to_type", &Registry::resolve_name_to_type, "class_name"_a.none())
        .def("has_class", &Registry::has_class, "class_name"_a.none())
        .def("get_qualified_name", &Registry::get_qualified_name, "class_name"_a.none())
        .def("get_field_type", &Registry::get_field_type, "class_name"_a.none(),
             "field_name"_a.none())
        .def("get_class_index", &Registry::get_class_index, "class_name"_a.none())
        .def("get_field_index", &Registry::get_field_index, "class_name"_a.none(),
             "field_name"_a.none())
        .def("make_object_type", &Registry::make_object_type, "cls"_a.none(), "list_level"_a = 0,
             "eo_can_be_none"_a = false)
        .def_static("make_special_object_type", &Registry::make_special_object_type,
                    "instance_type_str"_a, "list_level"_a = 0, "eo_can_be_none"_a = false)
        .def("_infer_storage_type", &Registry::infer_storage_type, "py_type"_a.none());
}
