// The for-loop compiler: recognition of the loop's form, the checks of its
// target, the loop scheme shared by all forms, and the emitters of range, list
// and enumerate loops.
#include "interpreter/statements/for_loop.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/statements/nesting.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kZeroStepMessage = "range() step cannot be zero";

// The labels of one for loop that its emitter uses.
struct ForLoopLabels {
    std::string loop;       // the head block: the test
    std::string continue_;  // advance and jump back; the target of `continue`
    std::string exit;       // where the loop goes when it runs out: else or after label

    std::string body() const { return loop + "_body"; }
};

nb::dict int_type() { return make_type_info(type_names::Int); }
nb::dict local_int_type() { return copy_type_info_with_storage(int_type(), type_names::Local); }
nb::dict bool_type() { return make_type_info(type_names::Bool); }

// A new temporary of type `type`, written by `op` from `left` and `right`.
std::int64_t emit_binary(ControlFlowContext& ctx, Op op, std::int64_t left, std::int64_t right,
                         nb::handle type) {
    std::int64_t temp = ctx.get_temp();
    ctx.emit(op, {left, right, temp});
    ctx.set_temp_type(temp, type);
    return temp;
}

// A new temporary of storage class "local" that several instructions write.
std::int64_t new_local_int(ControlFlowContext& ctx) { return ctx.new_temp(local_int_type()); }

// temp = temp + step: the advance of a counter at the end of an iteration.
void emit_advance(ControlFlowContext& ctx, std::int64_t counter, std::int64_t step) {
    nb::dict sum_type = copy_type_info_with_storage(*ctx.temp_type(counter));
    std::int64_t sum = emit_binary(ctx, Op::ADD, counter, step, sum_type);
    ctx.emit(Op::MOVE, {sum, counter});
}

// The head block: the test into a new Bool temporary, left to the exit label
// when it fails; the body block follows as the not-taken successor.
void emit_head(ControlFlowContext& ctx, const ForLoopLabels& labels, Op compare, std::int64_t left,
               std::int64_t right) {
    std::int64_t condition = emit_binary(ctx, compare, left, right, bool_type());
    ctx.add_conditional_jump(Op::JUMP_IF_FALSE, condition, labels.exit);
    ctx.start_block(labels.body());
}

// The body in a scope of its own, then the continue block, which `advance`
// fills and a JUMP back to the head ends; the exit block is left current.
template <typename Advance>
void emit_body_and_continue(ControlFlowContext& ctx, const ForLoopLabels& labels,
                            nb::handle for_node, Advance&& advance) {
    // The head's test runs out the loop with what is known there.
    const PathFacts head = ctx.path_facts;
    compile_statements_in_new_scope(for_node.attr(ast_fields::body), ctx);
    ctx.start_block(labels.continue_);
    std::forward<Advance>(advance)();
    ctx.add_jump(labels.loop);
    ctx.start_block(labels.exit);
    ctx.path_facts = head;
}

// ---- Range loops --------------------------------------------------------------

// Constant step: the hidden induction temporary is tested against the stop
// (LT for a positive step, GT for a negative one) and advanced by the step.
void compile_optimized_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp,
                                  std::int64_t start_temp, std::int64_t stop_temp,
                                  std::int64_t step_temp, nb::handle step_value,
                                  const ForLoopLabels& labels, nb::handle for_node) {
    std::int64_t induction = new_local_int(ctx);
    ctx.emit(Op::MOVE, {start_temp, induction});

    ctx.start_block(labels.loop);
    nb::int_ zero(0);
    int positive = PyObject_RichCompareBool(step_value.ptr(), zero.ptr(), Py_GT);
    if (positive < 0) throw nb::python_error();
    emit_head(ctx, labels, positive ? Op::LT : Op::GT, induction, stop_temp);
    ctx.emit(Op::MOVE, {induction, loop_var_temp});
    emit_body_and_continue(ctx, labels, for_node, [&] { emit_advance(ctx, induction, step_temp); });
}

// A two-way branch that moves `if_true` or `if_false` into `target` by the
// Bool `condition`, in the blocks of one if/else/after-if label triple.
void emit_select(ControlFlowContext& ctx, std::int64_t condition, std::int64_t if_true,
                 std::int64_t if_false, std::int64_t target) {
    LabelGenerator& labels = ctx.labels();
    std::string true_label = labels.next_if_label();
    std::string false_label = labels.next_else_label();
    std::string merge_label = labels.next_after_if_label();
    ctx.add_conditional_jump(Op::JUMP_IF_FALSE, condition, false_label);
    ctx.start_block(true_label);
    ctx.emit(Op::MOVE, {if_true, target});
    ctx.add_jump(merge_label);
    ctx.start_block(false_label);
    ctx.emit(Op::MOVE, {if_false, target});
    ctx.add_jump(merge_label);
    ctx.start_block(merge_label);
}

