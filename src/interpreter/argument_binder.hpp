// Argument binding: the one place where the arguments written at a call of a
// user function, a user method or a dataclass constructor meet the callee's
// parameters. Every argument expression is compiled, each parameter is bound
// to a positional argument, a keyword argument or its default, and every
// bound value is brought to the parameter's declared type through value
// coercion. The binder keeps no state: what it makes lives in the context.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/deferred_text.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// One bindable parameter of a call: its name (keywords are matched against
// it), its declared type record and its validated default.
struct ParamSpec {
    std::string name;
    nb::object type_info;
    DefaultValue default_value;
    // The host DefaultValue that `default_value` was read from, handed back
    // to Python as it is; absent for a default made here.
    nb::object default_object = nb::object();
    // Bound by a keyword alone, never by a position (a dataclass field
    // declared keyword-only); such parameters come after the others.
    bool keyword_only = false;
};
using ParamSpecs = std::vector<ParamSpec>;

// Brings the value in a temporary to the expected type and returns the
// temporary to use: (temp, expected type, ctx, error node, context name).
using CoerceValue = std::function<std::int64_t(std::int64_t, nb::handle, ControlFlowContext&,
                                               nb::handle, DeferredText)>;

// The coercion text of the argument bound to parameter `name`, which the
// coercion service reads back to name the parameter in its messages.
std::string argument_context_name(std::string_view name);

// The note on a missing required argument, made from its parameter (empty
// for none): what the caller knows of the parameter that the binder does not
// (whose keyword-only field it is).
using MissingArgumentNote = std::function<std::string(const ParamSpec&)>;

// Compiles one argument expression: its temporaries, or nothing when the
// compiler (a Python callable) answered with something other than a list.
// The dispatcher's `CompileExpr` converts to it.
using CompileArgument = std::function<std::optional<TempList>(nb::handle)>;

// Binds `positional_nodes` (a host list) and `keyword_nodes` (a host dict of
// keyword name to value node, in written order) to `params` and returns one
// temporary per parameter, in parameter order. The positional arguments bind
// the parameters that are not keyword-only, in order. All positional arguments are
// compiled first, then the keywords in written order, then, parameter by
// parameter, defaults are loaded and values coerced. Errors are located at
// `call_node` when it is a true value and bare otherwise; a missing argument
// carries `missing_note`'s note. An empty `cast_value` selects
// `handle_typemismatch_if_needed`.
TempList bind_arguments(const ParamSpecs& params, nb::handle positional_nodes,
                        nb::handle keyword_nodes, const CompileArgument& compile_expr,
                        ControlFlowContext& ctx, const SourceContext& where,
                        const CoerceValue& cast_value = {}, nb::handle call_node = nb::handle(),
                        const MissingArgumentNote& missing_note = {});

// The arguments of a call that give a parameter both by position and by
// name, which plain Python refuses with a TypeError before the call runs.
// The binder reports such a call by the first thing it cannot bind (the
// keyword as unknown, the position's value as the wrong type) and a world
// gate by the argument it refuses; `noted` adds the note that says what is
// wrong to the ValueError of any of them. Made from the arguments as
// written, before a gate takes a `clone(x)` apart.
class ArgumentsGivenTwice {
public:
    ArgumentsGivenTwice(const ParamSpecs& params, nb::handle positional_nodes,
                        nb::handle keyword_nodes);

    // Runs `step`, adding the note to the ValueError it raises.
    template <typename Step>
    decltype(auto) noted(nb::handle call_node, const ControlFlowContext& ctx, Step&& step) const {
        if (twice_.empty()) return step();
        try {
            return step();
        } catch (nb::python_error& error) {
            add_note(error, call_node, ctx);
            throw;
        }
    }

private:
    void add_note(nb::python_error& error, nb::handle call_node,
                  const ControlFlowContext& ctx) const;

    // In the order the keywords are written, as plain Python finds them.
    struct Given {
        std::string name;
        std::size_t position;
        nb::object positional;
        nb::object keyword_value;
    };
    std::vector<Given> twice_;
    // A keyword that no parameter takes, written before the first one given
    // twice; empty where there is none.
    std::string unexpected_;
};

// Emits the load of one default literal (None, an empty list, a bool, an int
// or a float) into a new temporary and records its type: a number as a copy
// of `expected_type_info` when that is a non-empty record. Errors are bare.
std::int64_t load_default(nb::handle default_value, nb::handle expected_type_info,
                          ControlFlowContext& ctx, nb::handle error_node);

}  // namespace tarnivex::interpreter
