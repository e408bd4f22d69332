// The note beside a type mismatch that only constness makes
// (constness_note.hpp).
#include "interpreter/statements/statement_compiler/constness_note.hpp"

#include <format>
#include <set>
#include <string_view>
#include <vector>

#include "interpreter/ast_extraction/function_source.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_const_type(nb::handle type) { return optional_bool(type, keys::is_const, false); }

// The const side of a mismatch as the user declares it: "a const list
// ('ConstList[Slot]')" for the list that `words` says ("a list
// ('list[Slot]')"), "a const array ('ConstArray1D[np.float64]')" for an
// array; ConstList and the array aliases named as the function's module
// binds them, with the imports that bind what it does not.
std::string said_const(nb::handle type, const std::string& words, const NumpyName& numpy,
                       const ControlFlowContext& ctx) {
    const std::size_t article = words.find(' ');
    const std::string plain = std::format("a const {}", words.substr(article + 1));
    const std::size_t open = words.find("('");
    const std::size_t close = open == std::string::npos ? open : words.find('\'', open + 2);
    if (close == std::string::npos) return plain;
    const std::string annotation = words.substr(open + 2, close - open - 2);
    std::vector<std::string> imports;
    std::string written;
    if (optional_int(type, keys::list_level, 0) > 0) {
        if (!annotation.starts_with("list[")) return plain;
        const NamedInModule named =
            attribute_named_in_module_of(ctx.func_obj, "tarnivex.modelling", "ConstList");
        written = named.name + annotation.substr(4);
        if (!named.import.empty()) imports.push_back(std::format("'{}'", named.import));
        // What the element's annotation needs, as the words said it.
        if (const std::size_t with = words.find(", with ", close); with != std::string::npos) {
            const std::size_t at_top = words.find(" at the top of the module", with);
            imports.insert(imports.begin(), words.substr(with + 7, at_top - with - 7));
        }
    } else {
        const std::int64_t rank = optional_int(type, keys::ndarray_rank, 1);
        if (rank < 1 || rank > 3) return plain;
        std::string dtype = optional_str(type, keys::ndarray_dtype, "float64");
        if (dtype == "bool") dtype = "bool_";
        const std::string alias = std::format("ConstArray{}D", rank);
        const NamedInModule named =
            attribute_named_in_module_of(ctx.func_obj, "tarnivex.modelling", alias.c_str());
        written = std::format("{}[{}.{}]", named.name, numpy.name, dtype);
        if (!numpy.import.empty()) imports.push_back(std::format("'{}'", numpy.import));
        if (!named.import.empty()) imports.push_back(std::format("'{}'", named.import));
    }
    return std::format("{} ('{}'{})", words.substr(0, open - 1).replace(0, article, "a const"),
                       written,
                       imports.empty() ? ""
                                       : std::format(", with {} at the top of the module",
                                                     word_list(imports)));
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
    if (is_ast(node, AstKind::Assign) || is_ast(node, AstKind::AnnAssign) ||
        is_ast(node, AstKind::Return)) {
        nb::object value = node.attr(ast_fields::value);
        return value.is_none() ? nb::borrow(node) : value;
    }
    return nb::borrow(node);
}

