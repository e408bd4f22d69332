// What each native built-in does to the values it touches, stated as the op
// table states it of ops (support/instruction_set.hpp): for every argument,
// how deep the built-in reads or writes through it, or that it does not read
// through it (a number, a shape, a seed); and how its result and its
// arguments may come to be or hold one another. A `CALL_BI` delegates its
// operands to its built-in's entry here.
//
// Every built-in that a compiler can emit has an entry: the emitters ask for
// it before they emit (`require_builtin_effects`), and an entry that leaves
// an argument or its result unstated fails the build. Entries name a built-in
// as its `CALL_BI` name does after "QV!": a whole name, or the prefix of a
// family whose names a code completes (an element type, a dtype, a form).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

// An argument of a built-in by its position; `kResult` is the built-in's
// one result, `kEveryArgument` each of any number of arguments.
inline constexpr std::int8_t kResult = -1;
inline constexpr std::int8_t kEveryArgument = -2;

struct BuiltinAccess {
    std::int8_t argument = 0;
    Access access = Access::none;
    bool writes = false;
};

struct BuiltinRelation {
    ValueRelation::Kind kind = ValueRelation::Kind::same;
    std::int8_t first = 0;
    std::int8_t second = 0;
};

struct BuiltinEffects {
    std::string_view name;
    bool family = false;
    // How many arguments it takes; `max_arguments` -1 for any number.
    std::int8_t min_arguments = 0;
    std::int8_t max_arguments = 0;
    // The result is a value of its own (a number, a new value, a deep copy,
    // a value that nothing reads); otherwise `relations` relate it.
    bool fresh = false;
    RowEntries<BuiltinAccess, 4> access_entries;
    RowEntries<BuiltinRelation, 2> relation_entries;

    constexpr std::span<const BuiltinAccess> accesses() const { return access_entries.view(); }
    constexpr std::span<const BuiltinRelation> relations() const { return relation_entries.view(); }
    constexpr bool takes(std::size_t count) const {
        return count >= static_cast<std::size_t>(min_arguments) &&
               (max_arguments < 0 || count <= static_cast<std::size_t>(max_arguments));
    }
};

// The entry of the built-in that a `CALL_BI` names (with or without "QV!"):
// the entry of its whole name, else of the longest family prefix; null for
// a name that has none.
const BuiltinEffects* find_builtin_effects(std::string_view name);

// The entry of a built-in about to be emitted with `argument_count`
// arguments. A name without one, or an argument count that its entry does
// not take, is an internal error of the emitter.
const BuiltinEffects& require_builtin_effects(std::string_view name, std::size_t argument_count);

// Every entry, in the table's order.
std::span<const BuiltinEffects> all_builtin_effects();

}  // namespace tarnivex::interpreter
