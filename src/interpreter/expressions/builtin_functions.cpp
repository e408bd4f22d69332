// The built-in table and recognition.
#include "interpreter/expressions/builtin_functions.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

struct BuiltinTypeText {
    std::string_view name;
    std::string_view value;
};

constexpr std::array kBuiltinTypeTexts = {
#define TARNIVEX_BUILTIN_TYPE_TEXT(name, value) BuiltinTypeText{#name, value},
    TARNIVEX_BUILTIN_TYPES(TARNIVEX_BUILTIN_TYPE_TEXT)
#undef TARNIVEX_BUILTIN_TYPE_TEXT
};
static_assert(kBuiltinTypeTexts.size() == 32);

// Imported in this order before the table is filled; a module that cannot be
// imported fails the table's build with its own error. The standard modules
// key rows only when they are the host's own (built in, or a file of the
// standard library); another module under such a name, put in the host's
// module table by someone else, leaves their rows out. The heap rows key the
// standard `heapq`'s functions through its accelerator `_heapq`, whose objects
// `heapq` re-exports: so the table never loads a module named `heapq`, and a
// model's own `heapq.py` is what the model's `import heapq` gives it, as in
// plain Python.
struct TableModule {
    const char* name;
    bool standard;
};

constexpr std::array kModulesInLoadOrder = {
    TableModule{"builtins", true},
    TableModule{"_heapq", true},
    TableModule{"math", true},
    TableModule{"time", true},
    TableModule{"enum", true},
    TableModule{"numpy", false},
    TableModule{"tarnivex.modelling.world", false},
    TableModule{"tarnivex.modelling.clone", false},
    TableModule{"tarnivex.modelling.combine_seeds", false},
    TableModule{"tarnivex.modelling.conformance", false},
    TableModule{"tarnivex.modelling.deep_hash", false},
    TableModule{"tarnivex.modelling.clock", false},
    TableModule{"tarnivex.interpreter.eq_guard", false},
    TableModule{"tarnivex.modelling.discrete_dist", false},
    TableModule{"tarnivex.modelling.generator", false},
};

constexpr const char* kDiscreteDistModule = "tarnivex.modelling.discrete_dist";

// One row of the table: the object at `path` (attributes joined by ".") of
// `module`, known as `qualified_name`.
struct Row {
    const char* module;
    const char* path;
    std::string_view qualified_name;
    BuiltinType category;
};