// Step known only at run time: trap on a zero step, count the iterations once
// as max(0, (sign * (stop - start) + |step| - 1) // |step|), and let a counter
// decide; the induction temporary only carries the values.
void compile_counter_based_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp,
                                      std::int64_t start_temp, std::int64_t stop_temp,
                                      std::int64_t step_temp, const ForLoopLabels& labels,
                                      nb::handle for_node) {
    ctx.ensure_current_block();
    std::int64_t zero = load_loop_constant(ctx, nb::int_(0), {});
    std::int64_t step_nonzero = emit_binary(ctx, Op::NE, step_temp, zero, bool_type());
    std::string trap_label = labels.loop + "_trap";
    std::string after_trap_label = labels.loop + "_aftertrap";
    ctx.add_conditional_jump(Op::JUMP_IF_TRUE, step_nonzero, after_trap_label);
    ctx.start_block(trap_label);
    ctx.emit(Op::TRAP, {ctx.constants().register_string(kZeroStepMessage)});
    ctx.start_block(after_trap_label);

    // The sign of the step; |step| is sign * step.
    std::int64_t one = load_loop_constant(ctx, nb::int_(1), {});
    std::int64_t minus_one = load_loop_constant(ctx, nb::int_(-1), {});
    std::int64_t sign = new_local_int(ctx);
    std::int64_t step_positive = emit_binary(ctx, Op::GT, step_temp, zero, bool_type());
    emit_select(ctx, step_positive, one, minus_one, sign);

    nb::dict step_abs_type = copy_type_info_with_storage(*ctx.temp_type(step_temp));
    std::int64_t step_abs = emit_binary(ctx, Op::MULT, sign, step_temp, step_abs_type);
    std::int64_t delta = emit_binary(ctx, Op::SUB, stop_temp, start_temp, int_type());
    std::int64_t sign_delta = emit_binary(ctx, Op::MULT, sign, delta, int_type());
    std::int64_t step_abs_minus_one = emit_binary(ctx, Op::SUB, step_abs, one, int_type());
    std::int64_t numerator = emit_binary(ctx, Op::ADD, sign_delta, step_abs_minus_one, int_type());
    std::int64_t count = emit_binary(ctx, Op::FLOOR_DIV, numerator, step_abs, int_type());

    std::int64_t count_clamped = new_local_int(ctx);
    std::int64_t count_not_negative = emit_binary(ctx, Op::GE, count, zero, bool_type());
    emit_select(ctx, count_not_negative, count, zero, count_clamped);

    std::int64_t counter = new_local_int(ctx);
    ctx.emit(Op::MOVE, {zero, counter});
    std::int64_t induction = new_local_int(ctx);
    ctx.emit(Op::MOVE, {start_temp, induction});

    ctx.start_block(labels.loop);
    emit_head(ctx, labels, Op::LT, counter, count_clamped);
    ctx.emit(Op::MOVE, {induction, loop_var_temp});
    emit_body_and_continue(ctx, labels, for_node, [&] {
        emit_advance(ctx, induction, step_temp);
        emit_advance(ctx, counter, one);
    });
}

void compile_range_loop(const RangeCall& range, nb::handle loop_var_name, nb::handle for_node,
                        const ForLoopLabels& labels, ControlFlowContext& ctx) {
    if (range.stop_node.is_none())
        ctx.refuse_at(for_node, "range() requires at least one argument (stop)");
    std::int64_t start_temp = compile_range_start(range.start_node, ctx);
    std::int64_t stop_temp = compile_range_stop(range.stop_node, ctx);
    RangeStep step = compile_range_step(range.step_node, ctx);
    std::int64_t loop_var_temp = setup_loop_variable(loop_var_name, start_temp, for_node, ctx);
    if (!step.is_constant()) {
        compile_counter_based_range_loop(ctx, loop_var_temp, start_temp, stop_temp, step.temp,
                                         labels, for_node);
        return;
    }
    if (!truth_of(*step.constant_value)) ctx.refuse_at(range.step_node, kZeroStepMessage);
    compile_optimized_range_loop(ctx, loop_var_temp, start_temp, stop_temp, step.temp,
                                 *step.constant_value, labels, for_node);
}

// ---- List and enumerate loops -------------------------------------------------

// The list a loop walks, kept from retyping by its several readers and never
// reported as a fresh list literal.
std::pair<std::int64_t, nb::object> compile_walked_list(nb::handle iter_node,
                                                        ControlFlowContext& ctx) {
    auto walked = compile_list_iterable(iter_node, ctx);
    ctx.mark_temp_prevent_retyping(walked.first);
    ctx.compile_info(walked.first).fresh_list_literal = false;
    return walked;
}