// Whether a copy of the list that the local variable `value` (a read of it
// in the function) holds, taken where it is read, holds what the variable's
// list holds wherever a read of either can tell: the function made each
// list the variable holds itself (no parameter; a display, a
// comprehension, a copy), hands it nowhere but through reads that copy or
// look (`len`, an element, a loop, `in`, the built-ins that read a list)
// and changes it (`append`, a store into an element) only before the
// read, outside any loop that runs the read again. The copy is then the
// one list that the taker sees, as the variable's was.
bool copy_holds_alike(nb::handle function_tree, nb::handle value) {
    if (function_tree.is_none() || !is_ast(value, AstKind::Name)) return false;
    const std::string name = text_of(value.attr(ast_fields::id));
    static const std::set<std::string, std::less<>> changing = {
        "append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse"};
    static const std::set<std::string, std::less<>> looking = {"copy", "index", "count"};
    static const std::set<std::string, std::less<>> reading = {
        "len", "sum", "max", "min", "sorted", "list", "any", "all", "enumerate", "zip",
        "reversed"};
    bool escapes = false;
    std::vector<nb::object> changes;
    for (nb::handle parameter : function_tree.attr(ast_fields::args).attr(ast_fields::args)) {
        if (text_of(parameter.attr(ast_fields::arg)) == name) return false;
    }
    // Each node with its parent, to judge a use by where it stands.
    std::vector<std::pair<nb::object, nb::object>> uses;
    for_each_node(function_tree, [&](nb::handle parent) {
        for_each_child_node(parent, [&](nb::handle child) {
            if (is_ast(child, AstKind::Name) && text_of(child.attr(ast_fields::id)) == name &&
                !child.is(value)) {
                uses.emplace_back(nb::borrow(child), nb::borrow(parent));
            }
        });
    });
    // A list that the function makes: a display, a comprehension, a copy,
    // a concatenation, or what `list` or `sorted` makes.
    auto made_here = [](nb::handle made) {
        if (is_ast(made, AstKind::List) || is_ast(made, AstKind::ListComp) ||
            (is_ast(made, AstKind::BinOp) && is_ast(made.attr(ast_fields::op), AstKind::Add))) {
            return true;
        }
        if (is_ast(made, AstKind::Subscript)) {
            nb::object part = made.attr(ast_fields::slice);
            return is_ast(part, AstKind::Slice) && part.attr(ast_fields::lower).is_none() &&
                   part.attr(ast_fields::upper).is_none() && part.attr(ast_fields::step).is_none();
        }
        if (!is_ast(made, AstKind::Call)) return false;
        nb::object callee = made.attr(ast_fields::func);
        if (is_ast(callee, AstKind::Name)) {
            const std::string called = text_of(callee.attr(ast_fields::id));
            return called == "list" || called == "sorted";
        }
        return is_ast(callee, AstKind::Attribute) &&
               text_of(callee.attr(ast_fields::attr)) == "copy";
    };
    for (const auto& [use, parent] : uses) {
        if (!is_ast(use.attr(ast_fields::ctx), AstKind::Load)) {
            // Bound anew to a list made here; an augmented assignment
            // changes the list.
            if (is_ast(parent, AstKind::AugAssign)) {
                changes.push_back(parent);
            } else if (!(is_ast(parent, AstKind::Assign) || is_ast(parent, AstKind::AnnAssign)) ||
                       parent.attr(ast_fields::value).is_none() ||
                       !made_here(parent.attr(ast_fields::value))) {
                escapes = true;
            }
            continue;
        }
        if (is_ast(parent, AstKind::Attribute)) {
            const std::string method = text_of(parent.attr(ast_fields::attr));
            std::optional<nb::object> call = parent_node(function_tree, parent);
            const bool called = call && is_ast(*call, AstKind::Call) &&
                                call->attr(ast_fields::func).is(parent);
            if (called && changing.contains(method)) {
                changes.push_back(*call);
            } else if (!called || !looking.contains(method)) {
                escapes = true;
            }
            continue;
        }
        if (is_ast(parent, AstKind::Subscript)) {
            if (!is_ast(parent.attr(ast_fields::ctx), AstKind::Load)) {
                changes.push_back(parent);
                continue;
            }
            std::optional<nb::object> holder = parent_node(function_tree, parent);
            if (holder && is_ast(*holder, AstKind::AugAssign) &&
                holder->attr(ast_fields::target).is(parent)) {
                changes.push_back(*holder);
            }
            continue;
        }
        if (is_ast(parent, AstKind::Call)) {
            nb::object callee = parent.attr(ast_fields::func);
            if (!is_ast(callee, AstKind::Name) ||
                !reading.contains(text_of(callee.attr(ast_fields::id)))) {
                escapes = true;
            }
            continue;
        }
        if (is_ast(parent, AstKind::For) && parent.attr(ast_fields::iter).is(use)) continue;
        if (is_ast(parent, AstKind::Compare)) {
            bool identity = false;
            for (nb::handle op : parent.attr(ast_fields::ops)) {
                identity = identity || is_ast(op, AstKind::Is) || is_ast(op, AstKind::IsNot);
            }
            if (!identity) continue;
        }
        escapes = true;
    }
    if (escapes) return false;
    // A change after the read, or in a loop that runs the read again.
    auto position = [](nb::handle node) {
        return std::pair{integer_of(node.attr(ast_fields::lineno)),
                         integer_of(node.attr(ast_fields::col_offset))};
    };
    std::vector<nb::object> loops;
    for_each_node(function_tree, [&](nb::handle node) {
        if (!is_ast(node, AstKind::For) && !is_ast(node, AstKind::While)) return;
        bool holds = false;
        for_each_node(node, [&](nb::handle inner) { holds = holds || inner.is(value); });
        if (holds) loops.push_back(nb::borrow(node));
    });
    for (const nb::object& change : changes) {
        if (position(change) > position(value)) return false;
        for (const nb::object& loop : loops) {
            bool inside = false;
            for_each_node(loop, [&](nb::handle inner) { inside = inside || inner.is(change); });
            if (inside) return false;
        }
    }
    return true;
}

