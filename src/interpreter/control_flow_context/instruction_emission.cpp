// Instruction emission: the one way instructions enter a function's blocks.
//
// Beside the append, `add_instruction` keeps three things current so that no
// later pass has to rebuild them: the receiving block (opened when there is
// none), the producers and consumers of every temporary (read from the key
// names of the record alone), and the control-flow edges of the block that a
// return, trap or jump ends. `emit` does the same for the record it builds,
// reading the temporaries from its operands instead of from the record.
#include "interpreter/control_flow_context.hpp"

#include <array>
#include <string_view>

#include "interpreter/constant_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kEntryLabel = "entry";

// How `add_instruction` reads a key: sources are named by their suffix, and
// `temp` is a source only for the ops that read it.
KeyReading reading_of(std::string_view key, bool temp_is_source) {
    if (key == keys::temps.text()) return KeyReading::source_list;
    if (key.ends_with("_temps")) {
        return key == keys::result_temps.text() ? KeyReading::ignored : KeyReading::source_list;
    }
    if (key.ends_with("_temp")) return KeyReading::source;
    if (temp_is_source && key == keys::temp.text()) return KeyReading::source;
    return KeyReading::ignored;
}

// The reading of each operand of each op's row, by the same rule, worked out
// once: `emit` compares no key text.
using RowReadings = std::array<KeyReading, OpShape::kMaxOperands>;

const RowReadings& readings_of(const OpShape& shape) {
    static const std::array<RowReadings, kOpCount> readings = [] {
        std::array<RowReadings, kOpCount> table{};
        for (const OpShape& row : all_ops()) {
            const auto keys_of_row = row.operands();
            for (std::size_t i = 0; i < keys_of_row.size(); ++i) {
                table[static_cast<std::size_t>(row.op)][i] =
                    reading_of(keys_of_row[i]->name(), row.temp_is_source);
            }
        }
        return table;
    }();
    return readings[static_cast<std::size_t>(shape.op)];
}

