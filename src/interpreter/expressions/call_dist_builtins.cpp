// Distribution factories, samplers and producer methods.
#include "interpreter/expressions/call_dist_builtins.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

using type_names::Float;
using type_names::Int;

// Turns calls on the distribution class into kernel calls or refuses them with an explanation. A
// factory or sampler call is looked up by kernel name in the parameter rows, which give the types
// its scalars are coerced to, and the bound temporaries then go into one built-in instruction. A
// producer method on a value takes a separate path that starts from an already compiled receiver,
// and the two refusal functions cover the other methods. Factory rows hold spans into these small
// arrays, so the arrays need static storage.
constexpr std::array<std::string_view, 1> kInt = {Int};
constexpr std::array<std::string_view, 1> kFloat = {Float};
constexpr std::array<std::string_view, 2> kIntFloat = {Int, Float};
constexpr std::array<std::string_view, 2> kFloatFloat = {Float, Float};

// The factory `negative_binomial` takes a real number of successes; its
// sampler takes an integer one.
constexpr std::array<DistKernelParams, 7> kScalarFactoryParams = {{
    {"constant", kInt},
    {"poisson", kFloat},
    {"geometric", kFloat},
    {"geometric_from_prob", kFloat},
    {"binomial", kIntFloat},
    {"negative_binomial", kFloatFloat},
    {"from_moments", kFloatFloat},
}};

// Only the scalars are listed. The generator that follows them is added by bind_sampler_arguments,
// so `binomial_sample` with its two entries takes three arguments in a call.
constexpr std::array<DistKernelParams, 6> kSamplerParams = {{
    {"poisson_sample", kFloat},
    {"geometric_sample", kFloat},
    {"geometric_from_prob_sample", kFloat},
    {"binomial_sample", kIntFloat},
    {"negative_binomial_sample", kIntFloat},
    {"from_moments_sample", kFloatFloat},
}};

// bind_sampler_arguments decides through is_scalar_generator, so that test and this list have to
// agree when a generator type is added.
constexpr std::array<std::string_view, 2> kGeneratorInstanceTypes = {type_names::Generator,
                                                                     type_names::NativeGenerator};

// Each producer method with the number of arguments it takes after the receiver.
constexpr std::array<std::pair<std::string_view, std::size_t>, 4> kProducerMethods = {{
    {"add", 1},
    {"mix", 2},
    {"take_maximum_with", 1},
    {"invert", 0},
}};
// Derived from the table above at compile time, so a producer added there also reaches the
// membership test, the public list and the wording of the refusals.
constexpr auto kProducerMethodNames = [] {
    std::array<std::string_view, kProducerMethods.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kProducerMethods[i].first;
    return names;
}();

// A linear scan for an exact match: `poisson` does not find `poisson_sample`. The pointer returned
// refers into `rows` and is null when no row matches, so the table must outlive it, as the static
// tables here do.
const DistKernelParams* find_kernel(std::span<const DistKernelParams> rows,
                                    std::string_view kernel) {
    auto row = std::ranges::find(rows, kernel, &DistKernelParams::kernel);
    return row == rows.end() ? nullptr : &*row;
}

// The modelling package's distribution class, looked up once.
nb::handle discrete_dist() {
    // The static is initialised on the first call, so the lookup waits until a distribution is
    // first asked about. If it throws, the static stays uninitialised and the next call tries
    // again.
    static nb::handle cls =
        process_lifetime_attr("tarnivex.modelling.discrete_dist", "DiscreteDist");
    return cls;
}

// Whether values of `instance_type` are distributions: the class is
// registered in this program under that name.
bool is_distribution_type(std::string_view instance_type, nb::handle registry) {
    nb::handle cls = discrete_dist();
    // The order matters: the registry is asked for the canonical name only once it has confirmed
    // that it knows the class.
    return truth_of(registry.attr(members::has_class_by_type)(cls)) &&
           text_of(registry.attr(members::get_canonical_name)(cls)) == instance_type;
}

// The type of a distribution value of the program, the class registered.
nb::object distribution_type(nb::handle registry, nb::handle cls) {
    return registry.attr(members::make_object_type)(cls, 0, false);
}

