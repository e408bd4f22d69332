// Identity tests against the copies that a world boundary makes
// (identity_tests.hpp).
#include "interpreter/world_effects/identity_tests.hpp"

#include <algorithm>
#include <array>
#include <format>

#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

namespace {

// The test that an op makes, as the words name it.
std::string test_text(nb::handle instruction) {
    const std::string op = text_of(required(instruction, keys::op));
    if (op == name_of(Op::IS)) return "'is'";
    if (op == name_of(Op::ISNOT)) return "'is not'";
    if (op == name_of(Op::EQ)) return "'=='";
    if (op == name_of(Op::NE)) return "'!='";
    if (op == name_of(Op::LIST_CONTAINS)) return "'in'";
    if (op == name_of(Op::LIST_NOT_CONTAINS)) return "'not in'";
    return std::format("'{}'", op);
}

// An edge of the walk of what each value is: each temporary and each place
// is a node whose values only grow, and an edge carries each value of its
// source to its target once (`carried` of them so far), as its step makes
// it: the same value, a copy that a callee made (`index` its called copy),
// a copy that a crossing made of its argument, or one held by a const
// list's copy (`index` the place's copy edge).
struct ValueEdge {
    enum class Step : std::uint8_t { same, called_copy, crossing, list_copy };
    std::size_t from = 0;
    std::size_t to = 0;
    Step step = Step::same;
    std::size_t index = 0;
    std::size_t carried = 0;
};

}  // namespace

IdentityTests::IdentityTests(const RecordedFunction& function, Places& places,
                             const SummaryOf& summary_of, StateCatalog& catalog,
                             const EffectWording& wording, bool notes_makers)
    : function_(function),
      prepared_(*function.prepared),
      places_(places),
      summary_of_(summary_of),
      catalog_(catalog),
      wording_(wording),
      generated_(is_generated_name(function.where.func_name)),
      notes_makers_(notes_makers) {}

// ---- What each value is to compiled code -------------------------------------------

IdentityTests::Values IdentityTests::place_values(int place) {
    const Values& found = node_values(place_node(place));
    if (!found.empty()) return found;
    return {Held{}};
}

IdentityTests::Values IdentityTests::temp_values(std::int64_t temp) {
    const int place = places_.place_of(temp);
    if (temp < 0 || temp >= prepared_.temp_count || place < 0) return {};
    const Values& values = node_values(temp_node(temp));
    return values.empty() ? place_values(place) : values;
}

IdentityTests::Variant IdentityTests::copy_variant(const CopyMade& made) {
    const auto [found, added] =
        copy_ids_.try_emplace(std::tuple{made.crossing, made.slot, made.list, made.inner},
                              static_cast<int>(copies_made_.size()));
    if (added) copies_made_.push_back(made);
    return Variant{Variant::Kind::copy, found->second};
}

IdentityTests::Variant IdentityTests::join(Variant first, Variant second) {
    // Copies made at one slot of one crossing stay one copy, of what their
    // originals have in common; any two other variants, of which neither
    // is the other, have only what nothing tells apart in common.
    if (first == second) return first;
    if (first.kind == Variant::Kind::copy && second.kind == Variant::Kind::copy) {
        CopyMade made = copies_made_[static_cast<std::size_t>(first.id)];
        const CopyMade other = copies_made_[static_cast<std::size_t>(second.id)];
        if (made.same_slot(other)) {
            made.inner = join(made.inner, other.inner);
            return copy_variant(made);
        }
    }
    return Variant{Variant::Kind::apart};
}

bool IdentityTests::add(std::size_t node, Held held) {
    ValueSet& values = nodes_[node];
    // A value tells apart a bounded number of the objects that plain
    // Python may have there; each further one may be any object of its
    // kind.
    if (held.origin.kind != Origin::Kind::loose && held.origin.id >= 0 &&
        !values.origins.contains(held.origin)) {
        if (values.origins.size() < kOriginsPerValue) {
            values.origins.insert(held.origin);
        } else {
            held.origin = held.origin.kind == Origin::Kind::callers
                              ? Origin{Origin::Kind::callers, -1}
                              : Origin{};
        }
    }
    // Of the copies of one object, a value keeps the first; copies made at
    // one slot of one crossing as one copy of what their originals have in
    // common (they are one object, whatever their originals), a few times
    // ever coarser; and any other two, or past those few, as a copy that
    // nothing tells apart, which tells the object apart from every other
    // value of it as they do. So a value holds a bounded number of copies
    // of each object, each found by its key.
    if (held.variant.kind == Variant::Kind::copy || held.variant.kind == Variant::Kind::apart) {
        auto [copies, fresh] =
            values.copies.try_emplace(held.origin, CopiesOf{held.variant, held.variant});
        CopiesOf& of = copies->second;
        if (of.apart && !fresh) return false;
        if (held.variant.kind == Variant::Kind::apart) {
            of.apart = true;
        } else if (!fresh && held.variant != of.first) {
            const CopyMade& made = copies_made_[static_cast<std::size_t>(held.variant.id)];
            const CopyMade& first = copies_made_[static_cast<std::size_t>(of.first.id)];
            const bool slot = of.first.kind == Variant::Kind::copy && made.same_slot(first);
            if (slot && of.joins < kJoinsPerObject) {
                const Variant joined = join(of.joined, held.variant);
                if (joined == of.joined) return false;
                ++of.joins;
                of.joined = joined;
                held.of_copy = held.of_copy || copy_of_copy(held);
                held.variant = joined;
            } else {
                of.apart = true;
                held.of_copy = held.of_copy || copy_of_copy(held);
                held.variant = Variant{Variant::Kind::apart};
            }
        }
    }
    if (!values.seen.insert(held.key()).second) return false;
    values.list.push_back(held);
    return true;
}

void IdentityTests::mark_loose(int place, const Held& held) {
    // What is read out of a const object is such a value at every part
    // that it holds, at any depth.
    for (int reached : places_.reach(place)) {
        loose_.insert(places_.find(reached));
        add(place_node(reached), held);
    }
}

