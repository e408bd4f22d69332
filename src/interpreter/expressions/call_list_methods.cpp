// List methods.
#include "interpreter/expressions/call_list_methods.hpp"

#include <array>
#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// Compiles a method call on a list whose receiver is already held in a temporary.
// compile_list_method_call checks the list's type and constness, then picks a compiler by method
// name; that compiler checks the arguments, compiles any there are and emits the instruction.
// Methods that only change the list return no temporaries, while pop and copy return one. For
// refused arguments of sort and pop, the error is caught, given a note on what to write instead,
// and raised again.
constexpr std::array<std::string_view, 5> kMutatingListMethods = {"append", "clear", "extend",
                                                                  "pop", "sort"};

// `copy` is absent from the table because it leaves its receiver alone, which is why a const list
// can still be copied. A new method that changes the list needs an entry here, or the const check
// in compile_list_method_call lets it through.
bool is_mutating(std::string_view method_name) {
    for (std::string_view name : kMutatingListMethods) {
        if (name == method_name) return true;
    }
    return false;
}

// The call's positional argument nodes after the method's argument rules:
// no keywords, and at most one positional argument for a method that takes
// one (`parameter` named) or none for the others.
nb::list method_arguments(nb::handle node, std::string_view method_name, std::string_view parameter,
                          std::string_view no_argument_error, const SourceContext& where) {
    // These closures are named locals because DeferredText borrows what it is given: they have to
    // live until resolve_named_call_arguments returns.
    auto target = [&] { return std::format("list.{}()", method_name); };
    auto count_error = [&] {
        return std::format("{} takes exactly 1 argument, but {} were given", target(),
                           nb::len(nb::object(node.attr(ast_fields::args))));
    };
    auto keyword_error = [&] {
        return std::format("{} does not support keyword arguments", target());
    };
    NamedParameterRules rules;
    // An empty parameter name selects the form without arguments. Both errors then share one text,
    // so a positional and a keyword argument give the same message, which the handlers of sort and
    // pop search for.
    if (parameter.empty()) {
        rules.max_positional = 0;
        rules.positional_count_error = no_argument_error;
        rules.keyword_error = no_argument_error;
    } else {
        // The name is not entered in required_params, so a call with no argument passes these
        // rules; sole_argument refuses it afterwards.
        rules.param_order = {std::string(parameter)};
        rules.max_positional = 1;
        rules.positional_count_error = count_error;
        rules.keyword_error = keyword_error;
    }
    rules.allow_keywords = false;
    return resolve_named_call_arguments(node, where, target, rules).positional_nodes;
}

// The returned nodes are dropped, since a call that passes the checks has none.
void require_no_arguments(nb::handle node, std::string_view method_name, std::string_view message,
                          const SourceContext& where) {
    method_arguments(node, method_name, "", message, where);
}

// The one argument of `append` or `extend`; none is the count error.
nb::object sole_argument(nb::handle node, std::string_view method_name, std::string_view parameter,
                         const SourceContext& where) {
    nb::list positional = method_arguments(node, method_name, parameter, "", where);
    // Only a count of 0 gets this far, as method_arguments has refused two or more: `xs.append()`
    // reports "but 0 were given".
    if (nb::len(positional) != 1) {
        raise_located_error(where, node,
                            std::format("list.{}() takes exactly 1 argument, but {} were given",
                                        method_name, nb::len(positional)));
    }
    return positional[0];
}

TempList compile_list_append(nb::handle node, nb::handle list_type, std::int64_t list_temp,
                             const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object value_node = sole_argument(node, "append", "value", ctx.source_context());
    TempList values = compile_expr(value_node);
    if (values.size() != 1) {
        ctx.refuse_at(value_node, "list.append() requires a single value");
    }
    // Called for its refusal alone: a value without a recorded type must stop here, before the
    // coercion below. The returned type is not needed.
    recorded_argument_type(values.front(), value_node, "Cannot determine type of value to append",
                           ctx);
    // The value is fitted to the list's element type, and the temporary that comes back may differ
    // from the compiled one, so the instruction has to use `value`.
    std::int64_t value = handle_typemismatch_if_needed(
        values.front(), element_type_of_list(list_type), ctx, value_node, "list.append() argument");
    ctx.emit(Op::LIST_APPEND, {list_temp, value});
    // An empty result tells the caller that the call yields no value.
    return {};
}

