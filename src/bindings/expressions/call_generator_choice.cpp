// tarnivex.interpreter.expressions.call_generator_choice
#include "interpreter/expressions/call_generator_choice.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Binds the generator choice compiler with its lookup helpers and publishes the keywords it
// refuses. Python gets None wherever a C++ helper returns an empty optional, and a tuple or string
// otherwise.
TARNIVEX_SUBMODULE("expressions.call_generator_choice", m) {
    nb::set forbidden;
    nb::dict messages;
    // A single pass fills both containers, so the set of forbidden keywords and the keys of the
    // message table agree, and a keyword found in the set has a message.
    for (const auto& [keyword, message] : forbidden_choice_keywords()) {
        nb::str name(keyword.data(), keyword.size());
        forbidden.add(name);
        messages[name] = nb::str(message.data(), message.size());
    }
    // Only the keyword set is frozen; the message table is published as an ordinary dict.
    m.attr("_FORBIDDEN_KWARGS") = nb::frozenset(forbidden);
    m.attr("_FORBIDDEN_KWARGS_MESSAGES") = messages;

    m.def(
        "compile_generator_choice_call",
        [](nb::handle node, std::string_view instance_type, std::int64_t obj_temp,
           nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_generator_choice_call(node, instance_type, obj_temp,
                                                 compile_expr_from_host(std::move(compile_expr)),
                                                 ctx);
        },
        nb::arg("node"), nb::arg("instance_type"), nb::arg("obj_temp"), nb::arg("compile_expr"),
        nb::arg("ctx"));
    m.def(
        "_a_dispatch",
        [](nb::handle a_type) -> nb::object {
            // An argument type with no matching form gives None; a match gives (a_suffix,
            // result_type), in that order.
            std::optional<ChoiceForm> form = a_dispatch(a_type);
            if (!form) return nb::none();
            return nb::make_tuple(form->a_suffix, form->result_type);
        },
        nb::arg("a_type"));
    m.def(
        "_p_suffix",
        [](nb::handle p_type) -> nb::object {
            // Testing the optional before reading it keeps an empty suffix, returned as an empty
            // string, distinct from no suffix, returned as None. Python callers should compare
            // with None and not rely on truthiness.
            std::optional<std::string_view> suffix = p_suffix(p_type);
            if (!suffix) return nb::none();
            return nb::str(suffix->data(), suffix->size());
        },
        nb::arg("p_type"));
    m.def("_is_list_float_p", &is_list_float_p, nb::arg("type_info"));
    m.def("_is_ndarray_a", &is_ndarray_a, nb::arg("type_info"), nb::arg("dtype"));
    m.def("_is_ndarray_float", &is_ndarray_float, nb::arg("type_info"), nb::arg("dtype"));
}
