// The dataclass registry's tables, its lookups by class object and by name,
// the field queries and the object type records.
#include "interpreter/dataclass_registry.hpp"

#include <format>
#include <utility>

#include "interpreter/default_validator.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// list[index], raising the host IndexError instead of reading past the end.
nb::object item(nb::handle sequence, std::int64_t index) {
    // PySequence_GetItem returns a new reference, which steal takes over without another
    // increment. The host counts a negative index back from the end, so -1 reads the last element
    // and does not raise.
    nb::object value = nb::steal(PySequence_GetItem(sequence.ptr(), index));
    if (!value.is_valid()) throw nb::python_error();
    return value;
}

// Looks up a key in a table whose values are integers. An absent key gives nothing, so each caller
// decides whether that means false, zero or an error.
std::optional<std::int64_t> index_in(nb::handle mapping, nb::handle key) {
    // Unhashable names (a list given as a name) are simply unknown.
    if (PyObject_Hash(key.ptr()) == -1) {
        // The failed hash leaves a host error pending. It has to be cleared before returning
        // normally, or a later host call would run or report with this unrelated TypeError still
        // set.
        PyErr_Clear();
        return std::nullopt;
    }
    if (std::optional<nb::object> found = find_entry(mapping, key)) return integer_of(*found);
    return std::nullopt;
}

// The noreturn mark lets get_class_index and the lookups by class object end on this call with no
// return statement after it.
[[noreturn]] void raise_unknown_class(nb::handle name) {
    raise_value_error(std::format("Unknown class '{}'", text_of(name)));
}

std::string class_name_of(nb::handle cls) { return text_of(nb::getattr(cls, "__name__")); }

// Builds a new object on each call, so two fields without a recorded default do not share one host
// object.
nb::object fresh_default() { return nb::cast(DefaultValue{}); }

}  // namespace

// The list level is not looked at, so a field of class Point and a field that is a list of Point
// both give 'Point'.
std::optional<std::string> referred_class_name(nb::handle field_type) {
    if (optional_str(field_type, keys::eo_runtime_type, "") != type_names::Object) {
        return std::nullopt;
    }
    std::string instance = optional_str(field_type, keys::instance_type, "");
    // The Object runtime type alone does not mean a user class: make_special_object_type builds
    // records of that same runtime type around reserved names.
    if (!is_user_class_name(instance)) return std::nullopt;
    return instance;
}

// The enum registry is held as a host object, so it can be handed to Python and visited by the
// collector like the tables. The dicts, lists and sets start empty through their own constructors,
// while class_validated_defaults_ starts null.
DataclassRegistry::DataclassRegistry() : enum_registry_(nb::cast(EnumRegistry())) {}

// ---- Lookups ---------------------------------------------------------------------------

std::int64_t DataclassRegistry::class_count() const {
    return static_cast<std::int64_t>(nb::len(classes_));
}

nb::object DataclassRegistry::class_at(std::int64_t index) const { return item(classes_, index); }

std::string DataclassRegistry::canonical_name_at(std::int64_t index) const {
    // Goes from index to class object to name, so both tables must hold the class. That includes a
    // class that is still incomplete, because refuse_incomplete calls this to word its message.
    return text_of(class_to_canonical_name_[class_at(index)]);
}

// Qualified names are not tried here. A query built on this function, such as class_fields or
// scaffold_count, treats a qualified name as unknown even where get_class_index would accept it.
std::optional<std::int64_t> DataclassRegistry::canonical_index(nb::handle class_name) const {
    return index_in(class_name_to_index_, class_name);
}

// Qualified names lead to class objects and not to indices, so the lookup goes from name to class
// and then from class to index.
std::optional<std::int64_t> DataclassRegistry::resolved_index(nb::handle class_name) const {
    if (std::optional<nb::object> cls = resolve_name_to_type(class_name)) {
        return index_in(class_to_index_, *cls);
    }
    return std::nullopt;
}

