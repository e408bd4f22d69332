// Identity tests against the copies that a world boundary makes (one of the
// world effects, world_effects.hpp).
//
// A bundle's shell and a const list (with every list it holds) are copied as
// they cross into a world; their arrays and const objects are shared. No
// write can tell such a copy from its original, but an identity test can:
// `is`, `is not`, `==` and `!=` of objects that compare by identity (a class
// declared eq=False, also inside the generated equality of a class that
// holds one) and membership among them (as the op table's accesses say,
// function_steps.hpp). A test is refused at the user's line only where its
// two sides may be one object in plain Python and two in compiled code.
//
// Each value is known by the object plain Python has there (its origin:
// made by an instruction of the function, passed by the callers, made by a
// call, or one that plain Python may find anywhere) and by what compiled
// code has for it (its variant: as the callers pass it, the object itself,
// a copy that a crossing made, keyed by the crossing, its slot and what it
// copied, or a copy that nothing tells apart). What a value may be is a
// fact of every node it may reach, carried along every edge by which it may
// get there: the edges are the op table's relations (the operand itself, a
// part of it, a new list that holds what it holds), the stores into places
// and reads out of them at any depth, the calls by their callees' summaries
// and the crossings; whatever type each value is given, any list may be a
// const list's copy or hold one. Every source of a value is an edge, so a
// place that no edge reaches holds no object in any run. A test compiles
// only where one of the exceptions of `same_object` proves its two sides
// one object: both the object itself; both as the callers pass them (the
// callers judge it); two copies made at one slot of one crossing that runs
// once; two bundle copies of one such run whose originals are one object
// by these rules; a callee's test of what its own call copied.
//
// A const object is shared by the boundary: what is read out of it may be
// any object, and a copy where its class may hold one
// (`StateCatalog::may_hold_copies`), at every part that it holds. That mark
// is a second account, which no verdict rests on: the places bring what the
// object's maker put there to the read, copies and all.
//
// The walk is bounded by construction: a value tells apart at most
// `kOriginsPerValue` objects and keeps a bounded number of copies of each
// (`kJoinsPerObject`), each found by its key; past those, the coarsest
// answer, which only refuses. Each edge carries each value once.
//
// A test whose sides are values the callers pass, or copies of them, goes
// into the summary (`EffectSummary::identities`, `across_crossing` where a crossing
// of the function's stands between its sides), with the classes whose
// values are read out of const objects (`out_of_const`) or are copies that
// the function's crossings made (`copied_from`); each caller resolves them
// against the values it passes, at its call, and passes them on to its own
// callers where those values are theirs: the rule follows a value through
// variables, holders, lists, helpers and world methods as the places do.
// The words of a refusal and its note are identity_notes.hpp's.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/identity_notes.hpp"
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// A refused identity test, or a call that reaches one, by instruction; the
// note in words, and the code that may take its place.
struct IdentityRefusal {
    std::int32_t instruction = -1;
    Words words;
    std::optional<IdentityCode> code;
};

class IdentityTests {
public:
    // `notes_makers`: whether the const classes that the function makes from
    // copies go into the catalog (not for a note's check of rewritten code).
    IdentityTests(const RecordedFunction& function, Places& places, const SummaryOf& summary_of,
                  StateCatalog& catalog, const EffectWording& wording, bool notes_makers = true);

    // Checks the function's own identity tests and those of its callees that
    // reach its values, on its own places (before its summary's bounds make
    // any one): the first refusal, in the order of the instructions.
    std::optional<IdentityRefusal> check();
    // Puts into `summary` the tests whose sides its callers pass and the
    // classes whose values may be copies, by the classes of its summary of
    // places that `class_of` gives (by the place each now is).
    void summarise(const std::map<int, int>& class_of, EffectSummary& summary);

private:
    // What a value is to compiled code, against the object plain Python
    // has there: a value the callers pass (`passed`, as they pass it), the
    // object itself (`original`), a copy that a crossing of the function's
    // made (`copy`, one interned per crossing, slot and what it copied), or
    // a copy that nothing tells apart from another (`indistinct_copy`).
    struct Variant {
        enum class Kind : std::uint8_t { passed, original, copy, indistinct_copy };
        Kind kind = Kind::original;
        int id = -1;

        // Whether it is a copy that a world boundary made.
        bool is_copy() const { return kind == Kind::copy || kind == Kind::indistinct_copy; }

