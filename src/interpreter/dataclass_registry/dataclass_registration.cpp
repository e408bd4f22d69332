// Registration of dataclasses: discovery of what the roots reach, the checks
// on each new class, its index, its fields with their type records, Final
// flags and defaults, and the recomputation of the derived facts.
//
// An error ends the call with the classes completed before it registered and
// takes back the class it stopped in (see `add_dataclasses`). Type translation
// may re-enter `add_dataclasses` while a class's fields are typed, so every
// per-class table gets the class's slot when the class receives its index and
// is filled by index afterwards.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <format>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/dataclass_discovery.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/note_check.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

std::string text_attribute(nb::handle object, const char* name) {
    return text_of(nb::getattr(object, name));
}

// Appends the slot of a new class to a per-class table.
void add_slot(nb::list table, std::int64_t index, nb::handle placeholder) {
    if (static_cast<std::int64_t>(nb::len(table)) != index) {
        raise_internal_error(std::format(
            "a per-class table of the dataclass registry holds {} entries where class index {} "
            "is next",
            nb::len(table), index));
    }
    table.append(placeholder);
}

bool is_missing(nb::handle value) { return value.is(typing_objects().dataclass_missing); }

// Runs `check` of the field `field_name` of `cls`; a user error it raises
// gets the place of the field's declaration.
template <class Check>
void checking_field(nb::handle cls, nb::handle field_name, Check&& check) {
    try {
        check();
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError) ||
            error.matches(PyExc_NotImplementedError)) {
            note_field_location(error.value(), cls, field_name);
        }
        throw;
    }
}

}  // namespace

void DataclassRegistry::add_dataclasses(nb::handle root_classes, nb::handle qualified_names) {
    // A note's check leaves the program's classes as they are.
    if (note_check_running()) give_up_note_check_for_classes(root_classes, qualified_names);
    nb::list roots;
    for (nb::handle root : nb::iter(root_classes)) roots.append(root);
    // The names of the registered classes, kept up with the class list (which
    // only the tail of a failed registration shortens).
    const std::size_t registered = nb::len(classes_);
    if (registered < registered_names_count_) {
        registered_names_ = nb::dict();
        registered_names_count_ = 0;
    }
    for (std::size_t index = registered_names_count_; index < registered; ++index) {
        nb::object cls = classes_[index];
        registered_names_[nb::getattr(cls, "__name__")] = cls;
    }
    registered_names_count_ = registered;
    nb::list all_classes = discover_new_dataclasses(
        roots, [this](nb::handle cls) { return has_class_by_type(cls); }, registered_names_,
        type_bindings_);
    // What the string annotations of the new classes' fields may name: a class
    // of this registration, a registered class or a binding, in increasing
    // precedence.
    nb::dict batch;
    for (nb::handle cls : all_classes) batch[nb::getattr(cls, "__name__")] = cls;
    static const nb::handle chain_map = process_lifetime_attr("collections", "ChainMap");
    struct RestoreNames {
        nb::object& names;
        nb::object outer;
        ~RestoreNames() { names = std::move(outer); }
    } restore{annotation_names_,
              std::exchange(annotation_names_, chain_map(type_bindings_, registered_names_, batch))};

    nb::dict qualified_name_map;
    if (!qualified_names.is_none()) {
        nb::list names;
        for (nb::handle name : nb::iter(qualified_names)) names.append(name);
        if (nb::len(names) != nb::len(roots)) {
            raise_value_error(
                std::format("qualified_names length ({}) must match root_classes length ({})",
                            nb::len(names), nb::len(roots)));
        }
        for (std::size_t position = 0; position < nb::len(roots); ++position) {
            qualified_name_map[roots[position]] = names[position];
        }
    }

    constness_finalized = false;
    eq_eligibility_finalized = false;
    order_info_finalized = false;

    // A failed registration keeps the classes it completed before the failing
    // one and takes that class back, with every class that received an index
    // after it (nested registrations): a class left part-way would make every
    // later compile and the data model of the program fail, and indices are
    // dense, so only a tail of the tables can go.
    const std::int64_t first_new_index = class_count();
    // A registered root takes only the qualified name it comes with.
    if (!qualified_names.is_none()) {
        for (nb::handle root : roots) {
            if (!has_class_by_type(root)) continue;
            if (std::optional<nb::object> found = find_entry(qualified_name_map, root)) {
                register_class(root, *found);
            }
        }
    }
    try {
        for (nb::handle cls : all_classes) {
            nb::object qualified_name;
            if (!qualified_names.is_none()) {
                if (std::optional<nb::object> found = find_entry(qualified_name_map, cls)) {
                    qualified_name = std::move(*found);
                }
            }
            register_class(cls, qualified_name);
        }
    } catch (...) {
        auto first_incomplete = incomplete_.lower_bound(first_new_index);
        forget_classes(first_incomplete == incomplete_.end() ? class_count() : *first_incomplete,
                       all_classes);
        throw;
    }

    compute_eq_eligibility();
    compute_order_info();
    ensure_constness_finalized();
}

