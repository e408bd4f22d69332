// Cyclic garbage collection for bound classes that hold host containers.
//
// A registry holds function objects, syntax trees and user classes, which can
// reach the program object that holds the registry. `gc_slots<T>` hands such
// a class's `traverse` and `clear` to the host collector so that these cycles
// are freed: pass `nb::type_slots(gc_slots<T>)` to its `nb::class_`.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::bindings {

namespace nb = nanobind;

template <class T>
int traverse_slot(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<T>(self)->traverse(visit, arg);
}

template <class T>
int clear_slot(PyObject* self) {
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