// The result holds references to the stored containers and not copies, so a later change to one of
// these lists shows through a Fields value already handed out.
DataclassRegistry::Fields DataclassRegistry::fields_of(std::int64_t index) const {
    refuse_incomplete(index);
    nb::object names = item(class_field_names_, index);
    nb::object name_to_index = item(class_field_to_index_, index);
    nb::object types = item(class_field_types_, index);
    nb::object finals = item(class_field_finals_, index);
    // The readers index these lists directly, so their shape is checked once.
    bool well_formed = PyList_Check(names.ptr()) && PyDict_Check(name_to_index.ptr()) &&
                       PyList_Check(types.ptr()) && PyList_Check(finals.ptr()) &&
                       nb::len(types) == nb::len(names) && nb::len(finals) == nb::len(names);
    // The type checks come first, so the lengths are taken of real lists. Three names with two
    // types, for example, are refused here. For name_to_index just the container type is checked,
    // not its size or its positions.
    if (!well_formed) {
        // A mismatch comes from the registry's own tables and not from the caller's argument,
        // hence an internal error where the name lookups raise a ValueError.
        raise_internal_error(
            std::format("the field tables of class '{}' do not match", canonical_name_at(index)));
    }
    return Fields{nb::borrow<nb::list>(names), nb::borrow<nb::dict>(name_to_index),
                  nb::borrow<nb::list>(types), nb::borrow<nb::list>(finals)};
}

void DataclassRegistry::refuse_incomplete(std::int64_t index) const {
    if (is_complete(index)) return;
    raise_value_error(std::format(
        "Dataclass '{}' is only partly registered: an error ended its registration, so its "
        "fields are not known",
        canonical_name_at(index)));
}

std::optional<nb::object> DataclassRegistry::resolve_name_to_type(nb::handle class_name) const {
    // Canonical names win over qualified ones. If one class has the canonical name 'Point' and
    // another carries 'Point' as a qualified name, the first is returned.
    if (std::optional<std::int64_t> index = canonical_index(class_name)) return class_at(*index);
    return find_entry(qualified_name_index_, class_name);
}

bool DataclassRegistry::has_class(nb::handle class_name) const {
    return resolve_name_to_type(class_name).has_value();
}

bool DataclassRegistry::has_class_by_type(nb::handle cls) const {
    return index_in(class_to_index_, cls).has_value();
}

std::int64_t DataclassRegistry::get_class_index_by_type(nb::handle cls) const {
    if (std::optional<std::int64_t> index = index_in(class_to_index_, cls)) return *index;
    // An object without a __name__ makes the getattr itself fail, so the host's AttributeError
    // comes out in place of the unknown-class message.
    raise_unknown_class(nb::getattr(cls, "__name__"));
}

nb::object DataclassRegistry::get_canonical_name(nb::handle cls) const {
    // Testing first turns an unregistered class into the registry's own ValueError, where indexing
    // the table directly would raise a KeyError.
    if (has_class_by_type(cls)) return class_to_canonical_name_[cls];
    raise_unknown_class(nb::getattr(cls, "__name__"));
}

std::int64_t DataclassRegistry::get_class_index(nb::handle class_name) const {
    if (std::optional<std::int64_t> index = resolved_index(class_name)) return *index;
    raise_unknown_class(class_name);
}

// Gives the first recorded qualified name. With the names ['pkg.Point', 'alias.Point'] the answer
// is 'pkg.Point'; with an empty list or no entry it is the canonical name 'Point'.
nb::object DataclassRegistry::get_qualified_name(nb::handle class_name) const {
    std::optional<nb::object> cls = resolve_name_to_type(class_name);
    if (!cls) raise_unknown_class(class_name);
    if (std::optional<nb::object> names = find_entry(class_to_qualified_names_, *cls)) {
        if (nb::len(*names) != 0) return item(*names, 0);
    }
    return class_to_canonical_name_[*cls];
}

// The contents must be a different dict from the table, since clearing the table first would empty
// both. If the update fails, the old entries are already gone.
void DataclassRegistry::replace_contents(const nb::dict& table, const nb::dict& contents) {
    PyDict_Clear(table.ptr());
    if (PyDict_Update(table.ptr(), contents.ptr()) < 0) throw nb::python_error();
}

// ---- Fields ----------------------------------------------------------------------------

