// `==` and `!=` between user objects: lowered to a call of the generated
// equality function of the operands' class or list shape, or to the self
// call of the user `__eq__` where the left operand is the bare name `self`
// inside its world class (and a NOT for `!=`); declined to the comparison
// compiler's plain EQ/NE, or refused where the host would call a user
// `__eq__` with an argument its signature does not admit (None, a foreign
// class, a nullable element).
#include "interpreter/generated_eq.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Turns one `==` or `!=` into a refusal, a call, or a handback to the caller (nullopt).
// compile_object_equality classifies both operand types, applies the user `__eq__` rules to the
// pair in both directions, and only then picks a callee, so those refusals come before any
// function is generated. Each operand keeps its raw type beside the shape because a None literal
// has no shape and shows only in the type. Whichever branch makes the call, `!=` is finished by
// one shared NOT at the end.
struct ComparedOperand {
    nb::handle type;
    OperandShape shape;
};

// The rules of one operand whose class may define `__eq__`, with the other
// operand for context; the left operand's rules are applied first.
void check_user_eq_operand(const ComparedOperand& visited, const ComparedOperand& other,
                           const ClassFacts& facts, nb::handle node,
                           const ControlFlowContext& ctx) {
    const std::string& c = visited.shape.class_name;
    // The kind is tested as well as the class, since a flat list carries its element class in the
    // same field.
    if (visited.shape.kind == ShapeKind::object && facts.has_user_eq(c)) {
        if (is_none_signalling_value(other.type)) {
            generated_eq::refuse(
                node, ctx,
                std::format("'{}' defines __eq__, whose 'other' is non-nullable — comparing "
                            "against a None literal would invoke it with None in CPython. Use "
                            "'is None' / 'is not None' instead",
                            c));
        }
        // An operand that is neither object nor flat list, as in `c == 3`, passes the class test.
        const bool other_is_object = other.shape.kind == ShapeKind::object;
        // One user `__eq__` on either side is enough: if only B defines it, `A == B` is refused on
        // the second, swapped call.
        if (other_is_object && other.shape.class_name != c) {
            generated_eq::refuse(
                node, ctx,
                std::format("'{}' defines __eq__ and cannot be compared to a different class "
                            "('{}'): CPython would invoke the user method with a foreign-class "
                            "operand",
                            c, other.shape.class_name));
        }
        // The other side's flag counts only for an object, because on a list it describes the
        // elements.
        if (visited.shape.nullable || (other_is_object && other.shape.nullable)) {
            generated_eq::refuse(
                node, ctx,
                std::format("'{}' defines __eq__, whose parameters are non-nullable — but an "
                            "operand here is Optional. Restructure so both operands are "
                            "statically non-optional (e.g. guard with 'is None' and iterate with "
                            "while/locals), or compare identities with 'is'",
                            c));
        }
    }
    // Catches `list[C]` against `list[C | None]` here; the caller would otherwise just decline the
    // pair for its differing nullability.
    if (visited.shape.kind == ShapeKind::object_list && facts.has_user_eq(c) &&
        (visited.shape.nullable || other.shape.nullable)) {
        generated_eq::refuse(
            node, ctx,
            std::format("list['{0} | None'] cannot be compared: '{0}' defines __eq__, whose "
                        "parameters are non-nullable. Use non-nullable elements",
                        c));
    }
}

}  // namespace

// The registry may map the base name to another callee; a missing, None or empty entry leaves the
// base name in use.
TempList call_generated_function(std::string_view base_name, const TempList& arg_temps,
                                 nb::handle node, ControlFlowContext& ctx) {
    std::string callee(base_name);
    if (std::optional<nb::object> resolved =
            ctx.functions().resolve_name(nb::str(base_name.data(), base_name.size()));
        resolved && !resolved->is_none()) {
        if (std::string name = text_of(*resolved); !name.empty()) callee = std::move(name);
    }
    return generate_call_instruction(callee, arg_temps, node, ctx);
}

