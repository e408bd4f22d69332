// The notes that say what to write instead of an annotation the front end
// refuses, where a nearby form compiles: an `Optional` around a type that
// cannot be None, a `str`, a `type` statement's alias, and a name that the
// module imports only for type checkers. The message of the refusal stays as
// it is; the note comes after it. Module texts are read through the front
// end's source reader and never run.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/signature_extraction.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The notes of `Optional[...]` around a type that cannot be None: `written`
// is the form the message names ("Optional[int]"); `base` the type inside,
// a scalar's name ("int") when `scalar`, else its kind ("list", "array",
// "generator"); an enum is named by its class's name.
std::string optional_value_note(const AnnotationSubject& subject, std::string_view written,
                                std::string_view base, bool scalar);
std::string optional_enum_note(const AnnotationSubject& subject, std::string_view enum_name);

// A `str` reached where a type is declared (also as a list's element or an
// optional's value).
std::string text_type_note(const AnnotationSubject& subject);

// When `annotation` is a `typing.TypeAliasType` (what a `type` statement
// makes), or a subscription of one, the note saying to bind the type with a
// plain assignment: the alias's value as its module's text writes it, when
// that text holds one `type` statement of the name without type parameters.
std::optional<std::string> type_alias_note(nb::handle annotation);

// The note on an annotation that names no Velquin type, refused as an
// "Unsupported parameter type" also where it declares a return type or a
// field: what it declares, and what to write instead (the values of a
// dictionary in a list, the parts of a tuple in lists of their own).
// A type as an annotation writes it: a class, or a function or module put
// where a type goes, by its name; any other form as the host prints it
// ("list[int]").
std::string annotation_code(nb::handle type);

// `base` is the annotation's type without its `Optional` and `Annotated`
// wrappers, `written` the form the message names, `depth` the number of
// lists it stands in. Nothing for a local variable, whose refusal words its
// own note, nor where the caller does not say what the annotation declares.
std::optional<std::string> unsupported_type_note(const AnnotationSubject& subject, nb::handle base,
                                                 std::string_view written, std::int64_t depth);

}  // namespace tarnivex::interpreter
