// tarnivex.interpreter.instruction_generator
#include "interpreter/instruction_generator.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Exposes instruction generation to Python, along with two analyses of its blocks: fall-through
// and reachability from an entry label. The analyses are bound separately, so the host can run
// them on blocks it supplies itself.
TARNIVEX_SUBMODULE("instruction_generator", m) {
    // The registries and func_name are required but may be None, so a caller must state their
    // absence; the arguments after them can be left out.
    m.def("_generate_instructions", &generate_instructions, nb::arg("func_ast"),
          nb::arg("signature"), nb::arg("dataclass_registry").none(), nb::arg("func_name").none(),
          nb::arg("const_registry").none(), nb::arg("source_lines").none() = nb::none(),
          nb::arg("filename").none() = nb::none(), nb::arg("func_obj").none() = nb::none(),
          nb::arg("function_signatures").none() = nb::none(),
          nb::arg("resolve_symbol").none() = nb::none(), nb::arg("param_names").none() = nb::none(),
          nb::arg("register_function").none() = nb::none());
    m.def("_compute_fall_through", &compute_fall_through, nb::arg("blocks"));
    m.def(
        "_analyze_reachability",
        [](nb::handle blocks, nb::handle label_to_block, const std::string& entry_label) {
            // The pair is unpacked and repacked as a Python tuple, with the return guarantee first
            // and the visited labels second.
            auto [guarantees_return, visited] =
                analyze_reachability(blocks, label_to_block, entry_label);
            return nb::make_tuple(guarantees_return, visited);
        },
        nb::arg("blocks"), nb::arg("label_to_block"), nb::arg("entry_label") = "entry");
}