TempList compile_list_extend(nb::handle node, nb::handle list_type, std::int64_t list_temp,
                             const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object other_node = sole_argument(node, "extend", "other", ctx.source_context());
    TempList others = compile_expr(other_node);
    // Taking the only value out of the result: the host's own unpacking
    // error, without a location, when there is not exactly one.
    if (others.size() != 1) {
        raise_value_error(
            others.empty()
                ? "not enough values to unpack (expected 1, got 0)"
                : std::format("too many values to unpack (expected 1, got {})", others.size()));
    }
    nb::object other_type = recorded_argument_type(
        others.front(), other_node, "Cannot determine type of list.extend() argument", ctx);
    // An empty list that has no element type yet is let through too; the coercion below then gets
    // the receiver's type to fit it to.
    if (!is_list(other_type) && !is_empty_list_signalling_value(other_type)) {
        ctx.refuse_at(other_node, std::format("list.extend() requires a list argument, got {}",
                                              format_type_info(other_type)));
    }
    // The target is the whole list type, where append uses the element type, because the argument
    // is itself a list.
    std::int64_t other = handle_typemismatch_if_needed(others.front(), list_type, ctx, other_node,
                                                       "list.extend() argument");
    ctx.emit(Op::LIST_EXTEND, {list_temp, other});
    return {};
}

TempList compile_list_sort(nb::handle node, nb::handle list_type, std::int64_t list_temp,
                           ControlFlowContext& ctx) {
    // One constant is both the message raised and the text searched for in the handler, so the two
    // cannot drift apart and the note goes to this refusal only.
    constexpr std::string_view refusal = "list.sort() takes no arguments";
    try {
        require_no_arguments(node, "sort", refusal, ctx.source_context());
    } catch (nb::python_error& error) {
        // Not the refusal of a written `**kwargs`, which comes first.
        if (error.matches(PyExc_ValueError) &&
            text_of(nb::str(error.value())).find(refusal) != std::string::npos) {
            if (std::optional<std::string> note = sort_method_note(node, ctx)) {
                add_note(error.value(), *note);
            }
        }
        // Rethrows the same host exception, so its message and location stay and the added note
        // travels with it.
        throw;
    }
    // The result carries either a category, which completes the name of the native built-in, or a
    // reason, which is read only when there is no category.
    SortableListCategory sortable = sortable_list_category(list_type, ctx.dataclass_registry);
    if (!sortable.category) {
        ctx.refuse_at(node, std::format("list.sort() cannot sort {}: {}",
                                        format_type_info(list_type), *sortable.reason));
    }
    // The engine sorts in place; the one result every built-in call has is
    // never read.
    generate_call_bi_instruction(std::string(native_builtins::SortPrefix) + *sortable.category,
                                 host_types({mutable_copy_type(list_type)}),
                                 host_temps({list_temp}), ctx);
    return {};
}