void IdentityTests::find_variants() {
    const auto temps = static_cast<std::size_t>(prepared_.temp_count);
    const auto node_count = temps + static_cast<std::size_t>(places_.place_count());
    std::vector<CalledCopy> called_copies;
    // The values that the walk starts from, and the copies that the
    // callees made of the function's values.
    nodes_.assign(node_count, {});
    walked_places_ = places_.place_count();
    // The values the callers pass, as they pass them (a world method's
    // too: a caller through a world boundary copies what it passes
    // there, as its own places say).
    for (int place = 0; place < places_.place_count(); ++place) {
        if (places_.find(place) == place && !places_.parameters(place).empty()) {
            callers_places_.push_back(place);
            add(place_node(place),
                Held{Variant{Variant::Kind::passed}, Origin{Origin::Kind::callers, place}});
        }
    }
    // The values made here: each the object that its instruction made.
    for (std::int64_t temp = function_.param_count; temp < prepared_.temp_count; ++temp) {
        if (places_.place_of(temp) >= 0 && prepared_.made_here[static_cast<std::size_t>(temp)]) {
            add(temp_node(temp), Held{Variant{Variant::Kind::original},
                                      Origin{Origin::Kind::made, static_cast<int>(temp)}});
        }
    }
    // A const object is shared by the boundary: what is read out of it
    // is what it was made with, a copy only where compiled code may
    // have made an object of its class from a copy.
    for (const auto& [temp, const_class] : prepared_.out_of_untracked) {
        const int place = places_.place_of(temp);
        if (place < 0) continue;
        mark_loose(place, catalog_.may_hold_copies(const_class)
                              ? Held{Variant{Variant::Kind::apart}, Origin{},
                                     CopyReason{CopyReason::Kind::out_of_untracked, -1, -1}}
                              : Held{});
    }
    // What the callees hand back or store: values read out of const
    // objects, the copies they made (of what, where the callers reach
    // it), and the values they made.
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const CallSite& call = prepared_.calls[site];
        const EffectSummary& callee = summary_of_(call.callee);
        auto places_at = [&](int summary_class) {
            const CallPlaces& at =
                places_.call_places(site, static_cast<std::size_t>(summary_class));
            return at.below ? places_.reach_from(at.places) : at.places;
        };
        const auto at_site = static_cast<int>(site);
        for (const auto& [summary_class, may_be_copy] : callee.out_of_const) {
            for (int place : places_at(summary_class)) {
                mark_loose(place, may_be_copy
                                      ? Held{Variant{Variant::Kind::apart}, Origin{},
                                             CopyReason{CopyReason::Kind::from_call, -1, at_site}}
                                      : Held{});
            }
        }
        const CopyReason made_by{CopyReason::Kind::made_by_call, -1, at_site};
        for (const auto& [copy_class, original_class] : callee.copied_from) {
            // Copies of values of the callee's own, or of the values
            // there, which the walk follows.
            const std::vector<int> originals =
                original_class >= 0 ? places_at(original_class) : std::vector<int>{};
            for (int place : places_at(copy_class)) {
                if (original_class < 0) {
                    add(place_node(place), Held{Variant{Variant::Kind::apart},
                                                Origin{Origin::Kind::callee, at_site}, made_by});
                }
                for (int original : originals) {
                    called_copies.push_back({place, original, made_by});
                }
            }
        }
        // A result that is no value the call is passed may be one that
        // the callee made.
        const PlaceSummary& summary = callee.places;
        std::vector<bool> reached(summary.classes.size(), false);
        std::vector<int> work;
        for (std::int64_t p = 0;
             p < summary.parameter_count && p < static_cast<std::int64_t>(summary.roots.size());
             ++p) {
            if (summary.roots[static_cast<std::size_t>(p)] >= 0) {
                work.push_back(summary.roots[static_cast<std::size_t>(p)]);
            }
        }
        while (!work.empty()) {
            const auto summary_class = static_cast<std::size_t>(work.back());
            work.pop_back();
            if (reached[summary_class]) continue;
            reached[summary_class] = true;
            for (const auto& [key, part] : summary.classes[summary_class].parts) {
                work.push_back(part);
            }
        }
        for (std::size_t r = 0; r < call.results.size(); ++r) {
            const std::size_t root = static_cast<std::size_t>(summary.parameter_count) + r;
            if (root >= summary.roots.size() || summary.roots[root] < 0 ||
                reached[static_cast<std::size_t>(summary.roots[root])]) {
                continue;
            }
            if (const int place = places_.place_of(call.results[r]); place >= 0) {
                add(place_node(place), Held{Variant{}, Origin{Origin::Kind::callee, at_site}});
            }
        }
    }
    walk_variants(called_copies);
    if (notes_makers_) note_const_classes_made_from_copies();
}

void IdentityTests::note_const_classes_made_from_copies() {
    // A const object holds what it was made with, at every depth: where
    // that may be a copy (or what the callers pass, which may be one), what
    // is read out of any object of its class may be one.
    for (const auto& [const_class, temp] : prepared_.const_constructions) {
        if (catalog_.made_from_copies(const_class)) continue;
        const int place = places_.place_of(temp);
        if (place < 0) continue;
        auto copied = [](const Values& values) {
            return std::ranges::any_of(values, [](const Held& held) {
                return held.variant.kind != Variant::Kind::original;
            });
        };
        bool any = copied(node_values(temp_node(temp)));
        for (int reached : places_.reach(place)) {
            if (any) break;
            any = copied(node_values(place_node(reached)));
        }
        if (any) catalog_.note_made_from_copies(const_class);
    }
}

void IdentityTests::walk_variants(const std::vector<CalledCopy>& called_copies) {
    // What each value is follows the value: a value made here is that
    // object, one moved from another is what that one is, one read out of
    // its place (or passed, or handed back) is anything its place holds;
    // and a place holds what each value in it is. A copy that a crossing
    // makes is a copy of each thing its argument may be, and a const
    // list's copy holds copies of what it holds, which nothing tells
    // apart. Each edge carries each value once, so the walk costs its
    // edges times the values that they carry.
    std::vector<ValueEdge> edges;
    std::vector<std::vector<std::size_t>> edges_from(nodes_.size());
    auto connect = [&](std::size_t from, std::size_t to, ValueEdge::Step step, std::size_t index) {
        edges_from[from].push_back(edges.size());
        edges.push_back(ValueEdge{from, to, step, index, 0});
    };
    std::vector<bool> moved(nodes_.size(), false);
    for (const auto& [to, from] : prepared_.moves) {
        if (to < 0 || from < 0 || to >= prepared_.temp_count || from >= prepared_.temp_count)
            continue;
        moved[temp_node(to)] = true;
        connect(temp_node(from), temp_node(to), ValueEdge::Step::same, 0);
    }
    for (std::int64_t temp = 0; temp < prepared_.temp_count; ++temp) {
        const int place = places_.place_of(temp);
        if (place < 0) continue;
        const auto position = static_cast<std::size_t>(temp);
        if (temp < function_.param_count || prepared_.read_out[position] ||
            (!prepared_.made_here[position] && !moved[position])) {
            connect(place_node(place), temp_node(temp), ValueEdge::Step::same, 0);
        }
        connect(temp_node(temp), place_node(place), ValueEdge::Step::same, 0);
    }
    for (std::size_t c = 0; c < called_copies.size(); ++c) {
        connect(place_node(called_copies[c].original), place_node(called_copies[c].copy),
                ValueEdge::Step::called_copy, c);
    }
    const std::vector<Places::Copy>& made = places_.copies_made();
    for (std::size_t e = 0; e < made.size(); ++e) {
        const Places::Copy& edge = made[e];
        connect(temp_node(edge.argument), place_node(edge.copy), ValueEdge::Step::crossing, e);
        const TypeFacts* type = places_.type_of(edge.original);
        if (type != nullptr && !type->list) continue;
        for (int held : places_.reach_from(places_.parts(edge.copy))) {
            connect(place_node(held), place_node(held), ValueEdge::Step::list_copy, e);
        }
    }

    // The value that an edge makes of one that its source holds.
    auto step = [&](const ValueEdge& edge, const Held& of) -> std::optional<Held> {
        switch (edge.step) {
            case ValueEdge::Step::same:
                return of;
            case ValueEdge::Step::called_copy:
                return Held{Variant{Variant::Kind::apart}, of.origin,
                            called_copies[edge.index].reason};
            case ValueEdge::Step::crossing: {
                // A copy of each thing that the argument may be, at the
                // crossing's slot for it.
                const Places::Copy& copy = made[edge.index];
                const TypeFacts* type = places_.type_of(copy.original);
                const bool list = type == nullptr || type->list;
                const CopyReason reason{CopyReason::Kind::crossing, -1, copy.crossing};
                const bool looped =
                    std::ranges::binary_search(prepared_.looped_crossings, copy.crossing);
                Held held{copy_variant(CopyMade{copy.crossing,
                                                list ? std::int64_t{copy.position} : copy.argument,
                                                list, of.variant, looped}),
                          of.origin, reason};
                held.of_copy = of.of_copy;
                return held;
            }
            case ValueEdge::Step::list_copy: {
                const CopyReason reason{CopyReason::Kind::crossing, -1, made[edge.index].crossing};
                if (of.variant.kind == Variant::Kind::apart && of.reason.kind == reason.kind &&
                    of.reason.site == reason.site) {
                    return std::nullopt;
                }
                return Held{Variant{Variant::Kind::apart}, of.origin, reason};
            }
        }
        return std::nullopt;
    };
    std::vector<std::size_t> work;
    std::vector<bool> queued(nodes_.size(), false);
    auto wake = [&](std::size_t node) {
        if (!queued[node]) {
            queued[node] = true;
            work.push_back(node);
        }
    };
    auto settle = [&] {
        while (!work.empty()) {
            const std::size_t node = work.back();
            work.pop_back();
            queued[node] = false;
            for (std::size_t e : edges_from[node]) {
                // The values are read by position: a step may add to the
                // node it reads.
                while (edges[e].carried < nodes_[node].list.size()) {
                    const Held of = nodes_[node].list[edges[e].carried++];
                    if (std::optional<Held> held = step(edges[e], of);
                        held && add(edges[e].to, *held)) {
                        wake(edges[e].to);
                    }
                }
            }
        }
    };
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (!nodes_[node].list.empty()) wake(node);
    }
    settle();
    // A copy of a value that nothing else says of is a copy of an object
    // that plain Python may have anywhere: the argument of a crossing that
    // carries nothing is what its place holds, or that; the original of a
    // callee's copy likewise. Each is added once, and the walk goes on.
    std::vector<bool> defaulted(made.size(), false);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t e = 0; e < made.size(); ++e) {
            const std::size_t argument = temp_node(made[e].argument);
            if (defaulted[e] || !nodes_[argument].list.empty()) continue;
            defaulted[e] = true;
            more = true;
            const std::size_t original = place_node(made[e].original);
            if (nodes_[original].list.empty()) {
                add(argument, Held{});
                wake(argument);
            } else {
                connect(original, place_node(made[e].copy), ValueEdge::Step::crossing, e);
                wake(original);
            }
        }
        for (const CalledCopy& called : called_copies) {
            const std::size_t original = place_node(called.original);
            if (nodes_[original].list.empty()) {
                add(original, Held{});
                wake(original);
                more = true;
            }
        }
        settle();
    }
    // A place that nothing says a value of (the rows of a list that a
    // callee made) holds objects that plain Python may have anywhere: said
    // so, the edges out of it carry that too, so that a const list's copy
    // of such a list holds copies of them.
    for (int place = 0; place < walked_places_; ++place) {
        if (places_.find(place) != place) continue;
        const std::size_t node = place_node(place);
        if (nodes_[node].list.empty() && add(node, Held{})) wake(node);
    }
    settle();
}