void DataclassRegistry::index_qualified_name(nb::handle qualified_name, nb::handle cls) {
    PyObject* present = nullptr;
    if (PyDict_SetDefaultRef(qualified_name_index_.ptr(), qualified_name.ptr(), cls.ptr(),
                             &present) < 0) {
        throw nb::python_error();
    }
    Py_XDECREF(present);
}

void DataclassRegistry::register_class(nb::handle cls, nb::handle qualified_name) {
    if (has_class_by_type(cls)) {
        if (!qualified_name.is_valid()) return;
        nb::object names = class_to_qualified_names_[cls];
        int present = PySequence_Contains(names.ptr(), qualified_name.ptr());
        if (present < 0) throw nb::python_error();
        if (present == 0) {
            names.attr("append")(qualified_name);
            index_qualified_name(qualified_name, cls);
        }
        return;
    }
    try {
        register_new_class(cls, qualified_name);
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError) ||
            error.matches(PyExc_NotImplementedError)) {
            note_class_location(error.value(), cls);
        }
        throw;
    }
}

void DataclassRegistry::register_new_class(nb::handle cls, nb::handle qualified_name) {
    nb::object canonical_name = nb::getattr(cls, "__name__");
    std::string name = text_of(canonical_name);
    refuse_reserved_or_taken_name(cls, name);
    record_user_methods(cls, canonical_name);
    nb::object missing_default = nb::bool_(false);
    const bool world = truth_of(nb::getattr(cls, "__tarniv_world__", missing_default));
    refuse_methods_without_compiled_form(cls, name, world);
    std::int64_t index = assign_index(cls, canonical_name);

    if (truth_of(nb::getattr(cls, "__tarniv_const__", missing_default))) {
        const_class_indices_.add(nb::int_(index));
        constness_unsettled_.insert(index);
    }
    if (world) world_class_indices_.add(nb::int_(index));
    nb::list qualified;
    if (qualified_name.is_valid()) {
        qualified.append(qualified_name);
        index_qualified_name(qualified_name, cls);
    }
    class_to_qualified_names_[cls] = qualified;

    record_fields(cls, index, name);
    incomplete_.erase(index);
}

void DataclassRegistry::forget_classes(std::int64_t first_index, nb::handle discovered) {
    for (std::int64_t index = class_count(); index-- > first_index;) {
        nb::object cls = class_at(index);
        nb::object canonical_name = class_to_canonical_name_[cls];
        for (const nb::dict* table :
             {&class_to_index_, &class_to_canonical_name_, &class_to_qualified_names_}) {
            if (PyDict_DelItem(table->ptr(), cls.ptr()) < 0) PyErr_Clear();
        }
        if (PyDict_DelItem(class_name_to_index_.ptr(), canonical_name.ptr()) < 0) PyErr_Clear();
        const_class_indices_.discard(nb::int_(index));
        constness_unsettled_.erase(index);
        world_class_indices_.discard(nb::int_(index));
        incomplete_.erase(index);
    }
    for (const nb::list* table : {&classes_, &class_field_names_, &class_field_to_index_,
                                  &class_field_types_, &class_field_finals_}) {
        if (PyList_SetSlice(table->ptr(), first_index, PY_SSIZE_T_MAX, nullptr) < 0) {
            throw nb::python_error();
        }
    }
    // A class that stays may name one that went, and a later registration
    // may bring it back under another index: every const class is worked
    // out anew.
    for (nb::handle index : const_class_indices_) constness_unsettled_.insert(integer_of(index));
    // The qualified names of the classes that stay, first holder first.
    qualified_name_index_ = nb::dict();
    for (auto [cls, names] : class_to_qualified_names_) {
        for (nb::handle name : names) index_qualified_name(name, cls);
    }
    eq_facts_through_ = std::min(eq_facts_through_, first_index);
    order_facts_through_ = std::min(order_facts_through_, first_index);
    if (class_validated_defaults_.is_valid() &&
        PySequence_DelSlice(class_validated_defaults_.ptr(), first_index, PY_SSIZE_T_MAX) < 0) {
        throw nb::python_error();
    }
    // The name-keyed facts of every class of the call that is not registered
    // now, including one refused before it received its index.
    for (nb::handle cls : discovered) {
        if (has_class_by_type(cls)) continue;
        nb::object name = nb::getattr(cls, "__name__");
        if (canonical_index(name)) continue;
        for (const nb::dict* table :
             {&class_has_user_eq_, &class_has_user_hash_, &class_user_dunders_, &class_eq_eligible_,
              &class_eq_ineligible_reason_, &class_eq_reaches_cycle_, &class_order_info_,
              &class_order_reason_}) {
            if (PyDict_DelItem(table->ptr(), name.ptr()) < 0) PyErr_Clear();
        }
    }
}

