// Construction, copying, matching and classification of type records.
#include "interpreter/type_utils.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <initializer_list>

#include "interpreter/builtin_methods_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

// The text of a host str, read in place; nothing for any other value.
std::optional<std::string_view> str_text(nb::handle value) {
    // Str subclasses pass this test too. The view borrows the object's own text, so it must not
    // outlive the object it was read from.
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    return str_view(value);
}

// Whether `value` is a host str equal to `expected`; anything else (a missing
// key read as nothing included) equals no type name.
bool is_text(nb::handle value, std::string_view expected) {
    std::optional<std::string_view> text = str_text(value);
    return text && *text == expected;
}

bool is_text_of(nb::handle value, std::initializer_list<std::string_view> names) {
    std::optional<std::string_view> text = str_text(value);
    return text && std::ranges::find(names, *text) != names.end();
}

// A missing key answers false here and raises nothing, so predicates built on this helper accept a
// record without a runtime type, unlike those that go through `runtime_type`.
bool stored_text_is(nb::handle record, const Key& key, std::string_view expected) {
    auto value = find(record, key);
    return value && is_text(*value, expected);
}

// The runtime type read by key, for the scalar tests.
nb::object runtime_type(nb::handle type_info) { return required(type_info, keys::eo_runtime_type); }

std::int64_t level_of(nb::handle type_info) { return optional_int(type_info, keys::list_level, 0); }

bool is_scalar_of(nb::handle type_info, std::initializer_list<std::string_view> runtimes) {
    // The level comes first, so a list record answers false before its runtime type is looked up;
    // the KeyError for a missing runtime type can arise only at level 0.
    if (level_of(type_info) != 0) return false;
    return is_text_of(runtime_type(type_info), runtimes);
}

// The value stored under `key`, or `fallback` when it is missing.
nb::object stored_or(nb::handle record, const Key& key, nb::handle fallback) {
    if (auto value = find(record, key)) return std::move(*value);
    return nb::borrow(fallback);
}

bool host_equal(nb::handle a, nb::handle b) {
    // Identical objects count as equal without running their `__eq__`, which settles most
    // comparisons of interned texts at once. A negative result means the comparison itself raised,
    // and that host error is passed on.
    int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (equal < 0) throw nb::python_error();
    return equal == 1;
}

bool given(nb::handle value) { return value.is_valid() && !value.is_none(); }

// The host form of `make_type_info` does the building, so the noneability rule is checked again
// and array keys stored as None drop out. The level is not clamped: a shift of -1 expects a list
// level of at least 1, since 0 would be stored as -1.
nb::dict with_list_level_shifted(nb::handle type_info, std::int64_t shift) {
    return make_type_info(required(type_info, keys::eo_runtime_type),
                          stored_or(type_info, keys::instance_type, type_text("")),
                          nb::int_(level_of(type_info) + shift),
                          stored_or(type_info, keys::eo_can_be_none, Py_False),
                          stored_or(type_info, keys::ndarray_dtype, Py_None),
                          stored_or(type_info, keys::ndarray_rank, Py_None));
}

}  // namespace

// ---- Construction and copying ----------------------------------------------

nb::str type_text(std::string_view text) {
    // Most used first. The texts are literals, so each ends in a null.
    static constexpr std::array<std::string_view, 15> kReserved{
        type_names::Int,       type_names::Float,
        type_names::Bool,      "",
        type_names::Ssa,       type_names::Local,
        type_names::Object,    type_names::NoneType,
        type_names::EmptyList, type_names::Enum,
        type_names::Parameter, type_names::NDArray,
        type_names::Generator, type_names::NativeGenerator,
        type_names::Union};
    // Deliberately never released, like the interned keys.
    static std::array<PyObject*, kReserved.size()> interned{};
    // A slot stays null until its text is first asked for, so the interned str is made on demand
    // and later calls hand out the same object.
    for (std::size_t i = 0; i < kReserved.size(); ++i) {
        if (kReserved[i] != text) continue;
        if (interned[i] == nullptr) {
            interned[i] = PyUnicode_InternFromString(kReserved[i].data());
            if (interned[i] == nullptr) throw nb::python_error();
        }
        // Borrowing adds a reference for the caller; the array keeps its own, which is what keeps
        // the str alive between calls.
        return nb::borrow<nb::str>(interned[i]);
    }
    return host_text(text);
}

