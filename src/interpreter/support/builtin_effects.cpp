// The table of the native built-ins' effects, and its lookups.
#include "interpreter/support/builtin_effects.hpp"

#include <algorithm>
#include <format>
#include <functional>
#include <unordered_map>
#include <vector>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr BuiltinAccess reads(std::int8_t argument, Access access) {
    return {argument, access, false};
}
constexpr BuiltinAccess writes(std::int8_t argument, Access access) {
    return {argument, access, true};
}
constexpr BuiltinAccess ignores(std::int8_t argument) { return {argument, Access::none, false}; }
constexpr BuiltinRelation same(std::int8_t first, std::int8_t second) {
    return {ValueRelation::Kind::same, first, second};
}
constexpr BuiltinRelation holds_same(std::int8_t first, std::int8_t second) {
    return {ValueRelation::Kind::holds_same, first, second};
}
constexpr BuiltinRelation part(std::int8_t part, std::int8_t whole) {
    return {ValueRelation::Kind::part, part, whole};
}
constexpr BuiltinRelation deep_copy(std::int8_t original, std::int8_t copy) {
    return {ValueRelation::Kind::deep_copy, original, copy};
}

struct Arity {
    std::int8_t min = 0;
    std::int8_t max = 0;
};
constexpr Arity exactly(std::int8_t count) { return {count, count}; }
constexpr Arity any_number(std::int8_t at_least) { return {at_least, -1}; }

constexpr BuiltinEffects entry(std::string_view name, bool family, Arity arity, bool fresh,
                               std::initializer_list<BuiltinAccess> accesses,
                               std::initializer_list<BuiltinRelation> relations) {
    return BuiltinEffects{name, family, arity.min, arity.max, fresh, accesses, relations};
}

// A built-in of that exact name whose result is a value of its own.
constexpr BuiltinEffects makes(std::string_view name, Arity arity,
                               std::initializer_list<BuiltinAccess> accesses) {
    return entry(name, false, arity, true, accesses, {});
}
// A built-in of that exact name whose result, or an argument it overwrites,
// comes from its arguments.
constexpr BuiltinEffects relates(std::string_view name, Arity arity,
                                 std::initializer_list<BuiltinAccess> accesses,
                                 std::initializer_list<BuiltinRelation> relations) {
    return entry(name, false, arity, false, accesses, relations);
}
// A built-in of that exact name whose result is a value of its own (or one
// that nothing reads) and which relates one argument to another.
constexpr BuiltinEffects makes_relating(std::string_view name, Arity arity,
                                        std::initializer_list<BuiltinAccess> accesses,
                                        std::initializer_list<BuiltinRelation> relations) {
    return entry(name, false, arity, true, accesses, relations);
}
// A family of built-ins whose result is a value of its own.
constexpr BuiltinEffects family_makes(std::string_view prefix, Arity arity,
                                      std::initializer_list<BuiltinAccess> accesses) {
    return entry(prefix, true, arity, true, accesses, {});
}
// A family of built-ins whose result comes from their arguments.
constexpr BuiltinEffects family_relates(std::string_view prefix, Arity arity,
                                        std::initializer_list<BuiltinAccess> accesses,
                                        std::initializer_list<BuiltinRelation> relations) {
    return entry(prefix, true, arity, false, accesses, relations);
}

// Built-ins of numbers only: every argument a number, the result a number
// (or the value nothing reads of a built-in without one).
constexpr BuiltinEffects of_numbers(std::string_view name, std::int8_t count) {
    return makes(name, exactly(count), count == 1   ? std::initializer_list<BuiltinAccess>{ignores(0)}
                                       : count == 2 ? std::initializer_list<BuiltinAccess>{ignores(0),
                                                                                           ignores(1)}
                                                    : std::initializer_list<BuiltinAccess>{
                                                          ignores(0), ignores(1), ignores(2)});
}
// A draw from the generator in the last of `count` arguments, after numbers.
constexpr BuiltinEffects sampler(std::string_view name, std::int8_t count) {
    return count == 2 ? makes(name, exactly(2), {ignores(0), writes(1, Access::held)})
                      : makes(name, exactly(3), {ignores(0), ignores(1), writes(2, Access::held)});
}

