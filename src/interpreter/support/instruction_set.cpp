// Lookups into the op table and construction of instruction records.
#include "interpreter/support/instruction_set.hpp"

#include <format>
#include <string>
#include <unordered_map>

#include "interpreter/support/host_errors.hpp"

namespace tarnivex::interpreter {

namespace {

// Op names as interned host strings, created on first use and kept for the
// life of the process like the record keys.
const std::array<Key, kOpCount>& op_name_keys() {
    // Expanded from the same op list as the enumeration, so an op's numeric value is its index
    // here; op_name_object relies on that.
    static const std::array<Key, kOpCount> names = {
#define TARNIVEX_OP_KEY(name) Key{#name},
        TARNIVEX_INSTRUCTION_OPS(TARNIVEX_OP_KEY)
#undef TARNIVEX_OP_KEY
    };
    return names;
}

const std::unordered_map<std::string_view, const OpShape*>& ops_by_name() {
    static const std::unordered_map<std::string_view, const OpShape*> table = [] {
        std::unordered_map<std::string_view, const OpShape*> map;
        // The map copies no text: its keys view the names in the op table and its values point at
        // the rows, both of which last as long as the process.
        for (const OpShape& shape : all_ops()) map.emplace(shape.name, &shape);
        return map;
    }();
    return table;
}

// The ops by their interned name objects, which the records that
// `make_instruction` builds hold: found without reading the text.
const std::unordered_map<const PyObject*, const OpShape*>& ops_by_name_object() {
    static const std::unordered_map<const PyObject*, const OpShape*> table = [] {
        std::unordered_map<const PyObject*, const OpShape*> map;
        // Keying by address is sound only because op_name_keys keeps these objects alive, so no
        // other object can take one of their addresses.
        for (const OpShape& shape : all_ops()) map.emplace(op_name_object(shape.op).ptr(), &shape);
        return map;
    }();
    return table;
}

}  // namespace

const OpShape* find_op(std::string_view name) {
    const auto& table = ops_by_name();
    auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

const OpShape* find_op(nb::handle op_value) {
    const auto& interned = ops_by_name_object();
    // A miss here does not mean an unknown op: a separately built host string "ADD" has another
    // address and is matched by its text below.
    if (auto found = interned.find(op_value.ptr()); found != interned.end()) return found->second;
    if (!PyUnicode_Check(op_value.ptr())) return nullptr;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(op_value.ptr(), &size);
    if (data == nullptr) {
        // A string that cannot be encoded names no op.
        PyErr_Clear();
        return nullptr;
    }
    return find_op(std::string_view(data, static_cast<std::size_t>(size)));
}

nb::object required_op(nb::handle instruction) {
    auto op = find(instruction, keys::op);
    // Only presence is checked; whether the value names a known op is for find_op to tell.
    if (!op) raise_value_error("Instruction missing required 'op' field: " + repr_of(instruction));
    return std::move(*op);
}

nb::handle op_name_object(Op op) { return op_name_keys()[static_cast<std::size_t>(op)].handle(); }

Operand::Operand(std::int64_t value) : value_(nb::int_(value)), is_list_(false) {}

Operand::Operand(std::span<const std::int64_t> temps) : value_(nb::list()), is_list_(true) {
    // A second reference to the same list, so the appends below fill value_ itself.
    nb::list list = nb::borrow<nb::list>(value_);
    for (std::int64_t temp : temps) list.append(nb::int_(temp));
}

Operand::Operand(nb::list temps) : value_(std::move(temps)), is_list_(true) {}

nb::dict make_instruction(Op op, std::initializer_list<Operand> operands) {
    const OpShape& shape = shape_of(op);
    // Checked before the loop, which advances operand once per key and would otherwise run past
    // the end of a short list.
    if (operands.size() != shape.operand_count) {
        raise_internal_error(std::format("{} takes {} operands, the emitter gave {}", shape.name,
                                         shape.operand_count, operands.size()));
    }
    nb::dict record;
    set(record, keys::op, op_name_object(op));
    const Operand* operand = operands.begin();
    // For ADD with the operands 3, 4, 5 this gives left_temp 3, right_temp 4 and temp 5, after op.
    // SYNC_WORLDS has no keys, so its record holds op alone.
    for (const OperandKey* key : shape.operands()) {
        // Tells only lists from integers: RETURN given a bare 3 fails here, but two integers in
        // swapped places, such as a list_temp and an index_temp, pass unnoticed.
        if (operand->is_list() != key->is_list()) {
            raise_internal_error(std::format("operand '{}' of {} must be {}", key->name(),
                                             shape.name, key->is_list() ? "a list" : "an integer"));
        }
        set(record, *key->key, operand->value());
        ++operand;
    }
    return record;
}

}  // namespace tarnivex::interpreter
