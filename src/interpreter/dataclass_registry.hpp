// The program's record of the user's dataclasses.
//
// One registry per program. Classes enter it only through `add_dataclasses`,
// which gives each class the next class index (dense, permanent, in
// registration order) and records its names, fields, field type records,
// Final flags and validated defaults. A class is known by its class object,
// its canonical name (its `__name__`, the `instance_type` of its object type
// records) and its index; a root class may also carry qualified names that
// serve lookups only.
//
// The derived facts (equality eligibility and cycle reach, ordering,
// constness) are recomputed over all classes at the end of every
// registration; each has a finalisation flag that registration clears and the
// analysis sets, and a query reruns its analysis while the flag is clear.
//
// Every documented table is a host container, the same object for the
// registry's life, so Python and C++ see one state. The per-class tables get
// their slot when the class receives its index and are filled by index, so a
// registration that re-enters (type translation registering a class named by
// `InterpreterImpl`) keeps them aligned. While a class is being registered it
// is incomplete: the analyses pass it over, the property queries answer as for
// an unknown class, and the field queries and the data model refuse it. A
// registration that fails takes back every class it registered, so the
// registry is left as it was and the same registration fails the same way.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/support/host_lookup.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The special method `name` of a class's objects as the host's attribute
// lookup finds it: in the namespace of the first class of the method
// resolution order that holds the name, with that class. The host's own
// classes (`object`) count as holding nothing, so an absent method is the
// host's default. This is the one lookup of special methods: every question
// of which `__eq__`, `__hash__`, ordering or container method an object has
// is answered through it.
std::optional<ClassAttribute> find_special_method(nb::handle cls, const char* name);
// The same when the user wrote it: a value that is neither None nor one that
// `dataclasses` generated.
std::optional<ClassAttribute> user_special_method(nb::handle cls, const char* name);
// How a refusal says that objects of `cls` have `method` from the class
// `owner`: "defines __lt__", or "inherits __lt__ from 'Base'".
std::string holds_method(nb::handle cls, nb::handle owner, std::string_view method);
// The user-written `__eq__` / `__hash__` that objects of the class call (its
// own or inherited), or nothing.
std::optional<nb::object> user_defined_eq(nb::handle cls);
std::optional<nb::object> user_defined_hash(nb::handle cls);
// Whether a method is one that `dataclasses` generated: it compiles them from
// source whose file name is "<string>", where a user method lives in a file.
bool is_dataclass_generated(nb::handle method);
// The names of the fields that `==` compares on objects of the dataclass
// `cls` when the `__eq__` they call is one that `dataclasses` generated for
// another class, a base: the fields that base declares with compare=True.
// Nothing when the class's own field flags decide (its own generated
// `__eq__`) or no generated `__eq__` is called.
std::optional<nb::set> fields_compared_by_inherited_eq(nb::handle cls);
// The first ordering method (`__lt__`, `__le__`, `__gt__`, `__ge__`) that
// objects of the class call and `dataclasses` did not generate, with the
// class that holds it; compiled ordering calls none. Nothing when there is
// none.
struct UserOrderingMethod {
    std::string name;
    std::string written;  // the operator that calls it: "<" for `__lt__`
    nb::object owner;
};
std::optional<UserOrderingMethod> user_ordering_method(nb::handle cls);
// Whether the class, or a class it derives from, defines a comparison method
// of the user's own (`__eq__`, `__ne__`, `__lt__`, `__le__`, `__gt__`,
// `__ge__`), which the host calls for `==`, `!=` or an ordering of its
// objects; read from the namespaces of its method resolution order.
bool defines_user_comparison(nb::handle cls);

class DataclassRegistry {
public:
    DataclassRegistry();

    // ---- Registration (dataclass_registration.cpp) ----------------------------
    // Registers every root class and every dataclass they reach that is not
    // registered yet; records the qualified names (a list as long as the
    // roots, or None); recomputes the derived facts.
    void add_dataclasses(nb::handle root_classes, nb::handle qualified_names);

