// Calls: the one entry through which every call expression of a function
// body is compiled, the routing of built-in calls, and what the written name
// of a callee stands for (its dotted name, and the host object it denotes in
// the module of the function being compiled). Names are resolved afresh every
// time, against the live module.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct BuiltinCompilerArgs;
struct SourceContext;

// Compiles one call and returns its result temporaries (none for a callee
// without results, one per result otherwise). Decides what the callee is and
// hands the whole call over: a method call on a value, a built-in, a
// registered user function, a dataclass constructor or an enum constructor.
// A callee not known yet is offered to the context's `resolve_symbol`, which
// the context must carry, and looked up again. A call that is not a method
// call drops the one-shot world-call permission before its arguments are
// compiled.
TempList compile_call(nb::handle node, const BuiltinCompilerArgs& args);

// The call `node` of the built-in that `name_to_resolve` denotes, compiled by
// its category's compiler; nothing, and nothing emitted, when the name
// denotes no recognised built-in.
std::optional<TempList> try_compile_builtin_call(nb::handle node, std::string_view name_to_resolve,
                                                 const BuiltinCompilerArgs& args);

// Refuses the call `node` of `name` where it reaches `callee`, a function or
// a method (a function read through its class, or the static or class method
// or other attribute that the class holds) of a library module: one whose
// `module_origin` is not the program's. Compiled code runs the model's own
// functions and the built-ins only. The refusal names the callee and its
// module, and where a built-in comes near, its note says how to write the
// call with it, built from the call where it can (`statistics.mean`).
void refuse_library_callee(nb::handle node, std::string_view name, nb::handle callee,
                           const SourceContext& where, const ControlFlowContext& ctx);

// The note on a call of `name` (read through the module named `base`
// where the name is dotted) that reaches `callee`, a function or class of a
// library module that is no built-in (`math.hypot`, `reversed`): it says so
// and what to write instead, else which built-ins the module offers. Nothing
// for any other callee.
std::optional<std::string> library_object_note(nb::handle node, std::string_view name,
                                               std::optional<std::string_view> base,
                                               nb::handle callee, const ControlFlowContext& ctx);

// The method of a dataclass that a call reaches through a name holding the
// method itself (`STEP(w, x)` where the module binds `STEP = Plant.step`,
// `tools.STEP(w, x)`): the class and the name under which the function
// registry holds the method (`Plant.step`).
struct MethodOfClass {
    nb::object owner;
    std::string callee;
};
// For the call `node` of `name`, which denotes the function `denoted`: when
// `denoted` is a method with a receiver (its first parameter unannotated)
// that the class its qualified name leads to holds, and `name` does not read
// it through a dataclass, that class's method, registered with its class, so
// that the call compiles as the class-qualified call it is. Refuses, at the
// call, such a method whose class is no dataclass or is not held under that
// name by its module: it has no type for its receiver. Nothing for any other
// callee.
std::optional<MethodOfClass> method_read_into_name(nb::handle node, std::string_view name,
                                                   nb::handle denoted,
                                                   const BuiltinCompilerArgs& args);

// The dotted name of an attribute chain that starts at a plain name, and
// that leftmost name: `math.pi` gives ("math.pi", "math"), `x` gives
// ("x", "x"); a chain starting at anything else gives nothing.
struct QualifiedName {
    std::string qualified_name;
    std::string base_name;
};
std::optional<QualifiedName> extract_qualified_name(nb::handle node);

// The object that the plain or dotted `name` denotes among the globals of the
// module of the context's function object (a dotted name followed attribute
// by attribute), a plain name not found there among the host's built-ins.
// None when the context has no function object, its module is not loaded, or
// the name does not resolve; module globals hide the host's built-ins.
nb::object try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx);

// The same among the globals of the module of the function `func_obj`.
nb::object try_resolve_name_in_module_of(std::string_view name, nb::handle func_obj);

}  // namespace tarnivex::interpreter
