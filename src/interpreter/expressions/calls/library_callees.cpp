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
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/comprehension_notes.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// `lines`, the bindings that `NoteRewrite::bind_in_order` made of the parts
// among `parts` that it replaced in `bound` by their variables, with
// sync_worlds() after each binding of a part that may make a world call
// (code of the user's that may leave one pending) where a later part reads
// more than numbers: what it reads may be what that world holds.
nb::list delivered_in_order(const nb::list& lines, const std::vector<nb::object>& parts,
                            const std::vector<nb::object>& bound, NoteRewrite& rewrite) {
    nb::list delivered;
    std::size_t line = 0;
    for (std::size_t i = 0; i < parts.size() && line < nb::len(lines); ++i) {
        if (bound[i].is(parts[i])) continue;
        nb::list binding;
        binding.append(lines[line++]);
        delivered.append(binding[0]);
        const bool read_after = std::any_of(
            parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end(),
            [&](const nb::object& later) { return !rewrite.reads_alike_after_lines(later); });
        if (read_after && first_world_reach(binding, rewrite.context())) {
            delivered.append(NoteRewrite::statements("sync_worlds()")[0]);
        }
    }
    for (; line < nb::len(lines); ++line) delivered.append(lines[line]);
    return delivered;
}

// What to write instead of a library function that a built-in comes near,
// by the function's module and qualified name.
struct NearBuiltin {
    std::string_view library_function;
    std::string_view advice;
};

// The mean's own notes (`mean_advice`, `mean_in_words`) name the user's
// values; these stand only where a call of the mean gives none to name.
constexpr std::string_view kMeanAdvice =
    "Write the mean with built-ins instead: the sum of a list of the values over its length, "
    "'sum(values) / len(values)'.";
// statistics.mean adds and divides exactly and rounds once; the built-ins
// round the sum, then the quotient.
constexpr std::string_view kExactMeanAdvice =
    "Write the mean with built-ins instead: the sum of a list of the values over its length, "
    "'sum(values) / len(values)', which can differ from statistics.mean in the last digit: "
    "statistics.mean rounds the exact mean, the division rounds the sum and then the quotient; "
    "and where the sum overflows, the division gives inf or -inf where statistics.mean gives "
    "the mean.";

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

// Where the sum of the values over their count differs from
// `library_function`'s mean.
std::string_view mean_differences(std::string_view library_function) {
    if (library_function == "statistics.mean") {
        return "It can differ from statistics.mean in the last digit: statistics.mean rounds the "
               "exact mean, the division rounds the sum and then the quotient; where the sum "
               "overflows, the division gives inf or -inf where statistics.mean gives the mean; "
               "and of ints, statistics.mean gives an int where the mean is whole, the division a "
               "float.";
    }
    return "It can differ from statistics.fmean in the last digit, as statistics.fmean adds the "
           "values exactly; where the sum overflows, the division gives inf or -inf where "
           "statistics.fmean raises OverflowError, and of inf and -inf together, nan where it "
           "raises ValueError.";
}

