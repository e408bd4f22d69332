// World-boundary rules.
#include "interpreter/expressions/world_boundary.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_generator_type_name(std::string_view instance_type) {
    return instance_type == type_names::Generator || instance_type == type_names::NativeGenerator;
}

bool is_primitive_or_enum(std::string_view runtime_type) {
    return runtime_type == type_names::Int || runtime_type == type_names::Float ||
           runtime_type == type_names::Bool || runtime_type == type_names::Enum;
}

// A class fact asked of the registry by the class's name.
bool class_fact(nb::handle registry, const AttributeName& query, std::string_view class_name) {
    return truth_of(registry.attr(query)(host_text(class_name)));
}
bool class_fact(const ControlFlowContext& ctx, const AttributeName& query,
                std::string_view class_name) {
    return class_fact(ctx.dataclass_registry, query, class_name);
}

// The texts that follow "Argument 'p' of <target>" in the refusals.
namespace refusal {
constexpr std::string_view kGenerator =
    " is a Generator crossing a @separate_world_class boundary. A Generator copied across the "
    "boundary diverges from CPython reference semantics — pass clone(rng) for an independent "
    "copy, or pass an int seed and build the generator inside the world.";
std::string cloned_bundle(std::string_view class_name) {
    return std::format(
        " is clone() of a BUNDLE ('{}'). Bundles cross a @separate_world_class boundary as-is "
        "(immutable shell copies, ndarray backings are SHARED); the fused boundary copy of a "
        "clone() would share the arrays while CPython's clone deep-copies them. Pass the bundle "
        "directly, or clone it into a local first.",
        class_name);
}
std::string cloned_bundle_holder(std::string_view class_name) {
    return std::format(
        " is clone() of an object ('{}') whose graph contains a BUNDLE. The boundary copy would "
        "SHARE the bundle's arrays while CPython's clone deep-copies them. Pass bundles as "
        "separate direct arguments.",
        class_name);
}
std::string mutable_object(std::string_view class_name) {
    return std::format(
        " is a MUTABLE object ('{}') crossing a @separate_world_class boundary. Changes to it "
        "would not be reflected across the boundary (unlike CPython reference semantics), so "
        "only deeply-const objects, bundles (all-Final dataclasses of primitives/ndarrays) or "
        "freshly cloned values may cross: pass clone(...) of it.",
        class_name);
}
constexpr std::string_view kConstGeneratorList =
    " is a const list of Generators; Generators cannot cross a @separate_world_class boundary.";
std::string const_list_of_mutable(std::string_view class_name) {
    return std::format(
        " is a const list of MUTABLE-class elements ('{}') — structurally const but not deeply "
        "const, so it cannot cross a @separate_world_class boundary. Make the element class "
        "const, or use a mutable list parameter and pass clone(...).",
        class_name);
}
std::string cloned_bundle_list(std::string_view class_name) {
    return std::format(
        " is clone() of a list whose element graph contains a BUNDLE ('{}'). The boundary copy "
        "would SHARE the bundles' arrays while CPython's clone deep-copies them. Pass bundles as "
        "separate direct arguments.",
        class_name);
}
constexpr std::string_view kMutableList =
    " is a MUTABLE list crossing a @separate_world_class boundary. Changes to it would not be "
    "reflected across the boundary (unlike CPython reference semantics), so only deeply-const "
    "lists, freshly cloned values (pass clone(...) of it) or a literal empty list [] may cross.";
std::string other_type(nb::handle type_info) {
    return std::format(
        " has type {}, which cannot cross a @separate_world_class boundary. Only primitives, "
        "ndarrays, deeply-const values and clone(...) arguments may cross.",
        format_type_info(type_info));
}
}  // namespace refusal

