// The world effects of the program's functions, worked out once the program
// is compiled and kept for its life (the function registry's kept analysis).
//
// An asynchronous world call runs at the next flush (`sync_worlds()`, or a
// call of a function that flushes on every path by which it returns), where
// plain Python runs it at once. Until then it holds world state: the objects
// of its world class with everything they hold, and the arrays it shares
// with the caller; and the variables its results are bound to are written by
// the flush. A compiled program may read or write none of that in between,
// by any route: in the function itself, in a function it calls, through
// generated equality and hashing, built-ins, copies, or an array that shares
// the storage.
//
// Each function gets one summary, read from its compiled blocks
// (world_effects/function_effects.hpp): whether it flushes on every path by
// which it returns; the world state it touches before its first flush (keys:
// the objects of a world class, the arrays of a dtype), and the touches of
// what its callers pass, by where it reaches them and how deep, which its
// callers resolve against their arguments; the world calls it may leave
// pending when it returns; and how it may link its parameters and results to
// one another and to world state.
// A call reads the callee's summary and never walks the callee again. The
// functions of a recursive cycle are summarised together
// (world_effects/recursive_cycles.cpp), starting from the answer that
// nothing is touched and every path flushes, until the answers hold (a run
// that returns from a recursive call has gone down to a path that returns
// without recurring); a member is summarised again only when an answer it
// reads has changed. Past a bound of sweeps, every member takes
// one coarse answer that stands for all the members' answers could say,
// which settles in as many more sweeps as it has facts.
//
// World state is keyed by class and by dtype, and within a function values
// are told apart by where they come from (their places: allocations,
// parameters, what calls hand back, and the parts of each: its fields, a
// list's elements; places.hpp): a pending call
// holds the places of its receiver, of all that it holds and of the arrays
// it shares, and a touch of state of a pending key is refused only where
// the value touched may be in one of those places. A parameter's value may
// be any other parameter's, or part of it; a callee's touches reach its
// caller's state only where its summary says they reach what the caller
// passes, and as deep (`TouchRoutes`, `PassedTouches`). A value read
// out of a world object's fields (or put into them) holds part of that
// object's state, and so does whatever the function links it with: links are
// followed without regard to order (a container and what it contains are
// linked alike), which is conservative and cheap. A read of one field that
// the code of no world class whose calls may hold it writes is no touch of
// those calls (world_effects/field_writes.hpp). What each instruction
// reads, writes and links is its op's entry in the op table
// (support/instruction_set.hpp); calls link by their callees' summaries.
//
// The places also decide where an identity test may see a copy that a world
// boundary made (a bundle's shell, a const list), which no write can tell
// from its original: a test whose sides plain Python may find one object and
// compiled code two is refused, and a summary carries the tests whose sides
// its callers pass (world_effects/identity_tests.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context/compile_log.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/function_registry.hpp"

namespace tarnivex::interpreter {

class ConstantRegistry;
class ControlFlowContext;

struct TypeFacts;

// A key of world state: the objects of one world class (with everything they
// hold) or the arrays of one dtype, numbered per program.
using StateKey = int;

// Which part of a value another value is: a field, by its index in the
// class's fields; the elements of a list (one part for all of them: a list
// may hold one value twice); or every part at once, of a value whose parts
// are told apart no further.
using PartKey = std::int32_t;
inline constexpr PartKey kElements = -1;
inline constexpr PartKey kEveryPart = -2;

// Where a world call that may not have run yet was made, as the function that
// holds it sees it: the line of the call, or of the call of the function
// (`through`) that made it and left it pending.
struct CallOrigin {
    std::int64_t line = 0;
    std::string through;
    // The world class whose method the pending call calls (empty where not
    // known): what it holds may be objects of other classes.
    std::string world_class;

    bool precedes(const CallOrigin& other) const {
        return line != other.line ? line < other.line : through < other.through;
    }
    bool operator==(const CallOrigin& other) const = default;
};

// Where a function touches world state: the function and line of the
// instruction, what it touches (the subject of a sentence: "field 'n' of a
// @separate_world_class object ('Plant')") and whether it writes it; and the
// instruction's index among the function's prepared instructions (-1 where
// it is not known), by which a note finds the calls that it follows.
struct TouchSite {
    std::string function;
    std::int64_t line = 0;
    std::string subject;
    bool written = false;
    bool generated = false;  // the touching function is generated code
    std::int32_t instruction = -1;

