// Identity tests against the copies that a world boundary makes (one of the
// world effects, world_effects.hpp).
//
// A bundle's shell and a const list (with every list it holds) are copied as
// they cross into a world; their arrays and const objects are shared. No
// write can tell such a copy from its original, but an identity test can:
// `is`, `is not`, `==` and `!=` of objects that compare by identity (a class
// declared eq=False, also inside the generated equality of a class that
// holds one) and membership among them (as the op table's accesses say,
// function_steps.hpp). So an identity test where one side may be such a copy
// and the other a value it may be compared with is refused at the user's
// line, where plain Python finds one object and compiled code two.
//
// A value may be such a copy where its place (places.hpp) is part of what a
// world object holds, at any depth, as the places' world keys say (the
// callees' summaries included); in a method of a world class, where it is or
// is part of a parameter other than `self`, which its caller's boundary
// copied; and where it was read out of a value the analysis does not track
// (a field of a const object, which may hold a copy), here or in a callee
// whose summary says so (`EffectSummary::copies`). A test whose sides may be
// what the function's callers pass goes into its summary
// (`EffectSummary::identities`), which each caller resolves against the
// values it passes, at its call, and passes on to its own callers where
// those values are theirs: the rule follows a value through variables,
// holders, lists and helpers as the places do.
//
// The refusal's note says what tells the values apart instead: the fields
// that the objects' class compares, one by one with ==, and a list's
// elements, which == of two lists compares. Where the test is the user's
// comparison of two objects whose compared fields are all numbers, bools
// and enum members (an operand that may be None tested first), or of two
// lists, the note gives that as code, a rewrite of the comparison that its
// check compiles with the world rules; elsewhere (membership, a test in a
// helper or in the generated equality of what holds the objects, an array
// field, a list of Floats, whose == plain Python answers for one float
// object by its identity) it says it in words.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/expressions/world_boundary/effect_wording.hpp"
#include "interpreter/expressions/world_boundary/places.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The code that a refusal's note offers in place of the user's comparison
// of two values (`comparison`, one operator): the two objects compared
// field by field (`fields`, each a number, a bool or an enum member), or
// the two lists compared with `==` (`fields` empty); negated for `is not`
// and `!=`. Where one operand may be None (`none_side`: 0 the left, 1 the
// right), its fields are compared only past a test that it is not. The
// note is `lead`, the code, then `after`.
struct IdentityCode {
    nb::object comparison;
    std::vector<std::string> fields;
    bool negated = false;
    int none_side = -1;
    std::string lead;
    std::string after;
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

class IdentityTests {
public:
    IdentityTests(const RecordedFunction& function, Places& places, const SummaryOf& summary_of,
                  StateCatalog& catalog, const EffectWording& wording);

    // Checks the function's own identity tests and those of its callees that
    // reach its values, on its own places (before its summary's bounds make
    // any one): the first refusal, in the order of the instructions.
    std::optional<IdentityRefusal> check();
    // Puts into `summary` the tests whose sides its callers pass and the
    // classes whose values may be copies, by the classes of its summary of
    // places that `class_of` gives (by the place each now is).
    void summarise(const std::map<int, int>& class_of, EffectSummary& summary);

private:
    // Why a place may be a copy that a world boundary made.
    struct CopyReason {
        enum class Kind : std::uint8_t { world_state, parameter, out_of_untracked, from_call };
        Kind kind = Kind::world_state;
        StateKey key = -1;       // world_state: the world class whose object holds it
        int parameter = -1;      // parameter: its position
        std::int32_t site = -1;  // from_call: the call site
    };
    // A side's values: places of this function's (each with `elements`, for
    // the elements of the list there), and whether it may be a value of a
    // callee's own.
    struct Side {
        std::vector<std::pair<int, bool>> places;
        bool own = false;
    };

    void find_copies();
    std::optional<CopyReason> copy_reason(int place);
    // The first place among the side's that may be a copy, with why.
    std::optional<std::pair<int, CopyReason>> copy_in(const Side& side);
    // A side as this function's values: the place of a temporary, or of the
    // elements of the list in it.
    Side local_side(const IdentityStep::Side& side);
    // A callee's side at call site `site`.
    Side call_side(std::size_t site, const IdentitySide& side);
    // Judges a test of `sides` at `instruction`: the function's own
    // (`local`), or a callee's at call site `callee`; `site` says where the
    // test is. A refusal, or the sides that the callers pass into the
    // summary.
    void judge(const std::array<Side, 2>& sides, std::int32_t instruction, const IdentitySite& site,
               const IdentityStep* local, std::optional<std::size_t> callee);

    IdentitySite local_site(const IdentityStep& test) const;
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
    std::string parameter_name(int parameter) const;
    std::int64_t line_at(std::int32_t instruction) const;

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    Places& places_;
    const SummaryOf& summary_of_;
    StateCatalog& catalog_;
    const EffectWording& wording_;
    bool world_method_ = false;
    bool generated_ = false;
    // The places that may be copies although no world object holds them,
    // each with why (by the place it is now).
    std::map<int, CopyReason> copies_;
    // The tests whose sides the callers pass, by this function's places.
    struct Passed {
        std::array<Side, 2> sides;
        IdentitySite site;
    };
    std::vector<Passed> passed_;
    std::optional<IdentityRefusal> refusal_;
};

}  // namespace tarnivex::interpreter
