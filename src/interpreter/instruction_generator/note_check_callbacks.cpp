// The callbacks of a note's check (note_check_callbacks.hpp). They register
// a function as the program driver registers it (its definition read from
// its own code, a union parameter giving one variant per member under the
// union signature as the base name's template, a method's receiver typed by
// its class, a static or class method as the function it is), but with the
// signature read inertly and nothing queued: the check compiles no callee.
#include "interpreter/instruction_generator/note_check_callbacks.hpp"

#include <memory>
#include <string>
#include <vector>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/note_check.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"
#include "interpreter/type_mangling.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_union(nb::handle type_info) {
    if (!PyDict_Check(type_info.ptr())) return false;
    std::optional<nb::object> kind = find(type_info, keys::eo_runtime_type);
    return kind && kind->equal(host_text(type_names::Union));
}

// The input lists of the variants of a signature: one per choice of a
// member of each union, in the order of the product of the members.
std::vector<nb::list> variant_inputs(nb::handle inputs) {
    std::vector<nb::list> variants{nb::list()};
    for (nb::handle input : inputs) {
        nb::list choices;
        if (is_union(input)) {
            choices = nb::list(required(input, keys::eo_union_members));
        } else {
            choices.append(input);
        }
        std::vector<nb::list> longer;
        for (const nb::list& variant : variants) {
            for (nb::handle choice : choices) {
                nb::list extended = nb::list(variant);
                extended.append(choice);
                longer.push_back(std::move(extended));
            }
        }
        variants = std::move(longer);
    }
    return variants;
}

class Registrar {
public:
    Registrar(nb::object functions, nb::object dataclasses)
        : functions_(std::move(functions)), dataclasses_(std::move(dataclasses)) {}

    // Registers `func` under `base_name`; `receiver` types a method's first
    // parameter (None for a function).
    void add(nb::handle func, nb::handle base_name, nb::handle receiver) {
        FunctionRegistry& registry = nb::cast<FunctionRegistry&>(functions_);
        nb::list registered = registry.variants_of(base_name);
        if (nb::len(registered) > 0 || registry.get_template(base_name)) {
            // The driver refuses another function under a taken name.
            if (nb::len(registered) > 0 &&
                !registry.get(FunctionRegistry::Column::function_object, registered[0]).is(func)) {
                give_up_note_check();
            }
            return;
        }
        ExtractedFunction definition = extract_own_definition(func);
        std::optional<ExtractedSignature> extracted =
            signature_without_running(func, dataclasses_, definition.func_ast, receiver);
        if (!extracted) give_up_note_check();
        nb::dict signature = extracted->signature;
        nb::object inputs = required(signature, keys::inputs);
        std::vector<nb::list> variants{nb::list(inputs)};
        bool has_union = false;
        for (nb::handle input : inputs) has_union = has_union || is_union(input);
        if (has_union) {
            registry.register_template(base_name, signature);
            variants = variant_inputs(inputs);
        }
        const std::size_t receivers = receiver.is_none() ? 0 : 1;
        nb::object filename =
            definition.filename ? nb::object(host_text(*definition.filename)) : nb::none();
        for (const nb::list& chosen : variants) {
            nb::dict variant = has_union ? nb::dict(signature) : signature;
            if (has_union) set(variant, keys::inputs, chosen);
            nb::list mangled_inputs;
            for (std::size_t i = receivers; i < nb::len(chosen); ++i)
                mangled_inputs.append(chosen[i]);
            const std::string name = mangle(text_of(base_name), mangled_inputs);
            registry.add_function(host_text(name), func, definition.func_ast,
                                  definition.source_lines, filename, variant,
                                  extracted->parameter_names);
        }
    }

    const nb::object& dataclasses() const { return dataclasses_; }

private:
    nb::object functions_;
    nb::object dataclasses_;
};

}  // namespace

NoteCheckCallbacks note_check_callbacks(const ControlFlowContext& ctx) {
    auto registrar = std::make_shared<Registrar>(ctx.function_signatures, ctx.dataclass_registry);
    nb::object add_function = nb::cpp_function(
        [registrar](nb::handle func, nb::handle qualified_name) {
            registrar->add(func, qualified_name, nb::none());
        },
        nb::arg("func"), nb::arg("qualified_name"));
    nb::object add_method =
        nb::cpp_function([registrar](nb::handle class_name, nb::handle cls, nb::handle method_name,
                                     nb::handle method) {
            nb::object base_name = nb::str("{}.{}").format(class_name, method_name);
            if (is_static_or_class_method(cls, text_of(method_name).c_str())) {
                registrar->add(method, base_name, nb::none());
                return;
            }
            nb::object receiver =
                registrar->dataclasses().attr(members::make_object_type)(cls, 0, false);
            registrar->add(method, base_name, receiver);
        });
    auto resolver = std::make_shared<SymbolResolver>(
        ctx.function_signatures, ctx.dataclass_registry, add_function, add_method);
    nb::object function = ctx.func_obj;
    nb::object resolve_symbol = nb::cpp_function([resolver, function](nb::handle name) {
        // As the driver resolves it: a method named through the canonical
        // name of one of the program's classes is that class's, looked up
        // in its module, whatever the calling module binds the name to.
        const std::string symbol = text_of(name);
        nb::object reference = function;
        if (const std::size_t dot = symbol.rfind('.'); dot != std::string::npos && dot > 0) {
            nb::str class_name(symbol.data(), dot);
            nb::object classes = resolver->dataclass_registry;
            nb::object known = classes.attr(members::_class_name_to_index);
            const int held = PySequence_Contains(known.ptr(), class_name.ptr());
            if (held < 0) throw nb::python_error();
            if (held == 1) {
                nb::object owner = classes.attr(members::_resolve_name_to_type)(class_name);
                if (!owner.is_none()) reference = owner;
            }
        }
        return resolver->resolve_symbol(symbol, reference);
    });
    nb::object register_function = nb::cpp_function(
        [registrar](nb::handle func, nb::handle name) { registrar->add(func, name, nb::none()); });
    // A caller that resolves nothing, or registers no generated function,
    // gets a check that does not either.
    return {ctx.resolve_symbol.is_none() ? nb::none() : std::move(resolve_symbol),
            ctx.register_function.is_none() ? nb::none() : std::move(register_function)};
}

}  // namespace tarnivex::interpreter