    bool operator==(const TouchSite& other) const = default;
};

// Where a touch reaches a value that its caller passes, as the function's
// summary of places names it (`PlaceSummary`): the class of the value
// touched, and whether the touch reads only that value (its fields, its
// elements, its length) or everything it reaches. While the function is
// walked, `place` is a place of its own; the summary holds classes.
struct PlaceReach {
    int place = -1;
    bool whole = false;

    auto operator<=>(const PlaceReach& other) const = default;
};

// A touch of a value that a function's caller passes, made while a world
// call of the function's own may be pending: where that call was made, and
// what of the caller's values it may hold, by where the function reaches them
// (places while it is walked, classes of its summary then; each with all it
// holds), or anything at all. `origin` is the call as the function whose
// summary holds the touch sees it (its own call of a helper that made it).
struct PendingTouch {
    TouchSite touched;
    CallOrigin origin;
    std::vector<int> held;  // ascending
    bool anything = false;

    // Whether the two hold the same, whatever their sites.
    bool same_hold(const PendingTouch& other) const {
        return anything == other.anything && held == other.held;
    }
    bool operator==(const PendingTouch& other) const = default;
};

// What a function does with a value that it reaches through its
// parameters, by where it reaches it (`PlaceReach`).
struct PassedTouches {
    // A parameter through which it reaches the value, which a refusal names.
    int parameter = 0;
    // A touch before the function's first flush: world state of the
    // caller's pending calls, where the value is part of a world object.
    std::optional<TouchSite> before_flush;
    // Touches while a call of the function's own on a world class may be
    // pending and may hold the value, by that class's key: one for each hold
    // (each pending call, and each path's), the first touch and call of
    // each, so that whichever of them holds what a caller passes is found.
    std::map<StateKey, std::vector<PendingTouch>> while_pending;

    // Whether a touch while `key`'s calls may be pending holds `held`
    // (`anything`) already.
    bool holds(StateKey key, const std::vector<int>& held, bool anything) const;
    // Adds a touch while `key`'s calls may be pending, where no touch of
    // the same hold is there; whether it was new.
    bool add_pending(StateKey key, PendingTouch touch);
    bool operator==(const PassedTouches& other) const = default;
};

// A function's touches of one key of world state before its first flush, by
// the route through which they reach its caller's state: a value that its
// caller passes (by where it reaches it), or values that its caller may hold
// in any other way (`anywhere`). Each route keeps its first touch, which
// names it in a refusal. A touch of a value that the function made itself
// reaches nothing its caller's calls hold: it has no route, and only `first`
// keeps it.
struct TouchRoutes {
    TouchSite first;
    std::optional<TouchSite> anywhere;
    std::map<PlaceReach, TouchSite> places;

    // Whether two give the same routes, whatever their sites.
    bool same_routes(const TouchRoutes& other) const;
    bool operator==(const TouchRoutes& other) const = default;
};

// How a summary's bounds make places one: the places of one type, past the
// budget; a place with all it holds, below the deepest level that fits the
// budget; in a recursive cycle, a place with a place of its type that holds
// it, or, where the cycle's answers did not settle within its bound of
// sweeps, every place that its members reach. A place may have been made
// one in several ways.
enum Merge : std::uint8_t {
    kMergedByType = 1,
    kMergedBelow = 2,
    kMergedFold = 4,
    kMergedUnsettled = 8,
};

// What a summary's bounds made of a place of a function's: how (`Merge` bits,
// 0 for none) and the call site whose callee's summary did it (-1 for the
// function's own summary).
struct MergedBy {
    std::uint8_t how = 0;
    std::int32_t site = -1;
};

// How a call may relate its arguments and results, as the function's places
// relate its parameters and results (world_effects/places.hpp): classes of
// what may be one value, each with its parts (a field, the elements; a class
// whose one part is `kEveryPart` has its parts made one) by the class of each
// part; `roots` gives the class of each parameter by position and then of
// each result (-1 for one the analysis does not track). The classes that a
// call's arguments and results reach through the same parts may be one value
// in the caller; the classes say what else is known of them.
struct PlaceSummary {
    struct Class {
        bool unknown = false;          // may be values the analysis does not track
        bool held = false;             // a world call the function may leave pending holds it
        // How the summary's bounds made places one here (`Merge` bits; 0 for
        // a class that is one place of the function's).
        std::uint8_t merged = 0;
        // Whether the function may make its caller's values here, or in
        // what they hold, one with others of its caller's: it reaches them
        // by two routes from its parameters and results (it stores one
        // into another, hands back part of what it is passed, or is passed
        // values that may be one). A merged class that links nothing
        // stands, in the caller, for each place of its caller's that it
        // reaches, which the call makes one with nothing.
        bool links = false;
        const TypeFacts* type = nullptr;  // the type of its values, where one is known
        std::vector<StateKey> keys;    // the world classes whose state it may be part of
        std::vector<std::pair<PartKey, int>> parts;  // by part, ascending

