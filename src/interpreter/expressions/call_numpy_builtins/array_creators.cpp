// The eight array creators of `call_numpy_builtins`: from a shape
// (`zeros`, `ones`, `full`), from another array's shape (`zeros_like`,
// `ones_like`, `full_like`) and from a list or an array (`array`,
// `asarray`). Each call becomes one CALL_BI named by the creator, the kind of
// its source and the target dtype's suffix; `asarray` of an array that keeps
// its dtype is the argument itself, moved into the result (MV_TMP).
#include "interpreter/expressions/call_numpy_builtins.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Each creator binds the call's nodes to parameter names by its rule, compiles the values in
// parameter order, settles the target dtype and the rank, and ends in emit_creator, except for the
// move that numpy.asarray may use. A dtype node is only read, never compiled. Without one, the
// dtype comes from a fixed default, the fill value or the source. The dispatcher at the end routes
// by name and then marks the results of the names listed here as fresh; numpy.asarray is absent
// because its result may be its own argument.
constexpr std::array<std::string_view, 7> kFreshNdarrayCreators = {
    "numpy.zeros",      "numpy.ones",      "numpy.full",      "numpy.array",
    "numpy.zeros_like", "numpy.ones_like", "numpy.full_like",
};

// The argument rules of one family of creators. `count_message` receives the
// qualified name and the number of positional arguments.
struct CreatorRule {
    // The order in which positional arguments are matched to names.
    std::vector<std::string> param_order;
    std::vector<std::string> required_params;
    // Equal to the length of param_order in each rule below, so every parameter may also be given
    // by position.
    std::int64_t max_positional;
    // A format text chosen at run time, hence std::vformat below. Its two placeholders are filled
    // in order, so a mismatch would show only when the error is raised.
    std::string_view count_message;
};

const CreatorRule kZerosOnesRule{
    {"shape", "dtype"},
    {"shape"},
    2,
    "Built-in '{}' expects shape and optional dtype (1 or 2 positional arguments), got {}"};
const CreatorRule kFullRule{{"shape", "fill_value", "dtype"},
                            {"shape", "fill_value"},
                            3,
                            "Built-in '{}' expects shape, fill_value, and optional dtype (2 or 3 "
                            "positional arguments), got {}"};
const CreatorRule kArrayRule{{"a", "dtype"},
                             {"a"},
                             2,
                             "Built-in '{}' expects argument 'a' and optional dtype (1 or 2 "
                             "positional arguments), got {}"};
const CreatorRule kLikeRule{
    {"a", "dtype"},
    {"a"},
    2,
    "Built-in '{}' expects a and optional dtype (1 to 2 positional arguments), got {}"};
const CreatorRule kFullLikeRule{{"a", "fill_value", "dtype"},
                                {"a", "fill_value"},
                                3,
                                "Built-in '{}' expects a, fill_value, and optional dtype (2 to 3 "
                                "positional arguments), got {}"};

// The argument nodes by parameter name (None where a parameter was not given).
class CreatorArguments {
public:
    CreatorArguments(nb::handle node, std::string_view qualified_name, const CreatorRule& rule,
                     const SourceContext& where) {
        // Counts only the call's positional list, as keywords are held apart from it: zeros((2,
        // 3), np.int64, 1) reports 3.
        auto count_message = [&] {
            std::size_t positional_count = nb::len(nb::object(node.attr(ast_fields::args)));
            return std::vformat(rule.count_message,
                                std::make_format_args(qualified_name, positional_count));
        };
        NamedParameterRules rules{rule.param_order, rule.required_params, rule.max_positional,
                                  count_message};
        nodes_ = resolve_named_call_arguments(node, where, qualified_name, rules).arg_nodes;
    }

    // The name must be a parameter of the rule in use, since the dict has no entry for others.
    nb::object operator[](const char* name) const { return nodes_[name]; }
    // A None written in the source is a syntax node, not Python's None, so `dtype=None` counts as
    // given and does not select the default.
    bool given(const char* name) const { return !nodes_[name].is_none(); }

private:
    nb::dict nodes_;
};

