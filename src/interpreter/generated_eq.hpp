// Generated equality: `==` and `!=` between user objects, flat lists of them
// and nested lists, compiled as calls of equality functions that are generated
// as Velquin source text, turned into live functions of the program's
// synthetic module, registered through the driver's `register_function`
// callback and compiled like user functions.
//
// The module also holds what generated hashing shares with equality: the
// classification of operand types and their function names, the class walk,
// the synthetic modules with the materialisation of source text, and the
// batch that makes each generated function once per program.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
class AttributeName;

// What this module and generated hashing both offer under one name
// (`list_base_name`, `module_for`, ...) is declared in a namespace named after
// the module: `generated_eq::` here, `generated_hash::` there.

// ---- Operand shapes and names (generated_shapes.cpp) ------------------------

// Every generated function's name begins with `kGeneratedPrefix`; every
// generated equality function's (the class's, its body's, the lists') with
// `kEqFamilyPrefix`.
inline constexpr std::string_view kGeneratedPrefix = "_qv_";
inline constexpr std::string_view kEqFamilyPrefix = "_qv_eq_";
inline constexpr std::string_view kEqPrefix = "_qv_eq__";
inline constexpr std::string_view kEqBodyPrefix = "_qv_eq_body__";
inline constexpr std::string_view kListEqPrefix = "_qv_eq_list__";
inline constexpr std::string_view kListEqOptPrefix = "_qv_eq_list_opt__";

// An object of a user class, a flat list of them, or neither (the None and
// empty-list literals, arrays, generators, primitives, enums, unions and
// nested lists). For a list, `nullable` speaks of the elements.
enum class ShapeKind { none, object, object_list };
struct OperandShape {
    ShapeKind kind = ShapeKind::none;
    std::string class_name;
    bool nullable = false;
};
OperandShape operand_kind(nb::handle type_info);

// "int", "bool" or "float" for the runtime types "Int", "Bool" and "Float".
std::optional<std::string_view> primitive_element_name(std::string_view runtime_type);

// A list of level 2 or more of ints, bools, floats (`elem_class` none,
// never nullable) or objects of one user class.
struct NestedListSpec {
    std::string elem_name;  // "int", "bool", "float" or the class name
    std::int64_t level = 0;
    bool elem_nullable = false;
    std::optional<std::string> elem_class;
    bool operator==(const NestedListSpec&) const = default;
};
std::optional<NestedListSpec> nested_list_spec(nb::handle type_info);

namespace generated_eq {
std::string list_base_name(std::string_view class_name, bool elem_nullable);
std::string nested_list_base_name(std::string_view elem_name, std::int64_t level,
                                  bool elem_nullable);
}  // namespace generated_eq

// The annotation of a list element ("C", or "C | None" when nullable), and
// `element` inside `level` list levels ("list[list[C]]").
std::string element_annotation(std::string_view elem_name, bool nullable);
std::string list_annotation(std::string_view element, std::int64_t level);

// Generated source is executed, so it is built only from names that are
// identifiers and not keywords; and a class is entered into the synthetic
// module under its name, so it may not take the name of a built-in that the
// generated source calls or annotates with. Each refuses with a ValueError.
void check_generated_class_name(std::string_view class_name);
void check_generated_field_name(std::string_view class_name, std::string_view field_name);
void check_generated_element_name(std::string_view elem_name);
void check_generated_function_name(std::string_view function_name);

// ---- Class facts and the class walk (generated_eq_planning.cpp) ---------------

// What generated equality and hashing ask of the program's dataclass
// registry, through its documented members.
class ClassFacts {
public:
    explicit ClassFacts(nb::handle registry) : registry_(registry) {}

    bool has_user_eq(std::string_view class_name) const;
    bool has_user_hash(std::string_view class_name) const;
    bool eq_reaches_cycle(std::string_view class_name) const;
    // The class object registered under the name (None when there is none).
    nb::object class_object(std::string_view class_name) const;
    // The class object, when the registry names its classes and holds it.
    std::optional<nb::object> known_class_object(std::string_view class_name) const;
    // Whether the class's objects have no `__eq__` but the host's own (an
    // `@dataclass(eq=False)` class that inherits none): the host then
    // compares them by identity, whatever their fields hold.
    bool compares_by_identity(std::string_view class_name) const;

    struct Field {
        std::string name;
        nb::object type;
    };
    // The fields that take part in equality, in declaration order: those that
    // the generated `__eq__` the class inherits compares, or else those whose
    // `compare` is true or absent.
    std::vector<Field> compared_fields(std::string_view class_name) const;

private:
    nb::object ask(const AttributeName& question, std::string_view class_name) const;
    nb::handle registry_;
};

// The classes that the equality of `root` reaches through compared object,
// flat object-list and nested object-list fields, root first, each once, in
// depth-first order; the fields of a class with a user `__eq__` are not
// walked. A class for which `passed_over` holds is neither listed nor walked
// (planning passes over the classes whose functions are complete, with all
// that they reach).
std::vector<std::string> reachable_classes(
    std::string_view root, nb::handle registry,
    const std::function<bool(std::string_view)>& passed_over = nullptr);