// Whether `attribute` is one of the distribution class's own (defined there,
// or in a class it derives from), not one of a subclass of the user's.
bool is_dist_class_attribute(const ClassAttribute& attribute) {
    // The test runs from the distribution class up to the owner. A method defined on the
    // distribution class or on one of its bases passes, while one that a subclass defines itself
    // fails, because the distribution class does not derive from that subclass.
    return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(discrete_dist().ptr()),
                            reinterpret_cast<PyTypeObject*>(attribute.owner.ptr()));
}

// Whether `cls` is a proper subclass of the distribution class that has the
// method `method_name` from it.
bool is_dist_subclass_method(nb::handle cls, const char* method_name) {
    nb::handle dist = discrete_dist();
    // The type check has to come first, since the receiver's class may be None and the casts below
    // are valid only for type objects. The distribution class itself is excluded because its
    // methods get a different message.
    if (!PyType_Check(cls.ptr()) || cls.is(dist) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                          reinterpret_cast<PyTypeObject*>(dist.ptr()))) {
        return false;
    }
    // A name that the class does not have at all gives false, so it is not reported as inherited.
    std::optional<ClassAttribute> attribute = find_class_attribute(cls, method_name);
    return attribute && is_dist_class_attribute(*attribute);
}

// "add, mix, take_maximum_with and invert".
std::string producer_list() {
    std::string producers;
    for (std::size_t i = 0; i < kProducerMethodNames.size(); ++i) {
        // With four names, indexes 1 and 2 are preceded by a comma and index 3 by " and ", since 3
        // + 1 equals the count. Index 0 gets no separator, so a list of one name would read
        // correctly too.
        if (i != 0) producers += i + 1 == kProducerMethodNames.size() ? " and " : ", ";
        producers += kProducerMethodNames[i];
    }
    return producers;
}

// For a method that belongs to the distribution class itself but is no producer, whether it is
// called on a value or through the class.
std::string other_dist_method_message(std::string_view method_name, std::string_view class_name) {
    return std::format(
        "Method '{}' of {} cannot be called in compiled code: the methods of a distribution are "
        "{} (and its fields probs and offset can be read)",
        method_name, class_name, producer_list());
}

// For a method that a subclass only inherits. The text applies to producers as well, which is why
// it points to values of the distribution class rather than to another method of the subclass.
std::string inherited_dist_method_message(std::string_view method_name,
                                          std::string_view class_name) {
    const std::string dist_name = text_of(discrete_dist().attr("__name__"));
    return std::format(
        "Method '{0}' of {1} cannot be called in compiled code: {1} has it from the distribution "
        "class {2}, and compiled code calls the methods of a distribution only on {2} itself: its "
        "factories and samplers through the class, and {3} on a {2} value (whose fields probs and "
        "offset can be read)",
        method_name, class_name, dist_name, producer_list());
}

// The note on a refused method of a distribution: the ways to draw a value
// that compile, through the distribution class (`dist_name`, the class's own
// name when empty).
std::string dist_draw_note(std::string_view dist_name = {}) {
    // Callers that refuse a method of a subclass pass no name, so the suggested samplers are
    // spelled on the distribution class, the one place where they compile.
    const std::string name =
        dist_name.empty() ? text_of(discrete_dist().attr("__name__")) : std::string(dist_name);
    return std::format(
        "To draw a value, call a sampler of the class with the family's parameters and a random "
        "generator, such as {0}.poisson_sample(mean, rng) or {0}.binomial_sample(n, p, rng); or "
        "draw from a distribution d with a generator's choice: d.offset + rng.choice(len(d.probs), "
        "p=d.probs).",
        name);
}

// The parameter names of a host function, in order.
nb::tuple parameter_names_of(nb::handle function) {
    // A callable without a code object, such as one implemented in C, gives an empty tuple instead
    // of an error.
    nb::object code = nb::getattr(function, "__code__", nb::none());
    if (code.is_none()) return nb::tuple();
    // `co_varnames` lists the parameters first and the other locals after them, and `co_argcount`
    // counts only the positional parameters. For `def f(self, other)` with a local `n`, the count
    // is 2 and the slice of (self, other, n) is (self, other).
    const auto count = static_cast<Py_ssize_t>(integer_of(code.attr("co_argcount")));
    nb::object names = code.attr("co_varnames");
    PyObject* leading = PySequence_GetSlice(names.ptr(), 0, count);
    // A null result means that a Python error is already set, and this exception carries it on.
    if (leading == nullptr) throw nb::python_error();
    // The slice is a new reference, so it is taken over without another increment. Slicing a tuple
    // yields a tuple, which makes the typed steal valid.
    return nb::steal<nb::tuple>(leading);
}

