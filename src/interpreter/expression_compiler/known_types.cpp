// What the compiler knows of an expression's type without compiling it, for
// the notes that write code in place of a refused construct. Each rule is
// the compiler's own for the node, read where it needs no instruction: a
// name's recorded type, a field's declared type, a list's element, the
// arithmetic of numbers, a callee's return annotation. Anything else is
// unknown, and a note then says in words what it cannot write.
#include "interpreter/expression_compiler/known_types.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/ndarray_types.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/note_check.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

std::optional<nb::object> scalar(std::string_view runtime_type) {
    return nb::object(make_type_info(runtime_type));
}

// The function or class that a callee written as a name or a dotted name
// denotes in the function's module, or that a method read from an object of
// a registered class is.
nb::object callee_object(nb::handle callee, const ControlFlowContext& ctx,
                         const BoundTypes& bound) {
    // A dotted callee is settled by its base name. Where that is a variable or a bound name, as
    // `b` in `b.free()`, the object depends on the variable's type and the method path below takes
    // over. Otherwise the whole dotted text, such as `math.floor`, resolves in the module.
    if (std::optional<QualifiedName> name = extract_qualified_name(callee)) {
        if (ctx.lookup_variable(name->base_name) || bound.contains(name->base_name)) {
            // A variable called directly, as `f(x)` with `f` local, must not fall back to a module
            // function of the same name, since the local hides it.
            if (!is_ast(callee, AstKind::Attribute)) return nb::none();
        } else {
            return try_resolve_name_to_object(name->qualified_name, ctx);
        }
    }
    // What remains is an attribute read from something with a type, such as `b.free` or
    // `rows[0].free`. A callee of another shape, such as `f()(x)`, denotes nothing.
    if (!is_ast(callee, AstKind::Attribute)) return nb::none();
    std::optional<nb::object> receiver = known_type_of(callee.attr(ast_fields::value), ctx, bound);
    if (!receiver || !is_scalar_object(*receiver) || !is_user_defined_object(*receiver)) {
        return nb::none();
    }
    // The receiver's record holds its class only as text, so the registry turns the name back into
    // the host class.
    nb::object cls = ctx.dataclass_registry.attr(members::_resolve_name_to_type)(
        host_text(optional_str(*receiver, keys::instance_type, "")));
    if (cls.is_none()) return nb::none();
    // The method is read off the class and not off an instance, so an ordinary `def` comes back as
    // a plain function. That is what lets the PyFunction_Check tests in return_annotation and
    // annotated_value_count accept it.
    return optional_attr(cls, callee.attr(ast_fields::attr)).value_or(nb::none());
}