std::vector<std::pair<int, bool>> IdentityTests::callers_value(const Held& held) const {
    if (held.origin.kind != Origin::Kind::callers) return {};
    if (held.origin.id >= 0) return {{held.origin.id, held.elements}};
    std::vector<std::pair<int, bool>> all;
    for (int place : callers_places_) all.emplace_back(place, held.elements);
    return all;
}

// ---- The sides of a test -----------------------------------------------------------

IdentityTests::Values IdentityTests::values_at(int place, bool elements) {
    Values found = place_values(place);
    if (!elements) return found;
    // The elements of a list that no place stands for: those of the
    // callers' list are theirs; of any other, plain Python may find them
    // anywhere, and those of a copy are copies too, made one by one.
    for (Held& held : found) {
        if (held.variant.kind == Variant::Kind::passed) {
            held.elements = true;
            continue;
        }
        held.origin = Origin{};
        if (held.variant.kind == Variant::Kind::copy) held.variant = Variant{Variant::Kind::apart};
    }
    return found;
}

IdentityTests::Side IdentityTests::local_side(const IdentityStep::Side& side) {
    Side values;
    const int place = places_.place_of(side.temp);
    if (place < 0) return values;
    if (!side.elements) {
        values.values.emplace_back(place, temp_values(side.temp));
        return values;
    }
    // The elements' place where the function relates one; else the list's
    // own, whose facts its elements share.
    const std::vector<int> parts = places_.parts(place);
    if (parts.empty()) values.values.emplace_back(place, values_at(place, true));
    for (int part : parts) values.values.emplace_back(part, values_at(part, false));
    return values;
}

IdentityTests::Side IdentityTests::call_side(std::size_t site, const IdentitySide& side) {
    Side values;
    values.own = side.own;
    for (const auto& [summary_class, elements] : side.classes) {
        const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
        const std::vector<int> reached = at.below ? places_.reach_from(at.places) : at.places;
        for (int place : reached) {
            const std::vector<int> parts = elements ? places_.parts(place) : std::vector<int>{};
            if (parts.empty()) values.values.emplace_back(place, values_at(place, elements));
            for (int part : parts) values.values.emplace_back(part, values_at(part, false));
        }
    }
    return values;
}

bool IdentityTests::same_object(const Variant& first, const Variant& second,
                                std::optional<std::int32_t> one_run) const {
    if (first.kind != second.kind) return false;
    switch (first.kind) {
        case Variant::Kind::passed:
        case Variant::Kind::original:
            return true;
        case Variant::Kind::copy: {
            // Copies made at one run of one crossing: one object where they
            // are copies of one slot's value, and, for bundles, which the
            // boundary copies with one table, where their originals are
            // one object. A loop may run the crossing again, which makes
            // copies of its own; a callee's test of what its call copied
            // sees one run of the call's crossing.
            const CopyMade& a = copies_made_[static_cast<std::size_t>(first.id)];
            const CopyMade& b = copies_made_[static_cast<std::size_t>(second.id)];
            if (a.crossing != b.crossing || a.list != b.list) return false;
            if (a.looped && one_run != a.crossing) return false;
            if (a.same_slot(b)) return true;
            return !a.list && same_object(a.inner, b.inner, std::nullopt);
        }
        case Variant::Kind::apart:
            return false;
    }
    return false;
}

void IdentityTests::judge_pair(const std::array<std::pair<int, Values>, 2>& values,
                               const Judging& how) {
    for (const Held& a : values[0].second) {
        for (const Held& b : values[1].second) {
            // Plain Python may find the two one object where they are, or
            // are copies of, the same object, or one may be anywhere.
            const bool one = may_be_one(a.origin, b.origin);
            const bool callers =
                a.origin.kind == Origin::Kind::callers && b.origin.kind == Origin::Kind::callers;
            if (how.apart) {
                // The callee compares a value with a copy of the other.
                if (one) return refuse(0, reason_of(values[0].first, a), how);
                if (callers) pass_on(callers_value(a), callers_value(b), true, *how.site);
                continue;
            }
            const std::optional<std::int32_t> one_run =
                how.callee ? std::optional{prepared_.calls[*how.callee].instruction} : std::nullopt;
            const bool same = same_object(a.variant, b.variant, one_run);
            if (same || !one) {
                // The callers' values, or copies of them that one crossing
                // made, or copies that crossings of the function made of
                // values the callers pass apart: the callers judge theirs.
                if (callers) pass_on(callers_value(a), callers_value(b), !same, *how.site);
                continue;
            }
            const bool passed[2] = {a.variant.kind == Variant::Kind::passed,
                                    b.variant.kind == Variant::Kind::passed};
            const bool original[2] = {a.variant.kind == Variant::Kind::original,
                                      b.variant.kind == Variant::Kind::original};
            if ((passed[0] && original[1]) || (original[0] && passed[1])) {
                // A value of the callers' against one read out of a const
                // object: one object only where what they pass is.
                const std::size_t mine = original[0] ? 0 : 1;
                pass_on_own(mine, values[1 - mine].first, *how.site);
                continue;
            }
            // The operand named is the first that may be a copy of a copy
            // (which the other's copy need not be), else the first that
            // may be a copy; its reason is that of its value in this pair
            // where that may be one.
            auto copied = [](const Held& held) {
                return held.variant.kind == Variant::Kind::copy ||
                       held.variant.kind == Variant::Kind::apart;
            };
            std::size_t at = 0;
            const Held* named = nullptr;
            for (bool of_copy : {true, false}) {
                auto fits = [&](const Held& held) {
                    return copied(held) && (!of_copy || held.of_copy || copy_of_copy(held));
                };
                for (std::size_t side = 0; side < 2 && named == nullptr; ++side) {
                    const Held& paired = side == 0 ? a : b;
                    if (fits(paired)) named = &paired;
                    for (const Held& held : values[side].second) {
                        if (named == nullptr && fits(held)) named = &held;
                    }
                    if (named != nullptr) at = side;
                }
            }
            return refuse(at, reason_of(values[at].first, named != nullptr ? *named : a), how);
        }
    }
}

