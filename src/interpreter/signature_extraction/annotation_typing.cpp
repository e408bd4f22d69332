// The one mapping from a host annotation to a TypeInfo: which types exist and
// where each wrapper (Final, Optional, unions, Annotated with Rank, Const and
// InterpreterImpl) may stand. Enums met are registered on the way, and so are
// the dataclasses that InterpreterImpl names.
#include "interpreter/signature_extraction.hpp"

#include <format>

#include "interpreter/signature_extraction/annotation_notes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Matches both spellings of a tuple, the built-in class and typing's own form. array_type asks it
// about the shape argument and about that argument's origin, so a bare tuple and a subscribed one
// are both caught.
bool is_tuple_form(nb::handle object) {
    return object.is(reinterpret_cast<PyObject*>(&PyTuple_Type)) ||
           object.is(typing_objects().tuple_form);
}

// A reserved object type ("QV!..."), built by the registry when there is one.
nb::dict special_object_type(nb::handle dataclass_registry, std::string_view name) {
    // Without a registry the record is built directly, so that a caller holding none can still
    // have arrays and generators typed.
    if (dataclass_registry.is_none()) return make_type_info(type_names::Object, name);
    return nb::borrow<nb::dict>(
        dataclass_registry.attr(members::make_special_object_type)(host_text(name), 0, false));
}

// Wrappers met above the annotation's base type.
struct Wrappers {
    // Each kind of type decides for itself whether it takes this flag; of the builders below,
    // dataclass_type alone accepts it and the others refuse.
    bool is_optional = false;
    bool annotated_const = false;
    // Empty when the annotation gives no Rank; array_type, its one reader, then takes rank 1.
    std::optional<std::int64_t> annotated_rank;
};

// A scalar accepts neither wrapper. Optional is tested first, so for Optional[Annotated[int,
// Const()]] the error speaks of the Optional and not of the Const.
nb::dict scalar_type(std::string_view host_name, std::string_view runtime_type,
                     const Wrappers& wrappers, const AnnotationSubject& subject) {
    if (wrappers.is_optional) {
        std::string written = std::format("Optional[{}]", host_name);
        raise_value_error_with_note(
            std::format("{} is not supported", written),
            optional_value_note(subject, written, host_name, /*scalar=*/true));
    }
    if (wrappers.annotated_const) {
        raise_value_error(std::format(
            "Const() annotation is not valid for {} (primitives are immutable by value)",
            host_name));
    }
    return make_type_info(runtime_type);
}

// Shared by the numpy generator and the native one: display_name is the spelling that errors show,
// instance_type the reserved name that goes into the record.
nb::dict generator_type(std::string_view display_name, std::string_view instance_type,
                        const Wrappers& wrappers, nb::handle dataclass_registry,
                        const AnnotationSubject& subject) {
    if (wrappers.is_optional) {
        std::string written = std::format("Optional[{}]", display_name);
        raise_value_error_with_note(
            std::format("{} is not supported", written),
            optional_value_note(subject, written, "generator", /*scalar=*/false));
    }
    if (wrappers.annotated_const) {
        raise_value_error(std::format("Const() annotation is not valid for {}", display_name));
    }
    return special_object_type(dataclass_registry, instance_type);
}

// Builds the record from three sources: the element type from the subscription's arguments, the
// rank and constness from the Annotated metadata. The shape argument is checked but adds nothing
// to the record.
nb::dict array_type(nb::handle origin, nb::tuple args, const Wrappers& wrappers,
                    nb::handle dataclass_registry, const AnnotationSubject& subject) {
    if (wrappers.is_optional) {
        raise_value_error_with_note(
            "Optional[numpy.ndarray] is not supported",
            optional_value_note(subject, "Optional[numpy.ndarray]", "array", /*scalar=*/false));
    }
    // A bare ndarray has no origin and a one-argument form carries no shape and dtype pair, so the
    // shape check applies from two arguments on.
    if (!origin.is_none() && args.size() >= 2) {
        nb::handle shape_arg = args[0];
        if (is_tuple_form(typing_origin(shape_arg)) || is_tuple_form(shape_arg)) {
            const TypingObjects& typing = typing_objects();
            nb::object any_shape = nb::make_tuple(typing.any_form, nb::ellipsis());
            // tuple[Any, ...] says nothing about dimensions and passes. tuple[int, int] has the
            // arguments (int, int) and is refused, since rank is declared through Rank(n); a bare
            // tuple has no arguments to match and is refused too.
            if (!typing_args(shape_arg).equal(any_shape)) {
                raise_value_error(
                    "Tuple/shape-based numpy.ndarray annotations are not supported. Use "
                    "Annotated[numpy.typing.NDArray[dtype], Rank(n)] instead.");
            }
        }
    }
    std::string dtype_name = extract_numpy_ndarray_dtype_name(args);
    nb::dict record = special_object_type(dataclass_registry, type_names::NDArray);
    set_str(record, keys::ndarray_dtype, dtype_name);
    set_int(record, keys::ndarray_rank, wrappers.annotated_rank.value_or(1));
    // The key is written just when constness is declared; canonical_type_info reads a missing key
    // as false.
    if (wrappers.annotated_const) set_bool(record, keys::is_const, true);
    return record;
}

