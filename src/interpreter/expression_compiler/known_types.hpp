// What the compiler knows of an expression's type without compiling it: the
// types of the variables and parameters in scope where the compile stands,
// of the fields of registered classes, of literals and of the arithmetic
// over them, and of the calls whose callee says what it gives. For the notes
// that write code of a refused construct, which needs the types its values
// take: a running sum that starts at `0` or `0.0`, a list declared
// `list[Berth]`. Never compiles anything and never raises.
#pragma once

#include <nanobind/nanobind.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The names that a note's code binds itself (a comprehension's loop
// variables), with their type records; they hide the function's own.
using BoundTypes = std::map<std::string, nb::object, std::less<>>;

// The type record of `node`, or nothing where the compiler cannot tell it
// without compiling the node.
std::optional<nb::object> known_type_of(nb::handle node, const ControlFlowContext& ctx,
                                        const BoundTypes& bound = {});

// The type record of the elements that `for ... in <node>` walks: a list's
// elements, or the ints of a `range(...)`.
std::optional<nb::object> known_element_type_of(nb::handle node, const ControlFlowContext& ctx,
                                                const BoundTypes& bound = {});

// The type as a user writes it in an annotation ("int", "float",
// "list[Berth]"); nothing for a type that no plain annotation names (one that
// may be None, an array, a generator).
std::optional<std::string> annotation_text(nb::handle type_info);

// The type records of the values of `node`: one for most expressions, one
// per value for a call of a function of the model that returns several
// (`tuple[T1, ..., TN]`); nothing where one is unknown.
std::optional<std::vector<nb::object>> known_value_types_of(nb::handle node,
                                                            const ControlFlowContext& ctx,
                                                            const BoundTypes& bound = {});

// The number of values that a call of `callee` gives, read from its return
// annotation: N for `tuple[T1, ..., TN]`, 1 for any other; nothing where the
// callee is not a function or method of the model that the compiler can
// find (a method through an object whose type it knows).
std::optional<std::size_t> returned_value_count(nb::handle callee, const ControlFlowContext& ctx,
                                                const BoundTypes& bound = {});

}  // namespace tarnivex::interpreter
