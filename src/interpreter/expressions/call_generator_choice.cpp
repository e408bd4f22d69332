// Generator choice.
#include "interpreter/expressions/call_generator_choice.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/builtin_effects.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Reported in this order when a call writes several of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kForbiddenKeywords = {{
    {"size", "size is not supported; only single-element selection (size=None) is available"},
    {"replace", "replace is not supported; sampling is always with replacement"},
    {"axis", "axis is not supported; always treated as 0"},
    {"shuffle", "shuffle is not supported"},
}};

// One name serves both generator types: the messages speak of the method,
// not of the receiver's type.
constexpr std::string_view kTargetName = "Built-in method 'QV!Generator.choice'";
// `fail` and `single_temp` put this in front of their texts, so the messages in
// `kForbiddenKeywords` are written without it.
constexpr std::string_view kMessagePrefix = "Generator.choice(): ";

bool starts_with_reserved_prefix(std::string_view instance_type) {
    return instance_type.starts_with(type_names::ReservedPrefix);
}

// The element (or, for a list of lists, inner list) type of `a` at the list
// level `level`, keeping its runtime type, instance type, noneability and
// array keys.
nb::dict selected_type(nb::handle a_type, std::int64_t level) {
    // Dtype and rank travel along only when the record of `a` has them; an absent one is passed on
    // as None, not replaced by a default.
    std::optional<nb::object> dtype = find(a_type, keys::ndarray_dtype);
    std::optional<nb::object> rank = find(a_type, keys::ndarray_rank);
    return make_type_info(
        required(a_type, keys::eo_runtime_type),
        nb::str(optional_str(a_type, keys::instance_type, "").c_str()), nb::int_(level),
        nb::bool_(optional_bool(a_type, keys::eo_can_be_none, false)),
        dtype ? nb::handle(*dtype) : nb::none(), rank ? nb::handle(*rank) : nb::none());
}

// The one temporary of a compiled argument of `choice`.
std::int64_t single_temp(const TempList& temps, nb::handle call_node,
                         const ControlFlowContext& ctx) {
    // The message is placed at the whole call, not at the argument. Taking the front below relies
    // on `refuse_at` not returning, since an empty list has no front.
    if (temps.size() != 1) {
        ctx.refuse_at(call_node, std::format("{}argument must yield exactly one value, got {}",
                                             kMessagePrefix, temps.size()));
    }
    return temps.front();
}

// A temporary without a recorded type yields None here and raises nothing; the caller hands that
// None to `a_dispatch` or `p_suffix`.
nb::object type_of(std::int64_t temp, const ControlFlowContext& ctx) {
    return ctx.temp_type(temp).value_or(nb::none());
}

}  // namespace

// The span points into a constant of static storage, so callers may keep it for as long as the
// program runs.
std::span<const std::pair<std::string_view, std::string_view>> forbidden_choice_keywords() {
    return kForbiddenKeywords;
}

// The level must be exactly 1: a list[list[float]] has level 2 and does not match, and a record
// without a level counts as level 0, a scalar.
bool is_list_float_p(nb::handle type_info) {
    return optional_int(type_info, keys::list_level, 0) == 1 &&
           optional_str(type_info, keys::eo_runtime_type, "") == type_names::Float;
}

// A record that states no rank is taken as rank 1; a stated rank has to be 1.
bool is_ndarray_a(nb::handle type_info, std::string_view dtype) {
    return is_scalar_ndarray(type_info) &&
           optional_str(type_info, keys::ndarray_dtype, "") == dtype &&
           optional_int(type_info, keys::ndarray_rank, 1) == 1;
}

bool is_ndarray_float(nb::handle type_info, std::string_view dtype) {
    return is_ndarray_a(type_info, dtype);
}

// Scalars are tried first, then lists by level, then arrays. A Bool scalar shares the form "i"
// with Int, which is why the caller converts it before emitting.
std::optional<ChoiceForm> a_dispatch(nb::handle a_type) {
    if (is_scalar_int_or_bool(a_type)) return ChoiceForm{"i", make_type_info(type_names::Int)};
    const std::int64_t level = optional_int(a_type, keys::list_level, 0);
    if (level == 1 || level == 2) {
        const std::string runtime_type = optional_str(a_type, keys::eo_runtime_type, "");
        const std::string instance_type = optional_str(a_type, keys::instance_type, "");
        // This test stands before the shortcut for level 2, so it turns away both list[T] and
        // list[list[T]] when T is an object type with the reserved prefix.
        if (runtime_type == type_names::Object && starts_with_reserved_prefix(instance_type)) {
            return std::nullopt;
        }
        // One element of a list of lists is itself a list: the result keeps the runtime type and
        // drops to level 1. Inner element types are not told apart, so list[list[int]] and
        // list[list[float]] both get "ll".
        if (level == 2) return ChoiceForm{"ll", selected_type(a_type, 1)};
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 5>
            kElementSuffixes = {{{type_names::Int, "li"},
                                 {type_names::Bool, "lb"},
                                 {type_names::Enum, "le"},
                                 {type_names::Float, "lf"},
                                 {type_names::Object, "lo"}}};
        // The runtime type picks the suffix and the result is the same type at level 0: a
        // list[float] gives "lf" and a Float. An element type outside the table ends in the empty
        // result below.
        for (const auto& [element, suffix] : kElementSuffixes) {
            if (runtime_type == element) {
                return ChoiceForm{std::string(suffix), selected_type(a_type, 0)};
            }
        }
        return std::nullopt;
    }
    // Both float dtypes select a Float, yet each keeps its own suffix, so the emitted name still
    // tells the array's dtype. A dtype that none of the three tests names is unsupported.
    if (is_ndarray_a(a_type, "float32"))
        return ChoiceForm{"af32", make_type_info(type_names::Float)};
    if (is_ndarray_a(a_type, "float64"))
        return ChoiceForm{"af64", make_type_info(type_names::Float)};
    if (is_ndarray_a(a_type, "int64")) return ChoiceForm{"ai64", make_type_info(type_names::Int)};
    return std::nullopt;
}

