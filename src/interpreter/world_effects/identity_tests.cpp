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

// Of the classes of a callee's summary of places, those that its parameters
// reach, at any depth: a result of another class is no value the call is
// passed, and may be one that the callee made.
std::vector<bool> reached_from_parameters(const PlaceSummary& summary) {
    std::vector<bool> reached(summary.classes.size(), false);
    std::vector<int> work;
    for (std::int64_t p = 0;
         p < summary.parameter_count && p < static_cast<std::int64_t>(summary.roots.size()); ++p) {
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
    return reached;
}

}  // namespace

// An edge of the graph of values: each temporary and each place is a node
// whose values only grow, and an edge carries each value of its source to
// its target once (`carried` of them so far), as its step makes it: the
// same value, a copy that a callee made (`index` its called copy), a copy
// that a crossing made of its argument (`index` the copy's edge among
// `Places::copies_made`), or one held by a const list's copy (`index` the
// place's copy edge among `Places::nested_copies`).
struct IdentityTests::ValueEdge {
    enum class Step : std::uint8_t { same, called_copy, crossing, list_copy };
    std::size_t from = 0;
    std::size_t to = 0;
    Step step = Step::same;
    std::size_t index = 0;
    std::size_t carried = 0;
};

// The graph of values that the walk settles, and its work: the nodes whose
// values grew since their edges last carried them, each queued once at a
// time; and how many values the edges carried, all told.
struct IdentityTests::ValueWalk {
    ValueWalk(const std::vector<CalledCopy>& copies, std::size_t nodes)
        : called_copies(copies), edges_from(nodes), queued(nodes, false) {}

    const std::vector<CalledCopy>& called_copies;
    std::vector<ValueEdge> edges;
    std::vector<std::vector<std::size_t>> edges_from;  // by node
    std::vector<std::size_t> work;
    std::vector<bool> queued;  // by node
    std::size_t carried = 0;

    void connect(std::size_t from, std::size_t to, ValueEdge::Step step, std::size_t index) {
        edges_from[from].push_back(edges.size());
        edges.push_back(ValueEdge{from, to, step, index, 0});
    }
    void wake(std::size_t node) {
        if (!queued[node]) {
            queued[node] = true;
            work.push_back(node);
        }
    }
};

IdentityTests::IdentityTests(const RecordedFunction& function, Places& places,
                             const SummaryOf& summary_of, StateCatalog& catalog,
                             const EffectWording& wording, bool notes_makers)
    : function_(function),
      prepared_(*function.prepared),
      places_(places),
      summary_of_(summary_of),
      catalog_(catalog),
      wording_(wording),
      words_(function, catalog, wording, summary_of),
      notes_makers_(notes_makers) {}

// ---- What each value is to compiled code -------------------------------------------

