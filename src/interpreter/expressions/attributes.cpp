// Attribute expressions.
#include "interpreter/expressions/attributes.hpp"

#include <array>
#include <format>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The note on a read of `attribute`, which the registered class `class_name`
// has no field of, where the class defines it otherwise: a property is not
// compiled, and is called as a method instead; a method is called where its
// result is needed; a class variable is read through the class, as a
// constant. Nothing for any other attribute.
std::optional<std::string> missing_field_note(nb::handle node, const std::string& class_name,
                                              const std::string& attribute,
                                              ControlFlowContext& ctx) {
    nb::object cls =
        ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(class_name));
    if (cls.is_none()) return std::nullopt;
    std::optional<ClassAttribute> found = find_class_attribute(cls, attribute.c_str());
    if (!found) return std::nullopt;
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    if (nb::isinstance(found->value, nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type)))) {
        return std::format(
            "'{0}' is a property of class '{1}', and properties are not compiled: write it as a "
            "method (without '@property') and call it: '{2}.{0}()'.",
            attribute, class_name, text_of(unparse(node.attr(ast_fields::value))));
    }
    if (PyFunction_Check(found->value.ptr())) {
        const bool takes_arguments =
            integer_of(found->value.attr("__code__").attr("co_argcount")) > 1;
        return std::format(
            "'{0}' is a method of class '{1}', not a field, and compiled code holds no method as "
            "a value: call it where its result is needed, '{2}.{0}({3})'{4}.",
            attribute, class_name, text_of(unparse(node.attr(ast_fields::value))),
            takes_arguments ? "..." : "", takes_arguments ? " with its arguments" : "");
    }
    const std::string through_class =
        std::format("{}.{}", text_attr(cls, "__qualname__"), attribute);
    if (try_resolve_constant(through_class, ctx)) {
        return std::format(
            "'{}' is a class variable of '{}', not a field of its objects: read it through the "
            "class, '{}'.",
            attribute, class_name, through_class);
    }
    return std::nullopt;
}

}  // namespace

bool is_builtin_object_value(nb::handle type) {
    return is_scalar_object(type) &&
           optional_str(type, keys::instance_type, "").starts_with(type_names::ReservedPrefix);
}

void refuse_builtin_object_attribute(nb::handle node, nb::handle type,
                                     const ControlFlowContext& ctx) {
    const std::string attribute = text_of(node.attr(ast_fields::attr));
    const std::string base = code_of(node.attr(ast_fields::value));
    const std::string instance_type = optional_str(type, keys::instance_type, "");
    // The class registry's own refusal of the reserved class name; the notes
    // say what the name stands for, where the attribute stands and what the
    // value offers.
    std::string named;
    std::string offered;
    if (instance_type == type_names::NDArray) {
        std::vector<std::string> called;
        for (std::string_view method : ndarray_reduction_methods()) {
            called.push_back(std::format("{}()", method));
        }
        static constexpr std::array<std::string_view, 3> kIndexes = {"i", "i, j", "i, j, k"};
        const std::int64_t rank = optional_int(type, keys::ndarray_rank, 1);
        const std::string_view index = kIndexes[rank >= 1 && rank <= 3 ? rank - 1 : 0];
        named = "an array";
        offered = std::format(
            "Of an array, compiled code uses its elements by index ('{0}[{1}]'), one dimension of "
            "its shape ('{0}.shape[k]'), its length ('len({0})') and its methods {2}.",
            base, index, quoted_list(called));
    } else if (instance_type == type_names::Generator ||
               instance_type == type_names::NativeGenerator) {
        named = "a random generator";
        offered = std::format(
            "Of a random generator, compiled code calls its methods random(), uniform(low, high) "
            "and choice(...), as '{}.random()'.",
            base);
    } else if (instance_type == type_names::NoneType) {
        named = "None";
        offered = "None has no attributes: read the attribute of an object of a dataclass.";
    } else {
        named = "a built-in value";
    }
    const std::string subject =
        named == "None" ? named : std::format("'{}' is {}, and it", base, named);
    const std::string located = format_error_with_context(
        ctx.source_context(), node,
        std::format("{} has no attribute '{}' that Velquin compiles ('{}' is the compiler's name "
                    "of its type).",
                    subject, attribute, instance_type));
    try {
        raise_value_error_with_note(std::format("Unknown class '{}'", instance_type), located);
    } catch (nb::python_error& error) {
        if (!offered.empty()) add_note(error.value(), offered);
        throw;
    }
}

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
    if (is_builtin_object_value(*obj_type)) refuse_builtin_object_attribute(node, *obj_type, ctx);
    std::string instance_type = optional_str(*obj_type, keys::instance_type, "");
    std::optional<FieldSlot> found_field;
    try {
        found_field = field_slot(ctx.dataclass_registry, host_text(instance_type),
                                 node.attr(ast_fields::attr));
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError)) {
            if (std::optional<std::string> note =
                    missing_field_note(node, instance_type, attribute, ctx)) {
                add_note(error.value(), *note);
            }
        }
        throw;
    }
    const FieldSlot& field = *found_field;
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
