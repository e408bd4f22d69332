// Record access through the host's dict and mapping protocols.
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

void raise_missing_key(const Key& key) {
    PyErr_SetObject(PyExc_KeyError, key.handle().ptr());
    throw nb::python_error();
}

std::optional<nb::object> find_entry(nb::handle mapping, nb::handle key) {
    PyObject* value = nullptr;
    int found = PyDict_Check(mapping.ptr())
                    ? PyDict_GetItemRef(mapping.ptr(), key.ptr(), &value)
                    : PyMapping_GetOptionalItem(mapping.ptr(), key.ptr(), &value);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return nb::steal(value);
}

std::optional<nb::object> find(nb::handle record, const Key& key) {
    return find_entry(record, key.handle());
}

bool contains(nb::handle record, const Key& key) {
    int found = PyDict_Check(record.ptr()) ? PyDict_Contains(record.ptr(), key.handle().ptr())
                                           : PySequence_Contains(record.ptr(), key.handle().ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

nb::object required(nb::handle record, const Key& key) {
    if (auto value = find(record, key)) return std::move(*value);
    raise_missing_key(key);
}

std::string text_of(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (data == nullptr) throw nb::python_error();
        return std::string(data, static_cast<size_t>(size));
    }
    return text_of(nb::str(value));
}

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
    nb::object as_int = nb::steal(PyNumber_Long(value.ptr()));
    if (!as_int.is_valid()) throw nb::python_error();
    return integer_of(as_int);
}

std::string repr_of(nb::handle value) { return text_of(nb::repr(value)); }

std::string required_str(nb::handle record, const Key& key) {
    return text_of(required(record, key));
}

std::int64_t required_int(nb::handle record, const Key& key) {
    return integer_of(required(record, key));
}

std::string optional_str(nb::handle record, const Key& key, std::string_view fallback) {
    if (auto value = find(record, key)) return text_of(*value);
    return std::string(fallback);
}

std::int64_t optional_int(nb::handle record, const Key& key, std::int64_t fallback) {
    if (auto value = find(record, key)) return integer_of(*value);
    return fallback;
}

bool optional_bool(nb::handle record, const Key& key, bool fallback) {
    if (auto value = find(record, key)) return truth_of(*value);
    return fallback;
}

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
        if (PyDict_Pop(record.ptr(), key.handle().ptr(), nullptr) < 0) throw nb::python_error();
        return;
    }
    if (contains(record, key) && PyObject_DelItem(record.ptr(), key.handle().ptr()) < 0)
        throw nb::python_error();
}

}  // namespace tarnivex::interpreter