IdentityTests::Values IdentityTests::place_values(int place) {
    // A place that no value reaches holds none, in the walk as in every
    // run: every source of a value is an edge of the walk (what the callers
    // pass, at every depth of it; the function's own instructions, as the
    // op table states them; what its callees' summaries say they make,
    // copy, read out of const objects or hand back), so no run puts an
    // object where no edge leads, whoever made what holds the place.
    return node_values(place_node(place));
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

IdentityTests::Variant IdentityTests::common_variant(Variant first, Variant second) {
    // Copies made at one slot of one crossing stay one copy, of what their
    // originals have in common; any two other variants, of which neither
    // is the other, have only what nothing tells apart in common.
    if (first == second) return first;
    if (first.kind == Variant::Kind::copy && second.kind == Variant::Kind::copy) {
        CopyMade made = copies_made_[static_cast<std::size_t>(first.id)];
        const CopyMade other = copies_made_[static_cast<std::size_t>(second.id)];
        if (made.same_slot(other)) {
            made.inner = common_variant(made.inner, other.inner);
            return copy_variant(made);
        }
    }
    return Variant{Variant::Kind::indistinct_copy};
}

bool IdentityTests::add(std::size_t node, Held held) {
    ValueSet& values = nodes_[node];
    bound_origins(values, held);
    if (held.variant.is_copy() && !bound_copies(values, held)) return false;
    if (!values.seen.insert(held.key()).second) return false;
    values.list.push_back(held);
    return true;
}

void IdentityTests::bound_origins(ValueSet& values, Held& held) {
    // A value tells apart a bounded number of the objects that plain
    // Python may have there; each further one may be any object of its
    // kind.
    if (held.origin.kind != Origin::Kind::anywhere && held.origin.id >= 0 &&
        !values.origins.contains(held.origin)) {
        if (values.origins.size() < kOriginsPerValue) {
            values.origins.insert(held.origin);
        } else {
            held.origin = held.origin.kind == Origin::Kind::callers
                              ? Origin{Origin::Kind::callers, -1}
                              : Origin{};
        }
    }
    // So does it tell apart a bounded number of the const classes that
    // what it may be is read out of; past them, any.
    if (held.origin.kind == Origin::Kind::anywhere && held.origin.id >= 0 &&
        !values.const_classes.contains(held.origin.id)) {
        if (values.const_classes.size() < kConstClassesPerValue) {
            values.const_classes.insert(held.origin.id);
        } else {
            held.origin.id = StateCatalog::kAnyConstClass;
        }
    }
}

bool IdentityTests::bound_copies(ValueSet& values, Held& held) {
    // Of the copies of one object, a value keeps the first; copies made at
    // one slot of one crossing as one copy of what their originals have in
    // common (they are one object, whatever their originals), a few times
    // ever coarser; and any other two, or past those few, as a copy that
    // nothing tells apart, which tells the object apart from every other
    // value of it as they do. So a value holds a bounded number of copies
    // of each object, each found by its key.
    auto [copies, fresh] =
        values.copies.try_emplace(held.origin, CopiesOf{held.variant, held.variant});
    CopiesOf& of = copies->second;
    if (of.indistinct && !fresh) return false;
    if (held.variant.kind == Variant::Kind::indistinct_copy) {
        of.indistinct = true;
    } else if (!fresh && held.variant != of.first) {
        const CopyMade& made = copies_made_[static_cast<std::size_t>(held.variant.id)];
        const CopyMade& first = copies_made_[static_cast<std::size_t>(of.first.id)];
        const bool slot = of.first.kind == Variant::Kind::copy && made.same_slot(first);
        if (slot && of.joins < kJoinsPerObject) {
            const Variant joined = common_variant(of.joined, held.variant);
            if (joined == of.joined) return false;
            ++of.joins;
            of.joined = joined;
            held.of_copy = held.of_copy || copy_of_copy(held);
            held.variant = joined;
        } else {
            of.indistinct = true;
            held.of_copy = held.of_copy || copy_of_copy(held);
            held.variant = Variant{Variant::Kind::indistinct_copy};
        }
    }
    return true;
}

bool IdentityTests::mark_read_out_of_const(int place, const Held& held) {
    // What is read out of a const object is such a value at every part
    // that it holds, at any depth.
    bool added = false;
    for (int reached : places_.reach(place)) {
        read_out_of_const_.insert(places_.find(reached));
        if (add(place_node(reached), held)) {
            marked_.push_back(place_node(reached));
            added = true;
        }
    }
    return added;
}

void IdentityTests::find_variants() {
    const auto temps = static_cast<std::size_t>(prepared_.temp_count);
    nodes_.assign(temps + static_cast<std::size_t>(places_.place_count()), {});
    walked_places_ = places_.place_count();
    // The values that the walk starts from, and the copies that the
    // callees made of the function's values.
    std::vector<CalledCopy> called_copies;
    start_values();
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const EffectSummary& callee = summary_of_(prepared_.calls[site].callee);
        take_reads_out_of_const_by_call(site, callee);
        take_copies_by_call(site, callee, called_copies);
        take_objects_made_by_call(site, callee);
    }
    walk_variants(called_copies);
    if (notes_makers_) note_const_classes_made_from_copies();
}

