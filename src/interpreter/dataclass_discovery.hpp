// The walks over type annotations that find the user dataclasses a
// compilation must know: the dependency closure of root classes through their
// field annotations (registration order), and the dataclasses that one
// function's signature uses.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The namespace of the module that defined `cls`, from the host's table of
// loaded modules; a ValueError naming the class and its module when that
// module is not loaded.
nb::dict module_namespace_of(nb::handle cls);

// Adds to a user error raised while `cls` was read or registered the place of
// the class's definition ("In dataclass 'C' (file), line n: ..." as far as
// the host knows them), unless the error notes a class's place already.
void note_class_location(nb::handle error, nb::handle cls);
// Adds to a user error about the field `field_name` of `cls` the place of
// the field's declaration ("In dataclass 'C' (file), line n: error raised
// while registering field 'f'" and the quoted line; the class's own place
// when its source cannot be read), unless the error notes a class's place
// already.
void note_field_location(nb::handle error, nb::handle cls, nb::handle field_name);
// Where the field `field_name` of `cls` is declared, as a note names it:
// "dataclass 'C' (file), line n" and that line quoted below it ("\n  Line
// n: ..."), from the source of the class, or of the base class that
// declares it; the class's own place when the host has no source.
std::string field_declaration_place(nb::handle cls, nb::handle field_name);
// A part of the declaration `name: annotation = value` of the field
// `field_name` of `cls` as its class's source writes it, on one line: the
// default (`value`), or the `default_factory=` of a `field(...)`; nothing
// where the source cannot be read or writes no such part.
enum class FieldPart { default_value, factory };
std::optional<std::string> field_declaration_code(nb::handle cls, nb::handle field_name,
                                                  FieldPart part);
// The name in the annotation of that declaration that denotes `object`
// (`code_naming`); nothing where none does.
std::optional<std::string> field_annotation_naming(nb::handle cls, nb::handle field_name,
                                                   nb::handle object);

// The classes of `existing` (an iterable of registered classes, or None), the
// roots and every dataclass reachable from the roots through the Final,
// optional and list wrappers of their field annotations, each once, sorted by
// `__name__` (ties in the order met). String annotations resolve against the
// module, then the roots, the bindings, the existing classes and the classes
// met so far. TypeError for a root that is not a dataclass or an unresolvable
// forward reference.
nb::list discover_dataclasses(nb::handle roots, nb::handle existing, nb::handle type_bindings);
// The same for a registry: only the classes that `known` does not hold, in
// name order; `known_names` maps the names of the known classes to them, for
// the string annotations, ahead of the roots and the bindings. It costs what
// is new, not what is known.
nb::list discover_new_dataclasses(nb::handle roots, const std::function<bool(nb::handle)>& known,
                                  nb::handle known_names, nb::handle type_bindings);

// Every dataclass met in a function's parameter annotations and then in its
// return annotation, in the order met, repetitions kept. `type_hints` is what
// `function_type_hints` gave for the function and `type_bindings`, or None to
// ask the host here. ValueError when the hints cannot be resolved or name a
// class that is not a dataclass.
nb::list collect_dataclasses_from_function(nb::handle func_obj, nb::handle func_name,
                                           nb::handle type_bindings,
                                           nb::handle type_hints = nb::none());

// Whether `py_type` is a class derived from enum.Enum (`is_enum_class`).
bool is_enum_type(nb::handle py_type);

}  // namespace tarnivex::interpreter