// The bundles that objects of `class_name` reach (it among them), where none
// of them holds an array; nothing where one does, or where it reaches none.
// A bundle without arrays holds nothing that can change, so the refusals of
// a clone() of one, which speak of its arrays, say what that means instead.
std::vector<std::string> bundles_without_arrays(std::string_view class_name,
                                                nb::handle registry) {
    std::vector<std::string> bundles;
    std::vector<std::string> stack{std::string(class_name)};
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(name).second) continue;
        const bool bundle = class_fact(registry, members::is_class_bundle, name);
        for (nb::handle pair : registry.attr(members::class_fields)(host_text(name))) {
            const std::string instance = optional_str(pair[1], keys::instance_type, "");
            if (bundle && instance == type_names::NDArray) return {};
            if (is_user_class_name(instance)) stack.push_back(instance);
        }
        if (bundle) bundles.push_back(std::move(name));
    }
    return bundles;
}

// The note beside a refusal of a clone() whose bundles hold no array.
std::string arrayless_bundles_note(const std::vector<std::string>& bundles) {
    std::string names;
    for (std::size_t at = 0; at < bundles.size(); ++at) {
        names += std::format("{}'{}'", at == 0 ? "" : at + 1 == bundles.size() ? " and " : ", ",
                             bundles[at]);
    }
    const bool one = bundles.size() == 1;
    return std::format(
        "{0} {1} no array: every field of {2} is Final and holds a number, a bool or an enum "
        "member, which makes {3} what the message calls a bundle, and nothing in {2} can "
        "change. Declare {2} with @const_dataclass in place of @dataclass, and the clone() may "
        "cross as it stands.",
        names, one ? "holds" : "hold", one ? "it" : "them", one ? "it" : "each");
}

// Why the argument for a parameter of `type` may not cross, or nothing when
// it may; `registry` knows the classes.
std::optional<std::string> crossing_refusal(nb::handle type, bool cloned, nb::handle argument,
                                            nb::handle registry) {
    std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    std::string instance = optional_str(type, keys::instance_type, "");
    bool user_class = runtime == type_names::Object && is_user_class_name(instance);

    if (optional_int(type, keys::list_level, 0) == 0) {
        if (is_primitive_or_enum(runtime) || instance == type_names::NDArray) return std::nullopt;
        if (is_generator_type_name(instance)) {
            return cloned ? std::nullopt : std::optional<std::string>(refusal::kGenerator);
        }
        if (user_class) {
            if (class_fact(registry, members::is_class_const, instance)) return std::nullopt;
            if (class_fact(registry, members::is_class_bundle, instance)) {
                return cloned ? std::optional(refusal::cloned_bundle(instance)) : std::nullopt;
            }
            if (!cloned) return refusal::mutable_object(instance);
            if (class_fact(registry, members::class_contains_bundle, instance)) {
                return refusal::cloned_bundle_holder(instance);
            }
            return std::nullopt;
        }
        if (runtime == type_names::Object && !instance.empty()) return std::nullopt;
        return refusal::other_type(type);
    }
    if (optional_bool(type, keys::is_const, false)) {
        if (is_generator_type_name(instance)) return std::string(refusal::kConstGeneratorList);
        if (user_class && !class_fact(registry, members::is_class_const, instance)) {
            return refusal::const_list_of_mutable(instance);
        }
        return std::nullopt;
    }
    if (cloned) {
        if (user_class && class_fact(registry, members::class_contains_bundle, instance)) {
            return refusal::cloned_bundle_list(instance);
        }
        return std::nullopt;
    }
    if (is_ast(argument, AstKind::List) &&
        nb::len(nb::object(argument.attr(ast_fields::elts))) == 0)
        return std::nullopt;
    return std::string(refusal::kMutableList);
}

// The type of a variable, or of a chain of field reads from one (`s`,
// `self.held.s`), as the function's scopes and the class registry know it
// before the expression is compiled; nothing for anything else.
std::optional<nb::object> read_type(nb::handle node, const ControlFlowContext& ctx) {
    if (is_ast(node, AstKind::Name)) {
        std::optional<VariableBinding> binding = ctx.lookup_variable(node.attr(ast_fields::id));
        if (!binding) return std::nullopt;
        return binding->type_info;
    }
    if (!is_ast(node, AstKind::Attribute)) return std::nullopt;
    std::optional<nb::object> base = read_type(node.attr(ast_fields::value), ctx);
    if (!base || !is_scalar_object(*base)) return std::nullopt;
    std::string instance = optional_str(*base, keys::instance_type, "");
    if (!is_user_class_name(instance)) return std::nullopt;
    nb::object field = node.attr(ast_fields::attr);
    for (nb::handle pair :
         ctx.dataclass_registry.attr(members::class_fields)(host_text(instance))) {
        if (pair[0].equal(field)) return nb::borrow(pair[1]);
    }
    return std::nullopt;
}