// `statistics.mean(xs)` and `statistics.fmean(xs)` with built-ins, a
// rewrite of the call (error_helpers/note_rewrite.hpp): the sum over the
// length of the list, or of a list that a loop collects where the argument
// is a generator expression or a comprehension (a running total and a count
// where the values' type is not known); nothing for another form of the call.
std::optional<std::string> mean_advice(nb::handle node, std::string_view library_function,
                                       const ControlFlowContext& ctx) {
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) return std::nullopt;
    nb::list arguments(node.attr(ast_fields::args));
    if (nb::len(arguments) != 1 || is_ast(arguments[0], AstKind::Starred)) return std::nullopt;
    nb::object values = arguments[0];
    std::string caveat = std::format(
        "\nWhere there are no values, it raises ZeroDivisionError where {} raises "
        "StatisticsError. {}",
        library_function, mean_differences(library_function));
    NoteRewrite rewrite(ctx, node);
    std::optional<PlacedCode> placed;
    // Where the loops differ from the generator's clauses.
    std::string differences;
    if (is_ast(values, AstKind::GeneratorExp) || is_ast(values, AstKind::ListComp)) {
        std::optional<nb::object> type = comprehension_value_type(values, ctx);
        if (type && (is_scalar_float(*type) || is_scalar_int(*type))) {
            const std::string list = rewrite.names().take({"values", "collected"});
            std::optional<ClauseLoops> loops =
                clause_loops(values, rewrite, [&](nb::handle element) {
                    return NoteRewrite::statements(
                        "VALUES.append(ELEMENT)",
                        {{"VALUES", NoteRewrite::name(list)}, {"ELEMENT", nb::borrow(element)}});
                });
            if (!loops) return std::nullopt;
            nb::list lines = NoteRewrite::statements(
                is_scalar_float(*type) ? "VALUES: list[float] = []" : "VALUES: list[int] = []",
                {{"VALUES", NoteRewrite::name(list)}});
            for (nb::handle loop : loops->statements) lines.append(loop);
            differences = loops->differences;
            placed = rewrite.replace(
                NoteRewrite::expression("sum(VALUES) / len(VALUES)",
                                        {{"VALUES", NoteRewrite::name(list)}}),
                lines);
        } else {
            // The values may be floats: a running total from 0.0.
            const std::string total = rewrite.names().take({"total", "running"});
            const std::string count = rewrite.names().take({"count", "counted"});
            CodeParts names{{"TOTAL", NoteRewrite::name(total)},
                            {"COUNT", NoteRewrite::name(count)}};
            std::optional<ClauseLoops> loops =
                clause_loops(values, rewrite, [&](nb::handle element) {
                    CodeParts parts = names;
                    parts.emplace_back("ELEMENT", nb::borrow(element));
                    return NoteRewrite::statements("TOTAL += ELEMENT\nCOUNT += 1", parts);
                });
            if (!loops) return std::nullopt;
            nb::list lines = NoteRewrite::statements("TOTAL = 0.0\nCOUNT = 0", names);
            for (nb::handle loop : loops->statements) lines.append(loop);
            differences = loops->differences;
            placed = rewrite.replace(NoteRewrite::expression("TOTAL / COUNT", names), lines);
            caveat +=
                " The running total can differ from sum() of the values in the last digit, "
                "since sum() compensates the rounding of floats.";
        }
    } else if (reads_without_effects(values)) {
        placed = rewrite.replace(
            NoteRewrite::expression("sum(VALUES) / len(VALUES)", {{"VALUES", values}}));
    } else {
        const std::string list = rewrite.names().take({"values", "collected"});
        placed = rewrite.replace(
            NoteRewrite::expression("sum(VALUES) / len(VALUES)",
                                    {{"VALUES", NoteRewrite::name(list)}}),
            NoteRewrite::statements("VALUES = ARGUMENT",
                                    {{"VALUES", NoteRewrite::name(list)}, {"ARGUMENT", values}}));
    }
    if (!placed) return std::nullopt;
    if (!placed->has_lines()) {
        return std::format("Write the mean with built-ins instead: {}.{}", placed->use_sentence(),
                           caveat);
    }
    return std::format("Write the mean with built-ins instead. {}{}{}", placed->text(), differences,
                       caveat);
}

// The mean of the one argument of `statistics.mean(...)` or
// `statistics.fmean(...)` in words, naming the user's values, where no code
// fits the call's place; nothing for another form of the call.
std::optional<std::string> mean_in_words(nb::handle node, std::string_view library_function,
                                         const ControlFlowContext& ctx) {
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) return std::nullopt;
    nb::list arguments(node.attr(ast_fields::args));
    if (nb::len(arguments) != 1 || is_ast(arguments[0], AstKind::Starred)) return std::nullopt;
    nb::object values = arguments[0];
    NoteRewrite rewrite(ctx, node);
    const std::string written = rewrite.written(values);
    const std::string_view differs = mean_differences(library_function);
    if (is_ast(values, AstKind::GeneratorExp) || is_ast(values, AstKind::ListComp)) {
        return std::format(
            "Write the mean with built-ins instead: collect the values of '{}' into a list with "
            "a loop where the call is evaluated, and divide the list's sum by its length. {}",
            written, differs);
    }
    if (reads_without_effects(values)) {
        return std::format(
            "Write the mean with built-ins instead: 'sum({0}) / len({0})', where the call is "
            "evaluated. {1}",
            written, differs);
    }
    return std::format(
        "Write the mean with built-ins instead: bind '{}' to a variable where the call is "
        "evaluated, and divide its sum by its length. {}",
        written, differs);
}

