// The instruction set: the 54 ops, the operand keys of each op in operand
// order, and the facts about each op that the emitter, the operand converter
// and the listing read. Every op's shape is written down here and nowhere
// else; code that needs to know an op's keys asks this table.
//
// An instruction record is a host dict: `op` (the op's name) first, then the
// op's operand keys in the order of its row. A key's kind is the same wherever
// it occurs; whether a key names a destination or a source follows from its
// name (`temp` and `result_temps` are destinations, other keys ending in
// `_temp`/`_temps` and `temps` are sources), except that `temp` is read by the
// ops whose row says `temp_is_source`.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The op names, in the order of the op table.
#define TARNIVEX_INSTRUCTION_OPS(X) \
    X(LOAD_CONST)                   \
    X(LOAD_NONE_REF)                \
    X(LOAD_EMPTY_LIST)              \
    X(LOAD_FIELD)                   \
    X(STORE_FIELD)                  \
    X(MOVE)                         \
    X(MV_TMP)                       \
    X(MOVE_WORLD_RESULT)            \
    X(CAST)                         \
    X(NOT)                          \
    X(LEN)                          \
    X(LIST_COPY)                    \
    X(ADD)                          \
    X(SUB)                          \
    X(MULT)                         \
    X(DIV)                          \
    X(FLOOR_DIV)                    \
    X(MOD)                          \
    X(POW)                          \
    X(EQ)                           \
    X(NE)                           \
    X(LT)                           \
    X(LE)                           \
    X(GT)                           \
    X(GE)                           \
    X(IS)                           \
    X(ISNOT)                        \
    X(LIST_CONCAT)                  \
    X(JUMP)                         \
    X(JUMP_IF_FALSE)                \
    X(JUMP_IF_TRUE)                 \
    X(CALL)                         \
    X(CALL_SELF)                    \
    X(NEW)                          \
    X(NEW_LIST)                     \
    X(CALL_BI)                      \
    X(RETURN)                       \
    X(SYNC_WORLDS)                  \
    X(LIST_APPEND)                  \
    X(LIST_RESERVE)                 \
    X(LIST_GET)                     \
    X(LIST_GET_S)                   \
    X(LIST_SET)                     \
    X(ARRAY_GET)                    \
    X(ARRAY_SET)                    \
    X(LIST_CLEAR)                   \
    X(LIST_EXTEND)                  \
    X(LIST_REPEAT)                  \
    X(LIST_REPEAT_INPLACE)          \
    X(LIST_POP)                     \
    X(LIST_CONTAINS)                \
    X(LIST_NOT_CONTAINS)            \
    X(TRAP)                         \
    X(ASSERT)

enum class Op : std::uint8_t {
#define TARNIVEX_OP_ENUMERATOR(name) name,
    TARNIVEX_INSTRUCTION_OPS(TARNIVEX_OP_ENUMERATOR)
#undef TARNIVEX_OP_ENUMERATOR
};

inline constexpr std::size_t kOpCount = 0
#define TARNIVEX_OP_COUNT(name) +1
    TARNIVEX_INSTRUCTION_OPS(TARNIVEX_OP_COUNT)
#undef TARNIVEX_OP_COUNT
    ;
static_assert(kOpCount == 54);

// What an operand key holds. Each key has one kind wherever it occurs.
enum class OperandKind : std::uint8_t {
    temp,          // one temporary index
    temp_list,     // a list of temporary indices
    constant,      // index into the integer pool, or the float pool for a scalar Float destination
    field,         // index of a field within its class
    label,         // string pool index of a block label (a jump target)
    function,      // function registry index of the callee
    class_name,    // string pool index of a class's canonical name
    builtin_name,  // string pool index of a native built-in's name
    message,       // string pool index of a message text
};

struct OperandKey {
    const Key* key;
    OperandKind kind;

    constexpr bool is_list() const { return kind == OperandKind::temp_list; }
    std::string_view name() const { return key->text(); }
};

// The operand keys of the instruction set.
namespace operand_keys {
inline constexpr OperandKey temp{&keys::temp, OperandKind::temp};
inline constexpr OperandKey result_temps{&keys::result_temps, OperandKind::temp_list};
inline constexpr OperandKey src_temp{&keys::src_temp, OperandKind::temp};
inline constexpr OperandKey left_temp{&keys::left_temp, OperandKind::temp};
inline constexpr OperandKey right_temp{&keys::right_temp, OperandKind::temp};
inline constexpr OperandKey obj_temp{&keys::obj_temp, OperandKind::temp};
inline constexpr OperandKey list_temp{&keys::list_temp, OperandKind::temp};
inline constexpr OperandKey value_temp{&keys::value_temp, OperandKind::temp};
inline constexpr OperandKey index_temp{&keys::index_temp, OperandKind::temp};
inline constexpr OperandKey array_temp{&keys::array_temp, OperandKind::temp};
inline constexpr OperandKey other_temp{&keys::other_temp, OperandKind::temp};
inline constexpr OperandKey count_temp{&keys::count_temp, OperandKind::temp};
inline constexpr OperandKey capacity_temp{&keys::capacity_temp, OperandKind::temp};
inline constexpr OperandKey condition_temp{&keys::condition_temp, OperandKind::temp};
inline constexpr OperandKey arg_temps{&keys::arg_temps, OperandKind::temp_list};
inline constexpr OperandKey index_temps{&keys::index_temps, OperandKind::temp_list};
inline constexpr OperandKey temps{&keys::temps, OperandKind::temp_list};
inline constexpr OperandKey const_index{&keys::const_index, OperandKind::constant};
inline constexpr OperandKey field_index{&keys::field_index, OperandKind::field};
inline constexpr OperandKey target_label_index{&keys::target_label_index, OperandKind::label};
inline constexpr OperandKey func_index{&keys::func_index, OperandKind::function};
inline constexpr OperandKey class_name_index{&keys::class_name_index, OperandKind::class_name};
inline constexpr OperandKey builtin_method_name_index{&keys::builtin_method_name_index,
                                                      OperandKind::builtin_name};
inline constexpr OperandKey error_msg_index{&keys::error_msg_index, OperandKind::message};
}  // namespace operand_keys

