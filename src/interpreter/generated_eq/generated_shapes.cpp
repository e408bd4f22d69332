// The vocabulary of generated equality and hashing: how the static type of an
// operand or field is classified, the names of the generated functions, and
// which names may be written into generated source at all.
#include "interpreter/generated_eq.hpp"

#include <array>
#include <format>
#include <string>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The built-ins that generated source calls (`len`, `range`) or names in its
// annotations (`list`, `int`, `float`, `bool`). A class entered into the
// synthetic module under one of these names would replace it there.
constexpr std::array kNamesGeneratedSourceReliesOn = {
    std::string_view{"len"}, std::string_view{"range"}, std::string_view{"list"},
    std::string_view{"int"}, std::string_view{"float"}, std::string_view{"bool"},
};

// A Python identifier that is not a keyword: the only names that generated
// source is built from.
bool is_plain_identifier(std::string_view name) {
    // The static is initialised on the first call, so later checks reuse the same
    // `keyword.iskeyword`.
    static nb::handle iskeyword = process_lifetime_attr("keyword", "iskeyword");
    nb::str text(name.data(), name.size());
    // Both tests are needed: `isidentifier` accepts keywords, so "class" passes it and only
    // `iskeyword` rejects it. An empty name fails the first test.
    return truth_of(text.attr("isidentifier")()) && !truth_of(iskeyword(text));
}

constexpr std::string_view kOnlyIdentifiers =
    "cannot be written into generated source, which takes only Python identifiers that are not "
    "keywords";

// The Python repr shows quotes, spaces and control characters of a refused name as they are, or
// escaped, in the message.
std::string quoted(std::string_view name) { return repr_of(nb::str(name.data(), name.size())); }

}  // namespace

// Planning and source rendering both classify through this function, so the helper that is planned
// is the one the class body calls. Whatever is not a user class at list level 0 or 1 gives the
// default shape, which callers test as `ShapeKind::none` before they try `nested_list_spec`.
OperandShape operand_kind(nb::handle type_info) {
    if (optional_str(type_info, keys::eo_runtime_type, "") != type_names::Object) return {};
    std::string instance = optional_str(type_info, keys::instance_type, "");
    if (!is_user_class_name(instance)) return {};
    // At level 0 this describes the object itself, at level 1 the elements: `list[C | None]`, not
    // an optional list.
    const bool nullable = optional_bool(type_info, keys::eo_can_be_none, false);
    switch (optional_int(type_info, keys::list_level, 0)) {
        case 0:
            return {ShapeKind::object, std::move(instance), nullable};
        case 1:
            return {ShapeKind::object_list, std::move(instance), nullable};
        default:
            return {};
    }
}

std::optional<std::string_view> primitive_element_name(std::string_view runtime_type) {
    if (runtime_type == type_names::Int) return "int";
    if (runtime_type == type_names::Bool) return "bool";
    if (runtime_type == type_names::Float) return "float";
    return std::nullopt;
}

// Takes over where `operand_kind` stops: levels below 2 give nullopt, and so does an element that
// is neither a primitive nor a user class.
std::optional<NestedListSpec> nested_list_spec(nb::handle type_info) {
    const std::int64_t level = optional_int(type_info, keys::list_level, 0);
    if (level < 2) return std::nullopt;
    const std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    if (std::optional<std::string_view> primitive = primitive_element_name(runtime)) {
        // The empty element class tells the planner that no class functions are needed for the
        // elements. Primitive elements are recorded as non-nullable without asking the type
        // record.
        return NestedListSpec{std::string(*primitive), level, false, std::nullopt};
    }
    if (runtime != type_names::Object) return std::nullopt;
    std::string instance = optional_str(type_info, keys::instance_type, "");
    if (!is_user_class_name(instance)) return std::nullopt;
    // The class name goes in twice: as the name written into source, and as the class whose own
    // equality must exist first.
    return NestedListSpec{instance, level, optional_bool(type_info, keys::eo_can_be_none, false),
                          instance};
}

std::string generated_eq::list_base_name(std::string_view class_name, bool elem_nullable) {
    return std::string(elem_nullable ? kListEqOptPrefix : kListEqPrefix).append(class_name);
}

// Depth and nullability are part of the name because functions are found by name: "int" at level 3
// gives `_qv_eq_list3__int`, and nullable "Node" at level 2 gives `_qv_eq_list2_opt__Node`.
std::string generated_eq::nested_list_base_name(std::string_view elem_name, std::int64_t level,
                                                bool elem_nullable) {
    return std::format("_qv_eq_list{}{}__{}", level, elem_nullable ? "_opt" : "", elem_name);
}

std::string element_annotation(std::string_view elem_name, bool nullable) {
    return nullable ? std::format("{} | None", elem_name) : std::string(elem_name);
}

std::string list_annotation(std::string_view element, std::int64_t level) {
    std::string annotation(element);
    // Wraps from the inside out: "int" at level 2 becomes `list[int]`, then `list[list[int]]`.
    // Level 0 returns the element unchanged.
    for (std::int64_t depth = 0; depth < level; ++depth) {
        annotation = std::format("list[{}]", annotation);
    }
    return annotation;
}

// Raises a ValueError, to which `with_located_value_errors` adds the source position during
// planning.
void check_generated_class_name(std::string_view class_name) {
    if (!is_plain_identifier(class_name)) {
        raise_value_error(std::format("class name {} {}; rename the class", quoted(class_name),
                                      kOnlyIdentifiers));
    }
    for (std::string_view reserved : kNamesGeneratedSourceReliesOn) {
        if (class_name == reserved) {
            raise_value_error(std::format(
                "class '{}' has the name of the built-in '{}', which generated equality and hash "
                "functions use and which the class would replace there; rename the class",
                class_name, reserved));
        }
    }
}

// Fields are read as `a.name`, so one called `len` hides no built-in and needs no reserved-name
// test.
void check_generated_field_name(std::string_view class_name, std::string_view field_name) {
    if (is_plain_identifier(field_name)) return;
    raise_value_error(
        std::format("field name {} of class '{}' {}; rename the field or mark it "
                    "dataclasses.field(compare=False)",
                    quoted(field_name), class_name, kOnlyIdentifiers));
}

// Must accept `int`, `bool` and `float`, which the class name check refuses.
void check_generated_element_name(std::string_view elem_name) {
    if (is_plain_identifier(elem_name)) return;
    raise_value_error(std::format("element name {} {}", quoted(elem_name), kOnlyIdentifiers));
}

// Applied to the complete name, prefix included, before it is written after `def`.
void check_generated_function_name(std::string_view function_name) {
    if (is_plain_identifier(function_name)) return;
    raise_value_error(std::format("function name {} {}", quoted(function_name), kOnlyIdentifiers));
}

}  // namespace tarnivex::interpreter
