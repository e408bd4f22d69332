// Validated default values of function parameters and dataclass fields.
//
// A default must be a compile-time constant of a small vocabulary: a bool,
// int or float literal (optionally negated), None for an optional object, an
// empty list for a list and, for dataclass fields, a member of the field's own
// enum. Two extractors turn a default into a kind and a value (one reads the
// syntax node of a parameter's default, the other an evaluated field default);
// one coercion core relates the kind to the declared type and converts it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// A parameter's or field's default after validation: whether one was
// declared, and the converted literal (None for an optional object, a fresh
// empty list for a list, the integer value of an enum member). `value` is
// meaningful only when `has_default` is true. Set once by construction.
struct DefaultValue {
    bool has_default = false;
    nb::object value = nb::none();
};

// What a default is, as the extractors see it. `enum_member` and `unknown`
// come only from evaluated values.
enum class DefaultKind {
    none,
    bool_literal,
    int_literal,
    float_literal,
    empty_list,
    enum_member,
    unknown
};

// The kind's text ("none", "bool", "int", "float", "empty_list", "enum",
// "unknown") and back; any other text is `unknown`.
std::string_view kind_text(DefaultKind kind);
DefaultKind kind_from_text(std::string_view text);

struct ExtractedConstant {
    nb::object value;
    DefaultKind kind;
};

// The constant a default expression's syntax node spells, or nothing.
std::optional<ExtractedConstant> extract_constant_from_ast(nb::handle node);

struct ClassifiedValue {
    DefaultKind kind;
    std::string shown;  // how messages show the value
};

ClassifiedValue extract_constant_from_value(nb::handle value);

// The coercion core: accepts `value` of kind `source` for the declared type
// and converts it, or raises ValueError beginning with `context_name`.
DefaultValue validate_and_coerce_default(nb::handle value, DefaultKind source,
                                         std::string_view target_runtime_type,
                                         std::int64_t list_level, bool eo_can_be_none,
                                         std::string_view context_name,
                                         std::string_view error_repr);

// A parameter's default, from the syntax node of its default expression (None
// when it has none) and its declared type record.
DefaultValue validate_default_from_ast(nb::handle default_ast, nb::handle expected_type,
                                       std::string_view context_name = "parameter");

// The argument that a call of the class passes for a field to give it the
// value that the expression `code` makes (a world class's mutable list
// crosses only as a clone), or nothing where none does.
using FieldArgumentCode = std::function<std::optional<std::string>(std::string_view code)>;

// The field's default as its class's source writes it: with `factory` true
// the `default_factory=` of its `field(...)`, else its `= value`; nothing
// where the source is not known.
using WrittenFieldDefault = std::function<std::optional<std::string>(bool factory)>;

// What the note on a default_factory that compiled code does not run knows
// of the field's class: how a call passes the factory's value
// (`argument_code`; as it is, where none is given), the class's
// dataclasses.Field objects in their order (None where not given), by which
// it tells whether the field may go without a default where it stands, the
// field's default as the source writes it (`written`), and the class
// itself (`cls`, None where not given), whose base that declares the field
// and whose subclasses take it too, so that their calls that leave it out
// change as well.
struct FieldClassFacts {
    FieldArgumentCode argument_code;
    nb::object fields = nb::none();
    WrittenFieldDefault written;
    nb::object cls = nb::none();
};

// A dataclass field's default, from its dataclasses.Field and declared type
// record; messages name the field as "<class_name>.<field name>". A message
// that shows a factory or a default by the host's printing of it, which
// names an object by its address, keeps it, and a note names the value as
// `facts.written` gives it.
DefaultValue validate_dataclass_field_default(nb::handle field, nb::handle expected_type,
                                              std::string_view class_name,
                                              const FieldClassFacts& facts = {});

}  // namespace tarnivex::interpreter