std::int64_t DataclassRegistry::index_for_field_lookup(nb::handle class_name) const {
    // Accepts canonical and qualified names. The completeness test here also covers
    // get_field_default, which reads the per-class slots directly without going through fields_of.
    std::int64_t index = get_class_index(class_name);
    refuse_incomplete(index);
    return index;
}

// The index alone selects the class. The class name serves just the error message, so it shows the
// name as the caller gave it.
std::int64_t DataclassRegistry::field_position(std::int64_t index, nb::handle class_name,
                                               nb::handle field_name) const {
    if (std::optional<std::int64_t> position =
            index_in(item(class_field_to_index_, index), field_name)) {
        return *position;
    }
    raise_value_error(std::format("Field '{}' not found in class '{}'", text_of(field_name),
                                  text_of(class_name)));
}

std::int64_t DataclassRegistry::get_field_index(nb::handle class_name,
                                                nb::handle field_name) const {
    return field_position(index_for_field_lookup(class_name), class_name, field_name);
}

nb::object DataclassRegistry::get_field_type(nb::handle class_name, nb::handle field_name) {
    // The constness pass marks the fields of const classes, so it runs before the type record is
    // read. It comes before the name checks too, so even a call with an unknown name can trigger
    // it.
    ensure_constness_finalized();
    std::int64_t index = index_for_field_lookup(class_name);
    return item(item(class_field_types_, index), field_position(index, class_name, field_name));
}

nb::object DataclassRegistry::get_field_default(nb::handle class_name,
                                                nb::handle field_name) const {
    std::int64_t index = index_for_field_lookup(class_name);
    std::int64_t position = field_position(index, class_name, field_name);
    // The class and field are resolved before this test, so an unknown name raises even while
    // there is no defaults table.
    if (!class_validated_defaults_.is_valid()) return fresh_default();
    nb::object defaults = item(class_validated_defaults_, index);
    // The defaults list may be shorter than the field list. With three fields and two recorded
    // defaults, position 2 falls through to a fresh DefaultValue.
    if (position < static_cast<std::int64_t>(nb::len(defaults))) return item(defaults, position);
    return fresh_default();
}

nb::list DataclassRegistry::class_fields(nb::handle class_name) const {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index) raise_value_error(std::format("Class '{}' is not registered", text_of(class_name)));
    refuse_incomplete(*index);
    Fields fields = fields_of(*index);
    // The pairs go into a new list in field order, so a caller may change that list without
    // touching the tables. The names and type records inside it are still the stored objects.
    nb::list pairs;
    for (std::size_t position = 0; position < fields.size(); ++position) {
        pairs.append(nb::make_tuple(fields.names[position], fields.types[position]));
    }
    return pairs;
}

// Counts the deeply const fields at the front of the class and stops at the first that is not.
// Fields that are const, const, mutable, const give 2, because the last one lies behind the break.
std::int64_t DataclassRegistry::scaffold_count(nb::handle class_name) {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index) return 0;
    ensure_constness_finalized();
    // fields_of raises for an incomplete class, so this test is what makes the answer 0 instead of
    // an error.
    if (!is_complete(*index)) return 0;
    std::int64_t count = 0;
    // The local list holds its own reference, so it outlives the temporary Fields value while
    // field_is_deeply_const runs on its elements.
    nb::list types = fields_of(*index).types;
    for (nb::handle field_type : types) {
        if (!field_is_deeply_const(field_type)) break;
        ++count;
    }
    return count;
}

// ---- Object type records ---------------------------------------------------------------

nb::dict DataclassRegistry::make_object_type(nb::handle cls, std::int64_t list_level,
                                             bool eo_can_be_none) const {
    // The test is by class object and not by name, so an unregistered class that merely shares its
    // __name__ with a registered one is refused.
    if (!has_class_by_type(cls)) {
        raise_value_error(std::format(
            "Type '{}' is not registered. Dataclass types must be registered before creating "
            "TypeInfo.",
            class_name_of(cls)));
    }
    return make_type_info(type_names::Object, text_of(get_canonical_name(cls)), list_level,
                          eo_can_be_none);
}

