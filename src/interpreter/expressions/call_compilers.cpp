// Function, constructor and method calls.
#include "interpreter/expressions/call_compilers.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interpreter/argument_binder.hpp"
#include "interpreter/builtin_methods_registry.hpp"
#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/call_builtin_methods.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_generator_choice.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_list_methods.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/statements/if_statement.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"
#include "interpreter/type_mangling.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The call's arguments bound to `params`: one temporary per parameter, with
// the binder's errors located at the call (a missing argument with
// `missing_note`'s note).
TempList bind_call_arguments(const ParamSpecs& params, const CallArguments& arguments,
                             nb::handle node, const CompileExpr& compile_expr,
                             ControlFlowContext& ctx, const SourceContext& where,
                             const MissingArgumentNote& missing_note = {},
                             const CoerceValue& coerce = {}) {
    // The binder gets the argument nodes uncompiled, together with `compile_expr`. Until this
    // point a caller may still check or replace the nodes, which is what the world gates rely on.
    return bind_arguments(params, arguments.positional_nodes, arguments.keyword_nodes, compile_expr,
                          ctx, where, coerce, node, missing_note);
}

// The coercion of the arguments of a call of a generated equality or hash
// function. Those functions only read the lists that their parameters hold
// (the length, the elements, calls of other generated functions on these)
// and keep them nowhere, so a list parameter takes a const list of its type
// as it is, as it does where `==`, `!=` and `deep_hash()` hand it their
// operands unconverted: the list fields of a const class, `ConstList` fields
// and the lists inside either are const.
std::int64_t coerce_generated_function_argument(std::int64_t temp, nb::handle expected,
                                                ControlFlowContext& ctx, nb::handle error_node,
                                                DeferredText context_name) {
    nb::object actual = operand_type(temp, ctx);
    // Only one combination skips the coercion: a parameter not marked const, an argument marked
    // const, and list types that match exactly. The same temporary is then passed on. A const list
    // with another element type fails the last test and goes through the ordinary coercion, as do
    // scalars and lists that are not const.
    if (is_list(expected) && !optional_bool(expected, keys::is_const, false) &&
        optional_bool(actual, keys::is_const, false) && types_match_exactly(actual, expected)) {
        return temp;
    }
    return handle_typemismatch_if_needed(temp, expected, ctx, error_node, context_name);
}

// The world gate of a constructor, run on the parsed arguments before any of
// them is compiled: top-level `clone(x)` arguments become `x`, then every
// argument must be allowed to cross.
FusedArguments pass_world_gate(const ParamSpecs& params, const CallArguments& arguments,
                               std::string_view target_desc, nb::handle node,
                               ControlFlowContext& ctx) {
    const ArgumentsGivenTwice given_twice(params, arguments.positional_nodes,
                                          arguments.keyword_nodes);
    return given_twice.noted(node, ctx, [&] {
        // The fusion changes the host list and dict in place. `arguments` is const, but it only
        // holds references to those objects, so the caller binds the replaced nodes afterwards
        // without getting them back from here. The boundary check has to follow, because it reads
        // which parameters lost a `clone()` and which node each parameter ended up with.
        FusedArguments fused = fuse_world_clone_args(params, arguments.positional_nodes,
                                                     arguments.keyword_nodes, ctx);
        check_world_boundary_args(params, fused.cloned, fused.node_by_param, ctx, target_desc);
        return fused;
    });
}

// The note on more positional arguments than a constructor takes, where
// the class has keyword-only fields (`keyword_only`), and on a keyword-only
// field's missing argument: a position never binds them. Empty where there
// are none.
std::string keyword_only_fields_note(std::string_view class_name,
                                     const std::vector<std::string>& keyword_only) {
    if (keyword_only.empty()) return "";
    // The wording follows the number of names: one gives "is a keyword-only field" and "pass it",
    // two give "are keyword-only fields" and "pass them". The example at the end uses the first
    // name, which exists because an empty list has returned already.
    return std::format(
        "{} {} keyword-only field{} of '{}', which no position binds: pass {} by name, as "
        "'{}=...'.",
        format_allowed_keyword_names(keyword_only), keyword_only.size() == 1 ? "is a" : "are",
        keyword_only.size() == 1 ? "" : "s", class_name, keyword_only.size() == 1 ? "it" : "them",
        keyword_only.front());
}

