// Library callees (part of `calls`): a call that reaches a function or a
// method of a library module (the host's standard library, an installed
// package, the compiler's own package) is refused at the call.
// Compiled code runs the model's own functions and the built-ins only; a
// library function's source is no Velquin function, and compiling it would
// refuse its parameters or body in the library's file, far from the call.
#include "interpreter/expressions/calls.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <string>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/support/host_lookup.hpp"

namespace tarnivex::interpreter {

namespace {

// What to write instead of a library function that a built-in comes near,
// by the function's module and qualified name.
struct NearBuiltin {
    std::string_view library_function;
    std::string_view advice;
};

constexpr std::string_view kMeanAdvice =
    "Write the mean with built-ins instead: sum(xs) / len(xs).";
// statistics.mean adds and divides exactly and rounds once; the built-ins
// round the sum, then the quotient.
constexpr std::string_view kExactMeanAdvice =
    "Write the mean with built-ins instead: sum(xs) / len(xs), which can differ from "
    "statistics.mean in the last digit: statistics.mean rounds the exact mean, sum(xs) / len(xs) "
    "rounds the sum and then the quotient.";

constexpr std::array kNearBuiltins = {
    NearBuiltin{"copy.deepcopy",
                "Copy the object with the built-in clone instead: clone(x) (from "
                "tarnivex.modelling import clone)."},
    NearBuiltin{"dataclasses.replace",
                "Construct the object anew with the changed field, or copy it with the built-in "
                "clone and set the field: q = clone(p), then q.x = ... (from tarnivex.modelling "
                "import clone)."},
    NearBuiltin{"statistics.fmean", kMeanAdvice},
    NearBuiltin{"statistics.mean", kExactMeanAdvice},
};

std::string_view origin_text(ModuleOrigin origin) {
    switch (origin) {
        case ModuleOrigin::standard_library:
            return "the host's standard library module";
        case ModuleOrigin::installed_package:
            return "the installed package module";
        case ModuleOrigin::velquin_package:
            return "the Velquin package module";
        case ModuleOrigin::program:
            break;
    }
    return "the module";
}

}  // namespace

void refuse_library_callee(nb::handle node, std::string_view name, nb::handle callee,
                           const SourceContext& where) {
    std::optional<nb::object> module = defining_module(callee);
    if (!module) return;
    const ModuleOrigin origin = module_origin(*module);
    if (origin == ModuleOrigin::program) return;
    const std::string module_name = text_attr(*module, "__name__");
    const std::string qualified_name = text_attr(callee, "__qualname__");
    const std::string_view kind =
        qualified_name.find('.') != std::string::npos ? "method" : "function";
    std::string message = std::format(
        "'{}' is the {} '{}' of {} '{}', which is no Velquin built-in; Velquin compiles only "
        "the model's own modules.",
        name, kind, qualified_name, origin_text(origin), module_name);
    const std::string library_function = std::format("{}.{}", module_name, qualified_name);
    const auto* near =
        std::ranges::find(kNearBuiltins, library_function, &NearBuiltin::library_function);
    if (near == kNearBuiltins.end()) raise_located_error(where, node, message);
    raise_located_error(where, node, message, near->advice);
}

}  // namespace tarnivex::interpreter
