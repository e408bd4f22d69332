// De-duplicating constant pools.
//
// The key map is the host dict itself, so equality and hashing are the host's:
// True and 1 share an integer entry, 1 and 1.0 share a float entry, and a NaN
// finds its entry only as the very same object. The one exception is the sign
// of a float zero: 0.0 == -0.0 for the host, yet they are different constants
// (copysign, atan2 and 1/x tell them apart), so a negative zero gets a key of
// its own.
#include "interpreter/constant_registry.hpp"

#include <cmath>

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Kind words of the key map, interned once.
inline Key int_kind{"int"};
inline Key float_kind{"float"};
inline Key string_kind{"string"};
inline Key negative_zero_tag{"negative zero"};

nb::object key_of(const Key& kind, nb::handle value) {
    return nb::steal(PyTuple_Pack(2, kind.handle().ptr(), value.ptr()));
}

bool is_negative_zero(nb::handle value) {
    if (!PyFloat_Check(value.ptr())) return false;
    double number = PyFloat_AS_DOUBLE(value.ptr());
    return number == 0.0 && std::signbit(number);
}

nb::object float_key_of(nb::handle value) {
    if (!is_negative_zero(value)) return key_of(float_kind, value);
    return nb::steal(
        PyTuple_Pack(3, float_kind.handle().ptr(), value.ptr(), negative_zero_tag.handle().ptr()));
}

nb::object item_of(const nb::list& pool, nb::handle index) {
    nb::object item = nb::steal(PyObject_GetItem(pool.ptr(), index.ptr()));
    if (!item.is_valid()) throw nb::python_error();
    return item;
}

}  // namespace

ConstantRegistry::ConstantRegistry() = default;

std::int64_t ConstantRegistry::intern(const nb::list& pool, nb::object key, nb::handle value) {
    if (!key.is_valid()) throw nb::python_error();
    PyObject* stored = nullptr;
    int found = PyDict_GetItemRef(constant_to_index_.ptr(), key.ptr(), &stored);
    if (found < 0) throw nb::python_error();
    if (found == 1) return integer_of(nb::steal(stored));

    Py_ssize_t index = PyList_GET_SIZE(pool.ptr());
    nb::int_ index_object(index);
    if (PyList_Append(pool.ptr(), value.ptr()) < 0 ||
        PyDict_SetItem(constant_to_index_.ptr(), key.ptr(), index_object.ptr()) < 0)
        throw nb::python_error();
    return index;
}

std::int64_t ConstantRegistry::register_int(nb::handle value) {
    return intern(int_constants_, key_of(int_kind, value), value);
}

std::int64_t ConstantRegistry::register_float(nb::handle value) {
    return intern(float_constants_, float_key_of(value), value);
}

std::int64_t ConstantRegistry::register_string(nb::handle value) {
    return intern(string_constants_, key_of(string_kind, value), value);
}

ConstantRegistry::Mark ConstantRegistry::mark() const {
    return {PyList_GET_SIZE(int_constants_.ptr()), PyList_GET_SIZE(float_constants_.ptr()),
            PyList_GET_SIZE(string_constants_.ptr())};
}

void ConstantRegistry::roll_back(const Mark& mark) {
    const std::pair<const Key*, Py_ssize_t> kept[] = {
        {&int_kind, mark.ints}, {&float_kind, mark.floats}, {&string_kind, mark.strings}};
    nb::list dropped;
    for (auto [key, index] : constant_to_index_) {
        // Every key is a tuple that the registry made, its kind first.
        nb::handle kind = PyTuple_GET_ITEM(key.ptr(), 0);
        for (auto [kept_kind, size] : kept) {
            if (kind.is(kept_kind->handle()) && integer_of(index) >= size) dropped.append(key);
        }
    }
    for (nb::handle key : dropped) {
        if (PyDict_DelItem(constant_to_index_.ptr(), key.ptr()) < 0) throw nb::python_error();
    }
    for (auto [pool, size] : {std::pair{&int_constants_, mark.ints},
                              std::pair{&float_constants_, mark.floats},
                              std::pair{&string_constants_, mark.strings}}) {
        if (PyList_SetSlice(pool->ptr(), size, PyList_GET_SIZE(pool->ptr()), nullptr) < 0) {
            throw nb::python_error();
        }
    }
}

std::int64_t ConstantRegistry::register_int(std::int64_t value) {
    return register_int(nb::int_(value));
}

std::int64_t ConstantRegistry::register_float(double value) {
    return register_float(nb::float_(value));
}

std::int64_t ConstantRegistry::register_string(std::string_view value) {
    return register_string(nb::str(value.data(), value.size()));
}

nb::object ConstantRegistry::get_int(nb::handle index) const {
    return item_of(int_constants_, index);
}

nb::object ConstantRegistry::get_float(nb::handle index) const {
    return item_of(float_constants_, index);
}

nb::object ConstantRegistry::get_string(nb::handle index) const {
    return item_of(string_constants_, index);
}

void ConstantRegistry::transfer_to_compiled_module(nb::handle compiled_module) const {
    // Fetched first: an object without the operation fails before the pools
    // are read.
    nb::object set_constants = nb::getattr(compiled_module, "set_constants");
    set_constants(int_constants_, float_constants_, string_constants_);
}

int ConstantRegistry::traverse(visitproc visit, void* arg) const {
    Py_VISIT(int_constants_.ptr());
    Py_VISIT(float_constants_.ptr());
    Py_VISIT(string_constants_.ptr());
    Py_VISIT(constant_to_index_.ptr());
    return 0;
}

void ConstantRegistry::clear() {
    // Fresh empty containers rather than null handles: the cycle is broken
    // and a late reader during collection still finds valid objects.
    int_constants_ = nb::list();
    float_constants_ = nb::list();
    string_constants_ = nb::list();
    constant_to_index_ = nb::dict();
}

}  // namespace tarnivex::interpreter