    // ---- User methods (class_user_methods.cpp) --------------------------------
    void validate_user_eq(nb::handle cls, nb::handle canonical_name, nb::handle user_eq) const;
    void validate_user_hash(nb::handle cls, nb::handle canonical_name, nb::handle user_hash) const;
    void validate_user_len(nb::handle cls, nb::handle canonical_name, nb::handle user_len) const;
    void validate_user_getitem(nb::handle cls, nb::handle canonical_name,
                               nb::handle user_getitem) const;
    void validate_user_setitem(nb::handle cls, nb::handle canonical_name,
                               nb::handle user_setitem) const;
    // The resolved annotations of a method of `cls`.
    nb::dict method_hints(nb::handle cls, nb::handle method) const;
    bool has_user_eq(nb::handle class_name) const;
    bool has_user_hash(nb::handle class_name) const;
    bool has_user_dunder(nb::handle class_name, nb::handle dunder) const;

    // ---- Equality eligibility and cycle reach (class_equality.cpp) -------------
    void compute_eq_eligibility();
    void ensure_eq_eligibility_finalized();
    bool is_eq_eligible(nb::handle class_name);
    std::optional<nb::object> eq_ineligibility_reason(nb::handle class_name);
    bool eq_reaches_cycle(nb::handle class_name);

    // ---- Ordering (class_ordering.cpp) -----------------------------------------
    struct OrderAnalysis {
        bool ok = false;
        std::string category;  // "int" or "float" when ok
        std::int64_t count = 0;
        std::string reason;  // when not ok
    };
    void compute_order_info();
    OrderAnalysis analyze_orderable(nb::handle cls, std::string_view canonical_name,
                                    std::int64_t index) const;
    void ensure_order_info_finalized();
    std::optional<nb::object> order_info(nb::handle class_name);
    std::optional<nb::object> order_ineligibility_reason(nb::handle class_name);

    // ---- Constness (class_constness.cpp) ---------------------------------------
    bool field_is_deeply_const(nb::handle field_type);
    void ensure_constness_finalized();
    void finalize_constness();
    bool is_class_const(nb::handle class_name);

    // ---- Final fields, bundles and world classes (class_bundles.cpp) ------------
    // Nothing for a field type that may be part of a bundle, else why not.
    static std::optional<std::string> bundle_field_reason(nb::handle field_type);
    bool field_is_final(nb::handle class_name, nb::handle field_name) const;
    bool all_fields_final(nb::handle class_name) const;
    bool class_has_final_fields(nb::handle class_name) const;
    std::optional<std::string> bundle_ineligibility_reason(nb::handle class_name);
    bool is_class_bundle(nb::handle class_name);
    bool class_contains_bundle(nb::handle class_name);
    bool is_world_class(nb::handle class_name) const;

    // ---- Queries and object types (dataclass_registry.cpp) ----------------------
    std::int64_t scaffold_count(nb::handle class_name);
    nb::object get_field_default(nb::handle class_name, nb::handle field_name) const;
    bool has_class_by_type(nb::handle cls) const;
    std::int64_t get_class_index_by_type(nb::handle cls) const;
    nb::object get_canonical_name(nb::handle cls) const;
    nb::list class_fields(nb::handle class_name) const;
    std::optional<nb::object> resolve_name_to_type(nb::handle class_name) const;
    bool has_class(nb::handle class_name) const;
    nb::object get_qualified_name(nb::handle class_name) const;
    nb::object get_field_type(nb::handle class_name, nb::handle field_name);
    std::int64_t get_class_index(nb::handle class_name) const;
    std::int64_t get_field_index(nb::handle class_name, nb::handle field_name) const;
    nb::dict make_object_type(nb::handle cls, std::int64_t list_level, bool eo_can_be_none) const;
    static nb::dict make_special_object_type(std::string_view instance_type_str,
                                             std::int64_t list_level, bool eo_can_be_none);
    // A field annotation (outer Final removed) as a type record, through the
    // front end's annotation translation with this registry.
    nb::object infer_storage_type(nb::handle py_type);

