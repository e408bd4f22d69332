// The note beside a type mismatch that only constness makes
// (constness_note.hpp).
#include "interpreter/statements/statement_compiler/constness_note.hpp"

#include <format>
#include <vector>

#include "interpreter/ast_extraction/function_source.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_const_type(nb::handle type) { return optional_bool(type, keys::is_const, false); }

// "a const list ('list[Slot]')" for "a list ('list[Slot]')".
std::string said_const(const std::string& words) {
    const std::size_t article = words.find(' ');
    return std::format("a const {}", words.substr(article + 1));
}

// What the annotation node `annotation` stands for in `globals`, read
// without running anything of the user's; None where it is not inert.
nb::object inert_value(nb::handle annotation, nb::handle globals) {
    std::optional<nb::object> value = inert_annotation_value(annotation, globals, nb::none());
    return value ? *value : nb::none();
}

// The one annotated assignment that declares the variable `name` in the
// function; nothing where it has none or more than one.
std::optional<nb::object> declaration_of(nb::handle function_tree, std::string_view name) {
    std::vector<nb::object> found;
    for_each_node(function_tree, [&](nb::handle node) {
        if (!is_ast(node, AstKind::AnnAssign)) return;
        nb::object target = node.attr(ast_fields::target);
        if (is_ast(target, AstKind::Name) && text_of(target.attr(ast_fields::id)) == name) {
            found.push_back(nb::borrow(node));
        }
    });
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// The annotation of a list that code may change in place of the const list
// that `annotation` declares in `globals`: `list[E]` for `ConstList[E]`, `X`
// for `Annotated[X, Const()]`; nothing for any other annotation.
std::optional<nb::object> changeable_form(nb::handle annotation, nb::handle globals) {
    static const nb::handle const_list = process_lifetime_attr("tarnivex.modelling", "ConstList");
    static const nb::handle const_marker = process_lifetime_attr("tarnivex.modelling", "Const");
    if (!is_ast(annotation, AstKind::Subscript)) return std::nullopt;
    nb::object base = inert_value(annotation.attr(ast_fields::value), globals);
    nb::object element = annotation.attr(ast_fields::slice);
    if (base.is(const_list)) {
        return NoteRewrite::expression("list[E]", {{"E", element}});
    }
    if (!base.is(typing_objects().annotated_form) || !is_ast(element, AstKind::Tuple)) {
        return std::nullopt;
    }
    nb::list parts(element.attr(ast_fields::elts));
    if (nb::len(parts) != 2 || !is_ast(parts[1], AstKind::Call) ||
        nb::len(nb::object(parts[1].attr(ast_fields::args))) != 0 ||
        !inert_value(parts[1].attr(ast_fields::func), globals).is(const_marker)) {
        return std::nullopt;
    }
    return nb::object(parts[0]);
}

// The annotation of a const list in place of the list that `annotation`
// declares in `globals` (`list[E]`), as `named` names ConstList there:
// `ConstList[E]`; nothing for any other annotation.
std::optional<nb::object> const_form(nb::handle annotation, nb::handle globals,
                                     const std::string& named) {
    static const nb::handle list_type = process_lifetime_attr("builtins", "list");
    if (!is_ast(annotation, AstKind::Subscript) ||
        !inert_value(annotation.attr(ast_fields::value), globals).is(list_type)) {
        return std::nullopt;
    }
    return NoteRewrite::expression(std::format("{}[E]", named),
                                   {{"E", annotation.attr(ast_fields::slice)}});
}

// The variable's declaration as `form` gives it from its annotation,
// checked by compiling the function with it whole, since every later use of
// the variable compiles to its new type: "use 'list[Slot]' in place of
// 'ConstList[Slot]' in line 2"; nothing where it has no one declaration or
// the code does not compile.
template <typename Form>
std::optional<std::string> declared_as(std::string_view variable, Form&& form,
                                       const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> declaration = declaration_of(ctx.function_tree, variable);
    std::optional<nb::object> globals = defining_module_namespace(ctx.func_obj);
    if (!declaration || !globals) return std::nullopt;
    nb::object annotation = declaration->attr(ast_fields::annotation);
    std::optional<nb::object> replacement = form(annotation, *globals);
    if (!replacement) return std::nullopt;
    NoteRewrite rewrite(ctx, annotation);
    if (!rewrite.possible()) return std::nullopt;
    rewrite.check_whole();
    std::optional<PlacedCode> placed = rewrite.replace(*replacement);
    if (!placed) return std::nullopt;
    // The declaration is named by its line: the annotation's code may stand
    // in other functions' signatures too.
    if (placed->written_line == 0)
        placed->written_line = integer_of(annotation.attr(ast_fields::lineno));
    return placed->use_sentence();
}

// The value that the refused statement `node` stores, or `node` itself
// where it is the value.
nb::object stored_value(nb::handle node) {
    if (is_ast(node, AstKind::Assign) || is_ast(node, AstKind::AnnAssign)) {
        return node.attr(ast_fields::value);
    }
    return nb::borrow(node);
}

// What to declare of a helper of the user's whose list, returned where a
// const list is declared, may be made const by its return type ("that
// 'slots' returns a const list, ..."): where `value` is
// a call of a function of the module whose return annotation declares a
// list and each of whose return statements makes the list it returns (a
// display, which the compiler makes as the return type declares it). The
// return type as the helper's module names ConstList, with the import that
// binds it where it binds none.
std::optional<std::string> helper_returns_const(nb::handle value, const ControlFlowContext& ctx) {
    if (!is_ast(value, AstKind::Call) || !is_ast(value.attr(ast_fields::func), AstKind::Name)) {
        return std::nullopt;
    }
    const std::string name = text_of(value.attr(ast_fields::func).attr(ast_fields::id));
    nb::object helper = try_resolve_name_to_object(name, ctx);
    if (!helper.is_valid() || !PyFunction_Check(helper.ptr())) return std::nullopt;
    std::optional<nb::object> globals = defining_module_namespace(helper);
    if (!globals) return std::nullopt;
    nb::object definition;
    try {
        FunctionSource source = read_function_source(helper);
        static const nb::handle parse = process_lifetime_attr("ast", "parse");
        nb::list body(nb::object(source.tree.is_valid() ? source.tree : parse(source.text))
                          .attr(ast_fields::body));
        if (nb::len(body) == 1) definition = body[0];
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    if (!definition.is_valid() || !is_ast(definition, AstKind::FunctionDef)) return std::nullopt;
    bool made_there = true;
    bool returns = false;
    for_each_node(definition, [&](nb::handle node) {
        if (!is_ast(node, AstKind::Return)) return;
        returns = true;
        made_there = made_there && is_ast(node.attr(ast_fields::value), AstKind::List);
    });
    nb::object annotation = definition.attr(ast_fields::returns);
    if (!returns || !made_there || annotation.is_none()) return std::nullopt;
    const NamedInModule named =
        attribute_named_in_module_of(helper, "tarnivex.modelling", "ConstList");
    std::optional<nb::object> replacement = const_form(annotation, *globals, named.name);
    if (!replacement) return std::nullopt;
    return std::format(
        "that '{}' returns a const list, with '-> {}' in place of '-> {}'{}: each of its return "
        "statements makes the list it returns, which the compiler then makes const.",
        name, code_of(*replacement), code_of(annotation),
        named.import.empty() ? ""
                             : std::format(" (with '{}' at the top of its module)", named.import));
}

}  // namespace

std::optional<std::string> constness_note(nb::handle value_type, nb::handle expected_type,
                                          std::string_view taker, nb::handle node,
                                          const ControlFlowContext& ctx) {
    const NumpyName numpy = numpy_name(ctx);
    const std::string value_words = type_in_words(value_type, numpy);
    const std::string expected_words = type_in_words(expected_type, numpy);
    const bool value_const = is_const_type(value_type);
    if (value_words != expected_words || value_const == is_const_type(expected_type)) {
        return std::nullopt;
    }
    const bool list = optional_int(expected_type, keys::list_level, 0) > 0;
    const std::string kind = list ? "list" : "array";
    std::string note =
        value_const ? std::format(
                          "The value here is {}, which no code may change, and {} takes {}, "
                          "which code may change.",
                          said_const(value_words), taker, expected_words)
                    : std::format(
                          "The value here is {}, which code may change, and {} takes {}, which "
                          "no code may change.",
                          value_words, taker, said_const(expected_words));
    if (!list || !taker.starts_with("variable '")) return note;
    const std::string variable(taker.substr(10, taker.size() - 11));
    std::optional<std::string> code;
    if (value_const) {
        const NamedInModule named =
            attribute_named_in_module_of(ctx.func_obj, "tarnivex.modelling", "ConstList");
        if (named.import.empty()) {
            code = declared_as(
                variable,
                [&](nb::handle annotation, nb::handle globals) {
                    return const_form(annotation, globals, named.name);
                },
                ctx);
        }
        if (code) note += std::format(" Declare '{}' as a const {}: {}.", variable, kind, *code);
        return note;
    }
    code = declared_as(variable, changeable_form, ctx);
    if (code) {
        note +=
            std::format(" Declare '{}' as a {} that code may change: {}.", variable, kind, *code);
    }
    if (std::optional<std::string> helper = helper_returns_const(stored_value(node), ctx)) {
        note += code ? std::format(" Or, to keep '{}' const, declare {}", variable, *helper)
                     : std::format(" Declare {}", *helper);
    }
    return note;
}

}  // namespace tarnivex::interpreter