// What compiles instead of `xs.pop(i)`, a rewrite of the function
// (error_helpers/note_rewrite.hpp): the element at the index is read, each
// later element moves one place down and the last is popped. A negative
// constant index counts from the end; the list and an index that are more
// than a name, a constant or a field read are bound to variables first, as
// the call evaluates each once.
std::string indexed_pop_note(nb::handle node, const ControlFlowContext& ctx) {
    // In `xs.pop(i)` the called function is an attribute node, and its value is the node of `xs`.
    nb::object list_node = node.attr(ast_fields::func).attr(ast_fields::value);
    NoteRewrite rewrite(ctx, node);
    const std::string list = rewrite.written(list_node);
    std::string note = std::format("'{}.pop()' takes only the last element.", list);
    // Copied into a new host list, because the loop below appends to it and the call's own
    // argument list must not change. A keyword's value is counted as an index too, so
    // `xs.pop(index=2)` gets the same advice as `xs.pop(2)`.
    nb::list given = nb::list(node.attr(ast_fields::args));
    for (nb::handle keyword : node.attr(ast_fields::keywords)) {
        given.append(keyword.attr(ast_fields::value));
    }
    // With two or more arguments there is no single index to rewrite, so the note stops after its
    // first sentence.
    if (nb::len(given) != 1) return note;
    nb::handle index = given[0];
    std::optional<std::int64_t> from_end;
    // A negative literal is a minus applied to a constant: `-2` arrives as USub on 2 and gives
    // from_end = 2. The exact type check keeps out True and False, which are a subclass of int in
    // Python.
    if (is_ast(index, AstKind::UnaryOp) && is_ast(index.attr(ast_fields::op), AstKind::USub) &&
        is_ast(index.attr(ast_fields::operand), AstKind::Constant) &&
        PyLong_CheckExact(index.attr(ast_fields::operand).attr(ast_fields::value).ptr())) {
        from_end = integer_of(index.attr(ast_fields::operand).attr(ast_fields::value));
    }
    // Maps the placeholder names in the code templates below to the nodes that take their place.
    CodeParts parts{{"XS", list_node}};
    nb::list lines;
    if (!reads_without_effects(list_node)) {
        const std::string bound = rewrite.names().take({"items", "values"});
        lines = NoteRewrite::statements(
            "ITEMS = XS", {{"ITEMS", NoteRewrite::name(bound)}, {"XS", list_node}});
        // From here on XS stands for the new variable, so the templates can name the list several
        // times while its expression is evaluated once.
        parts = {{"XS", NoteRewrite::name(bound)}};
    }
    // False when from_end is empty. Index -1 is the one case where plain `pop()` already does the
    // job, so no elements need moving. The call is replaced in place only if the list needed no
    // variable; otherwise the sentence below explains the equivalence.
    if (from_end == 1) {
        if (nb::len(lines) == 0) {
            if (std::optional<PlacedCode> placed =
                    rewrite.replace(NoteRewrite::expression("XS.pop()", parts))) {
                return std::format("'{}.pop()' takes the last element, as '{}' does: {}.", list,
                                   placed->written, placed->use_sentence());
            }
        }
        return std::format("'{0}.pop()' takes the last element, as '{0}.pop(-1)' does.", list);
    }
    // A constant node that holds an int cannot be negative, as the minus sign would make it a
    // unary operation.
    const bool non_negative = is_ast(index, AstKind::Constant) &&
                              PyLong_CheckExact(index.attr(ast_fields::value).ptr());
    if (from_end) {
        // Turns the index into a position from the front: `xs.pop(-2)` on five elements gives 5 -
        // 2 = 3. Passing parts[0] makes `len` use the variable when the list was bound to one.
        parts.emplace_back("AT", NoteRewrite::expression(std::format("len(XS) - {}", *from_end),
                                                         {parts[0]}));
    } else if (!reads_without_effects(index)) {
        const std::string bound = rewrite.names().take({"at", "index"});
        for (nb::handle line : NoteRewrite::statements(
                 "AT = INDEX", {{"AT", NoteRewrite::name(bound)}, {"INDEX", nb::borrow(index)}})) {
            // Added after the line that binds the list, which keeps the call's own order of
            // evaluation: first the list, then the index.
            lines.append(line);
        }
        parts.emplace_back("AT", NoteRewrite::name(bound));
    } else {
        parts.emplace_back("AT", nb::borrow(index));
    }
    const std::string value = rewrite.names().take({"taken", "value"});
    const std::string k = rewrite.names().take({"k", "j", "m"});
    parts.emplace_back("VALUE", NoteRewrite::name(value));
    parts.emplace_back("K", NoteRewrite::name(k));
    // With [10, 20, 30, 40] and index 1, VALUE takes 20, K runs over 1 and 2 and leaves [10, 30,
    // 40, 40], and the pop drops the doubled end. For the last index the range is empty and only
    // the pop acts. VALUE has to be read first, since the first move overwrites its place.
    for (nb::handle line : NoteRewrite::statements("VALUE = XS[AT]\n"
                                                   "for K in range(AT, len(XS) - 1):\n"
                                                   "    XS[K] = XS[K + 1]\n"
                                                   "XS.pop()",
                                                   parts)) {
        lines.append(line);
    }
    // Where the call is a statement of its own, the lines are.
    std::optional<nb::object> holder;
    if (!ctx.function_tree.is_none()) holder = parent_node(ctx.function_tree, node);
    // When the call is a whole statement its value is unused, so the lines replace the statement.
    // Otherwise the lines go with the replacement and the call becomes the variable that holds the
    // taken element. Without a function tree the holder stays empty and the second form is used.
    std::optional<PlacedCode> placed = holder && is_ast(*holder, AstKind::Expr)
                                           ? rewrite.replace_statement(lines)
                                           : rewrite.replace(NoteRewrite::name(value), lines);
    const std::string at = rewrite.written(index);
    // Given only when the sign of the index cannot be read from the code. The loop needs a
    // position counted from the front: on [10, 20, 30], a start of -1 would first copy element 0
    // over the last one and end with [20, 10] instead of [10, 20].
    const std::string negative =
        !from_end && !non_negative
            ? std::format(
                  " A negative {} counts from the end: use '{}' for it.", at,
                  code_of(NoteRewrite::expression(
                      "len(XS) + I", {{"XS", nb::borrow(list_node)}, {"I", nb::borrow(index)}})))
            : "";
    const std::string out_of_range =
        " Where the index is out of range, it raises IndexError as the call does, with "
        "'list index out of range' where the call says 'pop index out of range' ('pop from empty "
        "list' where the list is empty).";
    if (placed) {
        // The index remarks begin with a space so that they can follow a sentence; here each goes
        // on its own line, so substr(1) drops that space.
        return std::format("{} To take the one at index {}, read it, move each later element one "
                           "place down and pop the last. {}{}{}",
                           note, at, placed->text(), negative.empty() ? "" : "\n" + negative.substr(1),
                           "\n" + std::string(out_of_range.substr(1)));
    }
    // Reached when the rewrite could not be placed, so the steps are told in words without code.
    return std::format(
        "{} To take the one at index {}, read it where the call is evaluated, move each later "
        "element one place down and then pop the last.{}",
        note, at, negative);
}