// Whether a name or dotted name that is no variable of the function denotes,
// in its module, a number, a text or an enum member.
bool names_plain_module_value(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<QualifiedName> name = extract_qualified_name(node);
    if (!name || ctx.lookup_variable(name->base_name)) return false;
    // Held while it is looked at: a read through an object's attribute (a
    // property) may make the value afresh, and nothing else holds it.
    nb::object value = try_resolve_name_to_object(name->qualified_name, ctx);
    PyObject* object = value.ptr();
    return PyLong_Check(object) || PyFloat_Check(object) || PyUnicode_Check(object) ||
           is_enum_class(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(object))));
}

// Whether comparing the value of `operand` runs none of the user's code: it is
// a constant, a number, an enum member, None, an array, or an object or list
// whose class's equality reaches no user `__eq__` and whose class has no
// comparison method of the user's own (an ordering one, or one it inherits),
// as its syntax and the types of what it reads tell. Where that is not known,
// it may.
bool compares_without_user_code(nb::handle operand, const ControlFlowContext& ctx) {
    auto all_compare = [&](nb::handle operands) {
        for (nb::handle each : operands) {
            if (!compares_without_user_code(each, ctx)) return false;
        }
        return true;
    };
    if (is_ast(operand, AstKind::Constant) || is_ast(operand, AstKind::Compare)) return true;
    if (is_ast(operand, AstKind::UnaryOp)) {
        return is_ast(operand.attr(ast_fields::op), AstKind::Not) ||
               compares_without_user_code(operand.attr(ast_fields::operand), ctx);
    }
    if (is_ast(operand, AstKind::BinOp)) {
        return compares_without_user_code(operand.attr(ast_fields::left), ctx) &&
               compares_without_user_code(operand.attr(ast_fields::right), ctx);
    }
    if (is_ast(operand, AstKind::IfExp)) {
        return compares_without_user_code(operand.attr(ast_fields::body), ctx) &&
               compares_without_user_code(operand.attr(ast_fields::orelse), ctx);
    }
    if (is_ast(operand, AstKind::BoolOp)) return all_compare(operand.attr(ast_fields::values));
    if (is_ast(operand, AstKind::List)) return all_compare(operand.attr(ast_fields::elts));
    if (std::optional<nb::object> type = read_type(operand, ctx)) {
        std::string instance = optional_str(*type, keys::instance_type, "");
        if (optional_str(*type, keys::eo_runtime_type, "") != type_names::Object ||
            !is_user_class_name(instance)) {
            return true;
        }
        nb::object cls =
            ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(instance));
        return !equality_runs_user_code(instance, ctx.dataclass_registry) &&
               !defines_user_comparison(cls);
    }
    return names_plain_module_value(operand, ctx);
}

// Whether a comparison may run a user comparison method, directly or through
// the generated equality of a class that reaches a user `__eq__`: identity
// tests never do, and neither do comparisons of values whose equality and
// order are the engine's own.
bool comparison_may_run_user_code(nb::handle compare, const ControlFlowContext& ctx) {
    bool identity_only = true;
    for (nb::handle op : compare.attr(ast_fields::ops)) {
        identity_only = identity_only && (is_ast(op, AstKind::Is) || is_ast(op, AstKind::IsNot));
    }
    if (identity_only) return false;
    if (!compares_without_user_code(compare.attr(ast_fields::left), ctx)) return true;
    for (nb::handle operand : compare.attr(ast_fields::comparators)) {
        if (!compares_without_user_code(operand, ctx)) return true;
    }
    return false;
}