// The values bound to a constructor's parameters (`params`, in the order of
// the class's `__init__`), in the order of the class's fields, which NEW
// takes: the same order where no field is keyword-only.
TempList in_field_order(nb::handle dataclass_type, const ParamSpecs& params, const TempList& bound,
                        const ControlFlowContext& ctx) {
    if (std::ranges::none_of(params, &ParamSpec::keyword_only)) return bound;
    nb::object index = ctx.dataclass_registry.attr(members::get_class_index_by_type)(dataclass_type);
    nb::object field_names = ctx.dataclass_registry.attr(members::_class_field_names)[index];
    // Maps each field name to its index in the class. With fields a, b, c of which b is
    // keyword-only, `__init__` takes a, c, b. Values bound as {10, 12, 11} are then stored at
    // indices 0, 2 and 1, which gives {10, 11, 12} for NEW.
    std::map<std::string, std::size_t> position_of;
    for (nb::handle field_name : field_names) {
        // The size is read before the insertion, so the first field gets 0, the second 1 and so
        // on.
        position_of.emplace(text_of(field_name), position_of.size());
    }
    TempList values(bound.size());
    for (std::size_t i = 0; i < params.size() && i < bound.size(); ++i) {
        // `at` throws for a parameter that is no field of the class, where `[]` would add the name
        // with index 0 and overwrite the first field's value.
        values[position_of.at(params[i].name)] = bound[i];
    }
    return values;
}

bool has_function(const ControlFlowContext& ctx, std::string_view name) {
    return ctx.functions().has_function(name);
}

// Holds a value for a method or function with union-typed parameters. Its concrete variants are
// registered under mangled names, so callers ask for the template under the plain name before they
// conclude that a name is unknown.
std::optional<nb::object> overload_template(const ControlFlowContext& ctx, std::string_view name) {
    return ctx.functions().get_template(host_text(name));
}

bool is_world_class(const ControlFlowContext& ctx, std::string_view class_name) {
    return truth_of(ctx.dataclass_registry.attr(members::is_world_class)(host_text(class_name)));
}

// The arguments of a call of the registered function `function_name`, whose
// parameters are `params`: parsed, with surplus positional arguments refused
// before anything is compiled.
CallArguments function_call_arguments(const ParamSpecs& params, std::string_view function_name,
                                      nb::handle node, const SourceContext& where) {
    auto target_name = [&] { return std::format("Function '{}'", function_name); };
    CallArguments arguments = parse_call_arguments(node, where, target_name);
    refuse_surplus_positional_arguments(params.size(), arguments.positional_nodes, target_name,
                                        node, where);
    return arguments;
}

// Where the receiver of a method called through its class is written: the
// first positional argument, or the keyword of the first parameter; nothing
// when it is missing, which the binder refuses.
struct ReceiverSlot {
    // The node is kept uncompiled, because the kind of a world call is decided from how the
    // receiver is written.
    nb::object node;
    // False only when the call has no positional arguments at all, since a positional one is taken
    // first. It decides whether the other positional arguments start at index 1 or at 0.
    bool positional = true;
};
std::optional<ReceiverSlot> receiver_slot(const ParamSpecs& params,
                                          const CallArguments& arguments) {
    if (nb::len(arguments.positional_nodes) != 0) {
        return ReceiverSlot{arguments.positional_nodes[0], true};
    }
    // `front()` below needs at least one parameter.
    if (params.empty()) return std::nullopt;
    if (std::optional<nb::object> node =
            find_entry(arguments.keyword_nodes, host_text(params.front().name))) {
        return ReceiverSlot{*node, false};
    }
    return std::nullopt;
}

// The dict test comes first because the key lookup is meant for type records; a declared type of
// another kind counts as no union.
bool is_union_parameter(nb::handle declared) {
    return PyDict_Check(declared.ptr()) &&
           optional_str(declared, keys::eo_runtime_type, "") == type_names::Union;
}

// A method call on a receiver that may be None: plain Python finds no method
// on None and fails there, before any argument is evaluated, whatever the
// method is (ordinary, static or class) and whatever its body reads. The run
// stops at the same place with the error that plain Python raises; past the
// test the receiver is known to hold an object.
void trap_none_receiver(std::int64_t obj_temp, std::string_view method_name,
                        ControlFlowContext& ctx) {
    // A receiver already known to hold an object costs no test and no extra blocks.
    if (!ctx.may_hold_none(obj_temp)) return;
    LabelGenerator& labels = ctx.labels();
    std::string trap_label = labels.next_basic_block_label();
    std::string checked_label = labels.next_basic_block_label();
    std::int64_t none = ctx.new_temp(special_object_type(ctx, type_names::NoneType));
    ctx.emit(Op::LOAD_NONE_REF, {none});
    std::int64_t holds_object = ctx.new_temp(make_type_info(type_names::Bool));
    ctx.emit(Op::ISNOT, {obj_temp, none, holds_object});
    // A receiver that holds an object makes ISNOT true and jumps to the checked block. None makes
    // it false, and control falls into the trap block, which has to be the block started next for
    // this to work.
    ctx.add_conditional_jump(Op::JUMP_IF_TRUE, holds_object, checked_label);
    ctx.start_block(trap_label);
    ctx.emit(Op::TRAP, {ctx.constants().register_string(
                           std::format("'NoneType' object has no attribute '{}'", method_name))});
    ctx.start_block(checked_label);
    // The fact is recorded only once the checked block is open, because it holds there and not in
    // the trap block.
    ctx.path_facts.learn_holds_object(obj_temp);
}