// The caller gets a handle to the shared dict, with no reference of its own and no copy. Changing
// it would change the Bool type for every other holder, so code that needs a variant must copy it
// first.
nb::handle bool_type_info() {
    // Deliberately never released: importers share it until the process ends.
    static PyObject* record = make_type_info(type_names::Bool).release().ptr();
    return record;
}

nb::dict make_type_info(nb::handle eo_runtime_type, nb::handle instance_type, nb::handle list_level,
                        nb::handle eo_can_be_none, nb::handle ndarray_dtype,
                        nb::handle ndarray_rank) {
    // Only a noneable request pays for reading the instance text. For example Object/"Pt" passes,
    // Int with an empty instance type is refused as "Int/<primitive>", and an Object whose
    // instance type starts with the reserved prefix is refused too.
    if (truth_of(eo_can_be_none)) {
        std::string instance = text_of(instance_type);
        if (!is_text(eo_runtime_type, type_names::Object) ||
            instance.starts_with(type_names::ReservedPrefix)) {
            raise_value_error(std::format(
                "eo_can_be_none=True is only valid for user Object classes; got {}/{}. "
                "Primitives, enums, and reserved QV! built-ins (generators, ndarrays, signalling "
                "types) are never noneable.",
                text_of(eo_runtime_type), instance.empty() ? "<primitive>" : instance));
        }
    }
    nb::dict record;
    set(record, keys::eo_runtime_type, eo_runtime_type);
    set(record, keys::instance_type, instance_type);
    set(record, keys::list_level, list_level);
    set(record, keys::eo_can_be_none, eo_can_be_none);
    // An array key is left out rather than stored as None, because `types_match_ignoring_const`
    // compares presence as well as value: a stored None would not match a record without the key.
    if (given(ndarray_dtype)) set(record, keys::ndarray_dtype, ndarray_dtype);
    if (given(ndarray_rank)) set(record, keys::ndarray_rank, ndarray_rank);
    return record;
}

nb::dict make_type_info(std::string_view eo_runtime_type, std::string_view instance_type,
                        std::int64_t list_level, bool eo_can_be_none,
                        std::optional<std::string_view> ndarray_dtype,
                        std::optional<std::int64_t> ndarray_rank) {
    // The plain numbers are most of the records made; each is a copy of one
    // private record, since copying a small dict costs a fraction of filling
    // a new one key by key.
    if (instance_type.empty() && list_level == 0 && !eo_can_be_none && !ndarray_dtype &&
        !ndarray_rank) {
        static constexpr std::array<std::string_view, 3> kNumbers{
            type_names::Int, type_names::Float, type_names::Bool};
        // Deliberately never released; never handed out, so never changed.
        static std::array<PyObject*, kNumbers.size()> originals{};
        for (std::size_t i = 0; i < kNumbers.size(); ++i) {
            if (kNumbers[i] != eo_runtime_type) continue;
            if (originals[i] == nullptr) {
                // These arguments are host objects, so the call picks the host overload and does
                // not come back to this function. The two None arguments leave the array keys out,
                // so the private record has four keys.
                originals[i] = make_type_info(type_text(kNumbers[i]), type_text(""), nb::int_(0),
                                              nb::bool_(false), nb::none(), nb::none())
                                   .release()
                                   .ptr();
            }
            // A shallow copy is enough: the values are host strs, ints and bools, which cannot
            // change, so a caller may add or replace keys in the copy without touching the
            // original.
            PyObject* copy = PyDict_Copy(originals[i]);
            if (copy == nullptr) throw nb::python_error();
            return nb::steal<nb::dict>(copy);
        }
    }
    // Everything else is built key by key, lists of numbers included: Int at level 1 fails the
    // level test above and arrives here. An absent dtype or rank turns into None, which the host
    // form leaves out.
    return make_type_info(type_text(eo_runtime_type), type_text(instance_type),
                          nb::int_(list_level), nb::bool_(eo_can_be_none),
                          ndarray_dtype ? nb::object(host_text(*ndarray_dtype)) : nb::none(),
                          ndarray_rank ? nb::object(nb::int_(*ndarray_rank)) : nb::none());
}

