// The op table's effects and the built-ins' entries as host values
// (`effects_of_ops`, `effects_of_builtins`), which tests read to check the
// reference engine's runs against the tables, op by op. Nothing in the
// compiler reads them: the analysis reads the C++ tables themselves.
#include "interpreter/control_flow_context.hpp"

#include <string_view>

#include "interpreter/support/builtin_effects.hpp"
#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

namespace {

// Hands over the length with the pointer, because a string_view need not end in a null character.
nb::str text(std::string_view view) { return nb::str(view.data(), view.size()); }

// The returned views point at string literals, so they stay valid for the whole run. The switch
// has no default, which lets a compiler that checks enum switches report an enumerator added
// without a name here.
std::string_view depth_name(Access access) {
    switch (access) {
        case Access::none:
            return "none";
        case Access::identity:
            return "identity";
        case Access::length:
            return "length";
        case Access::held:
            return "held";
        case Access::indexed:
            return "indexed";
        case Access::elements:
            return "elements";
        case Access::whole:
            return "whole";
        case Access::compared:
            return "compared";
        case Access::ordered:
            return "ordered";
        case Access::delegated:
            return "delegated";
    }
    // Reached only by a value that no case handles; without it such a value would run off the end
    // of the function, which is undefined behaviour.
    return "unknown";
}

std::string_view kind_name(EffectKind kind) {
    switch (kind) {
        case EffectKind::plain:
            return "plain";
        case EffectKind::call:
            return "call";
        case EffectKind::construct:
            return "construct";
        case EffectKind::builtin:
            return "builtin";
        case EffectKind::returns:
            return "returns";
        case EffectKind::flush:
            return "flush";
        case EffectKind::bind_result:
            return "bind_result";
        case EffectKind::control:
            return "control";
    }
    return "unknown";
}

// These strings are not the enumerators' own names, `same` becoming "is" for example, so the tests
// compare against this wording and renaming an enumerator must leave it alone.
std::string_view relation_name(ValueRelation::Kind kind) {
    switch (kind) {
        case ValueRelation::Kind::same:
            return "is";
        case ValueRelation::Kind::part:
            return "part";
        case ValueRelation::Kind::holds_same:
            return "holds the same";
        case ValueRelation::Kind::deep_copy:
            return "deep copy";
    }
    return "unknown";
}

// Which part a `part` relation makes its first value: None for another
// relation.
nb::object part_name(const ValueRelation& relation) {
    // `at` is read only for a `part`, so whatever it holds in a relation of another kind never
    // reaches the table.
    if (relation.kind != ValueRelation::Kind::part) return nb::none();
    switch (relation.at) {
        case ValueRelation::PartAt::element:
            return nb::str("element");
        case ValueRelation::PartAt::named_field:
            return nb::str("named field");
        case ValueRelation::PartAt::field_by_position:
            return nb::str("field by position");
    }
    return nb::str("unknown");
}

// A built-in's argument as the host names it.
nb::object argument_name(std::int8_t argument) {
    // The two markers share the integer type of real positions, so they are tested first;
    // otherwise they would come out as plain numbers.
    if (argument == kResult) return nb::str("result");
    if (argument == kEveryArgument) return nb::str("every argument");
    return nb::int_(argument);
}

}  // namespace

// Builds a new dict on each call, so a caller that changes the result leaves the C++ tables as
// they were.
nb::dict effects_of_ops() {
    nb::dict table;
    for (const OpShape& shape : all_ops()) {
        const OpEffects& effects = shape.effects;
        nb::list accesses;
        for (const OperandAccess& access : effects.accesses()) {
            // The key is dereferenced without a check, so every access in an op's row must name
            // one; the same holds for both keys of a relation below.
            accesses.append(nb::make_tuple(text(access.key->name()),
                                           text(depth_name(access.access)), access.writes));
        }
        nb::list relations;
        for (const ValueRelation& relation : effects.relations()) {
            relations.append(nb::make_tuple(text(relation_name(relation.kind)),
                                            text(relation.first->name()),
                                            text(relation.second->name()), part_name(relation)));
        }
        // Readers unpack this tuple by position, with `fresh` in the place documented as copies.
        // Both lists are made anew for each op, so an op without accesses or relations gets its
        // own empty lists, not None.
        table[op_name_object(shape.op)] =
            nb::make_tuple(text(kind_name(effects.kind)), effects.fresh, accesses, relations);
    }
    return table;
}

// The result is a list, not a dict keyed by name, so entries that share a name would all be kept,
// in table order.
nb::list effects_of_builtins() {
    nb::list entries;
    for (const BuiltinEffects& effects : all_builtin_effects()) {
        nb::list accesses;
        for (const BuiltinAccess& access : effects.accesses()) {
            accesses.append(nb::make_tuple(argument_name(access.argument),
                                           text(depth_name(access.access)), access.writes));
        }
        nb::list relations;
        for (const BuiltinRelation& relation : effects.relations()) {
            // A built-in's part is an element: no built-in names a field.
            relations.append(nb::make_tuple(
                text(relation_name(relation.kind)), argument_name(relation.first),
                argument_name(relation.second),
                relation.kind == ValueRelation::Kind::part ? nb::object(nb::str("element"))
                                                           : nb::none()));
        }
        // A negative maximum means no upper limit: -1 becomes None, while 2 stays 2.
        nb::object most = effects.max_arguments < 0 ? nb::none() : nb::int_(effects.max_arguments);
        entries.append(nb::make_tuple(text(effects.name), effects.family, effects.min_arguments,
                                      most, effects.fresh, accesses, relations));
    }
    return entries;
}

}  // namespace tarnivex::interpreter