// A static or class method called on an object: read through the object, it
// is the function its class holds, called with the arguments written, as a
// call through the class is. The receiver has been evaluated, as plain Python
// evaluates it, and is not passed.
TempList compile_receiverless_method_call(nb::handle node, const std::string& qualified_name,
                                          std::string_view instance_type,
                                          const CompileExpr& compile_expr,
                                          ControlFlowContext& ctx) {
    // The lookups below read the function registry, so the method must have had its chance to be
    // registered first. The union test then precedes the plain lookup, so that a method with
    // union-typed parameters is refused with its reason and not as an unknown name.
    resolve_method_on_demand(qualified_name, ctx);
    if (std::optional<std::string> note =
            union_overload_note(qualified_name, UnionCallee::static_method, node, ctx)) {
        ctx.refuse_at(node, std::format("Cannot call '{}'", qualified_name), *note);
    }
    if (!has_function(ctx, qualified_name)) {
        ctx.refuse_at(node, std::format("Unknown method '{}'. Method not found on class '{}'",
                                        qualified_name, instance_type));
    }
    return compile_function_call(node, qualified_name, compile_expr, ctx);
}

// The note on a method called on an enum member, where the member's enum
// class defines it as a plain method: the method becomes a function of the
// module that takes the member first. Nothing for any other name, which no
// rewrite of the call would make work.
std::optional<std::string> enum_method_note(nb::handle node, std::string_view enum_name,
                                            const std::string& method_name,
                                            const ControlFlowContext& ctx) {
    // The registry is held as a host object that may be of another type, and the cast below would
    // throw for that. Without it there is simply no note.
    if (!nb::isinstance<EnumRegistry>(ctx.enum_registry)) return std::nullopt;
    const auto& enums = nb::cast<const EnumRegistry&>(ctx.enum_registry);
    nb::object enum_class;
    for (nb::handle registered : enums.registered_enums()) {
        if (text_attr(registered, "__name__") == enum_name) enum_class = nb::borrow(registered);
    }
    if (!enum_class.is_valid()) return std::nullopt;
    std::optional<ClassAttribute> method = find_class_attribute(enum_class, method_name.c_str());
    // Only a plain Python function qualifies. The advice turns the member into the first
    // parameter, which does not fit a static method, a class method or a property.
    if (!method || !PyFunction_Check(method->value.ptr())) return std::nullopt;

    // For `c.label(2)` the note advises a module function `label` called as `label(c, 2)`: the
    // receiver's text goes in front of the call's own arguments.
    return std::format(
        "Methods of an enum are not compiled: write '{}' as a function of the module that takes "
        "the member as its first parameter, and call it with '{}' as its first argument, before "
        "the call's own.",
        method_name,
        NoteRewrite(ctx, node).written(node.attr(ast_fields::func).attr(ast_fields::value)));
}

}  // namespace