TempList compile_list_pop(nb::handle node, nb::handle list_type, std::int64_t list_temp,
                          ControlFlowContext& ctx) {
    constexpr std::string_view refusal =
        "list.pop() takes no arguments (index variant is not supported)";
    try {
        require_no_arguments(node, "pop", refusal, ctx.source_context());
    } catch (nb::python_error& error) {
        // Not the refusal of a written `**kwargs`, which comes first.
        if (error.matches(PyExc_ValueError) &&
            text_of(nb::str(error.value())).find(refusal) != std::string::npos) {
            // Worked out only after the refusal, so a plain `pop()` never pays for building the
            // rewrite.
            add_note(error.value(), indexed_pop_note(node, ctx));
        }
        throw;
    }
    // The result gets a copy of the element type with its own storage, so the element record
    // inside the list's type is not shared with the temporary.
    std::int64_t result =
        ctx.new_temp(copy_type_info_with_storage(element_type_of_list(list_type)));
    ctx.emit(Op::LIST_POP, {list_temp, result});
    return {result};
}

}  // namespace

TempList compile_list_method_call(nb::handle node, std::string_view method_name,
                                  std::int64_t list_temp, const CompileExpr& compile_expr,
                                  ControlFlowContext& ctx) {
    const SourceContext where = ctx.source_context();
    std::optional<nb::object> list_type = ctx.temp_type(list_temp);
    if (!list_type) {
        ctx.refuse_at(node.attr(ast_fields::func).attr(ast_fields::value),
                      "Cannot determine type of list for method call");
    }
    // An assertion and not a located refusal: callers are expected to send only lists here, so
    // another type is an internal error and not one in the user's code.
    if (!is_list(*list_type)) {
        raise_assertion_error("Expected list type, got " + repr_of(*list_type));
    }
    // Has to come before the dispatch, because append and pop read the element type from this
    // record.
    if (is_placeholder_list_type(*list_type)) {
        raise_placeholder_list_type_error(*list_type, "list method call", node, where);
    }
    // Checked before the arguments, so `xs.pop(1)` on a const list reports the const list and not
    // the index. An unknown method name is not in the table and still reaches the refusal at the
    // end.
    if (is_mutating(method_name) &&
        is_temp_const(list_temp, ctx.temp_types, ctx.dataclass_registry)) {
        ctx.refuse_at(node, std::format("Cannot call '{}()' on a const list.", method_name));
    }
    if (method_name == "append") {
        return compile_list_append(node, *list_type, list_temp, compile_expr, ctx);
    }
    if (method_name == "copy") {
        require_no_arguments(node, "copy", "list.copy() takes no arguments", where);
        return emit_list_copy(*list_type, list_temp, ctx);
    }
    if (method_name == "sort") return compile_list_sort(node, *list_type, list_temp, ctx);
    if (method_name == "clear") {
        require_no_arguments(node, "clear", "list.clear() takes no arguments", where);
        ctx.emit(Op::LIST_CLEAR, {list_temp});
        return {};
    }
    if (method_name == "extend") {
        return compile_list_extend(node, *list_type, list_temp, compile_expr, ctx);
    }
    if (method_name == "pop") return compile_list_pop(node, *list_type, list_temp, ctx);
    // refuse_at does not return, which is why no return statement follows. The names in the
    // message are written by hand and need updating together with the branches above.
    ctx.refuse_at(node, std::format("Unknown list method '{}'. Supported methods: append, copy, "
                                    "sort, clear, extend, pop",
                                    method_name));
}

TempList emit_list_copy(nb::handle list_type, std::int64_t list_temp, ControlFlowContext& ctx) {
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LIST_COPY, {list_temp, result});
    // The copy gets a type of its own without the const flag, so copying a const list gives one
    // that may be changed.
    ctx.set_temp_type(result, mutable_copy_type(list_type));
    // Nothing else refers to the new list yet, so a later coercion may retype it in place and save
    // a second copy.
    ctx.compile_info(result).fresh_list = true;
    return {result};
}

}  // namespace tarnivex::interpreter
