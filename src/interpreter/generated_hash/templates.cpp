// The source text of the generated hash functions: the field-wise hash of a
// class, the delegator to a user `__hash__`, the guard wrapper, and the
// helpers for flat object lists, lists of primitives and nested object lists.
//
// Each hash agrees with generated equality: the same compared fields in the
// same order, objects and lists folded through callees of the same shape,
// the same refusals. None hashes to NONE_HASH, unmixed; every list hash mixes
// its length first; a float mixes with the float mix, everything else with
// the integer mix.
#include "interpreter/generated_hash.hpp"

#include <format>
#include <string>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The decimal text of the modelling package's hash of None.
std::string none_hash_text() {
    // The static keeps the lookup to the first call; later calls reuse the handle. The value goes
    // into the source as a literal because module_for binds only the two mix functions and the two
    // guard functions, so a generated body could not refer to NONE_HASH by name.
    static nb::handle none_hash =
        process_lifetime_attr("tarnivex.modelling.deep_hash", "NONE_HASH");
    return text_of(none_hash);
}

// Yields a whole statement, not an expression: "a.x" becomes "h = _qv_hash_mix(h, a.x)". It fits
// only where the generated function has already assigned `h`. Because `h` is fed back in, each
// fold depends on those before it, which is why field and element order matter.
std::string mix_of(std::string_view value) { return std::format("h = _qv_hash_mix(h, {})", value); }

// The line that folds one field into `h`, or the refusal of its type.
std::string hash_field(std::string_view c, std::string_view f, nb::handle type,
                       const ClassFacts& facts) {
    const std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    const std::string instance = optional_str(type, keys::instance_type, "");
    const std::int64_t level = optional_int(type, keys::list_level, 0);
    const OperandShape kind = operand_kind(type);
    const std::string field_value = std::format("a.{}", f);

    if (kind.kind == ShapeKind::object) {
        // A class with a user `__eq__` gets a delegator whose parameter does not admit None, so a
        // None field value would have no valid callee. Without a user `__eq__`, the generated
        // function tests for None itself and the field may be Optional.
        if (kind.nullable && facts.has_user_eq(kind.class_name)) {
            raise_value_error(std::format(
                "field '{0}.{1}' is Optional['{2}'] and '{2}' defines __eq__/__hash__, whose "
                "parameters are non-nullable; make the field non-nullable or mark it "
                "dataclasses.field(compare=False)",
                c, f, kind.class_name));
        }
        // The same name serves all three forms of a class hash: field-wise, delegator and guard
        // wrapper. The field line therefore needs no knowledge of which one was generated.
        return mix_of(std::format("{}{}({})", kHashPrefix, kind.class_name, field_value));
    }
    if (kind.kind == ShapeKind::object_list) {
        if (kind.nullable && facts.has_user_eq(kind.class_name)) {
            raise_value_error(std::format(
                "field '{0}.{1}' is list['{2} | None'] and '{2}' defines __eq__/__hash__, whose "
                "parameters are non-nullable; use non-nullable elements or mark it "
                "dataclasses.field(compare=False)",
                c, f, kind.class_name));
        }
        // The name must come from list_base_name with the same nullability that plan_field_helpers
        // used, or the call would name a helper that was never materialised.
        return mix_of(std::format(
            "{}({})", generated_hash::list_base_name(kind.class_name, kind.nullable), field_value));
    }
    // User classes and flat lists of them have already returned above, so an Object at level 0
    // here is some other object type. The ndarray case is split off only for its clearer message.
    if (runtime == type_names::Object && level == 0) {
        if (instance == type_names::NDArray) {
            raise_value_error(std::format(
                "field '{}.{}' is an ndarray (excluded from generated equality and hashing); "
                "mark it dataclasses.field(compare=False)",
                c, f));
        }
        raise_value_error(
            std::format("field '{}.{}' has built-in object type '{}', which generated hashing "
                        "does not support; mark it dataclasses.field(compare=False)",
                        c, f, instance));
    }
    // The member's `value` is folded with the integer mix, not the member itself.
    if (runtime == type_names::Enum && level == 0) {
        return mix_of(std::format("{}.value", field_value));
    }
    const std::optional<std::string_view> primitive = primitive_element_name(runtime);
    if (level == 1 && primitive) {
        return mix_of(
            std::format("{}({})", generated_hash::prim_list_base_name(*primitive, 1), field_value));
    }
    // Flat lists of primitives were handled above, so what remains with a level is nested, or a
    // level 1 list of an unsupported element, which falls through to the last refusal.
    if (level >= 2) {
        std::optional<NestedListSpec> spec = nested_list_spec(type);
        if (!spec) {
            raise_value_error(std::format(
                "field '{}.{}' is a nested list of an unsupported element type; mark it "
                "dataclasses.field(compare=False) to exclude it from equality and hashing",
                c, f));
        }
        if (spec->elem_class && spec->elem_nullable && facts.has_user_eq(*spec->elem_class)) {
            raise_value_error(std::format(
                "field '{0}.{1}' is a nested list of '{2} | None' and '{2}' defines "
                "__eq__/__hash__, whose parameters are non-nullable; use non-nullable elements "
                "or mark it dataclasses.field(compare=False)",
                c, f, *spec->elem_class));
        }
        // Picks the deepest helper, which calls the lower levels itself. A level 3 list of int
        // gives "_qv_hash_list3__int"; a level 2 list of 'P | None' gives "_qv_hash_list2_opt__P".
        const std::string helper =
            spec->elem_class ? generated_hash::nested_list_base_name(spec->elem_name, spec->level,
                                                                     spec->elem_nullable)
                             : generated_hash::prim_list_base_name(spec->elem_name, spec->level);
        return mix_of(std::format("{}({})", helper, field_value));
    }
    if (level == 0 && runtime == type_names::Float) {
        return std::format("h = _qv_hash_mix_float(h, {})", field_value);
    }
    if (level == 0 && (runtime == type_names::Int || runtime == type_names::Bool)) {
        return mix_of(field_value);
    }
    raise_value_error(std::format(
        "field '{}.{}' has a type generated hashing does not support (runtime type '{}', list "
        "level {}); mark it dataclasses.field(compare=False) to exclude it from equality and "
        "hashing",
        c, f, runtime, level));
}