// Whether `==` between objects of the class, or lists of them, can run code of
// the user's: the class, or a class that its equality reaches, defines `__eq__`.
bool equality_runs_user_code(std::string_view class_name, nb::handle registry);

// Checks the name of every class of `order` (before entering any), then
// enters each class object into the module under its name, unless the name
// is bound there already: generated sources name classes in string
// annotations, which resolve in their module.
void enter_generated_classes(const std::vector<std::string>& order, nb::handle registry,
                             nb::handle module);

// Runs `plan`; a ValueError that it raises is replaced by the error located at
// `node` whose message is `lead_in` followed by the caught error's text, raised
// from it. Other errors pass unchanged.
void with_located_value_errors(const ControlFlowContext& ctx, nb::handle node,
                               std::string_view lead_in, const std::function<void()>& plan);

// ---- Synthetic modules and materialisation (generated_modules.cpp) ----------

// The registry's synthetic equality module, created at first need.
namespace generated_eq {
nb::object module_for(nb::handle registry);
}  // namespace generated_eq
// The registry attributes that cache its synthetic equality and hash modules.
inline constexpr const char* kEqModuleAttribute = "_generated_eq_module";
inline constexpr const char* kHashModuleAttribute = "_generated_hash_module";
// One synthetic module of a registry, cached in the registry's attribute
// `cache_attribute`, named `name_prefix` + the registry's identity in
// hexadecimal, entered in the host's module table until the registry is
// reclaimed, and holding `entries` (name, object) from its creation.
nb::object synthetic_module_for(nb::handle registry, const char* cache_attribute,
                                std::string_view name_prefix, std::string_view docstring,
                                const std::vector<std::pair<const char*, nb::handle>>& entries);

// Whether `function_object` is a function that generated equality or
// hashing made for the program of `registry`: its globals are the namespace
// of one of the registry's synthetic modules, where only materialisation
// executes code. A user function named like a generated one is not.
bool is_generated_function(nb::handle function_object, nb::handle registry);

// Executes `source` in `module` under the file name
// "<tarnivex-generated-eq:" + name + ">", which the host's source-line cache
// then serves, and returns the function it defined under `name`.
nb::object materialize(std::string_view source, std::string_view name, nb::handle module);

// The lines of one generated function, four spaces an indentation level, each
// ended by a line feed.
class GeneratedSource {
public:
    GeneratedSource& line(int level, std::string_view text);
    // The body that returns `call` evaluated behind the recursion guard.
    GeneratedSource& return_guarded(std::string_view call);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The generated functions of one request, made once per program: a name that
// the synthetic module or the function registry holds already is skipped,
// its source not rendered. Functions are materialised, then handed to the
// context's `register_function` in the order of materialisation. When the
// request fails, what it materialised but the program never registered is
// taken out of the module again, so that a later request makes it afresh
// instead of skipping it; and nothing of it is recorded as complete, so that
// a later request plans it again and meets the same refusal.
class GeneratedFunctionBatch {
public:
    // `locate_at`, when given, locates the batch's own refusal; callers that
    // wrap the batch's errors in a located message of their own leave it out.
    GeneratedFunctionBatch(ControlFlowContext& ctx, nb::object module,
                           nb::handle locate_at = nb::handle());

    // Whether the function exists. Refuses a name that the function registry
    // knows for a function that is not the module's own: a user function
    // named like a generated one would be called in its place.
    bool is_present(std::string_view name) const;
    // Materialises the source that `render` gives unless the function is
    // present.
    void materialize(std::string_view name, const std::function<std::string()>& render);
    // The same, registering the function at once.
    void materialize_and_register(std::string_view name,
                                  const std::function<std::string()>& render);
    // Records that `name` is complete once the request succeeds: the plan
    // made (or found registered) the function and everything that a request
    // for it makes.
    void complete(std::string_view name);
    // Runs `plan`, registers what it materialised and records what it
    // completed in the function registry; on any error, rolls back and lets
    // the error pass.
    void run(const std::function<void()>& plan);

    const nb::object& module() const { return module_; }

private:
    void register_pending();
    void roll_back() noexcept;

    struct Pending {
        std::string name;
        nb::object function;
        bool registered = false;
    };
    bool is_pending(std::string_view name) const;