// The full stop is added here, so messages are passed without a final one.
void generated_eq::refuse(nb::handle node, const ControlFlowContext& ctx, std::string_view msg) {
    ctx.refuse_at(node, std::format("Cannot compare with ==/!= here: {}.", msg));
}

std::optional<TempList> compile_object_equality(nb::handle node, nb::handle op,
                                                std::int64_t left_temp, std::int64_t right_temp,
                                                nb::handle left_type, nb::handle right_type,
                                                ControlFlowContext& ctx) {
    // Generated functions enter the program through this callback. The test precedes the rules
    // below, so without it even `c == None` is declined, not refused.
    if (ctx.register_function.is_none()) return std::nullopt;
    const ComparedOperand left{left_type, operand_kind(left_type)};
    const ComparedOperand right{right_type, operand_kind(right_type)};
    const ClassFacts facts(ctx.dataclass_registry);
    check_user_eq_operand(left, right, facts, node, ctx);
    check_user_eq_operand(right, left, facts, node, ctx);

    std::string base_name;
    TempList result;
    // Equal names alone prove little: `C` and `list[C]` share one, so each use is paired with kind
    // tests.
    const bool same_class = left.shape.class_name == right.shape.class_name;
    // Nullable operands of such a class were refused above, so neither argument is Optional here.
    // base_name stays empty, which skips the shared call below.
    if (left.shape.kind == ShapeKind::object && right.shape.kind == ShapeKind::object &&
        same_class && facts.has_user_eq(left.shape.class_name) &&
        world_call_kind(left.shape.class_name, node.attr(ast_fields::left), ctx) ==
            WorldCallKind::self_call) {
        // `self == x` inside a world class calls `self.__eq__(x)`, which
        // runs at once; the delegator would call it through a parameter.
        const std::int64_t compared[] = {right_temp};
        result = compile_self_special_method_call(left.shape.class_name, "__eq__", left_temp,
                                                  compared, node, ctx);
    } else if (left.shape.kind == ShapeKind::object && right.shape.kind == ShapeKind::object &&
               same_class) {
        base_name = generated_eq::ensure_functions(left.shape.class_name, ctx, node);
    } else if (left.shape.kind == ShapeKind::object_list &&
               right.shape.kind == ShapeKind::object_list && same_class &&
               left.shape.nullable == right.shape.nullable) {
        // Passing the flag, even when false, asks for the list function; leaving it out, as in the
        // branch above, asks for the class function.
        base_name =
            generated_eq::ensure_functions(left.shape.class_name, ctx, node, left.shape.nullable);
    } else {
        std::optional<NestedListSpec> spec = nested_list_spec(left_type);
        // The emptiness test must come first: two operands without a spec compare equal, and an
        // empty optional would be dereferenced below. Depth counts too, so `list[list[int]]`
        // against a three-level list is declined.
        if (!spec || spec != nested_list_spec(right_type)) return std::nullopt;
        // Nested lists have no operand shape, so the earlier rules passed them by. The specs are
        // equal, so checking one side covers both.
        if (spec->elem_class && spec->elem_nullable && facts.has_user_eq(*spec->elem_class)) {
            generated_eq::refuse(
                node, ctx,
                std::format("nested list of '{0} | None' cannot be compared: '{0}' defines "
                            "__eq__, whose parameters are non-nullable. Use non-nullable elements",
                            *spec->elem_class));
        }
        base_name = generated_eq::ensure_nested_list_fn(*spec, ctx, node);
    }

    // Empty only after the self call, which has already filled result.
    if (!base_name.empty()) {
        result = call_generated_function(base_name, {left_temp, right_temp}, node, ctx);
    }
    if (!is_ast(op, AstKind::NotEq)) return result;
    // The negation goes to a fresh temporary with its own Bool type: for `a != b` the call yields
    // t, NOT writes t2, and only t2 is returned.
    const std::int64_t negated = ctx.get_temp();
    ctx.emit(Op::NOT, {result.at(0), negated});
    ctx.set_temp_type(negated, make_type_info(type_names::Bool));
    return TempList{negated};
}

}  // namespace tarnivex::interpreter