// The sorts and heaps compare elements as `<` orders them, as deep as they
// must; the in-place ones change their list and hand it back as the result
// that nothing reads.
constexpr BuiltinAccess kOrdersList = reads(0, Access::ordered);
constexpr BuiltinAccess kChangesList = writes(0, Access::held);

inline constexpr auto kTable = std::to_array<BuiltinEffects>({
    // Numbers in, a number out.
    of_numbers("math.sqrt", 1),
    of_numbers("math.exp", 1),
    of_numbers("math.log", 1),
    of_numbers("math.log10", 1),
    of_numbers("math.sin", 1),
    of_numbers("math.cos", 1),
    of_numbers("math.tan", 1),
    of_numbers("math.floor", 1),
    of_numbers("math.ceil", 1),
    of_numbers("math.isfinite", 1),
    of_numbers("math.isnan", 1),
    of_numbers("math.abs_ff", 1),
    of_numbers("math.abs_ii", 1),
    of_numbers("round_fi", 1),
    of_numbers("time.sleep", 1),
    of_numbers("tarnivex.monotonic", 1),
    of_numbers("tarnivex.hash_mix", 2),
    of_numbers("tarnivex.hash_mix_float", 2),
    of_numbers("tarnivex.eq_guard_enter", 1),
    of_numbers("tarnivex.eq_guard_leave", 1),
    makes("combine_seeds", any_number(1), {ignores(kEveryArgument)}),
    family_makes("min_", any_number(2), {ignores(kEveryArgument)}),
    family_makes("max_", any_number(2), {ignores(kEveryArgument)}),
    // An enum member's value.
    of_numbers("value", 1),
    // An array's extent along one axis: its shape, which never changes.
    makes("numpy.shape_get", exactly(2), {ignores(0), ignores(1)}),

    // Deep copies, read as deep as they reach, which share the objects of
    // const classes (an array holds numbers only); the copies into a given
    // value overwrite it as deep.
    relates("clone_list", exactly(1), {reads(0, Access::whole)}, {deep_copy(0, kResult)}),
    relates("clone_obj", exactly(1), {reads(0, Access::whole)}, {deep_copy(0, kResult)}),
    makes("clone_nd", exactly(1), {reads(0, Access::whole)}),
    makes_relating("clone_into_list", exactly(2),
                   {reads(0, Access::whole), writes(1, Access::whole)}, {deep_copy(0, 1)}),
    makes_relating("clone_into_obj", exactly(2),
                   {reads(0, Access::whole), writes(1, Access::whole)}, {deep_copy(0, 1)}),

    // Random generators: made from a seed; a draw or a reseed changes the
    // generator's state.
    of_numbers("tarnivex.default_rng_i", 1),
    family_makes("numpy.random.default_rng_", exactly(1), {ignores(0)}),
    makes("reseed_qv", exactly(2), {writes(0, Access::held), ignores(1)}),
    makes("reseed_np", exactly(2), {writes(0, Access::held), ignores(1)}),
    makes("Generator.random", exactly(1), {writes(0, Access::held)}),
    makes("QVNativeGenerator.random", exactly(1), {writes(0, Access::held)}),
    makes("Generator.uniform", exactly(3), {writes(0, Access::held), ignores(1), ignores(2)}),
    makes("QVNativeGenerator.uniform", exactly(3),
          {writes(0, Access::held), ignores(1), ignores(2)}),
    // `choice` draws an element of `a` (a list, an array, or a count), by
    // the probabilities of `p` when given.
    family_relates("Generator.choice_", {2, 3},
                   {writes(0, Access::held), reads(1, Access::elements), reads(2, Access::elements)},
                   {part(kResult, 1)}),
    family_relates("QVNativeGenerator.choice_", {2, 3},
                   {writes(0, Access::held), reads(1, Access::elements), reads(2, Access::elements)},
                   {part(kResult, 1)}),

    // Distributions: new ones from numbers, from an array of probabilities
    // (copied) or from other distributions; a sample draws from the
    // generator given last.
    of_numbers("dist.constant", 1),
    of_numbers("dist.poisson", 1),
    of_numbers("dist.geometric", 1),
    of_numbers("dist.geometric_from_prob", 1),
    of_numbers("dist.binomial", 2),
    of_numbers("dist.negative_binomial", 2),
    of_numbers("dist.from_moments", 2),
    of_numbers("dist.least_variance_for_moment_fit", 1),
    makes("dist.custom", exactly(2), {reads(0, Access::elements), ignores(1)}),
    sampler("dist.poisson_sample", 2),
    sampler("dist.geometric_sample", 2),
    sampler("dist.geometric_from_prob_sample", 2),
    sampler("dist.binomial_sample", 3),
    sampler("dist.negative_binomial_sample", 3),
    sampler("dist.from_moments_sample", 3),
    makes("dist.add", exactly(2), {reads(0, Access::held), reads(1, Access::held)}),
    makes("dist.mix", exactly(3), {reads(0, Access::held), reads(1, Access::held), ignores(2)}),
    // At or below its least value a distribution is its own maximum: the
    // distribution itself comes back.
    relates("dist.take_maximum_with", exactly(2), {reads(0, Access::held), ignores(1)},
            {same(0, kResult)}),
    makes("dist.invert", exactly(1), {reads(0, Access::held)}),

    // Arrays: made from a shape (and a fill value), from another array's
    // shape, or from nested lists read whole; reductions read the elements.
    family_makes("numpy.zeros_", any_number(1), {ignores(kEveryArgument)}),
    family_makes("numpy.ones_", any_number(1), {ignores(kEveryArgument)}),
    family_makes("numpy.full_", any_number(2), {ignores(kEveryArgument)}),
    family_makes("numpy.zeros_like_", exactly(1), {ignores(0)}),
    family_makes("numpy.ones_like_", exactly(1), {ignores(0)}),
    family_makes("numpy.full_like_", exactly(2), {ignores(0), ignores(1)}),
    family_makes("numpy.array_", exactly(1), {reads(0, Access::whole)}),
    family_makes("numpy.sum_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.mean_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.count_nonzero_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.min_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.max_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.any_", exactly(1), {reads(0, Access::elements)}),
    family_makes("numpy.all_", exactly(1), {reads(0, Access::elements)}),

    // Lists: reductions of flat lists of numbers read the elements; `min`
    // and `max` of a list order them and hand one back; a sorted copy holds
    // the same elements; the sorts and heaps change their list. An element
    // that a heap orders (an object by its leading number fields, a list of
    // numbers) is read no deeper than what it holds.
    family_makes("any_l", exactly(1), {reads(0, Access::held)}),
    family_makes("all_l", exactly(1), {reads(0, Access::held)}),
    family_makes("sum_l", exactly(1), {reads(0, Access::held)}),
    family_relates("min_l", exactly(1), {kOrdersList}, {part(kResult, 0)}),
    family_relates("max_l", exactly(1), {kOrdersList}, {part(kResult, 0)}),
    family_relates("sorted_", exactly(1), {kOrdersList}, {holds_same(0, kResult)}),
    family_relates("sort_", exactly(1), {kOrdersList, kChangesList}, {same(0, kResult)}),
    family_relates("heapify_", exactly(1), {kOrdersList, kChangesList}, {same(0, kResult)}),
    family_relates("heappush_", exactly(2), {kOrdersList, kChangesList, reads(1, Access::held)},
                   {part(1, 0), same(0, kResult)}),
    family_relates("heappop_", exactly(1), {kOrdersList, kChangesList}, {part(kResult, 0)}),
});