// A list helper: the length mixed into 0, then `fold` for every element `la[i]`.
std::string list_helper_source(std::string_view name, std::string_view annotation,
                               std::string_view fold) {
    // `fold` is placed inside the loop, so it must be one line that updates `h` and may use `la`
    // and `i`. An empty list skips the loop and returns the mix of 0 and 0, not a bare 0.
    return GeneratedSource()
        .line(0, std::format(R"(def {}(la: "{}") -> int:)", name, annotation))
        .line(1, "h = _qv_hash_mix(0, len(la))")
        .line(1, "for i in range(len(la)):")
        .line(2, fold)
        .line(1, "return h")
        .text();
}

}  // namespace

// `def_name` lets the same field walk be emitted under another name, such as the body name that
// the guard wrapper calls. For a field `x` of int and `y` of float, the lines after the None test
// are "h = 0", "h = _qv_hash_mix(h, a.x)", "h = _qv_hash_mix_float(h, a.y)" and "return h".
std::string build_class_hash_source(std::string_view class_name, nb::handle registry,
                                    std::optional<std::string_view> def_name) {
    const ClassFacts facts(registry);
    check_generated_class_name(class_name);
    // Callers must send such a class to build_user_delegator_source; a field-wise hash could
    // disagree with the user's equality.
    if (facts.has_user_eq(class_name)) raise_assertion_error("");
    const std::string name =
        def_name ? std::string(*def_name) : std::string(kHashPrefix).append(class_name);
    check_generated_function_name(name);
    GeneratedSource source;
    source.line(0, std::format(R"(def {}(a: "{} | None") -> int:)", name, class_name))
        .line(1, "if a is None:")
        .line(2, std::format("return {}", none_hash_text()))
        .line(1, "h = 0");
    // A field that cannot be hashed raises from hash_field, so no partial source is returned. A
    // class with no compared fields hashes every non-None object to 0.
    for (const ClassFacts::Field& field : facts.compared_fields(class_name)) {
        check_generated_field_name(class_name, field.name);
        source.line(1, hash_field(class_name, field.name, field.type, facts));
    }
    source.line(1, "return h");
    return source.text();
}