    // ---- Tables ----------------------------------------------------------------------
    const nb::dict& type_bindings() const { return type_bindings_; }
    void set_type_bindings(nb::dict bindings) { type_bindings_ = std::move(bindings); }
    const nb::list& classes() const { return classes_; }
    const nb::dict& class_to_index() const { return class_to_index_; }
    const nb::dict& class_to_canonical_name() const { return class_to_canonical_name_; }
    const nb::dict& class_to_qualified_names() const { return class_to_qualified_names_; }
    const nb::dict& class_name_to_index() const { return class_name_to_index_; }
    const nb::list& class_field_names() const { return class_field_names_; }
    const nb::list& class_field_to_index() const { return class_field_to_index_; }
    const nb::list& class_field_types() const { return class_field_types_; }
    const nb::list& class_field_finals() const { return class_field_finals_; }
    const nb::set& const_class_indices() const { return const_class_indices_; }
    const nb::set& world_class_indices() const { return world_class_indices_; }
    const nb::dict& class_has_user_eq() const { return class_has_user_eq_; }
    const nb::dict& class_has_user_hash() const { return class_has_user_hash_; }
    const nb::dict& class_user_dunders() const { return class_user_dunders_; }
    const nb::dict& class_eq_eligible() const { return class_eq_eligible_; }
    const nb::dict& class_eq_ineligible_reason() const { return class_eq_ineligible_reason_; }
    const nb::dict& class_eq_reaches_cycle() const { return class_eq_reaches_cycle_; }
    const nb::dict& class_order_info() const { return class_order_info_; }
    const nb::dict& class_order_reason() const { return class_order_reason_; }
    const nb::object& enum_registry() const { return enum_registry_; }
    // Null until the first class is registered.
    const nb::object& class_validated_defaults() const { return class_validated_defaults_; }

    bool constness_finalized = false;
    // The const classes that the finalisations worked out, all told: the
    // program's growth and no faster (a class is worked out once).
    std::int64_t constness_work = 0;
    bool eq_eligibility_finalized = false;
    bool order_info_finalized = false;

    // Cyclic garbage collection of the host containers.
    int traverse(visitproc visit, void* arg) const;
    void clear();

    // The index of the class named `class_name`: by canonical name alone, or
    // by canonical or qualified name.
    std::optional<std::int64_t> canonical_index(nb::handle class_name) const;
    std::optional<std::int64_t> resolved_index(nb::handle class_name) const;
    std::int64_t class_count() const;
    bool is_complete(std::int64_t index) const { return !incomplete_.contains(index); }

    // The field tables of a complete class (a slot of each per-class table).
    struct Fields {
        nb::list names;
        nb::dict name_to_index;
        nb::list types;
        nb::list finals;
        std::size_t size() const { return nb::len(names); }
    };
    Fields fields_of(std::int64_t index) const;
    nb::object class_at(std::int64_t index) const;
    std::string canonical_name_at(std::int64_t index) const;

private:
    // Registration steps (dataclass_registration.cpp).
    void register_class(nb::handle cls, nb::handle qualified_name);
    // Enters a qualified name of `cls` in `qualified_name_index_`, unless an
    // earlier class holds it.
    void index_qualified_name(nb::handle qualified_name, nb::handle cls);
    void register_new_class(nb::handle cls, nb::handle qualified_name);
    void refuse_reserved_or_taken_name(nb::handle cls, const std::string& canonical_name) const;
    void record_user_methods(nb::handle cls, nb::handle canonical_name);
    // Refuses, at its definition, a method that compiled code would not run
    // as the host does: a `__post_init__` (the compiled constructor skips it)
    // and, in a world class (`world`), a static or class method
    // (class_user_methods.cpp).
    void refuse_methods_without_compiled_form(nb::handle cls, std::string_view class_name,
                                              bool world) const;
    std::int64_t assign_index(nb::handle cls, nb::handle canonical_name);
    void record_fields(nb::handle cls, std::int64_t index, const std::string& canonical_name);
    // Takes back what a failed registration recorded: every class from index
    // `first_index` on, and the facts of the `discovered` classes that are not
    // registered.
    void forget_classes(std::int64_t first_index, nb::handle discovered);

