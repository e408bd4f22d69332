// The text of a live function's definition, exactly as the host's
// `textwrap.dedent(inspect.getsource(function))` gives it, for the source
// extraction of `ast_extraction`. Read for every function a program compiles,
// so the usual case is read natively (see function_source.cpp).
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct FunctionSource {
    nb::object text;          // the dedented text
    nb::object source_lines;  // text.splitlines(), when it was made on the way (else not valid)
    nb::object tree;          // ast.parse(text), when it was parsed on the way (else not valid)
};

// textwrap.dedent(inspect.getsource(object)); raises what those raise. When
// `tree` is given, the text holds exactly one definition whose body begins on
// a line of its own, so it spans more than one line.
FunctionSource read_function_source(nb::handle object);

}  // namespace tarnivex::interpreter
