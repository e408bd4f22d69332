// tarnivex.interpreter.expressions.call_math_builtins
#include "interpreter/expressions/call_math_builtins.hpp"

#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/call_arguments.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;

// Exposes the compilers for math and general builtins, together with the argument binding and call
// emission they are used with, to Python. Two entries are written out in full with their own
// conversions. Most compilers are registered through the `def_compiler` and `def_named_compiler`
// templates, which take the C++ function as a template argument and the Python name as text.
TARNIVEX_SUBMODULE("expressions.call_math_builtins", m) {
    // The `instructions` argument keeps its place in the Python signature, so positional callers
    // still line up, but its value is dropped: the parameter is unnamed and nothing is forwarded.
    // Instruction output therefore depends on `ctx`, not on the list given here.
    m.def(
        "generate_call_bi_instruction",
        [](std::string_view qualified_name, nb::handle return_types, nb::list arg_temps,
           nb::object get_temp, nb::handle temp_types, nb::handle /*instructions*/,
           nb::handle apply_labels_callback, ControlFlowContext& ctx) {
            // The allocator captures the Python callable by value and so holds its own reference
            // to it. Each call goes back into Python for a number: if `get_temp()` answers 12,
            // `integer_of` turns that into the integer 12 for the C++ side.
            TempAllocator allocate = [get_temp] { return integer_of(get_temp()); };
            return generate_call_bi_instruction(qualified_name, return_types, std::move(arg_temps),
                                                allocate, temp_types, apply_labels_callback, ctx);
        },
        nb::arg("qualified_name"), nb::arg("return_types"), nb::arg("arg_temps"),
        nb::arg("get_temp"), nb::arg("temp_types"), nb::arg("instructions").none(),
        nb::arg("apply_labels_callback").none(), nb::arg("ctx"));
    m.def(
        "bind_builtin_arguments",
        [](nb::handle expected_param_types, nb::handle node, nb::object compile_expr,
           ControlFlowContext& ctx, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view builtin_name) {
            // The function name and the builtin name are separate inputs: the first goes into the
            // source context, the second is passed on as the builtin being bound.
            return bind_builtin_arguments(
                expected_param_types, node, compile_expr_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                builtin_name);
        },
        nb::arg("expected_param_types"), nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"),
        nb::arg("func_name"), nb::arg("source_lines").none(), nb::arg("filename").none(),
        nb::arg("builtin_name"));

    // The named variant is for compilers that also need a name. Its last argument is the Python
    // keyword for that name, `qualified_name` for some and `func_name_base` for others, so it must
    // match what callers write.
    def_compiler<compile_sleep_call>(m, "compile_sleep_call");
    def_compiler<compile_monotonic_call>(m, "compile_monotonic_call");
    def_named_compiler<compile_eq_guard_call>(m, "compile_eq_guard_call", "qualified_name");
    def_named_compiler<compile_hash_mix_call>(m, "compile_hash_mix_call", "qualified_name");
    def_compiler<compile_reseed_call>(m, "compile_reseed_call");
    def_compiler<compile_combine_seeds_call>(m, "compile_combine_seeds_call");
    m.def(
        "compile_math_unary_call",
        [](nb::handle node, std::string_view qualified_name, nb::handle builtin_type,
           TARNIVEX_BUILTIN_COMPILER_PARAMS) {
            // The category is converted before the shared arguments are assembled, so a value that
            // cannot be converted fails ahead of that work.
            BuiltinType category = builtin_type_from_host(builtin_type);
            // The callback captures local variables by reference. It has to run before this call
            // returns and must not be stored.
            return with_builtin_compiler_args(
                TARNIVEX_BUILTIN_COMPILER_FORWARD, [&](const BuiltinCompilerArgs& args) {
                    return compile_math_unary_call(node, qualified_name, category, args);
                });
        },
        nb::arg("node"), nb::arg("qualified_name"), nb::arg("builtin_type"),
        TARNIVEX_BUILTIN_COMPILER_ARG_NAMES);
    def_compiler<compile_abs_call>(m, "compile_abs_call");
    def_compiler<compile_round_call>(m, "compile_round_call");
    def_named_compiler<compile_any_all_call>(m, "compile_any_all_call", "func_name_base");
    def_compiler<compile_sum_call>(m, "compile_sum_call");
    def_named_compiler<compile_min_max_call>(m, "compile_min_max_call", "func_name_base");
    def_compiler<compile_len_call>(m, "compile_len_call");
    def_compiler<compile_sorted_call>(m, "compile_sorted_call");
    def_compiler<compile_clone_call>(m, "compile_clone_call");
    def_compiler<compile_clone_into_call>(m, "compile_clone_into_call");
}
