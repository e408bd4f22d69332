// The words of a refused identity test (identity_tests.hpp): the first line,
// which names the operand that may be a copy, why, and what the boundary
// copies; and the note, which says what tells the values apart instead,
// dispatched by what the test compares (two lists, a value with a list's
// elements, the elements of two lists, the parts of what holds the objects,
// two objects). Where the test is the user's comparison of two objects
// whose compared fields are all numbers, bools and enum members (an operand
// that may be None tested first), of two lists, or of two flat lists of
// Floats (their elements in a loop), the note gives that as code, a rewrite
// of the comparison that its check compiles with the world rules; a Float
// counts as equal where both sides hold NaN too, so that an object and its
// copy pass for one whatever they hold, as plain Python finds one object
// there. Elsewhere (membership, a test in a helper or in the generated
// equality of what holds the objects, an array field, a list of lists of
// Floats) it says it in words.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/function_steps.hpp"
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Why a value may be a copy that a world boundary made.
struct CopyReason {
    enum class Kind : std::uint8_t {
        world_state,
        crossing,
        copy_of_copy,
        read_out_of_const,
        read_out_of_const_by_call,
        made_by_call
    };
    Kind kind = Kind::world_state;
    // world_state: the world class whose object holds it; copy_of_copy:
    // the world class whose object holds what it is a copy of (-1 for
    // none).
    StateKey key = -1;
    // crossing, copy_of_copy: its instruction; read_out_of_const_by_call,
    // made_by_call: the call site.
    std::int32_t site = -1;
    // copy_of_copy: a loop may make what it is a copy of anew in each
    // round.
    bool anew = false;
};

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

namespace identity_words_detail {
// The fields that tell two objects of a class apart (identity_notes.cpp).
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
}  // namespace identity_words_detail

class IdentityWords {
public:
    IdentityWords(const RecordedFunction& function, StateCatalog& catalog,
                  const EffectWording& wording, const SummaryOf& summary_of);

    // How the function's own test stands, for the words.
    IdentitySite local_site(const IdentityStep& test) const;
    // The refusal of the test of `site` at `instruction` (the function's
    // own with `local`, else a callee's at call site `callee`, `across_crossing` where
    // a crossing of the function's stands between its sides), whose side
    // `at` may be a copy for `reason`: its first line and note, and the
    // code that may take the note's place. `certain`: plain Python finds
    // one object there (the two are, or are copies of, one object the
    // function knows), rather than may.
    std::pair<Words, std::optional<IdentityCode>> refusal(std::size_t at, const CopyReason& reason,
                                                          std::int32_t instruction,
                                                          const IdentitySite& site,
                                                          const IdentityStep* local,
                                                          std::optional<std::size_t> callee,
                                                          bool across_crossing, bool certain) const;

private:
    using TellingFields = identity_words_detail::TellingFields;
    // What every note on a test reads: the test, where it stands as the
    // words say it (`place`), the user's comparison and its operands where
    // the test is that comparison, which operands may be None, and the
    // fields that tell the objects apart.
    struct NoteFrame {
        const IdentitySite& site;
        const IdentityStep* local;
        std::optional<std::size_t> callee;
        std::int32_t instruction;
        std::string tail;
        TellingFields fields;
        bool by_equality = false;
        std::string nan;
        bool generated_callee = false;
        std::string place;
        std::optional<nb::object> comparison;
        std::optional<std::pair<std::string, std::string>> operands;
        std::array<bool, 2> may_be_none{false, false};
        bool certain = true;

        // The operands quoted ("'a' and 'b'"), or `otherwise`.
        std::string both(std::string_view otherwise) const;
    };
    NoteFrame frame_of(const CopyReason& reason, std::int32_t instruction,
                       const IdentitySite& site, const IdentityStep* local,
                       std::optional<std::size_t> callee) const;
    // The note, by what the test compares.
    std::pair<std::string, std::optional<IdentityCode>> note(
        const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
        const IdentityStep* local, std::optional<std::size_t> callee, bool certain) const;
    std::pair<std::string, std::optional<IdentityCode>> note_on_lists(const NoteFrame& frame) const;
    std::string note_on_own_equality(const NoteFrame& frame) const;
    std::string note_on_membership(const NoteFrame& frame) const;
    std::string note_on_elements(const NoteFrame& frame) const;
    std::string note_on_holders(const NoteFrame& frame) const;
    std::pair<std::string, std::optional<IdentityCode>> note_on_objects(
        const NoteFrame& frame) const;
    // The user's comparison at `instruction` where it compares the two
    // values of the test with one operator, the objects of `class_name`
    // themselves (for a callee's test) or the values of the function's own
    // test (`class_name` empty).
    std::optional<nb::object> plain_comparison(std::int32_t instruction,
                                               const std::string& class_name,
                                               std::optional<std::size_t> callee) const;
    // The user's comparison that the instruction makes: its node, or the
    // comparison that it stands for, inside a keyword argument or `not`.
    nb::handle compared_node(std::int32_t instruction) const;
    std::string operand_text(std::int32_t instruction, std::size_t side) const;
    std::string why(const CopyReason& reason) const;
    std::string what_crosses(const IdentityStep& test, std::size_t side) const;
    // The objects that the generated equality called at call site `site`
    // compares ("two 'Own' objects").
    std::string compared_objects(std::size_t site) const;
    std::int64_t line_at(std::int32_t instruction) const;

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    StateCatalog& catalog_;
    const EffectWording& wording_;
    const SummaryOf& summary_of_;
    bool generated_ = false;
};

}  // namespace tarnivex::interpreter