// Walks `list_temp` with the hidden counter from `zero_temp`. The length is
// read at every test of the head, as the host's list iterator does: a list the
// body shortens ends the walk, one it extends extends it, and the element read
// right after the test is always in range. `bind_element` emits, at the top of
// the body, the moves into the user's variables from the counter.
template <typename BindElement>
void emit_list_walk(ControlFlowContext& ctx, std::int64_t list_temp, std::int64_t zero_temp,
                    std::int64_t one_temp, const ForLoopLabels& labels, nb::handle for_node,
                    BindElement&& bind_element) {
    std::int64_t counter = new_local_int(ctx);
    ctx.emit(Op::MOVE, {zero_temp, counter});

    ctx.start_block(labels.loop);
    std::int64_t length = ctx.get_temp();
    ctx.emit(Op::LEN, {list_temp, length});
    ctx.set_temp_type(length, int_type());
    emit_head(ctx, labels, Op::LT, counter, length);
    bind_element(counter);
    emit_body_and_continue(ctx, labels, for_node, [&] { emit_advance(ctx, counter, one_temp); });
}

// The element at `index_temp`, moved into `var_temp`.
void emit_element_move(ControlFlowContext& ctx, std::int64_t list_temp, std::int64_t index_temp,
                       nb::handle element_type, std::int64_t var_temp) {
    std::int64_t element = ctx.get_temp();
    ctx.emit(Op::LIST_GET_S, {list_temp, index_temp, element});
    ctx.set_temp_type(element, copy_type_info_with_storage(element_type));
    ctx.emit(Op::MOVE, {element, var_temp});
}

void compile_list_for_loop(ControlFlowContext& ctx, nb::handle loop_var_name, nb::handle for_node,
                           const ForLoopLabels& labels) {
    auto [list_temp, element_type] = compile_walked_list(for_node.attr(ast_fields::iter), ctx);
    std::int64_t loop_var_temp =
        setup_list_loop_variable(loop_var_name, element_type, for_node, ctx);
    std::int64_t zero = load_loop_constant(ctx, nb::int_(0), {});
    std::int64_t one = load_loop_constant(ctx, nb::int_(1), {});
    emit_list_walk(ctx, list_temp, zero, one, labels, for_node, [&](std::int64_t counter) {
        emit_element_move(ctx, list_temp, counter, element_type, loop_var_temp);
    });
}

void compile_enumerate_for_loop(ControlFlowContext& ctx, nb::handle index_var_name,
                                nb::handle value_var_name, nb::handle iter_node,
                                nb::handle for_node, const ForLoopLabels& labels) {
    auto [list_temp, element_type] = compile_walked_list(iter_node, ctx);
    std::int64_t zero = load_loop_constant(ctx, nb::int_(0), {});
    std::int64_t one = load_loop_constant(ctx, nb::int_(1), {});
    std::int64_t index_var_temp = setup_loop_variable(index_var_name, zero, for_node, ctx);
    std::int64_t value_var_temp =
        setup_list_loop_variable(value_var_name, element_type, for_node, ctx);
    emit_list_walk(ctx, list_temp, zero, one, labels, for_node, [&](std::int64_t counter) {
        ctx.emit(Op::MOVE, {counter, index_var_temp});
        emit_element_move(ctx, list_temp, counter, element_type, value_var_temp);
    });
}

// ---- Targets --------------------------------------------------------------------

// A loop variable may not be a parameter.
void refuse_unwritable_target_name(nb::handle name, nb::handle for_node,
                                   const ControlFlowContext& ctx) {
    int is_parameter = PySequence_Contains(ctx.param_name_to_temp.ptr(), name.ptr());
    if (is_parameter < 0) throw nb::python_error();
    if (is_parameter)
        ctx.refuse_at(for_node, std::format("Cannot shadow parameter '{}'", text_of(name)));
}

std::optional<std::string> enumerate_unpacking_note(nb::handle for_node,
                                                    const ControlFlowContext& ctx);

// The (index, value) names of an enumerate loop's target.
std::pair<nb::object, nb::object> enumerate_target_names(nb::handle for_node,
                                                         const ControlFlowContext& ctx) {
    nb::object target = for_node.attr(ast_fields::target);
    bool two_names = false;
    if (is_ast(target, AstKind::Tuple)) {
        nb::list elements(target.attr(ast_fields::elts));
        two_names = nb::len(elements) == 2 && is_ast(elements[0], AstKind::Name) &&
                    is_ast(elements[1], AstKind::Name);
    }
    if (!two_names) {
        constexpr std::string_view message =
            "enumerate() target must be a tuple of two variable names";
        if (std::optional<std::string> note = enumerate_unpacking_note(for_node, ctx)) {
            ctx.refuse_at(for_node, message, *note);
        }
        ctx.refuse_at(for_node, message);
    }
    nb::list elements(target.attr(ast_fields::elts));
    nb::object index_name = elements[0].attr(ast_fields::id);
    nb::object value_name = elements[1].attr(ast_fields::id);
    // One name for both would make the element overwrite the index.
    if (index_name.equal(value_name)) {
        ctx.refuse_at(
            for_node,
            std::format("enumerate() target must name two different variables, got '{}' twice",
                        text_of(index_name)));
    }
    refuse_unwritable_target_name(index_name, for_node, ctx);
    refuse_unwritable_target_name(value_name, for_node, ctx);
    return {index_name, value_name};
}