void IdentityTests::judge_own(std::size_t own_at, const std::pair<int, Values>& value,
                              const Judging& how) {
    for (const Held& held : value.second) {
        switch (held.variant.kind) {
            case Variant::Kind::passed:
                for (const auto& [place, elements] : callers_value(held)) {
                    pass_on_own(own_at, place, *how.site);
                }
                break;
            case Variant::Kind::copy:
            case Variant::Kind::apart:
                return refuse(1 - own_at, reason_of(value.first, held), how);
            case Variant::Kind::original:
                break;
        }
    }
}

void IdentityTests::judge(const std::array<Side, 2>& sides, const Judging& how) {
    for (const auto& first : sides[0].values) {
        for (const auto& second : sides[1].values) {
            if (refusal_) return;
            judge_pair({first, second}, how);
        }
    }
    for (std::size_t own_at = 0; own_at < 2; ++own_at) {
        if (!sides[own_at].own) continue;
        for (const auto& value : sides[1 - own_at].values) {
            if (refusal_) return;
            judge_own(own_at, value, how);
        }
    }
}

void IdentityTests::pass_on(std::vector<std::pair<int, bool>> first,
                            std::vector<std::pair<int, bool>> second, bool apart,
                            const IdentitySite& site) {
    if (first.empty() || second.empty()) return;
    Passed test;
    test.sides[0] = std::move(first);
    test.sides[1] = std::move(second);
    test.apart = apart;
    test.site = site;
    passed_.push_back(std::move(test));
}

void IdentityTests::pass_on_own(std::size_t own_at, int place, const IdentitySite& site) {
    if (place < 0 || places_.parameters(place).empty()) return;
    Passed test;
    test.own[own_at] = true;
    test.sides[1 - own_at].emplace_back(places_.find(place), false);
    test.site = site;
    passed_.push_back(std::move(test));
}

bool IdentityTests::copy_of_copy(const Held& held) const {
    return held.variant.kind == Variant::Kind::copy &&
           copies_made_[static_cast<std::size_t>(held.variant.id)].inner.kind ==
               Variant::Kind::copy;
}

IdentityTests::CopyReason IdentityTests::reason_of(int place, const Held& held) {
    // A copy of a copy is said with the crossing that made it and what it
    // is a copy of: what a world object holds, where one holds the copy it
    // was made of, and whether a loop may make that copy anew.
    if (copy_of_copy(held)) {
        const CopyMade& made = copies_made_[static_cast<std::size_t>(held.variant.id)];
        const CopyMade& inner = copies_made_[static_cast<std::size_t>(made.inner.id)];
        CopyReason reason{CopyReason::Kind::copy_of_copy, -1, made.crossing};
        reason.anew = inner.looped;
        for (const Places::Copy& edge : places_.copies_made()) {
            if (edge.crossing != inner.crossing || reason.key >= 0) continue;
            for (StateKey key : places_.keys(edge.copy)) {
                if (catalog_.is_world_key(key)) {
                    reason.key = key;
                    break;
                }
            }
        }
        return reason;
    }
    // A copy that a world object holds is said to be that object's.
    for (StateKey key : places_.keys(place)) {
        if (catalog_.is_world_key(key)) return CopyReason{CopyReason::Kind::world_state, key};
    }
    return held.reason;
}

// ---- The analysis ------------------------------------------------------------------

std::optional<IdentityRefusal> IdentityTests::check() {
    find_variants();
    for (const IdentityStep& test : prepared_.identity_tests) {
        // A value tested against itself is one object either way.
        if (test.sides[0].temp == test.sides[1].temp &&
            test.sides[0].elements == test.sides[1].elements) {
            continue;
        }
        const IdentitySite site = local_site(test);
        const Judging how{test.instruction, &site, &test, std::nullopt, false};
        judge({local_side(test.sides[0]), local_side(test.sides[1])}, how);
    }
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const CallSite& call = prepared_.calls[site];
        for (const auto& [sides, where] : summary_of_(call.callee).identities) {
            const Judging how{call.instruction, &where, nullptr, site, sides.apart};
            judge({call_side(site, sides[0]), call_side(site, sides[1])}, how);
        }
    }
    return refusal_;
}

void IdentityTests::summarise(const std::map<int, int>& class_of, EffectSummary& summary) {
    auto class_for = [&](int place) -> std::optional<int> {
        auto found = class_of.find(places_.find(place));
        if (found == class_of.end()) return std::nullopt;
        return found->second;
    };
    for (const Passed& test : passed_) {
        IdentitySides sides;
        sides.apart = test.apart;
        for (std::size_t at = 0; at < 2; ++at) {
            sides[at].own = test.own[at];
            for (const auto& [place, elements] : test.sides[at]) {
                if (std::optional<int> summary_class = class_for(place)) {
                    insert_sorted(sides[at].classes, std::pair{*summary_class, elements});
                }
            }
        }
        if ((sides[0].classes.empty() && !sides[0].own) ||
            (sides[1].classes.empty() && !sides[1].own)) {
            continue;
        }
        summary.identities.try_emplace(std::move(sides), test.site);
    }
    // What the callers reach of what is read out of const objects, and of
    // the copies made here or by the callees.
    // The places are the walk's: the summary's bounds may have made some
    // one since.
    auto values_of = [&](int place) -> const Values& {
        return node_values(static_cast<std::size_t>(prepared_.temp_count) +
                           static_cast<std::size_t>(place));
    };
    for (int place : loose_) {
        if (std::optional<int> summary_class = class_for(place)) {
            const bool may_be_copy = std::ranges::any_of(values_of(place), [](const Held& held) {
                return held.variant.kind != Variant::Kind::original;
            });
            insert_sorted(summary.out_of_const, std::pair{*summary_class, may_be_copy});
        }
    }
    for (int place = 0; place < walked_places_; ++place) {
        if (values_of(place).empty()) continue;
        std::optional<int> summary_class = class_for(place);
        if (!summary_class) continue;
        for (const Held& held : values_of(place)) {
            const bool copy = held.variant.kind == Variant::Kind::copy ||
                              held.variant.kind == Variant::Kind::apart;
            if (!copy || held.origin.kind == Origin::Kind::loose) continue;
            if (held.origin.kind != Origin::Kind::callers) {
                insert_sorted(summary.copied_from, std::pair{*summary_class, -1});
                continue;
            }
            for (const auto& [of, elements] : callers_value(held)) {
                std::optional<int> original = class_for(of);
                insert_sorted(summary.copied_from,
                              std::pair{*summary_class, original ? *original : -1});
            }
        }
    }
}

