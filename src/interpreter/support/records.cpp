// Record access through the host's dict and mapping protocols.
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

// Reads and writes host records by key, with each failed host call leaving as a C++ exception that
// carries the pending Python error. The readers share one path: lookup finds the value, a missing
// one becomes a KeyError or the caller's fallback, and a converter turns a present one into a C++
// value. Dicts take the direct dict calls, other mappings the general protocols. A reader keeps
// its holder alive until the conversion is done, since the pointer from lookup may depend on it.
void raise_missing_key(const Key& key) {
    PyErr_SetObject(PyExc_KeyError, key.handle().ptr());
    throw nb::python_error();
}

namespace {

// The value stored under `key`, or null when it is missing. A dict's value is
// borrowed: the dict keeps it alive as long as no host code runs, so a reader
// that converts anything but a plain str, int or bool takes its own reference
// first. Any other mapping gives a new reference, which `holder` keeps.
PyObject* lookup(nb::handle mapping, PyObject* key, nb::object& holder) {
    // Dict subclasses pass this test too, and the direct call does not consult their `__getitem__`
    // or `__missing__`: a defaultdict without the key reports it missing and gains no entry.
    if (PyDict_Check(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key);
        // Null stands both for a missing key and for a failure, such as a key whose hash raises.
        // Only the pending error tells them apart.
        if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
        return value;
    }
    PyObject* value = nullptr;
    // A missing key gives 0 and a null value with no error set, so the holder then stays empty and
    // null is returned.
    if (PyMapping_GetOptionalItem(mapping.ptr(), key, &value) < 0) throw nb::python_error();
    holder = nb::steal(value);
    return value;
}

PyObject* lookup(nb::handle record, const Key& key, nb::object& holder) {
    return lookup(record, key.handle().ptr(), holder);
}

// An exact str is copied without running host code. A subclass may define its own `__str__`, so
// the temporary reference keeps the value alive until its text is copied.
std::string text_of_stored(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return std::string(str_view(value));
    return text_of(nb::borrow(value));
}

std::int64_t integer_of_stored(PyObject* value) {
    if (PyLong_CheckExact(value)) {
        long long result = PyLong_AsLongLong(value);
        // -1 is also a valid number: a stored -1 has no error pending and is returned, while 2**63
        // does not fit and raises OverflowError.
        if (result == -1 && PyErr_Occurred()) throw nb::python_error();
        return result;
    }
    return integer_of(nb::borrow(value));
}

// True and False are single objects, so identity settles them. Other values go through the host's
// truth test, where 0 or an empty list gives false.
bool truth_of_stored(PyObject* value) {
    if (value == Py_True) return true;
    if (value == Py_False) return false;
    return truth_of(nb::borrow(value));
}

}  // namespace

std::optional<nb::object> detail::find_in_mapping(nb::handle mapping, nb::handle key) {
    nb::object holder;
    PyObject* value = lookup(mapping, key.ptr(), holder);
    if (value == nullptr) return std::nullopt;
    // The result takes its own reference before the holder drops the one it may have.
    return nb::borrow(value);
}

bool contains(nb::handle record, const Key& key) {
    int found = PyDict_Check(record.ptr()) ? PyDict_Contains(record.ptr(), key.handle().ptr())
                                           : PySequence_Contains(record.ptr(), key.handle().ptr());
    // Must come before the comparison below, which would report a failed test as an absent key and
    // leave the error pending.
    if (found < 0) throw nb::python_error();
    return found == 1;
}

nb::object detail::required_in_mapping(nb::handle record, const Key& key) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    if (value == nullptr) raise_missing_key(key);
    return nb::borrow(value);
}

std::string text_of(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return std::string(str_view(value));
    // The temporary str lives until the inner call has copied its text.
    return text_of(nb::str(value));
}

// Both branches give a new reference, which steal takes over. A dict subclass comes back as a
// plain dict.
nb::dict shallow_copy(nb::handle record) {
    PyObject* copy =
        PyDict_Check(record.ptr())
            ? PyDict_Copy(record.ptr())
            : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), record.ptr());
    if (copy == nullptr) throw nb::python_error();
    return nb::steal<nb::dict>(copy);
}

bool truth_of(nb::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

std::int64_t integer_of(nb::handle value) {
    if (PyLong_CheckExact(value.ptr())) {
        long long result = PyLong_AsLongLong(value.ptr());
        if (result == -1 && PyErr_Occurred()) throw nb::python_error();
        return result;
    }
    // Follows the host's `int()`: 2.9 gives 2, the text "12" gives 12 and True gives 1. The result
    // is an exact int, so the call below takes the branch above, with its range check.
    nb::object as_int = nb::steal(PyNumber_Long(value.ptr()));
    if (!as_int.is_valid()) throw nb::python_error();
    return integer_of(as_int);
}

std::string repr_of(nb::handle value) { return text_of(nb::repr(value)); }

std::string required_str(nb::handle record, const Key& key) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    if (value == nullptr) raise_missing_key(key);
    return text_of_stored(value);
}

std::int64_t required_int(nb::handle record, const Key& key) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    if (value == nullptr) raise_missing_key(key);
    return integer_of_stored(value);
}

std::string optional_str(nb::handle record, const Key& key, std::string_view fallback) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    // Only a missing key takes the fallback. A stored None is present and reads as the text
    // "None".
    if (value == nullptr) return std::string(fallback);
    return text_of_stored(value);
}

std::int64_t detail::optional_int_in_mapping(nb::handle record, const Key& key,
                                             std::int64_t fallback) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    if (value == nullptr) return fallback;
    // A stored None does not give the fallback here: `int(None)` raises TypeError.
    return integer_of_stored(value);
}

bool detail::optional_bool_in_mapping(nb::handle record, const Key& key, bool fallback) {
    nb::object holder;
    PyObject* value = lookup(record, key, holder);
    if (value == nullptr) return fallback;
    // A stored None reads as false even when the fallback is true.
    return truth_of_stored(value);
}

// Neither call takes over the caller's reference to the value, so the setters below may pass
// temporaries.
void set(nb::handle record, const Key& key, nb::handle value) {
    int status = PyDict_Check(record.ptr())
                     ? PyDict_SetItem(record.ptr(), key.handle().ptr(), value.ptr())
                     : PyObject_SetItem(record.ptr(), key.handle().ptr(), value.ptr());
    if (status < 0) throw nb::python_error();
}

void set_str(nb::handle record, const Key& key, std::string_view value) {
    set(record, key, nb::str(value.data(), value.size()));
}

void set_int(nb::handle record, const Key& key, std::int64_t value) {
    set(record, key, nb::int_(value));
}

void set_bool(nb::handle record, const Key& key, bool value) {
    set(record, key, value ? Py_True : Py_False);
}

void discard(nb::handle record, const Key& key) {
    if (PyDict_Check(record.ptr())) {
        // Popping a missing key gives 0, not an error. The null argument means that the removed
        // value is released rather than handed back.
        if (PyDict_Pop(record.ptr(), key.handle().ptr(), nullptr) < 0) throw nb::python_error();
        return;
    }
    // Deleting a missing key would raise KeyError, so presence is tested first.
    if (contains(record, key) && PyObject_DelItem(record.ptr(), key.handle().ptr()) < 0)
        throw nb::python_error();
}

}  // namespace tarnivex::interpreter