// `statistics.fmean(xs, ws)` or `statistics.fmean(xs, weights=ws)`: the
// weighted mean as a loop that adds the products and the weights, a rewrite
// of the call (error_helpers/note_rewrite.hpp), each argument bound to a
// variable first where it is more than a name or a field read; in words
// where the arguments are no lists that compiled code indexes or the code
// cannot be placed. Nothing where the call gives no weights (or may not:
// `**` arguments).
std::optional<std::string> weighted_mean_advice(nb::handle node, const ControlFlowContext& ctx) {
    nb::list arguments(node.attr(ast_fields::args));
    for (nb::handle argument : arguments) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
    }
    if (nb::len(arguments) == 0) return std::nullopt;
    std::optional<nb::object> weights;
    if (nb::len(arguments) == 2) weights = arguments[1];
    for (nb::handle keyword : node.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (name.is_none()) return std::nullopt;
        if (text_of(name) == "weights") weights = keyword.attr(ast_fields::value);
    }
    if (!weights) return std::nullopt;
    if (is_ast(*weights, AstKind::Constant) && weights->attr(ast_fields::value).is_none()) {
        return std::nullopt;
    }
    const nb::object values = arguments[0];
    static constexpr std::string_view kDiffers =
        "It differs from statistics.fmean where the weights add up to zero (ZeroDivisionError "
        "where fmean raises StatisticsError) and where there are not as many weights as values "
        "(IndexError where there are fewer, the extra weights left out where there are more; "
        "fmean raises StatisticsError), and it can differ in the last digit: fmean adds without "
        "rounding each step.";
    NoteRewrite rewrite(ctx, node);
    auto is_list_value = [&](nb::handle part) {
        std::optional<nb::object> type = known_type_of(part, ctx);
        return type && is_list(*type) && optional_int(*type, keys::list_level, 0) == 1;
    };
    if (rewrite.possible() && is_list_value(values) && is_list_value(*weights)) {
        nb::list lines;
        CodeParts parts;
        for (auto [token, part] : {std::pair<std::string_view, nb::object>{"XS", values},
                                   std::pair<std::string_view, nb::object>{"WS", *weights}}) {
            if (reads_without_effects(part)) {
                parts.emplace_back(token, part);
                continue;
            }
            const std::string bound = rewrite.names().take(
                token == "XS" ? std::initializer_list<std::string_view>{"values", "data"}
                              : std::initializer_list<std::string_view>{"weights", "weighing"});
            for (nb::handle line : NoteRewrite::statements(
                     "BOUND = PART", {{"BOUND", NoteRewrite::name(bound)}, {"PART", part}})) {
                lines.append(line);
            }
            parts.emplace_back(token, NoteRewrite::name(bound));
        }
        parts.emplace_back("TOTAL", NoteRewrite::name(rewrite.names().take({"weighted", "total"})));
        parts.emplace_back("WEIGHT", NoteRewrite::name(rewrite.names().take({"weight", "weighed"})));
        parts.emplace_back("K", NoteRewrite::name(rewrite.names().take({"k", "j", "m"})));
        for (nb::handle line : NoteRewrite::statements("TOTAL = 0.0\n"
                                                       "WEIGHT = 0.0\n"
                                                       "for K in range(len(XS)):\n"
                                                       "    TOTAL += XS[K] * WS[K]\n"
                                                       "    WEIGHT += WS[K]",
                                                       parts)) {
            lines.append(line);
        }
        if (std::optional<PlacedCode> placed =
                rewrite.replace(NoteRewrite::expression("TOTAL / WEIGHT", parts), lines)) {
            return std::format("Write the weighted mean with a loop instead. {}\n{}",
                               placed->text(), kDiffers);
        }
    }
    return std::format(
        "Write the weighted mean with a loop instead: add each value of '{0}' times its weight "
        "of '{1}', and each weight, into two variables that start at 0.0, with a loop over the "
        "indices that runs where the call is evaluated; then divide the first by the second, and "
        "use that in place of '{2}'. {3}",
        rewrite.written(values), rewrite.written(*weights), rewrite.written(node), kDiffers);
}

// ---- Library objects that are no built-in ----------------------------------------