// Gives the rows' type names as the type records that bind_builtin_arguments takes, one for each
// parameter and in the same order.
nb::list scalar_types(std::span<const std::string_view> runtime_types) {
    nb::list types;
    for (std::string_view runtime_type : runtime_types) types.append(make_type_info(runtime_type));
    return types;
}

// The first temporary of a compiled argument. An argument that yields no
// value at all is refused with the value-count wording, naming `context`.
std::int64_t first_temp(const TempList& temps, nb::handle arg_node, std::string_view context,
                        const SourceContext& where) {
    if (temps.empty()) raise_located_error(where, arg_node, make_value_count_error(context, 1, 0));
    return temps.front();
}

// A temporary with no recorded type gives an empty dict. The lookups that follow then fall back to
// their defaults, so the array and distribution checks refuse such a value with their usual
// message.
nb::object type_of(std::int64_t temp, const ControlFlowContext& ctx) {
    return ctx.temp_type(temp).value_or(nb::dict());
}

// Compiles one argument and brings it to the scalar type wanted. Callers must pass on the
// temporary returned here, not the one the expression first produced, because the conversion step
// decides which one holds the value. `context` names the argument in both possible errors.
std::int64_t compile_coerced(nb::handle arg_node, std::string_view runtime_type,
                             std::string_view context, const CompileExpr& compile_expr,
                             ControlFlowContext& ctx, const SourceContext& where) {
    std::int64_t temp = first_temp(compile_expr(arg_node), arg_node, context, where);
    return handle_typemismatch_if_needed(temp, make_type_info(runtime_type), ctx, arg_node,
                                         context);
}

}  // namespace

// The four accessors return views of the static tables, so nothing is copied and the spans remain
// valid for the life of the program.
std::span<const DistKernelParams> scalar_factory_params() { return kScalarFactoryParams; }
std::span<const DistKernelParams> sampler_params() { return kSamplerParams; }
std::span<const std::string_view> generator_instance_types() { return kGeneratorInstanceTypes; }
std::span<const std::string_view> dist_producer_methods() { return kProducerMethodNames; }

bool is_dist_producer_method(std::string_view method_name) {
    return std::ranges::find(kProducerMethodNames, method_name) != kProducerMethodNames.end();
}

// Picks the binder and the result type from the kernel name. The moment fit and the samplers
// return early with scalar results, and what remains must be a factory, whose result needs the
// class registered.
TempList compile_dist_factory_call(nb::handle node, std::string_view qualified_name,
                                   const BuiltinCompilerArgs& args) {
    nb::handle cls = discrete_dist();
    // For "dist.poisson" the point is at index 4, so the kernel is the text from index 5,
    // "poisson". A name without a point would be kept whole, because npos + 1 wraps to 0.
    const std::string_view kernel = qualified_name.substr(qualified_name.find('.') + 1);
    // This kernel is in neither table: it takes one Float and returns a Float, not a distribution,
    // so it is handled before the lookups and without touching the registry.
    if (kernel == "least_variance_for_moment_fit") {
        TempList bound = bind_builtin_arguments(scalar_types(kFloat), node, args.compile_expr,
                                                args.ctx, args.where, qualified_name);
        return generate_call_bi_instruction(qualified_name, host_types({make_type_info(Float)}),
                                            host_temps({bound.front()}), args);
    }
    // A draw is an Int, so a program that only samples never needs the distribution class
    // registered on this path.
    if (const DistKernelParams* sampler = find_kernel(kSamplerParams, kernel)) {
        TempList bound = bind_sampler_arguments(sampler->params, node, args.compile_expr, args.ctx,
                                                args.where, qualified_name);
        return generate_call_bi_instruction(qualified_name, host_types({make_type_info(Int)}),
                                            host_temps(bound), args);
    }

    // The class is registered before any argument is compiled, so even a
    // call refused for its arguments leaves it registered.
    nb::handle registry = args.ctx.dataclass_registry;
    // The guard keeps a second factory call from adding the class again.
    if (!truth_of(registry.attr(members::has_class_by_type)(cls))) {
        nb::list roots;
        roots.append(cls);
        registry.attr(members::add_dataclasses)(roots);
    }
    // Built only after the registration above, since distribution_type expects the registry to
    // know the class.
    nb::object result_type = distribution_type(registry, cls);
    TempList bound;
    // `custom` has no row among the scalar factories because its first argument is an array, so it
    // needs a binder of its own.
    if (kernel == "custom") {
        bound =
            bind_custom_arguments(node, args.compile_expr, args.ctx, args.where, qualified_name);
    } else if (const DistKernelParams* factory = find_kernel(kScalarFactoryParams, kernel)) {
        bound = bind_builtin_arguments(scalar_types(factory->params), node, args.compile_expr,
                                       args.ctx, args.where, qualified_name);
    } else {
        // Reached only when a name was routed here without a matching row, which is a mismatch
        // between tables and not a mistake in the user's program. That is why it is raised as an
        // internal error.
        raise_internal_error(std::format("no distribution kernel for '{}'", qualified_name));
    }
    return generate_call_bi_instruction(qualified_name, host_types({result_type}),
                                        host_temps(bound), args);
}

