// The source text of the generated equality functions: the field-wise class
// body, the delegator to a user `__eq__`, the guard wrapper of a class whose
// equality reaches a cycle, and the equality of flat and nested lists.
//
// The class body reproduces the host's dataclass equality: an identity fast
// path, then the compared fields in declaration order, stopping at the first
// difference (none for an eq=False class, which the host compares by
// identity). Its parameters are nullable, so the callee handles None (two
// Nones are equal, one None is not), and it reads fields but calls no method.
// The texts use only what user functions may use: string annotations naming
// registered classes, `is` tests, `!=`, calls of other generated functions by
// name, `len`, `range` and list subscripts. The lists, as the host's lists do,
// find each pair of elements that are one object equal before they compare
// them: an object, and a list inside a list (a Float has no identity).
#include "interpreter/generated_eq.hpp"

#include <format>
#include <string>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The two lines that compare field `f` through a generated function.
void compare_through(GeneratedSource& source, std::string_view function, std::string_view f) {
    source.line(1, std::format("if not {0}(a.{1}, b.{1}):", function, f)).line(2, "return False");
}

// The lines that compare one field, or the refusal of its type.
void compare_field(GeneratedSource& source, std::string_view c, std::string_view f, nb::handle type,
                   const ClassFacts& facts) {
    const std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    const std::string instance = optional_str(type, keys::instance_type, "");
    const std::int64_t level = optional_int(type, keys::list_level, 0);
    const OperandShape kind = operand_kind(type);

    if (kind.kind == ShapeKind::object) {
        const std::string& d = kind.class_name;
        if (kind.nullable && facts.has_user_eq(d)) {
            raise_value_error(std::format(
                "field '{0}.{1}' is Optional['{2}'] and '{2}' defines __eq__, whose parameters "
                "are non-nullable; make the field non-nullable or mark it "
                "dataclasses.field(compare=False)",
                c, f, d));
        }
        compare_through(source, std::string(kEqPrefix).append(d), f);
        return;
    }
    if (kind.kind == ShapeKind::object_list) {
        const std::string& d = kind.class_name;
        if (kind.nullable && facts.has_user_eq(d)) {
            raise_value_error(
                std::format("field '{0}.{1}' is list['{2} | None'] and '{2}' defines __eq__, whose "
                            "parameters are non-nullable; use non-nullable elements or mark it "
                            "dataclasses.field(compare=False)",
                            c, f, d));
        }
        compare_through(source, generated_eq::list_base_name(d, kind.nullable), f);
        return;
    }
    if (runtime == type_names::Object && level == 0) {
        if (instance == type_names::NDArray) {
            raise_value_error(
                std::format("field '{}.{}' is an ndarray (not comparable with ==/!=); mark it "
                            "dataclasses.field(compare=False) to exclude it from equality",
                            c, f));
        }
        raise_value_error(std::format(
            "field '{}.{}' has built-in object type '{}', which generated equality does not "
            "support; mark it dataclasses.field(compare=False) to exclude it from equality",
            c, f, instance));
    }
    // A flat list of arrays or generators would otherwise fall to the plain
    // list comparison below, which Python refuses for arrays of more than one
    // element and makes an identity test for generators.
    if (runtime == type_names::Object && level == 1 &&
        instance.starts_with(type_names::ReservedPrefix)) {
        if (instance == type_names::NDArray) {
            raise_value_error(std::format(
                "field '{}.{}' is a list of ndarrays (not comparable with ==/!=); mark it "
                "dataclasses.field(compare=False) to exclude it from equality",
                c, f));
        }
        raise_value_error(std::format(
            "field '{}.{}' is a list of built-in object type '{}', which generated equality "
            "does not support; mark it dataclasses.field(compare=False) to exclude it from "
            "equality",
            c, f, instance));
    }
    if (level >= 2) {
        std::optional<NestedListSpec> spec = nested_list_spec(type);
        if (!spec) {
            raise_value_error(std::format(
                "field '{}.{}' is a nested list of an unsupported element type (not comparable "
                "with ==/!=); mark it dataclasses.field(compare=False) to exclude it from "
                "equality",
                c, f));
        }
        if (spec->elem_class && spec->elem_nullable && facts.has_user_eq(*spec->elem_class)) {
            raise_value_error(std::format(
                "field '{0}.{1}' is a nested list of '{2} | None' and '{2}' defines __eq__, "
                "whose parameters are non-nullable; use non-nullable elements or mark it "
                "dataclasses.field(compare=False)",
                c, f, *spec->elem_class));
        }
        compare_through(
            source,
            generated_eq::nested_list_base_name(spec->elem_name, spec->level, spec->elem_nullable),
            f);
        return;
    }
    source.line(1, std::format("if a.{0} != b.{0}:", f)).line(2, "return False");
}

}  // namespace

