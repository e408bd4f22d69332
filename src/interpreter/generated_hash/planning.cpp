// Planning of generated hashing: the hash functions of a class, of every
// class its equality reaches and of the lists its compared fields hold,
// rendered and materialised first and registered afterwards, in the order of
// materialisation; and the chains of list helpers, one per level, lowest
// first, each registered as soon as it is materialised. Like equality, each
// class and list shape is planned once per program: what a request completed
// is asked of the function registry and not planned again.
//
// Unlike equality, which compares list fields with `!=` and lowers that on
// demand, a generated hash calls every helper by name, so the field walk
// makes the helpers of primitive lists and, for nested object lists, the flat
// helper of the elements.
#include "interpreter/generated_hash.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// The helpers that hashing a compared field calls; an object field's class
// gets its functions in its own turn of the walk.
void plan_field_helpers(GeneratedFunctionBatch& batch, nb::handle type) {
    const OperandShape kind = operand_kind(type);
    if (kind.kind == ShapeKind::object_list) {
        batch.materialize(generated_hash::list_base_name(kind.class_name, kind.nullable),
                          [&] { return build_list_hash_source(kind.class_name, kind.nullable); });
        return;
    }
    if (kind.kind != ShapeKind::none) return;
    const std::optional<std::string_view> primitive =
        primitive_element_name(optional_str(type, keys::eo_runtime_type, ""));
    if (optional_int(type, keys::list_level, 0) == 1 && primitive) {
        batch.materialize(generated_hash::prim_list_base_name(*primitive, 1),
                          [&] { return generated_hash::build_prim_list_source(*primitive, 1); });
        return;
    }
    std::optional<NestedListSpec> spec = nested_list_spec(type);
    if (!spec) return;
    if (!spec->elem_class) {
        for (std::int64_t level = 1; level <= spec->level; ++level) {
            batch.materialize(generated_hash::prim_list_base_name(spec->elem_name, level), [&] {
                return generated_hash::build_prim_list_source(spec->elem_name, level);
            });
        }
        return;
    }
    batch.materialize(generated_hash::list_base_name(spec->elem_name, spec->elem_nullable),
                      [&] { return build_list_hash_source(spec->elem_name, spec->elem_nullable); });
    for (std::int64_t level = 2; level <= spec->level; ++level) {
        batch.materialize(
            generated_hash::nested_list_base_name(spec->elem_name, level, spec->elem_nullable),
            [&] {
                return generated_hash::build_nested_list_source(spec->elem_name, level,
                                                                spec->elem_nullable);
            });
    }
}

}  // namespace

void generated_hash::refuse_user_eq_without_hash(const ClassFacts& facts,
                                                 std::string_view class_name) {
    if (facts.has_user_hash(class_name)) return;
    raise_value_error(
        std::format("'{}' defines __eq__ but no __hash__ — a generated field-wise hash could "
                    "disagree with the user equality. Define: def __hash__(self) -> int "
                    "(consistent with __eq__)",
                    class_name));
}

std::string generated_hash::lead_in(std::string_view class_name) {
    return std::format("Cannot compile deep_hash for '{}' (generated hash): ", class_name);
}

std::string generated_hash::list_base_name(std::string_view class_name, bool elem_nullable) {
    return std::string(elem_nullable ? kListHashOptPrefix : kListHashPrefix).append(class_name);
}

std::string generated_hash::prim_list_base_name(std::string_view elem_name, std::int64_t level) {
    return std::format("_qv_hash_list{}__{}", level, elem_name);
}

std::string generated_hash::nested_list_base_name(std::string_view elem_name, std::int64_t level,
                                                  bool elem_nullable) {
    return std::format("_qv_hash_list{}{}__{}", level, elem_nullable ? "_opt" : "", elem_name);
}

