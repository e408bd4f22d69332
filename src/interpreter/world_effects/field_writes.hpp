// The fields that the code of a world class may write (world_effects.hpp):
// a pending world call runs the class's method and whatever that calls (its
// self calls, helpers, other world objects' methods, the special methods of
// other classes that its operators call, generated code), and nothing else,
// until the flush; a field that none of that code writes keeps its value
// while the call is pending, so a read of it (never a write) sees what plain
// Python sees after the call too.
//
// Worked out once per program from the compiled functions' blocks, which
// every function of the program has by the time the walks run: each
// function's own field writes, from every write that the op table (and the
// table of built-ins) states of an instruction: a write of the field that an
// op's `field_index` names, every field of an object whose fields an op
// writes without naming one, and every field of every object that a value
// reaches where an op writes it whole (`clone_into` overwrites its
// destination in place, at every depth); and, per world class, those of
// every function that its methods reach through calls. A field is known by
// the class that declares it first (the most basic class of the object's
// class that has it), so that a write through an object of a subclass and a
// read through its base meet. No op writes a field of a const class or a
// Final field. Bounded by the program's fields times its world classes.
//
// A summary that let a read through because no pending call's code writes
// the field rests on that: where a function compiled later makes some world
// class write more, only the summaries that rested on one of the fields it
// now writes, and their callers', are made again (`WorldEffects::settle`).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/instruction_set.hpp"
#include "interpreter/world_effects.hpp"

namespace tarnivex::interpreter {

// A field of the program's classes, numbered per program: the class that
// declares it first and its name.
using FieldKey = int;

// What an instruction does to a named field, as its op's row states it: the
// operand whose field it reads or writes (`object`, a temporary) and the
// field's index among its class's fields.
struct NamedFieldAccess {
    std::int64_t object = -1;
    std::int64_t field_index = -1;
    bool writes = false;
};
// The named field that `instruction` reads or writes through one of its
// operands: an access to what the operand holds directly whose value the
// op's relation makes the field that `field_index` names. Nothing for an op
// that touches no named field.
std::optional<NamedFieldAccess> named_field_access(nb::handle instruction);

// A field that a summary took to be written by no code of the calls that
// hold `key` (`kAnyWorldKey`: by no world class's code at all).
using UnwrittenField = std::pair<StateKey, FieldKey>;
inline constexpr StateKey kAnyWorldKey = -1;

class FieldWrites {
public:
    explicit FieldWrites(nb::handle dataclass_registry)
        : registry_(nb::borrow(dataclass_registry)) {}

    // Works the writes out again from the program's recorded functions; the
    // fields that some world class writes now and did not before (a
    // function recorded since then may write more), as the summaries that
    // rested on their not being written name them.
    std::set<UnwrittenField> gather(const std::vector<std::unique_ptr<RecordedFunction>>& functions,
                                    StateCatalog& catalog);
    // The key of field `field_index` of an object of class `class_name`;
    // nothing where the class or the field is not known.
    std::optional<FieldKey> field_key(const std::string& class_name, std::int64_t field_index);
    // Whether a pending call that holds state of `key` may run code that
    // writes the field: every world class whose calls hold that state.
    bool may_write(StateKey key, FieldKey field) const;
    // Whether the code of any world class may write the field.
    bool written_by_any(FieldKey field) const { return written_.contains(field); }

private:
    // The class that declares the field first among the bases of
    // `class_name`, by their order from the most basic.
    std::string declaring_class(const std::string& class_name, const std::string& field);
    // The fields that an op writes through a value of `type_info` at depth
    // `access`: the fields of its object for a write of what it holds
    // directly, and every field of every object it reaches for a whole one.
    void add_written(nb::handle type_info, Access access, std::vector<FieldKey>& into);
    // The fields that may be rebound of an object of `class_name` (none of
    // a const class, no Final field).
    const std::vector<FieldKey>& own_fields(const std::string& class_name);
    // The fields that may be rebound of every object that an object of
    // `class_name` reaches, itself included.
    const std::vector<FieldKey>& reached_fields(const std::string& class_name);
    // A function's own field writes, from the writes among its steps (which
    // are its ops' and built-ins' writes as their rows state them).
    std::vector<FieldKey> writes_of(const RecordedFunction& function);

    nb::object registry_;
    std::map<std::pair<std::string, std::string>, FieldKey> keys_;
    std::map<std::pair<std::string, std::int64_t>, std::optional<FieldKey>> by_index_;
    std::map<StateKey, std::set<FieldKey>> writes_;
    std::set<FieldKey> written_;
    std::map<std::string, std::vector<FieldKey>> own_fields_;
    std::map<std::string, std::vector<FieldKey>> reached_fields_;
};

}  // namespace tarnivex::interpreter