std::string context_for(std::string_view what, std::string_view qualified_name) {
    return std::format("{} to '{}'", what, qualified_name);
}

// The dtype of a `dtype` argument when one was given, else `fallback`.
std::string dtype_argument_or(const CreatorArguments& arguments, std::string_view fallback,
                              std::string_view qualified_name, const BuiltinCompilerArgs& args) {
    if (!arguments.given("dtype")) return std::string(fallback);
    return extract_dtype_name(arguments["dtype"], args.where, qualified_name);
}

// The fill value compiled and brought to the scalar type of `dtype_name`.
std::int64_t coerce_fill_value(std::int64_t fill, nb::handle fill_node, std::string_view dtype_name,
                               std::string_view qualified_name, const BuiltinCompilerArgs& args) {
    return handle_typemismatch_if_needed(fill, dtype_to_scalar_type_info(dtype_name), args.ctx,
                                         fill_node, context_for("fill value", qualified_name));
}

// The one CALL_BI of a creator: `name` + "_" + the dtype's suffix, yielding
// an array of that dtype and rank.
TempList emit_creator(std::string_view name, std::string_view dtype_name, std::int64_t rank,
                      const TempList& operands, const BuiltinCompilerArgs& args) {
    // The suffix is the target's: "numpy.zeros" with int64 becomes "numpy.zeros_i64".
    return generate_call_bi_instruction(
        std::format("{}_{}", name, ndarray_dtype_suffix(dtype_name)),
        host_types({ndarray_type(dtype_name, rank)}), host_temps(operands), args);
}

// What `numpy.array` and `numpy.asarray` build from: the tag of the source
// kind, its dtype and its rank.
struct ArraySource {
    // "AA_" and the source's own suffix for an array, "LA_li" or "LA_lf" for a list.
    std::string tag;
    // Also the target dtype when the call gives none.
    std::string dtype;
    // For a list this is its nesting level, so a list of lists of Int makes an array of rank 2.
    std::int64_t rank;
};

// The list tag follows the element type, so a list retyped to Float before
// the call is named as the Float list it now is.
std::string list_source_tag(nb::handle list_type) {
    // Bool and Int lists share one tag. Without a dtype argument the suffix still separates them:
    // "LA_li_bool" against "LA_li_i64".
    return optional_str(list_type, keys::eo_runtime_type, "") == type_names::Float ? "LA_lf"
                                                                                   : "LA_li";
}

}  // namespace

std::span<const std::string_view> fresh_ndarray_creators() { return kFreshNdarrayCreators; }

TempList compile_zeros_ones_call(nb::handle node, std::string_view qualified_name,
                                 const BuiltinCompilerArgs& args) {
    CreatorArguments arguments(node, qualified_name, kZerosOnesRule, args.where);
    // The dtype is read before the shape is compiled, so an unsupported one fails before any
    // instruction is emitted for the shape.
    std::string dtype = dtype_argument_or(arguments, "float64", qualified_name, args);
    TempList shape = compile_shape_arg(arguments["shape"], args.compile_expr, args.ctx, args.where,
                                       qualified_name);
    return emit_creator(qualified_name, dtype, static_cast<std::int64_t>(shape.size()), shape,
                        args);
}

TempList compile_full_call(nb::handle node, std::string_view qualified_name,
                           const BuiltinCompilerArgs& args) {
    CreatorArguments arguments(node, qualified_name, kFullRule, args.where);
    TempList operands = compile_shape_arg(arguments["shape"], args.compile_expr, args.ctx,
                                          args.where, qualified_name);
    // Taken before the fill value joins the operands: full((2, 3), 7) has three operands but rank
    // 2.
    const auto rank = static_cast<std::int64_t>(operands.size());
    nb::object fill_node = arguments["fill_value"];
    std::int64_t fill = compile_single_value(fill_node, args.compile_expr, args.where,
                                             context_for("fill value", qualified_name));
    // This must follow the compilation of the fill value, because inference reads the type
    // recorded for its temporary.
    std::string dtype = arguments.given("dtype")
                            ? extract_dtype_name(arguments["dtype"], args.where, qualified_name)
                            : infer_dtype_name_from_scalar_temp(fill, args.temp_types, args.where,
                                                                fill_node, qualified_name);
    operands.push_back(coerce_fill_value(fill, fill_node, dtype, qualified_name, args));
    return emit_creator(qualified_name, dtype, rank, operands, args);
}