void IdentityTests::start_values() {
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
    // is what it was made with. Of an object that the function makes, the
    // walk follows that (its fields are places); of any other, it may be
    // any object, and a copy only where compiled code may have made an
    // object of its class from a copy (the walk marks those once it knows
    // which objects a value may be).
    for (const PreparedFunction::ReadOutOfConst& read : prepared_.reads_out_of_const) {
        if (read.object < 0) mark_read(read);
    }
}

std::vector<int> IdentityTests::call_class_places(std::size_t site, int summary_class) {
    const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
    return at.below ? places_.reach_from(at.places) : at.places;
}

void IdentityTests::take_reads_out_of_const_by_call(std::size_t site, const EffectSummary& callee) {
    const auto at_site = static_cast<int>(site);
    for (const EffectSummary::OutOfConst& read : callee.out_of_const) {
        const Origin read_out_of{Origin::Kind::anywhere, read.const_class};
        for (int place : call_class_places(site, read.summary_class)) {
            mark_read_out_of_const(
                place,
                read.may_be_copy
                    ? Held{Variant{Variant::Kind::indistinct_copy}, read_out_of,
                           CopyReason{CopyReason::Kind::read_out_of_const_by_call, -1, at_site}}
                    : Held{Variant{}, read_out_of});
        }
    }
}

void IdentityTests::take_copies_by_call(std::size_t site, const EffectSummary& callee,
                                        std::vector<CalledCopy>& called_copies) {
    const auto at_site = static_cast<int>(site);
    const CopyReason made_by{CopyReason::Kind::made_by_call, -1, at_site};
    for (const auto& [copy_class, original_class] : callee.copied_from) {
        // Copies of values of the callee's own, or of the values
        // there, which the walk follows.
        const std::vector<int> originals =
            original_class >= 0 ? call_class_places(site, original_class) : std::vector<int>{};
        for (int place : call_class_places(site, copy_class)) {
            if (original_class < 0) {
                add(place_node(place), Held{Variant{Variant::Kind::indistinct_copy},
                                            Origin{Origin::Kind::callee, at_site}, made_by});
            }
            for (int original : originals) {
                called_copies.push_back({place, original, made_by});
            }
        }
    }
}

