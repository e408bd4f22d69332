// From annotations to type records: the recognisers of annotation markers,
// the one mapping of a host annotation to a TypeInfo, the signature record of
// a function or method, the declared type of an annotated local, and the
// standalone resolution of annotations.
//
// Annotations arrive as host objects (from `typing.get_type_hints` with
// extras, or from evaluating an annotation's text). The refusals here are plain
// value errors without location; the callers decide how they are reported.
// The dataclass registry is asked only through host attribute calls of its
// documented members (`has_class_by_type`, `make_object_type`,
// `make_special_object_type`, `add_dataclasses`, `_enum_registry`...), the
// enum registry through `is_registered` and `register_enum`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// ---- Annotation markers and array annotations --------------------------------

// The array element types, named as NumPy names them, in ascending order.
inline constexpr std::string_view kSupportedNdarrayDtypes[] = {"bool_", "float32", "float64",
                                                               "int64"};
extern const std::string_view kFinalMisplacedMessage;

// `typing.Final` itself, or `Final[X]`.
bool is_final_annotation(nb::handle py_type);
// `numpy.random.Generator` itself.
bool is_numpy_generator(nb::handle py_type);
// The modelling package's native `Generator` class itself; imports the
// package on first use.
bool is_qvnative_generator(nb::handle py_type);
// Whether the annotation denotes a NumPy array; `origin` is
// `typing.get_origin(py_type)`, computed by the caller (None when absent).
bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin);
// The element type ("float64", "float32", "int64", "bool_") that the type
// arguments of an array annotation declare; a value error otherwise.
std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args);
// What the `Annotated` metadata items say: the `Rank` (validated, at least 1),
// whether a `Const` marker is present, and the `impl` of the first
// `InterpreterImpl` (None when there is none).
std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(nb::handle metadata_items);
bool extract_const_from_annotated_metadata(nb::handle metadata_items);
nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items);

// ---- Annotation to type record ---------------------------------------------------

// What an annotation declares, as the note of a refused annotation names it
// at the beginning of a sentence ("Parameter 'x' of function 'f'", "The
// return type of function 'f'", "Field 'name' of class 'C'"); empty where the
// caller does not say. A return type gets other advice than a value that is
// stored or passed, and a refusal that speaks of parameters says what else
// it declares.
struct AnnotationSubject {
    enum class Kind { unnamed, parameter, return_type, field, variable };
    std::string text;
    Kind kind = Kind::unnamed;
    // The code that names the object in the annotation as the user's code
    // writes it, where the caller can read it (`code_naming`): what a note
    // quotes in place of the host's printing of an object that names it by
    // its address.
    std::function<std::optional<std::string>(nb::handle object)> written = {};
};

// The name or attribute (`TAG`, `tags.TAG`) in the annotation `annotation`
// (a syntax node) that denotes `object` in the namespace `globals`, read
// without running anything (a module's attributes only); nothing where
// none does.
std::optional<std::string> code_naming(nb::handle annotation, nb::handle globals,
                                       nb::handle object);

// The TypeInfo of the annotation `py_type` (a new record the caller owns).
// Registers the user enums it meets in `enum_registry` and the dataclasses
// named by `InterpreterImpl` in `dataclass_registry` (either may be None when
// the annotation needs none). `top_level` is false only for a list's element
// type; `allow_union` lets a union of several members declare an overload set.
// A refusal that has a nearby form that compiles carries a note saying what
// to write, naming `subject`.
nb::dict infer_parameter_type(nb::handle py_type, nb::handle enum_registry,
                              nb::handle dataclass_registry, bool top_level = true,
                              bool allow_union = false, const AnnotationSubject& subject = {});
// The stored type of a dataclass field's annotation (its `Final` already
// removed), typed against `dataclass_registry` and its enum registry.
nb::dict infer_storage_type(nb::handle py_type, nb::handle dataclass_registry,
                            const AnnotationSubject& subject = {});

// ---- Function signatures -------------------------------------------------------

// The annotations of `func` as `typing.get_type_hints` gives them with their
// extras, evaluated in the namespace of its module (empty when the module is
// not loaded) and in `type_bindings` (a name-to-class mapping; None or empty
// for none). One call serves the discovery of a function's dataclasses and
// its signature. An annotation the host cannot evaluate is a ValueError
// "Cannot resolve type hints for function '<func_name>': ...".
nb::dict function_type_hints(nb::handle func, std::string_view func_name,
                             nb::handle type_bindings);
