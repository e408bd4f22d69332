// The program's constant pools: integers, floats and strings.
//
// Instructions name every constant, label, message, class name and built-in
// name by its position in one of the three pools. A value keeps the index of
// its first registration for the life of the program; equal values share one
// entry per pool. The pools and the key map are host containers, the same
// objects for the registry's whole life, read directly by the context and the
// listing and handed to the engine unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ConstantRegistry {
public:
    ConstantRegistry();

    // The index of `value` in its pool, appended on first registration.
    // Values are neither checked nor converted; an unhashable value fails
    // with the host's TypeError before anything is stored.
    std::int64_t register_int(nb::handle value);
    std::int64_t register_float(nb::handle value);
    std::int64_t register_string(nb::handle value);
    // The same for values that C++ code holds.
    std::int64_t register_int(std::int64_t value);
    std::int64_t register_float(double value);
    std::int64_t register_string(std::string_view value);

    // Host list indexing: a negative index counts from the end, one past the
    // end raises IndexError.
    nb::object get_int(nb::handle index) const;
    nb::object get_float(nb::handle index) const;
    nb::object get_string(nb::handle index) const;

    // How far the pools reach now, and the pools cut back to such a mark:
    // what a compile registered after the mark is taken out again, as if it
    // had never been registered (the check of a note's code compiles a
    // function that the program never runs).
    struct Mark {
        Py_ssize_t ints, floats, strings;
    };
    Mark mark() const;
    void roll_back(const Mark& mark);

    // Calls `compiled_module.set_constants(ints, floats, strings)` with the
    // pools themselves, not copies. The registry stays usable.
    void transfer_to_compiled_module(nb::handle compiled_module) const;

    const nb::list& int_constants() const { return int_constants_; }
    const nb::list& float_constants() const { return float_constants_; }
    const nb::list& string_constants() const { return string_constants_; }
    // (kind, value) -> index; kind is "int", "float" or "string". A negative
    // float zero is keyed ("float", -0.0, "negative zero") so that it does not
    // share the entry of 0.0, which the host counts equal.
    const nb::dict& constant_to_index() const { return constant_to_index_; }

    // Cyclic garbage collection of the host containers.
    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    std::int64_t intern(const nb::list& pool, nb::object key, nb::handle value);

    nb::list int_constants_;
    nb::list float_constants_;
    nb::list string_constants_;
    nb::dict constant_to_index_;
};

}  // namespace tarnivex::interpreter