// How deeply list types may nest in one annotation. Written annotations stop
// far below it (the host's parser takes 200 nested brackets); an alias built
// by a program can go on, and the mapping recurses once per level.
constexpr std::int64_t kMaxAnnotationDepth = 256;

// Declared ahead because list_type and infer_type call each other, one round per list level.
nb::dict infer_type(nb::handle py_type, nb::handle enum_registry, nb::handle dataclass_registry,
                    bool top_level, bool allow_union, std::int64_t depth,
                    const AnnotationSubject& subject);

// A list has no record kind of its own: the element's record is rebuilt with its level raised by
// one. For list[list[int]], int gives level 0, the inner list 1 and the outer 2, with int's
// runtime type kept throughout.
nb::dict list_type(nb::tuple args, const Wrappers& wrappers, nb::handle enum_registry,
                   nb::handle dataclass_registry, std::int64_t depth,
                   const AnnotationSubject& subject) {
    if (wrappers.is_optional) {
        raise_value_error_with_note(
            "Optional[list[...]] is not supported",
            optional_value_note(subject, "Optional[list[...]]", "list", /*scalar=*/false));
    }
    // Reached by a form whose origin is list but which names no element, such as a bare
    // typing.List.
    if (args.size() == 0) raise_value_error("list[...] requires type argument (e.g., list[int])");
    // depth counts the lists around this one, so the outermost has 0 and the 256th has 255 and
    // passes; the 257th arrives with 256 and is refused before the recursion goes on.
    if (depth >= kMaxAnnotationDepth) {
        raise_value_error(std::format(
            "Type annotation is nested too deeply: more than {} levels of list. Use fewer levels "
            "or a dataclass for the inner structure.",
            kMaxAnnotationDepth));
    }
    // With top_level false, infer_type refuses a union or a Const() in the element; depth + 1
    // feeds both the nesting limit and the note for an unsupported element.
    nb::dict element = infer_type(args[0], enum_registry, dataclass_registry,
                                  /*top_level=*/false, /*allow_union=*/false, depth + 1, subject);
    nb::dict record;
    set(record, keys::eo_runtime_type, required(element, keys::eo_runtime_type));
    set(record, keys::instance_type, find(element, keys::instance_type).value_or(type_text("")));
    // Since an Optional list was refused above, the can-be-none flag copied below speaks of the
    // innermost element: a list of Optional dataclasses has it set.
    set_int(record, keys::list_level, optional_int(element, keys::list_level, 0) + 1);
    set(record, keys::eo_can_be_none,
        find(element, keys::eo_can_be_none).value_or(nb::bool_(false)));
    // These two keys exist on array records alone, so they are copied when found; without them a
    // list of arrays would lose its element type and rank.
    for (const Key* key : {&keys::ndarray_dtype, &keys::ndarray_rank}) {
        if (auto value = find(element, *key)) set(record, *key, *value);
    }
    // Constness comes from this list's own wrapper and is not copied from the element.
    if (wrappers.annotated_const) set_bool(record, keys::is_const, true);
    return record;
}

// Both refusals come before the registration, so a refused annotation leaves the enum registry
// unchanged. The registry is used without a None check and must be a real one.
nb::dict enum_type(nb::handle enum_class, const Wrappers& wrappers, nb::handle enum_registry,
                   const AnnotationSubject& subject) {
    std::string name = text_attr(enum_class, "__name__");
    if (wrappers.is_optional) {
        raise_value_error_with_note(
            std::format("Optional[{}] not supported - enums cannot be optional", name),
            optional_enum_note(subject, name));
    }
    if (wrappers.annotated_const) {
        raise_value_error(std::format(
            "Const() annotation is not valid for enum '{}' (enums are immutable by value)", name));
    }
    // An enum may be named by many annotations; asking first keeps a later mention from
    // registering it again.
    if (!truth_of(enum_registry.attr(members::is_registered)(enum_class))) {
        enum_registry.attr(members::register_enum)(enum_class);
    }
    return make_type_info(type_names::Enum, name);
}

