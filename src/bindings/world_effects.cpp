// tarnivex.interpreter.world_effects
#include "interpreter/world_effects.hpp"

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

TARNIVEX_SUBMODULE("world_effects", m) {
    // How many sweeps the program's slowest recursive cycle took to settle,
    // and a bound on the sweeps of the cycles' own answers that the tests set
    // to reach the coarse answer that a cycle past its bound takes.
    m.def("_most_cycle_sweeps", &most_cycle_sweeps, "function_registry"_a);
    m.def("_limit_cycle_sweeps", &limit_cycle_sweeps, "function_registry"_a, "sweeps"_a);
    // How many values the identity walks carried along their edges: their
    // work, which the tests hold to the program's size as it grows.
    m.def("_identity_walk_work", &identity_walk_work, "function_registry"_a);
    // How many functions were summarised, each time one was: the tests hold
    // it to the program's size where roots are compiled one at a time.
    m.def("_functions_summarised", &functions_summarised, "function_registry"_a);
}
