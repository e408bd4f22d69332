// Recognisers of annotation markers: `Final`, the two random generator classes,
// NumPy array annotations with their element type, and the `Rank`, `Const` and
// `InterpreterImpl` markers of `Annotated` metadata (known by class name).
#include "interpreter/signature_extraction.hpp"

#include <algorithm>
#include <format>

#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

// The header's `extern` declaration gives this constant external linkage; a namespace-scope
// `const` without it would be private to this translation unit and other users would fail to link.
const std::string_view kFinalMisplacedMessage =
    "Final[...] declares a non-rebindable dataclass FIELD and is only supported there, as the "
    "OUTERMOST wrapper of the field annotation (e.g. `mdp: Final[MDP]`, `probs: "
    "Final[ConstArray1D[np.float64]]` — roadmap/final_fields.md). It is not valid on parameters, "
    "return types, local variables, or nested inside another annotation.";

namespace {

// The element type that one type argument of an array annotation names: a
// NumPy scalar type (`numpy.dtype[...]` unwrapped) or the host's int, float or
// bool; nothing for anything else.
std::optional<std::string> dtype_candidate_name(nb::handle dtype_candidate) {
    // A `numpy.dtype[...]` wrapper is peeled by recursion on its first argument:
    // `numpy.dtype[numpy.float64]` has the origin `numpy.dtype`, so the second call sees
    // `numpy.float64` and gives "float64". A wrapper without arguments names no element type.
    nb::object nested_origin = typing_origin(dtype_candidate);
    if (text_attr(nested_origin, "__name__") == "dtype" &&
        text_attr(nested_origin, "__module__") == "numpy") {
        nb::tuple nested_args = typing_args(dtype_candidate);
        if (nested_args.size() == 0) return std::nullopt;
        return dtype_candidate_name(nested_args[0]);
    }
    std::string name = text_attr(dtype_candidate, "__name__");
    std::string module_name = text_attr(dtype_candidate, "__module__");
    if (name.empty()) return std::nullopt;
    // NumPy releases differ in whether the boolean scalar calls itself `bool` or `bool_`, so both
    // end as "bool_". Other NumPy names pass through unchecked ("int32" stays "int32"); the caller
    // compares them with the supported list.
    if (module_name == "numpy") return name == "bool" ? std::string("bool_") : name;
    if (module_name == "builtins") {
        if (name == "int") return "int64";
        if (name == "float") return "float64";
        if (name == "bool") return "bool_";
    }
    return std::nullopt;
}

// `__module__` is "numpy" and `__qualname__` (else `__name__`) is "ndarray".
bool names_numpy_ndarray(nb::handle object) {
    if (text_attr(object, "__module__") != "numpy") return false;
    // The plain `__name__` is a fallback for objects without a `__qualname__`. Where a
    // `__qualname__` exists it decides, so a class named `ndarray` nested in another class does
    // not match.
    std::optional<nb::object> qualname = optional_attr(object, "__qualname__");
    std::string name = qualname ? text_attr(object, "__qualname__") : text_attr(object, "__name__");
    return name == "ndarray";
}

}  // namespace

bool is_final_annotation(nb::handle py_type) {
    nb::handle final_form = typing_objects().final_form;
    // Bare `Final` has no origin and is found by identity, while `Final[int]` is found by its
    // origin. Just the outermost layer is tested: `Annotated[Final[int], ...]` has the origin
    // `Annotated` and gives false.
    return py_type.is(final_form) || typing_origin(py_type).is(final_form);
}

bool is_numpy_generator(nb::handle py_type) { return py_type.is(typing_objects().numpy_generator); }

bool is_qvnative_generator(nb::handle py_type) {
    // Imported at the first call, never at load: the front end does not load
    // the modelling package until an annotation is tested.
    static const nb::handle generator =
        process_lifetime_attr("tarnivex.modelling.generator", "Generator");
    return py_type.is(generator);
}

bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin) {
    nb::handle ndarray = typing_objects().numpy_ndarray;
    if (py_type.is(ndarray) || origin.is(ndarray)) return true;
    // Identity has failed for both handles here, so the match falls back to module and class name,
    // which also accepts an `ndarray` class object other than the one held in `typing_objects()`.
    for (nb::handle candidate : {py_type, origin}) {
        if (!candidate.is_none() && names_numpy_ndarray(candidate)) return true;
    }
    nb::handle alias = typing_objects().ndarray_alias;
    if (alias.is_none()) return false;
    // `typing.get_origin` answers None for generic objects of kinds it does not know, so
    // `__origin__` is read from the annotation itself besides testing the `origin` that the caller
    // computed.
    std::optional<nb::object> alias_origin = optional_attr(py_type, "__origin__");
    return (alias_origin && alias_origin->is(alias)) || origin.is(alias) || py_type.is(alias);
}

