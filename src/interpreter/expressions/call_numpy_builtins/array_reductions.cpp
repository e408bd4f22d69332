// Whole-array reductions of `call_numpy_builtins`: `numpy.sum(a)` and
// its kin as functions, `a.sum()` and its kin as methods. Each runs over every
// element whatever the rank and becomes one CALL_BI named by the reduction
// and the array's dtype; reductions along an axis are refused, since they
// would need an array result.
#include "interpreter/expressions/call_numpy_builtins.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Pairs the last part of a function's dotted name with the op that names the emitted built-in. Two
// spellings may share an op: `numpy.amin` and `numpy.min` both map to "min" and so emit the same
// instruction. The op strings must be ones that `ndarray_reduction_result_type` tells apart.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kReductionOpByName = {{
    {"sum", "sum"},
    {"mean", "mean"},
    {"count_nonzero", "count_nonzero"},
    {"min", "min"},
    {"amin", "min"},
    {"max", "max"},
    {"amax", "max"},
    {"any", "any"},
    {"all", "all"},
}};

// Method names double as ops here: `compile_ndarray_reduction_method_call` passes the name
// straight on without a lookup, so a method spelled differently from its op could not simply be
// added. `count_nonzero`, `amin` and `amax` are absent because NumPy arrays have no such methods.
constexpr std::array<std::string_view, 6> kReductionMethods = {"all",  "any", "max",
                                                               "mean", "min", "sum"};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const std::pair<std::string_view, std::string_view>> reduction_ops_by_name() {
    return kReductionOpByName;
}

std::span<const std::string_view> ndarray_reduction_methods() { return kReductionMethods; }

bool is_ndarray_reduction_method(std::string_view method_name) {
    return std::ranges::find(kReductionMethods, method_name) != kReductionMethods.end();
}

// Gives the scalar type of the result. The ops with a fixed type are settled first, before the
// dtype is looked at; `sum`, `min` and `max` then follow the element type. Over a boolean array,
// "sum" gives an int while "max" stays a bool. An op not named here falls through to the element
// type without an error.
nb::dict ndarray_reduction_result_type(std::string_view op, std::string_view dtype_name) {
    if (op == "count_nonzero") return make_type_info(type_names::Int);
    if (op == "any" || op == "all") return make_type_info(type_names::Bool);
    if (op == "mean") return make_type_info(type_names::Float);
    std::string_view element = dtype_to_runtime_type(dtype_name);
    // NumPy sums booleans as integers.
    if (op == "sum" && element == type_names::Bool) return make_type_info(type_names::Int);
    return make_type_info(element);
}

// Shared last step of the function form and the method form. The array must already be compiled
// into `a_temp`, since its dtype is read from the type recorded for that temporary; the dtype then
// settles both the built-in's name and the result type.
TempList emit_ndarray_reduction(std::string_view op, std::int64_t a_temp, nb::handle a_node,
                                std::string_view qualified_name, const BuiltinCompilerArgs& args) {
    nb::object a_type =
        extract_ndarray_arg_type(a_temp, args.temp_types, args.where, a_node, qualified_name);
    std::string dtype = required_ndarray_dtype(a_type, a_node, args.where, qualified_name);
    return generate_call_bi_instruction(std::format("numpy.{}_{}", op, ndarray_dtype_suffix(dtype)),
                                        host_types({ndarray_reduction_result_type(op, dtype)}),
                                        host_temps({a_temp}), args);
}

TempList compile_ndarray_reduction_call(nb::handle node, std::string_view qualified_name,
                                        const BuiltinCompilerArgs& args) {
    // For "numpy.sum" the last dot is at 5, so the name starts at 6 and is "sum". Without a dot,
    // `rfind` gives `npos`, which wraps to 0 when 1 is added, and the whole name is kept.
    std::string_view function_name = qualified_name.substr(qualified_name.rfind('.') + 1);
    auto row = std::ranges::find(kReductionOpByName, function_name,
                                 &std::pair<std::string_view, std::string_view>::first);
    // Routing chose this compiler by category, so a name missing from the table means the two
    // disagree; that is reported as an internal error, not as a mistake in the user's call.
    if (row == kReductionOpByName.end()) {
        raise_internal_error(std::format("no reduction op for '{}'", qualified_name));
    }
    nb::object a_node;
    // Covers the binding of the argument only, so an error raised while the array expression
    // itself is compiled never gets the axis note.
    try {
        a_node = bind_sole_named_argument(
            node, args.where, qualified_name, "a",
            std::format("Built-in '{}' supports only a whole-array reduction over a single "
                        "ndarray argument 'a' (axis= is not supported), got {} positional "
                        "arguments",
                        qualified_name, nb::len(nb::object(node.attr(ast_fields::args)))));
    } catch (nb::python_error& error) {
        // A reduction along an axis: the array is the first argument.
        nb::list positional(node.attr(ast_fields::args));
        // The note needs the array expression, taken from the first positional argument. A call
        // that passes everything by keyword keeps its plain error.
        if (error.matches(PyExc_ValueError) && nb::len(positional) > 0) {
            if (std::optional<std::string> note =
                    axis_reduction_note(node, function_name, positional[0], args.ctx)) {
                // The note goes onto the exception already in flight, which is then rethrown with
                // its type and message unchanged.
                add_note(error.value(), *note);
            }
        }
        throw;
    }
    std::int64_t a = compile_single_value(a_node, args.compile_expr, args.where,
                                          std::format("argument 'a' to '{}'", qualified_name));
    // The op comes from the table, while `qualified_name` stays as it was for messages:
    // `numpy.amax` compiles as "max".
    return emit_ndarray_reduction(row->second, a, a_node, qualified_name, args);
}

// The receiver arrives already compiled in `obj_temp`. The name is not checked here, so callers
// must have tested it with `is_ndarray_reduction_method`.
TempList compile_ndarray_reduction_method_call(nb::handle node, std::string_view method_name,
                                               std::int64_t obj_temp,
                                               const CompileExpr& compile_expr,
                                               ControlFlowContext& ctx) {
    // Any argument is refused, by position or by keyword, even one that would leave the reduction
    // whole, such as `axis=None`.
    if (nb::len(nb::object(node.attr(ast_fields::args))) != 0 ||
        nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        const std::string message = std::format(
            "ndarray method '{}()' is a whole-array reduction and takes no arguments (axis= is not "
            "supported)",
            method_name);
        if (std::optional<std::string> note = axis_reduction_note(
                node, method_name, node.attr(ast_fields::func).attr(ast_fields::value), ctx)) {
            ctx.refuse_at(node, message, *note);
        }
        ctx.refuse_at(node, message);
    }
    // The fields are filled by position, so this list must follow the order of the struct's
    // members. The lambda holds `ctx` by reference; `args` must not outlive this call.
    BuiltinCompilerArgs args{compile_expr, [&ctx] { return ctx.get_temp(); },
                             nb::none(),   ctx.temp_types,
                             nb::none(),   ctx.source_context(),
                             ctx};
    return emit_ndarray_reduction(method_name, obj_temp,
                                  node.attr(ast_fields::func).attr(ast_fields::value),
                                  std::format("numpy.ndarray.{}", method_name), args);
}

}  // namespace tarnivex::interpreter
