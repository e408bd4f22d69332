// Range bounds, walked lists and loop variables of the for-loop compiler.
#include "interpreter/statements/for_loop_helpers.hpp"

#include <format>
#include <optional>
#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/ndarray_types.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The value of a bound that is an integer literal, or a minus applied directly
// to an integer or bool literal; nothing for every other node, bool literals
// and names included.
std::optional<nb::object> folded_int_constant(nb::handle node) {
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(node);
    if (!constant || constant->kind != DefaultKind::int_literal) return std::nullopt;
    return constant->value;
}

void require_current_block(const ControlFlowContext& ctx, std::string_view what) {
    if (ctx.current() == nullptr) {
        raise_internal_error(std::format("{} compiled without a current block", what));
    }
}

// A bound that is not folded: any expression of scalar type Int.
std::int64_t compile_bound_expression(nb::handle node, std::string_view bound,
                                      ControlFlowContext& ctx) {
    require_current_block(ctx, "range bound");
    std::int64_t temp = compile_expression(node, ctx, 1).front();
    std::optional<nb::object> type = ctx.temp_type(temp);
    if (!type) {
        ctx.refuse_at(node, std::format("Cannot determine type of range {}", bound));
    }
    if (!is_scalar_int(*type)) {
        ctx.refuse_at(node, std::format("range() {} must be Int", bound));
    }
    return temp;
}

// The temporary of a bound given by `node`, folded or compiled.
std::int64_t compile_bound(nb::handle node, std::string_view bound, ControlFlowContext& ctx) {
    if (auto value = folded_int_constant(node)) {
        return load_loop_constant(ctx, *value, type_names::Ssa);
    }
    return compile_bound_expression(node, bound, ctx);
}

// MV_TMP of a bound written as a bare name into a fresh temporary of the same
// type, so that the loop keeps the value the name had at loop entry.
std::int64_t snapshot_if_name(nb::handle node, std::int64_t temp, ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Name)) return temp;
    std::int64_t copy = ctx.get_temp();
    ctx.emit(Op::MV_TMP, {temp, copy});
    ctx.set_temp_type(copy, copy_type_info_with_storage(*ctx.temp_type(temp)));
    return copy;
}

// What the loop of `for_node` gives its variable `name`, in words: the ints
// that it counts (`counts`, a range or enumerate's index) or the elements of
// the list it walks, each a value as `element_in_words` names it.
std::string values_the_loop_assigns(const NoteRewrite& rewrite, nb::handle for_node,
                                    std::string_view element_in_words, bool counts) {
    nb::object iter_node = for_node.attr(ast_fields::iter);
    if (counts) return std::format("the ints that '{}' counts", rewrite.written(iter_node));
    nb::handle walked = iter_node;
    const EnumerateCall enumerate = is_enumerate_call(iter_node);
    if (enumerate.is_enumerate && !enumerate.list_node.is_none()) walked = enumerate.list_node;
    return std::format("the elements of '{}', each {}", rewrite.written(walked),
                       element_in_words);
}

// The note on a loop variable whose name already holds a value of another
// type: what the loop assigns and what the variable holds, and the loop's
// header with a name of its own that the function does not use.
std::string loop_variable_note(nb::handle loop_var_name, nb::handle loop_type,
                               nb::handle existing_type, nb::handle for_node, bool counts,
                               const ControlFlowContext& ctx) {
    const NoteRewrite rewrite(ctx, for_node);
    const std::string name = text_of(loop_var_name);
    // Types that read alike in words differ in their constness, which the
    // words then say.
    const NumpyName numpy = numpy_name(ctx);
    const bool alike = type_in_words(existing_type, numpy) == type_in_words(loop_type, numpy);
    auto in_words = [&](nb::handle type) {
        std::string words = type_in_words(type, numpy);
        if (!alike || !optional_bool(type, keys::is_const, false)) return words;
        const std::size_t article = words.find(' ');
        return std::format("a const {}", words.substr(article + 1));
    };
    FreshNames names(ctx.function_tree, for_node);
    const std::string fresh = counts ? names.take({"k", "j", "m"})
                                     : names.take({"item", "element", "value"});
    // The header's targets as written, the variable renamed.
    nb::object target = for_node.attr(ast_fields::target);
    std::vector<std::string> targets;
    if (is_ast(target, AstKind::Tuple) || is_ast(target, AstKind::List)) {
        for (nb::handle element : target.attr(ast_fields::elts)) {
            const bool renamed = is_ast(element, AstKind::Name) &&
                                 text_of(element.attr(ast_fields::id)) == name;
            targets.push_back(renamed ? fresh : rewrite.written(element));
        }
    } else {
        targets.push_back(fresh);
    }
    std::string header;
    for (const std::string& each : targets) header += (header.empty() ? "" : ", ") + each;
    return std::format(
        "The loop gives '{0}' {1}, but '{0}' already holds {2}, and a variable keeps one type. "
        "Give the loop a variable of its own, a name the function does not use: 'for {3} in "
        "{4}:', with '{5}' in place of '{0}' in the loop's body. '{0}' then keeps its value after "
        "the loop, where plain Python leaves in it the last value the loop gave.",
        name, values_the_loop_assigns(rewrite, for_node, in_words(loop_type), counts),
        in_words(existing_type), header,
        rewrite.written(for_node.attr(ast_fields::iter)), fresh);
}

