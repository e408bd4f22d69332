// Planning of generated equality: which functions the equality of a class
// needs (its own, those of every class it reaches, and the functions of its
// list fields), rendered and materialised first and registered afterwards,
// in the order of materialisation; and the nested-list functions, one per
// depth, lowest first.
//
// A class reached through a field gets its functions in its own turn of the
// walk, which generated hashing shares (`ensure_class_functions`). What exists
// is found by name and not made again, nor its source rendered. A request
// that succeeds records its functions as complete in the function registry,
// so a class or list shape is planned once per program: asked for again it
// returns at once, and a later walk that reaches it passes it over. That
// holds because what a class's functions are (its compared fields, the
// classes they reach, its user `__eq__`, whether it reaches a cycle) is
// fixed once the class and the classes it reaches are registered, as a walk
// that succeeds finds them. A request that fails records nothing, so its
// refusal recurs.
#include "interpreter/generated_eq.hpp"

#include <algorithm>
#include <format>
#include <set>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// The list functions that the equality of a compared field calls by name. An
// object field's class gets its functions in its own turn of the walk, and a
// list of primitives compares with `!=`.
void plan_eq_field_helpers(GeneratedFunctionBatch& batch, nb::handle type) {
    const OperandShape kind = operand_kind(type);
    if (kind.kind == ShapeKind::object_list) {
        batch.materialize(generated_eq::list_base_name(kind.class_name, kind.nullable),
                          [&] { return build_list_eq_source(kind.class_name, kind.nullable); });
        return;
    }
    if (kind.kind != ShapeKind::none) return;
    std::optional<NestedListSpec> spec = nested_list_spec(type);
    if (!spec) return;
    for (std::int64_t depth = 2; depth <= spec->level; ++depth) {
        batch.materialize(
            generated_eq::nested_list_base_name(spec->elem_name, depth, spec->elem_nullable), [&] {
                return generated_eq::build_nested_list_source(spec->elem_name, depth,
                                                              spec->elem_nullable);
            });
    }
}

// Refuses, at the user's `node`, a request whose walk (`order`) reaches a
// world class with a user `__eq__`: the delegator calls the user method
// through its parameter, never through the bare name `self`, so it is an
// asynchronous world call whose result it needs at once. That parameter is
// the compared object itself, which the user wrote other than as `self`
// (the lowering self-calls the method on `self`), unless the request is for
// lists (`in_lists`) or the class is reached through fields: then it is each
// object they hold, `self` among them or not. A refused request completes
// nothing, so the refusal recurs wherever the class is asked for again.
void refuse_world_user_method(const GeneratedClassFunctions& kind, std::string_view class_name,
                              bool in_lists, const std::vector<std::string>& order,
                              const ClassFacts& facts, const ControlFlowContext& ctx,
                              nb::handle node) {
    for (const std::string& reached : order) {
        if (!facts.has_user_eq(reached) ||
            !truth_of(ctx.dataclass_registry.attr(members::is_world_class)(host_text(reached)))) {
            continue;
        }
        const std::string receiver =
            in_lists || reached != class_name
                ? std::format("on the '{}' objects that fields or list elements hold, never "
                              "through the bare name 'self'",
                              reached)
                : std::string("on an object other than 'self'");
        ctx.refuse_at(
            node,
            std::format("{0} calls '{1}.{2}', a method of the @separate_world_class class "
                        "'{1}', {3}: a world call, which runs only at the next sync_worlds(), "
                        "while its result is needed at once.",
                        kind.user_form(class_name), reached, kind.user_method, receiver),
            std::format("Call a method of '{0}' by name instead, as a statement or as the "
                        "right-hand side of an assignment to a new variable, and call "
                        "sync_worlds() before using its result. Inside '{0}', {1} and "
                        "'self.{2}(...)' run at once.",
                        reached, kind.self_form, kind.user_method));
    }
}

