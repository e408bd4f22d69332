// The host side of the built-in compilers' long parameter list: what a
// Python caller passes after the call node (`compile_expr`, `get_temp`,
// `instructions`, `temp_types`, `apply_labels_callback`, `func_name`,
// `source_lines`, `filename`, `ctx`), turned into the C++ compilers'
// `BuiltinCompilerArgs`.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <utility>

#include "bindings/compile_expr_callback.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

// The parameters of a bound built-in compiler after the call node and the
// compiler's own leading parameters, and their names.
#define TARNIVEX_BUILTIN_COMPILER_PARAMS                                                          \
    nb::object compile_expr, nb::object get_temp, nb::object instructions, nb::object temp_types, \
        nb::object apply_labels_callback, std::optional<std::string> func_name,                   \
        nb::object source_lines, std::optional<std::string> filename,                             \
        ::tarnivex::interpreter::ControlFlowContext &ctx
#define TARNIVEX_BUILTIN_COMPILER_ARG_NAMES                                                      \
    nb::arg("compile_expr"), nb::arg("get_temp"), nb::arg("instructions").none(),                \
        nb::arg("temp_types"), nb::arg("apply_labels_callback").none(),                          \
        nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("filename").none(), \
        nb::arg("ctx")
#define TARNIVEX_BUILTIN_COMPILER_FORWARD                                                         \
    std::move(compile_expr), std::move(get_temp), std::move(instructions), std::move(temp_types), \
        std::move(apply_labels_callback), std::move(func_name), std::move(source_lines),          \
        std::move(filename), ctx

// The category that a host `BuiltinType` member stands for; a TypeError for
// anything else.
inline interpreter::BuiltinType builtin_type_from_host(nb::handle member) {
    std::optional<interpreter::BuiltinType> type = interpreter::builtin_type_of_member(member);
    if (!type) {
        interpreter::raise_type_error("expected a BuiltinType member, got " +
                                      interpreter::repr_of(member));
    }
    return *type;
}

// Calls `body` with the C++ form of the long parameter list.
template <class Body>
auto with_builtin_compiler_args(nb::object compile_expr, nb::object get_temp,
                                nb::object instructions, nb::object temp_types,
                                nb::object apply_labels_callback,
                                std::optional<std::string> func_name, nb::object source_lines,
                                std::optional<std::string> filename,
                                interpreter::ControlFlowContext& ctx, Body&& body) {
    interpreter::CompileExpr compile = compile_expr_from_host(std::move(compile_expr));
    interpreter::TempAllocator allocate = [get_temp = std::move(get_temp)] {
        return interpreter::integer_of(get_temp());
    };
    interpreter::BuiltinCompilerArgs args{
        compile,
        std::move(allocate),
        std::move(instructions),
        std::move(temp_types),
        std::move(apply_labels_callback),
        {func_name.value_or("unknown"), std::move(source_lines), std::move(filename)},
        ctx};
    return body(args);
}

// The same for the call entries, whose `ctx` is optional on the host side:
// without a context, as without the driver's callbacks, nothing can be
// compiled, and an assertion fails.
template <class Body>
auto with_builtin_compiler_args(nb::object compile_expr, nb::object get_temp,
                                nb::object instructions, nb::object temp_types,
                                nb::object apply_labels_callback, std::string func_name,
                                nb::object source_lines, std::optional<std::string> filename,
                                interpreter::ControlFlowContext* ctx, Body&& body) {
    if (ctx == nullptr) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
    return with_builtin_compiler_args(
        std::move(compile_expr), std::move(get_temp), std::move(instructions),
        std::move(temp_types), std::move(apply_labels_callback),
        std::optional<std::string>(std::move(func_name)), std::move(source_lines),
        std::move(filename), *ctx, std::forward<Body>(body));
}

// Binds a compiler of the long parameter list alone.
template <interpreter::TempList (*Compiler)(nb::handle, const interpreter::BuiltinCompilerArgs&)>
inline void def_compiler(nb::module_& m, const char* name) {
    m.def(
        name,
        [](nb::handle node, TARNIVEX_BUILTIN_COMPILER_PARAMS) {
            return with_builtin_compiler_args(
                TARNIVEX_BUILTIN_COMPILER_FORWARD,
                [&](const interpreter::BuiltinCompilerArgs& args) { return Compiler(node, args); });
        },
        nb::arg("node"), TARNIVEX_BUILTIN_COMPILER_ARG_NAMES);
}

// Binds a compiler that takes one text (a qualified or base name) after the
// node, named `text_parameter`.
template <interpreter::TempList (*Compiler)(nb::handle, std::string_view,
                                            const interpreter::BuiltinCompilerArgs&)>
inline void def_named_compiler(nb::module_& m, const char* name, const char* text_parameter) {
    m.def(
        name,
        [](nb::handle node, std::string_view text, TARNIVEX_BUILTIN_COMPILER_PARAMS) {
            return with_builtin_compiler_args(TARNIVEX_BUILTIN_COMPILER_FORWARD,
                                              [&](const interpreter::BuiltinCompilerArgs& args) {
                                                  return Compiler(node, text, args);
                                              });
        },
        nb::arg("node"), nb::arg(text_parameter), TARNIVEX_BUILTIN_COMPILER_ARG_NAMES);
}
}  // namespace tarnivex::bindings