// Nullability changes only the helper's name and annotation. The fold is the same for both, since
// the field-wise class function accepts None.
std::string build_list_hash_source(std::string_view class_name, bool elem_nullable) {
    check_generated_class_name(class_name);
    return list_helper_source(generated_hash::list_base_name(class_name, elem_nullable),
                              list_annotation(element_annotation(class_name, elem_nullable), 1),
                              mix_of(std::format("{}{}(la[i])", kHashPrefix, class_name)));
}

std::string generated_hash::build_prim_list_source(std::string_view elem_name, std::int64_t level) {
    check_generated_element_name(elem_name);
    std::string fold;
    // Each level calls the one below, so lower levels must exist too: level 3 of float calls level
    // 2, which calls level 1, and only level 1 touches the floats. Inner hashes are ints, hence
    // the integer mix here.
    if (level >= 2) {
        fold = mix_of(
            std::format("{}(la[i])", generated_hash::prim_list_base_name(elem_name, level - 1)));
    } else if (elem_name == "float") {
        fold = "h = _qv_hash_mix_float(h, la[i])";
    } else {
        fold = mix_of("la[i]");
    }
    return list_helper_source(generated_hash::prim_list_base_name(elem_name, level),
                              list_annotation(elem_name, level), fold);
}

std::string generated_hash::build_nested_list_source(std::string_view class_name,
                                                     std::int64_t level, bool elem_nullable) {
    check_generated_class_name(class_name);
    // The chain ends in the flat helper, whose name carries no level: level 2 of 'P' calls
    // "_qv_hash_list__P", while level 3 calls "_qv_hash_list2__P". `level` must be at least 2, as
    // level 1 would name a level 0 helper.
    const std::string inner =
        level == 2 ? generated_hash::list_base_name(class_name, elem_nullable)
                   : generated_hash::nested_list_base_name(class_name, level - 1, elem_nullable);
    return list_helper_source(
        generated_hash::nested_list_base_name(class_name, level, elem_nullable),
        list_annotation(element_annotation(class_name, elem_nullable), level),
        mix_of(std::format("{}(la[i])", inner)));
}

// Takes the ordinary class hash name, so fields and list helpers reach the user's `__hash__`
// without a special case. The parameter is non-nullable, which is what the Optional refusals
// elsewhere rely on.
std::string generated_hash::build_user_delegator_source(std::string_view class_name, bool guarded) {
    check_generated_class_name(class_name);
    GeneratedSource source;
    source.line(0, std::format(R"(def {0}{1}(a: "{1}") -> int:)", kHashPrefix, class_name));
    if (!guarded) return source.line(1, "return a.__hash__()").text();
    return source.return_guarded("a.__hash__()").text();
}

// The wrapper holds the public name and the field-wise code sits under the body name. Field lines
// call the public name, so a recursive visit passes through the guard again; calling the body
// directly would bypass it. The parameter stays nullable because the body handles None.
std::string generated_hash::build_guard_wrapper_source(std::string_view class_name) {
    check_generated_class_name(class_name);
    return GeneratedSource()
        .line(0, std::format(R"(def {0}{1}(a: "{1} | None") -> int:)", kHashPrefix, class_name))
        .return_guarded(std::format("{}{}(a)", kHashBodyPrefix, class_name))
        .text();
}

}  // namespace tarnivex::interpreter
