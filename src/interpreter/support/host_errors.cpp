// Raising host exceptions and adding notes to them.
#include "interpreter/support/host_errors.hpp"

#include <string>

namespace tarnivex::interpreter {

namespace {

// Turns C++ failures into pending host exceptions and throws nb::python_error, which takes over
// the host's error indicator, so the indicator must be set before the throw. Plain messages go
// straight through here. Errors that need a note, context or cause are first built as objects by
// new_error, completed, and then raised by raise_exception. The remaining functions read or extend
// an exception that was already caught.
[[noreturn]] void raise(PyObject* kind, std::string_view message) {
    nb::str text(message.data(), message.size());
    PyErr_SetObject(kind, text.ptr());
    throw nb::python_error();
}

// A new exception of `kind` carrying `message`, not raised yet.
nb::object new_error(PyObject* kind, std::string_view message) {
    nb::str text(message.data(), message.size());
    nb::object error = nb::steal(PyObject_CallOneArg(kind, text.ptr()));
    if (!error.is_valid()) throw nb::python_error();
    return error;
}

// Consumes the reference: PyErr_SetRaisedException steals what release() gives up, so the object
// must not be used afterwards.
[[noreturn]] void raise_exception(nb::object error) {
    PyErr_SetRaisedException(error.release().ptr());
    throw nb::python_error();
}

// `raise kind(message) from cause`.
[[noreturn]] void raise_error_from(PyObject* kind, std::string_view message, nb::handle cause) {
    nb::object error = new_error(kind, message);
    // Both setters steal a reference, so each needs its own new one; the caller's handle to cause
    // stays borrowed.
    PyException_SetContext(error.ptr(), Py_NewRef(cause.ptr()));
    PyException_SetCause(error.ptr(), Py_NewRef(cause.ptr()));  // also suppresses the context
    raise_exception(std::move(error));
}

}  // namespace

void raise_value_error(std::string_view message) { raise(PyExc_ValueError, message); }
void raise_value_error_with_note(std::string_view message, std::string_view note) {
    nb::object error = new_error(PyExc_ValueError, message);
    // An empty note is skipped, so the error then gets no `__notes__` entry at all.
    if (!note.empty()) add_note(error, note);
    raise_exception(std::move(error));
}

void raise_type_error(std::string_view message) { raise(PyExc_TypeError, message); }
void raise_not_implemented(std::string_view message) { raise(PyExc_NotImplementedError, message); }
void raise_assertion_error(std::string_view message) { raise(PyExc_AssertionError, message); }

void raise_key_error(nb::handle key) {
    // A tuple wrapper keeps a tuple-valued key from being spread into args.
    nb::object args = nb::make_tuple(key);
    // For the key (1, 2) the args are ((1, 2),), giving a KeyError with one argument instead of
    // two.
    PyErr_SetObject(PyExc_KeyError, args.ptr());
    throw nb::python_error();
}

std::string internal_error_message(std::string_view detail) {
    return std::string("Internal error: ").append(detail);
}

void raise_internal_error(std::string_view detail) {
    raise(PyExc_ValueError, internal_error_message(detail));
}

void raise_value_error_with_context(std::string_view message, nb::handle context) {
    nb::object error = new_error(PyExc_ValueError, message);
    // Only the context is set, not the cause, so a traceback reports the two errors as one
    // occurring during the handling of the other.
    PyException_SetContext(error.ptr(), Py_NewRef(context.ptr()));
    raise_exception(std::move(error));
}

void raise_value_error_from(std::string_view message, nb::handle cause) {
    raise_error_from(PyExc_ValueError, message, cause);
}

void raise_type_error_from(std::string_view message, nb::handle cause) {
    raise_error_from(PyExc_TypeError, message, cause);
}

nb::list notes_of(nb::handle exception) {
    nb::list notes;
    // The host creates `__notes__` with the first note, so reading it unchecked would fail on an
    // exception without notes. The result is a new list; changing it leaves the exception alone.
    if (nb::hasattr(exception, "__notes__")) {
        for (nb::handle note : nb::iter(exception.attr("__notes__"))) notes.append(note);
    }
    return notes;
}

void add_note(nb::handle exception, std::string_view note) {
    exception.attr("add_note")(nb::str(note.data(), note.size()));
}

bool message_starts_with(nb::handle exception, std::string_view prefix) {
    nb::str text = nb::str(exception);
    Py_ssize_t size = 0;
    // The bytes belong to text, which must outlive the comparison. Text that has no UTF-8 form,
    // such as a lone surrogate, raises here.
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return std::string_view(data, static_cast<size_t>(size)).starts_with(prefix);
}

}  // namespace tarnivex::interpreter
