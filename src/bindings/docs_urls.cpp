// tarnivex.interpreter.docs_urls
#include "interpreter/docs_urls.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Publishes the documentation constants as module attributes and binds add_docs_note, whose url
// falls back to VELQUIN_REFERENCE when the caller omits it.
TARNIVEX_SUBMODULE("docs_urls", m) {
    m.attr("DOCS_BASE") = DOCS_BASE;
    m.attr("VELQUIN_REFERENCE") = VELQUIN_REFERENCE;
    m.attr("TROUBLESHOOTING") = TROUBLESHOOTING;
    m.def("add_docs_note", &add_docs_note, nb::arg("exc"), nb::arg("url") = VELQUIN_REFERENCE);
}