// ---- Notes on the loop forms that are not compiled ---------------------------

// The lists of `zip(xs, ys, ...)`, a call of the host's own `zip` with one
// plain argument per name of the target; nothing for any other iterable.
std::optional<std::vector<nb::object>> zipped_lists(nb::handle iter_node, std::size_t names,
                                                    const ControlFlowContext& ctx) {
    static const nb::handle zip = process_lifetime_attr("builtins", "zip");
    std::optional<std::vector<nb::object>> lists = builtin_call_arguments(iter_node, zip, ctx);
    if (!lists || lists->size() != names) return std::nullopt;
    return lists;
}

// Whether compiled code reads `node` at an index and takes its length: a
// list or an array as far as the compiler knows its type, or `sorted(...)`
// of one argument, which gives a new list.
bool is_indexed_list(nb::handle node, const ControlFlowContext& ctx) {
    if (std::optional<nb::object> type = known_type_of(node, ctx)) {
        return is_list(*type) || is_scalar_ndarray(*type);
    }
    static const nb::handle sorted = process_lifetime_attr("builtins", "sorted");
    std::optional<std::vector<nb::object>> arguments = builtin_call_arguments(node, sorted, ctx);
    return arguments && arguments->size() == 1;
}

// The list under `reversed(<list>)`, a call of the host's own `reversed`;
// nothing for any other node.
std::optional<nb::object> reversed_list(nb::handle node, const ControlFlowContext& ctx) {
    static const nb::handle reversed = process_lifetime_attr("builtins", "reversed");
    std::optional<std::vector<nb::object>> arguments = builtin_call_arguments(node, reversed, ctx);
    if (!arguments || arguments->size() != 1 || !is_indexed_list(arguments->front(), ctx)) {
        return std::nullopt;
    }
    return arguments->front();
}

