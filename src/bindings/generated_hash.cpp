// tarnivex.interpreter.generated_hash
#include "interpreter/generated_hash.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/nested_list_spec.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/support/records.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;
using namespace nb::literals;

// Exposes the parts of generated hashing to Python: naming and building source for class,
// primitive-list and nested-list hash functions, ensuring such functions exist, and compiling
// deep-hash calls. Nested-list specs arrive as the same tuples that the equality bindings use and
// are turned into structs here. The two entry points that compile a call or mix in a temp need the
// full set of builtin compiler arguments, so they run inside with_builtin_compiler_args.
TARNIVEX_SUBMODULE("generated_hash", m) {
    m.attr("HASH_PREFIX") = kHashPrefix;
    m.attr("HASH_BODY_PREFIX") = kHashBodyPrefix;
    m.attr("LIST_HASH_PREFIX") = kListHashPrefix;
    m.attr("LIST_HASH_OPT_PREFIX") = kListHashOptPrefix;

    // Maps each runtime type name to the element name used by C++, filled from
    // primitive_element_name so that the Python table cannot disagree with it.
    nb::dict primitive_names;
    for (const char* runtime : {"Int", "Bool", "Float"}) {
        // The optional is dereferenced without a test, so every name in the loop must be one that
        // primitive_element_name knows.
        std::string_view name = *primitive_element_name(runtime);
        // The length is passed because a string view need not end in a null character.
        primitive_names[runtime] = nb::str(name.data(), name.size());
    }
    m.attr("_PRIM_NAME") = primitive_names;

    m.def("_list_base_name", &generated_hash::list_base_name, "class_name"_a, "elem_nullable"_a);
    m.def("_prim_list_base_name", &generated_hash::prim_list_base_name, "elem_name"_a, "level"_a);
    m.def("_nested_list_base_name", &generated_hash::nested_list_base_name, "elem_name"_a,
          "level"_a, "elem_nullable"_a);
    m.def("_module_for", &generated_hash::module_for, "registry"_a);

    m.def("_build_class_hash_source", &build_class_hash_source, "cname"_a, "registry"_a,
          "def_name"_a.none() = nb::none());
    m.def("_build_list_hash_source", &build_list_hash_source, "cname"_a, "elem_nullable"_a);
    m.def("_build_prim_list_source", &generated_hash::build_prim_list_source, "elem_name"_a,
          "level"_a);
    m.def("_build_nested_list_source", &generated_hash::build_nested_list_source, "elem_name"_a,
          "level"_a, "elem_nullable"_a);
    m.def("_build_user_delegator_source", &generated_hash::build_user_delegator_source, "cname"_a,
          "guarded"_a);
    m.def("_build_guard_wrapper_source", &generated_hash::build_guard_wrapper_source, "cname"_a);

    m.def("_ensure_hash_functions", &ensure_hash_functions, "class_name"_a, "ctx"_a, "node"_a,
          "want_list"_a.none() = nb::none());
    m.def("_ensure_prim_list_fn", &generated_hash::ensure_prim_list_fn, "elem_name"_a, "level"_a,
          "ctx"_a, "node"_a.none());
    // A primitive spec uses the same four-item form as a class spec; a None in the last place
    // becomes an empty element class. Here node may be None, as in _ensure_prim_list_fn.
    m.def(
        "_ensure_prim_nested_fn",
        [](nb::handle spec, ControlFlowContext& ctx, nb::handle node) {
            return generated_hash::ensure_prim_nested_fn(nested_list_spec_from_host(spec), ctx,
                                                         node);
        },
        "spec"_a, "ctx"_a, "node"_a.none());
    // Unlike the primitive variants, this one does not accept None for node: nanobind raises
    // TypeError before the spec is read.
    m.def(
        "_ensure_nested_list_fn",
        [](nb::handle spec, ControlFlowContext& ctx, nb::handle node) {
            return generated_hash::ensure_nested_list_fn(nested_list_spec_from_host(spec), ctx,
                                                         node);
        },
        "spec"_a, "ctx"_a, "node"_a);

    // The three macros for parameters, forwarding and argument names describe one list and must
    // stay in the same order. nanobind needs one name per parameter, so a count that differs fails
    // to compile, but two swapped names would silently bind the wrong values.
    m.def(
        "compile_deep_hash_call",
        [](nb::handle node, TARNIVEX_BUILTIN_COMPILER_PARAMS) {
            // The bundled arguments exist as a reference inside the callback, and the callback's
            // result is handed back as the result of the whole call.
            return with_builtin_compiler_args(TARNIVEX_BUILTIN_COMPILER_FORWARD,
                                              [&](const BuiltinCompilerArgs& args) {
                                                  return compile_deep_hash_call(node, args);
                                              });
        },
        nb::arg("node"), TARNIVEX_BUILTIN_COMPILER_ARG_NAMES);
    m.def(
        "_emit_mix_of_temp",
        [](std::int64_t arg_temp, std::string_view rt, nb::handle node, nb::object compile_expr,
           nb::object get_temp, nb::object instructions, nb::object temp_types,
           nb::object apply_labels_callback, ControlFlowContext& ctx) {
            // The function name, source lines and filename are taken from the context, so the host
            // does not pass them separately and they cannot differ from it. The host objects are
            // moved in because they are not used again here.
            return with_builtin_compiler_args(
                std::move(compile_expr), std::move(get_temp), std::move(instructions),
                std::move(temp_types), std::move(apply_labels_callback), ctx.func_name,
                ctx.source_lines, ctx.filename, ctx, [&](const BuiltinCompilerArgs& args) {
                    return emit_mix_of_temp(arg_temp, rt, node, args);
                });
        },
        "arg_temp"_a, "rt"_a, "node"_a, "compile_expr"_a, "get_temp"_a, "instructions"_a.none(),
        "temp_types"_a, "apply_labels_callback"_a.none(), "ctx"_a);
}