nb::dict copy_type_info_with_storage(nb::handle type_info, nb::handle storage_class) {
    nb::dict copy;
    // Merging into a new dict, with later values winning, accepts any mapping as the source and
    // not just a dict. Nested values are shared with the source.
    if (PyDict_Merge(copy.ptr(), type_info.ptr(), 1) < 0) throw nb::python_error();
    if (given(storage_class)) {
        set(copy, keys::storage_class, storage_class);
    } else {
        // The merge has just carried over whatever storage class the source had, so asking for
        // none means taking it out again.
        discard(copy, keys::storage_class);
    }
    return copy;
}

// An empty text is stored as an empty storage class and does not remove the key, because a host
// str is neither null nor None.
nb::dict copy_type_info_with_storage(nb::handle type_info, std::string_view storage_class) {
    return copy_type_info_with_storage(type_info, type_text(storage_class));
}

// The keys are copied directly and not through `make_type_info`, so the noneability rule is not
// checked again here. Defaults are written out, so the result holds all four main keys even when
// the source has only its runtime type.
nb::dict extract_type_info(nb::handle temp_info) {
    nb::dict record;
    set(record, keys::eo_runtime_type, required(temp_info, keys::eo_runtime_type));
    set(record, keys::instance_type, stored_or(temp_info, keys::instance_type, type_text("")));
    set(record, keys::list_level, stored_or(temp_info, keys::list_level, nb::int_(0)));
    set(record, keys::eo_can_be_none, stored_or(temp_info, keys::eo_can_be_none, Py_False));
    // Presence alone decides here: an array key stored as None is copied as None, whereas
    // `make_type_info` would leave it out.
    if (auto dtype = find(temp_info, keys::ndarray_dtype)) set(record, keys::ndarray_dtype, *dtype);
    if (auto rank = find(temp_info, keys::ndarray_rank)) set(record, keys::ndarray_rank, *rank);
    // A false flag is not written, so a record marked non-const and one without the flag give the
    // same result.
    if (optional_bool(temp_info, keys::is_const, false)) set_bool(record, keys::is_const, true);
    return record;
}

// A level of 2 becomes 1, so the element type of list[list[Int]] is list[Int];
// `list_type_of_element` is the reverse step.
nb::dict element_type_of_list(nb::handle list_type) {
    return with_list_level_shifted(list_type, -1);
}

nb::dict list_type_of_element(nb::handle element_type) {
    return with_list_level_shifted(element_type, 1);
}

// ---- Array keys and object identity ----------------------------------------

std::string ndarray_dtype(nb::handle type_info) {
    // Only the instance type is tested, not the list level, so a list of arrays reports the dtype
    // of its arrays. `ndarray_rank` follows the same rule.
    if (!stored_text_is(type_info, keys::instance_type, type_names::NDArray)) return "";
    return optional_str(type_info, keys::ndarray_dtype, "");
}

std::int64_t ndarray_rank(nb::handle type_info) {
    if (!stored_text_is(type_info, keys::instance_type, type_names::NDArray)) return 0;
    return optional_int(type_info, keys::ndarray_rank, 1);
}

ObjectIdentityKey object_identity_key(nb::handle type_info) {
    // Types other than arrays contribute "" and 0, so for them the instance type alone decides. An
    // array record without a rank gets the same key as one that stores rank 1.
    return {optional_str(type_info, keys::instance_type, ""), ndarray_dtype(type_info),
            ndarray_rank(type_info)};
}

// ---- Matching ----------------------------------------------------------------

bool types_match_ignoring_const(nb::handle a, nb::handle b) {
    // No defaults apply here: a record that stores list level 0 does not match one that lacks the
    // key, though `types_match_exactly` treats the two as equal. Use this form only for records
    // built with the same keys.
    for (const Key* key : {&keys::eo_runtime_type, &keys::instance_type, &keys::list_level,
                           &keys::eo_can_be_none, &keys::ndarray_dtype, &keys::ndarray_rank}) {
        auto left = find(a, *key);
        auto right = find(b, *key);
        if (left.has_value() != right.has_value()) return false;
        if (left && !host_equal(*left, *right)) return false;
    }
    return true;
}