// Checks the shape of the call before compiling anything, so a call with keywords or a wrong count
// is refused before any argument is compiled.
TempList bind_sampler_arguments(std::span<const std::string_view> scalar_params, nb::handle node,
                                const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                const SourceContext& where, std::string_view qualified_name) {
    CallArguments arguments =
        parse_call_arguments(node, where, [&] { return builtin_target_name(qualified_name); });
    if (nb::len(arguments.keyword_nodes) != 0) {
        raise_located_error(where, node,
                            std::format("'{}' does not support keyword arguments in compiled code",
                                        qualified_name));
    }
    // The extra one is the generator: `poisson_sample` has one scalar and expects 2 arguments,
    // `from_moments_sample` has two and expects 3.
    const std::size_t expected = scalar_params.size() + 1;
    const std::size_t given = nb::len(arguments.positional_nodes);
    if (given != expected) {
        raise_located_error(where, node,
                            std::format("'{}' expects {} arguments (parameters plus rng), got {}",
                                        qualified_name, expected, given));
    }
    TempList bound;
    // Arguments are compiled from left to right, which keeps their side effects in the order plain
    // Python gives them. The messages count from 1, so index 0 is reported as argument 1.
    for (std::size_t i = 0; i < scalar_params.size(); ++i) {
        bound.push_back(compile_coerced(arguments.positional_nodes[i], scalar_params[i],
                                        std::format("argument {} to '{}'", i + 1, qualified_name),
                                        compile_expr, ctx, where));
    }
    // The count check above guarantees that this index exists and is the last one.
    nb::object rng_node = arguments.positional_nodes[scalar_params.size()];
    std::int64_t rng =
        first_temp(compile_expr(rng_node), rng_node,
                   std::format("argument {} to '{}'", expected, qualified_name), where);
    nb::object rng_type = type_of(rng, ctx);
    // The generator's type is known only after its expression has been compiled, so this check
    // cannot move up beside the count check. It is tested and not coerced.
    if (!is_scalar_generator(rng_type)) {
        raise_located_error(where, rng_node,
                            std::format("'{}' expects a random generator as last argument "
                                        "(np.random.default_rng(...) or "
                                        "tarnivex.default_rng(...)), got {}",
                                        qualified_name, format_type_info(rng_type)));
    }
    bound.push_back(rng);
    return bound;
}