std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args) {
    // `PySequence_Tuple` takes any iterable and returns a new reference, which `steal` owns. On
    // failure it returns null with the host's error set, which is rethrown before the tuple is
    // used.
    nb::object args_object = nb::steal(PySequence_Tuple(ndarray_args.ptr()));
    if (!args_object.is_valid()) throw nb::python_error();
    nb::tuple args = nb::borrow<nb::tuple>(args_object);
    if (args.size() == 0) {
        raise_value_error(
            "numpy.ndarray type annotation requires explicit dtype (e.g., "
            "numpy.typing.NDArray[numpy.float64])");
    }
    // The last argument is tried first because the element type follows the shape in
    // `numpy.ndarray[shape, dtype]`: for `ndarray[tuple[int, ...], dtype[float64]]` it is
    // `args[1]`. A shape's `int` read first could be mistaken for "int64".
    std::optional<std::string> dtype_name = dtype_candidate_name(args[args.size() - 1]);
    if (!dtype_name && args.size() >= 2) {
        // Reached when the last of several arguments names no element type; the walk goes from
        // back to front, so `ndarray[numpy.float64, typing.Any]` still gives "float64". The
        // decrement inside the condition lets the unsigned index reach 0 without wrapping.
        for (size_t i = args.size(); i-- > 0;) {
            dtype_name = dtype_candidate_name(args[i]);
            if (dtype_name && !dtype_name->empty()) break;
        }
    }
    if (!dtype_name || dtype_name->empty()) {
        raise_value_error(
            "numpy.ndarray type annotation must include dtype (e.g., numpy.ndarray[tuple[int, "
            "...], numpy.dtype[numpy.float64]] or numpy.typing.NDArray[numpy.float64])");
    }
    // A name found above can still be one that is not supported, such as "int32" from
    // `numpy.dtype[numpy.int32]`; it is refused here, so the returned name is a member of
    // `kSupportedNdarrayDtypes`.
    if (std::ranges::find(kSupportedNdarrayDtypes, *dtype_name) ==
        std::ranges::end(kSupportedNdarrayDtypes)) {
        std::string supported;
        for (std::string_view name : kSupportedNdarrayDtypes) {
            if (!supported.empty()) supported += ", ";
            supported += name;
        }
        raise_value_error(
            std::format("Unsupported numpy.ndarray dtype '{}'. Supported dtypes are: {}.",
                        *dtype_name, supported));
    }
    return *dtype_name;
}

std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(
    nb::handle metadata_items) {
    std::optional<std::int64_t> rank_value;
    for (nb::handle item : nb::iter(metadata_items)) {
        if (type_name_of(item) != "Rank") continue;
        std::optional<nb::object> candidate;
        // The first attribute that exists decides, even when it holds None: a marker with `rank`
        // None and `value` 2 is refused below, not read as 2.
        for (const char* attribute : {"rank", "value", "n"}) {
            if ((candidate = optional_attr(item, attribute))) break;
        }
        if (!candidate || candidate->is_none()) {
            raise_value_error(
                "Rank metadata must expose integer value via one of: 'rank', 'value', or 'n' "
                "attributes (e.g., Rank(2))");
        }
        // `PyLong_Check` accepts subclasses of int, bool included, so a marker holding True passes
        // as rank 1, while 2.0 is refused.
        if (!PyLong_Check(candidate->ptr())) {
            raise_value_error("Rank metadata must be an integer (e.g., Rank(2))");
        }
        // The bound is tested on the host's integer, before conversion to 64 bits, so a negative
        // number of any size gets this message. A result of -1 means that the comparison itself
        // raised.
        int below_one = PyObject_RichCompareBool(candidate->ptr(), nb::int_(1).ptr(), Py_LT);
        if (below_one < 0) throw nb::python_error();
        if (below_one == 1) raise_value_error("Rank metadata must be >= 1");
        std::int64_t value = integer_of(*candidate);
        // Repeating a marker is allowed as long as the values agree: ranks 2 and 2 give 2, ranks 2
        // and 3 are refused.
        if (rank_value && *rank_value != value) {
            raise_value_error("Conflicting Rank metadata values in Annotated[...]");
        }
        rank_value = value;
    }
    return rank_value;
}

bool extract_const_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : nb::iter(metadata_items)) {
        if (type_name_of(item) == "Const") return true;
    }
    return false;
}

nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : nb::iter(metadata_items)) {
        // The search ends at the first match, so later `InterpreterImpl` items are ignored. A
        // matching item without an `impl` attribute lets the host's AttributeError through instead
        // of giving None.
        if (type_name_of(item) == "InterpreterImpl") return item.attr("impl");
    }
    return nb::none();
}

}  // namespace tarnivex::interpreter