        bool operator==(const Class& other) const = default;
    };
    std::int64_t parameter_count = 0;
    std::vector<int> roots;
    std::vector<Class> classes;
    // A world call the function may leave pending may hold anything.
    bool holds_anything = false;
    // The classes whose values may be deep copies of another's (`clone`,
    // `clone_into`, what a world boundary copies as `clone` does), with
    // that class and whether a boundary made them (its copies share the
    // arrays of the bundles they hold): the caller's values there hold
    // copies of its values at every depth as the places it has say, each
    // one object where its original is. Ascending.
    struct Image {
        int copy = -1;
        int original = -1;
        bool crossing = false;

        auto operator<=>(const Image& other) const = default;
    };
    std::vector<Image> images;

    bool operator==(const PlaceSummary& other) const = default;
};

// One side of an identity test that a function's callers resolve against
// their values: the classes of the function's summary of places that the
// side may be (each with `elements`, for the elements of the list there), and
// whether it may also be a value of the function's own.
struct IdentitySide {
    std::vector<std::pair<int, bool>> classes;  // ascending
    bool own = false;

    auto operator<=>(const IdentitySide& other) const = default;
};
// The two sides of such a test, and how the function's crossings stand
// between them: where neither side went through a crossing of the
// function's that the other did not (`across_crossing` false), the test answers as
// the same test of the values the callers pass would, and they judge it so;
// where one did (it compares a value, or what it holds, with a copy of the
// other that a crossing made), they refuse it wherever their values there
// may be one object in plain Python.
struct IdentitySides {
    std::array<IdentitySide, 2> sides;
    bool across_crossing = false;

    IdentitySide& operator[](std::size_t at) { return sides[at]; }
    const IdentitySide& operator[](std::size_t at) const { return sides[at]; }
    auto operator<=>(const IdentitySides& other) const = default;
};

// Where such a test is, for the words of a caller's refusal: the function
// and line, and the test as they say it ("'is'", "'in'"); in generated
// equality, the class whose objects it compares by identity. For its note,
// what it compares: two objects of `class_name`, one such object with the
// elements of a list, the elements of two lists one by one, or two lists
// themselves (whose elements, where they are objects, are of `class_name`;
// `floats`: Floats at some depth).
struct IdentitySite {
    enum class Compares : std::uint8_t { objects, membership, elements, lists };
    std::string function;
    std::int64_t line = 0;
    std::string test;
    bool generated = false;
    Compares compares = Compares::objects;
    std::string class_name;
    bool floats = false;

    bool operator==(const IdentitySite& other) const = default;
};

struct EffectSummary {
    bool flushes = true;
    std::map<StateKey, TouchRoutes> touches;
    std::map<PlaceReach, PassedTouches> passed;
    std::map<StateKey, CallOrigin> leaves_pending;
    PlaceSummary places;
    // The identity tests whose sides may be values that the callers pass,
    // each with its first site (world_effects/identity_tests.hpp); the
    // classes of the summary whose values may be read out of a const object,
    // which plain Python may find anywhere, each with whether they may be
    // copies that a world boundary made (an object of its class may have
    // been made from one) and the class of that object; and those whose
    // values may be copies that a crossing of the function's (or of its
    // callees') made, each with the
    // class of the values they are copies of (-1 for values of the
    // function's own that its callers do not reach). Ascending.
    std::map<IdentitySides, IdentitySite> identities;
    struct OutOfConst {
        int summary_class = -1;
        bool may_be_copy = false;
        // The const class of the object it is read out of
        // (`StateCatalog::const_class_id`; `kAnyConstClass` for any).
        int const_class = -2;