// How an op ends the block that receives it.
enum class BlockEnd : std::uint8_t {
    none,              // the block stays as it is
    return_,           // no successor, closed, stays current
    trap,              // no successor, closed, no current block
    jump,              // the target is the only successor, closed, no current block
    conditional_jump,  // the target is appended, still falls through, no current block
};

// One row of the op table.
struct OpShape {
    static constexpr std::size_t kMaxOperands = 3;

    Op op;
    std::string_view name;
    std::array<const OperandKey*, kMaxOperands> operand_slots;
    std::uint8_t operand_count;
    // The op defines no temporary, even where it carries `temp` (NO_OUTPUT_OPS).
    bool defines_no_temp;
    // `temp` is read: the condition of a conditional jump, the value STORE_FIELD stores.
    bool temp_is_source;
    // The operand list puts the number of `index_temps` before them.
    bool counts_indices;
    BlockEnd block_end;

    constexpr std::span<const OperandKey* const> operands() const {
        return std::span<const OperandKey* const>(operand_slots.data(), operand_count);
    }
};

namespace op_table_detail {

struct Traits {
    bool defines_no_temp = false;
    bool temp_is_source = false;
    bool counts_indices = false;
    BlockEnd block_end = BlockEnd::none;
};

inline constexpr std::array<std::string_view, kOpCount> kNames = {
#define TARNIVEX_OP_NAME(name) #name,
    TARNIVEX_INSTRUCTION_OPS(TARNIVEX_OP_NAME)
#undef TARNIVEX_OP_NAME
};

constexpr OpShape row(Op op, std::initializer_list<const OperandKey*> keys, Traits traits = {}) {
    OpShape shape{op,
                  kNames[static_cast<std::size_t>(op)],
                  {},
                  static_cast<std::uint8_t>(keys.size()),
                  traits.defines_no_temp,
                  traits.temp_is_source,
                  traits.counts_indices,
                  traits.block_end};
    std::size_t slot = 0;
    for (const OperandKey* key : keys) shape.operand_slots[slot++] = key;
    return shape;
}

namespace k = operand_keys;
inline constexpr Traits kNoOutput{.defines_no_temp = true};
inline constexpr std::initializer_list<const OperandKey*> kUnary = {&k::src_temp, &k::temp};
inline constexpr std::initializer_list<const OperandKey*> kBinary = {&k::left_temp, &k::right_temp,
                                                                     &k::temp};
inline constexpr std::initializer_list<const OperandKey*> kCall = {&k::func_index, &k::arg_temps,
                                                                   &k::result_temps};
inline constexpr std::initializer_list<const OperandKey*> kListRead = {&k::list_temp,
                                                                       &k::index_temp, &k::temp};
inline constexpr std::initializer_list<const OperandKey*> kMembership = {&k::value_temp,
                                                                         &k::list_temp, &k::temp};
inline constexpr Traits kConditionalJump{
    .defines_no_temp = true, .temp_is_source = true, .block_end = BlockEnd::conditional_jump};

// The op table. Rows stand in the order of the enumeration (checked below).
inline constexpr std::array<OpShape, kOpCount> kOpTable = {
    row(Op::LOAD_CONST, {&k::const_index, &k::temp}),
    row(Op::LOAD_NONE_REF, {&k::temp}),
    row(Op::LOAD_EMPTY_LIST, {&k::temp}),
    row(Op::LOAD_FIELD, {&k::obj_temp, &k::field_index, &k::temp}),
    row(Op::STORE_FIELD, {&k::obj_temp, &k::field_index, &k::temp},
        {.defines_no_temp = true, .temp_is_source = true}),
    row(Op::MOVE, kUnary),
    row(Op::MV_TMP, kUnary),
    row(Op::MOVE_WORLD_RESULT, kUnary),
    row(Op::CAST, kUnary),
    row(Op::NOT, kUnary),
    row(Op::LEN, kUnary),
    row(Op::LIST_COPY, kUnary),
    row(Op::ADD, kBinary),
    row(Op::SUB, kBinary),
    row(Op::MULT, kBinary),
    row(Op::DIV, kBinary),
    row(Op::FLOOR_DIV, kBinary),
    row(Op::MOD, kBinary),
    row(Op::POW, kBinary),
    row(Op::EQ, kBinary),
    row(Op::NE, kBinary),
    row(Op::LT, kBinary),
    row(Op::LE, kBinary),
    row(Op::GT, kBinary),
    row(Op::GE, kBinary),
    row(Op::IS, kBinary),
    row(Op::ISNOT, kBinary),
    row(Op::LIST_CONCAT, kBinary),
    row(Op::JUMP, {&k::target_label_index}, {.defines_no_temp = true, .block_end = BlockEnd::jump}),
    row(Op::JUMP_IF_FALSE, {&k::temp, &k::target_label_index}, kConditionalJump),
    row(Op::JUMP_IF_TRUE, {&k::temp, &k::target_label_index}, kConditionalJump),
    row(Op::CALL, kCall),
    row(Op::CALL_SELF, kCall),
    row(Op::NEW, {&k::class_name_index, &k::arg_temps, &k::temp}),
    row(Op::NEW_LIST, {&k::arg_temps, &k::temp}),
    row(Op::CALL_BI, {&k::builtin_method_name_index, &k::arg_temps, &k::result_temps}),
    row(Op::RETURN, {&k::temps}, {.defines_no_temp = true, .block_end = BlockEnd::return_}),
    row(Op::SYNC_WORLDS, {}),
    row(Op::LIST_APPEND, {&k::list_temp, &k::value_temp}, kNoOutput),
    row(Op::LIST_RESERVE, {&k::list_temp, &k::capacity_temp}, kNoOutput),
    row(Op::LIST_GET, kListRead),
    row(Op::LIST_GET_S, kListRead),
    row(Op::LIST_SET, {&k::list_temp, &k::index_temp, &k::value_temp}),
    row(Op::ARRAY_GET, {&k::array_temp, &k::index_temps, &k::temp}, {.counts_indices = true}),
    row(Op::ARRAY_SET, {&k::array_temp, &k::index_temps, &k::value_temp}, {.counts_indices = true}),
    row(Op::LIST_CLEAR, {&k::list_temp}),
    row(Op::LIST_EXTEND, {&k::list_temp, &k::other_temp}),
    row(Op::LIST_REPEAT, {&k::list_temp, &k::count_temp, &k::temp}),
    row(Op::LIST_REPEAT_INPLACE, {&k::list_temp, &k::count_temp}),
    row(Op::LIST_POP, {&k::list_temp, &k::temp}),
    row(Op::LIST_CONTAINS, kMembership),
    row(Op::LIST_NOT_CONTAINS, kMembership),
    row(Op::TRAP, {&k::error_msg_index}, {.defines_no_temp = true, .block_end = BlockEnd::trap}),
    row(Op::ASSERT, {&k::condition_temp, &k::error_msg_index}, kNoOutput),
};

constexpr bool rows_follow_enumeration() {
    for (std::size_t i = 0; i < kOpTable.size(); ++i) {
        if (static_cast<std::size_t>(kOpTable[i].op) != i) return false;
    }
    return true;
}
static_assert(rows_follow_enumeration());

}  // namespace op_table_detail

