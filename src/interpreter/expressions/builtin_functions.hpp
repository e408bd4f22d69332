// The built-in functions that Velquin code may call, recognised by the
// identity of the host object a callee denotes, never by its name: an alias
// (`import numpy as np`, `from math import sqrt as root`) is recognised, and a
// name rebound to something else (`int = 5`) is not. Each recognised built-in
// has a qualified name (the name under which the compilers know it) and a
// routing category, `BuiltinType`, by which the call compiler sends it to the
// compiler of its family.
//
// The table is built the first time it is needed, importing NumPy, the host's
// `math` and `time`, the accelerator `_heapq` whose functions the standard
// `heapq` re-exports, the modelling package and the equality guard stubs. A
// module that fails to import fails the build with its error. A standard
// module that is not the host's own (another module put in the host's module
// table under its name) keys nothing, and a row whose module lacks the name is
// left out; such rows never match. The table holds a strong reference to
// every object it keys, so an address it knows can never be reused by an
// unrelated object.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

#define TARNIVEX_BUILTIN_TYPES(X)                               \
    X(CAST, "cast")                                             \
    X(MATH_UNARY_F_F, "math_f_f")                               \
    X(MATH_UNARY_F_I, "math_f_i")                               \
    X(MATH_UNARY_F_B, "math_f_b")                               \
    X(ABS_POLYMORPHIC, "abs_poly")                              \
    X(ROUND_POLYMORPHIC, "round_poly")                          \
    X(MIN_POLYMORPHIC, "min_poly")                              \
    X(MAX_POLYMORPHIC, "max_poly")                              \
    X(SUM_LIST, "sum_list")                                     \
    X(ANY_ALL_LIST, "any_all_list")                             \
    X(LEN_OPERATOR, "len_op")                                   \
    X(SORTED_LIST, "sorted_list")                               \
    X(HEAPIFY, "heapify")                                       \
    X(HEAP_PUSH, "heap_push")                                   \
    X(HEAP_POP, "heap_pop")                                     \
    X(NUMPY_ARRAY_CREATOR, "numpy_array_creator")               \
    X(NDARRAY_REDUCTION, "ndarray_reduction")                   \
    X(NUMPY_GENERATOR_CREATOR, "numpy_generator_creator")       \
    X(QVNATIVE_GENERATOR_CREATOR, "qvnative_generator_creator") \
    X(RESEED, "reseed")                                         \
    X(SYNC_WORLDS, "sync_worlds")                               \
    X(CLONE, "clone")                                           \
    X(CLONE_INTO, "clone_into")                                 \
    X(COMBINE_SEEDS, "combine_seeds")                           \
    X(SLEEP, "sleep")                                           \
    X(MONOTONIC, "monotonic")                                   \
    X(EQ_GUARD, "eq_guard")                                     \
    X(IMPLEMENTS, "implements")                                 \
    X(HASH_MIX, "hash_mix")                                     \
    X(DEEP_HASH, "deep_hash")                                   \
    X(DIST_FACTORY, "dist_factory")                             \
    X(IGNORE, "ignore")

// The routing categories, in definition order.
enum class BuiltinType : std::uint8_t {
#define TARNIVEX_BUILTIN_TYPE_ENUMERATOR(name, value) name,
    TARNIVEX_BUILTIN_TYPES(TARNIVEX_BUILTIN_TYPE_ENUMERATOR)
#undef TARNIVEX_BUILTIN_TYPE_ENUMERATOR
};

// The member of the host enumeration `BuiltinType` (an `enum.Enum` whose
// values are the categories' lower-case texts) that stands for `type`.
nb::handle builtin_type_member(BuiltinType type);
// The host enumeration class itself.
nb::handle builtin_type_class();
// The category that a member of the host enumeration stands for; nothing for
// any other object.
std::optional<BuiltinType> builtin_type_of_member(nb::handle member);

struct RecognisedBuiltin {
    std::string qualified_name;
    BuiltinType category;
};

// Where a module comes from. The host's standard library (built into the
// interpreter, frozen in it, or a file of its standard library), an installed
// package (a file of a folder where packages are installed) and the compiler's
// own package `tarnivex` are library code: the table keys the standard
// modules' rows only for modules of the standard library, and the call
// compiler compiles no function of a library module. Everything else (the
// model's own modules, the synthetic modules of generated functions) is the
// program's.
enum class ModuleOrigin : std::uint8_t {
    standard_library,
    installed_package,
    velquin_package,
    program,
};
// The origin of a module object: by its name for the compiler's own package,
// else by its spec's origin, the folders being those the host names when the
// table is built.
ModuleOrigin module_origin(nb::handle module);

// The qualified name and category of `obj` when it is a supported built-in:
// an object of the table, or a factory classmethod of the modelling package's
// `DiscreteDist` bound to that class itself ("dist." and its engine kernel's
// name). Nothing for every other object; never raises for an ordinary one.
std::optional<RecognisedBuiltin> detect_builtin(nb::handle obj);

// The names under which the module `module_name` holds the built-ins that
// the table keys from it ("sqrt", "random.default_rng"), in the table's
// order: what a note offers in place of another function of the module.
std::vector<std::string_view> builtin_names_in_module(std::string_view module_name);

// The native built-in's name for a qualified name: "QV!" in front of it.
std::string get_call_bi_name(std::string_view qualified_name);

// ---- The tables as host objects ----------------------------------------------

// {id(object): (qualified name, BuiltinType member)} of every keyed object, in
// the table's order (a later row for the same object replaces the pair).
nb::dict builtin_functions();
// The method names of `DiscreteDist` compiled as distribution factories.
nb::frozenset dist_factory_names();
// Factory method name -> engine kernel name, where the two differ.
nb::dict dist_kernel_names();
// The modelling package's `DiscreteDist`, against which a factory's binding is
// compared; None when it cannot be had.
nb::handle discrete_dist_class();

}  // namespace tarnivex::interpreter
