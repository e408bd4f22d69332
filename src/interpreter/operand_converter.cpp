// Flattening of instruction records into operand lists, by the op table.
#include "interpreter/operand_converter.hpp"

#include <format>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// A block that is not a BasicBlock may hold its instructions in any
// iterable; it is walked through the host's iteration protocol.
nb::object instructions_of(nb::handle block) {
    if (nb::isinstance<BasicBlock>(block)) return nb::cast<BasicBlock&>(block).instructions;
    return block.attr(members::instructions);
}

}  // namespace

nb::object operand_list_of(nb::handle instruction) {
    nb::object op = required_op(instruction);
    const OpShape* shape = find_op(op);
    if (shape == nullptr) {
        raise_value_error(std::format("Unknown instruction op '{}' in instruction: {}", text_of(op),
                                      repr_of(instruction)));
    }
    // A missing single operand is flattened to 0 further down, which would pass for a real index,
    // so NEW is checked for its class before any flattening.
    if (shape->op == Op::NEW && !contains(instruction, keys::class_name_index)) {
        raise_value_error(std::format(
            "NEW instruction missing required 'class_name_index' field: {}", repr_of(instruction)));
    }
    // A return's operand list is its `temps` list itself.
    if (shape->op == Op::RETURN) return find(instruction, keys::temps).value_or(nb::list());

    nb::list operands;
    // Positions must not shift when a field is absent: a missing single value still takes its
    // place as 0. A list field adds its elements in line, preceded by their count where the op's
    // row asks for it, so [4, 7] becomes 2, 4, 7 and a missing list becomes just 0. Without the
    // count a missing list adds nothing.
    for (const OperandKey* key : shape->operands()) {
        auto value = find(instruction, *key->key);
        if (!key->is_list()) {
            operands.append(value ? *value : nb::int_(0));
            continue;
        }
        if (shape->counts_indices) operands.append(value ? nb::len(*value) : 0);
        if (!value) continue;
        for (nb::handle element : *value) operands.append(element);
    }

    // The count is taken from the record's own result list; a record without that list counts as 0
    // results and is refused too.
    if (shape->op == Op::CALL_BI) {
        nb::object results = find(instruction, keys::result_temps).value_or(nb::list());
        std::size_t count = nb::len(results);
        if (count != 1) {
            raise_value_error(
                std::format("CALL_BI instruction must have exactly one result_temp, got {}: {}",
                            count, repr_of(results)));
        }
    }
    return operands;
}

void add_operand_lists_to_instructions(nb::handle block_structure) {
    if (block_structure.is_none()) return;
    // A structure without blocks is no work, just as None is.
    auto blocks = find(block_structure, keys::blocks);
    if (!blocks) return;
    for (nb::handle block : *blocks) {
        for (nb::handle instruction : instructions_of(block)) {
            set(instruction, keys::operand_list, operand_list_of(instruction));
        }
    }
}

}  // namespace tarnivex::interpreter
