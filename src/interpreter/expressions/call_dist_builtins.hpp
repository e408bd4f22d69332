// Discrete distributions in compiled code: the factory class methods of the
// modelling package's `DiscreteDist` (`poisson`, `binomial`, `custom`, ...),
// its one-shot samplers (`poisson_sample(mean, rng)`, ...), its
// `least_variance_for_moment_fit`, and the producer methods `add`, `mix`,
// `take_maximum_with` and `invert` of a distribution value. Each call becomes
// one CALL_BI of the engine kernel "QV!dist.<kernel>" that the class method
// runs under plain Python; only argument types are checked here, values are
// the kernels' business. The distribution class is registered with the
// program's dataclass registry when the first factory is compiled, so that
// its values have an object type.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct BuiltinCompilerArgs;
struct SourceContext;

// A kernel of the engine's distribution library and the runtime types of its
// scalar parameters, in order ("Int" or "Float").
struct DistKernelParams {
    std::string_view kernel;
    std::span<const std::string_view> params;
};
// The scalar factories ("constant", "poisson", ..., "from_moments").
std::span<const DistKernelParams> scalar_factory_params();
// The samplers' scalar parameters, which precede their generator.
std::span<const DistKernelParams> sampler_params();
// The instance types accepted as a sampler's generator.
std::span<const std::string_view> generator_instance_types();
// "add", "mix", "take_maximum_with", "invert".
std::span<const std::string_view> dist_producer_methods();
bool is_dist_producer_method(std::string_view method_name);

// A call of a factory, sampler or `least_variance_for_moment_fit`;
// `qualified_name` is "dist." and the kernel's name. Returns the one result
// temporary: a distribution object, an Int draw or a Float.
TempList compile_dist_factory_call(nb::handle node, std::string_view qualified_name,
                                   const BuiltinCompilerArgs& args);

// The arguments of a sampler: its scalars (runtime types `scalar_params`),
// coerced, then its generator, unconverted.
TempList bind_sampler_arguments(std::span<const std::string_view> scalar_params, nb::handle node,
                                const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                const SourceContext& where, std::string_view qualified_name);

// The arguments of `custom(probs, offset=0)`, given by position: the rank-1
// float64 array, unconverted, and the offset as an Int (a constant 0 when
// left out).
TempList bind_custom_arguments(nb::handle node, const CompileExpr& compile_expr,
                               ControlFlowContext& ctx, const SourceContext& where,
                               std::string_view qualified_name);

// A producer method on the compiled receiver `obj_temp`, whose instance type
// is `instance_type`. Nothing, and nothing emitted, when the receiver is no
// distribution (the distribution class is not registered, or another class
// has a method of that name), or for `take_maximum_with` and `invert` on a
// receiver that may be None: the caller compiles those as ordinary methods.
std::optional<TempList> try_compile_dist_producer_method_call(
    nb::handle node, std::string_view instance_type, std::string_view method_name,
    std::int64_t obj_temp, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// Refuses, at the call, any other method of a distribution value
// (`d.sample(rng)`, `d.pmf(k)`, `d.mean()`, ...), and any method that an
// object of a subclass of the distribution class (`receiver_class`, None when
// unknown) has from that class, producers included: the class's own method
// bodies are not compiled code. Returns when the receiver is no distribution,
// `method_name` is a producer method of a distribution value, or the
// subclass defines the method itself.
void refuse_other_dist_method_call(nb::handle node, std::string_view instance_type,
                                   nb::handle receiver_class, std::string_view method_name,
                                   const ControlFlowContext& ctx);

// Refuses, at the call, a method of the distribution class called through a
// class (`DiscreteDist.mean(d)`, `DiscreteDist.add(d, e)`, `Shifted.pmf(d, 2)`
// for a subclass `Shifted`): `qualified_name` is the callee as written, which
// no factory or sampler of the built-in table is. Returns when the path
// before its last point denotes no subclass of the distribution class, or the
// subclass defines the method itself.
void refuse_dist_method_through_class(nb::handle node, std::string_view qualified_name,
                                      const BuiltinCompilerArgs& args);

}  // namespace tarnivex::interpreter
