// Operations on type records: rendering, construction, copying, matching,
// classification and unification. Type records are host dicts
// (support/records.hpp); every function here also accepts a temporary's record
// (a type record with `storage_class`) and, unless it says otherwise, ignores
// `storage_class`.
//
// Reads follow the records' conventions: only `eo_runtime_type` is ever
// required (a missing one raises the host KeyError where a function reads it
// by key); every other key takes its documented default.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "interpreter/support/deferred_text.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct SourceContext;

// ---- Rendering -------------------------------------------------------------

// The one text by which messages, listings and metadata name a type, such as
// "Int", "list[Float]", "Object(Pt?)" or "const list[Int]".
std::string format_type_info(nb::handle type_info);

// The shared scalar Bool record (four keys, never changed): created once and
// kept for the life of the process.
nb::handle bool_type_info();

// ---- Construction and copying ----------------------------------------------

// The host str that a type record stores for a text value. A reserved type
// name, the empty instance type and a storage class, which records store
// again and again, are one interned str each; any other text is a new str.
nb::str type_text(std::string_view text);

// The one constructor of type records. Refuses a noneable type unless it is an
// "Object" type whose instance type is not reserved. The host form stores its
// arguments unchanged; None for the array keys leaves them out.
nb::dict make_type_info(nb::handle eo_runtime_type, nb::handle instance_type, nb::handle list_level,
                        nb::handle eo_can_be_none, nb::handle ndarray_dtype,
                        nb::handle ndarray_rank);
nb::dict make_type_info(std::string_view eo_runtime_type, std::string_view instance_type = "",
                        std::int64_t list_level = 0, bool eo_can_be_none = false,
                        std::optional<std::string_view> ndarray_dtype = std::nullopt,
                        std::optional<std::int64_t> ndarray_rank = std::nullopt);

// A shallow copy of every key with `storage_class` set to the given value; a
// null handle or None removes `storage_class` from the copy instead.
nb::dict copy_type_info_with_storage(nb::handle type_info, nb::handle storage_class);
nb::dict copy_type_info_with_storage(nb::handle type_info,
                                     std::string_view storage_class = type_names::Ssa);

// A plain type record of `temp_info`: its four main keys, the array keys it
// has, and `is_const` only when true. Drops `storage_class`, `compare` and
// `eo_union_members`.
nb::dict extract_type_info(nb::handle temp_info);

// The element type of a list type, or the list type of an element type: the
// record's runtime type, instance type, noneability and array keys through
// `make_type_info` with the list level one lower or one higher. The const
// flag and the storage class are not carried over.
nb::dict element_type_of_list(nb::handle list_type);
nb::dict list_type_of_element(nb::handle element_type);

// ---- Array keys and object identity ----------------------------------------

// The dtype of an array type ("" when missing); "" for every other type.
std::string ndarray_dtype(nb::handle type_info);
// The rank of an array type (1 when missing); 0 for every other type.
std::int64_t ndarray_rank(nb::handle type_info);
// (instance type, array dtype, array rank): equal exactly for the same class.
using ObjectIdentityKey = std::tuple<std::string, std::string, std::int64_t>;
ObjectIdentityKey object_identity_key(nb::handle type_info);

// ---- Matching ----------------------------------------------------------------

// Equal stored values for the six type keys (a key missing from both matches,
// from one only does not); `is_const` and the rest are ignored.
bool types_match_ignoring_const(nb::handle a, nb::handle b);
// Equal values with every key read with its default, array keys normalised;
// also ignores `is_const`.
bool types_match_exactly(nb::handle type1, nb::handle type2);
// `types_match_exactly` and the same `is_const` flag (missing reads false):
// two records that describe one and the same type.
bool types_match_including_const(nb::handle a, nb::handle b);

// ---- Predicates ----------------------------------------------------------------

// Scalar tests: list level 0 (defaulted) first, then the runtime type read by key.
bool is_scalar_int(nb::handle type_info);
bool is_scalar_bool(nb::handle type_info);
bool is_scalar_int_or_bool(nb::handle type_info);
bool is_scalar_float(nb::handle type_info);
bool is_scalar_object(nb::handle type_info);
bool is_scalar_enum(nb::handle type_info);
// An array value: runtime type "Object", list level 0, instance type "QV!NDArray".
bool is_scalar_ndarray(nb::handle type_info);
bool is_scalar_numeric(nb::handle type_info);
bool is_list(nb::handle type_info);

