// What every call compiler needs before and after binding: the callee's
// parameters as ParamSpecs (from a function's registered signature or a
// dataclass's registered fields), the call's arguments split into positional
// and keyword nodes, the named-argument checks of built-ins, and the two
// emitters of user calls (CALL / CALL_SELF and NEW). The built-in compilers
// share the splitting and the named-argument checks.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/argument_binder.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/support/deferred_text.hpp"
#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;
class FunctionRegistry;

// The parameters that the call dispatcher hands on to the built-in and enum
// constructor compilers, as it received them: the recursive expression
// compiler, the temporary allocator, the instruction list of the block that
// was current when the expression began, the temporary types, the optional
// callback applied to each record before it is added, the location of
// messages, and the context.
struct BuiltinCompilerArgs {
    const CompileExpr& compile_expr;
    TempAllocator get_temp;
    nb::object instructions;
    nb::object temp_types;
    nb::object apply_labels_callback;
    SourceContext where;
    ControlFlowContext& ctx;
};

// The parameters of a registered function or method (the receiver first)
// and its declared outputs.
struct FunctionParamSpecs {
    ParamSpecs params;
    nb::list expected_outputs;
};
FunctionParamSpecs build_function_param_specs(std::string_view function_name,
                                              const FunctionRegistry& function_registry);

// One parameter per field of the registered class, in the order that its
// `__init__` takes them: the keyword-only fields (as the host's
// `dataclasses.fields` reads their `kw_only`) last, flagged so.
ParamSpecs build_dataclass_param_specs(nb::handle dataclass_type, nb::handle dataclass_registry);

// The call's positional argument nodes (a new host list, as written) and its
// keyword arguments (a host dict of name to value node, in written order).
struct CallArguments {
    nb::list positional_nodes;
    nb::dict keyword_nodes;
};
// Refuses a `**` argument, naming `target_name` (the callee's display name).
CallArguments parse_call_arguments(nb::handle node, const SourceContext& where,
                                   DeferredText target_name);

// Refuses, before anything of the call is compiled, more positional
// arguments than the callee has parameters (`parameter_count`), with `note`
// when it is not empty.
void refuse_surplus_positional_arguments(std::size_t parameter_count, nb::handle positional_nodes,
                                         DeferredText target_name, nb::handle node,
                                         const SourceContext& where, DeferredText note = {});

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string format_allowed_keyword_names(const std::vector<std::string>& names);

// The arguments of a built-in call with named parameters: per name of
// `param_order`, the node given for it (or None) and how it was given ("pos",
// "kw" or "none"), after the checks in this order: `**`, keywords not allowed,
// too many positional arguments, unknown keywords, a name given twice,
// required names missing.
struct NamedCallArguments {
    nb::dict arg_nodes;
    nb::dict arg_sources;
    nb::list positional_nodes;
};
// An empty error text takes the built-in's own wording. The texts are made
// only for an error and borrow like every `DeferredText`: build the rules
// where they are passed.
struct NamedParameterRules {
    std::vector<std::string> param_order;
    std::vector<std::string> required_params;
    std::optional<std::int64_t> max_positional = std::nullopt;
    DeferredText positional_count_error = {};
    bool allow_keywords = true;
    DeferredText keyword_error = {};
};
NamedCallArguments resolve_named_call_arguments(nb::handle node, const SourceContext& where,
                                                DeferredText target_name,
                                                const NamedParameterRules& rules);

// The call `node` of a method through its class (`Box.area(b, n)`) written as
// the call of `method_name` on its first argument, which plain Python runs
// alike (`b.area(n)`), a rewrite of the function
// (error_helpers/note_rewrite.hpp): "use 'b.area(n)' in place of
// 'Box.area(b, n)'". Keyword arguments that go on from the positional ones
// in the order of `parameter_names` (the method's, receiver first) are written
// by position, as the overloads and built-in methods that compile take them.
// Nothing when the call has no first positional argument to call it on, or
// the rewritten function does not compile.
std::optional<std::string> method_call_on_first_argument(nb::handle node,
                                                         std::string_view method_name,
                                                         nb::handle parameter_names,
                                                         const ControlFlowContext& ctx);

// Offers the method `qualified` (class name, ".", method name) to the
// context's `resolve_symbol`, when the context carries it and neither a
// function nor an overload template of that name is registered yet.
void resolve_method_on_demand(std::string_view qualified, ControlFlowContext& ctx);

// A CALL (or CALL_SELF) of the registered function `function_name` with
// `arg_temps`; one fresh "ssa" temporary per declared output, typed with its
// own copy of the output record. Refuses, at `node`, a name the function
// registry does not resolve.
TempList generate_call_instruction(std::string_view function_name, const TempList& arg_temps,
                                   nb::handle node, ControlFlowContext& ctx, Op op = Op::CALL);

// A NEW of the registered class with one value per field; returns its object
// temporary.
TempList generate_new_instruction(nb::handle dataclass_type, const TempList& arg_temps,
                                  ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