// Every row of the op table, in op order.
constexpr std::span<const OpShape> all_ops() { return op_table_detail::kOpTable; }
constexpr const OpShape& shape_of(Op op) {
    return op_table_detail::kOpTable[static_cast<std::size_t>(op)];
}
constexpr std::string_view name_of(Op op) { return shape_of(op).name; }

// The row of the op with exactly this name (case-sensitive), or null.
const OpShape* find_op(std::string_view name);
// The row of the op that a record's `op` value names, or null for a value
// that is no op name (including a value that is not a string).
const OpShape* find_op(nb::handle op_value);

// A record's `op` value. A record without one is malformed: ValueError
// "Instruction missing required 'op' field: " and the record's host text.
nb::object required_op(nb::handle instruction);

// The op's name as a host string, created once and shared by every record.
nb::handle op_name_object(Op op);

// One operand of a record under construction: an integer, or a list of
// temporaries (a C++ sequence becomes a new host list; a host list is stored
// as given, shared with whoever holds it).
class Operand {
public:
    Operand(std::int64_t value);
    Operand(int value) : Operand(static_cast<std::int64_t>(value)) {}
    Operand(std::span<const std::int64_t> temps);
    Operand(const std::vector<std::int64_t>& temps)
        : Operand(std::span<const std::int64_t>(temps)) {}
    Operand(nb::list temps);

    bool is_list() const { return is_list_; }
    const nb::object& value() const { return value_; }

private:
    nb::object value_;
    bool is_list_;
};

// A new instruction record: `op`, then one value per key of the op's row, in
// the row's order. A wrong number or kind of operands is an internal error
// of the emitter.
nb::dict make_instruction(Op op, std::initializer_list<Operand> operands);

}  // namespace tarnivex::interpreter