// Whether the entry states `argument`: an access or a relation names it.
constexpr bool states(const BuiltinEffects& effects, std::int8_t argument) {
    for (const BuiltinAccess& access : effects.accesses()) {
        if (access.argument == argument || access.argument == kEveryArgument) return true;
    }
    for (const BuiltinRelation& relation : effects.relations()) {
        if (relation.first == argument || relation.second == argument) return true;
    }
    return false;
}
// Every entry states each argument it takes and its result, names no
// argument it does not take, and writes nothing it does not read through.
constexpr bool entry_is_stated(const BuiltinEffects& effects) {
    const bool variadic = effects.max_arguments < 0;
    const std::int8_t count = variadic ? effects.min_arguments : effects.max_arguments;
    if (effects.min_arguments < 1 || (!variadic && effects.min_arguments > effects.max_arguments)) {
        return false;
    }
    for (std::int8_t argument = 0; argument < count; ++argument) {
        if (!states(effects, argument)) return false;
    }
    if (variadic) {
        bool every = false;
        for (const BuiltinAccess& access : effects.accesses()) {
            every = every || access.argument == kEveryArgument;
        }
        if (!every) return false;
    }
    for (const BuiltinAccess& access : effects.accesses()) {
        if (access.argument >= count || access.argument == kResult) return false;
        if (access.access == Access::delegated || access.access == Access::indexed) return false;
        if ((access.access == Access::none || access.access == Access::identity) && access.writes) {
            return false;
        }
    }
    bool result_related = false;
    for (const BuiltinRelation& relation : effects.relations()) {
        for (std::int8_t argument : {relation.first, relation.second}) {
            if (argument >= count || argument == kEveryArgument) return false;
        }
        result_related = result_related || relation.first == kResult || relation.second == kResult;
    }
    return effects.fresh != result_related;
}
constexpr bool every_builtin_states_its_effects() {
    for (const BuiltinEffects& effects : kTable) {
        if (!entry_is_stated(effects)) return false;
    }
    return true;
}
static_assert(every_builtin_states_its_effects());

}  // namespace

