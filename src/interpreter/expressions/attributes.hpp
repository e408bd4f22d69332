// Attribute expressions `obj.field`: a constant when the chain starts at a
// name that is not in scope (`math.pi`, `Color.RED`), otherwise a read of a
// field of a user object (LOAD_FIELD) or of `.value` of an enum value.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles the `ast.Attribute` `node`, its base through `compile_expr`;
// returns the one result temporary.
TempList compile_attribute(nb::handle node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx);

// Reads `node.attr` of the value already compiled into `obj_temp`; errors
// are located at `node`.
TempList compile_attribute_on_temp(nb::handle node, std::int64_t obj_temp, ControlFlowContext& ctx);

// Refuses the attribute `node` (read or written) of a value of the built-in
// object type `type` (an array, a random generator, None): such a value has
// no fields. The refusal is the class registry's "Unknown class '<reserved
// name>'", as a field lookup of the value would raise it; its notes name the
// attribute at its line, what the reserved name stands for and what the
// value offers instead.
[[noreturn]] void refuse_builtin_object_attribute(nb::handle node, nb::handle type,
                                                  const ControlFlowContext& ctx);

// Whether `type` is a scalar value of a built-in object type, whose
// instance type is no class of the program.
bool is_builtin_object_value(nb::handle type);

// The declared type of the field `field_name` of the class `class_name` and
// its index within the class, as the class registry answers them. The type is
// asked first, so an unknown class or field is refused by that question.
struct FieldSlot {
    nb::object type;
    std::int64_t index;
};
FieldSlot field_slot(nb::handle dataclass_registry, nb::handle class_name, nb::handle field_name);

// The field `field_name` of the class `class_name`, as `field_slot` gives
// it, read or written at `node`; where the class declares no such field,
// the registry's own "Field ... not found in class ..." carries a note
// located at `node` that says what the code reads: what the class defines
// under the name (a method read as a value, a property, a class variable),
// else that it declares no such field, with the class's fields.
FieldSlot field_slot_at(nb::handle node, std::string_view class_name, std::string_view field_name,
                        const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