void clear_list(nb::handle list) {
    if (PyList_SetSlice(list.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw nb::python_error();
}

}  // namespace

BasicBlock& ControlFlowContext::start_synthesized_block() {
    return start_block(labels().next_basic_block_label());
}

BasicBlock& ControlFlowContext::start_block_for_missing() {
    return nb::len(blocks) == 0 ? start_block(kEntryLabel) : start_synthesized_block();
}

BasicBlock& ControlFlowContext::receive(nb::handle instruction) {
    // A closed current block (after a RETURN) still receives the instruction;
    // only a missing one is replaced.
    if (current_block.is_none()) start_block_for_missing();
    BasicBlock& block = nb::cast<BasicBlock&>(current_block);
    block.add_instruction(instruction);
    compile_log.origins.push_back(
        {nb::borrow(instruction),
         compiling_node.is_valid() ? nb::borrow(compiling_node) : nb::none(),
         emitting_node.is_valid() ? nb::borrow(emitting_node) : nb::none()});
    return block;
}

void ControlFlowContext::register_reads(KeyReading reading, nb::handle value,
                                        nb::handle instruction) {
    switch (reading) {
        case KeyReading::ignored:
            break;
        case KeyReading::source:
            if (PyLong_Check(value.ptr())) register_temp_consumer(value, instruction);
            break;
        case KeyReading::source_list:
            if (!PyList_Check(value.ptr())) break;
            for (nb::handle element : nb::borrow<nb::list>(value)) {
                if (PyLong_Check(element.ptr())) register_temp_consumer(element, instruction);
            }
            break;
    }
}

void ControlFlowContext::add_instruction(nb::handle instruction) {
    // The block keeps the record alive while its facts are registered.
    BasicBlock& block = receive(instruction);
    nb::object keep_block = current_block;

    const OpShape* shape = find_op(required(instruction, keys::op));
    const bool defines_temp = shape == nullptr || !shape->defines_no_temp;
    const bool temp_is_source = shape != nullptr && shape->temp_is_source;

    if (defines_temp) {
        if (auto results = find(instruction, keys::result_temps)) {
            for (nb::handle temp : *results) register_temp_producer(temp, instruction);
        } else if (auto temp = find(instruction, keys::temp)) {
            register_temp_producer(*temp, instruction);
        }
    }

    // One consumer entry per read, in the record's key order.
    if (PyDict_Check(instruction.ptr())) {
        for (auto [key, value] : nb::borrow<nb::dict>(instruction)) {
            if (PyUnicode_Check(key.ptr())) {
                register_reads(reading_of(str_view(key), temp_is_source), value, instruction);
            }
        }
    } else {
        for (nb::handle item : instruction.attr("items")()) {
            nb::object key = item[0];
            if (PyUnicode_Check(key.ptr())) {
                register_reads(reading_of(str_view(key), temp_is_source), item[1], instruction);
            }
        }
    }

    if (shape != nullptr) end_block(*shape, block, instruction);
}

nb::dict ControlFlowContext::emit(Op op, std::initializer_list<Operand> operands) {
    nb::dict record = make_instruction(op, operands);
    BasicBlock& block = receive(record);
    nb::object keep_block = current_block;

    // The record holds the op and then exactly these operands under the row's
    // keys, so what `add_instruction` would read back from it is read from
    // the operands: the destination first, then one consumer entry per read
    // in the row's order.
    const OpShape& shape = shape_of(op);
    const auto keys_of_row = shape.operands();
    if (!shape.defines_no_temp) {
        const Operand* destination = nullptr;
        for (std::size_t i = 0; i < keys_of_row.size(); ++i) {
            if (keys_of_row[i]->key == &keys::result_temps) destination = operands.begin() + i;
        }
        if (destination != nullptr) {
            for (nb::handle temp : destination->value()) register_temp_producer(temp, record);
        } else {
            for (std::size_t i = 0; i < keys_of_row.size(); ++i) {
                if (keys_of_row[i]->key == &keys::temp) {
                    register_temp_producer(operands.begin()[i].value(), record);
                }
            }
        }
    }
    for (std::size_t i = 0; i < keys_of_row.size(); ++i) {
        register_reads(readings_of(shape)[i], operands.begin()[i].value(), record);
    }

    end_block(shape, block, record);
    return record;
}

void ControlFlowContext::end_block(const OpShape& shape, BasicBlock& block,
                                   nb::handle instruction) {
    if (shape.block_end == BlockEnd::none) return;
    std::optional<nb::object> target;
    if (shape.block_end == BlockEnd::jump || shape.block_end == BlockEnd::conditional_jump) {
        if (auto index = find(instruction, keys::target_label_index)) {
            target = constants().get_string(*index);
        }
    }
    switch (shape.block_end) {
        case BlockEnd::none:
            break;
        case BlockEnd::return_:
            clear_list(block.next_blocks);
            block.can_fall_through = false;
            break;
        case BlockEnd::trap:
            clear_list(block.next_blocks);
            block.can_fall_through = false;
            current_block = nb::none();
            break;
        case BlockEnd::jump:
            clear_list(block.next_blocks);
            if (target) block.next_blocks.append(*target);
            block.can_fall_through = false;
            current_block = nb::none();
            break;
        case BlockEnd::conditional_jump:
            // The not-taken path falls through to the block created next.
            if (target) block.next_blocks.append(*target);
            current_block = nb::none();
            break;
    }
}

BasicBlock& ControlFlowContext::ensure_current_block() {
    if (current_block.is_none()) return start_block_for_missing();
    BasicBlock& block = nb::cast<BasicBlock&>(current_block);
    return block.can_fall_through ? block : start_synthesized_block();
}

bool ControlFlowContext::has_open_block() const {
    const BasicBlock* block = current();
    return block != nullptr && block->can_fall_through;
}

void ControlFlowContext::add_jump(std::string_view target_label, std::string_view jump_type) {
    std::int64_t index = constants().register_string(target_label);
    nb::dict record = emit(Op::JUMP, {index});
    if (!jump_type.empty()) set_str(record, keys::jump_type, jump_type);
}

void ControlFlowContext::add_conditional_jump(nb::handle op, std::int64_t temp,
                                              std::string_view target_label) {
    std::int64_t index = constants().register_string(target_label);
    nb::dict record;
    set(record, keys::op, op);
    set_int(record, keys::temp, temp);
    set_int(record, keys::target_label_index, index);
    add_instruction(record);
}

void ControlFlowContext::add_conditional_jump(Op op, std::int64_t temp,
                                              std::string_view target_label) {
    emit(op, {temp, constants().register_string(target_label)});
}

}  // namespace tarnivex::interpreter
