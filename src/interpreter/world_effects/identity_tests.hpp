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
// two sides may be one object in plain Python and two in compiled code,
// because one was copied at a crossing that the other did not go through.
//
// Each value is known by the object plain Python has there (its origin:
// made by an instruction of the function, passed by the callers, made by a
// call, or read out of a const object and so anywhere) and by what compiled
// code has for it (its variant: as the callers pass it, the object itself,
// a copy that a crossing made, or a copy that nothing tells apart). What a
// value is follows the value: one made here is that object, one moved from
// another is what that one is, one read out of its place is anything the
// place holds. Copies of one object made at one run of one crossing of a
// bundle are one object (the boundary copies with one table); copies made
// at two crossings, at a crossing that a loop runs again, or of const lists
// (copied one by one) are two. A world method's parameters are what its
// caller passes, which an asynchronous caller's places copy at the call. A
// const object is shared: what is read out of it is a copy only where
// compiled code makes an object of its class from something it did not make
// in place, and then at every part that it holds. A copy of a copy keeps
// its original apart only where its crossing copies few copies, and a copy
// of a copy of a copy never does, so that a crossing makes a bounded number
// of variants, each found by its key, and the walk that finds them carries
// each value along each edge once.
//
// A test whose sides are values the callers pass, or copies of them, goes
// into the summary (`EffectSummary::identities`, `apart` where a crossing
// of the function's stands between its sides), with the classes whose
// values are read out of const objects (`out_of_const`) or are copies that
// the function's crossings made (`copied_from`); each caller resolves them
// against the values it passes, at its call, and passes them on to its own
// callers where those values are theirs: the rule follows a value through
// variables, holders, lists, helpers and world methods as the places do.
//
// The refusal's note says what tells the values apart instead: the fields
// that the objects' class compares, one by one with ==, and a list's
// elements, which == of two lists compares, a Float counted as equal where
// both hold NaN too (so that an object and its copy pass for one whatever
// they hold, as plain Python finds one object there). Where the test is
// the user's comparison of two objects whose compared fields are all
// numbers, bools and enum members (an operand that may be None tested
// first), of two lists, or of two flat lists of Floats (their elements in
// a loop), the note gives that as code, a rewrite of the comparison that
// its check compiles with the world rules; elsewhere (membership, a test in a helper or in the
// generated equality of what holds the objects, an array field, a list of
// lists of Floats) it says it in words.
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
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The code that a refusal's note offers in place of the user's comparison
// of two values (`comparison`, one operator): the two objects compared
// field by field (`fields`, each a number, a bool or an enum member), or
// the two lists compared with `==` (`fields` empty), or element by element
// (`elements_loop`); negated for `is not` and `!=`. A Float field (those of
// `fields` in `floats`) and an element of a list of Floats count as equal
// where both hold NaN too, so that the code finds an object and its copy
// one, as plain Python finds the object itself one with itself. Where one
// operand may be None (`none_side`: 0 the left, 1 the right), its fields
// are compared only past a test that it is not. The note is `lead`, the
// code, then `after`.
struct IdentityCode {
    nb::object comparison;
    std::vector<std::string> fields;
    std::vector<std::string> floats;
    bool negated = false;
    int none_side = -1;
    std::string lead;
    std::string after;
    // Two flat lists of Floats compared element by element in a loop, whose
    // lines go before the statement (their `==` would find the same float
    // object equal to itself in plain Python, where compiled code compares
    // the numbers).
    bool elements_loop = false;
};

// A refused identity test, or a call that reaches one, by instruction; the
// note in words, and the code that may take its place.
struct IdentityRefusal {
    std::int32_t instruction = -1;
    Words words;
    std::optional<IdentityCode> code;
};

// The note with the code of `code`, a rewrite of the function of the note's
// context `ctx` (error_helpers/note_rewrite.hpp), checked with the world
// rules; nothing where it does not fit or check out.
std::optional<std::string> identity_note_with_code(const ControlFlowContext& ctx,
                                                   const IdentityCode& code);