nb::dict DataclassRegistry::make_special_object_type(std::string_view instance_type_str,
                                                     std::int64_t list_level, bool eo_can_be_none) {
    // This comes before the None check, so a regular class name passed with eo_can_be_none set
    // gets the message that points to make_object_type.
    if (!instance_type_str.starts_with(type_names::ReservedPrefix)) {
        raise_value_error(
            std::format("Special object type must start with 'QV!' prefix. Got: '{}'. Use "
                        "make_object_type() for regular dataclass types.",
                        instance_type_str));
    }
    if (eo_can_be_none) {
        raise_value_error(
            std::format("Reserved built-in type '{}' is never noneable (eo_can_be_none must be "
                        "False); only user Object classes support None.",
                        instance_type_str));
    }
    return make_type_info(type_names::Object, instance_type_str, list_level, false);
}

nb::object DataclassRegistry::infer_storage_type(nb::handle py_type) {
    // The namespace qualifier is needed because this member hides the free function of the same
    // name. nb::find returns the host object that already wraps this registry, so the translation
    // works on this instance and not on a copy.
    return interpreter::infer_storage_type(py_type, nb::find(this));
}

// ---- Garbage collection ------------------------------------------------------------------

int DataclassRegistry::traverse(visitproc visit, void* arg) const {
    // Plain handles are used so that the traversal leaves the reference counts alone; the
    // collector compares those counts with the references it is shown here.
    for (const nb::handle member : {nb::handle(type_bindings_),
                                    nb::handle(classes_),
                                    nb::handle(class_to_index_),
                                    nb::handle(class_to_canonical_name_),
                                    nb::handle(class_to_qualified_names_),
                                    nb::handle(qualified_name_index_),
                                    nb::handle(class_name_to_index_),
                                    nb::handle(class_field_names_),
                                    nb::handle(class_field_to_index_),
                                    nb::handle(class_field_types_),
                                    nb::handle(class_field_finals_),
                                    nb::handle(const_class_indices_),
                                    nb::handle(world_class_indices_),
                                    nb::handle(class_has_user_eq_),
                                    nb::handle(class_has_user_hash_),
                                    nb::handle(class_user_dunders_),
                                    nb::handle(class_eq_eligible_),
                                    nb::handle(class_eq_ineligible_reason_),
                                    nb::handle(class_eq_reaches_cycle_),
                                    nb::handle(class_order_info_),
                                    nb::handle(class_order_reason_),
                                    nb::handle(enum_registry_),
                                    nb::handle(class_validated_defaults_)}) {
        // Py_VISIT skips a null pointer, which class_validated_defaults_ may be. It relies on the
        // parameter names visit and arg, and returns from this function at once when the visitor
        // gives a nonzero result.
        Py_VISIT(member.ptr());
    }
    return 0;
}

// Unlike replace_contents, this puts new container objects into the members, so a table that
// Python took earlier keeps its old entries and stops following the registry.
void DataclassRegistry::clear() {
    // Fresh containers drop the references that may close a cycle; only the
    // collector can observe the emptied registry afterwards.
    for (nb::dict* table :
         {&type_bindings_, &class_to_index_, &class_to_canonical_name_, &class_to_qualified_names_,
          &qualified_name_index_, &registered_names_, &class_name_to_index_, &class_has_user_eq_, &class_has_user_hash_, &class_user_dunders_,
          &class_eq_eligible_, &class_eq_ineligible_reason_, &class_eq_reaches_cycle_,
          &class_order_info_, &class_order_reason_}) {
        *table = nb::dict();
    }
    for (nb::list* table : {&classes_, &class_field_names_, &class_field_to_index_,
                            &class_field_types_, &class_field_finals_}) {
        *table = nb::list();
    }
    const_class_indices_ = nb::set();
    // This set holds plain integers and so cannot close a cycle; it is emptied because its indices
    // refer to slots of the lists replaced above.
    constness_unsettled_.clear();
    world_class_indices_ = nb::set();
    enum_registry_ = nb::none();
    // Back to null, the state that get_field_default tests for before it reads the table.
    class_validated_defaults_ = nb::object();
    incomplete_.clear();
}

}  // namespace tarnivex::interpreter