// Builds the explanation for a callee that cannot be called because of its union-typed parameters.
// It answers nothing when the name has no template or no variants, so callers can ask for any name
// and go on when the answer is empty. `callee` says how the call was written, and with that which
// way out the note offers.
std::optional<std::string> union_overload_note(std::string_view name, UnionCallee callee,
                                               nb::handle node, const ControlFlowContext& ctx) {
    const FunctionRegistry& functions = ctx.functions();
    nb::str base_name = host_text(name);
    std::optional<nb::object> template_ = functions.get_template(base_name);
    nb::list variants = functions.variants_of(base_name);
    if (!template_ || nb::len(variants) == 0) return std::nullopt;
    // The type records of the template carry the unions, while the parameter names are read from a
    // variant. Variants differ in types and not in names, so the first one serves; the test above
    // makes sure that it exists.
    nb::object param_names = functions.get(FunctionRegistry::Column::param_names, variants[0]);
    std::string unions;
    std::size_t count = 0;
    std::size_t position = 0;
    // Pairs types and names by position. Inputs {C, Union, Int, Union} with names {self, x, n, y}
    // give "'x', 'y'" and a count of 2, hence the plural wording. `position` advances for the
    // other parameters too; otherwise the names after them would be shifted.
    for (nb::handle input : nb::iter(required(*template_, keys::inputs))) {
        if (is_union_parameter(input) && position < nb::len(param_names)) {
            if (count++ != 0) unions += ", ";
            unions += std::format("'{}'", text_of(param_names[position]));
        }
        ++position;
    }
    const std::string_view has = count == 1 ? "a union-typed parameter" : "union-typed parameters";
    switch (callee) {
        case UnionCallee::function:
            return std::format(
                "'{0}' has {1} ({2}), and union-typed parameters make overloads only for methods "
                "of a class, not for functions, so '{0}' cannot be called. Write one function for "
                "each type of the union, or make '{0}' a method of a class.",
                name, has, unions);
        case UnionCallee::static_method:
            return std::format(
                "'{0}' has {1} ({2}), and union-typed parameters make overloads only for methods "
                "called on an object, not for static or class methods, so '{0}' cannot be "
                "called. Write one method for each type of the union, or make '{0}' a method "
                "that takes its object first and call it on an object.",
                name, has, unions);
        case UnionCallee::method_through_class: {
            // Takes the text after the last point: "C.m" gives "m". For a name without a point
            // `rfind` returns `npos`, adding 1 wraps to 0, and the whole name is kept.
            const std::string_view method_name = name.substr(name.rfind('.') + 1);
            // When the call can be rewritten as a method call on its first argument, the note ends
            // with that exact text; otherwise it ends with a description in words.
            std::optional<std::string> method_call =
                method_call_on_first_argument(node, method_name, param_names, ctx);
            return std::format(
                "'{0}' has {1} ({2}), and an overload of a method is chosen only where it is "
                "called on an object, so '{0}' cannot be called through its class. Call it on "
                "the object instead{3}",
                name, has, unions,
                method_call ? std::format(": {}.", *method_call)
                            : ", the call's first argument, with the others.");
        }
    }
    return std::nullopt;
}

// Calls a function that is already registered under `function_name`, since its parameters are read
// from the registry by that name. The shape of the call is checked before any argument is
// compiled, the binder yields one temporary per parameter, and the call instruction yields the
// result temporaries. Static and class methods called on an object end here too, with nothing
// added for the receiver.
TempList compile_function_call(nb::handle node, std::string_view function_name,
                               const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    ParamSpecs params = build_function_param_specs(function_name, ctx.functions()).params;
    const SourceContext where = ctx.source_context();
    CallArguments arguments = function_call_arguments(params, function_name, node, where);
    // Generated equality and hash functions get the coercion that lets const lists through. Any
    // other function gets an empty one, which leaves the binder's own coercion in force, so a
    // const list cannot slip into a function that might change it.
    const bool generated = is_generated_function(
        ctx.functions().get(FunctionRegistry::Column::function_object, host_text(function_name)),
        ctx.dataclass_registry);
    TempList arg_temps = bind_call_arguments(
        params, arguments, node, compile_expr, ctx, where, {},
        generated ? CoerceValue(coerce_generated_function_argument) : CoerceValue());
    return generate_call_instruction(function_name, arg_temps, node, ctx);
}

// Compiles a construction in an order that matters: surplus arguments are refused and the world
// gate is run on the nodes, then the arguments are compiled and bound, NEW is emitted, and only
// then is the crossing into a world recorded, because that record needs the temporaries.
TempList compile_constructor_call(nb::handle node, nb::handle dataclass_type,
                                  const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    std::string class_name =
        text_of(ctx.dataclass_registry.attr(members::get_canonical_name)(dataclass_type));
    // The parameters in the order of the class's `__init__`, which binds the
    // arguments; NEW takes the values in field order.
    ParamSpecs params = build_dataclass_param_specs(dataclass_type, ctx.dataclass_registry);
    const SourceContext where = ctx.source_context();
    auto target_name = [&] { return std::format("Constructor '{}'", class_name); };
    CallArguments arguments = parse_call_arguments(node, where, target_name);
    std::vector<std::string> keyword_only;
    for (const ParamSpec& param : params) {
        if (param.keyword_only) keyword_only.push_back(param.name);
    }
    // A position can bind only the parameters that are not keyword-only: of three parameters with
    // one keyword-only, at most two positional arguments are accepted.
    refuse_surplus_positional_arguments(
        params.size() - keyword_only.size(), arguments.positional_nodes, target_name, node, where,
        [&] { return keyword_only_fields_note(class_name, keyword_only); });
    // Stays empty for a class that is no world class, and so also tells the end of the function
    // whether a crossing has to be recorded.
    std::optional<FusedArguments> fused;
    if (is_world_class(ctx, class_name)) {
        fused = pass_world_gate(params, arguments,
                                std::format("world constructor '{}'", class_name), node, ctx);
    }
    TempList arg_temps = bind_call_arguments(
        params, arguments, node, compile_expr, ctx, where, [&](const ParamSpec& param) {
            // This note is about one missing argument, so it names that field alone and not the
            // whole `keyword_only` list.
            return param.keyword_only ? keyword_only_fields_note(class_name, {param.name})
                                      : std::string();
        });
    // Only NEW gets the values in field order. `arg_temps` itself keeps the order of `params`,
    // because the crossing note below pairs the two by position; passing it the reordered values
    // would attach them to the wrong parameters.
    TempList result = generate_new_instruction(
        dataclass_type, in_field_order(dataclass_type, params, arg_temps, ctx), ctx);
    if (fused) note_world_boundary_crossing(class_name, false, params, *fused, arg_temps, ctx);
    return result;
}

