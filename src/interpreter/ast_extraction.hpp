// Where a live function enters the compiler: its syntax tree, its own source
// lines and its file name, read through the host (`inspect` for functions of
// source files, the source-line cache for functions made by executing text).
//
// Line numbers of the tree count from the function's own first line (its first
// decorator, else its `def` line): a node's line n is `source_lines[n - 1]`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct ExtractedFunction {
    nb::object func_ast;                  // the ast.FunctionDef
    nb::list source_lines;                // the dedented text, line ends dropped
    std::optional<std::string> filename;  // none for "<...>" names and unknown files
};

// A function's tree, own lines and file name; value errors say why the source
// cannot be had.
ExtractedFunction extract_function_source_and_ast(nb::handle func_obj);

// The same of the definition that the function's own code comes from (what
// calling it runs), never of a function it wraps, found by its code's names.
ExtractedFunction extract_own_definition(nb::handle func_obj);

// Where a definition is, as compile errors quote it: its dedented lines,
// the node of its first statement (a stand-in at line 1 when the text does
// not parse) and its file (none for "<...>" names and unknown files).
struct DefinitionLocation {
    nb::list source_lines;
    nb::object node;
    std::optional<std::string> filename;
};

// The definition of a function's own code (or of a method's function); nothing
// when there is no text to read.
std::optional<DefinitionLocation> definition_location(nb::handle object);

// The statement of a module's file that begins on `first_line`, cut as inspect
// cuts a definition there; nothing when there is no text to read.
std::optional<DefinitionLocation> statement_location(nb::handle module, std::int64_t first_line);

// The text of a module's file, as inspect reads it.
nb::object module_source(nb::handle module);

// The dedented text of a class statement: textwrap.dedent(inspect.getsource(cls)),
// read as the source extraction reads a function's.
nb::object class_source(nb::handle cls);

struct ExtractedMethod {
    nb::object method_obj;  // the attribute as read through the class
    ExtractedFunction function;
};

// The method `method_name` of `dataclass_type`, with its tree, lines and file.
ExtractedMethod extract_method_from_dataclass(nb::handle dataclass_type,
                                              std::string_view method_name);

// The tree alone, from `inspect.getsource` (no source-line cache fallback).
nb::object extract_function_ast(nb::handle func);

// The `ast.FunctionDef` of `func_name` in already dedented `source`: the one
// definition the text holds, or for a nested function the last definition of
// that name anywhere in it.
nb::object extract_function_ast_from_source(nb::handle source, std::string_view func_name,
                                            bool is_nested = false);

// Of all definitions (not asynchronous) named `func_name` anywhere in `tree`,
// the one that begins last; None when there is none.
nb::object find_nested_function(nb::handle tree, std::string_view func_name);

// The names of the bare-name calls under `ast_node`, split into user calls and
// calls of the names in `builtin_function_names()` (the name alone decides).
struct FunctionCalls {
    nb::set user_calls;
    nb::set builtin_calls;
};
FunctionCalls find_function_calls(nb::handle ast_node);

// The fixed set of the host's built-in names that `find_function_calls`
// counts as built-in calls.
nb::handle builtin_function_names();

}  // namespace tarnivex::interpreter
