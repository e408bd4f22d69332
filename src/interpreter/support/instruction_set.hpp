// The instruction set: the 54 ops, the operand keys of each op in operand
// order, the facts about each op that the emitter, the operand converter
// and the listing read, and what each op does to the values it touches (its
// effects, which the analysis of world effects reads). Every op's shape and
// effects are written down here and nowhere else; code that needs to know an
// op's keys or effects asks this table.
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
    // The key's spelling, for the op table's compile-time checks: the
    // addresses of two keys are no constant to compare in every build (the
    // sanitizers' builds refuse it).
    std::string_view spelling;

    constexpr bool is(const OperandKey& other) const { return spelling == other.spelling; }

    constexpr bool is_list() const { return kind == OperandKind::temp_list; }
    std::string_view name() const { return key->text(); }
};

// The operand keys of the instruction set.
namespace operand_keys {
// An operand key named as its record key, spelled the same.
#define TARNIVEX_OPERAND_KEY(name, operand_kind) \
    inline constexpr OperandKey name { &keys::name, OperandKind::operand_kind, #name }
TARNIVEX_OPERAND_KEY(temp, temp);
TARNIVEX_OPERAND_KEY(result_temps, temp_list);
TARNIVEX_OPERAND_KEY(src_temp, temp);
TARNIVEX_OPERAND_KEY(left_temp, temp);
TARNIVEX_OPERAND_KEY(right_temp, temp);
TARNIVEX_OPERAND_KEY(obj_temp, temp);
TARNIVEX_OPERAND_KEY(list_temp, temp);
TARNIVEX_OPERAND_KEY(value_temp, temp);
TARNIVEX_OPERAND_KEY(index_temp, temp);
TARNIVEX_OPERAND_KEY(array_temp, temp);
TARNIVEX_OPERAND_KEY(other_temp, temp);
TARNIVEX_OPERAND_KEY(count_temp, temp);
TARNIVEX_OPERAND_KEY(capacity_temp, temp);
TARNIVEX_OPERAND_KEY(condition_temp, temp);
TARNIVEX_OPERAND_KEY(arg_temps, temp_list);
TARNIVEX_OPERAND_KEY(index_temps, temp_list);
TARNIVEX_OPERAND_KEY(temps, temp_list);
TARNIVEX_OPERAND_KEY(const_index, constant);
TARNIVEX_OPERAND_KEY(field_index, field);
TARNIVEX_OPERAND_KEY(target_label_index, label);
TARNIVEX_OPERAND_KEY(func_index, function);
TARNIVEX_OPERAND_KEY(class_name_index, class_name);
TARNIVEX_OPERAND_KEY(builtin_method_name_index, builtin_name);
TARNIVEX_OPERAND_KEY(error_msg_index, message);
#undef TARNIVEX_OPERAND_KEY
}  // namespace operand_keys

// How an op ends the block that receives it.
enum class BlockEnd : std::uint8_t {
    none,              // the block stays as it is
    return_,           // no successor, closed, stays current
    trap,              // no successor, closed, no current block
    jump,              // the target is the only successor, closed, no current block
    conditional_jump,  // the target is appended, still falls through, no current block
};

// ---- What an op does to the values it touches ---------------------------------
//
// Each row states, for every one of its value operands, what the op does
// through it: which operands it reads or writes through (and how deep), which
// it does not read through at all (a number, an index, a count, a truth) or
// compares only by identity, how its result and operands may come to be or
// hold one another, and, for the ops with dedicated handling, which operands
// that handling takes. An analysis that follows what values may hold reads
// these entries and nothing else; an operand that a row leaves out fails the
// build (checked below), so no operand's effect goes without saying.

// How deep an op reads or writes through an operand.
enum class Access : std::uint8_t {
    none,      // not read through: a number, an index, a count, a truth
    identity,  // not read through, but compared by identity: tells a copy from its original
    length,    // a list's length (its truth); an array's length is its shape, which never changes
    held,      // what the value holds directly: a field, a list's element; not an array's elements
    indexed,   // an array's elements at all of its indices; fewer indices make a view, which reads none
    elements,  // an array's elements; what a list holds directly
    whole,     // everything the value reaches, at any depth
    compared,  // as `==` compares: a list element by element (nested lists whole), an object by identity
    ordered,   // as `<` orders: everything the value reaches (arrays are not ordered)
    delegated, // as the op's dedicated handling says (a call by its callee, a built-in by its entry)
};

struct OperandAccess {
    const OperandKey* key = nullptr;
    Access access = Access::held;
    bool writes = false;
};

// How two operands' values come to be related, one of the ways a value can
// come from another (the others: a value of its own, `OpEffects::fresh`; a
// copy that a world boundary makes, which the dedicated handling of a
// crossing says):
//   same        one may be the other itself: a move, a cast, a view of an
//               array's storage, the list that an in-place built-in hands
//               back;
//   part        the value of `first` (each value, for a list of
//               temporaries) is, or is put into, part of the value of
//               `second`: which part, `at` says (an element, the field that
//               the op's `field_index` names, or, for a list of
//               temporaries, the field at each value's position);
//   holds_same  two objects apart that hold the same things: a new list
//               made of the elements of another (a shallow copy, a slice,
//               a concatenation, a repetition, a sorted copy), or a list
//               that another's elements are put into. What the one holds,
//               at every depth, is what the other holds: a world's copy
//               that one holds, or a list that no code may change, the
//               other holds too.
//   deep_copy   a deep copy: `second` (the result, or a value overwritten in
//               place) holds, at every depth, new copies of what `first`
//               holds (lists, arrays, objects, keeping shared and cyclic
//               structure so), but the objects of const classes, which are
//               `first`'s own with all they hold; of a const object, the
//               object itself.
struct ValueRelation {
    enum class Kind : std::uint8_t { same, part, holds_same, deep_copy };
    enum class PartAt : std::uint8_t { element, named_field, field_by_position };
    Kind kind = Kind::same;
    const OperandKey* first = nullptr;
    const OperandKey* second = nullptr;
    PartAt at = PartAt::element;
};

// What the op is to an analysis of values. Ops other than `plain` have
// dedicated handling of the operands they delegate to it:
//   call        a call of a compiled function (CALL, CALL_SELF): its callee's
//               summary says what it reads, writes and links among its
//               arguments and results; a world call crosses a boundary
//   construct   NEW: its arguments become the new object's fields (its
//               relations); a world class's NEW crosses a boundary instead
//   builtin     CALL_BI: what it does is its built-in's entry in the table of
//               built-ins (support/builtin_effects.hpp)
//   returns     RETURN: its values are the function's results
//   flush       SYNC_WORLDS: every pending world call runs
//   bind_result MOVE_WORLD_RESULT: a variable bound to a world call's result
//               (its relation)
//   control     a jump, a trap, an assert: no value is read through or made
enum class EffectKind : std::uint8_t {
    plain,
    call,
    construct,
    builtin,
    returns,
    flush,
    bind_result,
    control,
};

// At most `N` entries of a table's row, kept in the row itself so that the
// row stays a constant the build can check.
template <typename Entry, std::size_t N>
class RowEntries {
public:
    constexpr RowEntries() = default;
    constexpr RowEntries(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) slots_[count_++] = entry;
    }
    constexpr std::span<const Entry> view() const {
        return std::span<const Entry>(slots_.data(), count_);
    }

private:
    std::array<Entry, N> slots_{};
    std::uint8_t count_ = 0;
};