bool types_match_exactly(nb::handle type1, nb::handle type2) {
    auto same = [&](const Key& key, nb::handle fallback) {
        return host_equal(stored_or(type1, key, fallback), stored_or(type2, key, fallback));
    };
    // Two records that both lack a runtime type compare None with None, so they agree on that key
    // and no KeyError is raised. The array keys go through their readers, so stray ones on a
    // record that is no array are ignored, and a missing rank equals 1.
    return same(keys::eo_runtime_type, Py_None) && same(keys::instance_type, type_text("")) &&
           same(keys::list_level, nb::int_(0)) && same(keys::eo_can_be_none, Py_False) &&
           ndarray_dtype(type1) == ndarray_dtype(type2) &&
           ndarray_rank(type1) == ndarray_rank(type2);
}

bool types_match_including_const(nb::handle a, nb::handle b) {
    return types_match_exactly(a, b) &&
           optional_bool(a, keys::is_const, false) == optional_bool(b, keys::is_const, false);
}

// ---- Predicates ----------------------------------------------------------------

bool is_scalar_int(nb::handle type_info) { return is_scalar_of(type_info, {type_names::Int}); }
bool is_scalar_bool(nb::handle type_info) { return is_scalar_of(type_info, {type_names::Bool}); }
bool is_scalar_int_or_bool(nb::handle type_info) {
    return is_scalar_of(type_info, {type_names::Int, type_names::Bool});
}
bool is_scalar_float(nb::handle type_info) { return is_scalar_of(type_info, {type_names::Float}); }
bool is_scalar_object(nb::handle type_info) {
    return is_scalar_of(type_info, {type_names::Object});
}
bool is_scalar_enum(nb::handle type_info) { return is_scalar_of(type_info, {type_names::Enum}); }
// At level 0 the scalar test reads the runtime type by key, so a record without one raises here,
// while `is_scalar_generator` answers false for it.
bool is_scalar_ndarray(nb::handle type_info) {
    return is_scalar_object(type_info) &&
           stored_text_is(type_info, keys::instance_type, type_names::NDArray);
}
// Bool counts as numeric, but Enum does not.
bool is_scalar_numeric(nb::handle type_info) {
    return is_scalar_of(type_info, {type_names::Int, type_names::Bool, type_names::Float});
}
bool is_list(nb::handle type_info) { return level_of(type_info) >= 1; }

// The None type needs its own test because it is an Object whose noneable flag may well be false
// or missing. A missing flag reads as false, so a plain class record counts as certain.
bool object_certainly_not_none(nb::handle type_info) {
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           level_of(type_info) == 0 &&
           !stored_text_is(type_info, keys::instance_type, type_names::NoneType) &&
           !optional_bool(type_info, keys::eo_can_be_none, false);
}

bool is_user_class_name(std::string_view instance_type) {
    return !instance_type.empty() && !instance_type.starts_with(type_names::ReservedPrefix);
}

bool is_user_defined_object(nb::handle type_info) {
    return is_scalar_object(type_info) &&
           is_user_class_name(optional_str(type_info, keys::instance_type, ""));
}

bool is_builtin_object(nb::handle type_info) {
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           is_builtin_object_type(optional_str(type_info, keys::instance_type, ""));
}

bool is_empty_list_signalling_value(nb::handle type_info) {
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           stored_text_is(type_info, keys::instance_type, type_names::EmptyList) &&
           level_of(type_info) == 0;
}

bool is_none_signalling_value(nb::handle type_info) {
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           stored_text_is(type_info, keys::instance_type, type_names::NoneType) &&
           level_of(type_info) == 0;
}

// The level is what separates this from the two signalling predicates above: passing the record of
// a `None` or `[]` literal to `list_type_of_element` raises its level from 0 to 1, and it then
// answers here and no longer there.
bool is_placeholder_list_type(nb::handle type_info) {
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           level_of(type_info) > 0 &&
           (stored_text_is(type_info, keys::instance_type, type_names::NoneType) ||
            stored_text_is(type_info, keys::instance_type, type_names::EmptyList));
}