// The positional arguments of a call without keywords or unpacking; nothing
// for any other call.
std::optional<std::vector<nb::object>> plain_arguments(nb::handle call) {
    if (nb::len(nb::object(call.attr(ast_fields::keywords))) != 0) return std::nullopt;
    std::vector<nb::object> arguments;
    for (nb::handle argument : call.attr(ast_fields::args)) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
        arguments.push_back(nb::borrow(argument));
    }
    return arguments;
}

// The loop `for name in <node>:`, where `node` is the loop's iterable and
// its target a plain name.
std::optional<nb::object> loop_over(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> loop = parent_node(ctx.function_tree, node);
    if (!loop || !is_ast(*loop, AstKind::For) || !loop->attr(ast_fields::iter).is(node) ||
        !is_ast(loop->attr(ast_fields::target), AstKind::Name)) {
        return std::nullopt;
    }
    return loop;
}

// The code of the value of `node` less one, a node: worked out for an
// integer literal.
nb::object one_less(nb::handle node) {
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(node);
    if (constant && constant->kind == DefaultKind::int_literal) {
        return NoteRewrite::expression(repr_of(constant->value - nb::int_(1)));
    }
    return NoteRewrite::expression("X - 1", {{"X", nb::borrow(node)}});
}

// `reversed(xs)` as a loop's iterable: a walk from the last index down, a
// world call's array bound and delivered by sync_worlds() before the loop
// (words where the loop's body may make a world call, which may hold the
// array); `reversed(range(a, b))`: a range that counts down. Each a rewrite
// of the function (error_helpers/note_rewrite.hpp) where it fits, words
// elsewhere.
std::optional<std::string> reversed_advice(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<std::vector<nb::object>> arguments = plain_arguments(node);
    if (!arguments || arguments->size() != 1) return std::nullopt;
    const nb::object& walked = arguments->front();
    std::optional<nb::object> loop = loop_over(node, ctx);
    RangeCall range = is_range_call(walked);
    if (range.is_range) {
        if (!range.step_node.is_none() || range.stop_node.is_none()) return std::nullopt;
        nb::object counted = NoteRewrite::expression(
            "range(STOP, START, -1)",
            {{"STOP", one_less(range.stop_node)},
             {"START", range.start_node.is_none() ? NoteRewrite::expression("-1")
                                                  : one_less(range.start_node)}});
        // The bounds, which the count down reads in the other order, are
        // bound to variables in their own order where either does more
        // than read.
        std::vector<nb::object> bounds;
        if (!range.start_node.is_none()) bounds.push_back(nb::borrow(range.start_node));
        bounds.push_back(nb::borrow(range.stop_node));
        NoteRewrite rewrite(ctx, node);
        std::vector<nb::object> values = bounds;
        nb::list lines = delivered_in_order(rewrite.bind_in_order(values, {"bound", "limit"}),
                                            bounds, values, rewrite);
        if (nb::len(lines) > 0) {
            counted = NoteRewrite::expression(
                "range(STOP, START, -1)",
                {{"STOP", one_less(values.back())},
                 {"START", range.start_node.is_none() ? NoteRewrite::expression("-1")
                                                      : one_less(values.front())}});
        }
        if (std::optional<PlacedCode> placed = rewrite.replace(counted, lines)) {
            if (placed->has_lines()) return std::format("Count down instead. {}", placed->text());
            return std::format("Count down instead: {}.", placed->use_sentence());
        }
        return std::format(
            "Count down instead: 'range(b - 1, a - 1, -1)' for "
            "'reversed(range(a, b))'.{}",
            bound_first_advice(bounds, "range"));
    }
    NoteRewrite rewrite(ctx, loop ? nb::handle(*loop) : node);
    const std::string k = rewrite.names().take({"k", "j", "m"});
    const std::string caveat =
        "Unlike reversed, it does not stop early where the body shortens the list.";
    // A world call's result is read only once delivered: bound by a
    // statement of its own before the loop, and the worlds synced.
    std::optional<DeliveredFirst> delivered = with_world_calls_delivered(walked, {}, rewrite);
    const bool world = !delivered || nb::len(delivered->lines) > 0;
    if (loop && delivered) {
        nb::list before = delivered->lines;
        if (world) {
            if (std::optional<nb::object> reach =
                    first_world_reach(loop->attr(ast_fields::body), ctx)) {
                return std::format(
                    "Walk the array from its last index down, the world call's result bound to a "
                    "variable by a statement of its own before the loop and delivered by "
                    "sync_worlds(); but {}",
                    array_held_by_loop_body(rewrite.written(*reach), rewrite.written(walked)));
            }
        }
        CodeParts parts{{"K", NoteRewrite::name(k)},
                        {"XS", delivered->expression},
                        {"X", loop->attr(ast_fields::target)}};
        if (!reads_without_effects(delivered->expression)) {
            const std::string bound = rewrite.names().take({"items", "values"});
            for (nb::handle line : NoteRewrite::statements(
                     "ITEMS = XS",
                     {{"ITEMS", NoteRewrite::name(bound)}, {"XS", delivered->expression}})) {
                before.append(line);
            }
            parts[1] = {"XS", NoteRewrite::name(bound)};
        }
        nb::object target = loop->attr(ast_fields::target);
        std::vector<RewrittenLoopVariable> assigned;
        if (is_ast(target, AstKind::Name)) {
            assigned.push_back(
                {text_of(target.attr(ast_fields::id)), known_element_type_of(walked, ctx)});
        }
        if (std::optional<RewrittenLoop> rewritten = replace_loop_head_keeping_variables(
                rewrite, *loop, assigned, NoteRewrite::expression("K", parts),
                NoteRewrite::expression("range(len(XS) - 1, -1, -1)", parts),
                NoteRewrite::statements("X = XS[K]", parts), before)) {
            // An array that a world call gives keeps its length.
            if (world) {
                return std::format("Walk the array from its last index down. {}{}",
                                   rewritten->placed.text(), rewritten->after_code);
            }
            return std::format("Walk the list from its last index down. {}\n{}{}",
                               rewritten->placed.text(), caveat, rewritten->after_code);
        }
    }
    const CodeParts parts{{"K", NoteRewrite::name(k)}, {"XS", walked}};
    return std::format(
        "Walk the list from its last index down, 'for {} in {}:', reading '{}'. {}{}", k,
        code_of(NoteRewrite::expression("range(len(XS) - 1, -1, -1)", parts)),
        code_of(NoteRewrite::expression("XS[K]", parts)), caveat,
        world ? std::format(" Bind '{}' to a variable by a statement of its own and call "
                            "sync_worlds() after it: a world call's result is read only once "
                            "delivered.",
                            rewrite.written(walked))
              : bound_first_advice(*arguments, "reversed"));
}