using enum BuiltinType;
constexpr std::array kRows = {
    Row{"builtins", "int", "int", CAST},
    Row{"builtins", "float", "float", CAST},
    Row{"builtins", "bool", "bool", CAST},
    Row{"builtins", "abs", "abs", ABS_POLYMORPHIC},
    Row{"builtins", "round", "round", ROUND_POLYMORPHIC},
    Row{"builtins", "min", "min", MIN_POLYMORPHIC},
    Row{"builtins", "max", "max", MAX_POLYMORPHIC},
    Row{"builtins", "sum", "sum", SUM_LIST},
    Row{"builtins", "any", "any", ANY_ALL_LIST},
    Row{"builtins", "all", "all", ANY_ALL_LIST},
    Row{"builtins", "len", "len", LEN_OPERATOR},
    Row{"builtins", "sorted", "sorted", SORTED_LIST},
    Row{"_heapq", "heapify", "heapq.heapify", HEAPIFY},
    Row{"_heapq", "heappush", "heapq.heappush", HEAP_PUSH},
    Row{"_heapq", "heappop", "heapq.heappop", HEAP_POP},
    Row{"math", "sqrt", "math.sqrt", MATH_UNARY_F_F},
    Row{"math", "exp", "math.exp", MATH_UNARY_F_F},
    Row{"math", "log", "math.log", MATH_UNARY_F_F},
    Row{"math", "log10", "math.log10", MATH_UNARY_F_F},
    Row{"math", "sin", "math.sin", MATH_UNARY_F_F},
    Row{"math", "cos", "math.cos", MATH_UNARY_F_F},
    Row{"math", "tan", "math.tan", MATH_UNARY_F_F},
    Row{"math", "floor", "math.floor", MATH_UNARY_F_I},
    Row{"math", "ceil", "math.ceil", MATH_UNARY_F_I},
    Row{"math", "isfinite", "math.isfinite", MATH_UNARY_F_B},
    Row{"math", "isnan", "math.isnan", MATH_UNARY_F_B},
    Row{"tarnivex.modelling.world", "sync_worlds", "sync_worlds", SYNC_WORLDS},
    Row{"tarnivex.modelling.clone", "clone", "clone", CLONE},
    Row{"tarnivex.modelling.clone", "clone_into", "clone_into", CLONE_INTO},
    Row{"tarnivex.modelling.combine_seeds", "combine_seeds", "combine_seeds", COMBINE_SEEDS},
    Row{"tarnivex.modelling.conformance", "implements", "implements", IMPLEMENTS},
    Row{"tarnivex.modelling.deep_hash", "hash_mix", "tarnivex.hash_mix", HASH_MIX},
    Row{"tarnivex.modelling.deep_hash", "hash_mix_float", "tarnivex.hash_mix_float", HASH_MIX},
    Row{"tarnivex.modelling.deep_hash", "deep_hash", "deep_hash", DEEP_HASH},
    Row{"tarnivex.modelling.generator", "default_rng", "tarnivex.default_rng",
        QVNATIVE_GENERATOR_CREATOR},
    Row{"tarnivex.modelling.generator", "reseed", "tarnivex.reseed", RESEED},
    Row{kDiscreteDistModule, "DiscreteDist.least_variance_for_moment_fit",
        "dist.least_variance_for_moment_fit", DIST_FACTORY},
    Row{"time", "sleep", "time.sleep", SLEEP},
    Row{"tarnivex.modelling.clock", "monotonic", "tarnivex.monotonic", MONOTONIC},
    Row{"tarnivex.interpreter.eq_guard", "eq_guard_enter", "tarnivex.eq_guard_enter", EQ_GUARD},
    Row{"tarnivex.interpreter.eq_guard", "eq_guard_leave", "tarnivex.eq_guard_leave", EQ_GUARD},
    Row{"builtins", "print", "print", IGNORE},
    Row{"numpy", "zeros", "numpy.zeros", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "ones", "numpy.ones", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "full", "numpy.full", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "array", "numpy.array", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "asarray", "numpy.asarray", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "zeros_like", "numpy.zeros_like", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "ones_like", "numpy.ones_like", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "full_like", "numpy.full_like", NUMPY_ARRAY_CREATOR},
    Row{"numpy", "random.default_rng", "numpy.random.default_rng", NUMPY_GENERATOR_CREATOR},
    Row{"numpy", "sum", "numpy.sum", NDARRAY_REDUCTION},
    Row{"numpy", "mean", "numpy.mean", NDARRAY_REDUCTION},
    Row{"numpy", "count_nonzero", "numpy.count_nonzero", NDARRAY_REDUCTION},
    Row{"numpy", "min", "numpy.min", NDARRAY_REDUCTION},
    Row{"numpy", "max", "numpy.max", NDARRAY_REDUCTION},
    Row{"numpy", "amin", "numpy.amin", NDARRAY_REDUCTION},
    Row{"numpy", "amax", "numpy.amax", NDARRAY_REDUCTION},
    Row{"numpy", "any", "numpy.any", NDARRAY_REDUCTION},
    Row{"numpy", "all", "numpy.all", NDARRAY_REDUCTION},
};
static_assert(kRows.size() == 60);