// ---- Records read once ---------------------------------------------------------

namespace {

// A null object stands for a missing key, which keeps it distinct from a stored None; the
// `TypeView` readers rely on this to choose between the default and the value.
nb::object stored_or_null(nb::handle record, const Key& key) {
    if (auto value = find(record, key)) return std::move(*value);
    return {};
}

// `text_of(value)`: in place for a plain host str, otherwise made once into
// `made`; empty when missing.
std::string_view text_in_place(const nb::object& value, std::optional<std::string>& made) {
    if (!value.is_valid()) return {};
    // Only an exact str is read from its own buffer, since a subclass may define a `__str__` that
    // gives another text. That text is kept in `made`, so the returned view stays good as long as
    // the owner of `made` and the value live.
    if (PyUnicode_CheckExact(value.ptr())) return str_view(value);
    if (!made) made = text_of(value);
    return *made;
}

}  // namespace

TypeView::TypeView(nb::handle type_info) {
    // Both ways of reading below write through this one table, so a new type key needs a member
    // and an entry here, with the array size raised to match.
    const std::array<std::pair<const Key*, nb::object*>, 7> slots{{
        {&keys::eo_runtime_type, &runtime_},
        {&keys::instance_type, &instance_},
        {&keys::list_level, &level_},
        {&keys::eo_can_be_none, &noneable_},
        {&keys::ndarray_dtype, &dtype_},
        {&keys::ndarray_rank, &rank_},
        {&keys::is_const, &const_},
    }};
    // A dict is read in one pass over its entries: a record has few, and a
    // lookup per key costs more than the pass. Keys are matched as the dict
    // would match them: by identity with the interned names, by text for a
    // str that is not interned; another interned str is none of them. A key
    // of any other kind could equal a name by its own rules, so such a record
    // (and any other mapping) is read key by key.
    if (PyDict_Check(type_info.ptr())) {
        // `PyDict_Next` lends its keys and values and requires that the dict keep its size during
        // the pass. The loop therefore compares by pointer or by text and never calls a key's own
        // `__eq__`, which could change the dict.
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        bool plain_keys = true;
        while (plain_keys && PyDict_Next(type_info.ptr(), &position, &key, &value)) {
            // Pointer comparison settles the usual case, as records written with the interned keys
            // hold those very objects.
            auto slot = std::ranges::find_if(
                slots, [&](const auto& entry) { return entry.first->handle().ptr() == key; });
            if (slot == slots.end()) {
                if (!PyUnicode_CheckExact(key)) {
                    plain_keys = false;
                    break;
                }
                if (PyUnicode_CHECK_INTERNED(key)) continue;
                slot = std::ranges::find_if(slots, [&](const auto& entry) {
                    return PyUnicode_CompareWithASCIIString(key, entry.first->text()) == 0;
                });
                if (slot == slots.end()) continue;
            }
            *slot->second = nb::borrow(value);
        }
        if (plain_keys) return;
        // Values taken before the odd key turned up are dropped, so the lookups below start from
        // empty slots and follow the mapping's own rules for each key.
        for (const auto& [name, slot] : slots) *slot = nb::object();
    }
    for (const auto& [name, slot] : slots) *slot = stored_or_null(type_info, *name);
}

std::string_view TypeView::runtime() const {
    // The missing key is reported on reading and not on construction, so a record without a
    // runtime type can still be viewed and asked `runtime_is`, which answers false.
    if (!runtime_.is_valid()) raise_missing_key(keys::eo_runtime_type);
    return text_in_place(runtime_, runtime_text_);
}

std::string_view TypeView::instance() const { return text_in_place(instance_, instance_text_); }

bool TypeView::runtime_is(std::string_view name) const {
    // Validity is tested first because `PyUnicode_Check` looks at the object's type and cannot
    // take a null pointer.
    return runtime_.is_valid() && is_text(runtime_, name);
}

bool TypeView::instance_is(std::string_view name) const {
    return instance_.is_valid() && is_text(instance_, name);
}

