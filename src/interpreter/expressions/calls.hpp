// Calls: the one entry through which every call expression of a function
// body is compiled, and the name helpers that find out what a written callee
// name stands for in the user's module.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The host object that the plain or dotted `name` denotes in the module that
// defined the function being compiled (`ctx.func_obj`): its globals first,
// then, for a plain name only, the host's built-in names. None when the
// context has no function object, its module is not loaded, or a part of the
// name is missing.
nb::object _try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