struct OpEffects {
    EffectKind kind = EffectKind::plain;
    // The result is a value of its own: a number, a truth, a new empty list,
    // a constant; nothing that any operand is or holds. Otherwise a result
    // that comes from the operands is related to them by `relations`.
    bool fresh = false;
    RowEntries<OperandAccess, 3> access_entries;
    RowEntries<ValueRelation, 2> relation_entries;

    constexpr std::span<const OperandAccess> accesses() const { return access_entries.view(); }
    constexpr std::span<const ValueRelation> relations() const { return relation_entries.view(); }
};

// Builders of the entries of the op table.
namespace op_effects {

constexpr OperandAccess reads(const OperandKey& key, Access access) { return {&key, access, false}; }
constexpr OperandAccess writes(const OperandKey& key, Access access) { return {&key, access, true}; }
// The op does not read through the operand.
constexpr OperandAccess ignores(const OperandKey& key) { return {&key, Access::none, false}; }
// The op's dedicated handling takes the operand.
constexpr OperandAccess delegates(const OperandKey& key) {
    return {&key, Access::delegated, false};
}
constexpr ValueRelation same(const OperandKey& first, const OperandKey& second) {
    return {ValueRelation::Kind::same, &first, &second};
}
constexpr ValueRelation holds_same(const OperandKey& first, const OperandKey& second) {
    return {ValueRelation::Kind::holds_same, &first, &second};
}
// An element of a list (or what a list holds), or what the op's table
// entry cannot place more finely.
constexpr ValueRelation part(const OperandKey& part, const OperandKey& whole) {
    return {ValueRelation::Kind::part, &part, &whole, ValueRelation::PartAt::element};
}
// The field of `whole` that the op's `field_index` operand names.
constexpr ValueRelation field_part(const OperandKey& part, const OperandKey& whole) {
    return {ValueRelation::Kind::part, &part, &whole, ValueRelation::PartAt::named_field};
}
// Each value of the list `parts`, the field of `whole` at its position.
constexpr ValueRelation fields_part(const OperandKey& parts, const OperandKey& whole) {
    return {ValueRelation::Kind::part, &parts, &whole, ValueRelation::PartAt::field_by_position};
}

constexpr OpEffects make(EffectKind kind, bool fresh, std::initializer_list<OperandAccess> accesses,
                         std::initializer_list<ValueRelation> relations) {
    return OpEffects{kind, fresh, accesses, relations};
}
// An op that reads (or writes) through its operands and relates their values.
constexpr OpEffects touches(std::initializer_list<OperandAccess> accesses,
                            std::initializer_list<ValueRelation> relations) {
    return make(EffectKind::plain, false, accesses, relations);
}
// An op whose result is a value of its own, after the reads it makes.
constexpr OpEffects fresh(std::initializer_list<OperandAccess> accesses) {
    return make(EffectKind::plain, true, accesses, {});
}
// An op with dedicated handling (see EffectKind) of the operands it delegates.
constexpr OpEffects handled(EffectKind kind, std::initializer_list<OperandAccess> accesses,
                            std::initializer_list<ValueRelation> relations = {}) {
    return make(kind, false, accesses, relations);
}

}  // namespace op_effects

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
    OpEffects effects;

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

