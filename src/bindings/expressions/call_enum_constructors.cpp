// tarnivex.interpreter.expressions.call_enum_constructors
#include "interpreter/expressions/call_enum_constructors.hpp"

#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;

// Binds the compiler for calling an enum class as a constructor, using the macros shared by
// builtin compilers for the common arguments.
TARNIVEX_SUBMODULE("expressions.call_enum_constructors", m) {
    m.def(
        "compile_enum_constructor_call",
        [](nb::handle node, nb::handle enum_class, std::string_view enum_qualified_name,
           TARNIVEX_BUILTIN_COMPILER_PARAMS) {
            // The shared arguments are packed into one BuiltinCompilerArgs and handed to the
            // lambda, which adds the three enum-specific values captured by reference. The
            // parameter, forward and argument name macros must list the same arguments in the same
            // order.
            return with_builtin_compiler_args(TARNIVEX_BUILTIN_COMPILER_FORWARD,
                                              [&](const BuiltinCompilerArgs& args) {
                                                  return compile_enum_constructor_call(
                                                      node, enum_class, enum_qualified_name, args);
                                              });
        },
        nb::arg("node"), nb::arg("enum_class"), nb::arg("enum_qualified_name"),
        TARNIVEX_BUILTIN_COMPILER_ARG_NAMES);
}