constexpr std::array<std::string_view, 14> kDistFactoryNames = {
    "constant",
    "custom",
    "poisson",
    "geometric",
    "geometric_from_prob",
    "binomial",
    "negative_binomial",
    "adan_eenige_resing",
    "poisson_sample",
    "geometric_sample",
    "geometric_from_prob_sample",
    "binomial_sample",
    "negative_binomial_sample",
    "adan_eenige_resing_sample",
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kDistKernelNames = {{
    {"adan_eenige_resing", "from_moments"},
    {"adan_eenige_resing_sample", "from_moments_sample"},
}};

std::string_view dist_kernel_name(std::string_view factory) {
    for (const auto& [method, kernel] : kDistKernelNames) {
        if (method == factory) return kernel;
    }
    return factory;
}

// The folders whose files are the host's own library, as real paths: those of
// its standard library, and those where packages are installed (the host's
// and the user's site folders, and the install scheme's, which a virtual
// environment moves). A site folder may lie inside the standard library's
// (Debian's /usr/lib/python3.14/dist-packages), so it is asked first.
struct LibraryFolders {
    std::vector<std::string> standard;
    std::vector<std::string> installed;
};

// The keyed objects hold strong references that are never released: the
// table lives as long as the process, and no address it knows may be reused.
struct BuiltinTable {
    std::vector<std::pair<PyObject*, RecognisedBuiltin>> rows;  // in table order
    std::unordered_map<PyObject*, std::size_t> row_of;          // the last row of an object
    PyObject* discrete_dist = nullptr;                          // null when it cannot be had
    LibraryFolders library_folders;
};

// The modules of kModulesInLoadOrder whose rows the table reads, by name.
using ImportedModules = std::unordered_map<std::string_view, nb::object>;

// Whether `path` lies inside `folder`; both are real paths.
bool lies_inside(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
}

std::string real_path(nb::handle path) {
    static nb::handle realpath = process_lifetime_attr("os.path", "realpath");
    return nb::cast<std::string>(realpath(path));
}

LibraryFolders find_library_folders() {
    LibraryFolders folders;
    nb::object get_path = nb::module_::import_("sysconfig").attr("get_path");
    for (const char* library : {"stdlib", "platstdlib"}) {
        folders.standard.push_back(real_path(get_path(library)));
    }
    for (const char* packages : {"purelib", "platlib"}) {
        folders.installed.push_back(real_path(get_path(packages)));
    }
    nb::object site = nb::module_::import_("site");
    if (std::optional<nb::object> site_folders = optional_attr(site, "getsitepackages")) {
        for (nb::handle folder : (*site_folders)()) folders.installed.push_back(real_path(folder));
    }
    if (std::optional<nb::object> user_folder = optional_attr(site, "getusersitepackages")) {
        folders.installed.push_back(real_path((*user_folder)()));
    }
    return folders;
}

// The compiler's own package and its modules: the modelling package, the
// surfaces and stubs are library code to a model wherever the package lies.
constexpr std::string_view kOwnPackage = "tarnivex";
constexpr std::string_view kOwnPackagePrefix = "tarnivex.";

ModuleOrigin origin_of(nb::handle module, const LibraryFolders& folders) {
    const std::string name = text_attr(module, "__name__");
    if (name == kOwnPackage || name.starts_with(kOwnPackagePrefix)) {
        return ModuleOrigin::velquin_package;
    }
    std::optional<nb::object> spec = optional_attr(module, "__spec__");
    if (!spec || spec->is_none()) return ModuleOrigin::program;
    std::string origin = text_attr(*spec, "origin");
    if (origin == "built-in" || origin == "frozen") return ModuleOrigin::standard_library;
    if (origin.empty()) return ModuleOrigin::program;
    const std::string file = real_path(host_text(origin));
    auto inside_any = [&](const std::vector<std::string>& candidates) {
        return std::ranges::any_of(
            candidates, [&](const std::string& folder) { return lies_inside(file, folder); });
    };
    if (inside_any(folders.installed)) return ModuleOrigin::installed_package;
    if (inside_any(folders.standard)) return ModuleOrigin::standard_library;
    return ModuleOrigin::program;
}

// Every module of kModulesInLoadOrder, imported now; a standard module that is
// not the host's own is left out of what the table reads.
ImportedModules import_modules(const LibraryFolders& folders) {
    ImportedModules imported;
    for (const TableModule& module : kModulesInLoadOrder) {
        nb::object loaded = nb::module_::import_(module.name);
        if (module.standard && origin_of(loaded, folders) != ModuleOrigin::standard_library) {
            continue;
        }
        imported.emplace(module.name, std::move(loaded));
    }
    return imported;
}

// The object at `path` (attributes joined by ".") of `module`, or nothing when
// the module was left out or a step of the path cannot be read.
std::optional<nb::object> object_at(const ImportedModules& imported, std::string_view module,
                                    std::string_view path) {
    auto found = imported.find(module);
    if (found == imported.end()) return std::nullopt;
    nb::object current = found->second;
    try {
        while (!path.empty()) {
            std::size_t dot = path.find('.');
            current = nb::getattr(current, host_text(path.substr(0, dot)));
            path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        }
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    return current;
}

// A row whose object cannot be had (its standard module is not the host's
// own, or its module lacks the name) is left out, so it never matches.
BuiltinTable build_table() {
    BuiltinTable table;
    table.library_folders = find_library_folders();
    ImportedModules imported = import_modules(table.library_folders);
    table.rows.reserve(kRows.size());
    for (const Row& row : kRows) {
        std::optional<nb::object> object = object_at(imported, row.module, row.path);
        if (!object) continue;
        PyObject* key = object->release().ptr();
        table.row_of[key] = table.rows.size();
        table.rows.emplace_back(key,
                                RecognisedBuiltin{std::string(row.qualified_name), row.category});
    }
    if (std::optional<nb::object> dist = object_at(imported, kDiscreteDistModule, "DiscreteDist")) {
        table.discrete_dist = dist->release().ptr();
    }
    return table;
}

// Built on first use. A module that fails to import leaves it unbuilt, raising
// that module's error now and again at every later use.
const BuiltinTable& table() {
    static const BuiltinTable built = build_table();
    return built;
}

const std::array<PyObject*, kBuiltinTypeTexts.size()>& builtin_type_members() {
    static const std::array<PyObject*, kBuiltinTypeTexts.size()> members = [] {
        std::array<PyObject*, kBuiltinTypeTexts.size()> found{};
        nb::handle enum_class = builtin_type_class();
        for (std::size_t i = 0; i < found.size(); ++i) {
            found[i] =
                nb::getattr(enum_class, host_text(kBuiltinTypeTexts[i].name)).release().ptr();
        }
        return found;
    }();
    return members;
}

}  // namespace

nb::handle builtin_type_class() {
    static nb::handle enum_class = [] {
        nb::list members;
        for (const BuiltinTypeText& text : kBuiltinTypeTexts) {
            members.append(nb::make_tuple(host_text(text.name), host_text(text.value)));
        }
        nb::object created = nb::module_::import_("enum").attr("Enum")(
            "BuiltinType", members,
            nb::arg("module") = "tarnivex.interpreter.expressions.builtin_functions");
        return created.release();
    }();
    return enum_class;
}

nb::handle builtin_type_member(BuiltinType type) {
    return builtin_type_members()[static_cast<std::size_t>(type)];
}

std::optional<BuiltinType> builtin_type_of_member(nb::handle member) {
    const auto& members = builtin_type_members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i] == member.ptr()) return static_cast<BuiltinType>(i);
    }
    return std::nullopt;
}