// The loop assigns a value of `loop_type` to a variable that holds
// `existing_type`: the loop's type is the one expected, the variable's the
// one found.
[[noreturn]] void raise_loop_variable_mismatch(nb::handle loop_var_name, nb::handle loop_type,
                                               nb::handle existing_type, nb::handle for_node,
                                               bool counts, const ControlFlowContext& ctx) {
    SourceContext where = ctx.source_context();
    std::string name = text_of(loop_var_name);
    raise_value_error_with_note(
        format_type_mismatch_error(where.func_name, where.source_lines, for_node, name,
                                   format_type_info(loop_type), format_type_info(existing_type),
                                   where.filename),
        loop_variable_note(loop_var_name, loop_type, existing_type, for_node, counts, ctx));
}

// Defines `name` in the current scope with a new temporary typed as a copy of
// `loop_type` with storage class "local"; the scope holds its own copy.
std::int64_t define_loop_variable(nb::handle name, nb::handle loop_type, ControlFlowContext& ctx,
                                  std::optional<std::int64_t> start_temp) {
    std::int64_t temp = ctx.get_temp();
    if (start_temp) ctx.emit(Op::MOVE, {*start_temp, temp});
    nb::dict temp_info = copy_type_info_with_storage(loop_type, type_names::Local);
    ctx.current_scope().define(name, temp, shallow_copy(temp_info));
    ctx.set_temp_type(temp, temp_info);
    return temp;
}

bool array_type_name(std::string_view instance_type) {
    return instance_type == type_names::NDArray;
}

// The type of the elements of `list_type`: one list level less, with the
// class, noneability and array keys of the list. Elements that are lists or
// arrays of a const list are const themselves.
nb::object element_type_of(nb::handle list_type) {
    nb::dict element = element_type_of_list(list_type);
    bool element_is_aggregate =
        is_list(element) || array_type_name(optional_str(element, keys::instance_type, ""));
    if (optional_bool(list_type, keys::is_const, false) && element_is_aggregate) {
        set_bool(element, keys::is_const, true);
    }
    return element;
}

// The note on a loop over a tuple display: the same elements in a list,
// which a loop takes in the same order, put in the display's place by a
// rewrite of the function (error_helpers/note_rewrite.hpp). Nothing for
// elements that no list holds (strings, unpacked or nested tuples).
std::optional<std::string> tuple_loop_note(nb::handle tuple_node, const ControlFlowContext& ctx) {
    std::vector<std::string> tokens;
    CodeParts parts;
    nb::list elements(tuple_node.attr(ast_fields::elts));
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(elements)); ++i) {
        nb::handle element = elements[i];
        if (is_ast(element, AstKind::Tuple) || is_ast(element, AstKind::Starred) ||
            (is_ast(element, AstKind::Constant) &&
             PyUnicode_Check(element.attr(ast_fields::value).ptr()))) {
            return std::nullopt;
        }
        tokens.push_back(std::format("E{}", i));
    }
    std::string listed;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        parts.emplace_back(tokens[i], elements[i]);
        listed += (i == 0 ? "" : ", ") + tokens[i];
    }
    nb::object list = NoteRewrite::expression(std::format("[{}]", listed), parts);
    if (std::optional<PlacedCode> placed = NoteRewrite(ctx, tuple_node).replace(list)) {
        return std::format("Loop over a list of the elements instead: {}.",
                           placed->use_sentence());
    }
    return std::format("Loop over a list of the elements instead: '{}'.", code_of(list));
}