// Whether evaluating `node` may change what an earlier argument's clone
// copies: it calls something (a clone only reads), subscripts a value, which
// may be a user container's `__getitem__`, or compares values whose equality
// may be a user `__eq__`. Every other expression the language compiles reads
// names, fields and constants and computes with them.
bool may_have_effect(nb::handle node, const ControlFlowContext& ctx) {
    bool found = false;
    for_each_node(node, [&](nb::handle inner) {
        if (found) return;
        found = is_ast(inner, AstKind::Subscript) ||
                (is_ast(inner, AstKind::Call) && !is_clone_call(inner, ctx)) ||
                (is_ast(inner, AstKind::Compare) && comparison_may_run_user_code(inner, ctx));
    });
    return found;
}

bool is_none_literal(nb::handle node) {
    return is_ast(node, AstKind::Constant) && node.attr(ast_fields::value).is_none();
}

bool is_empty_list_display(nb::handle node) {
    return is_ast(node, AstKind::List) && nb::len(nb::object(node.attr(ast_fields::elts))) == 0;
}

// Whether `clone(copied)`, the argument for `param` (null for a keyword that
// names no parameter), copies anything that may be shared: None and a new
// empty list are nothing to copy, and a number or an enum member never
// changes.
bool clone_copies_anything(const ParamSpec* param, nb::handle copied) {
    if (param == nullptr || is_none_literal(copied) || is_empty_list_display(copied)) {
        return false;
    }
    nb::handle type = param->type_info;
    return optional_int(type, keys::list_level, 0) > 0 ||
           !is_primitive_or_enum(optional_str(type, keys::eo_runtime_type, ""));
}

// Whether `clone(copied)`, a clone that copies anything, must copy where it
// stands rather than become the copy made at the boundary: the boundary
// shares an array instead of copying it; a later argument with an effect
// (`effect_follows`) may change what the host's clone copied before it ran;
// and the boundary makes all of a crossing's copies with one table of what it
// copied, so a clone after one that became the boundary's copy
// (`after_fused`) would share with it what both reach (an object cloned twice
// would be one copy), where the host's two clones share nothing.
bool clone_copies_in_place(const ParamSpec& param, bool effect_follows, bool after_fused) {
    nb::handle type = param.type_info;
    if (optional_int(type, keys::list_level, 0) == 0 &&
        optional_str(type, keys::instance_type, "") == type_names::NDArray) {
        return true;
    }
    return effect_follows || after_fused;
}

}  // namespace

bool is_clone_call(nb::handle node, const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Call) || nb::len(nb::object(node.attr(ast_fields::keywords))) != 0 ||
        nb::len(nb::object(node.attr(ast_fields::args))) != 1) {
        return false;
    }
    nb::object callee = node.attr(ast_fields::func);
    std::string name;
    if (is_ast(callee, AstKind::Name)) {
        name = text_of(callee.attr(ast_fields::id));
    } else if (is_ast(callee, AstKind::Attribute) &&
               is_ast(callee.attr(ast_fields::value), AstKind::Name)) {
        name = text_of(callee.attr(ast_fields::value).attr(ast_fields::id)) + "." +
               text_of(callee.attr(ast_fields::attr));
    } else {
        return false;
    }
    nb::object target = try_resolve_name_to_object(name, ctx);
    if (target.is_none()) return false;
    std::optional<RecognisedBuiltin> builtin = detect_builtin(target);
    return builtin && builtin->category == BuiltinType::CLONE;
}