// The note on a target that unpacks each element: one loop variable, and
// the parts read by index in the loop's first lines; over `zip(...)`, a loop
// over the indices of the lists (a reversed list read from its end), each
// bound to a variable first where it is more than a name or a field read, in
// the order zip evaluates them, or words where a part is no list that
// compiled code indexes. A rewrite of the loop
// (error_helpers/note_rewrite.hpp).
std::optional<std::string> unpacking_loop_note(nb::handle for_node, const ControlFlowContext& ctx) {
    std::optional<std::vector<std::string>> names =
        unpacked_names(for_node.attr(ast_fields::target));
    nb::object iter_node = for_node.attr(ast_fields::iter);
    if (!names || is_range_call(iter_node).is_range) return std::nullopt;
    NoteRewrite rewrite(ctx, for_node);
    std::vector<std::string> reads;
    if (std::optional<std::vector<nb::object>> lists =
            zipped_lists(iter_node, names->size(), ctx)) {
        // Each part as the list it reads, from its end for `reversed(...)`.
        nb::list before;
        std::vector<nb::object> read_from;
        std::vector<std::string> written;  // the list read, as the user wrote it
        std::vector<bool> from_end;
        std::vector<std::string> not_lists;
        std::vector<RewrittenLoopVariable> assigned;
        for (std::size_t position = 0; position < lists->size(); ++position) {
            const nb::object& part = (*lists)[position];
            nb::object list = part;
            const std::optional<nb::object> reversed = reversed_list(part, ctx);
            if (reversed) {
                list = *reversed;
            } else if (!is_indexed_list(part, ctx)) {
                not_lists.push_back(code_of(part));
                continue;
            }
            assigned.push_back({(*names)[position], known_element_type_of(list, ctx)});
            from_end.push_back(reversed.has_value());
            written.push_back(code_of(list));
            if (reads_without_effects(list)) {
                read_from.push_back(list);
                continue;
            }
            const std::string bound = rewrite.names().take({"items", "values"});
            for (nb::handle line : NoteRewrite::statements(
                     "ITEMS = LIST", {{"ITEMS", NoteRewrite::name(bound)}, {"LIST", list}})) {
                before.append(line);
            }
            read_from.push_back(NoteRewrite::name(bound));
        }
        const std::string k = rewrite.names().take({"k", "j", "m"});
        if (!not_lists.empty()) {
            return std::format(
                "'zip' is no Velquin built-in, and a loop takes one variable: loop over the "
                "indices of lists, 'for {} in range(min(...)):' over their lengths, and read each "
                "list at '{}' in the loop's first lines. {} no list that compiled code reads at an "
                "index: collect {} values into a list with a loop before this one, and read that "
                "list.",
                k, k,
                not_lists.size() == 1 ? std::format("'{}' is", not_lists[0])
                                      : std::format("{} are", quoted_list(not_lists)),
                not_lists.size() == 1 ? "its" : "their");
        }
        // The placeholders of the lists; the parts hold views of them.
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < read_from.size(); ++i) tokens.push_back(std::format("L{}", i));
        CodeParts parts{{"K", NoteRewrite::name(k)}};
        std::string first_lines;
        for (std::size_t i = 0; i < read_from.size(); ++i) {
            const std::string& token = tokens[i];
            const std::string& code = written[i];
            parts.emplace_back(token, read_from[i]);
            const std::string index = from_end[i] ? std::format("len({}) - 1 - K", token) : "K";
            first_lines += std::format("{} = {}[{}]\n", (*names)[i], token, index);
            reads.push_back(std::format("{} = {}[{}]", (*names)[i], code,
                                        from_end[i] ? std::format("len({}) - 1 - {}", code, k) : k));
        }
        // A list zipped with itself reversed has one length.
        const ZippedRounds rounds = zipped_rounds(tokens, written);
        if (std::optional<RewrittenLoop> rewritten = replace_loop_head_keeping_variables(
                rewrite, for_node, assigned, NoteRewrite::expression("K", parts),
                NoteRewrite::expression(std::format("range({})", rounds.count), parts),
                NoteRewrite::statements(first_lines, parts), before)) {
            return std::format(
                "'zip' is no Velquin built-in, and a loop takes one variable: loop over the "
                "indices. {}\nUnlike zip, the range reads the {} once, before the loop.{}",
                rewritten->placed.text(), rounds.read, rewritten->after_code);
        }
        return std::format(
            "'zip' is no Velquin built-in, and a loop takes one variable: loop over the indices "
            "of the lists, to the length of the shortest, with {} as the loop's first lines. "
            "Unlike zip, the range reads the {} once, before the loop.{}",
            quoted_list(reads), rounds.read, bound_first_advice(*lists, "zip"));
    }
    const std::string element = rewrite.names().take({"pair", "item", "element"});
    std::string first_lines;
    for (std::size_t i = 0; i < names->size(); ++i) {
        first_lines += std::format("{} = ITEM[{}]\n", (*names)[i], i);
        reads.push_back(std::format("{} = {}[{}]", (*names)[i], element, i));
    }
    const std::string unchecked = std::format(
        "Unlike unpacking, the lines do not check that each element holds exactly {} values.",
        names->size());
    CodeParts parts{{"ITEM", NoteRewrite::name(element)}};
    // Each part of an element that is a list is one of its elements.
    std::optional<nb::object> part_type;
    if (std::optional<nb::object> walked = known_element_type_of(iter_node, ctx);
        walked && is_list(*walked)) {
        part_type = element_type_of_list(*walked);
    }
    std::vector<RewrittenLoopVariable> assigned;
    for (const std::string& name : *names) assigned.push_back({name, part_type});
    if (std::optional<RewrittenLoop> rewritten = replace_loop_head_keeping_variables(
            rewrite, for_node, assigned, NoteRewrite::name(element), iter_node,
            NoteRewrite::statements(first_lines, parts))) {
        return std::format(
            "A loop takes one variable: read the parts of each element by index. {}\n{}{}",
            rewritten->placed.text(), unchecked, rewritten->after_code);
    }
    return std::format(
        "A loop takes one variable: loop over the elements as one, with {} as the loop's first "
        "lines. {}",
        quoted_list(reads), unchecked);
}

