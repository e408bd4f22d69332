// The host typing, NumPy, enum and dataclass objects of the front end and the
// data model.
#include "interpreter/support/typing_objects.hpp"

#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

// Gathers the host objects used to inspect annotations and answers questions about annotations and
// classes with them. The first call to typing_objects runs the imports, and later calls return the
// same struct, whose handles the functions below call or compare by identity. If an import or
// attribute read throws, the static stays uninitialized and the next call tries again.
const TypingObjects& typing_objects() {
    // Deliberately never released: looked up once, used for the process's life.
    static const TypingObjects objects = [] {
        nb::module_ typing = nb::module_::import_("typing");
        nb::module_ numpy = nb::module_::import_("numpy");
        nb::module_ dataclasses = nb::module_::import_("dataclasses");
        // A handle owns nothing, so release leaves the reference uncounted by any C++ owner and
        // the object stays alive.
        auto keep = [](nb::object value) { return nb::handle(value.release()); };
        // Filled by position: the order must match the fields of TypingObjects. All are handles,
        // so two swapped entries would still compile.
        return TypingObjects{
            keep(typing.attr("get_origin")),
            keep(typing.attr("get_args")),
            keep(typing.attr("Final")),
            keep(typing.attr("Annotated")),
            keep(typing.attr("Union")),
            keep(nb::module_::import_("types").attr("UnionType")),
            keep(typing.attr("Tuple")),
            keep(typing.attr("Any")),
            nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None))),
            keep(nb::module_::import_("enum").attr("Enum")),
            keep(dataclasses.attr("is_dataclass")),
            keep(numpy.attr("ndarray")),
            keep(numpy.attr("random").attr("Generator")),
            keep(nb::getattr(nb::module_::import_("numpy.typing"), "NDArray", nb::none())),
            keep(typing.attr("get_type_hints")),
            keep(dataclasses.attr("fields")),
            keep(dataclasses.attr("MISSING")),
            keep(typing.attr("Generic")),
        };
    }();
    return objects;
}

namespace {

// An exact test: a class with another metaclass, such as an Enum or an abstract class, is not
// plain and goes to the host.
bool is_plain_class(nb::handle tp) { return Py_IS_TYPE(tp.ptr(), &PyType_Type); }

}  // namespace

nb::object typing_origin(nb::handle tp) {
    const TypingObjects& typing = typing_objects();
    // `int` gives None here, while `list[int]` is no class and the host answers `list`.
    if (is_plain_class(tp) && !tp.is(typing.generic)) return nb::none();
    return typing.get_origin(tp);
}

nb::tuple typing_args(nb::handle tp) {
    if (is_plain_class(tp)) return nb::tuple();
    return nb::borrow<nb::tuple>(typing_objects().get_args(tp));
}

bool is_host_class(nb::handle object) { return PyType_Check(object.ptr()); }

bool is_dataclass_class(nb::handle object) {
    // The host's is_dataclass also accepts instances, so the class test must come first.
    return is_host_class(object) && truth_of(typing_objects().is_dataclass(object));
}

bool is_protocol_class(nb::handle object) {
    std::optional<nb::object> marker = optional_attr(object, "_is_protocol");
    return marker && truth_of(*marker);
}

bool is_enum_class(nb::handle object) {
    // The subclass test below raises TypeError for anything but a class. Enum itself counts as its
    // own subclass.
    if (!is_host_class(object)) return false;
    int subclass = PyObject_IsSubclass(object.ptr(), typing_objects().enum_base.ptr());
    if (subclass < 0) throw nb::python_error();
    return subclass == 1;
}

bool is_union_origin(nb::handle origin) {
    const TypingObjects& typing = typing_objects();
    return origin.is(typing.union_type) || origin.is(typing.union_form);
}

nb::tuple union_origins() {
    const TypingObjects& typing = typing_objects();
    return nb::make_tuple(typing.union_type, typing.union_form);
}

}  // namespace tarnivex::interpreter