void DataclassRegistry::refuse_reserved_or_taken_name(nb::handle cls,
                                                      const std::string& canonical_name) const {
    if (canonical_name.find('!') != std::string::npos) {
        raise_value_error(std::format(
            "Dataclass '{}' has '!' in its name, which is reserved for special types (e.g., "
            "QV!NoneType, QV!Generator). Please rename the dataclass to avoid conflicts.",
            canonical_name));
    }
    if (canonical_name.find('.') != std::string::npos) {
        raise_value_error(std::format(
            "Dataclass '{}' has '.' in its name. Dots are reserved for qualified names (e.g., "
            "'module.ClassName'). Please rename the dataclass to use a name without dots.",
            canonical_name));
    }
    if (canonical_name.starts_with("_qv_eq")) {
        raise_value_error(std::format(
            "Dataclass '{}': names starting with '_qv_eq' are reserved for generated equality "
            "functions (interpreter/generated_eq). Please rename the dataclass.",
            canonical_name));
    }
    if (canonical_name.starts_with("_qv_hash")) {
        raise_value_error(std::format(
            "Dataclass '{}': names starting with '_qv_hash' are reserved for generated hash "
            "functions (interpreter/generated_hash). Please rename the dataclass.",
            canonical_name));
    }
    // Compiled code, the engine and every name-keyed fact know a class by its
    // canonical name alone, so two classes may not share one.
    nb::str name(canonical_name.data(), canonical_name.size());
    if (std::optional<std::int64_t> taken = canonical_index(name)) {
        raise_value_error(std::format(
            "Dataclass '{}' of module '{}' has the same name as the registered dataclass '{}' of "
            "module '{}'. A program knows its classes by name, so it cannot use both: rename one "
            "of them.",
            canonical_name, text_attribute(cls, "__module__"), canonical_name,
            text_attribute(class_at(*taken), "__module__")));
    }
}

std::int64_t DataclassRegistry::assign_index(nb::handle cls, nb::handle canonical_name) {
    std::int64_t index = class_count();
    for (nb::list* table : {&class_field_names_, &class_field_types_, &class_field_finals_}) {
        add_slot(*table, index, nb::list());
    }
    add_slot(class_field_to_index_, index, nb::dict());
    // The defaults table exists from the first registration on; classes that
    // entered some other way have no defaults.
    if (!class_validated_defaults_.is_valid()) class_validated_defaults_ = nb::list();
    while (static_cast<std::int64_t>(nb::len(class_validated_defaults_)) < index) {
        class_validated_defaults_.attr("append")(nb::list());
    }
    add_slot(nb::borrow<nb::list>(class_validated_defaults_), index, nb::list());

    incomplete_.insert(index);
    classes_.append(cls);
    class_to_index_[cls] = nb::int_(index);
    class_to_canonical_name_[cls] = canonical_name;
    class_name_to_index_[canonical_name] = nb::int_(index);
    return index;
}