FusedArguments fuse_world_clone_args(const ParamSpecs& params, nb::handle positional_nodes,
                                     nb::handle keyword_nodes, const ControlFlowContext& ctx) {
    // Every argument in the order the call evaluates them: positional ones,
    // then keywords as written.
    std::vector<std::pair<nb::object, nb::object>> slots;
    for (std::size_t i = 0; i < nb::len(positional_nodes); ++i) {
        slots.emplace_back(nb::borrow(positional_nodes), nb::int_(i));
    }
    for (nb::handle name : nb::list(keyword_nodes)) {
        slots.emplace_back(nb::borrow(keyword_nodes), nb::borrow(name));
    }
    // Whether an argument after slot i may have an effect: then the clone in
    // slot i must copy before it runs, as the host's does, and is compiled
    // where it stands instead of becoming the boundary copy.
    std::vector<bool> effect_follows(slots.size(), false);
    for (std::size_t i = slots.size(); i-- > 1;) {
        effect_follows[i - 1] =
            effect_follows[i] || may_have_effect(slots[i].first[slots[i].second], ctx);
    }

    FusedArguments fused{nb::set(), nb::dict()};
    bool copy_fused = false;
    auto fuse = [&](std::size_t slot, const ParamSpec* param, nb::handle name) {
        auto& [container, key] = slots[slot];
        nb::object argument = container[key];
        if (is_clone_call(argument, ctx)) {
            nb::object copied = argument.attr(ast_fields::args)[0];
            const bool copies = clone_copies_anything(param, copied);
            if (!copies || !clone_copies_in_place(*param, effect_follows[slot], copy_fused)) {
                container[key] = copied;
                copy_fused = copy_fused || copies;
            }
            fused.cloned.add(name);
            fused.node_by_param[name] = copied;
            return;
        }
        fused.node_by_param[name] = argument;
    };
    const std::size_t positional = nb::len(positional_nodes);
    const std::size_t count = std::min(positional, params.size());
    for (std::size_t i = 0; i < count; ++i) fuse(i, &params[i], host_text(params[i].name));
    for (std::size_t slot = positional; slot < slots.size(); ++slot) {
        const std::string keyword = text_of(slots[slot].second);
        auto param = std::find_if(params.begin(), params.end(),
                                  [&](const ParamSpec& spec) { return spec.name == keyword; });
        fuse(slot, param == params.end() ? nullptr : &*param, slots[slot].second);
    }
    return fused;
}

void check_world_boundary_args(const ParamSpecs& params, nb::handle cloned,
                               nb::handle node_by_param, ControlFlowContext& ctx,
                               std::string_view target_desc) {
    for (const ParamSpec& param : params) {
        nb::str name = host_text(param.name);
        std::optional<nb::object> argument = find_entry(node_by_param, name);
        if (!argument || is_none_literal(*argument)) continue;
        int was_cloned = PySequence_Contains(cloned.ptr(), name.ptr());
        if (was_cloned < 0) throw nb::python_error();
        if (std::optional<std::string> why = crossing_refusal(param.type_info, was_cloned == 1,
                                                              *argument, ctx.dataclass_registry)) {
            const std::string message =
                std::format("Argument '{}' of {}{}", param.name, target_desc, *why);
            const std::string instance = optional_str(param.type_info, keys::instance_type, "");
            if (was_cloned == 1 && is_user_class_name(instance) &&
                !optional_bool(param.type_info, keys::is_const, false) &&
                class_fact(ctx, members::class_contains_bundle, instance)) {
                const std::vector<std::string> bundles =
                    bundles_without_arrays(instance, ctx.dataclass_registry);
                if (!bundles.empty()) {
                    ctx.refuse_at(*argument, message, arrayless_bundles_note(bundles));
                }
            }
            ctx.refuse_at(*argument, message);
        }
    }
}

void check_world_return_types(std::string_view qualified_name, ControlFlowContext& ctx,
                              nb::handle call_node) {
    nb::object signature =
        ctx.functions().get(FunctionRegistry::Column::signature, host_text(qualified_name));
    if (signature.is_none()) return;
    std::optional<nb::object> outputs = find(signature, keys::outputs);
    if (!outputs || outputs->is_none()) return;
    for (nb::handle output : *outputs) {
        bool scalar = optional_int(output, keys::list_level, 0) == 0;
        if (scalar && (is_primitive_or_enum(optional_str(output, keys::eo_runtime_type, "")) ||
                       optional_str(output, keys::instance_type, "") == type_names::NDArray)) {
            continue;
        }
        ctx.refuse_at(call_node,
                      std::format("A @separate_world_class method called asynchronously ('{}') "
                                  "can only return primitives (int/float/bool/enum) or ndarrays; "
                                  "it returns {}. Results flush at sync_worlds() — return bulk "
                                  "data through a (shared) ndarray.",
                                  qualified_name, format_type_info(output)));
    }
}