TempList compile_like_call(nb::handle node, std::string_view qualified_name,
                           const BuiltinCompilerArgs& args) {
    const bool full_like = qualified_name == "numpy.full_like";
    CreatorArguments arguments(node, qualified_name, full_like ? kFullLikeRule : kLikeRule,
                               args.where);
    nb::object a_node = arguments["a"];
    std::int64_t a = compile_single_value(a_node, args.compile_expr, args.where,
                                          context_for("argument 'a'", qualified_name));
    nb::object a_type =
        extract_ndarray_arg_type(a, args.temp_types, args.where, a_node, qualified_name);
    // A type record without a rank is read as one-dimensional.
    const std::int64_t rank = optional_int(a_type, keys::ndarray_rank, 1);
    // An explicit dtype makes up for an array type that records none, so the check below refuses
    // only when neither supplies one.
    std::string dtype = dtype_argument_or(arguments, optional_str(a_type, keys::ndarray_dtype, ""),
                                          qualified_name, args);
    if (dtype.empty()) {
        raise_located_error(
            args.where, a_node,
            std::format("Cannot infer dtype for '{}' from ndarray argument 'a'", qualified_name));
    }
    // The type gives only the rank, so the array itself is passed on to supply its shape.
    TempList operands{a};
    // Unlike numpy.full, the fill value has no say in the dtype: it is coerced to the array's, or
    // to the one given.
    if (full_like) {
        nb::object fill_node = arguments["fill_value"];
        std::int64_t fill = compile_single_value(fill_node, args.compile_expr, args.where,
                                                 context_for("fill value", qualified_name));
        operands.push_back(coerce_fill_value(fill, fill_node, dtype, qualified_name, args));
    }
    return emit_creator(qualified_name, dtype, rank, operands, args);
}