// The type record of a host annotation: int, float, bool, a registered or
// dataclass class, and lists of them.
std::optional<nb::object> record_of_annotation(nb::handle annotation,
                                               const ControlFlowContext& ctx) {
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    // Host types are matched by identity, so a subclass of `int` is not taken for an Int.
    if (annotation.is(builtins["int"])) return scalar(type_names::Int);
    if (annotation.is(builtins["float"])) return scalar(type_names::Float);
    if (annotation.is(builtins["bool"])) return scalar(type_names::Bool);
    static const nb::handle get_origin = process_lifetime_attr("typing", "get_origin");
    static const nb::handle get_args = process_lifetime_attr("typing", "get_args");
    // `list[list[int]]` recurses twice: the inner `int` gives an Int record, which is wrapped once
    // per level on the way out. An element type without a record makes the whole list unknown.
    if (get_origin(annotation).is(builtins["list"])) {
        nb::object arguments = get_args(annotation);
        // An unparameterized `typing.List` has `list` as its origin but no arguments, so reading
        // arguments[0] without this test would raise.
        if (nb::len(arguments) != 1) return std::nullopt;
        std::optional<nb::object> element = record_of_annotation(arguments[0], ctx);
        if (!element) return std::nullopt;
        return nb::object(list_type_of_element(*element));
    }
    static const nb::handle is_dataclass = process_lifetime_attr("dataclasses", "is_dataclass");
    // `dataclasses.is_dataclass` also answers true for an instance of a dataclass, so the
    // annotation must be a type as well.
    if (PyType_Check(annotation.ptr()) && truth_of(is_dataclass(annotation))) {
        // A class that a callee's signature declares is registered as the
        // compile of the call registers it (with the callee's signature),
        // so that a note's code that names it is checked and offered
        // whether or not the callee was compiled first. A note's check
        // registers no class.
        if (!truth_of(ctx.dataclass_registry.attr(members::has_class_by_type)(annotation)) &&
            !note_check_running()) {
            // Registration is an attempt only. When the registry raises an ordinary Exception, the
            // class still gets the record by name further down. KeyboardInterrupt and SystemExit
            // do not derive from Exception and are thrown on from here.
            try {
                nb::list roots;
                roots.append(annotation);
                ctx.dataclass_registry.attr(members::add_dataclasses)(roots);
            } catch (nb::python_error& error) {
                if (!error.matches(PyExc_Exception)) throw;
            }
        }
        // The registry is asked a second time because the step above may have been skipped during
        // a note check, or may have failed.
        if (truth_of(ctx.dataclass_registry.attr(members::has_class_by_type)(annotation))) {
            return ctx.dataclass_registry.attr(members::make_object_type)(annotation, 0, false);
        }
        // A class that stayed unregistered is described by its bare `__name__`, which still gives
        // a note a name to write.
        return nb::object(make_type_info(type_names::Object, text_attr(annotation, "__name__")));
    }
    return std::nullopt;
}

// The return annotation of a host function, evaluated; nothing where it has
// none or it does not evaluate.
std::optional<nb::object> return_annotation(nb::handle function) {
    static const nb::handle get_annotations = process_lifetime_attr("inspect", "get_annotations");
    // Builtins, classes and None stop here. Only functions written in Python go on to have their
    // annotations read.
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    try {
        // With eval_str, annotations kept as strings, as under `from __future__ import
        // annotations`, become the objects that record_of_annotation compares by identity.
        // Evaluating them can raise, for instance a NameError for a name that exists only for type
        // checkers.
        nb::dict annotations =
            nb::cast<nb::dict>(get_annotations(function, nb::arg("eval_str") = true));
        // A missing annotation gives nothing, whereas `-> None` gives the object None. Callers see
        // the difference: annotated_value_count tests for presence, and record_of_annotation finds
        // no record for None.
        if (!annotations.contains("return")) return std::nullopt;
        return nb::object(annotations["return"]);
    } catch (nb::python_error&) {
        return std::nullopt;
    }
}

// The type of a value of the host: a module's constant, or a member of an
// enum (`Grade.HIGH`), which compiles as a constant of its enum.
std::optional<nb::object> type_of_value(nb::handle value) {
    if (PyBool_Check(value.ptr())) return scalar(type_names::Bool);
    // The exact checks matter for enums: a member of an IntEnum is an int by inheritance, but
    // fails CheckExact and so reaches the Enum test below instead of being typed Int.
    if (PyLong_CheckExact(value.ptr())) return scalar(type_names::Int);
    if (PyFloat_CheckExact(value.ptr())) return scalar(type_names::Float);
    static const nb::handle enum_base = process_lifetime_attr("enum", "Enum");
    if (nb::isinstance(value, enum_base)) {
        return nb::object(make_type_info(type_names::Enum, text_attr(value.type(), "__name__")));
    }
    return std::nullopt;
}