// What tells two objects of `class_name` apart where they may be copies that
// a world boundary made, one field at a time ("what tells two objects of
// class 'P' apart is their field 'rate', compared with =="): for a bundle
// whose `==` finds an object equal to itself before it compares a Float
// field, which a copy may then answer otherwise; nothing for any other
// class. `registry` is the program's classes.
std::optional<std::string> fields_telling_copies_apart(nb::handle registry,
                                                       const std::string& class_name);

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
    // Why a value may be a copy that a world boundary made.
    struct CopyReason {
        enum class Kind : std::uint8_t {
            world_state,
            crossing,
            copy_of_copy,
            out_of_untracked,
            from_call,
            made_by_call
        };
        Kind kind = Kind::world_state;
        // world_state: the world class whose object holds it; copy_of_copy:
        // the world class whose object holds what it is a copy of (-1 for
        // none).
        StateKey key = -1;
        // crossing, copy_of_copy: its instruction; from_call, made_by_call:
        // the call site.
        std::int32_t site = -1;
        // copy_of_copy: a loop may make what it is a copy of anew in each
        // round.
        bool anew = false;
    };
    // What a value is to compiled code, against the object plain Python
    // has there: a value the callers pass (`passed`, as they pass it), the
    // object itself (`original`), a copy that a crossing of the function's
    // made (`copy`, one interned per crossing, slot and what it copied), or
    // a copy that nothing tells apart from another (`apart`).
    struct Variant {
        enum class Kind : std::uint8_t { passed, original, copy, apart };
        Kind kind = Kind::original;
        int id = -1;

        auto operator<=>(const Variant& other) const = default;
    };
    // The object that plain Python has for a value: one that an
    // instruction of the function made (`made`, by the temporary it made it
    // in), a value that the callers pass (`callers`, by its place; -1 for
    // any of them), one that a call made (`callee`, by the call site), or
    // one that plain Python may find anywhere (`loose`: read out of a const
    // object, or one of more objects than a value tells apart).
    struct Origin {
        enum class Kind : std::uint8_t { made, callers, callee, loose };
        Kind kind = Kind::loose;
        int id = -1;

        auto operator<=>(const Origin& other) const = default;
    };
    // Whether plain Python may have one object for values of the two
    // origins.
    static bool may_be_one(const Origin& first, const Origin& second) {
        if (first.kind == Origin::Kind::loose || second.kind == Origin::Kind::loose) return true;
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
    // or copies that nothing tells apart (`apart`).
    struct CopiesOf {
        Variant first;
        Variant joined;
        std::uint8_t joins = 0;
        bool apart = false;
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
    // as one of a value with a copy of another (`apart`).
    struct Judging {
        std::int32_t instruction = -1;
        const IdentitySite* site = nullptr;
        const IdentityStep* local = nullptr;
        std::optional<std::size_t> callee;
        bool apart = false;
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
    // A copy that a callee made of a value of the function's (`original`,
    // a place) at place `copy`.
    struct CalledCopy {
        int copy = -1;
        int original = -1;
        CopyReason reason;
    };

    // Works out the variants of every place's and temporary's values.
    void find_variants();
    // The walk to its fixpoint.
    void walk_variants(const std::vector<CalledCopy>& called_copies);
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
    // Marks the place and all it holds as read out of a const object.
    void mark_loose(int place, const Held& held);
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
    Variant join(Variant first, Variant second);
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
    // A side that may be a value of a callee's own read out of a const
    // object (`own_at`), against a value of this function's.
    void judge_own(std::size_t own_at, const std::pair<int, Values>& value, const Judging& how);
    void refuse(std::size_t at, const CopyReason& reason, const Judging& how);
    void pass_on(std::vector<std::pair<int, bool>> first, std::vector<std::pair<int, bool>> second,
                 bool apart, const IdentitySite& site);
    void pass_on_own(std::size_t own_at, int place, const IdentitySite& site);
    // Whether the variant is a copy of a copy.
    bool copy_of_copy(const Held& held) const;
    // Why a copy at the place may be one, as the words say it: the world
    // object that holds it, where one does.
    CopyReason reason_of(int place, const Held& held);
    // The objects that the generated equality called at call site `site`
    // compares ("two 'Own' objects").
    std::string compared_objects(std::size_t site) const;

    IdentitySite local_site(const IdentityStep& test) const;
    // The user's comparison that the instruction makes: its node, or the
    // comparison that it stands for, inside a keyword argument or `not`.
    nb::handle compared_node(std::int32_t instruction) const;
    std::string operand_text(std::int32_t instruction, std::size_t side) const;
    std::string why(const CopyReason& reason) const;
    std::string what_crosses(const IdentityStep& test, std::size_t side) const;
    // The note on the refused test of `site` at `instruction` (the
    // function's own with `local`, else a callee's at call site `callee`):
    // its words, and the code that may take their place.
    std::pair<std::string, std::optional<IdentityCode>> note(
        const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
        const IdentityStep* local, std::optional<std::size_t> callee) const;
    // The user's comparison at `instruction` where it compares the two
    // values of the test with one operator, the objects of `class_name`
    // themselves (for a callee's test) or the values of the function's own
    // test (`class_name` empty).
    std::optional<nb::object> plain_comparison(std::int32_t instruction,
                                               const std::string& class_name,
                                               std::optional<std::size_t> callee) const;
    std::int64_t line_at(std::int32_t instruction) const;

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    Places& places_;
    const SummaryOf& summary_of_;
    StateCatalog& catalog_;
    const EffectWording& wording_;
    bool generated_ = false;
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
    // The places whose values may be read out of a const object.
    std::set<int> loose_;
    // The tests whose sides the callers pass, by this function's places.
    struct Passed {
        std::array<std::vector<std::pair<int, bool>>, 2> sides;
        std::array<bool, 2> own{false, false};
        bool apart = false;
        IdentitySite site;
    };
    std::vector<Passed> passed_;
    std::optional<IdentityRefusal> refusal_;
};

}  // namespace tarnivex::interpreter