ModuleOrigin module_origin(nb::handle module) { return origin_of(module, table().library_folders); }

std::optional<RecognisedBuiltin> detect_builtin(nb::handle obj) {
    const BuiltinTable& built = table();
    if (auto row = built.row_of.find(obj.ptr()); row != built.row_of.end()) {
        return built.rows[row->second].second;
    }
    // A factory classmethod of the distribution class, bound to the class
    // itself: matched by the class it is bound to and its name.
    std::optional<nb::object> bound_to = optional_attr(obj, "__self__");
    if (!bound_to || bound_to->ptr() != built.discrete_dist) return std::nullopt;
    std::string name = text_attr(obj, "__name__");
    if (std::ranges::find(kDistFactoryNames, name) == kDistFactoryNames.end()) {
        return std::nullopt;
    }
    return RecognisedBuiltin{std::string("dist.").append(dist_kernel_name(name)), DIST_FACTORY};
}

std::vector<std::string_view> builtin_names_in_module(std::string_view module_name) {
    std::vector<std::string_view> names;
    for (const Row& row : kRows) {
        if (row.module == module_name) names.emplace_back(row.path);
    }
    return names;
}

std::string get_call_bi_name(std::string_view qualified_name) {
    return std::string(type_names::ReservedPrefix).append(qualified_name);
}

nb::dict builtin_functions() {
    nb::dict by_identity;
    for (const auto& [object, builtin] : table().rows) {
        by_identity[nb::int_(reinterpret_cast<std::uintptr_t>(object))] =
            nb::make_tuple(builtin.qualified_name, builtin_type_member(builtin.category));
    }
    return by_identity;
}

nb::frozenset dist_factory_names() {
    nb::list names;
    for (std::string_view name : kDistFactoryNames) names.append(host_text(name));
    return nb::frozenset(names);
}

nb::dict dist_kernel_names() {
    nb::dict kernels;
    for (const auto& [method, kernel] : kDistKernelNames)
        kernels[host_text(method)] = host_text(kernel);
    return kernels;
}

nb::handle discrete_dist_class() {
    PyObject* dist = table().discrete_dist;
    return dist != nullptr ? nb::handle(dist) : nb::none();
}

}  // namespace tarnivex::interpreter