TempList bind_custom_arguments(nb::handle node, const CompileExpr& compile_expr,
                               ControlFlowContext& ctx, const SourceContext& where,
                               std::string_view qualified_name) {
    CallArguments arguments =
        parse_call_arguments(node, where, [&] { return builtin_target_name(qualified_name); });
    if (nb::len(arguments.keyword_nodes) != 0) {
        raise_located_error(where, node,
                            "DiscreteDist.custom does not support keyword arguments in compiled "
                            "code (pass offset positionally)");
    }
    // Both forms are told apart by count alone, since keywords have already been refused: one
    // argument is the array, two are the array and its offset.
    const std::size_t given = nb::len(arguments.positional_nodes);
    if (given != 1 && given != 2) {
        raise_located_error(
            where, node,
            std::format("DiscreteDist.custom expects 1 or 2 arguments, got {}", given));
    }
    nb::object probs_node = arguments.positional_nodes[0];
    std::int64_t probs = first_temp(compile_expr(probs_node), probs_node,
                                    std::format("argument 1 to '{}'", qualified_name), where);
    nb::object probs_type = type_of(probs, ctx);
    // Missing fields are read differently: an absent list level counts as 0 and an absent rank as
    // 1, so both pass, while an absent dtype reads as empty and is refused. A float32 vector is
    // refused too, as no conversion is attempted.
    const bool is_float64_vector =
        optional_str(probs_type, keys::eo_runtime_type, "") == type_names::Object &&
        optional_str(probs_type, keys::instance_type, "") == type_names::NDArray &&
        optional_int(probs_type, keys::list_level, 0) == 0 &&
        optional_int(probs_type, keys::ndarray_rank, 1) == 1 &&
        optional_str(probs_type, keys::ndarray_dtype, "") == "float64";
    if (!is_float64_vector) {
        raise_located_error(
            where, probs_node,
            std::format("DiscreteDist.custom expects a rank-1 float64 ndarray as first argument, "
                        "got {}",
                        format_type_info(probs_type)));
    }
    std::int64_t offset;
    if (given == 2) {
        // Compiled after the array, in the order written, and coerced to Int like the scalar
        // parameters of the factories.
        offset = compile_coerced(arguments.positional_nodes[1], Int,
                                 std::format("argument 2 to '{}'", qualified_name), compile_expr,
                                 ctx, where);
    } else {
        // The default offset, loaded as an Int constant at the call.
        offset = compile_expr(located_constant(nb::int_(0), node)).front();
    }
    // This order is the operand order of the kernel call, whichever way the offset was obtained.
    return {probs, offset};
}

std::optional<TempList> try_compile_dist_producer_method_call(
    nb::handle node, std::string_view instance_type, std::string_view method_name,
    std::int64_t obj_temp, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::handle cls = discrete_dist();
    nb::handle registry = ctx.dataclass_registry;
    // Both early returns come before any argument is compiled, so the caller can still compile the
    // call as an ordinary method without evaluating arguments twice.
    if (!is_distribution_type(instance_type, registry)) return std::nullopt;
    auto method = std::ranges::find(kProducerMethods, method_name,
                                    &std::pair<std::string_view, std::size_t>::first);
    if (method == kProducerMethods.end()) return std::nullopt;

    const SourceContext where = ctx.source_context();
    // A receiver without a recorded type counts as one that cannot be None here.
    if (optional_bool(type_of(obj_temp, ctx), keys::eo_can_be_none, false)) {
        // A possibly-None receiver of these two is compiled as the class's
        // own method, which handles None as plain Python does.
        if (method_name == "take_maximum_with" || method_name == "invert") return std::nullopt;
        ctx.refuse_at(node, std::format("DiscreteDist.{} requires a receiver that cannot be None "
                                        "(Optional[DiscreteDist] receivers are not supported)",
                                        method_name));
    }
    nb::list positional(node.attr(ast_fields::args));
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        ctx.refuse_at(
            node, std::format("DiscreteDist.{} does not support keyword arguments in compiled code",
                              method_name));
    }
    // The receiver is not counted, so `mix` needs 2 and `invert` 0. The branches below index
    // `positional` without further checks and rely on this one.
    if (nb::len(positional) != method->second) {
        ctx.refuse_at(node, std::format("DiscreteDist.{} expects {} argument(s), got {}",
                                        method_name, method->second, nb::len(positional)));
    }

    // The other distribution, compiled; it must be a non-None object of the
    // receiver's class and is passed unconverted.
    auto compile_distribution = [&](nb::handle arg_node) {
        return first_temp(compile_expr(arg_node), arg_node,
                          std::format("argument 1 to 'DiscreteDist.{}'", method_name), where);
    };
    // Kept apart from compile_distribution so that `mix` can compile its second argument between
    // the two steps. A list of distributions is refused through its list level, and a value with
    // no recorded type through its empty runtime type.
    auto check_distribution = [&](std::int64_t temp, nb::handle arg_node) {
        nb::object type = type_of(temp, ctx);
        const bool accepted = optional_str(type, keys::eo_runtime_type, "") == type_names::Object &&
                              optional_str(type, keys::instance_type, "") == instance_type &&
                              optional_int(type, keys::list_level, 0) == 0 &&
                              !optional_bool(type, keys::eo_can_be_none, false);
        if (!accepted) {
            ctx.refuse_at(arg_node, std::format("DiscreteDist.{} expects a (non-None) DiscreteDist "
                                                "argument, got {}",
                                                method_name, format_type_info(type)));
        }
        return temp;
    };

    // The receiver is always the first operand. `invert` has no branch below, so its kernel gets
    // the receiver alone.
    nb::list operands;
    operands.append(obj_temp);
    if (method_name == "add") {
        operands.append(check_distribution(compile_distribution(positional[0]), positional[0]));
    } else if (method_name == "mix") {
        // Both arguments are evaluated in the order written, as plain Python
        // evaluates them (either may draw from a shared generator); the
        // probability's conversion is checked before the distribution's type.
        std::int64_t other = compile_distribution(positional[0]);
        std::int64_t probability = compile_coerced(
            positional[1], Float, "argument 2 to 'DiscreteDist.mix'", compile_expr, ctx, where);
        operands.append(check_distribution(other, positional[0]));
        operands.append(probability);
    } else if (method_name == "take_maximum_with") {
        operands.append(compile_coerced(positional[0], Int,
                                        "argument 1 to 'DiscreteDist.take_maximum_with'",
                                        compile_expr, ctx, where));
    }
    // The result type is built afresh from the registered class, not copied from the receiver's
    // type record.
    return temps_of(generate_call_bi_instruction(std::format("dist.{}", method_name),
                                                 host_types({distribution_type(registry, cls)}),
                                                 operands, ctx));
}