// The copy of the list that `value` reads, in its place, where the copy
// holds alike and the rewritten function compiles: "use 'out[:]' in place
// of 'out'".
std::optional<std::string> copied_in_place(nb::handle value, const ControlFlowContext& ctx) {
    if (!copy_holds_alike(ctx.function_tree, value)) return std::nullopt;
    NoteRewrite rewrite(ctx, value);
    if (!rewrite.possible()) return std::nullopt;
    std::optional<PlacedCode> placed =
        rewrite.replace(NoteRewrite::expression("XS[:]", {{"XS", nb::borrow(value)}}));
    if (!placed) return std::nullopt;
    return placed->use_sentence();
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

// What the elements of the list type `type` are, where code may change
// them, so that a copy of such a list holds what code may change ("objects
// of class 'Row'", "lists ('list[float]')"): all but numbers, bools, enum
// members and objects of a const class, which a copy holds as the compiler
// makes a copy const; nothing for those.
std::optional<std::string> changeable_elements(nb::handle type, const NumpyName& numpy,
                                               const ControlFlowContext& ctx) {
    const std::int64_t level = optional_int(type, keys::list_level, 0);
    if (level < 1) return std::nullopt;
    const std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    const std::string instance = optional_str(type, keys::instance_type, "");
    if (level == 1) {
        if (runtime == type_names::Int || runtime == type_names::Float ||
            runtime == type_names::Bool || runtime == type_names::Enum) {
            return std::nullopt;
        }
        if (runtime == type_names::Object && is_user_class_name(instance)) {
            if (truth_of(ctx.dataclass_registry.attr(members::is_class_const)(
                    host_text(instance)))) {
                return std::nullopt;
            }
            return std::format("objects of class '{}', which are not const", instance);
        }
    }
    const std::string words = type_in_words(element_type_of_list(type), numpy);
    if (words.starts_with("a list ")) return "lists " + words.substr(7) + ", which code may change";
    if (words.starts_with("an array ")) {
        return "arrays " + words.substr(9) + ", which code may change";
    }
    return "elements, each " + words + ", which are not const";
}

// Where the elements are objects of a class of the user's that is not
// const: that declaring the class a @const_dataclass, where no code changes
// its objects, makes a copy of the list const.
std::string element_class_advice(nb::handle type, const std::string& written_value,
                                 bool holds_alike, const ControlFlowContext& ctx) {
    const std::string instance = optional_str(type, keys::instance_type, "");
    if (optional_int(type, keys::list_level, 0) != 1 ||
        optional_str(type, keys::eo_runtime_type, "") != type_names::Object ||
        !is_user_class_name(instance) ||
        truth_of(ctx.dataclass_registry.attr(members::is_world_class)(host_text(instance)))) {
        return "";
    }
    // Named as the class's own module binds it.
    nb::object cls = ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(instance));
    const NamedInModule named = attribute_named_in_module_of(
        cls.is_none() ? nb::borrow(ctx.func_obj) : cls, "tarnivex.modelling", "const_dataclass");
    return std::format(
        " Where no code changes the objects of '{0}' after they are made, declare '{0}' with "
        "@{1} in place of @dataclass{2}: its objects are then const, and '{3}[:]' in place of "
        "'{3}' is a new list that the compiler makes const{4}.",
        instance, named.name,
        named.import.empty() ? "" : std::format(" (with '{}' at the top of its module)",
                                                named.import),
        written_value,
        holds_alike ? "" : std::format(", but a change of '{}' after it does not show in it, "
                                       "where plain Python changes the one list",
                                       written_value));
}