// The stored object is converted on each call and the result is not kept, so a value that is no
// integer fails here and not in the constructor.
std::int64_t TypeView::level() const { return level_.is_valid() ? integer_of(level_) : 0; }

bool TypeView::noneable() const { return noneable_.is_valid() && truth_of(noneable_); }

bool TypeView::is_const() const { return const_.is_valid() && truth_of(const_); }

std::string_view TypeView::ndarray_dtype() const {
    // Array keys on a record of another type are ignored, which keeps the answer equal to that of
    // the free function.
    if (!instance_is(type_names::NDArray)) return "";
    return text_in_place(dtype_, dtype_text_);
}

std::int64_t TypeView::ndarray_rank() const {
    if (!instance_is(type_names::NDArray)) return 0;
    return rank_.is_valid() ? integer_of(rank_) : 1;
}

bool TypeView::is_scalar(std::initializer_list<std::string_view> runtime_names) const {
    // This is the order of `is_scalar_of`: a list record without a runtime type answers false, and
    // only a level 0 record raises the KeyError.
    if (level() != 0) return false;
    if (!runtime_.is_valid()) raise_missing_key(keys::eo_runtime_type);
    return is_text_of(runtime_, runtime_names);
}

bool TypeView::is_placeholder_list() const {
    return runtime_is(type_names::Object) && level() > 0 &&
           (instance_is(type_names::NoneType) || instance_is(type_names::EmptyList));
}

// ---- Questions for the data model ----------------------------------------------

SortableListCategory sortable_list_category(nb::handle list_type, nb::handle dataclass_registry) {
    // The two helpers fill one field each, so a result holds either a category or a reason, never
    // both.
    auto category = [](std::string_view name) {
        return SortableListCategory{std::string(name), std::nullopt};
    };
    auto reason = [](std::string text) {
        return SortableListCategory{std::nullopt, std::move(text)};
    };
    // Levels 1 and 2 are handled in turn; any other level falls through to the reason at the end.
    // A missing runtime type reads as empty text here and ends in a reason, not a KeyError.
    std::int64_t level = level_of(list_type);
    std::string runtime = optional_str(list_type, keys::eo_runtime_type, "");

    if (level == 1) {
        if (runtime == type_names::Float) return category("lf");
        if (runtime == type_names::Bool) return category("lb");
        if (runtime == type_names::Int) return category("li");
        // Enums stop here, so from this point on the elements are objects.
        if (runtime != type_names::Object) {
            return reason(std::format("elements of runtime type {} are not orderable", runtime));
        }
        std::string instance = optional_str(list_type, keys::instance_type, "");
        // Empty and reserved names are turned away before the registry is asked, so it is only
        // queried about user class names.
        if (!is_user_class_name(instance)) {
            return reason(std::format("elements ({}) are not orderable",
                                      instance.empty() ? "object" : instance));
        }
        // This comes before the registry because a class that can be ordered still gives no order
        // for a None among the elements.
        if (optional_bool(list_type, keys::eo_can_be_none, false)) {
            return reason(std::format("elements may be None ('{} | None'); None cannot be ordered",
                                      instance));
        }
        nb::str name(instance.data(), instance.size());
        if (!dataclass_registry.attr(members::order_info)(name).is_none()) return category("lo");
        // The reason is asked for only after `order_info` has returned None. A None or empty
        // answer is replaced by a general phrase, so the message never ends at its colon.
        nb::object why = dataclass_registry.attr(members::order_ineligibility_reason)(name);
        std::string why_text = why.is_none() ? "" : text_of(why);
        return reason(std::format("its elements of type '{}' are not orderable: {}", instance,
                                  why_text.empty() ? "it is not orderable" : why_text));
    }
    if (level == 2) {
        // Bool and Int share one category at this depth, unlike at level 1, where Bool has its
        // own: list[list[Bool]] gives "lln_i" and list[Bool] gives "lb".
        if (runtime == type_names::Int || runtime == type_names::Bool) return category("lln_i");
        if (runtime == type_names::Float) return category("lln_f");
        if (runtime == type_names::Object) {
            return reason(
                "elements are list[object]; list-of-object ordering is not yet supported");
        }
        return reason(std::format("elements are nested lists of {}", runtime));
    }
    return reason(
        "only list[list[numeric]] is sortable among nested lists (deeper nesting is not "
        "comparable)");
}