// The note on `enumerate(xs, start)`: the index counted from 0, and the
// start added in the loop's first line; a start that is more than a
// constant is bound to a variable before the loop, after the list where
// that is more than a name or a field read, as enumerate evaluates them.
std::optional<std::string> enumerate_start_note(nb::handle for_node,
                                                const ControlFlowContext& ctx) {
    nb::object call = for_node.attr(ast_fields::iter);
    std::vector<nb::object> given;
    for (nb::handle argument : call.attr(ast_fields::args)) given.push_back(nb::borrow(argument));
    for (nb::handle keyword : call.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (name.is_none() || text_of(name) != "start" || given.size() != 1) return std::nullopt;
        given.push_back(keyword.attr(ast_fields::value));
    }
    std::optional<std::vector<std::string>> names =
        unpacked_names(for_node.attr(ast_fields::target));
    if (given.size() != 2 || !names || names->size() != 2) return std::nullopt;
    for (const nb::object& argument : given) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
    }
    const nb::object& list = given[0];
    const nb::object& start = given[1];
    NoteRewrite rewrite(ctx, for_node);
    const std::string k = rewrite.names().take({"k", "j", "m"});
    nb::list before;
    CodeParts parts{{"K", NoteRewrite::name(k)}, {"LIST", list}};
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(start);
    std::string index;
    if (constant && constant->kind == DefaultKind::int_literal) {
        const std::int64_t offset = integer_of(constant->value);
        index = offset == 0  ? "K"
                : offset > 0 ? std::format("K + {}", offset)
                             : std::format("K - {}", -offset);
    } else {
        if (!reads_without_effects(list)) {
            const std::string bound = rewrite.names().take({"items", "values"});
            before = NoteRewrite::statements(
                "ITEMS = LIST", {{"ITEMS", NoteRewrite::name(bound)}, {"LIST", list}});
            parts[1] = {"LIST", NoteRewrite::name(bound)};
        }
        const std::string first = rewrite.names().take({"first", "start"});
        for (nb::handle line : NoteRewrite::statements(
                 "FIRST = START", {{"FIRST", NoteRewrite::name(first)}, {"START", start}})) {
            before.append(line);
        }
        parts.emplace_back("FIRST", NoteRewrite::name(first));
        index = "K + FIRST";
    }
    parts.emplace_back("INDEX", NoteRewrite::name((*names)[0]));
    parts.emplace_back("VALUE", NoteRewrite::name((*names)[1]));
    if (std::optional<RewrittenLoop> rewritten = replace_loop_head_keeping_variables(
            rewrite, for_node, {{(*names)[0], make_type_info(type_names::Int)}},
            NoteRewrite::expression("K, VALUE", parts),
            NoteRewrite::expression("enumerate(LIST)", parts),
            NoteRewrite::statements(std::format("INDEX = {}", index), parts), before)) {
        return std::format(
            "'enumerate' takes only the list here: count from 0 and add the start. {}{}",
            rewritten->placed.text(), rewritten->after_code);
    }
    return std::format(
        "'enumerate' takes only the list here: loop over 'enumerate({})' with an index counted "
        "from 0, and add the start '{}' to it in the loop's first line, taking the start once, "
        "before the loop.",
        rewrite.written(list), rewrite.written(start));
}

std::optional<std::string> called_name(nb::handle node);