// For a list returned where the function's return type declares a const
// list: the return type that declares a list that code may change, where
// the callers take one.
std::string return_type_advice(std::string_view taker, const ControlFlowContext& ctx) {
    if (taker != "return value" || ctx.function_tree.is_none()) return "";
    nb::object annotation = ctx.function_tree.attr(ast_fields::returns);
    std::optional<nb::object> globals = defining_module_namespace(ctx.func_obj);
    if (annotation.is_none() || !globals) return "";
    std::optional<nb::object> changeable = changeable_form(annotation, *globals);
    if (!changeable) return "";
    return std::format(
        " Or, where the callers take a list that code may change, declare the function's return "
        "type so, with '-> {}' in place of '-> {}'.",
        code_of(*changeable), code_of(annotation));
}

}  // namespace

std::string taker_in_words(std::string_view taker) {
    if (taker == "list element" || taker == "list.append() argument") {
        return "an element of the list";
    }
    if (taker == "ndarray element") return "the part of the array that it is stored into";
    return std::format("the {}", taker);
}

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
    const std::string taking = taker_in_words(taker);
    std::string note =
        value_const
            ? std::format("The value here is {}, which no code may change, and {} takes {}, "
                          "which code may change.",
                          said_const(value_type, value_words, numpy, ctx), taking,
                          expected_words)
            : std::format("The value here is {}, which code may change, and {} takes {}, which "
                          "no code may change.",
                          value_words, taking,
                          said_const(expected_type, expected_words, numpy, ctx));
    const nb::object value = stored_value(node);
    if (!list) return note;
    const bool variable = taker.starts_with("variable '");
    std::optional<std::string> code;
    const std::string written_value = NoteRewrite(ctx, value).written(value);
    const std::optional<std::string> changeable = changeable_elements(value_type, numpy, ctx);
    // A copy is a new list: what changes it changes no other list.
    const std::string copy_words =
        value_const
            ? std::format(" A copy, '{0}[:]', is a new list that code may change, but a change "
                          "of it does not show in '{0}', where plain Python changes the one "
                          "list.",
                          written_value)
            : std::format(" A copy, '{0}[:]', is a new list that the compiler makes const, "
                          "but a change of '{0}' after it does not show in it, where plain "
                          "Python changes the one list.",
                          written_value);
    if (value_const) {
        if (!variable) return note + copy_words;
        const std::string name(taker.substr(10, taker.size() - 11));
        const NamedInModule named =
            attribute_named_in_module_of(ctx.func_obj, "tarnivex.modelling", "ConstList");
        if (named.import.empty()) {
            code = declared_as(
                name,
                [&](nb::handle annotation, nb::handle globals) {
                    return const_form(annotation, globals, named.name);
                },
                ctx);
        }
        if (code) return note + std::format(" Declare '{}' as a const {}: {}.", name, kind, *code);
        return note + copy_words;
    }
    if (variable) {
        const std::string name(taker.substr(10, taker.size() - 11));
        code = declared_as(name, changeable_form, ctx);
        if (code) {
            note += std::format(" Declare '{}' as a {} that code may change: {}.", name, kind,
                                *code);
        }
    }
    // A copy is a new list, which the compiler makes const where it is
    // stored, where no code can change its elements; else it holds the very
    // elements that code may change.
    if (!code && changeable) {
        if (is_ast(value, AstKind::Name)) {
            note += std::format(
                " A copy, '{}[:]', would hold the same {}, and the compiler makes a copy const "
                "only where its elements are: numbers, bools, enum members, objects of a "
                "@const_dataclass class.{}",
                written_value, *changeable,
                element_class_advice(value_type, written_value,
                                     copy_holds_alike(ctx.function_tree, value), ctx));
        }
        note += return_type_advice(taker, ctx);
    } else if (!code) {
        if (std::optional<std::string> copied = copied_in_place(value, ctx)) {
            code = copied;
            const std::string_view verb = taker == "return value"          ? "Return"
                                          : taker.starts_with("argument '") ? "Pass"
                                                                            : "Store";
            note += std::format(
                " {} a copy, a new list that the compiler makes const: {}. Nothing changes "
                "'{}' after it, so the copy holds what '{}' holds.",
                verb, *copied, written_value, written_value);
        } else if (is_ast(value, AstKind::Name)) {
            note += copy_words;
        }
    }
    if (std::optional<std::string> helper = helper_returns_const(value, ctx)) {
        const std::string kept =
            variable ? std::format("'{}'", taker.substr(10, taker.size() - 11)) : "the list";
        note += code ? std::format(" Or, to keep {} const, declare {}", kept, *helper)
                     : std::format(" Declare {}", *helper);
    }
    return note;
}

}  // namespace tarnivex::interpreter
