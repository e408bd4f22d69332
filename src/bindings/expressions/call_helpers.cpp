// tarnivex.interpreter.expressions.call_helpers
#include "interpreter/expressions/call_helpers.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <format>

#include "bindings/call_arguments.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;
using namespace nb::literals;

namespace {

// Exposes the shared call helpers to Python: parameter specifications, argument parsing and the
// emission of call instructions. The small functions ahead of the submodule translate Python
// values into the forms the interpreter functions take, such as name sequences, optional messages
// and opcode names. The bound lambdas bundle the source details into a source context and flatten
// C++ result structs into plain tuples, so Python callers depend on the order of the tuple items.
std::vector<std::string> texts_of(nb::handle names) {
    std::vector<std::string> texts;
    for (nb::handle name : names) texts.push_back(text_of(name));
    return texts;
}

// A custom message of the rules; None, like "", keeps the built-in's own.
DeferredText optional_text(const std::optional<std::string>& text) {
    if (!text) return {};
    return *text;
}

// Maps the opcode text from Python to the enum by exact comparison with the names of the two call
// opcodes. With "CALL" the first test returns `Op::CALL`; "call" matches neither and ends in the
// error. There is no return after the error, so `raise_value_error` must not come back. A further
// call opcode needs its own test here.
Op call_op(std::string_view op_name) {
    if (op_name == name_of(Op::CALL)) return Op::CALL;
    if (op_name == name_of(Op::CALL_SELF)) return Op::CALL_SELF;
    raise_value_error(std::format("op_name must be CALL or CALL_SELF, got '{}'", op_name));
}

}  // namespace

TARNIVEX_SUBMODULE("expressions.call_helpers", m) {
    m.def(
        "build_function_param_specs",
        [](std::string_view function_name, const FunctionRegistry& function_registry) {
            FunctionParamSpecs specs = build_function_param_specs(function_name, function_registry);
            // Python unpacks this pair by position: the parameter specifications first, then the
            // expected outputs.
            return nb::make_tuple(nb::cast(specs.params), specs.expected_outputs);
        },
        "function_name"_a, "function_registry"_a);
    m.def("build_dataclass_param_specs", &build_dataclass_param_specs, "dataclass_type"_a,
          "dataclass_registry"_a);
    m.def(
        "parse_call_arguments",
        [](nb::handle node, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view target_name) {
            CallArguments arguments = parse_call_arguments(
                node, source_context_from_host(func_name, source_lines, filename), target_name);
            // The tuple keeps positional nodes ahead of keyword nodes; Python sees no field names,
            // so swapping them would go unnoticed here.
            return nb::make_tuple(arguments.positional_nodes, arguments.keyword_nodes);
        },
        "node"_a, "func_name"_a, "source_lines"_a.none(), "filename"_a.none(), "target_name"_a);
    m.def(
        "_format_allowed_keyword_names",
        [](nb::handle names) { return format_allowed_keyword_names(texts_of(names)); }, "names"_a);
    m.def(
        "resolve_named_call_arguments",
        [](nb::handle node, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view target_name,
           nb::handle param_order, nb::handle required_params,
           std::optional<std::int64_t> max_positional,
           std::optional<std::string> positional_count_error, bool allow_keywords,
           std::optional<std::string> keyword_error) {
            // The braces fill the rules in the order in which the struct declares its fields. The
            // two name lists share a type, and so do the two messages, so a swapped pair would
            // still compile but change the rules. With the Python defaults, `max_positional` is an
            // empty optional, both messages are empty and keywords are allowed.
            NamedParameterRules rules{texts_of(param_order), texts_of(required_params),
                                      max_positional,        optional_text(positional_count_error),
                                      allow_keywords,        optional_text(keyword_error)};
            NamedCallArguments named = resolve_named_call_arguments(
                node, source_context_from_host(func_name, source_lines, filename), target_name,
                rules);
            return nb::make_tuple(named.arg_nodes, named.arg_sources, named.positional_nodes);
        },
        "node"_a, "func_name"_a, "source_lines"_a.none(), "filename"_a.none(), "target_name"_a,
        "param_order"_a, "required_params"_a, "max_positional"_a.none() = nb::none(),
        "positional_count_error"_a.none() = nb::none(), "allow_keywords"_a = true,
        "keyword_error"_a.none() = nb::none());
    m.def(
        "generate_call_instruction",
        [](std::string_view function_name, const TempList& arg_temps, nb::handle node,
           ControlFlowContext& ctx, std::string_view op_name) {
            // `call_op` runs while the arguments are being evaluated, so an unknown opcode name
            // raises before `generate_call_instruction` is entered and before it can touch the
            // context.
            return generate_call_instruction(function_name, arg_temps, node, ctx, call_op(op_name));
        },
        "function_name"_a, "arg_temps"_a, "node"_a.none(), "ctx"_a, "op_name"_a = "CALL");
    m.def("generate_new_instruction", &generate_new_instruction, "dataclass_type"_a, "arg_temps"_a,
          "ctx"_a);
}
