// Attribute expressions.
#include "interpreter/expressions/attributes.hpp"

#include <string>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The class registry's questions about fields, asked on every field read and write.

}  // namespace

TempList compile_attribute(nb::handle node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx) {
    // A chain from a name out of scope may name a module constant; the dotted
    // name is spelled out only then.
    if (chain_starts_in_scope(node, ctx) == false) {
        std::string qualified_name = extract_qualified_name(node)->qualified_name;
        if (auto temps = try_compile_constant(qualified_name, ctx.temp_types, ctx)) return *temps;
    }
    nb::object base_node = node.attr(ast_fields::value);
    std::int64_t obj_temp =
        single_operand_value(compile_expr(base_node), base_node, "Field access", ctx);
    return compile_attribute_on_temp(node, obj_temp, ctx);
}

TempList compile_attribute_on_temp(nb::handle node, std::int64_t obj_temp,
                                   ControlFlowContext& ctx) {
    std::optional<nb::object> obj_type = ctx.temp_type(obj_temp);
    if (!obj_type) ctx.refuse_at(node, "Cannot determine type of object");
    std::string attribute = text_of(node.attr(ast_fields::attr));

    if (attribute == "value" && is_scalar_enum(*obj_type)) {
        nb::list return_types;
        return_types.append(make_type_info(type_names::Int));
        nb::list arg_temps;
        arg_temps.append(obj_temp);
        nb::list results = generate_call_bi_instruction("value", return_types, arg_temps, ctx);
        return {integer_of(results[0])};
    }
    if (attribute == "shape" && is_scalar_ndarray(*obj_type)) {
        ctx.refuse_at(node,
                      "Bare `.shape` is not supported (Velquin has no tuple type). Use "
                      "indexed access `a.shape[k]` to read one dimension.");
    }
    if (!is_scalar_object(*obj_type)) {
        ctx.refuse_at(
            node, "Field access on " + format_type_info(*obj_type) + ", expected scalar Object");
    }
    std::string instance_type = optional_str(*obj_type, keys::instance_type, "");
    FieldSlot field =
        field_slot(ctx.dataclass_registry, nb::str(instance_type.data(), instance_type.size()),
                   node.attr(ast_fields::attr));
    check_world_field_touch(instance_type, attribute, WorldTouch::read, node, ctx);
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LOAD_FIELD, {obj_temp, field.index, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(field.type));
    return {result};
}

FieldSlot field_slot(nb::handle dataclass_registry, nb::handle class_name, nb::handle field_name) {
    nb::object type =
        dataclass_registry.attr(members::get_field_type)(class_name, field_name);
    std::int64_t index = integer_of(
        dataclass_registry.attr(members::get_field_index)(class_name, field_name));
    return {std::move(type), index};
}

}  // namespace tarnivex::interpreter