// The type of `min(...)` or `max(...)` of numbers, or of one list of them:
// Float where any is a Float.
std::optional<nb::object> extreme_type(nb::list arguments, const ControlFlowContext& ctx,
                                       const BoundTypes& bound) {
    // A single argument is the sequence to walk, so its element type is the answer:
    // `max(range(n))` is Int. A lone number has no element type and gives nothing.
    if (nb::len(arguments) == 1) {
        std::optional<nb::object> element = known_element_type_of(arguments[0], ctx, bound);
        if (element && is_scalar_numeric(*element)) return element;
        return std::nullopt;
    }
    // With several arguments each must be a known number, and one Float decides the result:
    // `max(1, 2.5, n)` with an Int `n` gives Float. One unknown argument makes the result unknown,
    // since it might have been the Float.
    bool any_float = false;
    for (nb::handle argument : arguments) {
        std::optional<nb::object> type = known_type_of(argument, ctx, bound);
        if (!type || !is_scalar_numeric(*type)) return std::nullopt;
        any_float = any_float || is_scalar_float(*type);
    }
    return scalar(any_float ? type_names::Float : type_names::Int);
}

// Types a call from its callee alone, or from the arguments where a builtin's result follows them.
// The callee is compared by identity with the host's builtins first, then with the functions of
// `math`, then taken as a class, and last read for its return annotation. The specific cases have
// to stay ahead of the general ones.
std::optional<nb::object> call_type(nb::handle node, const ControlFlowContext& ctx,
                                    const BoundTypes& bound) {
    nb::object callee = callee_object(node.attr(ast_fields::func), ctx, bound);
    if (callee.is_none()) return std::nullopt;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    nb::list arguments(node.attr(ast_fields::args));
    // A keyword can change what a call gives, and no rule below looks at keywords, so `max(xs,
    // key=f)` and `f(x=1)` alike stay unknown.
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) return std::nullopt;
    if (callee.is(builtins["float"])) return scalar(type_names::Float);
    if (callee.is(builtins["int"]) || callee.is(builtins["len"])) return scalar(type_names::Int);
    if (callee.is(builtins["bool"])) return scalar(type_names::Bool);
    // Only the form with one argument always rounds to an int. `round(x, 2)` matches none of the
    // tests that follow and ends as unknown.
    if (callee.is(builtins["round"]) && nb::len(arguments) == 1) return scalar(type_names::Int);
    if (callee.is(builtins["abs"]) && nb::len(arguments) == 1) {
        std::optional<nb::object> argument = known_type_of(arguments[0], ctx, bound);
        if (argument && is_scalar_numeric(*argument)) return argument;
        return std::nullopt;
    }
    if (callee.is(builtins["min"]) || callee.is(builtins["max"])) {
        if (nb::len(arguments) == 0) return std::nullopt;
        return extreme_type(arguments, ctx, bound);
    }
    // A sum over a range or a list of Ints is Int, and over Floats Float. The form with a start
    // value, `sum(xs, 0.0)`, is left unknown, as the start could change the type.
    if (callee.is(builtins["sum"]) && nb::len(arguments) == 1) {
        std::optional<nb::object> element = known_element_type_of(arguments[0], ctx, bound);
        if (element && is_scalar_numeric(*element)) {
            return scalar(is_scalar_float(*element) ? type_names::Float : type_names::Int);
        }
        return std::nullopt;
    }
    // The functions of `math` that Velquin compiles give floats, but for
    // floor and ceil.
    static const nb::handle math_floor = process_lifetime_attr("math", "floor");
    static const nb::handle math_ceil = process_lifetime_attr("math", "ceil");
    static const nb::handle math_sqrt = process_lifetime_attr("math", "sqrt");
    // These two come before the test on the module below, which would match them as well and call
    // them Float.
    if (callee.is(math_floor) || callee.is(math_ceil)) return scalar(type_names::Int);
    if (PyCFunction_Check(callee.ptr())) {
        std::optional<nb::object> module = optional_attr(callee, "__self__");
        // The `__self__` of a C function of a module is that module. Comparing it with the one of
        // `math.sqrt` accepts `math.sin` and turns away `round`, whose `__self__` is the
        // `builtins` module.
        if (module && module->is(nb::handle(math_sqrt).attr("__self__"))) {
            return scalar(type_names::Float);
        }
    }
    // Calling a class gives an instance of it, so the class stands as its own annotation:
    // `Berth(3)` has the record that `-> Berth` would have.
    if (PyType_Check(callee.ptr())) return record_of_annotation(callee, ctx);
    std::optional<nb::object> annotation = return_annotation(callee);
    if (!annotation) return std::nullopt;
    // A function annotated `tuple[int, float]` gets no single record here. known_value_types_of
    // reads such an annotation part by part.
    return record_of_annotation(*annotation, ctx);
}

