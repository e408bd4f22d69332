// What one function's compile records, besides its blocks, for the analyses
// that run once the program's functions are all compiled
// (world_effects.hpp): where in the source each
// instruction comes from, the calls and constructions that cross a world
// boundary, and the variables that world call results are bound to. The
// compile driver hands the log over with the blocks when the function is
// compiled.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// An instruction and the node whose compile emitted it (None for an
// instruction emitted outside any node, such as the implicit return): the
// node that refusals are located at (`node`: a statement, or the whole
// expression that a statement compiles), and the innermost node being
// compiled (`own`: the call, the subscript, ...; None where it is `node`).
struct InstructionOrigin {
    nb::object instruction;
    nb::object node;
    nb::object own = nb::none();
};

// A NEW of a world class, or an asynchronous call of a world method: its
// arguments cross into the world. A copied argument (a top-level `clone(x)`,
// whose copy the crossing makes) is read whole where it crosses; a shared one
// (an array, a bundle's arrays, a const list's arrays) is held by the world
// from then on.
struct BoundaryCrossing {
    nb::object instruction;
    std::string class_name;
    bool asynchronous = false;
    std::vector<std::int64_t> copied;
    std::vector<std::int64_t> shared;
};

// A variable bound to a world call's result (`MOVE_WORLD_RESULT`).
struct ResultVariable {
    std::int64_t temp;
    std::string name;
};

struct CompileLog {
    std::vector<InstructionOrigin> origins;  // in emission order
    std::vector<BoundaryCrossing> crossings;
    std::vector<ResultVariable> result_variables;
    // Every CALL of a world class's method, whatever emitted it: each is an
    // asynchronous world call, which must have passed the world rules and
    // logged its crossing (`check_world_calls_logged`).
    std::vector<InstructionOrigin> world_method_calls;
};

}  // namespace tarnivex::interpreter
