// Velquin enums: the rules that make a class one, and the registry of the
// enums that one program uses.
//
// A Velquin enum derives directly from the host's enum.Enum and its members
// carry the values 1, 2, ..., n; compiled code and the engine represent a
// member by that value, so the member count is the highest valid value.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Raises ValueError with the message of the first rule `enum_class` breaks.
void validate_enum(nb::handle enum_class);

// One per program, owned by the dataclass registry. Classes are keyed by
// identity and kept in registration order, so the data model built from them
// is the same on every run.
class EnumRegistry {
public:
    EnumRegistry();

    // Validates and registers `enum_class` under `qualified_name` (None: the
    // class's __name__). A class already registered is left as it is, and a
    // new class whose __name__ is taken by another is refused.
    void register_enum(nb::handle enum_class, nb::handle qualified_name);
    // How many classes are registered, and the registry cut back to such a
    // count: the check of a note's code takes out the enums it registered.
    std::size_t mark() const;
    void roll_back(std::size_t mark);
    bool is_registered(nb::handle enum_class) const;
    // Nothing for a class that is not registered.
    std::optional<nb::object> get_qualified_name(nb::handle enum_class) const;
    std::optional<std::int64_t> get_member_count(nb::handle enum_class) const;

    // The registered classes in registration order: a live, set-like view of
    // the keys of `enum_to_qualified_name`.
    const nb::object& registered_enums() const { return registered_enums_; }
    const nb::dict& enum_to_qualified_name() const { return enum_to_qualified_name_; }
    const nb::dict& enum_to_member_count() const { return enum_to_member_count_; }

    // Cyclic garbage collection of the host containers.
    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    nb::dict enum_to_qualified_name_;
    nb::dict enum_to_member_count_;
    nb::object registered_enums_;
};

}  // namespace tarnivex::interpreter