// The kind of type that may be Optional: the flag is passed into the record instead of being
// refused. Constness belongs to the class, so Const() on a single use is an error.
nb::dict dataclass_type(nb::handle cls, const Wrappers& wrappers, nb::handle dataclass_registry) {
    std::string name = text_attr(cls, "__name__");
    if (wrappers.annotated_const) {
        raise_value_error(std::format(
            "Const() annotation is not valid for object type '{}'. Use @const_dataclass to mark "
            "the class as const.",
            name));
    }
    // A class the registry does not hold is not added here. Callers that want the registry's own
    // record must register the class beforehand, as register_named_dataclasses does before typing.
    if (!dataclass_registry.is_none() &&
        truth_of(dataclass_registry.attr(members::has_class_by_type)(cls))) {
        return nb::borrow<nb::dict>(
            dataclass_registry.attr(members::make_object_type)(cls, 0, wrappers.is_optional));
    }
    // Fallback for a missing registry or an unregistered class: the record identifies the class by
    // its name alone.
    return make_type_info(type_names::Object, name, 0, wrappers.is_optional);
}

// Peels the wrappers in a fixed order, first a union or Optional, then Annotated, and hands the
// base type with the collected wrappers to the builder for its kind. py_type stays as given for
// the error messages, while base_tp changes with each layer removed.
nb::dict infer_type(nb::handle py_type, nb::handle enum_registry, nb::handle dataclass_registry,
                    bool top_level, bool allow_union, std::int64_t depth,
                    const AnnotationSubject& subject) {
    const TypingObjects& typing = typing_objects();
    // `Final` itself or `Final[X]`, from the type and its origin.
    auto is_final = [&](nb::handle tp, nb::handle origin) {
        // A bare Final is the form itself and has no origin, whereas Final[X] shows it as its
        // origin, so both are compared.
        return tp.is(typing.final_form) || origin.is(typing.final_form);
    };
    nb::object top_origin = typing_origin(py_type);
    if (is_final(py_type, top_origin)) raise_value_error(kFinalMisplacedMessage);

    // None is left out before counting. Optional[int] leaves one member and goes on to
    // unwrap_optional below; Union[int, float] leaves two and becomes a Union record.
    if (is_union_origin(top_origin)) {
        nb::list members;
        for (nb::handle member : typing_args(py_type)) {
            if (!member.is(typing.none_type)) members.append(member);
        }
        if (members.size() >= 2) {
            // Both flags are needed: list elements come with top_level false, while storage types
            // and local annotations are top level but pass allow_union false.
            if (!(allow_union && top_level)) {
                raise_value_error(std::format(
                    "Union type '{}' is only allowed as a top-level function/method parameter (it "
                    "declares an overload set dispatched by exact argument type); it is not valid "
                    "as a return type, list element, or field type.",
                    text_of(nb::str(py_type))));
            }
            nb::list member_types;
            for (nb::handle member : members) {
                // A member counts as top level, so Const() on a list or array member is accepted,
                // but a union inside a member is not. The depth is unchanged because a union adds
                // no list level.
                member_types.append(infer_type(member, enum_registry, dataclass_registry,
                                               /*top_level=*/true, /*allow_union=*/false, depth,
                                               subject));
            }
            nb::dict record = make_type_info(type_names::Union);
            set(record, keys::eo_union_members, member_types);
            return record;
        }
    }

    Wrappers wrappers;
    auto [base_tp, is_optional] = unwrap_optional(py_type);
    wrappers.is_optional = is_optional;
    // The base type's origin is asked of the host again only when a wrapper
    // replaced the annotation.
    nb::object origin = is_optional ? typing_origin(base_tp) : top_origin;

    // Handled after Optional, so Optional[Annotated[X, ...]] yields both the flag and the
    // metadata. The first argument is the wrapped type and the rest are metadata.
    if (origin.is(typing.annotated_form)) {
        nb::tuple annotated_args = typing_args(base_tp);
        if (annotated_args.size() == 0) {
            raise_value_error("Annotated[...] requires at least a wrapped type");
        }
        // The slice call returns a new reference, which steal takes over, or null with a Python
        // error set, which is thrown on.
        nb::object metadata = nb::steal(PyTuple_GetSlice(
            annotated_args.ptr(), 1, static_cast<Py_ssize_t>(annotated_args.size())));
        if (!metadata.is_valid()) throw nb::python_error();
        base_tp = nb::borrow(annotated_args[0]);
        wrappers.annotated_rank = extract_ndarray_rank_from_annotated_metadata(metadata);
        wrappers.annotated_const = extract_const_from_annotated_metadata(metadata);
        nb::object annotated_impl = extract_impl_from_annotated_metadata(metadata);
        if (!annotated_impl.is_none()) {
            // Registration has to come before dataclass_type runs, because that looks the class up
            // and would otherwise fall back to a record by name.
            if (!dataclass_registry.is_none() && is_dataclass_class(annotated_impl) &&
                !truth_of(dataclass_registry.attr(members::has_class_by_type)(annotated_impl))) {
                nb::list roots;
                roots.append(annotated_impl);
                dataclass_registry.attr(members::add_dataclasses)(roots);
            }
            // The named implementation class takes the place of the wrapped type, which plays no
            // further part in the mapping.
            base_tp = annotated_impl;
        }
        // The earlier origin belonged to the Annotated form; the tests below need that of the type
        // now in base_tp.
        origin = typing_origin(base_tp);
        if (wrappers.annotated_const && !top_level) {
            raise_value_error_with_note(
                "Const() may only be applied to the outermost list or NDArray type, not to an "
                "inner element type. For example, use ConstList[list[int]] (not "
                "ConstList[ConstList[int]]) — constness propagates inward automatically at use "
                "sites.",
                "Here a const list or array (ConstList, a ConstArray alias, or Annotated with "
                "Const()) stands inside another type, as the element of a list. Constness is "
                "declared once, on the outermost list, and what that list holds is const with "
                "it: declare the outer list const, 'ConstList[list[...]]', where no code changes "
                "the inner lists either, or leave ConstList out where code changes them.");
        }
    }

    // Repeats the first check because Optional or Annotated may have hidden a Final until now.
    if (is_final(base_tp, origin)) raise_value_error(kFinalMisplacedMessage);

    // Taken after unwrapping, so for an annotated array these are the array's own arguments and
    // not those of Annotated.
    nb::tuple args = typing_args(base_tp);

    // The scalars are compared by identity, not by subclass: bool derives from int in Python, and
    // an enum deriving from int must get through to the enum test.
    if (base_tp.is(reinterpret_cast<PyObject*>(&PyLong_Type))) {
        return scalar_type("int", type_names::Int, wrappers, subject);
    }
    if (base_tp.is(reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        return scalar_type("float", type_names::Float, wrappers, subject);
    }
    if (base_tp.is(reinterpret_cast<PyObject*>(&PyBool_Type))) {
        return scalar_type("bool", type_names::Bool, wrappers, subject);
    }
    if (is_numpy_generator(base_tp)) {
        return generator_type("numpy.random.Generator", type_names::Generator, wrappers,
                              dataclass_registry, subject);
    }
    if (is_qvnative_generator(base_tp)) {
        return generator_type("tarnivex.Generator", type_names::NativeGenerator, wrappers,
                              dataclass_registry, subject);
    }
    if (is_numpy_ndarray_type(base_tp, origin)) {
        return array_type(origin, args, wrappers, dataclass_registry, subject);
    }
    if (origin.is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        return list_type(args, wrappers, enum_registry, dataclass_registry, depth, subject);
    }
    // Enums are tested first, so a class that passes both tests is typed as an enum.
    if (is_enum_class(base_tp)) return enum_type(base_tp, wrappers, enum_registry, subject);
    if (is_dataclass_class(base_tp)) return dataclass_type(base_tp, wrappers, dataclass_registry);

    // Inside a list this names the element: the text for list[str] shows str. The message is the
    // same for all refusals below; they differ in the note, chosen from the unwrapped base type.
    std::string message = "Unsupported parameter type: " + repr_of(py_type);
    if (base_tp.is(reinterpret_cast<PyObject*>(&PyUnicode_Type))) {
        raise_value_error_with_note(message, text_type_note(subject));
    }
    if (std::optional<std::string> note = type_alias_note(base_tp)) {
        raise_value_error_with_note(message, *note);
    }
    // depth tells the note how many lists surround the type; for list[list[dict]] it is 2.
    if (std::optional<std::string> note =
            unsupported_type_note(subject, base_tp, annotation_code(py_type), depth)) {
        raise_value_error_with_note(message, *note);
    }
    raise_value_error(message);
}

}  // namespace

// Entry point that starts the list depth at 0. It does not accept Final, so a caller must strip it
// first, as resolve_annotation does.
nb::dict infer_parameter_type(nb::handle py_type, nb::handle enum_registry,
                              nb::handle dataclass_registry, bool top_level, bool allow_union,
                              const AnnotationSubject& subject) {
    return infer_type(py_type, enum_registry, dataclass_registry, top_level, allow_union, 0,
                      subject);
}

// Types an annotation at top level with unions refused, taking the enum registry from the
// dataclass registry, which therefore must not be None here although infer_type itself allows
// that.
nb::dict infer_storage_type(nb::handle py_type, nb::handle dataclass_registry,
                            const AnnotationSubject& subject) {
    return infer_parameter_type(py_type, dataclass_registry.attr(members::_enum_registry),
                                dataclass_registry, /*top_level=*/true, /*allow_union=*/false,
                                subject);
}

}  // namespace tarnivex::interpreter