nb::object generated_hash::module_for(nb::handle registry) {
    // Looked up once: every deep_hash of an object or a list asks for the module.
    static const nb::handle hash_mix =
        process_lifetime_attr("tarnivex.modelling.deep_hash", "hash_mix");
    static const nb::handle hash_mix_float =
        process_lifetime_attr("tarnivex.modelling.deep_hash", "hash_mix_float");
    static const nb::handle guard_enter =
        process_lifetime_attr("tarnivex.interpreter.eq_guard", "eq_guard_enter");
    static const nb::handle guard_leave =
        process_lifetime_attr("tarnivex.interpreter.eq_guard", "eq_guard_leave");
    return synthetic_module_for(registry, kHashModuleAttribute, "_qv_generated_hash_",
                                "Generated hash functions (tarnivex.interpreter.generated_hash).",
                                {{"_qv_hash_mix", hash_mix},
                                 {"_qv_hash_mix_float", hash_mix_float},
                                 {"_qv_eq_guard_enter", guard_enter},
                                 {"_qv_eq_guard_leave", guard_leave}});
}

std::string ensure_hash_functions(std::string_view class_name, ControlFlowContext& ctx,
                                  nb::handle node, std::optional<bool> want_list) {
    static constexpr GeneratedClassFunctions hashing{
        .module_for = generated_hash::module_for,
        .lead_in = generated_hash::lead_in,
        .prefix = kHashPrefix,
        .body_prefix = kHashBodyPrefix,
        .class_source = build_class_hash_source,
        .user_delegator_source = generated_hash::build_user_delegator_source,
        .guard_wrapper_source = generated_hash::build_guard_wrapper_source,
        .list_base_name = generated_hash::list_base_name,
        .list_source = build_list_hash_source,
        .check_user_class = generated_hash::refuse_user_eq_without_hash,
        .plan_field_helpers = plan_field_helpers,
        .user_method = "__hash__",
        .user_form =
            [](std::string_view c) {
                return std::format("deep_hash() of an object of class '{}'", c);
            },
        .self_form = "'deep_hash(self)'",
    };
    return ensure_class_functions(hashing, class_name, ctx, node, want_list);
}

std::string generated_hash::ensure_prim_list_fn(std::string_view elem_name, std::int64_t level,
                                                ControlFlowContext& ctx, nb::handle node) {
    const std::string requested = generated_hash::prim_list_base_name(elem_name, level);
    if (ctx.functions().is_generated_complete(requested)) return requested;
    GeneratedFunctionBatch batch(ctx, generated_hash::module_for(ctx.dataclass_registry), node);
    batch.run([&] {
        for (std::int64_t depth = 1; depth <= level; ++depth) {
            const std::string name = generated_hash::prim_list_base_name(elem_name, depth);
            batch.complete(name);
            if (batch.is_present(name)) continue;
            batch.materialize_and_register(
                name, [&] { return generated_hash::build_prim_list_source(elem_name, depth); });
        }
    });
    return requested;
}

std::string generated_hash::ensure_prim_nested_fn(const NestedListSpec& spec,
                                                  ControlFlowContext& ctx, nb::handle node) {
    return ensure_prim_list_fn(spec.elem_name, spec.level, ctx, node);
}

std::string generated_hash::ensure_nested_list_fn(const NestedListSpec& spec,
                                                  ControlFlowContext& ctx, nb::handle node) {
    const std::string requested =
        generated_hash::nested_list_base_name(spec.elem_name, spec.level, spec.elem_nullable);
    if (ctx.functions().is_generated_complete(requested)) return requested;
    const std::string class_name = spec.elem_class.value_or(spec.elem_name);
    ensure_hash_functions(class_name, ctx, node, spec.elem_nullable);
    GeneratedFunctionBatch batch(ctx, generated_hash::module_for(ctx.dataclass_registry), node);
    batch.run([&] {
        for (std::int64_t depth = 2; depth <= spec.level; ++depth) {
            const std::string name =
                generated_hash::nested_list_base_name(spec.elem_name, depth, spec.elem_nullable);
            batch.complete(name);
            if (batch.is_present(name)) continue;
            batch.materialize_and_register(name, [&] {
                return generated_hash::build_nested_list_source(spec.elem_name, depth,
                                                                spec.elem_nullable);
            });
        }
    });
    return requested;
}

}  // namespace tarnivex::interpreter