// The note of `error`, raised while the annotations of `owner` (a function or
// class) were evaluated in its module: when it is a NameError for a name that
// the module's text imports only under `if TYPE_CHECKING:`, that the name does
// not exist when the program runs, and to import it at run time.
std::optional<std::string> type_checking_import_note(nb::handle owner, nb::handle error);

// A signature record and the names of the parameters it lists, in order (the
// receiver's included).
struct ExtractedSignature {
    nb::dict signature;
    nb::list parameter_names;
};

// The signature record {inputs, outputs, validated_defaults} of `func`.
// `ast_node` (its definition node, or None) supplies the defaults and the
// check of an unannotated return; for a method, `calling_object_type` is the
// receiver's type and becomes the first input. `type_hints` is what
// `function_type_hints` gave for `func` with the registry's type bindings,
// or None to ask the host here.
ExtractedSignature extract_signature_and_parameter_names(nb::handle func,
                                                         nb::handle dataclass_registry,
                                                         nb::handle ast_node, bool is_method,
                                                         nb::handle calling_object_type,
                                                         nb::handle type_hints);
// The same read without running anything of the user's, for the check of a
// note's code: the annotations of the definition `ast_node` evaluated inertly
// (`inert_annotation_value`), the parameters from the function's code (a
// bound method's first one dropped), a method's receiver typed
// `calling_object_type` (None for a function). Nothing where an annotation
// is more than an inert one can be, or a default is no None, bool, int,
// float or str.
std::optional<ExtractedSignature> signature_without_running(nb::handle func,
                                                            nb::handle dataclass_registry,
                                                            nb::handle ast_node,
                                                            nb::handle calling_object_type);
nb::dict extract_function_signature(nb::handle func, nb::handle dataclass_registry,
                                    nb::handle ast_node, bool is_method,
                                    nb::handle calling_object_type,
                                    nb::handle type_hints = nb::none());

// Whether two defaults are the same to compiled code: one object, or values
// of one type with one repr (so 1, 1.0 and True differ); false when a repr
// fails. Compares the default that calls bind with the one the definition
// writes, and the parameters of a `__signature__` with the definition's.
bool is_same_default_value(nb::handle first, nb::handle second);

// The first return statement of a depth-first walk of `ast_node` (nested
// definitions included), or None.
nb::object find_first_return_statement(nb::handle ast_node);

// ---- Local annotations -----------------------------------------------------------

// The declared type of an annotated local variable of `func`, from the
// annotation's syntax node; the dataclasses it names are registered in
// `dataclass_registry`, which is required. A refusal's note names `subject`.
nb::dict parse_local_annotation(nb::handle annotation_node, nb::handle func,
                                nb::handle dataclass_registry,
                                const AnnotationSubject& subject = {});

// The host object that the annotation's syntax node stands for in `globals`
// (`locals` in front where it is a dict, the host's built-ins behind), found
// without running anything that a user wrote: names, a module's attributes, a
// class's nested class, subscripts of the host's generic types and typing's
// forms, `|` of types, constants, a string read as the annotation it holds.
// Nothing for anything else (a call, a user's generic class or metaclass).
std::optional<nb::object> inert_annotation_value(nb::handle annotation_node, nb::handle globals,
                                                 nb::handle locals);

// ---- Standalone annotation resolution ----------------------------------------------

// The canonical TypeInfo that compilation gives `annotation`: a host annotation
// object, or a string type expression evaluated in the modelling package's
// namespace with `type_bindings` (None or a name-to-class mapping) in front.
// Works against the process's scratch registry, never a program's.
nb::dict resolve_annotation(nb::handle annotation, nb::handle type_bindings);
// The normal form of a type record: the five core keys with their defaults,
// the array keys only for arrays, the members only for unions.
nb::dict canonical_type_info(nb::handle type_info);
// The process's scratch DataclassRegistry, created on first use.
nb::object scratch_registry();
// Registers in `registry` the dataclasses that `tp` names through Optional,
// Annotated, unions and list element types.
void register_referenced_dataclasses(nb::handle tp, nb::handle registry);
// A new namespace for string annotations: the modelling package's namespace
// with the host's numpy, typing and scalar types over it.
nb::dict annotation_eval_namespace();

}  // namespace tarnivex::interpreter