void IdentityTests::refuse(std::size_t at, const CopyReason& reason, const Judging& how) {
    if (refusal_ && refusal_->instruction <= how.instruction) return;
    const IdentitySite& site = *how.site;
    const std::int32_t instruction = how.instruction;
    std::string message;
    const std::string callee_name =
        how.callee ? wording_.callee_name(prepared_.calls[*how.callee].callee) : std::string();
    if (how.local != nullptr) {
        message = std::format(
            "{} may be a copy that a world boundary made: {}, and a world boundary copies "
            "{} as it crosses. {} here would tell the copy apart from the value it was made "
            "from, where plain Python finds one object.",
            capitalised(operand_text(instruction, at)), why(reason), what_crosses(*how.local, at),
            site.test);
    } else if (how.apart) {
        message = std::format(
            "The call of '{}' here passes values to an identity test ({}, line {} of '{}') that "
            "compares one of them, or what it holds, with a copy of the other that a world "
            "boundary made there: it would tell the copy apart from the value it was made from, "
            "where plain Python finds one object.",
            callee_name, site.test, site.line, site.function);
    } else if (site.generated && !is_generated_name(callee_name)) {
        // A user's helper that compares the values: the comparison is
        // its own, not one written here.
        message = std::format(
            "The call of '{}' here passes a value that may be a copy that a world boundary "
            "made ({}) to a comparison that it makes, which compares {}, and would tell the "
            "copy apart from the value it was made from, where plain Python finds one object.",
            callee_name, why(reason), site.test);
    } else if (site.generated) {
        message = std::format(
            "The comparison here compares {}, and a value it compares may be a copy that a "
            "world boundary made: {}. It would tell the copy apart from the value it was made "
            "from, where plain Python finds one object.",
            site.test, why(reason));
    } else if (is_generated_name(callee_name)) {
        // Generated code that calls a class's own __eq__: the comparison
        // that the user wrote.
        message = std::format(
            "The comparison here of {} passes a value that may be a copy that a world boundary "
            "made ({}) to an identity test in their __eq__ ({}, line {} of '{}'), which would "
            "tell the copy apart from the value it was made from, where plain Python finds one "
            "object.",
            compared_objects(*how.callee), why(reason), site.test, site.line, site.function);
    } else {
        message = std::format(
            "The call of '{}' here passes a value that may be a copy that a world boundary "
            "made ({}) to an identity test ({}, line {} of '{}'), which would tell the copy "
            "apart from the value it was made from, where plain Python finds one object.",
            callee_name, why(reason), site.test, site.line, site.function);
    }
    if (how.callee) {
        // A recursion whose answers did not settle is summarised as a
        // whole: say so, as what the test may compare then rests on it.
        const EffectSummary& callee = summary_of_(prepared_.calls[*how.callee].callee);
        if (std::ranges::any_of(callee.places.classes, [](const PlaceSummary::Class& facts) {
                return (facts.merged & kMergedUnsettled) != 0;
            })) {
            message += std::format(
                " The recursion of '{}' does not settle within its bound of sweeps, so its "
                "summary, taken as a whole, does not tell apart the values that it reaches.",
                callee_name);
        }
    }
    auto [words, code] = note(reason, instruction, site, how.local, how.callee);
    refusal_ =
        IdentityRefusal{instruction, {std::move(message), std::move(words)}, std::move(code)};
}

std::string IdentityTests::compared_objects(std::size_t site) const {
    // The objects that the generated equality of the call compares, as the
    // arguments' types name them.
    for (std::int64_t arg : prepared_.calls[site].args) {
        if (arg < 0 || arg >= prepared_.temp_count) continue;
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(arg)];
        if (facts == nullptr || facts->class_name.empty()) continue;
        const std::string simple = facts->class_name.substr(facts->class_name.rfind('.') + 1);
        return facts->list ? std::format("two lists of '{}' objects", simple)
                           : std::format("two '{}' objects", simple);
    }
    return "two objects";
}

// ---- Words -------------------------------------------------------------------------

std::int64_t IdentityTests::line_at(std::int32_t instruction) const {
    return tarnivex::interpreter::line_at(prepared_, instruction);
}

IdentitySite IdentityTests::local_site(const IdentityStep& test) const {
    const nb::handle instruction =
        prepared_.instructions[static_cast<std::size_t>(test.instruction)];
    IdentitySite site;
    site.function = function_.where.func_name;
    site.line = line_at(test.instruction);
    site.test = test_text(instruction);
    site.generated = generated_;
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(test.sides[0].temp)];
    if (facts != nullptr) site.class_name = facts->class_name;
    const std::string op = text_of(required(instruction, keys::op));
    if (op == name_of(Op::LIST_CONTAINS) || op == name_of(Op::LIST_NOT_CONTAINS)) {
        site.compares = IdentitySite::Compares::membership;
    } else if (test.sides[0].elements) {
        site.compares = IdentitySite::Compares::elements;
    } else if (facts != nullptr && facts->list) {
        site.compares = IdentitySite::Compares::lists;
        if (std::optional<nb::object> type =
                find_entry(function_.temp_types, nb::int_(test.sides[0].temp))) {
            site.floats = optional_str(*type, keys::eo_runtime_type, "") == type_names::Float;
        }
    }
    if (generated_) {
        // Generated equality tests the identity of objects of a class that
        // compares by identity; the words name the class.
        const std::string class_name = facts != nullptr ? facts->class_name : "?";
        site.test =
            facts != nullptr && facts->user_eq
                ? std::format(
                      "objects of class '{}' by identity first (plain Python finds an element "
                      "equal to itself before it calls the class's __eq__, which need not find "
                      "a copy of it equal to it)",
                      class_name)
            : facts != nullptr && facts->compares_floats
                ? std::format(
                      "objects of class '{}' by identity first (plain Python "
                      "finds an object equal to itself before it compares its "
                      "fields, so one whose Float field holds NaN equals itself "
                      "but not a copy of itself)",
                      class_name)
                : std::format("objects of class '{}' (declared eq=False) by identity", class_name);
    }
    return site;
}

nb::handle IdentityTests::compared_node(std::int32_t instruction) const {
    // The instruction's node is what the user wrote around the comparison
    // where it is negated with `not`, or an argument of a call (whose node
    // the call of generated equality that makes the comparison takes): the
    // one comparison among its arguments.
    const nb::handle written = prepared_.nodes[static_cast<std::size_t>(instruction)];
    if (!written.is_valid() || written.is_none()) return written;
    auto unwrapped = [](nb::handle node) {
        if (is_ast(node, AstKind::keyword)) node = node.attr(ast_fields::value);
        while (is_ast(node, AstKind::UnaryOp) && is_ast(node.attr(ast_fields::op), AstKind::Not)) {
            node = node.attr(ast_fields::operand);
        }
        return node;
    };
    nb::handle node = unwrapped(written);
    if (is_ast(node, AstKind::Call)) {
        nb::handle found;
        int count = 0;
        auto consider = [&](nb::handle argument) {
            if (nb::handle candidate = unwrapped(argument); is_ast(candidate, AstKind::Compare)) {
                found = candidate;
                ++count;
            }
        };
        for (nb::handle argument : node.attr(ast_fields::args)) consider(argument);
        for (nb::handle keyword : node.attr(ast_fields::keywords)) consider(keyword);
        if (count == 1) node = found;
    }
    return is_ast(node, AstKind::Compare) ? node : written;
}

// The operand of the comparison at `instruction` on side `side`, as the
// user wrote it.
std::string IdentityTests::operand_text(std::int32_t instruction, std::size_t side) const {
    const nb::handle node = compared_node(instruction);
    std::string text = "a value";
    if (node.is_valid() && is_ast(node, AstKind::Compare)) {
        nb::object operand = side == 0 ? node.attr(ast_fields::left)
                                       : nb::object(node.attr(ast_fields::comparators)[0]);
        text = std::format("'{}'", code_of(operand));
    }
    const nb::handle instruction_record =
        prepared_.instructions[static_cast<std::size_t>(instruction)];
    const std::string op = text_of(required(instruction_record, keys::op));
    const bool membership =
        op == name_of(Op::LIST_CONTAINS) || op == name_of(Op::LIST_NOT_CONTAINS);
    return membership && side == 1 ? "each element of " + text : text;
}