        auto operator<=>(const Variant& other) const = default;
    };
    // The object that plain Python has for a value: one that an
    // instruction of the function made (`made`, by the temporary it made it
    // in), a value that the callers pass (`callers`, by its place; -1 for
    // any of them), one that a call made (`callee`, by the call site), or
    // one that plain Python may find anywhere (`anywhere`: read out of a const
    // object, by the const class of that object as `id` where one is known,
    // `StateCatalog::kAnyConstClass` for any; or one of more objects than a
    // value tells apart, -1).
    struct Origin {
        enum class Kind : std::uint8_t { made, callers, callee, anywhere };
        Kind kind = Kind::anywhere;
        int id = -1;

        auto operator<=>(const Origin& other) const = default;
    };
    // Whether plain Python has one object for values of the two origins:
    // one object that the function knows, or one value of the callers'.
    static bool one_object(const Origin& first, const Origin& second) {
        return first == second && first.id >= 0 && first.kind != Origin::Kind::anywhere;
    }
    // Whether plain Python may have one object for values of the two
    // origins.
    static bool may_be_one(const Origin& first, const Origin& second) {
        if (first.kind == Origin::Kind::anywhere || second.kind == Origin::Kind::anywhere)
            return true;
        if (first.kind == Origin::Kind::callers && second.kind == Origin::Kind::callers &&
            (first.id < 0 || second.id < 0)) {
            return true;
        }
        return first == second;
    }
    // A copy that a crossing made: where (by instruction), from which slot
    // of it (`slot`: for a bundle, the temporary copied, as the boundary
    // copies a run's bundles with one table, so that one value handed to
    // one run twice gives one copy; for a const list, the argument's
    // position, as it copies each const list one by one), and what its
    // original was to compiled code; whether a loop may run the crossing
    // again in one run of the function.
    struct CopyMade {
        std::int32_t crossing = -1;
        std::int64_t slot = -1;
        bool list = false;
        Variant inner;
        bool looped = false;

        // Whether the two were made at one slot of one crossing: one
        // object, at one run of it.
        bool same_slot(const CopyMade& other) const {
            return crossing == other.crossing && slot == other.slot && list == other.list;
        }
    };
    // A variant of a value, the object plain Python has there, and why the
    // value may be a copy. `elements`: a value the callers pass is the
    // elements of the list at the origin's place. `of_copy`: a copy that
    // nothing tells apart because it is a copy of a copy.
    struct Held {
        Variant variant;
        Origin origin;
        CopyReason reason{};
        bool elements = false;
        bool of_copy = false;

        // What tells two held values apart (why one may be a copy is the
        // words': the first reason found is kept).
        using Key = std::tuple<Variant, Origin, bool, bool>;
        Key key() const { return {variant, origin, elements, of_copy}; }
    };
    using Values = std::vector<Held>;
    // How far the copies of one object that a value may be are told apart:
    // one copy (`first`); copies made at one slot of one crossing, which
    // are one object whatever their originals were (`joined`, the copy
    // there of what their originals have in common, joined `joins` times);
    // or copies that nothing tells apart (`indistinct`).
    struct CopiesOf {
        Variant first;
        Variant joined;
        std::uint8_t joins = 0;
        bool indistinct = false;
    };
    // The values that a temporary or a place may hold, in the order they
    // were found, each once; the copies of each object among them; and the
    // objects that plain Python may have there, at most `kOriginsPerValue`
    // of them told apart (past that, one that nothing tells apart from any
    // other: `coarse`).
    struct ValueSet {
        Values list;
        std::set<Held::Key> seen;
        std::map<Origin, CopiesOf> copies;
        std::set<Origin> origins;
        std::set<int> const_classes;
    };
    // A side's values: the variants of each value it may be (with its
    // place), and whether it may be a value of a callee's own that plain
    // Python may find anywhere (read out of a const object).
    struct Side {
        std::vector<std::pair<int, Values>> values;
        bool own = false;
    };
    // How a test stands: the function's own (`local`), or a callee's at
    // call site `callee`, judged as the same test of the values passed, or
    // as one of a value with a copy of another (`across_crossing`).
    struct Judging {
        std::int32_t instruction = -1;
        const IdentitySite* site = nullptr;
        const IdentityStep* local = nullptr;
        std::optional<std::size_t> callee;
        bool across_crossing = false;
    };