    // Refuses a class whose registration stopped part-way, for queries that
    // would read its field tables.
    void refuse_incomplete(std::int64_t index) const;
    // The index of a class given by name for a field lookup, complete.
    std::int64_t index_for_field_lookup(nb::handle class_name) const;
    std::int64_t field_position(std::int64_t index, nb::handle class_name,
                                nb::handle field_name) const;
    bool is_marked_const(std::int64_t index) const;
    // The note on a class at `index` that a const class holds: the fields
    // from a class declared const to it, and where the last is declared
    // (class_constness.cpp); empty where no path of fields is known.
    std::string const_holding_note(std::int64_t index);
    // Every field Final and of a type that a bundle may hold, whatever the
    // class's constness or world status (class_bundles.cpp).
    static bool is_bundle_shaped(const Fields& fields);
    // The analyses rebuild their maps as a whole but keep the same objects.
    static void replace_contents(const nb::dict& table, const nb::dict& contents);

    nb::dict type_bindings_;
    nb::list classes_;
    nb::dict class_to_index_;
    nb::dict class_to_canonical_name_;
    nb::dict class_to_qualified_names_;
    nb::dict class_name_to_index_;
    nb::list class_field_names_;
    nb::list class_field_to_index_;
    nb::list class_field_types_;
    nb::list class_field_finals_;
    nb::set const_class_indices_;
    nb::set world_class_indices_;
    nb::dict class_has_user_eq_;
    nb::dict class_has_user_hash_;
    nb::dict class_user_dunders_;
    nb::dict class_eq_eligible_;
    nb::dict class_eq_ineligible_reason_;
    nb::dict class_eq_reaches_cycle_;
    nb::dict class_order_info_;
    nb::dict class_order_reason_;
    nb::object enum_registry_;
    nb::object class_validated_defaults_;

    // Indices of classes whose registration has not completed (still running,
    // or ended by an error).
    std::set<std::int64_t> incomplete_;

    // The classes whose equality and order facts are in their tables, by
    // index: the facts of a class rest only on the classes it reaches, all
    // registered before it, so once no registration is part-way a
    // registration works out those of its new classes alone
    // (class_equality.cpp, class_ordering.cpp). With them, the comparison
    // graph's edges and direct reasons of those classes, by index.
    // The names of the registered classes (of `classes_`, by `__name__`),
    // for the string annotations of the classes that a registration finds,
    // kept up with `classes_` (add_dataclasses).
    nb::dict registered_names_;
    // Each qualified name of `class_to_qualified_names_` to the first class
    // that holds it, kept with that table, for the lookups by name.
    nb::dict qualified_name_index_;
    std::size_t registered_names_count_ = 0;
    // While a registration runs: the names its classes' string annotations
    // may name (a mapping over this registration's classes, `registered_names_`
    // and the bindings).
    nb::object annotation_names_ = nb::none();
    std::int64_t eq_facts_through_ = 0;
    std::int64_t order_facts_through_ = 0;
    std::vector<std::vector<std::pair<std::size_t, std::string>>> eq_edges_;
    std::vector<std::optional<std::string>> eq_reasons_;
    // The const classes whose constness is not worked out yet
    // (class_constness.cpp). The others are complete, each class that their
    // fields name is registered and const with them, and they are checked and
    // their fields marked: a class's fields never change, so a finalisation
    // works out only these.
    std::set<std::int64_t> constness_unsettled_;
};

// The user class that a field type refers to (an "Object" type whose instance
// type is a user class name, at any list level), or nothing.
std::optional<std::string> referred_class_name(nb::handle field_type);

}  // namespace tarnivex::interpreter