void refuse_other_dist_method_call(nb::handle node, std::string_view instance_type,
                                   nb::handle receiver_class, std::string_view method_name,
                                   const ControlFlowContext& ctx) {
    // An owned copy, because a string_view need not end in a null character and the class lookup
    // takes a C string.
    const std::string method(method_name);
    // This test must precede the next one: a producer such as `add` that a subclass inherits has
    // to be refused, and the producer check below would let it through by name alone.
    if (is_dist_subclass_method(receiver_class, method.c_str())) {
        ctx.refuse_at(node, inherited_dist_method_message(method_name, instance_type),
                      dist_draw_note());
    }
    // A producer on a real distribution is left to the caller, as is any receiver of another
    // class.
    if (is_dist_producer_method(method_name) ||
        !is_distribution_type(instance_type, ctx.dataclass_registry)) {
        return;
    }
    ctx.refuse_at(node, other_dist_method_message(method_name, instance_type),
                  dist_draw_note(instance_type));
}

void refuse_dist_method_through_class(nb::handle node, std::string_view qualified_name,
                                      const BuiltinCompilerArgs& args) {
    // The last point splits off the method, so "models.Shifted.pmf" gives the path
    // "models.Shifted" and the method "pmf".
    const std::size_t split = qualified_name.rfind('.');
    const std::string method(qualified_name.substr(split + 1));
    nb::object owner = try_resolve_name_to_object(qualified_name.substr(0, split), args.ctx);
    // A path that denotes something other than a class, such as a module, has no methods to
    // refuse.
    if (!PyType_Check(owner.ptr())) return;
    std::optional<ClassAttribute> attribute = find_class_attribute(owner, method.c_str());
    if (!attribute || !is_dist_class_attribute(*attribute)) return;
    const std::string class_name = text_of(owner.attr("__name__"));
    // Subclasses come first, so that `Shifted.add` is explained as an inherited method and not as
    // a producer called the wrong way.
    if (!owner.is(discrete_dist())) {
        raise_located_error(args.where, node, inherited_dist_method_message(method, class_name),
                            dist_draw_note());
    }
    if (!is_dist_producer_method(method)) {
        raise_located_error(args.where, node, other_dist_method_message(method, class_name),
                            dist_draw_note(class_name));
    }
    // What is left is a producer called through the distribution class itself, which compiles when
    // written on a value. The rewritten call is optional, and without it the message describes the
    // change in words.
    std::optional<std::string> method_call = method_call_on_first_argument(
        node, method, parameter_names_of(nb::getattr(owner, method.c_str())), args.ctx);
    raise_located_error(
        args.where, node,
        std::format("Method '{0}' of {1} cannot be called through the class in compiled code: "
                    "call it on the distribution instead, which plain Python runs alike{2}",
                    method, class_name,
                    method_call ? std::format(": {}.", *method_call)
                                : ", on the call's first argument, with the others."));
}

}  // namespace tarnivex::interpreter
