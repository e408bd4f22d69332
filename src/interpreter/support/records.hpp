// Typed access to the compiler's records.
//
// Type records, instruction records, signature records and block structures
// are the host's own dicts, shared with Python code and changed in place. All
// C++ code reads and writes them through this header: key names are interned
// once (`keys::...`), required reads raise the host KeyError naming the key,
// optional reads take the caller's fallback. No other file spells a record key
// as a string literal.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// An interned host string, created on first use and kept for the life of the
// process (key names are few and fixed).
class Key {
public:
    constexpr explicit Key(const char* text) : text_(text) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    const char* text() const { return text_; }
    nb::handle handle() const {
        if (object_ == nullptr) {
            object_ = PyUnicode_InternFromString(text_);
            if (object_ == nullptr) throw nb::python_error();
        }
        return object_;
    }
    nb::str str() const { return nb::borrow<nb::str>(handle()); }

private:
    const char* text_;
    mutable PyObject* object_ = nullptr;
};

// The name of an attribute that C++ reads of host objects again and again,
// interned like a key: `node.attr(ast_fields::value)`,
// `registry.attr(members::has_class_by_type)(cls)`. A read by C string makes
// a new host string and hashes it, and the host's attribute cache takes only
// interned names.
class AttributeName {
public:
    constexpr explicit AttributeName(const char* text) : name_(text) {}

    operator nb::handle() const { return name_.handle(); }
    const char* text() const { return name_.text(); }

private:
    Key name_;
};

namespace keys {
#define TARNIVEX_KEY(name) \
    inline Key name { #name }
// Type records.
TARNIVEX_KEY(eo_runtime_type);
TARNIVEX_KEY(instance_type);
TARNIVEX_KEY(list_level);
TARNIVEX_KEY(eo_can_be_none);
TARNIVEX_KEY(ndarray_dtype);
TARNIVEX_KEY(ndarray_rank);
TARNIVEX_KEY(is_const);
TARNIVEX_KEY(eo_union_members);
TARNIVEX_KEY(storage_class);
TARNIVEX_KEY(compare);
// Metadata records.
TARNIVEX_KEY(name);
TARNIVEX_KEY(temp_register);
TARNIVEX_KEY(type);
TARNIVEX_KEY(parameters);
TARNIVEX_KEY(returns);
TARNIVEX_KEY(block_structure);
TARNIVEX_KEY(num_params);
TARNIVEX_KEY(num_temps);
TARNIVEX_KEY(has_default);
inline Key default_{"default"};  // `default` is a C++ keyword
// Signature records.
TARNIVEX_KEY(inputs);
TARNIVEX_KEY(outputs);
TARNIVEX_KEY(validated_defaults);
TARNIVEX_KEY(value);
TARNIVEX_KEY(param_names);
// Block structures and instruction records.
TARNIVEX_KEY(blocks);
TARNIVEX_KEY(guarantees_return);
TARNIVEX_KEY(op);
TARNIVEX_KEY(operand_list);
TARNIVEX_KEY(jump_type);
// Instruction operands (instruction_set).
TARNIVEX_KEY(temp);
TARNIVEX_KEY(result_temps);
TARNIVEX_KEY(temps);
TARNIVEX_KEY(src_temp);
TARNIVEX_KEY(left_temp);
TARNIVEX_KEY(right_temp);
TARNIVEX_KEY(obj_temp);
TARNIVEX_KEY(list_temp);
TARNIVEX_KEY(value_temp);
TARNIVEX_KEY(index_temp);
TARNIVEX_KEY(array_temp);
TARNIVEX_KEY(other_temp);
TARNIVEX_KEY(count_temp);
TARNIVEX_KEY(capacity_temp);
TARNIVEX_KEY(condition_temp);
TARNIVEX_KEY(arg_temps);
TARNIVEX_KEY(index_temps);
TARNIVEX_KEY(const_index);
TARNIVEX_KEY(field_index);
TARNIVEX_KEY(target_label_index);
TARNIVEX_KEY(func_index);
TARNIVEX_KEY(class_name_index);
TARNIVEX_KEY(builtin_method_name_index);
TARNIVEX_KEY(error_msg_index);
// Listing (function_formatters): keys it shows that no emitter sets.
TARNIVEX_KEY(label);
TARNIVEX_KEY(target);
TARNIVEX_KEY(field_name);
#undef TARNIVEX_KEY
}  // namespace keys

// Host exceptions for record reads.
[[noreturn]] void raise_missing_key(const Key& key);

namespace detail {
// The readers below of a host mapping that is not a dict.
std::optional<nb::object> find_in_mapping(nb::handle mapping, nb::handle key);
nb::object required_in_mapping(nb::handle record, const Key& key);
std::int64_t optional_int_in_mapping(nb::handle record, const Key& key, std::int64_t fallback);
bool optional_bool_in_mapping(nb::handle record, const Key& key, bool fallback);

// The value stored under `key` of a dict, or null when it is missing. It is
// borrowed: the dict keeps it alive as long as no host code runs, so a value
// is converted in place only when its conversion runs none.
inline PyObject* dict_value(nb::handle dict, const Key& key) {
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.handle().ptr());
    if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
    return value;
}
}  // namespace detail