void note_world_boundary_crossing(std::string_view class_name, bool asynchronous,
                                  const ParamSpecs& params, const FusedArguments& fused,
                                  std::span<const std::int64_t> arg_temps, ControlFlowContext& ctx) {
    BoundaryCrossing crossing{ctx.compile_log.origins.back().instruction, std::string(class_name),
                              asynchronous, {}, {}};
    for (std::size_t i = 0; i < params.size() && i < arg_temps.size(); ++i) {
        nb::str name = host_text(params[i].name);
        if (fused.cloned.contains(name)) {
            crossing.copied.push_back(arg_temps[i]);
            continue;
        }
        // An argument left to its default is a constant; a clone that stays
        // where it stands makes a copy that nothing else holds.
        std::optional<nb::object> node = find_entry(fused.node_by_param, name);
        if (node && !is_clone_call(*node, ctx)) crossing.shared.push_back(arg_temps[i]);
    }
    ctx.compile_log.crossings.push_back(std::move(crossing));
}

std::optional<std::string> world_argument_code(nb::handle registry, nb::handle type,
                                               std::string_view code) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    nb::object value = parse(host_text(code), nb::arg("mode") = "eval").attr(ast_fields::body);
    if (!crossing_refusal(type, false, value, registry)) return std::string(code);
    if (!crossing_refusal(type, true, value, registry)) return std::format("clone({})", code);
    return std::nullopt;
}

WorldCallKind world_call_kind(std::string_view class_name, nb::handle receiver,
                              const ControlFlowContext& ctx) {
    if (!class_fact(ctx, members::is_world_class, class_name)) return WorldCallKind::none;
    const bool self =
        is_ast(receiver, AstKind::Name) && text_of(receiver.attr(ast_fields::id)) == "self";
    return self ? WorldCallKind::self_call : WorldCallKind::asynchronous;
}