    ControlFlowContext& ctx_;
    nb::object module_;
    nb::handle locate_at_;
    nb::dict namespace_;
    std::vector<Pending> pending_;
    std::vector<std::string> completed_;
    // Set when a name was found in the module but neither registered nor
    // this batch's own: another request's function, which that request has
    // still to register. What this request relies on then may not be made
    // after all, so it records nothing as complete.
    mutable bool relies_on_unregistered_ = false;
};

// ---- Source templates (generated_eq_templates.cpp) --------------------------

// The field-wise equality of a class without a user `__eq__`, defined under
// `def_name` (default "_qv_eq__" + class). Refuses fields that cannot be
// compared.
std::string build_class_eq_source(std::string_view class_name, nb::handle registry,
                                  std::optional<std::string_view> def_name = std::nullopt);
std::string build_list_eq_source(std::string_view class_name, bool elem_nullable);
namespace generated_eq {
std::string build_user_delegator_source(std::string_view class_name, bool guarded);
std::string build_guard_wrapper_source(std::string_view class_name);
std::string build_nested_list_source(std::string_view elem_name, std::int64_t level,
                                     bool elem_nullable);
}  // namespace generated_eq

// ---- Planning (generated_eq_planning.cpp) ------------------------------------

// One kind of per-class generated function (equality or hashing): its module,
// names and source templates. Both kinds walk the same classes and give each
// the same form: a delegator to the user's method for a class with a user
// `__eq__`, a body behind the recursion guard for a class whose equality
// reaches a cycle, and the plain field-wise body otherwise.
struct GeneratedClassFunctions {
    nb::object (*module_for)(nb::handle registry);
    // The lead-in of the located error that a failed request for the class raises.
    std::string (*lead_in)(std::string_view class_name);
    std::string_view prefix;
    std::string_view body_prefix;
    std::string (*class_source)(std::string_view class_name, nb::handle registry,
                                std::optional<std::string_view> def_name);
    std::string (*user_delegator_source)(std::string_view class_name, bool guarded);
    std::string (*guard_wrapper_source)(std::string_view class_name);
    std::string (*list_base_name)(std::string_view class_name, bool elem_nullable);
    std::string (*list_source)(std::string_view class_name, bool elem_nullable);
    // Refuses a class with a user `__eq__` that lacks what this kind delegates
    // to; null when the delegator needs nothing more.
    void (*check_user_class)(const ClassFacts& facts, std::string_view class_name);
    // Materialises the helpers that the function of a class without a user
    // `__eq__` calls for one compared field.
    void (*plan_field_helpers)(GeneratedFunctionBatch& batch, nb::handle field_type);
    // The user method that the delegator calls ("__eq__", "__hash__"), and
    // what the user wrote that asks for the class's function, as a
    // sentence's subject ("Comparing 'C' objects with ==/!=").
    std::string_view user_method;
    std::string (*user_form)(std::string_view class_name);
    // What calls the user method at once through `self` inside its class,
    // quoted ("'self == ...'", "'deep_hash(self)'").
    std::string_view self_form;
};

// Makes sure the function of this kind for the class, and for every class and
// list its equality reaches, exists in the program; returns the name to call:
// `prefix` + class, or with `want_list` the flat-list function of that element
// nullability. Value errors come located at `node`. A class or list whose
// function is complete (`FunctionRegistry::is_generated_complete`) is planned
// no more: a request for it returns at once, and a walk that reaches it
// passes it over. A reached world class with a user `__eq__` is refused at
// `node`: the delegator calls its user method through a parameter, never
// through the bare name `self`, an asynchronous world call whose result it
// needs at once. `for_nested_lists` says that the request comes from nested
// lists of the class, as `want_list` says for flat lists: the refusal then
// names the objects that lists hold.
std::string ensure_class_functions(const GeneratedClassFunctions& kind, std::string_view class_name,
                                   ControlFlowContext& ctx, nb::handle node,
                                   std::optional<bool> want_list, bool for_nested_lists = false);

namespace generated_eq {
// Makes sure the equality function of the class, and of every class and list
// its equality reaches, exists in the program; returns the name to call:
// "_qv_eq__" + class, or with `want_list` the flat-list function of that
// element nullability. Value errors come located at `node`.
std::string ensure_functions(std::string_view class_name, ControlFlowContext& ctx, nb::handle node,
                             std::optional<bool> want_list = std::nullopt);
// The nested-list equality functions of depths 2 to `spec.level`, lowest
// first; returns the name of the deepest.
std::string ensure_nested_list_fn(const NestedListSpec& spec, ControlFlowContext& ctx,
                                  nb::handle node);
}  // namespace generated_eq

// ---- Lowering (generated_eq.cpp) ---------------------------------------------

// A CALL of the generated function registered under `base_name` (the name the
// function registry resolves it to), with its result temporaries.
TempList call_generated_function(std::string_view base_name, const TempList& arg_temps,
                                 nb::handle node, ControlFlowContext& ctx);

// Raises the located ValueError "Cannot compare with ==/!= here: " + msg + ".".
namespace generated_eq {
[[noreturn]] void refuse(nb::handle node, const ControlFlowContext& ctx, std::string_view msg);
}  // namespace generated_eq

// Offered every `==` and `!=` (`op` is an `ast.Eq` or `ast.NotEq` node) once
// both operands are compiled and typed. Returns the result temporaries when
// it compiled the comparison as a call of a generated function, or as the
// self call of the user `__eq__` of a world class whose left operand is the
// bare name `self` (`self.__eq__(x)` runs at once there), nothing when
// it declines (always when the context has no `register_function` callback),
// and refuses comparisons that would call a user `__eq__` with an argument
// its signature does not admit.
std::optional<TempList> compile_object_equality(nb::handle node, nb::handle op,
                                                std::int64_t left_temp, std::int64_t right_temp,
                                                nb::handle left_type, nb::handle right_type,
                                                ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