constexpr GeneratedClassFunctions kEquality{
    .module_for = generated_eq::module_for,
    .lead_in =
        [](std::string_view c) {
            return std::format("Cannot compare '{}' with ==/!= (generated equality): ", c);
        },
    .prefix = kEqPrefix,
    .body_prefix = kEqBodyPrefix,
    .class_source = build_class_eq_source,
    .user_delegator_source = generated_eq::build_user_delegator_source,
    .guard_wrapper_source = generated_eq::build_guard_wrapper_source,
    .list_base_name = generated_eq::list_base_name,
    .list_source = build_list_eq_source,
    .check_user_class = nullptr,
    .plan_field_helpers = plan_eq_field_helpers,
    .user_method = "__eq__",
    .user_form =
        [](std::string_view c) { return std::format("Comparing '{}' objects with ==/!=", c); },
    .self_form = "'self == ...'",
};

}  // namespace

nb::object ClassFacts::ask(const AttributeName& question, std::string_view class_name) const {
    return registry_.attr(question)(host_text(class_name));
}

bool ClassFacts::has_user_eq(std::string_view class_name) const {
    return truth_of(ask(members::has_user_eq, class_name));
}

bool ClassFacts::has_user_hash(std::string_view class_name) const {
    return truth_of(ask(members::has_user_hash, class_name));
}

bool ClassFacts::eq_reaches_cycle(std::string_view class_name) const {
    return truth_of(ask(members::eq_reaches_cycle, class_name));
}

nb::object ClassFacts::class_object(std::string_view class_name) const {
    return ask(members::_resolve_name_to_type, class_name);
}

std::optional<nb::object> ClassFacts::known_class_object(std::string_view class_name) const {
    // A registry that cannot name its classes knows of no class object.
    if (!optional_attr(registry_, members::_resolve_name_to_type)) return std::nullopt;
    nb::object cls = class_object(class_name);
    if (cls.is_none()) return std::nullopt;
    return cls;
}

bool ClassFacts::compares_by_identity(std::string_view class_name) const {
    std::optional<nb::object> cls = known_class_object(class_name);
    return cls && !find_special_method(*cls, "__eq__");
}

std::vector<ClassFacts::Field> ClassFacts::compared_fields(std::string_view class_name) const {
    std::optional<nb::set> inherited;
    if (std::optional<nb::object> cls = known_class_object(class_name)) {
        inherited = fields_compared_by_inherited_eq(*cls);
    }
    std::vector<Field> fields;
    for (nb::handle pair : ask(members::class_fields, class_name)) {
        nb::object type = pair[1];
        const bool compared =
            inherited ? inherited->contains(pair[0]) : optional_bool(type, keys::compare, true);
        if (!compared) continue;
        fields.push_back({text_of(pair[0]), std::move(type)});
    }
    return fields;
}

std::vector<std::string> reachable_classes(
    std::string_view root, nb::handle registry,
    const std::function<bool(std::string_view)>& passed_over) {
    const ClassFacts facts(registry);
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> stack{std::string(root)};
    std::vector<std::string> order;
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(current).second) continue;
        if (passed_over && passed_over(current)) continue;
        order.push_back(current);
        if (facts.has_user_eq(current)) continue;
        for (const ClassFacts::Field& field : facts.compared_fields(current)) {
            const OperandShape kind = operand_kind(field.type);
            if (kind.kind != ShapeKind::none) {
                if (!seen.contains(kind.class_name)) stack.push_back(kind.class_name);
                continue;
            }
            std::optional<NestedListSpec> spec = nested_list_spec(field.type);
            if (spec && spec->elem_class && !seen.contains(*spec->elem_class)) {
                stack.push_back(*spec->elem_class);
            }
        }
    }
    return order;
}

bool equality_runs_user_code(std::string_view class_name, nb::handle registry) {
    const ClassFacts facts(registry);
    return std::ranges::any_of(
        reachable_classes(class_name, registry),
        [&](const std::string& reached) { return facts.has_user_eq(reached); });
}

void enter_generated_classes(const std::vector<std::string>& order, nb::handle registry,
                             nb::handle module) {
    const ClassFacts facts(registry);
    // Every name is checked before any is entered: a class named like a
    // built-in that generated code uses must not replace it for the functions
    // already in the module.
    for (const std::string& class_name : order) check_generated_class_name(class_name);
    nb::dict names = nb::borrow<nb::dict>(module.attr("__dict__"));
    for (const std::string& class_name : order) {
        nb::str key = host_text(class_name);
        if (!names.contains(key)) names[key] = facts.class_object(class_name);
    }
}

