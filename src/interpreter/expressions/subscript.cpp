// Subscript reads. No bound is checked at compile time: the engine checks
// bounds and counts negative indices from the end, as the host does.
#include "interpreter/expressions/subscript.hpp"

#include <format>
#include <string>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/call_list_methods.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/ndarray_types.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Whether `a.shape[k]` may read an array's shape: a chain that starts at a
// module name (`mod.arr.shape[k]`) is a constant chain and is no array read.
bool probes_shape(nb::handle base_node, const ControlFlowContext& ctx) {
    // A false answer comes only from a chain whose first name no parameter or open scope binds.
    // When the chain starts at no name at all, as in `f(x).shape[0]`, the lookup gives nothing and
    // counts as true: such a base is a runtime value whose type the caller can examine after
    // compiling it.
    return chain_starts_in_scope(base_node, ctx).value_or(true);
}

// The scalar index of a list element, compiled and checked.
std::int64_t list_index(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object index_node = node.attr(ast_fields::slice);
    // The index must be compiled before its type can be tested, because the type is recorded on
    // the temporary and not on the syntax node.
    std::int64_t index =
        single_operand_value(compile_expr(index_node), index_node, "Subscript index", ctx);
    if (auto refusal = index_type_refusal(index, IndexedValue::list, ctx)) {
        ctx.refuse_at(index_node, *refusal);
    }
    return index;
}

// Each index becomes a temporary and a single ARRAY_GET takes them all as one list, so `a[i, j]`
// is one read and not a read of a row followed by a read in it. The number of indices, together
// with the array's type, decides the type of the result.
TempList array_read(nb::handle node, std::int64_t array_temp, nb::handle array_type,
                    const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object index_expression = node.attr(ast_fields::slice);
    if (is_ast(index_expression, AstKind::Slice)) {
        ctx.refuse_at(node, "NDArray slice indexing is not implemented yet.",
                      array_slice_note(index_expression, ctx));
    }
    nb::list index_nodes = ndarray_index_nodes(node);
    const auto count = static_cast<std::int64_t>(nb::len(index_nodes));
    // Counting comes before the loop, so a read with too many indices is refused before an
    // instruction for any of them is emitted.
    if (auto refusal = too_many_ndarray_indices(array_type, count)) ctx.refuse_at(node, *refusal);
    nb::list index_temps;
    std::int64_t position = 0;
    for (nb::handle index_node : index_nodes) {
        // Raised before use, so positions in messages count from 1: a refused `j` in `a[i, j]` is
        // reported as "NDArray index 2".
        ++position;
        std::int64_t index = single_operand_value(
            compile_expr(index_node), index_node,
            [&] { return std::format("NDArray index {}", position); }, ctx);
        if (auto refusal = index_type_refusal(index, IndexedValue::array, ctx)) {
            ctx.refuse_at(index_node, *refusal);
        }
        index_temps.append(index);
    }
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::ARRAY_GET, {array_temp, index_temps, result});
    // A copy, because the const mark below is written into this dict and must not reach the type
    // it was taken from.
    nb::dict result_type =
        copy_type_info_with_storage(ndarray_index_result_type(array_type, count));
    // A sub-array of a const array is const; a scalar element never is.
    if (optional_str(result_type, keys::instance_type, "") == type_names::NDArray &&
        is_temp_const(array_temp, ctx.temp_types, ctx.dataclass_registry)) {
        set_bool(result_type, keys::is_const, true);
    }
    ctx.set_temp_type(result, result_type);
    return {result};
}

// `compile_subscript_of`, with the world-call permission that the
// subscript's statement granted: only `recv[k]` itself may take it.
TempList subscript_of(nb::handle node, std::int64_t list_temp, const CompileExpr& compile_expr,
                      ControlFlowContext& ctx, bool world_call_allowed);

}  // namespace

// Returns the message instead of refusing, so that each caller picks the node to blame. An unknown
// type is reported separately from a wrong one, since there is then no type to print.
std::optional<std::string> index_type_refusal(std::int64_t index_temp, IndexedValue indexed,
                                              const ControlFlowContext& ctx) {
    const bool array = indexed == IndexedValue::array;
    std::optional<nb::object> index_type = ctx.temp_type(index_temp);
    if (!index_type) {
        return std::format("Cannot determine type of {} index", array ? "ndarray" : "subscript");
    }
    if (is_scalar_int(*index_type)) return std::nullopt;
    return std::format("{} index must be Int type, got {}", array ? "NDArray" : "List",
                       format_type_info(*index_type));
}

// Takes one of two routes. A base written `something.shape` has only `something` compiled at
// first, and the type of that value decides between a shape query and an ordinary field read. Any
// other base is compiled whole and handed to `subscript_of`.
TempList compile_subscript(nb::handle node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx) {
    // Calls in the base and the index find the permission cleared.
    const bool world_call_allowed = std::exchange(ctx.world_call_allowed, false);
    nb::object base_node = node.attr(ast_fields::value);
    // The order of the tests matters: the scope lookup runs only for an attribute spelled `shape`.
    // A constant chain such as `mod.arr.shape` fails it and is compiled whole further down.
    if (is_ast(base_node, AstKind::Attribute) &&
        text_of(base_node.attr(ast_fields::attr)) == "shape" && probes_shape(base_node, ctx)) {
        // The expression left of `.shape` is compiled once, whatever it turns out to be.
        nb::object array_node = base_node.attr(ast_fields::value);
        std::int64_t base_temp =
            single_operand_value(compile_expr(array_node), array_node, "Subscript base", ctx);
        std::optional<nb::object> base_type = ctx.temp_type(base_temp);
        // Only a known array type takes the shortcut. An object with a field of its own named
        // `shape` goes on below, where the field is read from the same temporary and then
        // subscripted, so `obj.shape[0]` does not evaluate `obj` twice.
        if (base_type && is_scalar_ndarray(*base_type)) {
            return compile_ndarray_shape_get(node, base_temp, compile_expr, ctx);
        }
        TempList field = compile_attribute_on_temp(base_node, base_temp, ctx);
        return subscript_of(node, field.front(), compile_expr, ctx, world_call_allowed);
    }
    std::int64_t base_temp =
        single_operand_value(compile_expr(base_node), base_node, "Subscript base", ctx);
    return subscript_of(node, base_temp, compile_expr, ctx, world_call_allowed);
}