// Sends a method call to the compiler for its receiver's recorded type, and the first match wins:
// lists, arrays, generators, then objects of user classes. Those go on through distribution
// producers, static and class methods, overloads and finally the ordinary call. The receiver is
// compiled once, before the arguments, as Python evaluates it, and each branch gets its temporary
// `obj_temp`; compiling the node again would run its effects twice.
TempList compile_method_call(nb::handle node, const CompileExpr& compile_expr,
                             ControlFlowContext& ctx) {
    nb::object callee = node.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Attribute)) {
        PyErr_SetString(PyExc_AssertionError, "Expected Attribute node");
        throw nb::python_error();
    }
    // The permission belongs to this call alone: calls nested in the
    // receiver or the arguments find it cleared.
    const bool world_call_allowed = ctx.world_call_allowed;
    ctx.world_call_allowed = false;

    nb::object receiver = callee.attr(ast_fields::value);
    TempList receiver_temps = compile_expr(receiver);
    if (receiver_temps.size() != 1) {
        ctx.refuse_at(receiver,
                      std::format("Method call requires single object value, but got {} value(s)",
                                  receiver_temps.size()));
    }
    const std::int64_t obj_temp = receiver_temps.front();
    std::optional<nb::object> found_type = ctx.temp_type(obj_temp);
    if (!found_type) ctx.refuse_at(receiver, "Cannot determine type of object for method call");
    nb::object obj_type = *found_type;
    const std::string method_name = text_of(callee.attr(ast_fields::attr));

    // Lists must be taken out before the next test, which refuses whatever is not a scalar object.
    if (is_list(obj_type)) {
        return compile_list_method_call(node, method_name, obj_temp, compile_expr, ctx);
    }
    if (!is_scalar_object(obj_type)) {
        const std::string message =
            std::format("Method call on {}, expected scalar Object (dataclass instance)",
                        format_type_info(obj_type));
        if (is_scalar_enum(obj_type)) {
            if (std::optional<std::string> note = enum_method_note(
                    node, optional_str(obj_type, keys::instance_type, ""), method_name, ctx)) {
                ctx.refuse_at(receiver, message, *note);
            }
        }
        ctx.refuse_at(receiver, message);
    }
    const std::string instance_type = optional_str(obj_type, keys::instance_type, "");

    // An array either returns or is refused in this block, so none reaches the class lookups
    // below, which expect a user class.
    if (instance_type == type_names::NDArray) {
        if (is_ndarray_reduction_method(method_name)) {
            return compile_ndarray_reduction_method_call(node, method_name, obj_temp, compile_expr,
                                                         ctx);
        }
        std::string supported;
        for (std::string_view reduction : ndarray_reduction_methods()) {
            if (!supported.empty()) supported += ", ";
            supported += reduction;
        }
        ctx.refuse_at(node,
                      std::format("Unknown or unsupported ndarray method '{}'. Supported reduction "
                                  "methods: {}",
                                  method_name, supported));
    }
    if (is_builtin_object_type(instance_type)) {
        // `choice` has a compiler of its own and is tested before the method table, which serves
        // the calls that can be described by a plain signature.
        if (method_name == "choice") {
            return compile_generator_choice_call(node, instance_type, obj_temp, compile_expr, ctx);
        }
        if (has_builtin_method(instance_type, method_name)) {
            return compile_builtin_method_call(node, instance_type, method_name, obj_temp,
                                               compile_expr, ctx);
        }
        ctx.refuse_at(node, std::format("Unknown method '{}' on built-in type '{}'", method_name,
                                        instance_type));
    }
    // Placed before the first branch that compiles arguments, so the None test runs ahead of them,
    // and before the static and class methods, which need it although they do not use the
    // receiver.
    trap_none_receiver(obj_temp, method_name, ctx);
    if (is_dist_producer_method(method_name)) {
        // An empty result means that this is no producer call after all, and the method is then
        // looked up like any other.
        if (std::optional<TempList> produced = try_compile_dist_producer_method_call(
                node, instance_type, method_name, obj_temp, compile_expr, ctx)) {
            return *produced;
        }
    }
    // The class of a user object (None for an object of a class the
    // registry does not know).
    const nb::object receiver_class =
        ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(instance_type));
    refuse_other_dist_method_call(node, instance_type, receiver_class, method_name, ctx);

    // A user method, unless the class has it from a library module.
    const std::string qualified_name = std::format("{}.{}", instance_type, method_name);
    // Only a name that is not registered is tested for coming from a library. The refusal returns
    // for a method that does not, and the call goes on to be resolved below.
    if (!has_function(ctx, qualified_name)) {
        if (std::optional<ClassAttribute> method =
                find_class_attribute(receiver_class, method_name.c_str())) {
            refuse_library_callee(node, qualified_name, method->value, ctx.source_context(), ctx);
        }
    }
    // Decided before the kind of world call: a static or class method gets no receiver, so this
    // call hands nothing to a world.
    if (is_static_or_class_method(receiver_class, method_name.c_str())) {
        return compile_receiverless_method_call(node, qualified_name, instance_type, compile_expr,
                                                ctx);
    }
    // Both kinds of world call count as `is_world_call`, but they part ways below. A self call is
    // emitted as CALL_SELF without a gate. An asynchronous one needs the permission saved at the
    // top, passes the gate and has its results recorded.
    const WorldCallKind world_call = world_call_kind(instance_type, receiver, ctx);
    const bool is_world_call = world_call != WorldCallKind::none;
    const bool sync_self_call = world_call == WorldCallKind::self_call;
    const bool asynchronous = world_call == WorldCallKind::asynchronous;
    if (asynchronous && !world_call_allowed) refuse_misplaced_world_call(ctx, node, qualified_name);
    resolve_method_on_demand(qualified_name, ctx);
    // Overloads are looked up before the plain name, because their variants are registered under
    // mangled names. `is_world_call` goes along, as that path refuses both kinds of world call.
    if (std::optional<nb::object> template_ = overload_template(ctx, qualified_name)) {
        return compile_overloaded_method_call(node, obj_temp, qualified_name, *template_,
                                              compile_expr, ctx, is_world_call);
    }
    if (!has_function(ctx, qualified_name)) {
        const std::string message = std::format(
            "Unknown method '{}'. Method not found on class '{}'", qualified_name, instance_type);
        if (std::optional<std::string> note = negated_implements_note(node, instance_type, ctx)) {
            ctx.refuse_at(node, message, *note);
        }
        ctx.refuse_at(node, message);
    }

    ParamSpecs params = build_function_param_specs(qualified_name, ctx.functions()).params;
    // Drops the receiver: {self, x, y} leaves {x, y}. The `min` keeps the start within the range
    // when the function has no parameters at all.
    ParamSpecs remaining_params(params.begin() + std::min<std::size_t>(1, params.size()),
                                params.end());
    const SourceContext where = ctx.source_context();
    auto target_name = [&] { return std::format("Method '{}'", qualified_name); };
    CallArguments arguments = parse_call_arguments(node, where, target_name);
    // With no parameter besides the receiver this test is skipped, and the branch below refuses
    // the call with a message that counts keyword arguments as well.
    if (!remaining_params.empty()) {
        refuse_surplus_positional_arguments(remaining_params.size(), arguments.positional_nodes,
                                            target_name, node, where);
    }
    std::optional<FusedArguments> fused;
    if (asynchronous) {
        const ArgumentsGivenTwice given_twice(remaining_params, arguments.positional_nodes,
                                              arguments.keyword_nodes);
        // The gate works on the nodes and may replace `clone(x)` by `x` in them, so it has to run
        // before the binder compiles them; afterwards the copy would already have been emitted.
        fused = given_twice.noted(node, ctx, [&] {
            return pass_world_call_gate(remaining_params, arguments.positional_nodes,
                                        arguments.keyword_nodes, qualified_name, node, ctx);
        });
    }

    // The receiver is put in front by hand, because the binder sees only the remaining parameters.
    TempList arg_temps{obj_temp};
    if (!remaining_params.empty()) {
        TempList bound =
            bind_call_arguments(remaining_params, arguments, node, compile_expr, ctx, where);
        arg_temps.insert(arg_temps.end(), bound.begin(), bound.end());
    } else if (std::size_t given =
                   nb::len(arguments.positional_nodes) + nb::len(arguments.keyword_nodes);
               given != 0) {
        ctx.refuse_at(node,
                      std::format("Method '{}' takes no arguments beyond self, but {} were given",
                                  qualified_name, given));
    }

    TempList result_temps = generate_call_instruction(qualified_name, arg_temps, node, ctx,
                                                      sync_self_call ? Op::CALL_SELF : Op::CALL);
    // Comes after the call because it needs the result temporaries. `fused` is set under this same
    // condition, so it holds a value here, and `subspan(1)` skips the receiver so that the
    // temporaries line up with `remaining_params`.
    if (asynchronous) {
        note_asynchronous_world_call(instance_type, remaining_params, *fused,
                                     std::span<const std::int64_t>(arg_temps).subspan(1),
                                     result_temps, ctx);
    }
    return result_temps;
}