namespace {

// The conditional expression of whose branch `node` is a part, under the
// statement that holds it; nothing where it stands in none.
std::optional<nb::object> conditional_of_branch(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    nb::object child = nb::borrow(node);
    while (std::optional<nb::object> parent = parent_node(ctx.function_tree, child)) {
        if (is_ast(*parent, AstKind::stmt)) return std::nullopt;
        if (is_ast(*parent, AstKind::IfExp) && !parent->attr(ast_fields::test).is(child)) {
            return parent;
        }
        child = *parent;
    }
    return std::nullopt;
}

// The note on a world call in a branch of a conditional expression: bound
// before the statement, it would run on both paths.
std::string branch_world_call_note(nb::handle node, nb::handle conditional,
                                   const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    return std::format(
        "'{0}' runs only where the conditional '{1}' takes its branch: bound to a variable "
        "before the statement, it would run on both paths, and a world call changes its world "
        "wherever it runs. Write an 'if' statement on '{2}' in the statement's place, whose "
        "branch binds '{0}' to a new variable, calls sync_worlds() and reads the variable.",
        rewrite.written(node), rewrite.written(conditional),
        rewrite.written(conditional.attr(ast_fields::test)));
}

// The note on a world call whose result is a list, which no world call may
// give: the result crosses only as a primitive, an enum member or an array,
// whose annotation names NumPy and its `NDArray` as the module of the method
// (`Class.method`) binds them, or says the imports that bind them.
std::string list_result_note(nb::handle node, std::string_view qualified_name,
                             nb::handle result_type, const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    // A list of numbers, or of lists of them, is an array of as many
    // dimensions as the list has levels.
    const std::int64_t levels = optional_int(result_type, keys::list_level, 0);
    nb::object innermost = nb::borrow(result_type);
    for (std::int64_t i = 0; i < levels; ++i) innermost = element_type_of_list(innermost);
    std::optional<std::string> element = annotation_text(innermost);
    std::string array = "an array";
    if (levels >= 1 && levels <= 3 && element &&
        (*element == "float" || *element == "int" || *element == "bool")) {
        nb::object owner = ctx.func_obj;
        const std::size_t dot = qualified_name.rfind('.');
        std::optional<nb::object> cls =
            dot == std::string_view::npos ? std::nullopt
                                          : ClassFacts(ctx.dataclass_registry)
                                                .known_class_object(qualified_name.substr(0, dot));
        if (cls) {
            const std::string method(qualified_name.substr(dot + 1));
            std::optional<ClassAttribute> found = find_class_attribute(*cls, method.c_str());
            owner = found && PyFunction_Check(found->value.ptr()) ? found->value : *cls;
        }
        const NumpyName numpy = numpy_name_in_module_of(owner);
        const std::string annotation = numpy.array_annotation(*element == "float" ? "float64"
                                                              : *element == "int" ? "int64"
                                                                                  : "bool_",
                                                              levels);
        const std::string imports = numpy.imports_for(annotation);
        array =
            std::format("an array ('{}'{})", annotation,
                        imports.empty() ? ""
                                        : std::format(", with {} at the top of the module of '{}'",
                                                      imports, qualified_name));
    }
    return std::format(
        "'{0}' returns {1}, and a world call's result reaches its caller only at sync_worlds(), "
        "and only as an int, a float, a bool, an enum member or an array: return the values in "
        "{2} from '{0}', bind the call's result to a new variable by a statement of its own, call "
        "sync_worlds(), and read the array after it.",
        qualified_name, annotation_text(result_type).value_or("a list"), array);
}

// The note on a world call that a `for` statement walks, whose result is an
// array: the code that binds it, delivers it and walks it by its indices, a
// rewrite of the loop (error_helpers/note_rewrite.hpp), which compiles only
// where the result is an array; nothing elsewhere. Where the loop's body may
// make a world call, which may hold the array until sync_worlds() so that
// the next round's read of it is refused once the program is compiled (the
// check compiles the function alone, before its callees are), the note says
// in words where sync_worlds() goes.
std::optional<std::string> delivered_loop_code(const ControlFlowContext& ctx, nb::handle node) {
    static const nb::handle sync_worlds =
        process_lifetime_attr("tarnivex.modelling", "sync_worlds");
    if (ctx.function_tree.is_none() ||
        !try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) {
        return std::nullopt;
    }
    std::optional<nb::object> loop = parent_node(ctx.function_tree, node);
    if (!loop || !is_ast(*loop, AstKind::For) || !loop->attr(ast_fields::iter).is(node) ||
        !is_ast(loop->attr(ast_fields::target), AstKind::Name)) {
        return std::nullopt;
    }
    NoteRewrite rewrite(ctx, *loop);
    if (std::optional<nb::object> reach = first_world_reach(loop->attr(ast_fields::body), ctx)) {
        return std::format(
            "Bind the result and deliver it before it is read, and walk the array by its "
            "indices; but {}",
            array_held_by_loop_body(rewrite.written(*reach), rewrite.written(node)));
    }
    const std::string delivered = rewrite.names().take({"delivered", "answer"});
    const std::string k = rewrite.names().take({"k", "j", "m"});
    CodeParts parts{{"DELIVERED", NoteRewrite::name(delivered)},
                    {"K", NoteRewrite::name(k)},
                    {"TARGET", loop->attr(ast_fields::target)},
                    {"CALL", nb::borrow(node)}};
    std::optional<PlacedCode> placed = rewrite.replace_loop_head(
        NoteRewrite::expression("K", parts),
        NoteRewrite::expression("range(DELIVERED.shape[0])", parts),
        NoteRewrite::statements("TARGET = DELIVERED[K]", parts),
        NoteRewrite::statements("DELIVERED = CALL\nsync_worlds()", parts));
    if (!placed) {
        // The check could not compile the loop (it registers no class that
        // the body is the first to make): the same code in words.
        return std::format(
            "Bind the result to a new variable by a statement of its own before the loop "
            "('{2} = {0}'), call sync_worlds() after it, and walk the array by its "
            "indices: 'for {3} in range({2}.shape[0]):', whose first line binds '{1}' to "
            "'{2}[{3}]'.",
            rewrite.written(node), rewrite.written(loop->attr(ast_fields::target)), delivered, k);
    }
    return std::format(
        "Bind the result and deliver it before it is read, and walk the array by its indices: {}",
        placed->text());
}

}  // namespace

