// tarnivex.interpreter.control_flow_context
#include "interpreter/control_flow_context.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

namespace {

// A variable binding as the host pair (temporary index, type record), or None.
nb::object binding_pair(const std::optional<VariableBinding>& binding) {
    // None stands for a name that was not found, so callers must test before unpacking. A binding
    // with temporary 4 and type record T comes back as (4, T).
    if (!binding) return nb::none();
    return nb::make_tuple(binding->temp_index, binding->type_info);
}

// An absent argument gets a new list on each call, so two records built with defaults never share
// one. A given list is passed on as the same Python object, since copying an nb::list copies only
// the reference.
nb::list list_or_new(std::optional<nb::list> given) { return given ? *given : nb::list(); }

}  // namespace

// Exposes the state of compiling one function to Python: basic blocks, label counters, scopes,
// facts about temporaries, loop labels, and the context that ties them together. The parts are
// registered before the context, because nanobind can only show Python names in a signature for
// types it already knows. Most fields are bound for reading and writing, so Python code and C++
// code work on the same state; where a member's C++ form differs from what Python should see, a
// small adapter converts it.
TARNIVEX_SUBMODULE("control_flow_context", m) {
    using nb::arg;
    // For methods that return a pointer or reference to a block or scope owned elsewhere. With
    // this policy nanobind neither copies the object nor takes over its deletion, so changes made
    // through the result reach the object the context uses. The policy does not extend the
    // object's lifetime by itself.
    auto reference = nb::rv_policy::reference;

    // A block is created from its label alone; its instructions, successors and flags are filled
    // in afterwards. The flags can_fall_through and is_live are plain writable fields, so code
    // that edits the instruction list directly must keep them in step itself.
    nb::class_<BasicBlock>(m, "BasicBlock")
        .def(nb::init<std::string>(), arg("label"))
        .def_rw("label", &BasicBlock::label)
        .def_rw("instructions", &BasicBlock::instructions)
        .def_rw("next_blocks", &BasicBlock::next_blocks)
        .def_rw("can_fall_through", &BasicBlock::can_fall_through)
        .def_rw("is_live", &BasicBlock::is_live)
        .def("add_instruction", &BasicBlock::add_instruction, arg("instr"));

    // The counters are writable, so Python can read or move the numbering that the next methods
    // draw on. The labels after an if and after a while have no counter of their own among these
    // fields, so the related counters should not be changed without checking those two methods as
    // well.
    nb::class_<LabelGenerator>(m, "LabelGenerator")
        .def(nb::init<>())
        .def_rw("if_counter", &LabelGenerator::if_counter)
        .def_rw("else_counter", &LabelGenerator::else_counter)
        .def_rw("while_counter", &LabelGenerator::while_counter)
        .def_rw("block_counter", &LabelGenerator::block_counter)
        .def_rw("and_counter", &LabelGenerator::and_counter)
        .def_rw("or_counter", &LabelGenerator::or_counter)
        .def("next_if_label", &LabelGenerator::next_if_label)
        .def("next_else_label", &LabelGenerator::next_else_label)
        .def("next_after_if_label", &LabelGenerator::next_after_if_label)
        .def("next_while_label", &LabelGenerator::next_while_label)
        .def("next_after_while_label", &LabelGenerator::next_after_while_label)
        .def("next_basic_block_label", &LabelGenerator::next_basic_block_label)
        .def("next_and_id", &LabelGenerator::next_and_id)
        .def("next_or_id", &LabelGenerator::next_or_id);

    // The parent is held as a Python object, with None for a scope that has no parent, so a child
    // keeps its parent alive. The lookup goes through binding_pair to give Python a plain tuple,
    // and overload_cast picks the versions of define and is_defined_locally that take the name as
    // a Python handle.
    nb::class_<Scope>(m, "Scope")
        .def(nb::init<nb::object>(), arg("parent") = nb::none())
        .def_rw("parent", &Scope::parent)
        .def_rw("variables", &Scope::variables)
        .def(
            "lookup",
            [](const Scope& scope, nb::handle name) { return binding_pair(scope.lookup(name)); },
            arg("name"))
        .def("define", nb::overload_cast<nb::handle, std::int64_t, nb::handle>(&Scope::define),
             arg("name"), arg("temp_index"), arg("type_info"))
        .def("is_defined_locally",
             nb::overload_cast<nb::handle>(&Scope::is_defined_locally, nb::const_), arg("name"));

    // Holds what is known about one temporary. It carries Python objects such as the origin node,
    // hence the slots for the cycle collector. The last five properties have no setter and are
    // answered by C++ methods, so they cannot be assigned like the flags above them.
    nb::class_<TempCompileInfo>(m, "TempCompileInfo",
                                nb::type_slots(tarnivex::bindings::gc_slots<TempCompileInfo>))
        .def(
            "__init__",
            [](TempCompileInfo* info, std::optional<nb::list> producers,
               std::optional<nb::list> consumers, bool prevent_retyping, bool fresh_list_literal,
               bool fresh_ndarray, bool fresh_list, nb::object origin_node, bool was_back_patched) {
                // Built in place in the storage nanobind provides, with the members filled by
                // position. Four flags of type bool stand side by side, so a changed order would
                // compile and silently mix them up. The two lists are wrapped because the members
                // are InstructionList values and not Python lists.
                new (info) TempCompileInfo{InstructionList(list_or_new(producers)),
                                           InstructionList(list_or_new(consumers)),
                                           prevent_retyping,
                                           fresh_list_literal,
                                           fresh_ndarray,
                                           fresh_list,
                                           std::move(origin_node),
                                           was_back_patched};
            },
            arg("producers").none() = nb::none(), arg("consumers").none() = nb::none(),
            arg("prevent_retyping") = false, arg("fresh_list_literal") = false,
            arg("fresh_ndarray") = false, arg("fresh_list") = false,
            arg("origin_node").none() = nb::none(), arg("was_back_patched") = false)
        // The lists are made from the facts on first read and are their storage after.
        .def_prop_rw(
            "producers", [](TempCompileInfo& info) { return info.producers.host(); },
            [](TempCompileInfo& info, nb::list producers) {
                // Replacing the list goes through assign because the member has its own storage
                // form. The parameter type nb::list makes nanobind refuse other sequences, such as
                // a tuple, with a TypeError. The getter takes the record as non-const, since
                // reading may have to build the list first.
                info.producers.assign(std::move(producers));
            })
        .def_prop_rw(
            "consumers", [](TempCompileInfo& info) { return info.consumers.host(); },
            [](TempCompileInfo& info, nb::list consumers) {
                info.consumers.assign(std::move(consumers));
            })
        .def_rw("prevent_retyping", &TempCompileInfo::prevent_retyping)
        .def_rw("fresh_list_literal", &TempCompileInfo::fresh_list_literal)
        .def_rw("fresh_ndarray", &TempCompileInfo::fresh_ndarray)
        .def_rw("fresh_list", &TempCompileInfo::fresh_list)
        .def_rw("origin_node", &TempCompileInfo::origin_node)
        .def_rw("was_back_patched", &TempCompileInfo::was_back_patched)
        .def_prop_ro("is_ssa", &TempCompileInfo::is_ssa)
        .def_prop_ro("is_local", &TempCompileInfo::is_local)
        .def_prop_ro("is_parameter", &TempCompileInfo::is_parameter)
        .def_prop_ro("has_single_consumer", &TempCompileInfo::has_single_consumer)
        .def_prop_ro("is_dead_code", &TempCompileInfo::is_dead_code);

    // The constructor takes the label after the loop first and the label of its start second. Both
    // are strings, so a swapped pair is accepted without an error; passing them by keyword avoids
    // this.
    nb::class_<LoopContext>(m, "LoopContext")
        .def(nb::init<std::string, std::string>(), arg("after_label"), arg("loop_start_label"))
        .def_rw("after_label", &LoopContext::after_label)
        .def_rw("loop_start_label", &LoopContext::loop_start_label);

    using Context = ControlFlowContext;
    // The central record, which refers to many Python objects and so takes part in cycle
    // collection. The first six constructor arguments must be given, even where None is accepted;
    // the rest default to None. The types in nb::init follow the order of the argument names
    // below, and both lists have to change together.
    nb::class_<Context>(m, "ControlFlowContext",
                        nb::type_slots(tarnivex::bindings::gc_slots<Context>))
        .def(nb::init<nb::object, std::int64_t, nb::object, nb::object, std::string, nb::object,
                      nb::object, std::optional<std::string>, nb::object, nb::object, nb::object,
                      nb::object>(),
             arg("param_name_to_temp"), arg("num_params"), arg("signature").none(),
             arg("dataclass_registry").none(), arg("func_name"), arg("const_registry").none(),
             arg("source_lines").none() = nb::none(), arg("filename").none() = nb::none(),
             arg("func_obj").none() = nb::none(), arg("function_signatures").none() = nb::none(),
             arg("resolve_symbol").none() = nb::none(),
             arg("register_function").none() = nb::none())
        .def_rw("temp_types", &Context::temp_types)
        .def_prop_rw("temp_compile_info", &Context::compile_info_mapping,
                     &Context::set_compile_info_mapping)
        .def_rw("param_name_to_temp", &Context::param_name_to_temp)
        .def_rw("num_params", &Context::num_params)
        .def_rw("signature", &Context::signature)
        .def_rw("dataclass_registry", &Context::dataclass_registry)
        .def_rw("func_name", &Context::func_name)
        .def_rw("source_lines", &Context::source_lines)
        .def_rw("filename", &Context::filename)
        .def_rw("func_obj", &Context::func_obj)
        .def_rw("function_signatures", &Context::function_signatures)
        .def_rw("const_registry", &Context::const_registry)
        .def_rw("resolve_symbol", &Context::resolve_symbol)
        .def_rw("register_function", &Context::register_function)
        .def_rw("enum_registry", &Context::enum_registry)
        .def_prop_rw(
            "label_gen", [](const Context& ctx) { return ctx.label_gen; },
            [](Context& ctx, LabelGenerator& labels) { ctx.label_gen = nb::find(labels); })
        .def_rw("loop_stack", &Context::loop_stack)
        .def_rw("next_temp", &Context::next_temp)
        .def_rw("world_result_temps", &Context::world_result_temps)
        .def_rw("world_call_allowed", &Context::world_call_allowed)
        .def_rw("blocks", &Context::blocks)
        .def_rw("label_to_block", &Context::label_to_block)
        .def_prop_rw(
            "current_block", [](const Context& ctx) { return ctx.current_block; },
            [](Context& ctx, BasicBlock* block) {
                // The lookup with nb::find returns the Python object that already wraps this
                // block, so the context holds a reference to the caller's own block and not to a
                // copy. None arrives as a null pointer and is stored as None, which leaves no
                // current block. The setters of label_gen and root_scope work the same way but
                // take C++ references, so they cannot be given None.
                ctx.current_block = block == nullptr ? nb::none() : nb::find(*block);
            },
            arg("block").none())
        .def_prop_rw(
            "root_scope", [](const Context& ctx) { return ctx.root_scope; },
            [](Context& ctx, Scope& scope) { ctx.root_scope = nb::find(scope); })
        .def_rw("scope_stack", &Context::scope_stack)
        .def("initialize_compile_info_for_parameters",
             &Context::initialize_compile_info_for_parameters)
        .def("initialize_root_scope", &Context::initialize_root_scope)
        .def_prop_ro("current_scope", &Context::current_scope, reference)
        .def("push_scope", &Context::push_scope, reference)
        .def("pop_scope", &Context::pop_scope)
        .def(
            "lookup_variable",
            [](const Context& ctx, nb::handle name) {
                // Uses the same result form as the lookup on a single scope, so callers can treat
                // both alike: a pair when the name is bound, None otherwise.
                return binding_pair(ctx.lookup_variable(name));
            },
            arg("name"))
        .def("get_temp", &Context::get_temp)
        .def("register_temp_producer", &Context::register_temp_producer, arg("temp_index"),
             arg("instruction"))
        .def("register_temp_consumer", &Context::register_temp_consumer, arg("temp_index"),
             arg("instruction"))
        .def("mark_temp_prevent_retyping", &Context::mark_temp_prevent_retyping, arg("temp_index"))
        .def("get_or_create_block", &Context::get_or_create_block, arg("label"), reference)
        .def("start_block", &Context::start_block, arg("label"), reference)
        .def("add_instruction", &Context::add_instruction, arg("instr"))
        .def("ensure_current_block", &Context::ensure_current_block, reference)
        .def("has_open_block", &Context::has_open_block)
        .def(
            "add_jump",
            [](Context& ctx, std::string_view target_label) { ctx.add_jump(target_label); },
            arg("target_label"))
        .def("add_conditional_jump",
             nb::overload_cast<nb::handle, std::int64_t, std::string_view>(
                 &Context::add_conditional_jump),
             arg("op"), arg("temp"), arg("target_label"))
        .def("is_temp_retyping_allowed", &Context::is_temp_retyping_allowed, arg("temp_idx"))
        .def("validate_temp_producers", &Context::validate_temp_producers)
        .def("validate_no_placeholder_list_types", &Context::validate_no_placeholder_list_types)
        .def("validate_fresh_list_literals", &Context::validate_fresh_list_literals)
        .def("validate_single_use_instructions", &Context::validate_single_use_instructions);

    // These two attributes are computed once at module initialisation, while the two functions
    // below them are bound as callables and run on each call.
    m.attr("NO_OUTPUT_OPS") = no_output_ops();
    m.attr("BASE_RETYPING_OPS") = base_retyping_ops();
    m.def("_effects_of_ops", &effects_of_ops);
    m.def("_effects_of_builtins", &effects_of_builtins);
}