// The value stored under any host key (a temporary index, a label...), or
// nothing; for the maps that are keyed by values rather than by names.
// Works on dicts (the fast path, here, since every compiler reads them
// constantly) and on any other host mapping.
inline std::optional<nb::object> find_entry(nb::handle mapping, nb::handle key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (value != nullptr) return nb::borrow(value);
        if (PyErr_Occurred()) throw nb::python_error();
        return std::nullopt;
    }
    return detail::find_in_mapping(mapping, key);
}
// The value stored under `key`, or nothing.
inline std::optional<nb::object> find(nb::handle record, const Key& key) {
    return find_entry(record, key.handle());
}
bool contains(nb::handle record, const Key& key);

// Host conversions shared by the record readers.
std::string text_of(nb::handle value);      // str(value)
bool truth_of(nb::handle value);            // bool(value)
std::int64_t integer_of(nb::handle value);  // int(value)
std::string repr_of(nb::handle value);      // repr(value)

// Required reads: the host KeyError naming the key when it is missing.
inline nb::object required(nb::handle record, const Key& key) {
    if (!PyDict_Check(record.ptr())) return detail::required_in_mapping(record, key);
    PyObject* value = detail::dict_value(record, key);
    if (value == nullptr) raise_missing_key(key);
    return nb::borrow(value);
}
std::string required_str(nb::handle record, const Key& key);
std::int64_t required_int(nb::handle record, const Key& key);

// Optional reads with the reader's documented fallback. Text values are read
// as their host text form; flags by the host's truth test; integers by the
// host's `int()`. The int and bool readers are here, since type tests ask
// them all the time.
std::string optional_str(nb::handle record, const Key& key, std::string_view fallback);
inline std::int64_t optional_int(nb::handle record, const Key& key, std::int64_t fallback) {
    if (!PyDict_Check(record.ptr())) return detail::optional_int_in_mapping(record, key, fallback);
    PyObject* value = detail::dict_value(record, key);
    if (value == nullptr) return fallback;
    if (PyLong_CheckExact(value) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
        return PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
    }
    return integer_of(nb::borrow(value));
}
inline bool optional_bool(nb::handle record, const Key& key, bool fallback) {
    if (!PyDict_Check(record.ptr())) return detail::optional_bool_in_mapping(record, key, fallback);
    PyObject* value = detail::dict_value(record, key);
    if (value == nullptr) return fallback;
    if (value == Py_True) return true;
    if (value == Py_False) return false;
    return truth_of(nb::borrow(value));
}

void set(nb::handle record, const Key& key, nb::handle value);
void set_str(nb::handle record, const Key& key, std::string_view value);
void set_int(nb::handle record, const Key& key, std::int64_t value);
void set_bool(nb::handle record, const Key& key, bool value);
// Removes `key` when present; a missing key is no error.
void discard(nb::handle record, const Key& key);
// A new dict with the record's entries (the values themselves, not copies);
// the record may be any host mapping.
nb::dict shallow_copy(nb::handle record);

// The UTF-8 text of a host str (the caller has checked that it is one), read
// in place: the str keeps it. An ASCII str, which every name the compiler
// meets is, is read without a call into the host.
inline std::string_view str_view(nb::handle str) {
    if (PyUnicode_IS_ASCII(str.ptr())) {
        return {static_cast<const char*>(PyUnicode_DATA(str.ptr())),
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(str.ptr()))};
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return {data, static_cast<std::size_t>(size)};
}
// The host str of a C++ text: the other way round from text_of.
inline nb::str host_text(std::string_view text) { return nb::str(text.data(), text.size()); }

}  // namespace tarnivex::interpreter
