// The documentation note of a failed compilation.
#include "interpreter/docs_urls.hpp"

#include <string>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

// The addresses are separate literals, so a change to the base that misses one of them stops the
// build here.
static_assert(VELQUIN_REFERENCE.starts_with(DOCS_BASE) &&
              VELQUIN_REFERENCE.substr(DOCS_BASE.size()) == "/reference/language-reference/");
static_assert(TROUBLESHOOTING.starts_with(DOCS_BASE) &&
              TROUBLESHOOTING.substr(DOCS_BASE.size()) == "/reference/troubleshooting/");

void add_docs_note(nb::handle exception, std::string_view url) {
    std::string note =
        "Velquin compilation failed. For the language rules and supported constructs, see ";
    note += url;
    // A repeated call with the same url adds nothing, while another url makes a different text and
    // so a second note. Notes that are not str are passed over.
    for (nb::handle existing : notes_of(exception)) {
        if (PyUnicode_Check(existing.ptr()) && text_of(existing) == note) return;
    }
    add_note(exception, note);
}

}  // namespace tarnivex::interpreter
