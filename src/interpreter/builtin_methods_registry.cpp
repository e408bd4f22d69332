// The method tables of the built-in generator types.
#include "interpreter/builtin_methods_registry.hpp"

#include <array>
#include <span>
#include <string>

#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Expands two constant arrays, the generator types and their method shapes, into host tables on
// first use, and answers signature lookups from them. `signature` makes the record of one type and
// one shape, and `tables` crosses the arrays, 2 x 2 = 4 records, and keeps the result in a
// function-local static. The public accessors lend handles to those tables, while the plain type
// test scans the array and creates no host object.
constexpr std::array<std::string_view, 2> kBuiltinObjectTypes = {type_names::Generator,
                                                                 type_names::NativeGenerator};

// Every method of a generator takes Float arguments after the object and
// returns one Float.
struct MethodShape {
    std::string_view name;
    // A view, not a copy: the names it refers to must have static storage, as kUniformParams has.
    std::span<const std::string_view> float_params;
};
constexpr std::array<std::string_view, 2> kUniformParams = {"low", "high"};
constexpr std::array<MethodShape, 2> kGeneratorMethods = {MethodShape{"random", {}},
                                                          MethodShape{"uniform", kUniformParams}};

// `inputs` and `param_names` grow in step, the object first: for "uniform" they end as [Object,
// Float, Float] and ["self", "low", "high"], for "random" with the first entry alone.
nb::dict signature(std::string_view object_type, const MethodShape& method) {
    nb::list inputs, outputs, param_names;
    inputs.append(make_type_info(type_names::Object, object_type));
    param_names.append("self");
    for (std::string_view name : method.float_params) {
        inputs.append(make_type_info(type_names::Float));
        param_names.append(host_text(name));
    }
    outputs.append(make_type_info(type_names::Float));
    nb::dict record;
    set(record, keys::inputs, inputs);
    set(record, keys::outputs, outputs);
    set(record, keys::param_names, param_names);
    return record;
}

struct Tables {
    PyObject* methods_list;
    PyObject* methods;
    PyObject* object_types;
};

const Tables& tables() {
    // Deliberately never released: the tables live as long as the process.
    static const Tables built = [] {
        nb::list methods_list;
        nb::dict methods;
        for (std::string_view object_type : kBuiltinObjectTypes) {
            for (const MethodShape& method : kGeneratorMethods) {
                nb::str key = host_text(std::string(object_type) + "." + std::string(method.name));
                nb::dict record = signature(object_type, method);
                // The pair and the map entry hold the same record object, so a change made through
                // one table shows in the other.
                methods_list.append(nb::make_tuple(key, record));
                methods[key] = record;
            }
        }
        nb::set object_types;
        for (std::string_view name : kBuiltinObjectTypes) {
            object_types.add(host_text(name));
        }
        // `release` gives up the wrappers' references without dropping them, so each raw pointer
        // keeps its table alive.
        return Tables{methods_list.release().ptr(), methods.release().ptr(),
                      object_types.release().ptr()};
    }();
    return built;
}

}  // namespace

nb::handle builtin_methods_list() { return tables().methods_list; }
nb::handle builtin_methods() { return tables().methods; }
nb::handle builtin_object_types() { return tables().object_types; }

bool is_builtin_object_type(std::string_view instance_type) {
    for (std::string_view name : kBuiltinObjectTypes) {
        if (name == instance_type) return true;
    }
    return false;
}

nb::object get_builtin_method_signature(std::string_view instance_type,
                                        std::string_view method_name) {
    std::string key = std::string(instance_type) + "." + std::string(method_name);
    nb::str host_key(key.data(), key.size());
    PyObject* found = nullptr;
    // Gives -1 on an error, 0 for a missing key with `found` left null, and 1 with a new
    // reference, which `nb::steal` below takes over.
    if (PyDict_GetItemRef(builtin_methods().ptr(), host_key.ptr(), &found) < 0) {
        throw nb::python_error();
    }
    return found == nullptr ? nb::none() : nb::steal(found);
}

bool has_builtin_method(std::string_view instance_type, std::string_view method_name) {
    return !get_builtin_method_signature(instance_type, method_name).is_none();
}

}  // namespace tarnivex::interpreter