TempList compile_array_or_asarray_call(nb::handle node, std::string_view qualified_name,
                                       const BuiltinCompilerArgs& args) {
    CreatorArguments arguments(node, qualified_name, kArrayRule, args.where);
    const std::string a_context = context_for("argument 'a'", qualified_name);
    nb::object a_node = arguments["a"];
    std::int64_t a = compile_single_value(a_node, args.compile_expr, args.where, a_context);
    nb::object a_type = recorded_argument_type(
        a, args.temp_types, a_node,
        [&] {
            return std::format("Cannot determine type of argument 'a' to '{}'", qualified_name);
        },
        args.where);
    const bool is_array = is_scalar_ndarray(a_type);
    // The bare `[]` literal is a list whose element type is still unknown,
    // as `[[]]` is; both need an annotation rather than another argument.
    if (is_placeholder_list_type(a_type) || is_empty_list_signalling_value(a_type)) {
        raise_placeholder_list_type_error(a_type, a_context, a_node, args.where);
    }
    if (!is_array && !is_list(a_type)) {
        raise_located_error(
            args.where, a_node,
            std::format("Built-in '{}' requires ndarray or list argument 'a', got {}",
                        qualified_name, format_type_info(a_type)));
    }

    ArraySource source;
    if (is_array) {
        source.rank = optional_int(a_type, keys::ndarray_rank, 1);
        source.dtype = required_ndarray_dtype(a_type, a_node, args.where, qualified_name);
        source.tag = std::format("AA_{}", ndarray_dtype_suffix(source.dtype));
    } else {
        source.rank = optional_int(a_type, keys::list_level, 0);
        // The element type is the innermost one, whatever the nesting level.
        std::string element = optional_str(a_type, keys::eo_runtime_type, "");
        if (element != type_names::Int && element != type_names::Bool &&
            element != type_names::Float) {
            raise_located_error(
                args.where, a_node,
                std::format("Built-in '{}' requires numeric list argument 'a', got {}",
                            qualified_name, format_type_info(a_type)));
        }
        // Yields bool_, int64 or float64, so a list becomes a float32 array only through an
        // explicit dtype.
        source.dtype = runtime_type_to_default_dtype(element);
        source.tag = list_source_tag(a_type);
    }

    std::string target = dtype_argument_or(arguments, source.dtype, qualified_name, args);
    std::string_view target_runtime = dtype_to_runtime_type(target);
    if (!is_array && arguments.given("dtype")) {
        // A widening dtype is given to the list itself where its producer
        // can take it (a list literal is retyped element by element);
        // narrowing is left to the built-in call.
        nb::dict wanted = make_type_info(target_runtime, "", source.rank);
        // With dtype float64, a list of Int widens (1 <= 2) and is offered the Float type; once
        // retyped its call is "numpy.array_LA_lf_f64". A list of Float with dtype int64 fails the
        // test (2 <= 1), keeps its tag and is called as "numpy.array_LA_lf_i64".
        if (!is_subtype(a_type, wanted) &&
            numeric_widening_level(optional_str(a_type, keys::eo_runtime_type, "")) <=
                numeric_widening_level(target_runtime)) {
            // The retyping may not take place, so the outcome is not assumed: the tag is worked
            // out again from the type now recorded for the temporary. A list that stayed Int is
            // then still named "LA_li", and the built-in converts it.
            try_backpatch_temp_type(a, wanted, args.ctx, a_node, a_context, false);
            source.tag = list_source_tag(*find_entry(args.temp_types, nb::int_(a)));
        }
    }

    nb::dict result_type = ndarray_type(target, source.rank);
    // All three conditions are needed: numpy.array has to make a copy, a different dtype needs a
    // conversion, and a list has no array to hand back.
    if (is_array && qualified_name == "numpy.asarray" && target == source.dtype) {
        // Only this path needs the check, because the call below builds its result apart from the
        // source.
        if (is_temp_const(a, args.temp_types, args.ctx.dataclass_registry)) {
            raise_located_error(args.where, a_node,
                                "Cannot use numpy.asarray() on a const array: it produces a "
                                "mutable view of const memory. Use numpy.array() to make a "
                                "mutable copy.");
        }
        std::int64_t result = args.get_temp();
        args.temp_types[nb::int_(result)] = copy_type_info_with_storage(result_type);
        // Argument and result are the same array afterwards, so a write through one is seen
        // through the other.
        add_builtin_record(make_instruction(Op::MV_TMP, {a, result}), args.apply_labels_callback,
                           args.ctx);
        return {result};
    }
    // The prefix is "numpy.array" for numpy.asarray too, so both use the same built-ins. An int64
    // array with dtype float32 gives "numpy.array_AA_i64_f32".
    return emit_creator(std::format("numpy.array_{}", source.tag), target, source.rank, {a}, args);
}

TempList compile_numpy_array_creator_call(nb::handle node, std::string_view qualified_name,
                                          const BuiltinCompilerArgs& args) {
    TempList results;
    if (qualified_name == "numpy.zeros" || qualified_name == "numpy.ones") {
        results = compile_zeros_ones_call(node, qualified_name, args);
    } else if (qualified_name == "numpy.full") {
        results = compile_full_call(node, qualified_name, args);
    } else if (qualified_name == "numpy.array" || qualified_name == "numpy.asarray") {
        results = compile_array_or_asarray_call(node, qualified_name, args);
    } else if (qualified_name == "numpy.zeros_like" || qualified_name == "numpy.ones_like" ||
               qualified_name == "numpy.full_like") {
        results = compile_like_call(node, qualified_name, args);
    } else {
        // A new creator needs a branch above, and an entry in kFreshNdarrayCreators only if its
        // result is always a new array.
        raise_located_error(
            args.where, node,
            std::format("Built-in '{}' is not a supported NumPy creator", qualified_name));
    }
    // Decided by name alone, so numpy.asarray stays unmarked even when it converts or reads a
    // list.
    if (std::ranges::find(kFreshNdarrayCreators, qualified_name) != kFreshNdarrayCreators.end()) {
        mark_fresh(results, &TempCompileInfo::fresh_ndarray, args.ctx);
    }
    return results;
}

}  // namespace tarnivex::interpreter