std::span<const BuiltinEffects> all_builtin_effects() { return kTable; }

const BuiltinEffects* find_builtin_effects(std::string_view name) {
    // The whole names by name, built once; the families, longest prefix
    // first, so the first that begins a name is the one that names it.
    struct Index {
        std::unordered_map<std::string_view, const BuiltinEffects*> whole;
        std::vector<const BuiltinEffects*> families;
    };
    static const Index index = [] {
        Index built;
        for (const BuiltinEffects& effects : kTable) {
            if (effects.family) {
                built.families.push_back(&effects);
            } else {
                built.whole.emplace(effects.name, &effects);
            }
        }
        std::ranges::stable_sort(built.families, std::greater<>(),
                                 [](const BuiltinEffects* effects) { return effects->name.size(); });
        return built;
    }();
    if (name.starts_with(type_names::ReservedPrefix)) name.remove_prefix(type_names::ReservedPrefix.size());
    if (auto found = index.whole.find(name); found != index.whole.end()) return found->second;
    for (const BuiltinEffects* effects : index.families) {
        if (name.starts_with(effects->name)) return effects;
    }
    return nullptr;
}

const BuiltinEffects& require_builtin_effects(std::string_view name, std::size_t argument_count) {
    const BuiltinEffects* effects = find_builtin_effects(name);
    if (effects == nullptr) {
        raise_internal_error(
            std::format("the built-in '{}' has no entry in the table of built-ins' effects", name));
    }
    if (!effects->takes(argument_count)) {
        raise_internal_error(std::format("the built-in '{}' is emitted with {} arguments, which its "
                                         "entry in the table of built-ins' effects does not take",
                                         name, argument_count));
    }
    return *effects;
}

}  // namespace tarnivex::interpreter