std::string IdentityTests::why(const CopyReason& reason) const {
    switch (reason.kind) {
        case CopyReason::Kind::world_state:
            return std::format("it is part of what a @separate_world_class object ('{}') holds",
                               catalog_.name_of(reason.key));
        case CopyReason::Kind::crossing:
            return std::format("it was copied as it crossed into a world on line {}",
                               line_at(reason.site));
        case CopyReason::Kind::copy_of_copy:
            return std::format("it is a copy, made as it crossed into a world on line {}, of {}{}",
                               line_at(reason.site),
                               reason.key >= 0
                                   ? std::format("what a @separate_world_class object ('{}') holds",
                                                 catalog_.name_of(reason.key))
                                   : std::string("a copy that a world boundary made"),
                               reason.anew ? ", which a loop may copy anew in each round" : "");
        case CopyReason::Kind::out_of_untracked:
            return "it is read out of an object of a const class, which may hold such a copy";
        case CopyReason::Kind::from_call: {
            const CallSite& call = prepared_.calls[static_cast<std::size_t>(reason.site)];
            return std::format(
                "the call of '{}' (line {}) may have read it out of an object of a const class, "
                "which may hold such a copy",
                wording_.callee_name(call.callee), line_at(call.instruction));
        }
        case CopyReason::Kind::made_by_call: {
            const CallSite& call = prepared_.calls[static_cast<std::size_t>(reason.site)];
            return std::format(
                "the call of '{}' (line {}) may hand it over as a copy that a world "
                "boundary made there",
                wording_.callee_name(call.callee), line_at(call.instruction));
        }
    }
    return "";
}

// What a world boundary copies of the values on a side of a test: a
// bundle's shell, or a const list with every list it holds.
std::string IdentityTests::what_crosses(const IdentityStep& test, std::size_t side) const {
    const IdentityStep::Side& compared = test.sides[side];
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(compared.temp)];
    const bool bundle =
        facts != nullptr && (compared.elements ? !facts->nested_list : !facts->list);
    if (!bundle) return "a const list, with every list it holds,";
    return std::format("the shell of a bundle ({} of class '{}')",
                       compared.elements ? "each object" : "an object", facts->class_name);
}

// ---- The note ----------------------------------------------------------------------

namespace {

// The fields that tell two objects of a class apart: those that its `==`
// compares (or would, for a class declared eq=False), by how compiled code
// compares each.
struct TellingFields {
    std::vector<std::string> scalars;  // numbers, bools and enum members: with ==
    std::vector<std::string> arrays;   // element by element
    std::vector<std::string> others;
    // The scalars that are Floats, and whether an array holds floats: equal
    // where both hold NaN too.
    std::vector<std::string> floats;
    bool float_arrays = false;

    bool nan() const { return !floats.empty() || float_arrays; }

    bool empty() const { return scalars.empty() && arrays.empty() && others.empty(); }
};

TellingFields telling_fields(nb::handle registry, const std::string& class_name) {
    TellingFields fields;
    if (class_name.empty()) return fields;
    for (const ClassFacts::Field& field : ClassFacts(registry).compared_fields(class_name)) {
        if (is_scalar_numeric(field.type) || is_scalar_enum(field.type)) {
            fields.scalars.push_back(field.name);
            if (is_scalar_float(field.type)) fields.floats.push_back(field.name);
        } else if (is_scalar_ndarray(field.type)) {
            fields.arrays.push_back(field.name);
            fields.float_arrays =
                fields.float_arrays || ndarray_dtype(field.type).starts_with("float");
        } else {
            fields.others.push_back(field.name);
        }
    }
    return fields;
}

std::string fields_named(const std::vector<std::string>& names) {
    return std::format("{} {}", names.size() == 1 ? "field" : "fields", quoted_list(names));
}

// How two Floats are compared where an object and its copy must pass for
// one: NaN, which alone is unequal to itself, counts as equal to NaN.
constexpr std::string_view kNanEqual =
    "'u == v or (u != u and v != v)', as u != u holds only for NaN";

// "what tells two objects of class 'Spec' apart is their field 'rate',
// compared with ==", each kind of field with how to compare it (a Float
// counted as equal where both hold NaN).
std::string what_tells_apart(const std::string& class_name, const TellingFields& fields) {
    std::vector<std::string> parts;
    if (!fields.scalars.empty()) {
        std::string nan;
        if (fields.floats.size() == fields.scalars.size()) {
            nan = std::format(" and counted as equal where both hold NaN too ({})", kNanEqual);
        } else if (!fields.floats.empty()) {
            nan = std::format(", the Float {} counted as equal where both hold NaN too ({})",
                              fields_named(fields.floats), kNanEqual);
        }
        parts.push_back(
            std::format("their {}, compared with =={}", fields_named(fields.scalars), nan));
    }
    if (!fields.arrays.empty()) {
        const bool one = fields.arrays.size() == 1;
        parts.push_back(std::format(
            "their {}, {} compared element by element in a loop over its indices once the "
            "lengths agree{} (compiled code compares no array with ==)",
            fields_named(fields.arrays), one ? "an array," : "arrays, each",
            fields.float_arrays ? ", a float counted as equal where both hold NaN too" : ""));
    }
    if (!fields.others.empty()) {
        parts.push_back(std::format("their {}, each compared by what tells its values apart",
                                    fields_named(fields.others)));
    }
    std::string listed;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        listed += (at == 0 ? "" : (at + 1 == parts.size() ? ", and " : ", ")) + parts[at];
    }
    return std::format("what tells two objects of class '{}' apart is {}", class_name, listed);
}

// Whether `class_name`'s `==` finds an object equal to itself before it
// compares its fields (a bundle's generated `==`), rather than comparing
// identity alone (a class declared eq=False).
bool equal_to_itself_first(nb::handle registry, const std::string& class_name) {
    return !ClassFacts(registry).compares_by_identity(class_name);
}

// Why NaN counts as equal to NaN in the fields' comparison, and, for a
// bundle's ==, which compares the fields of two objects with == alone,
// where that comparison then differs from it.
std::string nan_sentence(const TellingFields& fields, bool equality_of_objects) {
    if (!fields.nan()) return "";
    return equality_of_objects
               ? " Counting NaN as equal makes an object and its copy pass for equal whatever "
                 "they hold, as '==' of the objects finds an object equal to itself before it "
                 "compares its fields; two objects whose fields are equal but for a NaN on both "
                 "sides then pass for equal, where that '==' finds them unequal."
               : " Counting NaN as equal makes an object and its copy pass for one whatever they "
                 "hold, as plain Python finds one object there.";
}

// "(NaN counting as equal to NaN)" after "whose fields are equal", where a
// field may hold NaN.
std::string nan_counted(const TellingFields& fields) {
    return fields.nan() ? " (NaN counting as equal to NaN)" : "";
}

// What comparing two lists of Floats element by element, NaN counted as
// equal to NaN, tells apart, against `test` of the lists and their ==.
std::string lists_of_floats_apart(const std::string& test) {
    return std::format(
        "That compares what tells two such lists apart. Counting NaN as equal makes a list and "
        "its copy pass for one whatever they hold, as plain Python finds one list there; two "
        "lists whose elements are equal (NaN counting as equal to NaN) then pass for one too, "
        "where {} finds two lists. (Compiled, == of the two lists compares the numbers and finds "
        "an element that holds NaN unequal to itself, where plain Python finds the same float "
        "object in both lists equal to itself.)",
        test);
}

bool is_negated(const nb::handle comparison) {
    nb::handle op = comparison.attr(ast_fields::ops)[0];
    return is_ast(op, AstKind::IsNot) || is_ast(op, AstKind::NotEq);
}

}  // namespace

std::optional<std::string> fields_telling_copies_apart(nb::handle registry,
                                                       const std::string& class_name) {
    const ClassFacts classes(registry);
    if (!truth_of(registry.attr(members::is_class_bundle)(host_text(class_name))) ||
        classes.compares_by_identity(class_name) || classes.has_user_eq(class_name)) {
        return std::nullopt;
    }
    const TellingFields fields = telling_fields(registry, class_name);
    if (fields.floats.empty()) return std::nullopt;
    return what_tells_apart(class_name, fields);
}