// Types both operands first and then lets the operator decide. The order of the tests carries the
// rules: lists are joined before numbers are required, a power is settled before the general Float
// rule, and what reaches the last test has two operands that are not Float.
std::optional<nb::object> arithmetic_type(nb::handle node, const ControlFlowContext& ctx,
                                          const BoundTypes& bound) {
    std::optional<nb::object> left = known_type_of(node.attr(ast_fields::left), ctx, bound);
    std::optional<nb::object> right = known_type_of(node.attr(ast_fields::right), ctx, bound);
    nb::object op = node.attr(ast_fields::op);
    // Two lists of one type joined by `+`.
    if (left && right && is_list(*left) && is_list(*right) && is_ast(op, AstKind::Add)) {
        // The texts are compared, not the records, and the left one must exist, because two absent
        // texts would compare equal. `list[int] + list[float]` stays unknown.
        std::optional<std::string> written = annotation_text(*left);
        if (written && written == annotation_text(*right)) return left;
        return std::nullopt;
    }
    if (!left || !right || !is_scalar_numeric(*left) || !is_scalar_numeric(*right)) {
        return std::nullopt;
    }
    if (is_ast(op, AstKind::Pow)) {
        // An int to a power that is a whole number of 0 or more is an int;
        // a float's power a float.
        if (is_scalar_float(*left) || is_scalar_float(*right)) return scalar(type_names::Float);
        // The exponent's value matters, not just its type: `2 ** 3` is the int 8, but `2 ** -1` is
        // 0.5. An exponent that is no literal could be either, so the result is unknown.
        std::optional<ExtractedConstant> exponent =
            extract_constant_from_ast(node.attr(ast_fields::right));
        if (exponent && exponent->kind == DefaultKind::int_literal &&
            integer_of(exponent->value) >= 0) {
            return scalar(type_names::Int);
        }
        return std::nullopt;
    }
    // True division gives a float even for two ints: `7 / 2` is 3.5, while `7 // 2` is 3 and falls
    // to the Int case below. `7 // 2.0` is Float through its right operand.
    if (is_ast(op, AstKind::Div) || is_scalar_float(*left) || is_scalar_float(*right)) {
        return scalar(type_names::Float);
    }
    if (is_ast(op, AstKind::Add) || is_ast(op, AstKind::Sub) || is_ast(op, AstKind::Mult) ||
        is_ast(op, AstKind::FloorDiv) || is_ast(op, AstKind::Mod)) {
        return scalar(type_names::Int);
    }
    // Other operators, such as shifts and bitwise ones, have no rule here.
    return std::nullopt;
}

}  // namespace