// Weights must be floats: a list[int] matches none of the three tests and is refused by the
// caller, not converted.
std::optional<std::string_view> p_suffix(nb::handle p_type) {
    if (is_list_float_p(p_type)) return "plf";
    if (is_ndarray_float(p_type, "float32")) return "paf32";
    if (is_ndarray_float(p_type, "float64")) return "paf64";
    return std::nullopt;
}

TempList compile_generator_choice_call(nb::handle node, std::string_view instance_type,
                                       std::int64_t obj_temp, const CompileExpr& compile_expr,
                                       ControlFlowContext& ctx) {
    // The code after each use goes on as if the check had passed, for example by dereferencing
    // `form`, so this must not return.
    auto fail = [&](std::string_view message) {
        ctx.refuse_at(node, std::format("{}{}", kMessagePrefix, message));
    };
    // A `**` argument has already been refused in here, so each key of `keywords` is a name
    // written in the call.
    CallArguments arguments = parse_call_arguments(node, ctx.source_context(), kTargetName);
    nb::dict keywords = arguments.keyword_nodes;
    // Only the presence of the keyword counts, not its value: even `size=None` is refused. Running
    // this before the search for unknown keywords gives these four their own explanation.
    for (const auto& [keyword, message] : kForbiddenKeywords) {
        if (find_entry(keywords, nb::str(keyword.data(), keyword.size()))) fail(message);
    }
    std::vector<std::string> unknown;
    for (auto [name, value] : keywords) {
        std::string keyword = text_of(name);
        if (keyword != "a" && keyword != "p") unknown.push_back(std::move(keyword));
    }
    // Sorting makes the message independent of the order in the call: `choice(x, z=1, b=2)`
    // reports "b, z".
    if (!unknown.empty()) {
        std::ranges::sort(unknown);
        std::string names;
        for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
        fail(std::format("unknown keyword arguments: {}", names));
    }
    const std::size_t positional_count = nb::len(arguments.positional_nodes);
    std::optional<nb::object> a_keyword = find_entry(keywords, nb::str("a"));
    // Past this check and the next there is either one positional argument, or none and a keyword
    // `a`; that is what allows `a_keyword` to be dereferenced below.
    if (positional_count == 0 && !a_keyword) fail("missing required argument 'a'");
    if (positional_count > 1) {
        fail(
            "only 'a' may be passed positionally; use p=... as a keyword argument for "
            "probabilities");
    }

    // A call that also names `a` as a keyword uses its positional value.
    nb::object a_node = positional_count == 1 ? arguments.positional_nodes[0] : *a_keyword;
    // `a` is compiled before `p` whatever order the call writes them in, so `choice(p=w, a=x)`
    // evaluates `x` first. The receiver already has its temporary.
    std::int64_t a_temp = single_temp(compile_expr(a_node), node, ctx);
    nb::object a_type = type_of(a_temp, ctx);
    std::optional<ChoiceForm> form = a_dispatch(a_type);
    if (!form) {
        fail(
            std::format("'a' must be int, list[int|bool|Enum|float|Object], list[list[...]], "
                        "or Array1D[float32|float64|int64], got {}",
                        format_type_info(a_type)));
    }
    // The conversion may hand back another temporary, so it has to happen before `arg_temps` is
    // filled.
    if (form->a_suffix == "i") {
        a_temp = handle_typemismatch_if_needed(a_temp, make_type_info(type_names::Int), ctx, a_node,
                                               "argument 'a' in Generator.choice()");
    }

    // For the receiver type "QV!Generator" and a list[float] this gives "QV!Generator.choice_lf".
    // A float64 array as `p` extends it below to "QV!Generator.choice_lf_paf64", and without `p`
    // the name stays as it is.
    std::string name = std::format("{}.choice_{}", instance_type, form->a_suffix);
    TempList arg_temps{obj_temp, a_temp};
    if (std::optional<nb::object> p_node = find_entry(keywords, nb::str("p"))) {
        std::int64_t p_temp = single_temp(compile_expr(*p_node), node, ctx);
        nb::object p_type = type_of(p_temp, ctx);
        // Only the static type of `p` is judged at this point, and it decides the last part of the
        // name.
        std::optional<std::string_view> suffix = p_suffix(p_type);
        if (!suffix) {
            fail(
                std::format("'p' must be list[float], NDArray[float32, rank=1], or "
                            "NDArray[float64, rank=1], got {}",
                            format_type_info(p_type)));
        }
        name += std::format("_{}", *suffix);
        arg_temps.push_back(p_temp);
    }

    // The result's own record, without a storage class: the compile driver
    // makes it "ssa" when the function is closed.
    std::int64_t result = ctx.new_temp(form->result_type);
    // The count includes the receiver: 2 without `p`, 3 with it. The order in `arg_temps` is
    // receiver, `a`, `p`.
    require_builtin_effects(name, arg_temps.size());
    std::int64_t name_index = ctx.constants().register_string(name);
    ctx.emit(Op::CALL_BI, {name_index, arg_temps, TempList{result}});
    return {result};
}

}  // namespace tarnivex::interpreter
