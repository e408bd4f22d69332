// The compiled functions of one program.
//
// Every user function, user method and generated function is registered
// under its mangled name and numbered densely in registration order; that
// number is the `func_index` of a CALL. Per function the registry keeps what
// it was given (syntax tree, source lines, file name, function object,
// signature record, parameter names) and, once compiled, the block structure,
// the temporary types and whether it returns on every path. Per base name it
// keeps the variants (the registered names sharing it) and, for an overloaded
// base, the overload template.
//
// Everything is stored in host containers, the same objects for the
// registry's life, and the objects handed in are stored and handed back
// unchanged. Nothing is removed or renumbered, so an index stays valid while
// callbacks register more functions in the middle of a compilation; hold
// indices, not references into the containers. The one exception is the
// check of a note's code, which registers the functions that its rewrite
// calls and takes them out again (`roll_back`) before anything else runs.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// A new, empty TempTypeSequence: the host list of a function's temporary
// types (element i is the TempInfo of temporary i) that also reads like a map
// from index to record.
nb::object new_temp_type_sequence();
bool is_temp_type_sequence(nb::handle value);

// Answers about the compiled functions that an analysis keeps for the
// program's life, so that each is worked out once (the world effects of
// world_effects.hpp): plain C++, never seen from
// Python.
class KeptAnalysis {
public:
    virtual ~KeptAnalysis() = default;
};

class FunctionRegistry {
public:
    // The per-function lists, each indexed by function index.
    enum class Column : std::size_t {
        ast,
        instructions,  // None until compiled
        param_names,
        signature,
        temp_types,  // None until compiled
        source_code,
        filename,
        function_object,
        guarantees_return,  // True until compiled
    };
    static constexpr std::size_t column_count = 9;

    FunctionRegistry();
    ~FunctionRegistry();
    FunctionRegistry(const FunctionRegistry&) = delete;
    FunctionRegistry& operator=(const FunctionRegistry&) = delete;

    // Registers one function under the next index. A name that is already
    // registered keeps its first registration and the call changes nothing,
    // unless the new signature takes a different parameter type whose token
    // merely equals the registered one: then the two would silently share one
    // name, and ValueError says so.
    void add_function(nb::handle func_name, nb::handle func_obj, nb::handle func_ast,
                      nb::handle source_lines, nb::handle filename, nb::handle signature,
                      nb::handle param_names);
    // Records (or replaces) the overload template of a base name.
    void register_template(nb::handle base_name, nb::handle signature);

    // How far the registry reaches now, and the registry cut back to such a
    // mark: the functions registered after it, their variants and the
    // templates and completed generated functions recorded after it are
    // taken out again. Nothing may hold their indices afterwards.
    struct Mark {
        std::int64_t function_count = 0;
        nb::dict templates;
        std::set<std::string, std::less<>> generated_complete;
    };
    Mark mark() const;
    void roll_back(const Mark& mark);
    // Stores the compile result: the block structure, the temporary types (a
    // TempTypeSequence as it is, or a map from index to TempInfo whose keys
    // must be 0..n-1) and the block structure's `guarantees_return`.
    void set_instructions(nb::handle func_name, nb::handle instructions, nb::handle temp_types);

    // Name resolution: a registered name is itself; a base name with exactly
    // one variant is that variant; anything else resolves to nothing.
    std::optional<nb::object> resolve_name(nb::handle func_name) const;
    std::optional<std::int64_t> get_function_index(nb::handle func_name) const;
    std::optional<std::int64_t> get_function_index(std::string_view func_name) const;
    bool has_function(nb::handle func_name) const;
    bool has_function(std::string_view func_name) const;
    // A new list of the registered names of `base_name`, in registration order.
    nb::list variants_of(nb::handle base_name) const;
    std::optional<nb::object> get_template(nb::handle base_name) const;

    // The stored object of the function at `index` (a valid function index).
    nb::object at(Column column, std::int64_t index) const;
    // The same for a name; None when the name does not resolve.
    nb::object get(Column column, nb::handle func_name) const;
    std::int64_t function_count() const;
    // The index of the function registered with this very signature record
    // (each variant of a union has its own), or nothing.
    std::optional<std::int64_t> index_of_signature(nb::handle signature) const;

    // The analysis kept for the program, empty until one is made.
    std::unique_ptr<KeptAnalysis>& kept_analysis() { return kept_analysis_; }

    // A new list of all registered names in character-code order.
    nb::list list_registered_functions() const;
    // A new list of the base names in the registration order of each base's
    // first variant.
    nb::list list_base_names() const;
    // A new list of (registered name, index) pairs in index order.
    nb::list pairs_in_order() const;

    // The generated functions whose request completed: each is registered,
    // and so is every function that a request for it makes. Generated
    // equality and hashing plan a class or a list shape once and afterwards
    // only ask this.
    bool is_generated_complete(std::string_view func_name) const;
    void mark_generated_complete(std::string_view func_name);

    const nb::dict& base_to_variants() const { return base_to_variants_; }
    const nb::dict& base_templates() const { return base_templates_; }
    const nb::list& column(Column which) const { return columns_[static_cast<std::size_t>(which)]; }
    const nb::dict& function_name_to_index() const { return function_name_to_index_; }

    // Cyclic garbage collection of the host containers.
    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    nb::list& list_of(Column which) { return columns_[static_cast<std::size_t>(which)]; }
    std::optional<std::int64_t> registered_index(nb::handle func_name) const;
    void refuse_colliding_types(nb::handle func_name, std::int64_t index, nb::handle signature,
                                nb::handle param_names) const;

    nb::dict base_to_variants_;
    nb::dict base_templates_;
    std::array<nb::list, column_count> columns_;
    nb::dict function_name_to_index_;
    std::unique_ptr<KeptAnalysis> kept_analysis_;
    // The index each signature record was registered at (the column holds
    // the records, so the addresses stay theirs).
    std::unordered_map<PyObject*, std::int64_t> signature_index_;
    // The planner's own record, never a host container: nothing in it refers
    // to a host object.
    std::set<std::string, std::less<>> generated_complete_;
};

// The lazy iteration of `iter_in_order`: the (name, index) pairs are taken
// as one snapshot at the first step, so functions registered while it runs
// are not produced.
class FunctionsInOrder {
public:
    explicit FunctionsInOrder(nb::object registry);
    // The next pair, or nothing at the end.
    std::optional<nb::object> next();

private:
    nb::object registry_;
    nb::list pairs_;
    bool started_ = false;
    std::size_t position_ = 0;
};

}  // namespace tarnivex::interpreter