// The recursive heart of these helpers: each kind of node asks for the types of its parts, and one
// unknown part usually makes the whole unknown. `bound` is passed down unchanged through every
// step, so a loop variable deep inside an expression is still found. The single try around the
// body turns an exception from any helper into an unknown type.
std::optional<nb::object> known_type_of(nb::handle node, const ControlFlowContext& ctx,
                                        const BoundTypes& bound) {
    try {
        if (is_ast(node, AstKind::Constant)) {
            nb::object value = node.attr(ast_fields::value);
            if (PyBool_Check(value.ptr())) return scalar(type_names::Bool);
            if (PyLong_CheckExact(value.ptr())) return scalar(type_names::Int);
            if (PyFloat_CheckExact(value.ptr())) return scalar(type_names::Float);
            return std::nullopt;
        }
        if (is_ast(node, AstKind::Name)) {
            const std::string name = text_of(node.attr(ast_fields::id));
            // The search runs from the innermost scope outwards: the note's own names, then the
            // function's variables, its parameters, and last the module. Another order would give
            // a hidden name's type.
            if (auto found = bound.find(name); found != bound.end()) return found->second;
            if (std::optional<VariableBinding> binding = ctx.lookup_variable(name)) {
                return ctx.temp_type(binding->temp_index);
            }
            if (!ctx.param_name_to_temp.is_none() &&
                nb::cast<nb::dict>(ctx.param_name_to_temp).contains(name.c_str())) {
                return ctx.temp_type(integer_of(ctx.param_name_to_temp[name.c_str()]));
            }
            // A constant of the module.
            return type_of_value(try_resolve_name_to_object(name, ctx));
        }
        if (is_ast(node, AstKind::Attribute)) {
            // A constant read through a module (`math.pi`).
            if (std::optional<QualifiedName> dotted = extract_qualified_name(node)) {
                // Only a base name that is not bound, a variable or a parameter may be read from
                // the module. Such a name is settled here for good, even when its value has no
                // type. For any other, `b.length` goes on to the type of `b` below.
                if (!ctx.lookup_variable(dotted->base_name) && !bound.contains(dotted->base_name) &&
                    (ctx.param_name_to_temp.is_none() ||
                     !nb::cast<nb::dict>(ctx.param_name_to_temp)
                          .contains(dotted->base_name.c_str()))) {
                    return type_of_value(try_resolve_name_to_object(dotted->qualified_name, ctx));
                }
            }
            std::optional<nb::object> owner = known_type_of(node.attr(ast_fields::value), ctx, bound);
            // A member's value, which an enum numbers with ints.
            if (owner && is_scalar_enum(*owner) &&
                text_of(node.attr(ast_fields::attr)) == "value") {
                return scalar(type_names::Int);
            }
            if (!owner || !is_scalar_object(*owner) || !is_user_defined_object(*owner)) {
                return std::nullopt;
            }
            return field_slot(ctx.dataclass_registry,
                              host_text(optional_str(*owner, keys::instance_type, "")),
                              node.attr(ast_fields::attr))
                .type;
        }
        if (is_ast(node, AstKind::Subscript)) {
            // The subscripted value may be an array or a list despite the variable's name. Arrays
            // are told apart first, as their index may have several parts.
            std::optional<nb::object> list = known_type_of(node.attr(ast_fields::value), ctx, bound);
            if (list && is_scalar_ndarray(*list)) {
                // An element of an array read at an index per dimension
                // (`a[k]`, `grid[i, j]`); a row or a slice has no type that
                // an annotation names.
                nb::list indices = ndarray_index_nodes(node);
                for (nb::handle index : indices) {
                    if (is_ast(index, AstKind::Slice)) return std::nullopt;
                }
                // For a `grid` of rank 2, `grid[i, j]` has two indices and is an element, while
                // `grid[i]` has one, is a row and stays unknown.
                if (static_cast<std::int64_t>(nb::len(indices)) != ndarray_rank(*list)) {
                    return std::nullopt;
                }
                return nb::object(ndarray_index_result_type(*list, nb::len(indices)));
            }
            if (!list || !is_list(*list)) return std::nullopt;
            // A part of a list is a new list of its elements.
            if (is_ast(node.attr(ast_fields::slice), AstKind::Slice)) {
                // A slice keeps the nesting: `xs[1:3]` of a `list[list[int]]` is again
                // `list[list[int]]`, whereas `xs[1]` is `list[int]`.
                return nb::object(list_type_of_element(element_type_of_list(*list)));
            }
            return nb::object(element_type_of_list(*list));
        }
        if (is_ast(node, AstKind::BinOp)) return arithmetic_type(node, ctx, bound);
        if (is_ast(node, AstKind::UnaryOp)) {
            nb::object op = node.attr(ast_fields::op);
            // `not` gives a Bool whatever its operand, so the operand's type is not asked for and
            // may be unknown.
            if (is_ast(op, AstKind::Not)) return scalar(type_names::Bool);
            std::optional<nb::object> operand =
                known_type_of(node.attr(ast_fields::operand), ctx, bound);
            if (!operand || !is_scalar_numeric(*operand)) return std::nullopt;
            // A new record is made from the operand's kind instead of passing the operand's own
            // on, so the result is plainly Int or Float.
            return is_scalar_float(*operand) ? scalar(type_names::Float) : scalar(type_names::Int);
        }
        if (is_ast(node, AstKind::Compare)) return scalar(type_names::Bool);
        if (is_ast(node, AstKind::IfExp)) {
            std::optional<nb::object> body = known_type_of(node.attr(ast_fields::body), ctx, bound);
            std::optional<nb::object> orelse =
                known_type_of(node.attr(ast_fields::orelse), ctx, bound);
            if (body && orelse && annotation_text(*body) == annotation_text(*orelse)) return body;
            // An int and a float branch meet in a float, as the compiled
            // conditional holds either.
            if (body && orelse && is_scalar_numeric(*body) && is_scalar_numeric(*orelse) &&
                !is_scalar_bool(*body) && !is_scalar_bool(*orelse)) {
                return scalar(type_names::Float);
            }
            return std::nullopt;
        }
        if (is_ast(node, AstKind::Call)) return call_type(node, ctx, bound);
        if (is_ast(node, AstKind::List)) {
            // A display of elements of one type that an annotation names.
            std::optional<nb::object> element;
            // The first element sets the type and each later one must have the same text: `[1, 2]`
            // is `list[int]`, but `[1, 2.5]` is unknown here. The texts also keep out elements
            // that no annotation can name.
            for (nb::handle each : node.attr(ast_fields::elts)) {
                std::optional<nb::object> type = known_type_of(each, ctx, bound);
                std::optional<std::string> written = type ? annotation_text(*type) : std::nullopt;
                if (!written || (element && annotation_text(*element) != written)) {
                    return std::nullopt;
                }
                if (!element) element = type;
            }
            // An empty display has no element to take a type from.
            if (!element) return std::nullopt;
            return nb::object(list_type_of_element(*element));
        }
    } catch (std::exception&) {
        // What the compiler would refuse, the note does not know.
    }
    return std::nullopt;
}