void IdentityTests::take_objects_made_by_call(std::size_t site, const EffectSummary& callee) {
    const auto at_site = static_cast<int>(site);
    // What the callee, or a callee of it, makes and hands back or puts
    // into what the call is passed: objects of that call's.
    for (const auto& [summary_class, anywhere] : callee.made_within) {
        for (int place : call_class_places(site, summary_class)) {
            add(place_node(place),
                anywhere ? Held{} : Held{Variant{}, Origin{Origin::Kind::callee, at_site}});
        }
    }
    // A result that is no value the call is passed may be one that
    // the callee made.
    const CallSite& call = prepared_.calls[site];
    const PlaceSummary& summary = callee.places;
    const std::vector<bool> reached = reached_from_parameters(summary);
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

std::int64_t IdentityTests::bundle_slot(std::int32_t crossing, std::int64_t argument) const {
    // The bundles that hold one value where the crossing copies them are
    // one slot: the boundary copies that value once.
    auto at = prepared_.same_values.find(crossing);
    if (at == prepared_.same_values.end()) return argument;
    auto found = at->second.find(argument);
    return found == at->second.end() ? argument : found->second;
}

bool IdentityTests::mark_read(const PreparedFunction::ReadOutOfConst& read) {
    // Either way it carries the class of the object it is read out of, so
    // that a const object made from it tells what it is made from.
    const int place = places_.place_of(read.temp);
    if (place < 0) return false;
    const Origin read_out_of{Origin::Kind::anywhere, catalog_.const_class_id(read.const_class)};
    return mark_read_out_of_const(
        place, catalog_.may_hold_copies(read.const_class)
                   ? Held{Variant{Variant::Kind::indistinct_copy}, read_out_of,
                          CopyReason{CopyReason::Kind::read_out_of_const, -1, -1}}
                   : Held{Variant{}, read_out_of});
}

void IdentityTests::note_const_classes_made_from_copies() {
    // A const object holds what it was made with, at every depth: where
    // that may be a copy (or what the callers pass, which may be one), what
    // is read out of any object of its class may be one; and where it is
    // read out of an object of another const class, it may be one where
    // that class may hold one (the catalog's graph of the classes).
    for (const auto& [const_class, temp] : prepared_.const_constructions) {
        const int place = places_.place_of(temp);
        if (place < 0) continue;
        std::set<int> read_out_of;
        bool copied = false;
        auto note = [&](const Values& values) {
            for (const Held& held : values) {
                const bool of_class =
                    held.reason.kind == CopyReason::Kind::read_out_of_const ||
                    held.reason.kind == CopyReason::Kind::read_out_of_const_by_call;
                if (held.variant.kind != Variant::Kind::original && !of_class) copied = true;
                if (held.origin.kind == Origin::Kind::anywhere && held.origin.id != -1) {
                    read_out_of.insert(held.origin.id);
                }
            }
        };
        note(node_values(temp_node(temp)));
        for (int reached : places_.reach(place)) note(node_values(place_node(reached)));
        if (copied) catalog_.note_made_from_copies(const_class);
        for (int of : read_out_of) catalog_.note_made_from(const_class, of);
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
    ValueWalk walk = values_graph(called_copies);
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (!nodes_[node].list.empty()) walk.wake(node);
    }
    settle(walk);
    default_originals_that_carry_nothing(walk);
    mark_reads_out_of_objects_anywhere(walk);
    catalog_.count_carried(walk.carried);
}

IdentityTests::ValueWalk IdentityTests::values_graph(const std::vector<CalledCopy>& called_copies) {
    ValueWalk walk(called_copies, nodes_.size());
    std::vector<bool> moved(nodes_.size(), false);
    for (const auto& [to, from] : prepared_.moves) {
        if (to < 0 || from < 0 || to >= prepared_.temp_count || from >= prepared_.temp_count)
            continue;
        moved[temp_node(to)] = true;
        walk.connect(temp_node(from), temp_node(to), ValueEdge::Step::same, 0);
    }
    for (std::int64_t temp = 0; temp < prepared_.temp_count; ++temp) {
        const int place = places_.place_of(temp);
        if (place < 0) continue;
        const auto position = static_cast<std::size_t>(temp);
        if (temp < function_.param_count || prepared_.read_out[position] ||
            (!prepared_.made_here[position] && !moved[position])) {
            walk.connect(place_node(place), temp_node(temp), ValueEdge::Step::same, 0);
        }
        walk.connect(temp_node(temp), place_node(place), ValueEdge::Step::same, 0);
    }
    for (std::size_t c = 0; c < called_copies.size(); ++c) {
        walk.connect(place_node(called_copies[c].original), place_node(called_copies[c].copy),
                     ValueEdge::Step::called_copy, c);
    }
    const std::vector<Places::Copy>& made = places_.copies_made();
    for (std::size_t e = 0; e < made.size(); ++e) {
        const Places::Copy& edge = made[e];
        walk.connect(temp_node(edge.argument), place_node(edge.copy), ValueEdge::Step::crossing, e);
    }
    // A deep copy (`clone`, what a world boundary copies as `clone` does)
    // is a new object at every depth, one object with another copy of the
    // same deep copy where their originals are one, in plain Python and in
    // compiled code alike, and the very object where it is one of a const
    // class: a test of copies answers as the same test of their originals,
    // and a copy is one object with no value but another copy of its deep
    // copy (or the const object itself). So each copy's place holds what
    // its original's holds.
    for (const Places::Image& image : places_.images()) {
        walk.connect(place_node(image.original), place_node(image.copy), ValueEdge::Step::same, 0);
    }
    // What a const list's copy holds: copies of what the original holds
    // there, each list and bundle copied one by one.
    const std::vector<Places::NestedCopy>& nested = places_.nested_copies();
    for (std::size_t e = 0; e < nested.size(); ++e) {
        walk.connect(place_node(nested[e].original), place_node(nested[e].copy),
                     ValueEdge::Step::list_copy, e);
    }
    return walk;
}

std::optional<IdentityTests::Held> IdentityTests::step_along(const ValueWalk& walk,
                                                             const ValueEdge& edge,
                                                             const Held& of) {
    switch (edge.step) {
        case ValueEdge::Step::same:
            return of;
        case ValueEdge::Step::called_copy:
            return Held{Variant{Variant::Kind::indistinct_copy}, of.origin,
                        walk.called_copies[edge.index].reason};
        case ValueEdge::Step::crossing: {
            // A copy of each thing that the argument may be, at the
            // crossing's slot for it.
            const Places::Copy& copy = places_.copies_made()[edge.index];
            const TypeFacts* type = places_.type_of(copy.original);
            const bool list = type == nullptr || type->list;
            const CopyReason reason{CopyReason::Kind::crossing, -1, copy.crossing};
            const bool looped =
                std::ranges::binary_search(prepared_.looped_crossings, copy.crossing);
            Held held{copy_variant(CopyMade{copy.crossing,
                                            list ? std::int64_t{copy.position}
                                                 : bundle_slot(copy.crossing, copy.argument),
                                            list, of.variant, looped}),
                      of.origin, reason};
            held.of_copy = of.of_copy;
            return held;
        }
        case ValueEdge::Step::list_copy: {
            const CopyReason reason{CopyReason::Kind::crossing, -1,
                                    places_.nested_copies()[edge.index].crossing};
            if (of.variant.kind == Variant::Kind::indistinct_copy &&
                of.reason.kind == reason.kind && of.reason.site == reason.site) {
                return std::nullopt;
            }
            return Held{Variant{Variant::Kind::indistinct_copy}, of.origin, reason};
        }
    }
    return std::nullopt;
}

void IdentityTests::settle(ValueWalk& walk) {
    while (!walk.work.empty()) {
        const std::size_t node = walk.work.back();
        walk.work.pop_back();
        walk.queued[node] = false;
        for (std::size_t e : walk.edges_from[node]) {
            // The values are read by position: a step may add to the
            // node it reads.
            ValueEdge& edge = walk.edges[e];
            while (edge.carried < nodes_[node].list.size()) {
                const Held of = nodes_[node].list[edge.carried++];
                ++walk.carried;
                if (std::optional<Held> held = step_along(walk, edge, of);
                    held && add(edge.to, *held)) {
                    walk.wake(edge.to);
                }
            }
        }
    }
}

void IdentityTests::default_originals_that_carry_nothing(ValueWalk& walk) {
    // A copy of a value that nothing else says of is a copy of an object
    // that plain Python may have anywhere: the argument of a crossing that
    // carries nothing is what its place holds, or that; the original of a
    // callee's copy likewise. Each is added once, and the walk goes on.
    const std::vector<Places::Copy>& made = places_.copies_made();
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
                walk.wake(argument);
            } else {
                walk.connect(original, place_node(made[e].copy), ValueEdge::Step::crossing, e);
                walk.wake(original);
            }
        }
        for (const CalledCopy& called : walk.called_copies) {
            const std::size_t original = place_node(called.original);
            if (nodes_[original].list.empty()) {
                add(original, Held{});
                walk.wake(original);
                more = true;
            }
        }
        settle(walk);
    }
}

