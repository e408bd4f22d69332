// `deep_hash(x)`: a primitive is mixed into the running hash 0 by one built-in
// call; an object of a user class, a flat list of them, a list of primitives
// of any level or a nested list of objects becomes one call of a generated
// hash function, but for the bare name `self` inside a world class with a
// user `__eq__`, whose `__hash__` is self-called; every other operand is
// refused. Refusals that equality
// makes for a class with a user `__eq__` (None reaching its non-nullable
// parameter) are made here too, for its user `__hash__`.
#include "interpreter/generated_hash.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

nb::list emit_mix_of_temp(std::int64_t arg_temp, std::string_view runtime_type, nb::handle node,
                          const BuiltinCompilerArgs& args) {
    const std::int64_t zero_temp = args.compile_expr(located_constant(nb::int_(0), node)).at(0);
    const std::string_view qualified_name =
        runtime_type == type_names::Float ? "tarnivex.hash_mix_float" : "tarnivex.hash_mix";
    nb::list return_types;
    return_types.append(make_type_info(type_names::Int));
    nb::list arg_temps;
    arg_temps.append(zero_temp);
    arg_temps.append(arg_temp);
    return generate_call_bi_instruction(qualified_name, return_types, std::move(arg_temps),
                                        args.get_temp, args.temp_types, args.apply_labels_callback,
                                        args.ctx);
}

TempList compile_deep_hash_call(nb::handle node, const BuiltinCompilerArgs& args) {
    ControlFlowContext& ctx = args.ctx;
    auto refuse = [&](std::string_view msg) {
        raise_located_error(args.where, node,
                            std::format("Cannot compile deep_hash here: {}.", msg));
    };
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0)
        refuse("deep_hash does not support keyword arguments");
    nb::object positional = node.attr(ast_fields::args);
    if (nb::len(positional) != 1) {
        refuse(std::format("deep_hash expects exactly 1 argument, got {}", nb::len(positional)));
    }
    if (ctx.register_function.is_none()) refuse("deep_hash requires a Program compilation context");

    const TempList operand = args.compile_expr(positional[0]);
    if (operand.size() != 1) refuse("argument must be a single value");
    const std::int64_t temp = operand[0];
    nb::object type = operand_type(temp, ctx);
    const std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    const std::int64_t level = optional_int(type, keys::list_level, 0);
    const std::optional<std::string_view> primitive = primitive_element_name(runtime);
    if (level == 0 && primitive) {
        nb::list mixed = emit_mix_of_temp(temp, runtime, node, args);
        return {integer_of(mixed[0])};
    }

    const ClassFacts facts(ctx.dataclass_registry);
    const OperandShape kind = operand_kind(type);
    std::string base_name;
    if (kind.kind == ShapeKind::object) {
        if (kind.nullable && facts.has_user_eq(kind.class_name)) {
            refuse(std::format(
                "'{}' defines __eq__/__hash__, whose parameters are non-nullable — but the "
                "operand here is Optional. Guard with 'is None' first",
                kind.class_name));
        }
        if (facts.has_user_eq(kind.class_name) &&
            world_call_kind(kind.class_name, positional[0], ctx) == WorldCallKind::self_call) {
            // `deep_hash(self)` inside a world class is `self.__hash__()`,
            // which runs at once; the delegator would call it through a
            // parameter.
            with_located_value_errors(ctx, node, generated_hash::lead_in(kind.class_name), [&] {
                generated_hash::refuse_user_eq_without_hash(facts, kind.class_name);
            });
            return compile_self_special_method_call(kind.class_name, "__hash__", temp, {}, node,
                                                    ctx);
        }
        base_name = ensure_hash_functions(kind.class_name, ctx, node);
    } else if (kind.kind == ShapeKind::object_list) {
        if (kind.nullable && facts.has_user_eq(kind.class_name)) {
            refuse(std::format(
                "list['{0} | None'] cannot be hashed: '{0}' defines __eq__/__hash__, whose "
                "parameters are non-nullable. Use non-nullable elements",
                kind.class_name));
        }
        base_name = ensure_hash_functions(kind.class_name, ctx, node, kind.nullable);
    } else if (level == 1 && primitive) {
        base_name = generated_hash::ensure_prim_list_fn(*primitive, 1, ctx, node);
    } else {
        std::optional<NestedListSpec> spec = nested_list_spec(type);
        if (!spec) {
            refuse(
                "unsupported operand type for deep_hash — supported: user dataclass instances, "
                "int/bool/float, and (nested) lists of these");
        }
        if (!spec->elem_class) {
            base_name = generated_hash::ensure_prim_nested_fn(*spec, ctx, node);
        } else {
            if (spec->elem_nullable && facts.has_user_eq(*spec->elem_class)) {
                refuse(std::format(
                    "nested list of '{0} | None' cannot be hashed: '{0}' defines "
                    "__eq__/__hash__, whose parameters are non-nullable. Use non-nullable "
                    "elements",
                    *spec->elem_class));
            }
            base_name = generated_hash::ensure_nested_list_fn(*spec, ctx, node);
        }
    }

    return call_generated_function(base_name, {temp}, node, ctx);
}

}  // namespace tarnivex::interpreter