bool object_certainly_not_none(nb::handle type_info);
// A class or enum name of the user's: not empty and not a reserved "QV!" name.
bool is_user_class_name(std::string_view instance_type);
bool is_user_defined_object(nb::handle type_info);
// A built-in object type with methods (a generator), at any list level.
bool is_builtin_object(nb::handle type_info);
// The type of the `[]` literal.
bool is_empty_list_signalling_value(nb::handle type_info);
// The type of the `None` literal.
bool is_none_signalling_value(nb::handle type_info);
// A list whose element type is still a signalling type.
bool is_placeholder_list_type(nb::handle type_info);

// ---- Records read once ---------------------------------------------------------

// The type keys of one record, looked up once, for code that asks several
// questions of the same record (assignability, conversions). Each reader
// answers as the record reader or predicate it names would, without looking
// the key up again or copying text. It holds the values, not the record, and
// reads a host str's text in place.
class TypeView {
public:
    explicit TypeView(nb::handle type_info);
    TypeView(const TypeView&) = delete;
    TypeView& operator=(const TypeView&) = delete;

    // `required_str(eo_runtime_type)`: the host KeyError when missing.
    std::string_view runtime() const;
    // `optional_str(instance_type, "")`.
    std::string_view instance() const;
    // Whether the stored value is a host str equal to `name`; false when missing.
    bool runtime_is(std::string_view name) const;
    bool instance_is(std::string_view name) const;
    // `optional_int(list_level, 0)`, `optional_bool(eo_can_be_none, false)`,
    // `optional_bool(is_const, false)`.
    std::int64_t level() const;
    bool noneable() const;
    bool is_const() const;
    // `ndarray_dtype` and `ndarray_rank`.
    std::string_view ndarray_dtype() const;
    std::int64_t ndarray_rank() const;
    // The scalar tests (`is_scalar_int`...): list level 0 first, then the
    // runtime type by key (any of `runtime_names`), the host KeyError when it
    // is missing.
    bool is_scalar(std::initializer_list<std::string_view> runtime_names) const;
    // `is_placeholder_list_type`.
    bool is_placeholder_list() const;

private:
    nb::object runtime_, instance_, level_, noneable_, dtype_, rank_, const_;
    // The text of a value that is not a plain host str, made once by the host's str().
    mutable std::optional<std::string> runtime_text_, instance_text_, dtype_text_;
};

// ---- Questions for the data model ----------------------------------------------

// How a list type sorts: a category ("li", "lb", "lf", "lo", "lln_i", "lln_f")
// or the reason it cannot. Asks the registry's `order_info` and
// `order_ineligibility_reason` for object elements only.
struct SortableListCategory {
    std::optional<std::string> category;
    std::optional<std::string> reason;
};
SortableListCategory sortable_list_category(nb::handle list_type, nb::handle dataclass_registry);

// Whether temporary `temp` of the map `temp_types` holds a const value. Asks
// the registry's `is_class_const` for user objects; a ValueError or
// AttributeError from that question answers false.
bool is_temp_const(nb::handle temp, nb::handle temp_types, nb::handle dataclass_registry);
bool is_temp_const(std::int64_t temp, nb::handle temp_types, nb::handle dataclass_registry);

// ---- Annotations and errors ----------------------------------------------------

// (X, true) for an optional annotation `X | None`, `None | X` or
// `Optional[X]`; (tp, false) for anything else.
std::pair<nb::object, bool> unwrap_optional(nb::handle tp);

// The error for a placeholder list type met where an element type is needed;
// located when both `error_node` and `func_name` are given.
[[noreturn]] void raise_placeholder_list_type_error(
    nb::handle type_info, std::string_view context_name, nb::handle error_node = nb::handle(),
    const std::optional<std::string>& func_name = std::nullopt,
    nb::handle source_lines = nb::handle(),
    const std::optional<std::string>& filename = std::nullopt);
[[noreturn]] void raise_placeholder_list_type_error(nb::handle type_info,
                                                    std::string_view context_name,
                                                    nb::handle error_node,
                                                    const SourceContext& where);

// ---- Unification ----------------------------------------------------------------

// The one type that all members of the host sequence `types` fit (a fresh
// record without `storage_class`), or a ValueError naming `context_name` and
// every member's type (the C++ form makes the name only for that error, and
// its note names NumPy as the module of `where`'s function binds it).
nb::dict find_common_type(nb::handle types, std::string_view context_name = "values",
                          nb::handle error_node = nb::handle(),
                          const std::optional<std::string>& func_name = std::nullopt,
                          nb::handle source_lines = nb::handle(),
                          const std::optional<std::string>& filename = std::nullopt);
nb::dict find_common_type(nb::handle types, DeferredText context_name, nb::handle error_node,
                          const SourceContext& where);

// A random generator value: a scalar object of either generator type. A record
// without a runtime type is none.
bool is_scalar_generator(nb::handle type_info);

}  // namespace tarnivex::interpreter