// Compiles `C.m(obj, x)`, where the receiver is one of the written arguments, given by position or
// by the name of the first parameter. Most of the work is for asynchronous world calls: their gate
// must see the arguments without the receiver, while the binder needs them all. The arguments are
// therefore split, passed through the gate and merged again.
TempList compile_method_call_through_class(nb::handle node, const std::string& qualified_name,
                                           std::string_view class_name, bool world_call_allowed,
                                           const CompileExpr& compile_expr,
                                           ControlFlowContext& ctx) {
    ParamSpecs params = build_function_param_specs(qualified_name, ctx.functions()).params;
    const SourceContext where = ctx.source_context();
    CallArguments arguments = function_call_arguments(params, qualified_name, node, where);
    std::optional<ReceiverSlot> receiver = receiver_slot(params, arguments);
    // Without a receiver there is no world to call, and the binder in the branch below reports the
    // missing argument.
    const WorldCallKind world_call =
        receiver ? world_call_kind(class_name, receiver->node, ctx) : WorldCallKind::none;
    if (world_call != WorldCallKind::asynchronous) {
        TempList arg_temps = bind_call_arguments(params, arguments, node, compile_expr, ctx, where);
        return generate_call_instruction(
            qualified_name, arg_temps, node, ctx,
            world_call == WorldCallKind::self_call ? Op::CALL_SELF : Op::CALL);
    }
    if (!world_call_allowed) refuse_misplaced_world_call(ctx, node, qualified_name);

    // The gate sees the arguments after the receiver, as on `recv.m(...)`;
    // what its fusion leaves is what the call binds.
    ParamSpecs remaining_params(params.begin() + 1, params.end());
    // Separate containers, so the gate's changes stay clear of the receiver. The slice above needs
    // at least one parameter, and there is one: a receiver was found, and a positional argument
    // for a function without parameters has been refused already.
    CallArguments crossing{nb::list(), nb::dict()};
    for (std::size_t i = receiver->positional ? 1 : 0; i < nb::len(arguments.positional_nodes);
         ++i) {
        crossing.positional_nodes.append(arguments.positional_nodes[i]);
    }
    for (auto [keyword, argument] : arguments.keyword_nodes) {
        // Leaves out the receiver where it was given by keyword; one given by position was skipped
        // by the start index of the loop above.
        if (receiver->positional || text_of(keyword) != params.front().name) {
            crossing.keyword_nodes[keyword] = argument;
        }
    }
    // Looks at the full parameters and the arguments as written, receiver included, unlike the
    // gate, which sees only what follows the receiver.
    const ArgumentsGivenTwice given_twice(params, arguments.positional_nodes,
                                          arguments.keyword_nodes);
    FusedArguments fused = given_twice.noted(node, ctx, [&] {
        return pass_world_call_gate(remaining_params, crossing.positional_nodes,
                                    crossing.keyword_nodes, qualified_name, node, ctx);
    });
    // Puts the nodes back where they came from. For `C.m(w, clone(x))` the gate leaves `x` at
    // index 0 of `crossing`, which goes to index 1 of the call, while `w` keeps index 0. Keyword
    // arguments return under their own names.
    const std::size_t offset = receiver->positional ? 1 : 0;
    for (std::size_t i = 0; i < nb::len(crossing.positional_nodes); ++i) {
        arguments.positional_nodes[i + offset] = crossing.positional_nodes[i];
    }
    for (auto [keyword, argument] : crossing.keyword_nodes) {
        arguments.keyword_nodes[keyword] = argument;
    }

    TempList arg_temps = bind_call_arguments(params, arguments, node, compile_expr, ctx, where);
    TempList result_temps = generate_call_instruction(qualified_name, arg_temps, node, ctx);
    // The binder returns the temporaries in parameter order, so the receiver is the first one even
    // when it was written as a keyword, and `subspan(1)` removes exactly that.
    note_asynchronous_world_call(class_name, remaining_params, fused,
                                 std::span<const std::int64_t>(arg_temps).subspan(1), result_temps,
                                 ctx);
    return result_temps;
}