void DataclassRegistry::record_fields(nb::handle cls, std::int64_t index,
                                      const std::string& canonical_name) {
    nb::tuple field_list = nb::borrow<nb::tuple>(typing_objects().dataclass_fields(cls));
    for (nb::handle field : field_list) {
        if (truth_of(field.attr("init"))) continue;
        checking_field(cls, field.attr("name"), [&] {
            raise_value_error(std::format(
                "{}.{}: field(init=False) is not supported. All dataclass fields must participate "
                "in __init__. ",
                canonical_name, text_attribute(field, "name")));
        });
    }

    nb::list field_names;
    nb::dict field_to_index;
    for (std::size_t position = 0; position < field_list.size(); ++position) {
        nb::object field_name = field_list[position].attr("name");
        field_names.append(field_name);
        field_to_index[field_name] = nb::int_(position);
    }
    class_field_names_[index] = field_names;
    class_field_to_index_[index] = field_to_index;

    // String annotations may name any class of this registration's discovery,
    // a registered class or a binding (`annotation_names_`); what evaluating
    // them binds goes into a map of this class's own.
    nb::dict globalns = module_namespace_of(cls);
    nb::object localns = annotation_names_.attr("new_child")();
    nb::dict hints = nb::borrow<nb::dict>(typing_objects().get_type_hints(
        cls, nb::arg("globalns") = globalns, nb::arg("localns") = localns,
        nb::arg("include_extras") = true));

    nb::list field_types, field_finals;
    for (nb::handle field : field_list) {
        nb::object field_name = field.attr("name");
        checking_field(cls, field_name, [&] {
            std::optional<nb::object> hinted = find_entry(hints, field_name);
            nb::object field_type = hinted ? *hinted : nb::object(field.attr("type"));
            if (field_type.is(typing_objects().final_form)) {
                raise_value_error(
                    std::format("{}.{}: bare Final is not a type \u2014 write "
                                "Final[SomeType].",
                                canonical_name, text_of(field_name)));
            }
            bool is_final = typing_origin(field_type).is(typing_objects().final_form);
            if (is_final) {
                field_type = nb::borrow(typing_args(field_type)[0]);
                if (!is_missing(field.attr("default")) ||
                    !is_missing(nb::getattr(field, "default_factory",
                                            typing_objects().dataclass_missing))) {
                    raise_value_error(std::format(
                        "{}.{}: a Final field cannot have a default. (PEP 591 gives class-level "
                        "`Final = value` ClassVar semantics, which collides with dataclass fields; "
                        "keep Final fields default-free.)",
                        canonical_name, text_of(field_name)));
                }
            }
            field_finals.append(nb::bool_(is_final));
            nb::dict type_info;
            nb::dict stored = interpreter::infer_storage_type(
                field_type, nb::find(this),
                {std::format("Field '{}' of class '{}'", text_of(field_name), canonical_name),
                 AnnotationSubject::Kind::field, [&](nb::handle object) {
                     return field_annotation_naming(cls, field_name, object);
                 }});
            if (PyDict_Merge(type_info.ptr(), stored.ptr(), 1) < 0) throw nb::python_error();
            set_bool(type_info, keys::compare, truth_of(field.attr("compare")));
            field_types.append(type_info);
        });
    }
    class_field_types_[index] = field_types;
    class_field_finals_[index] = field_finals;

    nb::list defaults;
    const bool world = world_class_indices_.contains(nb::int_(index));
    for (std::size_t position = 0; position < field_list.size(); ++position) {
        nb::object field_type = field_types[position];
        // The constructor of a world class passes its arguments across the
        // boundary, whose rules the call's argument must pass.
        nb::object field_name = field_list[position].attr("name");
        FieldClassFacts facts{{},
                              field_list,
                              [&](bool factory) {
                                  return field_declaration_code(
                                      cls, field_name,
                                      factory ? FieldPart::factory : FieldPart::default_value);
                              },
                              nb::borrow(cls)};
        if (world) {
            facts.argument_code = [&](std::string_view code) -> std::optional<std::string> {
                try {
                    return world_argument_code(nb::find(this), field_type, code);
                } catch (nb::python_error& error) {
                    // A class of the list's elements that the registry does
                    // not know yet: no code.
                    if (!error.matches(PyExc_Exception)) throw;
                    return std::nullopt;
                }
            };
        }
        checking_field(cls, field_name, [&] {
            defaults.append(nb::cast(validate_dataclass_field_default(
                field_list[position], field_type, canonical_name, facts)));
        });
    }
    class_validated_defaults_[nb::int_(index)] = defaults;
}

}  // namespace tarnivex::interpreter