std::string array_held_by_loop_body(std::string_view reach, std::string_view call) {
    return std::format(
        "the loop's body may make a world call ('{}'), which runs only at sync_worlds() and may "
        "hold the array that '{}' returns until then, so that the next round's read of the array "
        "would be refused: in each round, call sync_worlds() again after the body's world calls, "
        "before the next round reads the array.",
        reach, call);
}

void refuse_misplaced_world_call(const ControlFlowContext& ctx, nb::handle node,
                                 std::string_view qualified_name,
                                 const std::optional<std::string>& note) {
    const std::string message = std::format(
        "A @separate_world_class method call ('{}') may only appear as a standalone statement or "
        "as the direct right-hand side of an assignment to fresh variable(s). Bind its result to a "
        "new variable and call sync_worlds() before using it.",
        qualified_name);
    if (std::optional<nb::object> conditional = conditional_of_branch(node, ctx)) {
        ctx.refuse_at(node, message, branch_world_call_note(node, *conditional, ctx));
    }
    if (note) ctx.refuse_at(node, message, *note);
    // The method's return annotation, read without compiling it.
    std::optional<nb::object> result = known_type_of(node, ctx);
    if (result && is_list(*result)) {
        ctx.refuse_at(node, message, list_result_note(node, qualified_name, *result, ctx));
    }
    if (std::optional<std::string> code = delivered_first_code(ctx, node)) {
        ctx.refuse_at(node, message, *code);
    }
    if (std::optional<std::string> code = delivered_loop_code(ctx, node)) {
        ctx.refuse_at(node, message, *code);
    }
    ctx.refuse_at(node, message);
}

std::optional<std::string> delivered_first_code(const ControlFlowContext& ctx, nb::handle node,
                                                nb::handle call) {
    static const nb::handle sync_worlds = process_lifetime_attr("tarnivex.modelling", "sync_worlds");
    if (!try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    const std::string delivered = rewrite.names().take({"delivered", "answer"});
    std::optional<PlacedCode> placed = rewrite.replace(
        NoteRewrite::name(delivered),
        NoteRewrite::statements("DELIVERED = CALL\nsync_worlds()",
                                {{"DELIVERED", NoteRewrite::name(delivered)},
                                 {"CALL", nb::borrow(call.is_valid() ? call : node)}}));
    if (!placed) return std::nullopt;
    return std::format("Bind the result and deliver it before it is read: {}", placed->text());
}

FusedArguments pass_world_call_gate(const ParamSpecs& params, nb::handle positional_nodes,
                                    nb::handle keyword_nodes, std::string_view qualified_name,
                                    nb::handle call_node, ControlFlowContext& ctx) {
    FusedArguments fused = fuse_world_clone_args(params, positional_nodes, keyword_nodes, ctx);
    check_world_boundary_args(params, fused.cloned, fused.node_by_param, ctx,
                              std::format("world method '{}'", qualified_name));
    check_world_return_types(qualified_name, ctx, call_node);
    return fused;
}

void note_asynchronous_world_call(std::string_view class_name, const ParamSpecs& params,
                                  const FusedArguments& fused,
                                  std::span<const std::int64_t> arg_temps,
                                  std::span<const std::int64_t> result_temps,
                                  ControlFlowContext& ctx) {
    for (std::int64_t temp : result_temps) ctx.world_result_temps.add(nb::int_(temp));
    note_world_boundary_crossing(class_name, true, params, fused, arg_temps, ctx);
}

void check_world_calls_logged(const ControlFlowContext& ctx) {
    const CompileLog& log = ctx.compile_log;
    if (log.world_method_calls.empty()) return;
    std::unordered_set<PyObject*> crossed;
    for (const BoundaryCrossing& crossing : log.crossings) {
        if (crossing.asynchronous) crossed.insert(crossing.instruction.ptr());
    }
    for (const InstructionOrigin& call : log.world_method_calls) {
        if (crossed.contains(call.instruction.ptr())) continue;
        raise_internal_error(ctx.source_context(), call.node,
                             "a call of a @separate_world_class method that passed no world rule.");
    }
}

}  // namespace tarnivex::interpreter