    // How many objects that plain Python may have in one value the walk
    // tells apart; past them, each further object is one that nothing tells
    // apart from any other of its kind (any value of the callers', any
    // object at all), so that each value holds a bounded number of
    // variants whatever the function's size.
    static constexpr std::size_t kOriginsPerValue = 8;
    // How many times the copies of one object at one slot of one crossing
    // are joined into a coarser one before they are a copy that nothing
    // tells apart.
    static constexpr std::uint8_t kJoinsPerObject = 4;
    // How many const classes that what a value may be is read out of it
    // tells apart; past them, any, which a const object made of it then
    // reads as made from what any const class may hold.
    static constexpr std::size_t kConstClassesPerValue = 8;
    // A copy that a callee made of a value of the function's (`original`,
    // a place) at place `copy`.
    struct CalledCopy {
        int copy = -1;
        int original = -1;
        CopyReason reason;
    };

    // Works out the variants of every place's and temporary's values: the
    // values the walk starts from, those that each call's callee hands
    // back or stores, then the walk.
    void find_variants();
    // The values the callers pass, those made here, and what is read out
    // of const objects that no place of the function's is known to hold.
    void start_values();
    // The places of the function's that class `summary_class` of the
    // summary of the callee at call site `site` stands for, with all they
    // hold where it stands for what lies below them.
    std::vector<int> call_class_places(std::size_t site, int summary_class);
    // What the callee at call site `site` reads out of const objects and
    // hands back or stores; the copies it makes (those of the function's
    // values into `called_copies`, which the walk follows); the objects it
    // makes.
    void take_reads_out_of_const_by_call(std::size_t site, const EffectSummary& callee);
    void take_copies_by_call(std::size_t site, const EffectSummary& callee,
                             std::vector<CalledCopy>& called_copies);
    void take_objects_made_by_call(std::size_t site, const EffectSummary& callee);

    // The walk to its fixpoint, in the order it runs: the graph of values
    // settled from the values it starts from; the defaults of what carries
    // nothing; the marks on what is read out of objects that may be any.
    void walk_variants(const std::vector<CalledCopy>& called_copies);
    struct ValueEdge;
    struct ValueWalk;
    // The edges of the graph of values, whose nodes are the temporaries and
    // then the places: moves, reads out of a place and stores into it, the
    // callees' copies, the crossings' copies, deep copies and what a const
    // list's copy holds.
    ValueWalk values_graph(const std::vector<CalledCopy>& called_copies);
    // The value that `edge` makes of `of`, one that its source holds: the
    // same value, or a copy of it; none where it adds nothing.
    std::optional<Held> step_along(const ValueWalk& walk, const ValueEdge& edge, const Held& of);
    // Carries the values of the woken nodes along their edges until no
    // node grows.
    void settle(ValueWalk& walk);
    // Gives the argument of a crossing that carries nothing, and the
    // original of a callee's copy that holds nothing, an object that plain
    // Python may have anywhere, once each, settling after each round.
    void default_originals_that_carry_nothing(ValueWalk& walk);
    // Marks what is read out of a const object that may be any object, as
    // the walk finds it may be, once each, settling after each round.
    void mark_reads_out_of_objects_anywhere(ValueWalk& walk);
    // Notes in the catalog the const classes whose objects the function
    // makes from a value that may be a copy, at any depth of it.
    void note_const_classes_made_from_copies();
    std::size_t temp_node(std::int64_t temp) const { return static_cast<std::size_t>(temp); }
    std::size_t place_node(int place) {
        return static_cast<std::size_t>(prepared_.temp_count) +
               static_cast<std::size_t>(places_.find(place));
    }
    // Adds a value to a node's; whether it was new there.
    bool add(std::size_t node, Held held);
    // Makes the value's origin any of its kind past the objects, and the
    // const classes, that the node's values tell apart.
    static void bound_origins(ValueSet& values, Held& held);
    // Makes a copy the one that the node's values keep of its object: the
    // first, the copy at one slot of one crossing joined with it, or a copy
    // that nothing tells apart; false where that adds nothing.
    bool bound_copies(ValueSet& values, Held& held);
    // Marks the place and all it holds as read out of a const object;
    // whether that added anything (the nodes it added to in `marked_`).
    bool mark_read_out_of_const(int place, const Held& held);
    // The slot of a bundle argument of a crossing: the temporary that holds
    // its value where the crossing copies it (`PreparedFunction::same_values`).
    std::int64_t bundle_slot(std::int32_t crossing, std::int64_t argument) const;
    // Marks what a read out of a const object may be, as its class may hold.
    bool mark_read(const PreparedFunction::ReadOutOfConst& read);
    const Values& node_values(std::size_t node) const { return nodes_[node].list; }
    // The variants of the place's values (the objects themselves, which
    // plain Python may find anywhere, where nothing is known).
    Values place_values(int place);
    // The variants of a temporary's value.
    Values temp_values(std::int64_t temp);
    // The variant of a copy that a crossing made, found by its key.
    Variant copy_variant(const CopyMade& made);
    // What two variants of one object have in common: a variant that is
    // one object with a value only where both are.
    Variant common_variant(Variant first, Variant second);
    // Whether two values of these variants are one object in compiled code
    // wherever they are one in plain Python; `one_run`, the crossing of a
    // callee's call whose test sees one run of it.
    bool same_object(const Variant& first, const Variant& second,
                     std::optional<std::int32_t> one_run) const;
    // The value that the callers pass which the held value is, or is a
    // copy of (none where it is not theirs; each of theirs for any).
    std::vector<std::pair<int, bool>> callers_value(const Held& held) const;
    // A side as this function's values: the value of a temporary, or the
    // elements of the list in it.
    Side local_side(const IdentityStep::Side& side);
    // A callee's side at call site `site`.
    Side call_side(std::size_t site, const IdentitySide& side);
    // The values at a place, or the elements of the list there.
    Values values_at(int place, bool elements);
    // Judges a test of `sides`: a refusal, or the sides that the callers
    // pass into the summary.
    void judge(const std::array<Side, 2>& sides, const Judging& how);
    void judge_pair(const std::array<std::pair<int, Values>, 2>& values, const Judging& how);
    // The operand that a refusal of the pair `a`, `b` of `values` names as
    // the one that may be a copy, by its side, and its value.
    std::pair<std::size_t, const Held&> operand_named(
        const std::array<std::pair<int, Values>, 2>& values, const Held& a, const Held& b) const;
    // A side that may be a value of a callee's own read out of a const
    // object (`own_at`), against a value of this function's.
    void judge_own(std::size_t own_at, const std::pair<int, Values>& value, const Judging& how);
    void refuse(std::size_t at, const CopyReason& reason, const Judging& how, bool certain);
    void pass_on(std::vector<std::pair<int, bool>> first, std::vector<std::pair<int, bool>> second,
                 bool across_crossing, const IdentitySite& site);
    void pass_on_own(std::size_t own_at, int place, const IdentitySite& site);
    // Whether the variant is a copy of a copy.
    bool copy_of_copy(const Held& held) const;