// Chooses a variant from the types of the arguments, which have to be compiled before it is known
// which function is called. The declared types and the matched union members form the variant's
// mangled name; the temporaries are then coerced to that variant's parameters. Arguments are
// positional only, and their number must fit exactly.
TempList compile_overloaded_method_call(nb::handle node, std::int64_t obj_temp,
                                        std::string_view qualified_name, nb::handle template_,
                                        const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                        bool is_world_call) {
    if (is_world_call) {
        ctx.refuse_at(node, std::format("Overloaded (union-parameter) methods are not supported on "
                                        "@separate_world_class types (call '{}').",
                                        qualified_name));
    }
    CallArguments arguments = parse_call_arguments(
        node, ctx.source_context(), [&] { return std::format("Method '{}'", qualified_name); });
    if (nb::len(arguments.keyword_nodes) != 0) {
        ctx.refuse_at(
            node, std::format("Overloaded method '{}' must be called with positional arguments "
                              "(keyword arguments are not yet supported for overload dispatch).",
                              qualified_name));
    }
    std::vector<nb::object> non_self;
    // A template whose inputs are missing or None counts as taking no arguments; otherwise the
    // first input is the receiver and is dropped.
    if (std::optional<nb::object> inputs = find(template_, keys::inputs);
        inputs && !inputs->is_none()) {
        for (nb::handle input : *inputs) non_self.push_back(nb::borrow(input));
        if (!non_self.empty()) non_self.erase(non_self.begin());
    }
    const std::size_t given = nb::len(arguments.positional_nodes);
    if (given != non_self.size()) {
        ctx.refuse_at(node, std::format("Method '{}' expects {} argument(s), got {}.",
                                        qualified_name, non_self.size(), given));
    }

    // The nodes are kept beside their temporaries so that later errors can point at the argument.
    // Each argument is compiled once, from left to right, and its temporary serves both the choice
    // of the variant and the call.
    std::vector<nb::object> argument_nodes;
    TempList positional_temps;
    nb::list positional_types;
    for (nb::handle argument : arguments.positional_nodes) {
        TempList temps = compile_expr(argument);
        if (temps.size() != 1) ctx.refuse_at(argument, "Argument must yield exactly one value.");
        argument_nodes.push_back(nb::borrow(argument));
        positional_temps.push_back(temps.front());
        positional_types.append(operand_type(temps.front(), ctx));
    }

    // Collects the type that stands for each parameter in the variant's name. For declared types
    // {Union of Int and Float, Int} and arguments of types Float and Int it becomes {Float, Int}.
    // A parameter without a union contributes its declared type whatever the argument's type is; a
    // difference there is left to the coercion below.
    nb::list concrete;
    for (std::size_t i = 0; i < non_self.size(); ++i) {
        const nb::object& declared = non_self[i];
        if (!is_union_parameter(declared)) {
            concrete.append(declared);
            continue;
        }
        nb::object members = required(declared, keys::eo_union_members);
        // The position in the message below counts from 0 and leaves out the receiver.
        std::optional<nb::object> matched = match_union_member(members, positional_types[i]);
        if (!matched) {
            std::string allowed;
            for (nb::handle member : members) {
                if (!allowed.empty()) allowed += ", ";
                allowed += type_token(member);
            }
            ctx.refuse_at(
                argument_nodes[i],
                std::format("Argument {} of '{}' has type '{}', which matches no member of "
                            "the union parameter (members: {}). Union parameters require an "
                            "exact type match (no coercion).",
                            i, qualified_name, type_token(positional_types[i]), allowed));
        }
        concrete.append(*matched);
    }

    std::string mangled = mangle(qualified_name, concrete);
    // By now each union has been narrowed to one of its own members, so a missing variant is a
    // fault in the registration and not in the user's call. It is therefore raised as an internal
    // error.
    if (!has_function(ctx, mangled)) {
        raise_internal_error(ctx.source_context(), node,
                             std::format("overload variant '{}' of '{}' is not registered.",
                                         mangled, qualified_name));
    }
    ParamSpecs params = build_function_param_specs(mangled, ctx.functions()).params;
    TempList arg_temps{obj_temp};
    // `params` includes the receiver and `positional_temps` does not, so argument 0 belongs to
    // `params[1]`.
    for (std::size_t i = 0; i < positional_temps.size() && i + 1 < params.size(); ++i) {
        const ParamSpec& param = params[i + 1];
        arg_temps.push_back(handle_typemismatch_if_needed(
            positional_temps[i], param.type_info, ctx, argument_nodes[i],
            [&] { return argument_context_name(param.name); }));
    }
    // A plain CALL is right here because world calls, self calls among them, were refused at the
    // start.
    return generate_call_instruction(mangled, arg_temps, node, ctx, Op::CALL);
}

// Compares the types by their tokens and returns the union's own record for the first member that
// is equal, or nothing. There is no widening: an Int argument does not match a union of Float and
// Bool, even where a plain Float parameter might accept it.
std::optional<nb::object> match_union_member(nb::handle members, nb::handle arg_type) {
    const std::string wanted = type_token(arg_type);
    for (nb::handle member : members) {
        if (type_token(member) == wanted) return nb::borrow(member);
    }
    return std::nullopt;
}

}  // namespace tarnivex::interpreter