// `math.hypot(dx, dy)`: the square root of the sum of the squares, through
// the name under which the model reaches `math.sqrt`, put in the call's
// place by a rewrite of the function (error_helpers/note_rewrite.hpp) where
// the model reaches it already.
std::optional<std::string> hypot_advice(nb::handle node, std::optional<std::string_view> base,
                                        const ControlFlowContext& ctx) {
    std::optional<std::vector<nb::object>> arguments = plain_arguments(node);
    if (!arguments || arguments->empty()) return std::nullopt;
    static const nb::handle math_sqrt = process_lifetime_attr("math", "sqrt");
    auto is_math_module = [&](nb::handle object) {
        std::optional<nb::object> sqrt = optional_attr(object, "sqrt");
        return sqrt && sqrt->is(math_sqrt);
    };
    std::string sqrt = "math.sqrt";
    std::string import;
    if (base) {
        sqrt = std::format("{}.sqrt", *base);
    } else if (!is_math_module(try_resolve_name_to_object("math", ctx))) {
        if (try_resolve_name_to_object("sqrt", ctx).is(math_sqrt)) {
            sqrt = "sqrt";
        } else {
            import = " (with 'import math' at the top of the module)";
        }
    }
    // "sqrt(A0 * A0 + A1 * A1)", each argument a placeholder; each argument
    // that the squares would evaluate twice is bound to a variable by a
    // line of its own, in the order of the arguments.
    auto written = [&](const std::vector<nb::object>& values) {
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < values.size(); ++i) tokens.push_back(std::format("A{}", i));
        CodeParts parts;
        std::string squares;
        for (std::size_t i = 0; i < values.size(); ++i) {
            parts.emplace_back(tokens[i], values[i]);
            squares += std::format("{}{} * {}", i == 0 ? "" : " + ", tokens[i], tokens[i]);
        }
        return NoteRewrite::expression(std::format("{}({})", sqrt, squares), parts);
    };
    const std::string differs =
        "It can differ from math.hypot in the last digit: math.hypot avoids the rounding and the "
        "overflow of the squares.";
    NoteRewrite rewrite(ctx, node);
    std::vector<nb::object> values = *arguments;
    nb::list lines = delivered_in_order(rewrite.bind_in_order(values, {"side", "part"}),
                                        *arguments, values, rewrite);
    if (import.empty()) {
        if (std::optional<PlacedCode> placed = rewrite.replace(written(values), lines)) {
            if (placed->has_lines()) return std::format("{}\n{}", placed->text(), differs);
            std::string use = placed->use_sentence();
            use[0] = 'U';
            return std::format("{}. {}", use, differs);
        }
    }
    std::vector<std::string> bound;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is((*arguments)[i])) bound.push_back(rewrite.written((*arguments)[i]));
    }
    return std::format("Write '{}'{} in its place. {}{}", code_of(written(*arguments)), import,
                       differs, bound_where_evaluated_advice(bound, "math.hypot"));
}

