// Cyclic garbage collection for bound classes that hold host containers.
//
// A registry holds function objects, syntax trees and user classes, which can
// reach the program object that holds the registry. `gc_slots<T>` hands such
// a class's `traverse` and `clear` to the host collector so that these cycles
// are freed: pass `nb::type_slots(gc_slots<T>)` to its `nb::class_`. A class
// bound with `nb::dynamic_attr()` has its instance dict visited and cleared
// too (nanobind leaves that to these slots once they are given).
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::bindings {

namespace nb = nanobind;

// The slot of the instance dict of a class with dynamic attributes, or null.
inline PyObject** instance_dict_slot(PyObject* self) {
    Py_ssize_t offset = Py_TYPE(self)->tp_dictoffset;
    if (offset <= 0) return nullptr;
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

template <class T>
int traverse_slot(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = instance_dict_slot(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<T>(self)->traverse(visit, arg);
}

template <class T>
int clear_slot(PyObject* self) {
    if (PyObject** dict = instance_dict_slot(self)) Py_CLEAR(*dict);
    if (nb::inst_ready(self)) nb::inst_ptr<T>(self)->clear();
    return 0;
}

template <class T>
inline PyType_Slot gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_slot<T>)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_slot<T>)},
    {0, nullptr},
};

}  // namespace tarnivex::bindings