        auto operator<=>(const OutOfConst& other) const = default;
    };
    std::vector<OutOfConst> out_of_const;
    std::vector<std::pair<int, int>> copied_from;
    // What the function may change, and what it makes const, of the values
    // its callers pass (world_effects/const_writes.hpp): the classes of its
    // summary whose values it, or a callee of it, may change (and whether
    // all they hold too), each with its first change; and the classes whose
    // values it makes part of a const list, which no code may change once
    // the call returns. Ascending.
    std::map<PlaceReach, TouchSite> changes;
    std::vector<int> freezes;
    // The classes whose values may be objects that its callers did not
    // pass it (it, or a callee of it, made them, or they may be any
    // object: `anywhere`), which its callers then know their places there
    // may hold. Ascending.
    std::vector<std::pair<int, bool>> made_within;

    // Whether two summaries give the same answers, where the sites aside.
    bool same_answers(const EffectSummary& other) const;
    bool operator==(const EffectSummary& other) const = default;
};

// What a value of a type is to the analysis: nothing it tracks (numbers,
// enums, deeply const values), a world object, an array, or a holder of
// state of its own (a mutable object, a list, a generator), whose touches
// count where it holds part of a world object or of what a parameter holds.
// A whole read of the value (a copy, a hash, an ordering, a built-in) also
// reaches `reach`: the world objects and arrays that its type can hold.
// A value whose shell a world boundary copies (`copied`: an object of a
// bundle class, a const list) has a place even where it holds no state, so
// that an identity test can tell where it may be a copy; `elements_copied`
// says the same of the elements of a list.
struct TypeFacts {
    enum class Kind : std::uint8_t { untracked, world_object, array, holder };
    Kind kind = Kind::untracked;
    StateKey key = -1;  // a world object's class, an array's dtype
    std::vector<StateKey> reach;
    bool list = false;
    bool nested_list = false;  // a list of lists
    std::int64_t list_level = 0;
    bool copied = false;
    bool elements_copied = false;
    // Of a list: whether what its innermost lists hold crosses as it is and
    // is tracked (an array, a const object), rather than copied (a bundle's
    // shell) or untracked (a number).
    bool innermost_shared = false;
    // A list typed const: no code may change it or anything it holds.
    bool const_list = false;
    // An object of a const class: shared by a world boundary, never copied,
    // and what it holds never changes. It has a place, so that what is
    // read out of an object that the function makes is what it was made
    // with.
    bool const_object = false;
    // An object of a class whose `==` compares identity (declared eq=False),
    // or that `==` finds equal to itself before it compares a Float field
    // (which a NaN makes unequal to a copy of itself); a list of Floats, at
    // any depth, that a list's `==` finds equal to itself alike.
    bool compared_by_identity = false;
    bool compares_floats = false;
    // A bundle whose class defines __eq__, which need not find an object
    // equal to itself: where a list's `==` finds an element equal to itself
    // first, a copy may compare otherwise.
    bool user_eq = false;
    std::string shown;       // the type as messages name it
    std::string class_name;  // the user class of an object, or of a list's elements
};

// The fields that the code of each world class may write
// (world_effects/field_writes.hpp).
class FieldWrites;

// The program's classes as the analysis sees them, and its state keys.
class StateCatalog {
public:
    explicit StateCatalog(nb::handle dataclass_registry);
    ~StateCatalog();