void IdentityTests::mark_reads_out_of_objects_anywhere(ValueWalk& walk) {
    // What is read out of a const object that the function made, that the
    // callers pass, or that a call made, the walk follows: its fields are
    // places that the function's facts and its callees' summaries relate,
    // and a test of what the callers pass is theirs to judge. What is read
    // out of one that may be any object (one read out of a value the
    // analysis does not track) may be anything its class may hold; marked
    // once each, as the walk finds what the object may be.
    std::vector<bool> read_marked(prepared_.reads_out_of_const.size(), false);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t r = 0; r < prepared_.reads_out_of_const.size(); ++r) {
            const PreparedFunction::ReadOutOfConst& read = prepared_.reads_out_of_const[r];
            if (read_marked[r] || read.object < 0) continue;
            const bool anywhere = std::ranges::any_of(
                temp_values(read.object),
                [](const Held& held) { return held.origin.kind == Origin::Kind::anywhere; });
            if (!anywhere) continue;
            read_marked[r] = true;
            marked_.clear();
            if (mark_read(read)) {
                for (std::size_t node : marked_) walk.wake(node);
                more = true;
            }
        }
        settle(walk);
    }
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
        if (held.variant.kind == Variant::Kind::copy)
            held.variant = Variant{Variant::Kind::indistinct_copy};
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
        for (int place : call_class_places(site, summary_class)) {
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
        case Variant::Kind::indistinct_copy:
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
            if (how.across_crossing) {
                // The callee compares a value with a copy of the other.
                if (one) return refuse(0, reason_of(values[0].first, a), how, one_object(a.origin, b.origin));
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
            const auto [at, named] = operand_named(values, a, b);
            return refuse(at, reason_of(values[at].first, named), how,
                          one_object(a.origin, b.origin));
        }
    }
}