// The note on a loop over an array: a loop over the indices of its first
// axis that reads each element (a row of a deeper array) by index, which is
// what iterating the array gives; a rewrite of the loop where the array is
// its iterable (bound to a variable first where it is more than a name or a
// field read), words elsewhere.
std::string array_loop_note(nb::handle iter_node, const ControlFlowContext& ctx) {
    const std::string evaluated_once = bound_first_advice({nb::borrow(iter_node)}, "the loop");
    std::optional<nb::object> parent;
    if (!ctx.function_tree.is_none()) parent = parent_node(ctx.function_tree, iter_node);
    // `for v in a:` or `for i, v in enumerate(a):`: the loop, the name of
    // the index (none for the first) and the element.
    std::optional<nb::object> loop;
    std::optional<nb::object> index_name;
    std::optional<nb::object> element_name;
    if (parent && is_ast(*parent, AstKind::For) && parent->attr(ast_fields::iter).is(iter_node)) {
        nb::object target = parent->attr(ast_fields::target);
        if (is_ast(target, AstKind::Name)) {
            loop = parent;
            element_name = target.attr(ast_fields::id);
        }
    } else if (parent && is_enumerate_call(*parent).list_node.is(iter_node)) {
        std::optional<nb::object> enclosing = parent_node(ctx.function_tree, *parent);
        if (enclosing && is_ast(*enclosing, AstKind::For) &&
            enclosing->attr(ast_fields::iter).is(*parent)) {
            nb::object target = enclosing->attr(ast_fields::target);
            nb::list names = is_ast(target, AstKind::Tuple)
                                 ? nb::list(target.attr(ast_fields::elts))
                                 : nb::list();
            if (nb::len(names) == 2 && is_ast(names[0], AstKind::Name) &&
                is_ast(names[1], AstKind::Name)) {
                loop = enclosing;
                index_name = names[0].attr(ast_fields::id);
                element_name = names[1].attr(ast_fields::id);
            }
        }
    }
    NoteRewrite rewrite(ctx, loop ? nb::handle(*loop) : iter_node);
    const std::string array = rewrite.written(iter_node);
    if (!loop) {
        const std::string k = rewrite.names().take({"k", "j", "m"});
        return std::format(
            "An array is not walked by a loop: loop over its indices, 'for {0} in "
            "range({1}.shape[0]):', and read '{1}[{0}]'.{2}",
            k, array, evaluated_once);
    }
    const std::string k =
        index_name ? text_of(*index_name) : rewrite.names().take({"k", "j", "m"});
    CodeParts parts{{"K", NoteRewrite::name(k)}, {"A", nb::borrow(iter_node)},
                    {"V", NoteRewrite::name(text_of(*element_name))}};
    nb::list before;
    if (!reads_without_effects(iter_node)) {
        const std::string bound = rewrite.names().take({"values", "array"});
        before = NoteRewrite::statements(
            "VALUES = A", {{"VALUES", NoteRewrite::name(bound)}, {"A", nb::borrow(iter_node)}});
        parts[1] = {"A", NoteRewrite::name(bound)};
    }
    std::optional<nb::object> element_type;
    if (std::optional<nb::object> array_type = known_type_of(iter_node, ctx);
        array_type && array_type_name(optional_str(*array_type, keys::instance_type, ""))) {
        element_type = ndarray_index_result_type(*array_type, 1);
    }
    if (std::optional<RewrittenLoop> rewritten = replace_loop_head_keeping_variables(
            rewrite, *loop, {{text_of(*element_name), element_type}},
            NoteRewrite::expression("K", parts),
            NoteRewrite::expression("range(A.shape[0])", parts),
            NoteRewrite::statements("V = A[K]", parts), before)) {
        return std::format("An array is not walked by a loop: loop over its indices. {}{}",
                           rewritten->placed.text(), rewritten->after_code);
    }
    return std::format(
        "An array is not walked by a loop: loop over the indices of its first axis, and read "
        "'{}' at each as the loop's first line.{}",
        array, evaluated_once);
}

