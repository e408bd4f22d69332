// tarnivex.interpreter.ast_extraction
#include "interpreter/ast_extraction.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

namespace {

// Gives Python access to the extraction of function sources and syntax trees, flattening the C++
// result structs into plain tuples. Extracted functions pass through one helper that fixes the
// order as tree, source lines, filename, and the method entry puts the method object in front of
// that triple. The remaining lookups are bound directly or through small adapters that choose a
// search or reorder a result.
nb::tuple as_triple(const ExtractedFunction& function) {
    return nb::make_tuple(function.func_ast, function.source_lines, nb::cast(function.filename));
}

}  // namespace

TARNIVEX_SUBMODULE("ast_extraction", m) {
    // Computed once, when the module is initialised; later reads from Python see this same object.
    m.attr("_BUILTIN_FUNCTIONS") = builtin_function_names();

    m.def(
        "extract_function_source_and_ast",
        [](nb::handle func_obj) { return as_triple(extract_function_source_and_ast(func_obj)); },
        "func_obj"_a.none());
    m.def(
        "_extract_own_definition",
        [](nb::handle func_obj) { return as_triple(extract_own_definition(func_obj)); },
        "func_obj"_a);
    m.def(
        "_definition_location",
        [](nb::handle object, std::optional<std::int64_t> first_line) -> nb::object {
            // The test is on the presence of the optional, not on its number, so a first_line of 0
            // still selects the statement search; None selects the search by definition.
            std::optional<DefinitionLocation> location =
                first_line ? statement_location(object, *first_line) : definition_location(object);
            // A failed search is reported as None and not as an exception, so callers must test
            // the result before unpacking three values.
            if (!location) return nb::none();
            return nb::make_tuple(location->source_lines, location->node,
                                  nb::cast(location->filename));
        },
        "object"_a, "first_line"_a = nb::none());
    m.def("_module_source", &module_source, "module"_a);
    m.def("_class_source", &class_source, "cls"_a);
    m.def(
        "extract_method_from_dataclass",
        [](nb::handle dataclass_type, std::string_view method_name) {
            ExtractedMethod method = extract_method_from_dataclass(dataclass_type, method_name);
            nb::tuple triple = as_triple(method.function);
            // The triple is spread out, so Python receives four flat values and not a pair with a
            // nested tuple.
            return nb::make_tuple(method.method_obj, triple[0], triple[1], triple[2]);
        },
        "dataclass_type"_a.none(), "method_name"_a);
    m.def("extract_function_ast", &extract_function_ast, "func"_a.none());
    m.def("extract_function_ast_from_source", &extract_function_ast_from_source, "source"_a,
          "func_name"_a, "is_nested"_a = false);
    m.def("_find_nested_function", &find_nested_function, "tree"_a, "func_name"_a);
    m.def(
        "find_function_calls",
        [](nb::handle ast_node) {
            FunctionCalls calls = find_function_calls(ast_node);
            // User calls come first and built-in calls second; callers that unpack the pair rely
            // on this order.
            return nb::make_tuple(calls.user_calls, calls.builtin_calls);
        },
        "ast_node"_a);
}