    // The class of the summary that `class_of` gives the place (by the
    // place it now is); none where the summary names none.
    std::optional<int> summary_class_of(const std::map<int, int>& class_of, int place);
    // The values of a place as the walk found them, by the place it was in
    // the walk.
    const Values& walked_place_values(int place) const;
    // Each puts its part of the summary (`summarise`) into `summary`: the
    // tests whose sides the callers pass; what is read out of const
    // objects; the objects that the callers did not pass, and the copies.
    void summarise_passed_tests(const std::map<int, int>& class_of, EffectSummary& summary);
    void summarise_reads_out_of_const(const std::map<int, int>& class_of, EffectSummary& summary);
    void summarise_made_and_copied(const std::map<int, int>& class_of, EffectSummary& summary);
    // Why a copy at the place may be one, as the words say it: the world
    // object that holds it, where one does.
    CopyReason reason_of(int place, const Held& held);


    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    Places& places_;
    const SummaryOf& summary_of_;
    StateCatalog& catalog_;
    const EffectWording& wording_;
    IdentityWords words_;
    bool notes_makers_ = true;
    // The values of each temporary (a node by its number) and of each of
    // the `walked_places_` places (a node past the temporaries, by the
    // place it was in the walk: the summary's bounds may make places one
    // since), and the copies made, each found by its crossing, argument and
    // what it copied.
    std::vector<ValueSet> nodes_;
    int walked_places_ = 0;
    // The places (as the walk found them) whose values the callers pass.
    std::vector<int> callers_places_;
    std::vector<CopyMade> copies_made_;
    std::map<std::tuple<std::int32_t, std::int64_t, bool, Variant>, int> copy_ids_;
    // The places whose values may be read out of a const object, and the
    // nodes that the last marking added to.
    std::set<int> read_out_of_const_;
    std::vector<std::size_t> marked_;
    // The tests whose sides the callers pass, by this function's places.
    struct Passed {
        std::array<std::vector<std::pair<int, bool>>, 2> sides;
        std::array<bool, 2> own{false, false};
        bool across_crossing = false;
        IdentitySite site;
    };
    std::vector<Passed> passed_;
    std::optional<IdentityRefusal> refusal_;
};

}  // namespace tarnivex::interpreter