std::pair<std::size_t, const IdentityTests::Held&> IdentityTests::operand_named(
    const std::array<std::pair<int, Values>, 2>& values, const Held& a, const Held& b) const {
    // The first that may be a copy of a copy (which the other's copy need
    // not be), else the first that may be a copy; its reason is that of its
    // value in this pair where that may be one.
    std::size_t at = 0;
    const Held* named = nullptr;
    for (bool of_copy : {true, false}) {
        auto fits = [&](const Held& held) {
            return held.variant.is_copy() && (!of_copy || held.of_copy || copy_of_copy(held));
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
    return {at, named != nullptr ? *named : a};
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
            case Variant::Kind::indistinct_copy:
                return refuse(1 - own_at, reason_of(value.first, held), how, false);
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
                            std::vector<std::pair<int, bool>> second, bool across_crossing,
                            const IdentitySite& site) {
    if (first.empty() || second.empty()) return;
    Passed test;
    test.sides[0] = std::move(first);
    test.sides[1] = std::move(second);
    test.across_crossing = across_crossing;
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

CopyReason IdentityTests::reason_of(int place, const Held& held) {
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
        const IdentitySite site = words_.local_site(test);
        const Judging how{test.instruction, &site, &test, std::nullopt, false};
        judge({local_side(test.sides[0]), local_side(test.sides[1])}, how);
    }
    const bool generated = is_generated_name(function_.where.func_name);
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const CallSite& call = prepared_.calls[site];
        for (const auto& [sides, where] : summary_of_(call.callee).identities) {
            // A comparison that generated equality makes stands, for the
            // callers, where the user's code calls it.
            IdentitySite written = where;
            if (where.generated && !generated && is_generated_name(where.function)) {
                written.function = function_.where.func_name;
                written.line = line_at(prepared_, call.instruction);
            }
            const Judging how{call.instruction, &written, nullptr, site, sides.across_crossing};
            judge({call_side(site, sides[0]), call_side(site, sides[1])}, how);
        }
    }
    return refusal_;
}

void IdentityTests::summarise(const std::map<int, int>& class_of, EffectSummary& summary) {
    summarise_passed_tests(class_of, summary);
    // What the callers reach of what is read out of const objects, and of
    // the copies made here or by the callees.
    summarise_reads_out_of_const(class_of, summary);
    summarise_made_and_copied(class_of, summary);
}

std::optional<int> IdentityTests::summary_class_of(const std::map<int, int>& class_of, int place) {
    auto found = class_of.find(places_.find(place));
    if (found == class_of.end()) return std::nullopt;
    return found->second;
}

const IdentityTests::Values& IdentityTests::walked_place_values(int place) const {
    // The places are the walk's: the summary's bounds may have made some
    // one since.
    return node_values(static_cast<std::size_t>(prepared_.temp_count) +
                       static_cast<std::size_t>(place));
}

void IdentityTests::summarise_passed_tests(const std::map<int, int>& class_of,
                                           EffectSummary& summary) {
    for (const Passed& test : passed_) {
        IdentitySides sides;
        sides.across_crossing = test.across_crossing;
        for (std::size_t at = 0; at < 2; ++at) {
            sides[at].own = test.own[at];
            for (const auto& [place, elements] : test.sides[at]) {
                if (std::optional<int> summary_class = summary_class_of(class_of, place)) {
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
}

void IdentityTests::summarise_reads_out_of_const(const std::map<int, int>& class_of,
                                                 EffectSummary& summary) {
    for (int place : read_out_of_const_) {
        std::optional<int> summary_class = summary_class_of(class_of, place);
        if (!summary_class) continue;
        const Values& values = walked_place_values(place);
        // A value the callers pass is theirs to judge, as they relate it.
        const bool may_be_copy =
            std::ranges::any_of(values, [](const Held& held) { return held.variant.is_copy(); });
        // The const classes that it is read out of, a few of them told
        // apart (past them, any).
        std::set<int> classes;
        for (const Held& held : values) {
            if (held.origin.kind == Origin::Kind::anywhere && held.origin.id != -1) {
                classes.insert(held.origin.id);
            }
        }
        if (classes.empty() || classes.size() > kConstClassesPerValue) {
            classes = {StateCatalog::kAnyConstClass};
        }
        for (int of : classes) {
            insert_sorted(summary.out_of_const,
                          EffectSummary::OutOfConst{*summary_class, may_be_copy, of});
        }
    }
}

void IdentityTests::summarise_made_and_copied(const std::map<int, int>& class_of,
                                              EffectSummary& summary) {
    for (int place = 0; place < walked_places_; ++place) {
        const Values& values = walked_place_values(place);
        if (values.empty()) continue;
        std::optional<int> summary_class = summary_class_of(class_of, place);
        if (!summary_class) continue;
        // Objects that the callers did not pass: what the function or its
        // callees made, or what may be any object.
        bool made = false;
        bool anywhere = false;
        for (const Held& held : values) {
            if (held.origin.kind == Origin::Kind::made || held.origin.kind == Origin::Kind::callee) {
                made = true;
            } else if (held.origin.kind == Origin::Kind::anywhere) {
                anywhere = true;
            }
        }
        if (made) insert_sorted(summary.made_within, std::pair{*summary_class, false});
        if (anywhere) insert_sorted(summary.made_within, std::pair{*summary_class, true});
        for (const Held& held : values) {
            // A copy read out of a const object is said where it is read
            // (`out_of_const`, which says whether it may be one). Past the
            // objects that a value tells apart, a copy is still a copy: the
            // bound makes the function's own objects any object, which only
            // refuses, and so the callers take it as a copy that the call
            // made, not as any object that may be the original itself.
            if (!held.variant.is_copy() || (held.origin.kind == Origin::Kind::anywhere &&
                                            read_out_of_const_.contains(place))) {
                continue;
            }
            if (held.origin.kind != Origin::Kind::callers) {
                insert_sorted(summary.copied_from, std::pair{*summary_class, -1});
                continue;
            }
            for (const auto& [of, elements] : callers_value(held)) {
                std::optional<int> original = summary_class_of(class_of, of);
                insert_sorted(summary.copied_from,
                              std::pair{*summary_class, original ? *original : -1});
            }
        }
    }
}

void IdentityTests::refuse(std::size_t at, const CopyReason& reason, const Judging& how,
                           bool certain) {
    if (refusal_ && refusal_->instruction <= how.instruction) return;
    auto [words, code] = words_.refusal(at, reason, how.instruction, *how.site, how.local,
                                        how.callee, how.across_crossing, certain);
    refusal_ = IdentityRefusal{how.instruction, std::move(words), std::move(code)};
}

}  // namespace tarnivex::interpreter