// The note on `for i, (x, y) in enumerate(<values>)`, with a start or
// without, whose element unpacks where a compiled loop does not: over
// `zip(...)` of lists read without effects, a loop over their indices, the
// index counted from the start and the parts read at it in the loop's first
// lines; over a list of lists, enumerate of the list, the parts of each
// element read by index. Words where a start is neither a constant nor a
// name, where a part is no such list, or where a name of the target is read
// outside the loop (the lines assign it in the loop's body); nothing for
// any other loop.
std::optional<std::string> enumerate_unpacking_note(nb::handle for_node,
                                                    const ControlFlowContext& ctx) {
    nb::object target = for_node.attr(ast_fields::target);
    if (!is_ast(target, AstKind::Tuple) && !is_ast(target, AstKind::List)) return std::nullopt;
    nb::list elements(target.attr(ast_fields::elts));
    if (nb::len(elements) != 2 || !is_ast(elements[0], AstKind::Name)) return std::nullopt;
    std::optional<std::vector<std::string>> parts = unpacked_names(elements[1]);
    nb::object call = for_node.attr(ast_fields::iter);
    if (!parts || called_name(call) != "enumerate") return std::nullopt;
    std::vector<nb::object> given;
    for (nb::handle argument : call.attr(ast_fields::args)) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
        given.push_back(nb::borrow(argument));
    }
    for (nb::handle keyword : call.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (name.is_none() || text_of(name) != "start" || given.size() != 1) return std::nullopt;
        given.push_back(keyword.attr(ast_fields::value));
    }
    if (given.empty() || given.size() > 2) return std::nullopt;
    const nb::object& values = given[0];
    const std::string index = text_of(elements[0].attr(ast_fields::id));
    NoteRewrite rewrite(ctx, for_node);
    std::optional<ExtractedConstant> constant =
        given.size() == 2 ? extract_constant_from_ast(given[1]) : std::nullopt;
    const bool literal_start = constant && constant->kind == DefaultKind::int_literal;
    const std::string start = given.size() == 1 ? std::string() : rewrite.written(given[1]);
    std::vector<std::string> names = *parts;
    names.insert(names.begin(), index);
    const std::string words = std::format(
        "A loop takes one variable, and 'enumerate' only the list: loop over the indices of "
        "'{}', and in the loop's first lines bind '{}' to the index{}, and {} to the parts of "
        "the element at it. A name read after the loop must then also be assigned before it, "
        "which gives it a value where plain Python raises UnboundLocalError after a loop that "
        "never runs.",
        rewrite.written(values), index,
        start.empty() ? std::string() : std::format(" plus '{}'", start), quoted_list(*parts));
    FreshNames outside(ctx.function_tree, for_node, for_node);
    for (const std::string& name : names) {
        if (outside.is_used(name)) return words;
    }
    if (given.size() == 2 && !literal_start && !is_ast(given[1], AstKind::Name)) return words;
    const std::string k = rewrite.names().take({"k", "j", "m"});
    CodeParts head{{"K", NoteRewrite::name(k)}, {"INDEX", NoteRewrite::name(index)}};
    std::string index_line = "INDEX = K\n";
    if (given.size() == 2) {
        head.emplace_back("START", given[1]);
        index_line = "INDEX = K + START\n";
    }
    if (std::optional<std::vector<nb::object>> lists = zipped_lists(values, parts->size(), ctx)) {
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < lists->size(); ++i) tokens.push_back(std::format("L{}", i));
        std::string first_lines = index_line;
        std::vector<std::string> codes;
        for (std::size_t i = 0; i < lists->size(); ++i) {
            const nb::object& list = (*lists)[i];
            if (!is_indexed_list(list, ctx) || !reads_without_effects(list)) return words;
            head.emplace_back(tokens[i], list);
            first_lines += std::format("{} = {}[K]\n", (*parts)[i], tokens[i]);
            codes.push_back(code_of(list));
        }
        const ZippedRounds rounds = zipped_rounds(tokens, codes);
        std::optional<PlacedCode> placed = rewrite.replace_loop_head(
            NoteRewrite::expression("K", head),
            NoteRewrite::expression(std::format("range({})", rounds.count), head),
            NoteRewrite::statements(first_lines, head));
        if (!placed) return words;
        return std::format(
            "A loop takes one variable, and 'enumerate' only the list: loop over the indices of "
            "the lists. {}\nUnlike zip, the range reads the {} once, before the loop.",
            placed->text(), rounds.read);
    }
    std::optional<nb::object> element = known_element_type_of(values, ctx);
    if (!element || !is_list(*element)) return words;
    const std::string item = rewrite.names().take({"pair", "item", "element"});
    head.emplace_back("ITEM", NoteRewrite::name(item));
    head.emplace_back("VALUES", values);
    std::string first_lines = given.size() == 2 ? index_line : std::string();
    for (std::size_t i = 0; i < parts->size(); ++i) {
        first_lines += std::format("{} = ITEM[{}]\n", (*parts)[i], i);
    }
    std::optional<PlacedCode> placed = rewrite.replace_loop_head(
        NoteRewrite::expression(given.size() == 2 ? "K, ITEM" : "INDEX, ITEM", head),
        NoteRewrite::expression("enumerate(VALUES)", head),
        NoteRewrite::statements(first_lines, head));
    if (!placed) return words;
    return std::format(
        "A loop takes one variable, and 'enumerate' only the list: read the parts of each "
        "element by index{}. {}\nUnlike unpacking, the lines do not check that each element "
        "holds exactly {} values.",
        given.size() == 2 ? ", and add the start to an index counted from 0" : "", placed->text(),
        parts->size());
}

nb::object simple_target_name(nb::handle for_node, const ControlFlowContext& ctx) {
    nb::object target = for_node.attr(ast_fields::target);
    if (!is_ast(target, AstKind::Name)) {
        constexpr std::string_view message = "For loop target must be a simple variable name";
        if (std::optional<std::string> note = unpacking_loop_note(for_node, ctx)) {
            ctx.refuse_at(for_node, message, *note);
        }
        ctx.refuse_at(for_node, message);
    }
    nb::object name = target.attr(ast_fields::id);
    refuse_unwritable_target_name(name, for_node, ctx);
    return name;
}

// The callee's plain name, when the node is a call of a bare name.
std::optional<std::string> called_name(nb::handle node) {
    if (!is_ast(node, AstKind::Call)) return std::nullopt;
    nb::object callee = node.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Name)) return std::nullopt;
    return text_of(callee.attr(ast_fields::id));
}

}  // namespace

// The names of a target that unpacks each element into plain names
// (`for a, b in pairs:`); nothing for any other target.
std::optional<std::vector<std::string>> unpacked_names(nb::handle target) {
    if (!is_ast(target, AstKind::Tuple) && !is_ast(target, AstKind::List)) return std::nullopt;
    std::vector<std::string> names;
    for (nb::handle element : target.attr(ast_fields::elts)) {
        if (!is_ast(element, AstKind::Name)) return std::nullopt;
        names.push_back(text_of(element.attr(ast_fields::id)));
    }
    if (names.size() < 2) return std::nullopt;
    return names;
}