std::string build_class_eq_source(std::string_view class_name, nb::handle registry,
                                  std::optional<std::string_view> def_name) {
    const ClassFacts facts(registry);
    check_generated_class_name(class_name);
    if (facts.has_user_eq(class_name)) {
        raise_assertion_error(
            std::format("the class body of '{}' was asked for, but it defines __eq__", class_name));
    }
    const std::string name =
        def_name ? std::string(*def_name) : std::string(kEqPrefix).append(class_name);
    check_generated_function_name(name);
    GeneratedSource source;
    source
        .line(0, std::format(R"(def {0}(a: "{1} | None", b: "{1} | None") -> bool:)", name,
                             class_name))
        .line(1, "if a is None or b is None:")
        .line(2, "return a is None and b is None")
        .line(1, "if a is b:")
        .line(2, "return True");
    // An eq=False class compares its objects by identity, as the host does.
    if (facts.compares_by_identity(class_name)) return source.line(1, "return False").text();
    for (const ClassFacts::Field& field : facts.compared_fields(class_name)) {
        check_generated_field_name(class_name, field.name);
        compare_field(source, class_name, field.name, field.type, facts);
    }
    source.line(1, "return True");
    return source.text();
}

std::string generated_eq::build_user_delegator_source(std::string_view class_name, bool guarded) {
    check_generated_class_name(class_name);
    GeneratedSource source;
    source.line(0,
                std::format(R"(def {0}{1}(a: "{1}", b: "{1}") -> bool:)", kEqPrefix, class_name));
    if (!guarded) return source.line(1, "return a.__eq__(b)").text();
    return source.return_guarded("a.__eq__(b)").text();
}

std::string generated_eq::build_guard_wrapper_source(std::string_view class_name) {
    check_generated_class_name(class_name);
    return GeneratedSource()
        .line(0, std::format(R"(def {0}{1}(a: "{1} | None", b: "{1} | None") -> bool:)", kEqPrefix,
                             class_name))
        .return_guarded(std::format("{}{}(a, b)", kEqBodyPrefix, class_name))
        .text();
}

std::string build_list_eq_source(std::string_view class_name, bool elem_nullable) {
    check_generated_class_name(class_name);
    const std::string annotation =
        list_annotation(element_annotation(class_name, elem_nullable), 1);
    return GeneratedSource()
        .line(0, std::format(R"(def {0}(la: "{1}", lb: "{1}") -> bool:)",
                             generated_eq::list_base_name(class_name, elem_nullable), annotation))
        .line(1, "if len(la) != len(lb):")
        .line(2, "return False")
        .line(1, "for i in range(len(la)):")
        .line(2, "ea = la[i]")
        .line(2, "eb = lb[i]")
        .line(2, "if ea is eb:")
        .line(3, "continue")
        .line(2, std::format("if not {}{}(ea, eb):", kEqPrefix, class_name))
        .line(3, "return False")
        .line(1, "return True")
        .text();
}

std::string generated_eq::build_nested_list_source(std::string_view elem_name, std::int64_t level,
                                                   bool elem_nullable) {
    check_generated_element_name(elem_name);
    const std::string annotation =
        list_annotation(element_annotation(elem_name, elem_nullable), level);
    return GeneratedSource()
        .line(0, std::format(R"(def {0}(la: "{1}", lb: "{1}") -> bool:)",
                             generated_eq::nested_list_base_name(elem_name, level, elem_nullable),
                             annotation))
        .line(1, "if len(la) != len(lb):")
        .line(2, "return False")
        .line(1, "for i in range(len(la)):")
        .line(2, "ea = la[i]")
        .line(2, "eb = lb[i]")
        .line(2, "if ea is eb:")
        .line(3, "continue")
        .line(2, "if ea != eb:")
        .line(3, "return False")
        .line(1, "return True")
        .text();
}

}  // namespace tarnivex::interpreter