    StateKey world_key(const std::string& class_name);
    StateKey array_key(const std::string& dtype);
    bool is_world_key(StateKey key) const { return names_[key].first; }
    // The class name of a world key, the dtype of an array key.
    const std::string& name_of(StateKey key) const { return names_[key].second; }
    // The facts of a type record, made once per distinct type.
    const TypeFacts& facts(nb::handle type_info);
    bool is_world_class(const std::string& class_name);
    // The state that an asynchronous call of a method of the world class
    // holds: its objects, what they hold, and the arrays among that.
    const std::vector<StateKey>& world_call_state(const std::string& class_name) {
        return class_reach(class_name);
    }
    std::string field_name(const std::string& class_name, std::int64_t field_index);
    nb::handle dataclass_registry() const { return registry_; }
    // The const classes whose objects compiled code may make from a value
    // that may be a copy that a world boundary made, at any depth of it:
    // what is read out of them may be such a copy. What is read out of any
    // other const object is what its maker gave it, the same object in
    // plain Python and in compiled code (the boundary shares const
    // objects).
    //
    // They are found once, over a graph of the classes and of what each is
    // made from. At first they are those made from a bundle or a const list
    // that the function did not make in place. The functions' walks read
    // them as they stand (`may_hold_copies`), and note of each construction
    // of a const class whether it is made from a value that may be a copy
    // or that the callers pass (`note_made_from_copies`), and from what is
    // read out of an object of which const class (`note_made_from`: a value
    // read out of a const object carries its class along the walk, whether
    // or not that class may hold copies as the walks stand). The classes
    // that may hold copies are then those made from copies and every class
    // that the graph reaches from them (`adopt_made_from_copies`): a chain
    // of const classes, each made from what the next holds, is found at
    // once, and the program is walked again at most once with them.
    // A const class by number, as the walks' values carry it; the class of
    // an object whose class is not known is `kAnyConstClass`.
    static constexpr int kAnyConstClass = -2;
    int const_class_id(const std::string& const_class);
    void note_const_classes_given_copies(const std::vector<std::string>& class_names) {
        for (const std::string& name : class_names) given_copies_.insert(const_class_id(name));
    }
    bool may_hold_copies(const std::string& const_class) const {
        if (const_class.empty()) return true;
        auto found = const_ids_.find(const_class);
        return found != const_ids_.end() && given_copies_.contains(found->second);
    }
    void note_made_from_copies(const std::string& const_class) {
        made_from_copies_.insert(const_class_id(const_class));
    }
    // A construction of `made` from what is read out of an object of const
    // class `read_out_of` (`kAnyConstClass`: of any).
    void note_made_from(const std::string& made, int read_out_of) {
        made_from_.emplace(read_out_of, const_class_id(made));
    }
    // The fields that a pending call may write, by the state it holds: a
    // read of any other field sees what plain Python sees while the call is
    // pending. Worked out once every function of the program is compiled
    // (`FieldWrites::gather`).
    FieldWrites& field_writes() { return *field_writes_; }

    // Takes the classes found made from copies, and every class that the
    // graph reaches from them, as classes that may hold copies; whether
    // there were any that the walks did not take as such.
    bool adopt_made_from_copies();

    // The values that the identity walks of the program carried along
    // their edges, all told: a measure of their work, which grows with the
    // program and no faster, whatever the bounds let through.
    void count_carried(std::size_t values) { carried_ += values; }
    std::size_t carried() const { return carried_; }

private:
    // The state keys an object of a class holds itself, and the classes of
    // the objects its fields hold.
    struct ClassFields {
        std::vector<StateKey> keys;
        std::vector<std::string> held;
    };
    ClassFields class_fields(const std::string& class_name);
    const std::vector<StateKey>& class_reach(const std::string& class_name);
    StateKey intern(bool world, const std::string& name);

    nb::object registry_;
    std::vector<std::pair<bool, std::string>> names_;
    std::map<std::pair<bool, std::string>, StateKey> keys_;
    std::map<std::string, std::vector<StateKey>> class_reach_;
    std::map<std::string, bool> world_classes_;
    std::map<std::string, std::unique_ptr<TypeFacts>> facts_;
    std::map<std::string, int> const_ids_;
    std::set<int> given_copies_;
    std::set<int> made_from_copies_;
    // (read out of, made): what each const class is made from.
    std::set<std::pair<int, int>> made_from_;
    std::size_t carried_ = 0;
    std::unique_ptr<FieldWrites> field_writes_;
};

// A compiled function's blocks read into the steps that the analysis takes
// (world_effects/function_steps.hpp).
struct PreparedFunction;

// A compiled function as the analysis takes it.
struct RecordedFunction {
    RecordedFunction();
    ~RecordedFunction();

    nb::object block_structure;
    nb::object temp_types;
    nb::object definition;  // the `def` node, where an instruction without origin is located
    SourceContext where;
    std::int64_t param_count = 0;
    CompileLog log;
    std::optional<EffectSummary> summary;  // kept once the function checks out
    // The fields that the summary took to be written by no code of the
    // calls that hold a key (`kAnyWorldKey`: of any world class), by the
    // key and the field (field_writes.hpp): were one written, the summary
    // would not stand.
    std::set<std::pair<StateKey, int>> unwritten_fields;
    std::unique_ptr<PreparedFunction> prepared;  // made on first use
};

class WorldEffects final : public KeptAnalysis {
public:
    WorldEffects();
    ~WorldEffects() override;