// Whether the function reads `name` after the statement `statement` ends
// (an augmented assignment of it reads it too).
bool read_after(nb::handle statement, std::string_view name, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return false;
    const std::pair end(integer_of(statement.attr(ast_fields::end_lineno)),
                        integer_of(statement.attr("end_col_offset")));
    bool found = false;
    auto after = [&](nb::handle node) {
        return is_ast(node, AstKind::Name) && text_of(node.attr(ast_fields::id)) == name &&
               std::pair(integer_of(node.attr(ast_fields::lineno)),
                         integer_of(node.attr(ast_fields::col_offset))) >= end;
    };
    for_each_node(ctx.function_tree, [&](nb::handle node) {
        if (found) return;
        if (is_ast(node, AstKind::AugAssign)) {
            found = after(node.attr(ast_fields::target));
        } else {
            found = after(node) && is_ast(node.attr(ast_fields::ctx), AstKind::Load);
        }
    });
    return found;
}

// Whether `statement` stands in the body of a loop of the function, which
// runs it again in its later rounds.
bool repeated_by_a_loop(nb::handle statement, const ControlFlowContext& ctx) {
    nb::object child = nb::borrow(statement);
    while (std::optional<nb::object> parent = parent_node(ctx.function_tree, child)) {
        if (is_ast(*parent, AstKind::For) || is_ast(*parent, AstKind::While)) {
            for (nb::handle each : parent->attr(ast_fields::body)) {
                if (each.is(child)) return true;
            }
        }
        child = *parent;
    }
    return false;
}

// The lines that assign the zero of its type to each of `variables` that
// the function reads after the loop and that no variable visible at the loop
// stands for, and the sentence, on a line of its own, on what they hold
// after a loop that runs no round ("" where none needs it); nothing where
// one cannot be kept known.
struct KeptKnown {
    nb::list lines;
    std::string after_code;
};

std::optional<KeptKnown> keep_loop_variables_known(
    nb::handle for_node, const std::vector<RewrittenLoopVariable>& variables,
    const ControlFlowContext& ctx) {
    KeptKnown kept;
    std::vector<std::string> held;
    for (const RewrittenLoopVariable& variable : variables) {
        if (ctx.lookup_variable(variable.name) || !read_after(for_node, variable.name, ctx)) {
            continue;
        }
        std::optional<nb::object> zero =
            variable.type ? NoteRewrite::zero_of(*variable.type) : std::nullopt;
        // Assigned the zero in each round of a loop around, the variable
        // would lose what an earlier round left it where plain Python
        // keeps it.
        if (!zero || repeated_by_a_loop(for_node, ctx)) return std::nullopt;
        for (nb::handle line : NoteRewrite::statements(
                 "NAME = ZERO", {{"NAME", NoteRewrite::name(variable.name)}, {"ZERO", *zero}})) {
            kept.lines.append(line);
        }
        held.push_back(std::format("'{}' holds {}", variable.name, code_of(*zero)));
    }
    if (held.empty()) return kept;
    std::string listed = held.front();
    for (std::size_t i = 1; i < held.size(); ++i) {
        listed += (i + 1 == held.size() ? " and " : ", ") + held[i];
    }
    kept.after_code = std::format(
        "\nAfter a loop that runs no round, {}, where plain Python raises UnboundLocalError at "
        "the read after the loop.",
        listed);
    return kept;
}

}  // namespace

std::optional<RewrittenLoop> replace_loop_head_keeping_variables(
    NoteRewrite& rewrite, nb::handle for_node, const std::vector<RewrittenLoopVariable>& variables,
    nb::handle target, nb::handle iterable, const nb::list& first_lines,
    const nb::list& lines_before) {
    std::optional<KeptKnown> kept =
        keep_loop_variables_known(for_node, variables, rewrite.context());
    if (!kept) return std::nullopt;
    for (nb::handle line : lines_before) kept->lines.append(line);
    std::optional<PlacedCode> placed =
        rewrite.replace_loop_head(target, iterable, first_lines, kept->lines);
    if (!placed) return std::nullopt;
    return RewrittenLoop{std::move(*placed), std::move(kept->after_code)};
}

std::int64_t load_loop_constant(ControlFlowContext& ctx, nb::handle value,
                                std::string_view storage_class) {
    std::int64_t temp = ctx.get_temp();
    ctx.emit(Op::LOAD_CONST, {ctx.constants().register_int(value), temp});
    nb::dict int_type = make_type_info(type_names::Int);
    ctx.set_temp_type(temp, storage_class.empty()
                                ? int_type
                                : copy_type_info_with_storage(int_type, storage_class));
    ctx.mark_temp_prevent_retyping(temp);
    return temp;
}