TempList compile_ndarray_shape_get(nb::handle node, std::int64_t array_temp,
                                   const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object index_node = node.attr(ast_fields::slice);
    // Both forms are refused on syntax alone, before the index is compiled, so `a.shape[0, 1]`
    // gets this message and not one about the type of a tuple.
    if (is_ast(index_node, AstKind::Slice) || is_ast(index_node, AstKind::Tuple)) {
        ctx.refuse_at(
            node, "a.shape[k] takes a single integer index; slices and tuples are not supported.");
    }
    std::int64_t index =
        single_operand_value(compile_expr(index_node), index_node, "shape index", ctx);
    nb::object index_type = operand_type(index, ctx);
    if (!is_scalar_int(index_type)) {
        ctx.refuse_at(index_node,
                      "shape index must be Int type, got " + format_type_info(index_type));
    }
    // One declared return type means one result temporary, which is the `results[0]` returned
    // below.
    nb::list return_types;
    return_types.append(make_type_info(type_names::Int));
    nb::list arg_temps;
    arg_temps.append(array_temp);
    arg_temps.append(index);
    nb::list results =
        generate_call_bi_instruction("numpy.shape_get", return_types, arg_temps, ctx);
    return {integer_of(results[0])};
}

// Entry for callers that have compiled the base themselves. The permission is taken and cleared
// while the arguments are evaluated, so calls inside the index, compiled later, no longer find it.
TempList compile_subscript_of(nb::handle node, std::int64_t list_temp,
                              const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    return subscript_of(node, list_temp, compile_expr, ctx,
                        std::exchange(ctx.world_call_allowed, false));
}

namespace {

// Tries the base types in turn: placeholder list, user object, array, list, and refuses what is
// left. The code past the list test can therefore rely on a list with a usable element type.
TempList subscript_of(nb::handle node, std::int64_t list_temp, const CompileExpr& compile_expr,
                      ControlFlowContext& ctx, bool world_call_allowed) {
    nb::object base_node = node.attr(ast_fields::value);
    std::optional<nb::object> found = ctx.temp_type(list_temp);
    if (!found) ctx.refuse_at(base_node, "Cannot determine type of subscript base");
    nb::object list_type = *found;

    if (is_placeholder_list_type(list_type)) {
        raise_placeholder_list_type_error(list_type, "list subscript", base_node,
                                          ctx.source_context());
    }
    // The whole `node` is passed on, with its index still uncompiled. This is the one branch that
    // uses the permission, since the other reads emit no call of user code.
    if (is_user_defined_object(list_type)) {
        std::optional<std::string> class_name = user_dunder_class(list_type, ctx, "__getitem__");
        if (!class_name) {
            ctx.refuse_at(
                node,
                std::format("'{}' is not subscriptable (define __getitem__(self, i: int) -> T "
                            "on the class to support x[i])",
                            optional_str(list_type, keys::instance_type, "")));
        }
        return compile_user_getitem(*class_name, list_type, list_temp, node, compile_expr, ctx,
                                    world_call_allowed);
    }
    if (is_scalar_ndarray(list_type))
        return array_read(node, list_temp, list_type, compile_expr, ctx);
    if (!is_list(list_type)) {
        ctx.refuse_at(base_node, "Cannot subscript non-list type " + format_type_info(list_type));
    }
    nb::object index_node = node.attr(ast_fields::slice);
    if (is_ast(index_node, AstKind::Slice)) {
        // The test is on what is written, not on what it would select: `x[:]` and `x[::]` leave
        // all three parts empty and are copied, while `x[0:]` has a lower bound and is refused
        // although it would select the same elements.
        if (index_node.attr(ast_fields::lower).is_none() &&
            index_node.attr(ast_fields::upper).is_none() &&
            index_node.attr(ast_fields::step).is_none()) {
            return emit_list_copy(list_type, list_temp, ctx);
        }
        ctx.refuse_at(
            node,
            "Only full copy slices are supported: use x[:] to copy a list. Partial slices "
            "(x[a:b], x[::step], etc.) are not supported.",
            list_slice_note(node, ctx));
    }
    // Compiled before LIST_GET is emitted, so the instructions that compute the index precede the
    // read that uses it.
    std::int64_t index = list_index(node, compile_expr, ctx);
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LIST_GET, {list_temp, index, result});
    // Copied for the same reason as in `array_read`: marking the element const must not alter the
    // element type held inside the list's own type.
    nb::dict element_type = copy_type_info_with_storage(element_type_of_list(list_type));
    // An inner list of a const list is const; a scalar element never is.
    if (is_list(element_type) && is_temp_const(list_temp, ctx.temp_types, ctx.dataclass_registry)) {
        // The mark travels one level per subscript. With a const `x` of type list of lists of
        // lists, `x[0]` is marked here, and `x[0][1]` is then marked because its base is.
        set_bool(element_type, keys::is_const, true);
    }
    ctx.set_temp_type(result, element_type);
    return {result};
}

}  // namespace

}  // namespace tarnivex::interpreter