std::optional<nb::object> IdentityTests::plain_comparison(std::int32_t instruction,
                                                          const std::string& class_name,
                                                          std::optional<std::size_t> callee) const {
    const nb::handle node = compared_node(instruction);
    if (!node.is_valid() || !is_ast(node, AstKind::Compare) ||
        nb::len(nb::object(node.attr(ast_fields::ops))) != 1) {
        return std::nullopt;
    }
    nb::handle op = node.attr(ast_fields::ops)[0];
    if (!is_ast(op, AstKind::Is) && !is_ast(op, AstKind::IsNot) && !is_ast(op, AstKind::Eq) &&
        !is_ast(op, AstKind::NotEq)) {
        return std::nullopt;
    }
    if (callee) {
        // The callee compares the objects themselves where it is the
        // generated equality that the comparison calls on them.
        const CallSite& call = prepared_.calls[*callee];
        if (!is_generated_name(wording_.callee_name(call.callee)) || call.args.size() != 2) {
            return std::nullopt;
        }
        for (std::int64_t arg : call.args) {
            const TypeFacts* facts = arg >= 0 && arg < prepared_.temp_count
                                         ? prepared_.facts[static_cast<std::size_t>(arg)]
                                         : nullptr;
            if (facts == nullptr || facts->list || facts->class_name != class_name) {
                return std::nullopt;
            }
        }
    }
    return nb::borrow(node);
}

std::pair<std::string, std::optional<IdentityCode>> IdentityTests::note(
    const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
    const IdentityStep* local, std::optional<std::size_t> callee) const {
    using Compares = IdentitySite::Compares;
    // Only a value that a world object holds, or that a world method is
    // passed, has an original outside to test instead.
    const std::string tail =
        reason.kind == CopyReason::Kind::world_state || reason.kind == CopyReason::Kind::crossing ||
                reason.kind == CopyReason::Kind::copy_of_copy
            ? " Or keep the value outside the world and test it there: a @separate_world_class "
              "object holds, and its methods receive, their own copy of each bundle and const "
              "list that crosses into its world."
            : "";
    const nb::handle registry = catalog_.dataclass_registry();
    const TellingFields fields = telling_fields(registry, site.class_name);
    // A bundle's generated == finds an object equal to itself before it
    // compares the fields; a class declared eq=False compares identity alone.
    const bool by_equality = site.generated && site.compares == Compares::objects &&
                             equal_to_itself_first(registry, site.class_name);
    const std::string nan = nan_sentence(fields, by_equality);

    // Where the test stands: here, in a callee of the user's at its line,
    // or, for generated equality that such a callee calls, at that call.
    // Generated equality that the call here makes is the user's own
    // comparison.
    // A class's own __eq__ that generated code calls holds the test as a
    // helper of the user's would.
    const bool generated_callee =
        callee && is_generated_name(wording_.callee_name(prepared_.calls[*callee].callee)) &&
        site.generated;
    std::string place;
    if (local != nullptr) {
        place = std::format("{} here", site.test);
    } else if (!generated_callee) {
        place = site.generated
                    ? std::format(
                          "the comparison of objects of class '{}' that the call of '{}' "
                          "makes",
                          site.class_name, wording_.callee_name(prepared_.calls[*callee].callee))
                    : std::format("{} on line {} of '{}'", site.test, site.line, site.function);
    }
    std::optional<nb::object> comparison;
    if ((local != nullptr || generated_callee) &&
        (site.compares == Compares::objects || site.compares == Compares::lists)) {
        comparison = plain_comparison(instruction, local != nullptr ? "" : site.class_name, callee);
    }
    // The operands as the user wrote them, where the test is the user's
    // comparison of two values.
    std::optional<std::pair<std::string, std::string>> operands;
    if (local != nullptr || comparison) {
        const nb::handle node = comparison ? comparison->ptr() : compared_node(instruction);
        if (node.is_valid() && is_ast(node, AstKind::Compare) &&
            nb::len(nb::object(node.attr(ast_fields::ops))) == 1) {
            operands = {code_of(node.attr(ast_fields::left)),
                        code_of(node.attr(ast_fields::comparators)[0])};
        }
    }
    // Which operands of the user's comparison of two objects may be None
    // (the temporaries that the test, or the generated equality that the
    // comparison calls, takes them in, left first).
    std::array<bool, 2> may_be_none{false, false};
    if (comparison) {
        const std::vector<std::int64_t> temps =
            local != nullptr ? std::vector<std::int64_t>{local->sides[0].temp, local->sides[1].temp}
                             : prepared_.calls[*callee].args;
        for (std::size_t at = 0; at < 2 && at < temps.size(); ++at) {
            if (std::optional<nb::object> type =
                    find_entry(function_.temp_types, nb::int_(temps[at]))) {
                may_be_none[at] = optional_bool(*type, keys::eo_can_be_none, false);
            }
        }
    }
    auto both = [&](std::string_view otherwise) {
        return operands ? std::format("'{}' and '{}'", operands->first, operands->second)
                        : std::string(otherwise);
    };

    if (site.compares == Compares::lists) {
        const TypeFacts* compared =
            local != nullptr ? prepared_.facts[static_cast<std::size_t>(local->sides[0].temp)]
                             : nullptr;
        if (site.floats && comparison && compared != nullptr && !compared->nested_list) {
            // A flat list of Floats: its elements one by one, as code.
            const std::string lead =
                "Compare the lists' lengths, then their elements one by one in a loop, instead "
                "of their identity.";
            const std::string after = std::format("{}{}", lists_of_floats_apart(site.test), tail);
            IdentityCode code{*comparison, {}, {}, is_negated(*comparison), -1, lead, after};
            code.elements_loop = true;
            return {
                std::format("In place of {}, compare the lengths of {}, then their elements one "
                            "by one in a loop over their indices, an element counted as equal "
                            "where both hold NaN too ({}). {}",
                            place, both("the two lists"), kNanEqual, after),
                std::move(code)};
        }
        if (site.floats) {
            return {std::format(
                        "In place of {}, compare the lengths of {}, then their elements one by "
                        "one with == in a loop over their indices (at each depth of a list of "
                        "lists), an element counted as equal where both hold NaN too ({}). {}{}",
                        place, both("the two lists"), kNanEqual, lists_of_floats_apart(site.test),
                        tail),
                    std::nullopt};
        }
        if (!comparison) {
            return {std::format("In place of {}, compare the lists with ==, which compares their "
                                "elements: that is what tells two such lists apart.{}",
                                place, tail),
                    std::nullopt};
        }
        const bool negated = is_negated(*comparison);
        const std::string lead =
            "Compare the lists with == instead of their identity: == compares their elements, "
            "which is what tells two such lists apart.";
        return {std::format("Compare the lists with == instead of their identity: '{} {} {}' "
                            "compares their elements, which is what tells two such lists "
                            "apart.{}",
                            operands->first, negated ? "!=" : "==", operands->second, tail),
                IdentityCode{
                    *comparison, {}, {}, negated, -1, lead, tail.empty() ? "" : tail.substr(1)}};
    }
    if (site.generated && ClassFacts(registry).has_user_eq(site.class_name)) {
        // Only the equality of lists tests these objects' identity: their
        // own == is the class's __eq__, which a loop calls as plain Python's
        // == of the lists does past that test.
        return {std::format("In place of {0}, compare each two lists of objects of class '{1}' "
                            "that it compares (the values themselves, their elements or their "
                            "fields) by their lengths, then their elements one by one with == in "
                            "a loop over their indices: == of two objects of class '{1}' calls "
                            "its __eq__, as == of the lists does once it finds two elements that "
                            "are not one object. An element that __eq__ finds unequal to itself "
                            "is then unequal to itself, where == of the lists finds it equal to "
                            "itself.{2}",
                            place.empty() ? "this comparison" : place, site.class_name, tail),
                std::nullopt};
    }
    if (fields.empty()) {
        return {std::format("Nothing but identity tells two objects of class '{}' apart: the "
                            "class compares no fields.{}",
                            site.class_name, tail),
                std::nullopt};
    }
    const std::string apart = what_tells_apart(site.class_name, fields);
    if (site.compares == Compares::membership) {
        return {std::format("In place of {}, compare the fields of {} with those of each element "
                            "of {} one by one, in a loop over the elements: {}. An element whose "
                            "fields are equal{} then passes for the value, where {} finds two "
                            "objects.{}{}",
                            place, operands ? std::format("'{}'", operands->first) : "the value",
                            operands ? std::format("'{}'", operands->second) : "the list", apart,
                            nan_counted(fields), site.test, nan, tail),
                std::nullopt};
    }
    if (site.compares == Compares::elements) {
        return {std::format("In place of {}, compare the lengths of {}, then the fields of their "
                            "elements one by one in a loop over their indices: {}. Elements "
                            "whose fields are equal{} then pass for one, where {} of the lists "
                            "finds two objects.{}{}",
                            place, both("the two lists"), apart, nan_counted(fields), site.test,
                            nan, tail),
                std::nullopt};
    }
    if (generated_callee && !comparison) {
        // The generated equality of what holds the objects compares them.
        return {std::format("In place of this comparison, compare the two values part by part: "
                            "each object of class '{}' among their parts (the value of a field, "
                            "or an element of a list), which it compares by identity{}, by that "
                            "object's fields one by one, and every other part with ==: {}.{}{}",
                            site.class_name, by_equality ? " first" : " (declared eq=False)", apart,
                            nan, tail),
                std::nullopt};
    }

    // Two objects: what their test tells apart that their fields do not.
    std::string contrast;
    if (by_equality) {
        contrast =
            " The == of the objects compares the same fields, once it finds that they are "
            "two objects.";
    } else if (site.generated) {
        contrast = std::format(
            " Two objects whose fields are equal{} then pass for one, where {} of class '{}' "
            "(declared eq=False) finds two objects.",
            nan_counted(fields), comparison && is_negated(*comparison) ? "'!='" : "'=='",
            site.class_name);
    } else {
        contrast = std::format(
            " Two objects whose fields are equal{} then pass for one, where {} finds two "
            "objects.",
            nan_counted(fields), site.test);
    }
    const std::string after = std::format("{}.{}{}{}", capitalised(apart), contrast, nan, tail);
    if (!comparison) {
        return {std::format("In place of {}, compare the fields of the two objects one by one: "
                            "{}.{}{}{}",
                            place, apart, contrast, nan, tail),
                std::nullopt};
    }
    // An operand that may be None has no fields to read: it is tested
    // first, which reads it once more.
    std::string none;
    if (may_be_none[0] && may_be_none[1]) {
        none = std::format(
            " '{}' and '{}' may be None, whose fields cannot be read: test them with 'is None' "
            "first (two Nones are one object to 'is').",
            operands->first, operands->second);
    } else if (may_be_none[0] || may_be_none[1]) {
        const std::string& operand = may_be_none[0] ? operands->first : operands->second;
        none = std::format(
            " '{0}' may be None, whose fields cannot be read: test '{0} is not "
            "None' first.",
            operand);
    }
    std::optional<IdentityCode> code;
    if (fields.arrays.empty() && fields.others.empty() && !(may_be_none[0] && may_be_none[1])) {
        code = IdentityCode{*comparison,
                            fields.scalars,
                            fields.floats,
                            is_negated(*comparison),
                            may_be_none[0] ? 0 : (may_be_none[1] ? 1 : -1),
                            "Compare the fields of the two objects instead of their identity.",
                            after};
    }
    // Each operand is read once per field, and an array's at each index.
    std::string bind;
    if (fields.scalars.size() + fields.arrays.size() + fields.others.size() > 1 ||
        !fields.arrays.empty() || !fields.floats.empty() || !none.empty()) {
        bind = bound_first_advice(
            {comparison->attr(ast_fields::left), comparison->attr(ast_fields::comparators)[0]},
            std::format("'{}'", code_of(*comparison)));
    }
    return {std::format("Compare the fields of {} one by one instead of their identity.{}{} {}",
                        both("the two objects"), none, bind, after),
            std::move(code)};
}