    // Takes the compiled function at `index`; a function compiled again
    // replaces its record, and its summary is worked out anew.
    void record(std::int64_t index, std::unique_ptr<RecordedFunction> function);
    // Once every registered function is recorded, summarises and checks the
    // functions that have no summary yet; raises the first refusal found, at
    // its function's line. `compiling` is the context of the compile under
    // way, whose registries are the program's.
    void settle(const ControlFlowContext& compiling);
    // The most sweeps that any recursive cycle of the program took to
    // settle so far.
    std::size_t most_sweeps() const { return most_sweeps_; }
    // The values that the identity walks carried so far.
    std::size_t identity_walk_work() const { return catalog_ ? catalog_->carried() : 0; }
    // How many functions were summarised so far, each time one was (a
    // function summarised again counts again).
    std::size_t summarised() const { return summarised_; }
    // Bounds the sweeps of the members' own answers of each recursive cycle
    // summarised from now on at `sweeps` (at least one), where the bound
    // that the cycle's size sets is not to be waited for: the tests' way to
    // the coarse answer that every cycle past its bound takes.
    void limit_sweeps(std::size_t sweeps) { sweep_limit_ = sweeps; }

private:
    // Summarises and checks the functions that have no summary yet,
    // callees first, a recursive cycle together.
    void summarise_pending(const ControlFlowContext& compiling);
    // Withdraws the summaries that took one of `written` (a key and a
    // field, or a field of any key) to be written by no world code, and
    // those of their callers, at any depth.
    void withdraw_resting_on(const std::set<std::pair<StateKey, int>>& written);

    std::vector<std::unique_ptr<RecordedFunction>> functions_;  // by function index
    std::int64_t recorded_ = 0;
    std::size_t most_sweeps_ = 0;
    std::size_t summarised_ = 0;
    std::optional<std::size_t> sweep_limit_;
    std::unique_ptr<StateCatalog> catalog_;
};

// Summarises the functions of one recursive cycle (or one function), whose
// callees outside it have their summaries; raises the first refusal found
// in them, with a note whose code is checked against the program's
// registries, which `compiling` holds. `cycle` holds function indices in
// ascending order. `most_sweeps` becomes the sweeps the cycle takes, where
// that is more, as it takes them (a cycle refused counts too).
// `sweep_limit`, where given, bounds the sweeps of the members' own answers
// in place of the bound that the cycle's size sets.
void summarise_cycle(const std::vector<std::int64_t>& cycle,
                     std::vector<std::unique_ptr<RecordedFunction>>& functions,
                     const ControlFlowContext& compiling, StateCatalog& catalog,
                     std::size_t& most_sweeps, std::optional<std::size_t> sweep_limit);

// The most sweeps that any recursive cycle of the program of `registry`
// took to settle so far (0 where none was summarised).
std::size_t most_cycle_sweeps(FunctionRegistry& registry);

// Bounds the sweeps of the members' own answers of each recursive cycle of
// the program of `registry` that is summarised from now on
// (`WorldEffects::limit_sweeps`).
void limit_cycle_sweeps(FunctionRegistry& registry, std::size_t sweeps);

// How many functions of the program of `registry` were summarised so far,
// each time one was (`WorldEffects::summarised`).
std::size_t functions_summarised(FunctionRegistry& registry);

// The values that the identity walks of the program of `registry` carried
// along their edges so far (`StateCatalog::carried`; 0 where none ran).
std::size_t identity_walk_work(FunctionRegistry& registry);

// After the compile of the function whose context this is, into
// `block_structure`: hands the function and its compile log to the program's
// world effects, which check the program once every function it registered
// is compiled. A world call's state touched before a flush, by any route, is
// refused there, at the user's line.
void record_world_effects(ControlFlowContext& ctx, nb::handle block_structure);

// The record of the function that `ctx` compiled into `block_structure`; the
// compile log is taken from the context.
std::unique_ptr<RecordedFunction> record_of_compile(ControlFlowContext& ctx,
                                                    nb::handle block_structure);

}  // namespace tarnivex::interpreter