void with_located_value_errors(const ControlFlowContext& ctx, nb::handle node,
                               std::string_view lead_in, const std::function<void()>& plan) {
    try {
        plan();
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        raise_value_error_from(
            format_error_with_context(ctx.source_context(), node,
                                      std::string(lead_in).append(text_of(error.value()))),
            error.value());
    }
}

std::string ensure_class_functions(const GeneratedClassFunctions& kind, std::string_view class_name,
                                   ControlFlowContext& ctx, nb::handle node,
                                   std::optional<bool> want_list, bool for_nested_lists) {
    auto class_function = [&](std::string_view c) { return std::string(kind.prefix).append(c); };
    const std::string requested =
        want_list ? kind.list_base_name(class_name, *want_list) : class_function(class_name);
    FunctionRegistry& functions = ctx.functions();
    if (functions.is_generated_complete(requested)) return requested;

    nb::object registry = ctx.dataclass_registry;
    const ClassFacts facts(registry);
    std::vector<std::string> order;
    with_located_value_errors(ctx, node, kind.lead_in(class_name), [&] {
        order = reachable_classes(class_name, registry, [&](std::string_view c) {
            return functions.is_generated_complete(class_function(c));
        });
    });
    refuse_world_user_method(kind, class_name, want_list || for_nested_lists, order, facts, ctx,
                             node);
    GeneratedFunctionBatch batch(ctx, kind.module_for(registry));
    with_located_value_errors(ctx, node, kind.lead_in(class_name), [&] {
        batch.run([&] {
            enter_generated_classes(order, registry, batch.module());
            for (const std::string& c : order) {
                const bool guarded = facts.eq_reaches_cycle(c);
                const std::string name = class_function(c);
                batch.complete(name);
                if (facts.has_user_eq(c)) {
                    if (kind.check_user_class) kind.check_user_class(facts, c);
                    batch.materialize(name, [&] { return kind.user_delegator_source(c, guarded); });
                    continue;
                }
                if (guarded) {
                    const std::string body_name = std::string(kind.body_prefix).append(c);
                    batch.materialize(body_name,
                                      [&] { return kind.class_source(c, registry, body_name); });
                    batch.materialize(name, [&] { return kind.guard_wrapper_source(c); });
                } else {
                    batch.materialize(name,
                                      [&] { return kind.class_source(c, registry, std::nullopt); });
                }
                for (const ClassFacts::Field& field : facts.compared_fields(c)) {
                    kind.plan_field_helpers(batch, field.type);
                }
            }
            if (want_list) {
                batch.materialize(requested,
                                  [&] { return kind.list_source(class_name, *want_list); });
                batch.complete(requested);
            }
        });
    });
    return requested;
}

std::string generated_eq::ensure_functions(std::string_view class_name, ControlFlowContext& ctx,
                                           nb::handle node, std::optional<bool> want_list) {
    return ensure_class_functions(kEquality, class_name, ctx, node, want_list);
}

std::string generated_eq::ensure_nested_list_fn(const NestedListSpec& spec, ControlFlowContext& ctx,
                                                nb::handle node) {
    const std::string requested =
        generated_eq::nested_list_base_name(spec.elem_name, spec.level, spec.elem_nullable);
    if (ctx.functions().is_generated_complete(requested)) return requested;
    if (spec.elem_class) {
        ensure_class_functions(kEquality, *spec.elem_class, ctx, node, std::nullopt, true);
    }
    GeneratedFunctionBatch batch(ctx, generated_eq::module_for(ctx.dataclass_registry));
    const std::string lead_in =
        std::format("Cannot compare nested lists of '{}' with ==/!=: ", spec.elem_name);
    with_located_value_errors(ctx, node, lead_in, [&] {
        batch.run([&] {
            for (std::int64_t depth = 2; depth <= spec.level; ++depth) {
                const std::string name =
                    generated_eq::nested_list_base_name(spec.elem_name, depth, spec.elem_nullable);
                batch.complete(name);
                if (batch.is_present(name)) continue;
                batch.materialize_and_register(name, [&] {
                    return generated_eq::build_nested_list_source(spec.elem_name, depth,
                                                                  spec.elem_nullable);
                });
            }
        });
    });
    return requested;
}

}  // namespace tarnivex::interpreter
