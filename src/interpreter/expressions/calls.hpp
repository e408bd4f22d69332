// What the written name of a callee stands for: its dotted name, and the host
// object it denotes in the module of the function being compiled. Names are
// resolved afresh every time, against the live module.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The dotted name of an attribute chain that starts at a plain name, and
// that leftmost name: `math.pi` gives ("math.pi", "math"), `x` gives
// ("x", "x"); a chain starting at anything else gives nothing.
struct QualifiedName {
    std::string qualified_name;
    std::string base_name;
};
std::optional<QualifiedName> _extract_qualified_name(nb::handle node);

// The object that the plain or dotted `name` denotes among the globals of the
// module of the context's function object (a dotted name followed attribute
// by attribute), a plain name not found there among the host's built-ins.
// None when the context has no function object, its module is not loaded, or
// the name does not resolve; module globals hide the host's built-ins.
nb::object _try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