// A row: the op's operand keys, its effects (required, and stating every
// operand: no entry means "does nothing"), and its other facts.
constexpr OpShape row(Op op, std::initializer_list<const OperandKey*> keys, OpEffects effects,
                      Traits traits = {}) {
    OpShape shape{op,
                  kNames[static_cast<std::size_t>(op)],
                  {},
                  static_cast<std::uint8_t>(keys.size()),
                  traits.defines_no_temp,
                  traits.temp_is_source,
                  traits.counts_indices,
                  traits.block_end,
                  effects};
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
inline constexpr std::initializer_list<const OperandKey*> kMembershipKeys = {&k::value_temp,
                                                                         &k::list_temp, &k::temp};
inline constexpr Traits kConditionalJump{
    .defines_no_temp = true, .temp_is_source = true, .block_end = BlockEnd::conditional_jump};

// The op table. Rows stand in the order of the enumeration (checked below).
using op_effects::delegates;
using op_effects::field_part;
using op_effects::fields_part;
using op_effects::fresh;
using op_effects::handled;
using op_effects::ignores;
using op_effects::holds_same;
using op_effects::part;
using op_effects::reads;
using op_effects::same;
using op_effects::touches;
using op_effects::writes;
// Arithmetic: the operands are numbers.
inline constexpr OpEffects kNumberResult = fresh({ignores(k::left_temp), ignores(k::right_temp)});
// An identity test reads nothing through its operands, but a copy and its
// original give different answers.
inline constexpr OpEffects kIdentity =
    fresh({reads(k::left_temp, Access::identity), reads(k::right_temp, Access::identity)});
inline constexpr OpEffects kSameResult = touches({}, {same(k::src_temp, k::temp)});
inline constexpr OpEffects kCompared =
    fresh({reads(k::left_temp, Access::compared), reads(k::right_temp, Access::compared)});
inline constexpr OpEffects kOrdered =
    fresh({reads(k::left_temp, Access::ordered), reads(k::right_temp, Access::ordered)});
inline constexpr OpEffects kElementOut = touches(
    {reads(k::list_temp, Access::held), ignores(k::index_temp)}, {part(k::temp, k::list_temp)});
// Membership compares the value with each element as `==` does.
inline constexpr OpEffects kMembership =
    fresh({reads(k::value_temp, Access::compared), reads(k::list_temp, Access::compared)});
// A conditional jump reads its condition's truth.
inline constexpr OpEffects kJumpIf = handled(EffectKind::control, {ignores(k::temp)});
inline constexpr OpEffects kCallEffects =
    handled(EffectKind::call, {delegates(k::arg_temps), delegates(k::result_temps)});

inline constexpr std::array<OpShape, kOpCount> kOpTable = {
    row(Op::LOAD_CONST, {&k::const_index, &k::temp}, fresh({})),
    row(Op::LOAD_NONE_REF, {&k::temp}, fresh({})),
    row(Op::LOAD_EMPTY_LIST, {&k::temp}, fresh({})),
    row(Op::LOAD_FIELD, {&k::obj_temp, &k::field_index, &k::temp},
        touches({reads(k::obj_temp, Access::held)}, {field_part(k::temp, k::obj_temp)})),
    // The stored value is passed on, not read through.
    row(Op::STORE_FIELD, {&k::obj_temp, &k::field_index, &k::temp},
        touches({writes(k::obj_temp, Access::held)}, {field_part(k::temp, k::obj_temp)}),
        {.defines_no_temp = true, .temp_is_source = true}),
    row(Op::MOVE, kUnary, kSameResult),
    row(Op::MV_TMP, kUnary, kSameResult),
    row(Op::MOVE_WORLD_RESULT, kUnary,
        handled(EffectKind::bind_result, {}, {same(k::src_temp, k::temp)})),
    // A coercion keeps the value (a narrowing, a widening to a union); the
    // truth of a list reads whether it holds elements.
    row(Op::CAST, kUnary,
        touches({reads(k::src_temp, Access::length)}, {same(k::src_temp, k::temp)})),
    row(Op::NOT, kUnary, fresh({ignores(k::src_temp)})),
    row(Op::LEN, kUnary, fresh({reads(k::src_temp, Access::length)})),
    // A shallow copy is a new list that holds what the list holds.
    row(Op::LIST_COPY, kUnary,
        touches({reads(k::src_temp, Access::held)}, {holds_same(k::src_temp, k::temp)})),
    row(Op::ADD, kBinary, kNumberResult),
    row(Op::SUB, kBinary, kNumberResult),
    row(Op::MULT, kBinary, kNumberResult),
    row(Op::DIV, kBinary, kNumberResult),
    row(Op::FLOOR_DIV, kBinary, kNumberResult),
    row(Op::MOD, kBinary, kNumberResult),
    row(Op::POW, kBinary, kNumberResult),
    row(Op::EQ, kBinary, kCompared),
    row(Op::NE, kBinary, kCompared),
    row(Op::LT, kBinary, kOrdered),
    row(Op::LE, kBinary, kOrdered),
    row(Op::GT, kBinary, kOrdered),
    row(Op::GE, kBinary, kOrdered),
    row(Op::IS, kBinary, kIdentity),
    row(Op::ISNOT, kBinary, kIdentity),
    row(Op::LIST_CONCAT, kBinary,
        touches({reads(k::left_temp, Access::held), reads(k::right_temp, Access::held)},
                {holds_same(k::left_temp, k::temp), holds_same(k::right_temp, k::temp)})),
    row(Op::JUMP, {&k::target_label_index}, handled(EffectKind::control, {}),
        {.defines_no_temp = true, .block_end = BlockEnd::jump}),
    row(Op::JUMP_IF_FALSE, {&k::temp, &k::target_label_index}, kJumpIf, kConditionalJump),
    row(Op::JUMP_IF_TRUE, {&k::temp, &k::target_label_index}, kJumpIf, kConditionalJump),
    row(Op::CALL, kCall, kCallEffects),
    row(Op::CALL_SELF, kCall, kCallEffects),
    row(Op::NEW, {&k::class_name_index, &k::arg_temps, &k::temp},
        handled(EffectKind::construct, {}, {fields_part(k::arg_temps, k::temp)})),
    row(Op::NEW_LIST, {&k::arg_temps, &k::temp}, touches({}, {part(k::arg_temps, k::temp)})),
    row(Op::CALL_BI, {&k::builtin_method_name_index, &k::arg_temps, &k::result_temps},
        handled(EffectKind::builtin, {delegates(k::arg_temps), delegates(k::result_temps)})),
    row(Op::RETURN, {&k::temps}, handled(EffectKind::returns, {delegates(k::temps)}),
        {.defines_no_temp = true, .block_end = BlockEnd::return_}),
    row(Op::SYNC_WORLDS, {}, handled(EffectKind::flush, {})),
    row(Op::LIST_APPEND, {&k::list_temp, &k::value_temp},
        touches({writes(k::list_temp, Access::held)}, {part(k::value_temp, k::list_temp)}),
        kNoOutput),
    // A capacity is not observable, but reserving it is done in the list's
    // own storage.
    row(Op::LIST_RESERVE, {&k::list_temp, &k::capacity_temp},
        touches({reads(k::list_temp, Access::held), ignores(k::capacity_temp)}, {}), kNoOutput),
    row(Op::LIST_GET, kListRead, kElementOut),
    row(Op::LIST_GET_S, kListRead, kElementOut),
    row(Op::LIST_SET, {&k::list_temp, &k::index_temp, &k::value_temp},
        touches({writes(k::list_temp, Access::held), ignores(k::index_temp)},
                {part(k::value_temp, k::list_temp)})),
    // Fewer indices than the array's rank make a view of the same storage.
    row(Op::ARRAY_GET, {&k::array_temp, &k::index_temps, &k::temp},
        touches({reads(k::array_temp, Access::indexed), ignores(k::index_temps)},
                {same(k::array_temp, k::temp)}),
        {.counts_indices = true}),
    // A row assignment (`g[i] = a`) copies the elements of its array value.
    row(Op::ARRAY_SET, {&k::array_temp, &k::index_temps, &k::value_temp},
        touches({writes(k::array_temp, Access::elements), ignores(k::index_temps),
                 reads(k::value_temp, Access::elements)},
                {}),
        {.counts_indices = true}),
    row(Op::LIST_CLEAR, {&k::list_temp}, touches({writes(k::list_temp, Access::held)}, {})),
    row(Op::LIST_EXTEND, {&k::list_temp, &k::other_temp},
        touches({reads(k::other_temp, Access::held), writes(k::list_temp, Access::held)},
                {holds_same(k::list_temp, k::other_temp)})),
    row(Op::LIST_REPEAT, {&k::list_temp, &k::count_temp, &k::temp},
        touches({reads(k::list_temp, Access::held), ignores(k::count_temp)},
                {holds_same(k::list_temp, k::temp)})),
    row(Op::LIST_REPEAT_INPLACE, {&k::list_temp, &k::count_temp},
        touches({writes(k::list_temp, Access::held), ignores(k::count_temp)}, {})),
    row(Op::LIST_POP, {&k::list_temp, &k::temp},
        touches({writes(k::list_temp, Access::held)}, {part(k::temp, k::list_temp)})),
    row(Op::LIST_CONTAINS, kMembershipKeys, kMembership),
    row(Op::LIST_NOT_CONTAINS, kMembershipKeys, kMembership),
    row(Op::TRAP, {&k::error_msg_index}, handled(EffectKind::control, {}),
        {.defines_no_temp = true, .block_end = BlockEnd::trap}),
    row(Op::ASSERT, {&k::condition_temp, &k::error_msg_index},
        handled(EffectKind::control, {ignores(k::condition_temp)}), kNoOutput),
};

constexpr bool rows_follow_enumeration() {
    for (std::size_t i = 0; i < kOpTable.size(); ++i) {
        if (static_cast<std::size_t>(kOpTable[i].op) != i) return false;
    }
    return true;
}
static_assert(rows_follow_enumeration());

constexpr bool is_operand_of(const OpShape& shape, const OperandKey* key) {
    for (const OperandKey* operand : shape.operands()) {
        if (operand->is(*key)) return true;
    }
    return false;
}
constexpr bool is_destination(const OpShape& shape, const OperandKey* key) {
    return key->is(k::result_temps) ||
           (key->is(k::temp) && !shape.defines_no_temp && !shape.temp_is_source);
}
constexpr bool holds_values(const OperandKey* key) {
    return key->kind == OperandKind::temp || key->kind == OperandKind::temp_list;
}
// Whether the row's effects state what the op does through `operand`.
constexpr bool states(const OpShape& shape, const OperandKey* operand) {
    const OpEffects& effects = shape.effects;
    for (const OperandAccess& access : effects.accesses()) {
        if (access.key->is(*operand)) return true;
    }
    for (const ValueRelation& relation : effects.relations()) {
        if (relation.first->is(*operand) || relation.second->is(*operand)) return true;
    }
    return effects.fresh && is_destination(shape, operand);
}
// Every op's effects name only its own operands and state each operand that
// holds values: read or written through (or not read through), related, or,
// for a result, a value of its own. A plain op whose result comes from
// source operands either makes a fresh result or relates it to them; only ops with
// dedicated handling delegate operands to it.
constexpr bool effects_are_stated(const OpShape& shape) {
    const OpEffects& effects = shape.effects;
    bool delegating = false;
    for (const OperandAccess& access : effects.accesses()) {
        if (!is_operand_of(shape, access.key) || !holds_values(access.key)) return false;
        if (access.access == Access::delegated) {
            delegating = true;
        } else if (is_destination(shape, access.key)) {
            return false;
        }
        if ((access.access == Access::none || access.access == Access::identity) && access.writes) {
            return false;
        }
    }
    bool result_related = false;
    for (const ValueRelation& relation : effects.relations()) {
        if (!is_operand_of(shape, relation.first) || !is_operand_of(shape, relation.second)) {
            return false;
        }
        if (relation.first->kind == OperandKind::temp_list &&
            relation.kind != ValueRelation::Kind::part) {
            return false;
        }
        // A named field needs the op's field operand; fields by position,
        // a list of values.
        if (relation.at == ValueRelation::PartAt::named_field &&
            !is_operand_of(shape, &k::field_index)) {
            return false;
        }
        if (relation.at == ValueRelation::PartAt::field_by_position &&
            relation.first->kind != OperandKind::temp_list) {
            return false;
        }
        result_related = result_related || is_destination(shape, relation.first) ||
                         is_destination(shape, relation.second);
    }
    for (const OperandKey* operand : shape.operands()) {
        if (holds_values(operand) && !states(shape, operand)) return false;
    }
    if (effects.kind != EffectKind::plain) return !effects.fresh;
    if (delegating) return false;
    bool has_result = false;
    bool has_source = false;
    for (const OperandKey* operand : shape.operands()) {
        if (!holds_values(operand)) continue;
        if (is_destination(shape, operand)) {
            has_result = true;
        } else {
            has_source = true;
        }
    }
    if (effects.fresh) return !result_related && has_result;
    return !has_result || !has_source || result_related;
}
constexpr bool every_op_states_its_effects() {
    for (const OpShape& shape : kOpTable) {
        if (!effects_are_stated(shape)) return false;
    }
    return true;
}
static_assert(every_op_states_its_effects());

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
