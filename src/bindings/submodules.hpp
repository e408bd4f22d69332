// Registration of the extension's submodules.
//
// Each binding file declares the host module it fills with
// TARNIVEX_SUBMODULE(dotted_name, m) { ... }; the extension's init creates
// the submodules (nested for dotted names), registers each in the host's module
// table as "tarnivex.interpreter._native.<dotted name>" and runs the fill
// functions in name order. Binding files never need a central list.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::bindings {

namespace nb = nanobind;

using SubmoduleFill = void (*)(nb::module_&);

struct SubmoduleRegistration {
    SubmoduleRegistration(const char* dotted_name, SubmoduleFill fill);
};

void fill_all_submodules(nb::module_& root);

}  // namespace tarnivex::bindings

#define TARNIVEX_SUBMODULE_CONCAT2(a, b) a##b
#define TARNIVEX_SUBMODULE_CONCAT(a, b) TARNIVEX_SUBMODULE_CONCAT2(a, b)
#define TARNIVEX_SUBMODULE(dotted_name, module_variable)                                           \
    static void TARNIVEX_SUBMODULE_CONCAT(fill_submodule_, __LINE__)(::nanobind::module_&);        \
    static ::tarnivex::bindings::SubmoduleRegistration TARNIVEX_SUBMODULE_CONCAT(                  \
        submodule_registration_, __LINE__){dotted_name,                                            \
                                           &TARNIVEX_SUBMODULE_CONCAT(fill_submodule_, __LINE__)}; \
    static void TARNIVEX_SUBMODULE_CONCAT(fill_submodule_,                                         \
                                          __LINE__)(::nanobind::module_ & module_variable)