ZippedRounds zipped_rounds(const std::vector<std::string>& tokens,
                           const std::vector<std::string>& codes) {
    std::vector<std::string> lengths;
    std::vector<std::string> counted;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (std::ranges::find(counted, codes[i]) != counted.end()) continue;
        counted.push_back(codes[i]);
        lengths.push_back(std::format("len({})", tokens[i]));
    }
    if (lengths.size() == 1) return {lengths.front(), "length"};
    std::string count = "min(";
    for (std::size_t i = 0; i < lengths.size(); ++i) count += (i == 0 ? "" : ", ") + lengths[i];
    return {count + ")", "lengths"};
}

// The arguments of `node` where it calls the host's own built-in `builtin`
// by its name, without keywords or unpacking; nothing for any other node.
std::optional<std::vector<nb::object>> builtin_call_arguments(nb::handle node, nb::handle builtin,
                                                              const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Call)) return std::nullopt;
    nb::object callee = node.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Name) ||
        !try_resolve_name_to_object(text_of(callee.attr(ast_fields::id)), ctx).is(builtin) ||
        nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        return std::nullopt;
    }
    std::vector<nb::object> arguments;
    for (nb::handle argument : node.attr(ast_fields::args)) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
        arguments.push_back(nb::borrow(argument));
    }
    return arguments;
}

RangeCall is_range_call(nb::handle iter_node) {
    if (called_name(iter_node) != "range") return {};
    nb::list args(iter_node.attr(ast_fields::args));
    nb::list keywords(iter_node.attr(ast_fields::keywords));
    RangeCall range;
    if (nb::len(keywords) > 0) {
        if (nb::len(args) > 0) return {};
        // A mapping unpacked into the call (`**kw`) has no name and supplies nothing.
        for (nb::handle keyword : keywords) {
            nb::object name = keyword.attr(ast_fields::arg);
            if (name.is_none()) continue;
            std::string text = text_of(name);
            if (text == "start") range.start_node = keyword.attr(ast_fields::value);
            if (text == "stop") range.stop_node = keyword.attr(ast_fields::value);
            if (text == "step") range.step_node = keyword.attr(ast_fields::value);
        }
        range.is_range = true;
        return range;
    }
    switch (nb::len(args)) {
        case 1:
            range.stop_node = args[0];
            break;
        case 3:
            range.step_node = args[2];
            [[fallthrough]];
        case 2:
            range.start_node = args[0];
            range.stop_node = args[1];
            break;
        default:
            return {};
    }
    range.is_range = true;
    return range;
}

EnumerateCall is_enumerate_call(nb::handle iter_node) {
    if (called_name(iter_node) != "enumerate") return {};
    EnumerateCall call{.is_enumerate = true};
    nb::list args(iter_node.attr(ast_fields::args));
    if (nb::len(nb::list(iter_node.attr(ast_fields::keywords))) > 0 || nb::len(args) != 1)
        return call;
    call.list_node = args[0];
    call.is_valid = true;
    return call;
}

void compile_for_loop(nb::handle for_node, ControlFlowContext& ctx) {
    nb::object iter_node = for_node.attr(ast_fields::iter);
    RangeCall range = is_range_call(iter_node);
    EnumerateCall enumerate = is_enumerate_call(iter_node);

    if (enumerate.is_enumerate && !enumerate.is_valid) {
        constexpr std::string_view message =
            "enumerate() requires exactly one list expression argument";
        if (std::optional<std::string> note = enumerate_start_note(for_node, ctx)) {
            ctx.refuse_at(for_node, message, *note);
        }
        if (std::optional<std::string> note = enumerate_unpacking_note(for_node, ctx)) {
            ctx.refuse_at(for_node, message, *note);
        }
        ctx.refuse_at(for_node, message);
    }
    std::pair<nb::object, nb::object> enumerate_names;
    nb::object loop_var_name;
    if (enumerate.is_enumerate) {
        enumerate_names = enumerate_target_names(for_node, ctx);
    } else {
        loop_var_name = simple_target_name(for_node, ctx);
    }

    // Every label of the loop is taken before any of its code is compiled.
    LabelGenerator& label_gen = ctx.labels();
    ForLoopLabels labels;
    labels.loop = label_gen.next_while_label();
    std::string after_label = label_gen.next_after_while_label();
    labels.continue_ = labels.loop + "_continue";
    nb::object orelse = for_node.attr(ast_fields::orelse);
    const bool has_else = nb::len(orelse) > 0;
    labels.exit = has_else ? label_gen.next_else_label() : after_label;

    compile_loop(ctx, for_node, after_label, labels.continue_, [&] {
        if (range.is_range) {
            compile_range_loop(range, loop_var_name, for_node, labels, ctx);
        } else if (enumerate.is_enumerate) {
            compile_enumerate_for_loop(ctx, enumerate_names.first, enumerate_names.second,
                                       enumerate.list_node, for_node, labels);
        } else {
            compile_list_for_loop(ctx, loop_var_name, for_node, labels);
        }
        return true;
    });
}

}  // namespace tarnivex::interpreter