bool is_temp_const(nb::handle temp, nb::handle temp_types, nb::handle dataclass_registry) {
    // An unknown temporary answers false and raises no KeyError. This form of the test also
    // reports an error raised by the lookup, which must not pass for a missing key.
    int present = PyMapping_HasKeyWithError(temp_types.ptr(), temp.ptr());
    if (present < 0) throw nb::python_error();
    if (present == 0) return false;
    nb::object temp_info = temp_types[temp];

    std::int64_t level = level_of(temp_info);
    // Constness comes from three places: the record's own flag for arrays and lists, the registry
    // for user objects, and a plain false for other scalars, even if their record carries a const
    // flag.
    if (level == 0 && stored_text_is(temp_info, keys::eo_runtime_type, type_names::Object)) {
        std::string instance = optional_str(temp_info, keys::instance_type, "");
        if (instance == type_names::NDArray) {
            return optional_bool(temp_info, keys::is_const, false);
        }
        // For a user object the class decides, and the `is_const` flag of the record is not read.
        // Without a registry the answer falls to the false below.
        if (is_user_class_name(instance) && given(dataclass_registry)) {
            try {
                nb::str name(instance.data(), instance.size());
                return truth_of(dataclass_registry.attr(members::is_class_const)(name));
            } catch (nb::python_error& error) {
                // The registry may be unable to settle constness (its propagation
                // refuses the program): that is not a const value here.
                if (error.matches(PyExc_ValueError) || error.matches(PyExc_AttributeError)) {
                    return false;
                }
                throw;
            }
        }
        return false;
    }
    if (level >= 1) return optional_bool(temp_info, keys::is_const, false);
    return false;
}

bool is_temp_const(std::int64_t temp, nb::handle temp_types, nb::handle dataclass_registry) {
    return is_temp_const(nb::int_(temp), temp_types, dataclass_registry);
}

// ---- Annotations and errors ----------------------------------------------------

std::pair<nb::object, bool> unwrap_optional(nb::handle tp) {
    // A plain class is answered without asking the host.
    if (is_union_origin(typing_origin(tp))) {
        nb::tuple args = typing_args(tp);
        // Only a union of exactly two members is unwrapped. `A | B | None` has three, so it comes
        // back whole with false, and the caller must deal with it as a union.
        if (args.size() == 2) {
            nb::handle none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
            // The members are compared by identity with the type of None, and both positions are
            // tried, because `None | X` keeps None first.
            if (args[1].is(none_type)) return {nb::borrow(args[0]), true};
            if (args[0].is(none_type)) return {nb::borrow(args[1]), true};
        }
    }
    return {nb::borrow(tp), false};
}

void raise_placeholder_list_type_error(nb::handle type_info, std::string_view context_name,
                                       nb::handle error_node,
                                       const std::optional<std::string>& func_name,
                                       nb::handle source_lines,
                                       const std::optional<std::string>& filename) {
    std::string message =
        std::format("Cannot use {} with underspecified list type {}. Please add a type annotation.",
                    context_name, format_type_info(type_info));
    // The declaration promises that this function does not return, so this call has to throw
    // whether or not a location is known.
    raise_error_located_if_known(message, error_node, func_name, source_lines, filename);
}

void raise_placeholder_list_type_error(nb::handle type_info, std::string_view context_name,
                                       nb::handle error_node, const SourceContext& where) {
    raise_placeholder_list_type_error(type_info, context_name, error_node, where.func_name,
                                      where.source_lines, where.filename);
}

bool is_scalar_generator(nb::handle type_info) {
    // The runtime type is tested without reading it by key, so a record that lacks one answers
    // false where `is_scalar_object` would raise.
    return stored_text_is(type_info, keys::eo_runtime_type, type_names::Object) &&
           level_of(type_info) == 0 &&
           (stored_text_is(type_info, keys::instance_type, type_names::Generator) ||
            stored_text_is(type_info, keys::instance_type, type_names::NativeGenerator));
}

}  // namespace tarnivex::interpreter