// `np.argmin(a)`, `np.argmax(a)`: a loop that keeps the index of the first
// smallest or largest element, a rewrite of the function.
std::optional<std::string> arg_extreme_advice(nb::handle node, std::string_view name, bool smallest,
                                              const ControlFlowContext& ctx) {
    std::optional<std::vector<nb::object>> arguments = plain_arguments(node);
    if (!arguments || arguments->size() != 1) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    const nb::object& array = arguments->front();
    nb::list lines;
    CodeParts parts{{"A", array}};
    if (!reads_without_effects(array)) {
        const std::string bound = rewrite.names().take({"values", "array"});
        lines = NoteRewrite::statements("VALUES = A",
                                        {{"VALUES", NoteRewrite::name(bound)}, {"A", array}});
        parts = {{"A", NoteRewrite::name(bound)}};
    }
    const std::string best = rewrite.names().take({"best", "found"});
    const std::string k = rewrite.names().take({"k", "j", "m"});
    parts.emplace_back("BEST", NoteRewrite::name(best));
    parts.emplace_back("K", NoteRewrite::name(k));
    for (nb::handle line : NoteRewrite::statements(
             std::format("BEST = 0\n"
                         "for K in range(A.shape[0]):\n"
                         "    if A[K] {} A[BEST]:\n"
                         "        BEST = K",
                         smallest ? "<" : ">"),
             parts)) {
        lines.append(line);
    }
    const std::string differs = std::format(
        "For a one-dimensional array without NaN it gives what {0} gives, but where the array is "
        "empty, {0} raises ValueError and this gives 0.",
        name);
    if (std::optional<PlacedCode> placed = rewrite.replace(NoteRewrite::name(best), lines)) {
        return std::format("Find the index with a loop. {}\n{}", placed->text(), differs);
    }
    return std::format(
        "Find the index with a loop where the call is evaluated, keeping the first index of the "
        "{} element. {}",
        smallest ? "smallest" : "largest", differs);
}

// `list(xs)`: the list's copy; `list(Color)`: the enum's members listed;
// each a rewrite of the call (error_helpers/note_rewrite.hpp) where it can
// be placed, words elsewhere and for any other argument.
std::optional<std::string> list_advice(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<std::vector<nb::object>> arguments = plain_arguments(node);
    if (!arguments || arguments->size() > 1) return std::nullopt;
    if (arguments->empty()) {
        return std::string(
            "Write an empty list as '[]', declared with the type of its elements where its "
            "variable is first assigned ('xs: list[int] = []').");
    }
    const nb::object& argument = arguments->front();
    if (chain_starts_in_scope(argument, ctx) == false) {
        if (std::optional<QualifiedName> name = extract_qualified_name(argument)) {
            nb::object cls = try_resolve_name_to_object(name->qualified_name, ctx);
            if (is_enum_class(cls)) {
                const std::string members = enum_members_display(name->qualified_name, cls);
                constexpr std::string_view lead =
                    "List the members of the enum in the order of their definition, as iterating "
                    "the class gives them";
                if (std::optional<PlacedCode> placed =
                        NoteRewrite(ctx, node).replace(NoteRewrite::expression(members))) {
                    return std::format("{}: {}.", lead, placed->use_sentence());
                }
                return std::format("{}, '{}'.", lead, members);
            }
        }
    }
    std::optional<nb::object> type = known_type_of(argument, ctx);
    if (type && is_list(*type)) {
        if (std::optional<PlacedCode> placed = NoteRewrite(ctx, node).replace(
                NoteRewrite::expression("XS.copy()", {{"XS", argument}}))) {
            return std::format("Copy the list with its own method: {}.", placed->use_sentence());
        }
        return std::string("Copy the list with its own method, 'copy()'.");
    }
    return std::format(
        "Collect the values with a loop instead, into a list declared with the type of its "
        "elements ('{0}: list[int] = []', then '{0}.append(v)' for each value v); a list "
        "itself is copied with its method, 'xs.copy()'.",
        FreshNames(ctx.function_tree, node).take({"values", "collected"}));
}

