// The one reader of definitions: the text of a live function's or class's
// definition, exactly as the host's `textwrap.dedent(inspect.getsource(...))`
// gives it, for the source extraction of `ast_extraction`, the locations of
// refused definitions and the dataclass discovery. Read for every function a
// program compiles, so the usual case is read natively (see
// function_source.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct FunctionSource {
    nb::object text;          // the dedented text
    nb::object source_lines;  // text.splitlines(), when it was made on the way (else not valid)
    nb::object tree;          // ast.parse(text), when it was parsed on the way (else not valid)
};

// Which definition of a function is read: the one inspect.getsource reads
// (of the function at the end of its `__wrapped__` chain), or the one that its
// own code comes from, which calling it runs.
enum class DefinitionOf { wrapped_function, own_code };

// textwrap.dedent(inspect.getsource(object)), or for `own_code` the same cut
// of the definition of the object's own code; raises what those raise. When
// `tree` is given, the text holds exactly one definition whose body begins on
// a line of its own, so it spans more than one line.
FunctionSource read_function_source(nb::handle object,
                                    DefinitionOf which = DefinitionOf::wrapped_function);

// The lines of a module's file, as inspect.findsource(module) reads them.
nb::object read_module_lines(nb::handle module);

// The statement of `lines` (a module's, as read_module_lines gives them) that
// begins on line `first_line`, cut as inspect cuts a definition that begins
// there and dedented.
FunctionSource read_statement_source(nb::handle lines, std::int64_t first_line);

}  // namespace tarnivex::interpreter