std::optional<nb::object> known_element_type_of(nb::handle node, const ControlFlowContext& ctx,
                                                const BoundTypes& bound) {
    // A range is no list to known_type_of, so it has to be recognized before the node is typed.
    if (is_range_call(node).is_range) return scalar(type_names::Int);
    std::optional<nb::object> list = known_type_of(node, ctx, bound);
    if (!list || !is_list(*list)) return std::nullopt;
    return nb::object(element_type_of_list(*list));
}

// Builds the text from the inside out: the base name comes from the runtime type, and `list_level`
// then says how many times it is wrapped.
std::optional<std::string> annotation_text(nb::handle type_info) {
    if (optional_bool(type_info, keys::eo_can_be_none, false)) return std::nullopt;
    const std::string runtime = required_str(type_info, keys::eo_runtime_type);
    std::string base;
    if (runtime == type_names::Int) {
        base = "int";
    } else if (runtime == type_names::Float) {
        base = "float";
    } else if (runtime == type_names::Bool) {
        base = "bool";
    } else if (runtime == type_names::Object || runtime == type_names::Enum) {
        std::string instance = optional_str(type_info, keys::instance_type, "");
        if (!is_user_class_name(instance)) return std::nullopt;
        // Only the part after the last dot is kept, so `yard.Berth` becomes `Berth`. A name
        // without a dot is used whole.
        base = instance.substr(instance.rfind('.') == std::string::npos ? 0
                                                                        : instance.rfind('.') + 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t level = optional_int(type_info, keys::list_level, 0);
    std::string text;
    // A base of `Berth` at level 2 gives `list[list[Berth]]`, and level 0, the default, leaves the
    // base bare.
    for (std::int64_t i = 0; i < level; ++i) text += "list[";
    text += base;
    for (std::int64_t i = 0; i < level; ++i) text += "]";
    return text;
}

namespace {

// Counts from the annotation without needing a type record for any part, so `tuple[A, B]` counts 2
// even where known_value_types_of cannot type `A`. May raise; returned_value_count wraps it.
std::optional<std::size_t> annotated_value_count(nb::handle callee, const ControlFlowContext& ctx,
                                                 const BoundTypes& bound) {
    nb::object function = callee_object(callee, ctx, bound);
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    // These builtins are not Python functions and would fail the check below, so they are named
    // here. Other builtins, such as `max`, give no count.
    if (function.is(builtins["abs"]) || function.is(builtins["len"]) ||
        function.is(builtins["float"]) || function.is(builtins["int"])) {
        return 1;
    }
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    std::optional<nb::object> annotation = return_annotation(function);
    // A function that is found but has no usable annotation counts as giving one value, unlike a
    // callee that is not found, which gives nothing.
    if (!annotation) return 1;
    static const nb::handle get_origin = process_lifetime_attr("typing", "get_origin");
    static const nb::handle get_args = process_lifetime_attr("typing", "get_args");
    if (!get_origin(*annotation).is(builtins["tuple"])) return 1;
    // `tuple[int, float]` has two arguments and so counts 2.
    return nb::len(get_args(*annotation));
}

}  // namespace

// Tries the annotation of a called function first, since known_type_of has one record to give and
// cannot describe several values. Everything else, calls with a single value included, goes on to
// known_type_of and comes back as a vector of one.
std::optional<std::vector<nb::object>> known_value_types_of(nb::handle node,
                                                            const ControlFlowContext& ctx,
                                                            const BoundTypes& bound) {
    try {
        if (is_ast(node, AstKind::Call)) {
            nb::object callee = callee_object(node.attr(ast_fields::func), ctx, bound);
            if (PyFunction_Check(callee.ptr())) {
                std::optional<nb::object> annotation = return_annotation(callee);
                static const nb::handle get_origin = process_lifetime_attr("typing", "get_origin");
                static const nb::handle get_args = process_lifetime_attr("typing", "get_args");
                static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
                if (annotation && get_origin(*annotation).is(builtins["tuple"])) {
                    std::vector<nb::object> types;
                    for (nb::handle part : get_args(*annotation)) {
                        std::optional<nb::object> type = record_of_annotation(part, ctx);
                        // The records are matched to values by position, so a part without a
                        // record voids the whole answer; leaving it out would shift the later
                        // ones.
                        if (!type) return std::nullopt;
                        types.push_back(*type);
                    }
                    return types;
                }
            }
        }
    } catch (std::exception&) {
        return std::nullopt;
    }
    std::optional<nb::object> type = known_type_of(node, ctx, bound);
    if (!type) return std::nullopt;
    return std::vector<nb::object>{*type};
}

std::optional<std::size_t> returned_value_count(nb::handle callee, const ControlFlowContext& ctx,
                                                const BoundTypes& bound) {
    try {
        return annotated_value_count(callee, ctx, bound);
    } catch (std::exception&) {
        // An exception and an unknown callee look the same to the caller: no count.
        return std::nullopt;
    }
}

}  // namespace tarnivex::interpreter