// The library functions that a note says how to write with built-ins, by
// the module and qualified name of the callee.
std::optional<std::string> near_builtin_advice(std::string_view library_object, nb::handle node,
                                               std::string_view name,
                                               std::optional<std::string_view> base,
                                               const ControlFlowContext& ctx) {
    if (library_object == "builtins.reversed") return reversed_advice(node, ctx);
    if (library_object == "builtins.list") return list_advice(node, ctx);
    if (library_object == "math.hypot") return hypot_advice(node, base, ctx);
    if (library_object == "numpy.argmin") return arg_extreme_advice(node, name, true, ctx);
    if (library_object == "numpy.argmax") return arg_extreme_advice(node, name, false, ctx);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> library_object_note(nb::handle node, std::string_view name,
                                               std::optional<std::string_view> base,
                                               nb::handle callee, const ControlFlowContext& ctx) {
    if (callee.is_none() || !PyCallable_Check(callee.ptr())) return std::nullopt;
    std::optional<nb::object> module = defining_module(callee);
    if (!module) return std::nullopt;
    const ModuleOrigin origin = module_origin(*module);
    if (origin == ModuleOrigin::program) return std::nullopt;
    const std::string module_name = text_attr(*module, "__name__");
    const std::string qualified_name = text_attr(callee, "__qualname__");
    if (qualified_name.empty()) return std::nullopt;
    const std::string_view kind = PyType_Check(callee.ptr())                      ? "class"
                                  : qualified_name.find('.') != std::string::npos ? "method"
                                                                                  : "function";
    std::string note = std::format("'{}' is the {} '{}' of {} '{}', which is no Velquin built-in.",
                                   name, kind, qualified_name, origin_text(origin), module_name);
    if (std::optional<std::string> advice = near_builtin_advice(
            std::format("{}.{}", module_name, qualified_name), node, name, base, ctx)) {
        return std::format("{} {}", note, *advice);
    }
    std::vector<std::string> offered;
    for (std::string_view builtin : builtin_names_in_module(module_name)) {
        if (base) {
            offered.push_back(std::format("{}.{}", *base, builtin));
        } else if (module_name == "builtins") {
            offered.emplace_back(builtin);
        } else {
            offered.push_back(std::format("{}.{}", module_name, builtin));
        }
    }
    if (offered.empty()) return note;
    return std::format("{} Velquin's built-ins from '{}' are {}.", note, module_name,
                       quoted_list(offered));
}

void refuse_library_callee(nb::handle node, std::string_view name, nb::handle callee,
                           const SourceContext& where, const ControlFlowContext& ctx) {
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
    if (library_function == "statistics.fmean") {
        if (std::optional<std::string> advice = weighted_mean_advice(node, ctx)) {
            raise_located_error(where, node, message, *advice);
        }
    }
    if (library_function == "statistics.mean" || library_function == "statistics.fmean") {
        if (std::optional<std::string> advice = mean_advice(node, library_function, ctx)) {
            raise_located_error(where, node, message, *advice);
        }
        if (std::optional<std::string> advice = mean_in_words(node, library_function, ctx)) {
            raise_located_error(where, node, message, *advice);
        }
    }
    raise_located_error(where, node, message, near->advice);
}

}  // namespace tarnivex::interpreter