std::int64_t compile_range_start(nb::handle start_node, ControlFlowContext& ctx) {
    // Read only before the first iteration, so never copied.
    if (start_node.is_none()) return load_loop_constant(ctx, nb::int_(0), type_names::Ssa);
    return compile_bound(start_node, "start", ctx);
}

std::int64_t compile_range_stop(nb::handle stop_node, ControlFlowContext& ctx) {
    return snapshot_if_name(stop_node, compile_bound(stop_node, "stop", ctx), ctx);
}

RangeStep compile_range_step(nb::handle step_node, ControlFlowContext& ctx) {
    if (step_node.is_none()) {
        nb::int_ one(1);
        return {load_loop_constant(ctx, one, type_names::Ssa), one};
    }
    if (auto value = folded_int_constant(step_node)) {
        return {load_loop_constant(ctx, *value, type_names::Ssa), *value};
    }
    std::int64_t temp = compile_bound_expression(step_node, "step", ctx);
    return {snapshot_if_name(step_node, temp, ctx), std::nullopt};
}

std::pair<std::int64_t, nb::object> compile_list_iterable(nb::handle iter_node,
                                                          ControlFlowContext& ctx) {
    require_current_block(ctx, "list iterable");
    std::int64_t list_temp;
    try {
        list_temp = compile_expression(iter_node, ctx, 1).front();
    } catch (nb::python_error& error) {
        // A tuple display is refused before its elements are compiled.
        if (error.matches(PyExc_ValueError) && is_ast(iter_node, AstKind::Tuple)) {
            if (std::optional<std::string> note = tuple_loop_note(iter_node, ctx)) {
                add_note(error.value(), *note);
            }
        }
        throw;
    }
    std::optional<nb::object> list_type = ctx.temp_type(list_temp);
    if (!list_type) {
        ctx.refuse_at(iter_node, "Cannot determine type of list iterable");
    }
    if (is_empty_list_signalling_value(*list_type)) {
        ctx.refuse_at(
            iter_node,
            "For loops over empty list literals are not supported (cannot infer element type)");
    }
    if (is_placeholder_list_type(*list_type)) {
        raise_placeholder_list_type_error(*list_type, "list iteration", iter_node,
                                          ctx.source_context());
    }
    if (!is_list(*list_type)) {
        std::string message =
            "For loops over lists require a list expression, got " + format_type_info(*list_type);
        if (is_scalar_ndarray(*list_type)) {
            ctx.refuse_at(iter_node, message, array_loop_note(iter_node, ctx));
        }
        ctx.refuse_at(iter_node, message);
    }
    return {snapshot_if_name(iter_node, list_temp, ctx), element_type_of(*list_type)};
}

std::int64_t setup_loop_variable(nb::handle loop_var_name, std::int64_t start_temp,
                                 nb::handle for_node, ControlFlowContext& ctx) {
    nb::dict loop_type = make_type_info(type_names::Int);
    if (auto existing = ctx.lookup_variable(loop_var_name)) {
        const nb::object& existing_type = existing->type_info;
        bool agrees = required_str(existing_type, keys::eo_runtime_type) == type_names::Int &&
                      optional_str(existing_type, keys::instance_type, "").empty() &&
                      optional_int(existing_type, keys::list_level, 0) == 0;
        if (!agrees)
            raise_loop_variable_mismatch(loop_var_name, loop_type, existing_type, for_node,
                                         /*counts=*/true, ctx);
        return existing->temp_index;
    }
    return define_loop_variable(loop_var_name, loop_type, ctx, start_temp);
}

std::int64_t setup_list_loop_variable(nb::handle loop_var_name, nb::handle element_type,
                                      nb::handle for_node, ControlFlowContext& ctx) {
    if (auto existing = ctx.lookup_variable(loop_var_name)) {
        if (!types_match_including_const(existing->type_info, element_type)) {
            raise_loop_variable_mismatch(loop_var_name, element_type, existing->type_info, for_node,
                                         /*counts=*/false, ctx);
        }
        return existing->temp_index;
    }
    return define_loop_variable(loop_var_name, element_type, ctx, std::nullopt);
}

}  // namespace tarnivex::interpreter