// ---- The code ----------------------------------------------------------------------

std::optional<std::string> identity_note_with_code(const ControlFlowContext& ctx,
                                                   const IdentityCode& code) {
    NoteRewrite rewrite(ctx, code.comparison);
    if (!rewrite.possible()) return std::nullopt;
    nb::object left = code.comparison.attr(ast_fields::left);
    nb::object right = code.comparison.attr(ast_fields::comparators)[0];
    // Each operand is read once per field: where one may do more than read,
    // each that is more than a name or a constant is bound to a variable
    // first, in Python's order (no call rebinds a name of the function).
    nb::list lines;
    const std::size_t reads = code.elements_loop ? 2
                                                 : code.fields.size() + code.floats.size() +
                                                       (code.none_side >= 0 ? 1 : 0);
    if (reads > 1 && !(reads_without_effects(left) && reads_without_effects(right))) {
        auto bind = [&](nb::object& operand, std::initializer_list<std::string_view> candidates) {
            if (is_ast(operand, AstKind::Name) || is_ast(operand, AstKind::Constant)) return;
            const std::string name = rewrite.names().take(candidates);
            lines.append(
                NoteRewrite::statements(std::format("{} = VALUE", name), {{"VALUE", operand}})[0]);
            operand = NoteRewrite::name(name);
        };
        bind(left, {"left", "first"});
        bind(right, {"right", "second"});
    }
    // Two Floats unequal, NaN counted as equal to NaN (which alone is
    // unequal to itself), or, negated, equal so.
    auto floats_unequal = [](const std::string& first, const std::string& second) {
        return std::format("{0} != {1} and ({0} == {0} or {1} == {1})", first, second);
    };
    auto floats_equal = [](const std::string& first, const std::string& second) {
        return std::format("{0} == {1} or ({0} != {0} and {1} != {1})", first, second);
    };
    std::string template_text;
    if (code.elements_loop) {
        // The lengths, then each element: the flag that says they agree.
        const std::string same = rewrite.names().take({"same", "equal", "alike"});
        const std::string index = rewrite.names().take({"k", "i", "index"});
        nb::list loop = NoteRewrite::statements(
            std::format(
                "{0} = len(LEFT) == len(RIGHT)\n"
                "if {0}:\n"
                "    for {1} in range(len(LEFT)):\n"
                "        if {2}:\n"
                "            {0} = False\n"
                "            break\n",
                same, index,
                floats_unequal(std::format("LEFT[{}]", index), std::format("RIGHT[{}]", index))),
            {{"LEFT", left}, {"RIGHT", right}});
        for (nb::handle line : loop) lines.append(line);
        template_text = code.negated ? std::format("not {}", same) : same;
    } else if (code.fields.empty()) {
        template_text = code.negated ? "LEFT != RIGHT" : "LEFT == RIGHT";
    } else {
        if (code.none_side >= 0) {
            template_text = std::format("{} {}", code.none_side == 0 ? "LEFT" : "RIGHT",
                                        code.negated ? "is None" : "is not None");
        }
        for (const std::string& field : code.fields) {
            if (!template_text.empty()) template_text += code.negated ? " or " : " and ";
            const std::string first = std::format("LEFT.{}", field);
            const std::string second = std::format("RIGHT.{}", field);
            if (std::ranges::find(code.floats, field) == code.floats.end()) {
                template_text += std::format("{} {} {}", first, code.negated ? "!=" : "==", second);
            } else {
                template_text += std::format("({})", code.negated ? floats_unequal(first, second)
                                                                  : floats_equal(first, second));
            }
        }
    }
    const nb::object replacement =
        NoteRewrite::expression(template_text, {{"LEFT", left}, {"RIGHT", right}});
    std::optional<PlacedCode> placed = rewrite.replace(replacement, lines);
    if (!placed) return std::nullopt;
    if (code.after.empty()) return std::format("{} {}", code.lead, placed->text());
    return std::format("{} {}\n{}", code.lead, placed->text(), code.after);
}

}  // namespace tarnivex::interpreter
