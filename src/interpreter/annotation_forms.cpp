// The shape of an annotation, as the host's typing module reports it.
#include "interpreter/annotation_forms.hpp"

#include "interpreter/support/host_objects.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

// Answers questions about annotations by asking the host's own typing, dataclasses and enum
// objects, so the answers agree with what Python code sees. The dataclass and enum tests first
// make sure that the object is a class.
nb::object typing_origin(nb::handle tp) { return host::typing_get_origin(tp); }

nb::tuple typing_args(nb::handle tp) { return nb::borrow<nb::tuple>(host::typing_get_args(tp)); }

nb::handle none_type() { return reinterpret_cast<PyObject*>(Py_TYPE(Py_None)); }

bool is_union_origin(nb::handle origin) {
    return host::types_UnionType.is(origin) || host::typing_Union.is(origin);
}

bool is_tuple_form(nb::handle object) {
    return object.is(reinterpret_cast<PyObject*>(&PyTuple_Type)) || host::typing_Tuple.is(object);
}

bool is_host_class(nb::handle object) { return PyType_Check(object.ptr()); }

bool is_dataclass_class(nb::handle object) {
    // dataclasses.is_dataclass also holds for instances of a dataclass; the class check rules
    // those out.
    return is_host_class(object) && truth_of(host::dataclasses_is_dataclass(object));
}

bool is_enum_class(nb::handle object) {
    if (!is_host_class(object)) return false;
    // Raises TypeError for an object that is not a class, hence the check above; -1 means that an
    // exception is set.
    int answer = PyObject_IsSubclass(object.ptr(), host::enum_Enum.get().ptr());
    if (answer < 0) throw nb::python_error();
    return answer == 1;
}

}  // namespace tarnivex::interpreter
