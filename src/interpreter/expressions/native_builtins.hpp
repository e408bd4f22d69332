// The engine's native built-ins that the built-in library names, written down
// once. A CALL_BI names its built-in by the string-pool index of "QV!" and
// one of these names (the emitter adds the prefix); the same name denotes the
// same built-in in every function and for every class and element type of its
// family. Every native built-in takes at least one operand and writes exactly
// one result; one that yields no value in the language writes a value that
// nothing reads. The engine executes them; where one stands for a function of
// the host or of the modelling package, it gives what that function gives.
//
// Effects beyond the result: the sort and heap built-ins change their list in
// place, `clone_into_list` and `clone_into_obj` overwrite their destination,
// `reseed_qv` and `reseed_np` reseed their generator in place, the generator
// methods draw from their receiver, `time.sleep` waits, and the equality
// guards change a per-thread depth.
#pragma once

#include <string_view>

namespace tarnivex::interpreter::native_builtins {

// Under the qualified names of the built-in table: the host's math functions
// ("math.sqrt"), `time.sleep`, and the modelling package's clock, hash mixers
// and guards ("tarnivex.monotonic", "tarnivex.hash_mix", ...).
inline constexpr std::string_view Sleep = "time.sleep";
inline constexpr std::string_view Monotonic = "tarnivex.monotonic";
inline constexpr std::string_view CombineSeeds = "combine_seeds";
// `reseed` of a native generator and of a NumPy generator.
inline constexpr std::string_view ReseedNative = "reseed_qv";
inline constexpr std::string_view ReseedNumpy = "reseed_np";

// `abs` of a Float and of an Int or Bool; `round` of a Float.
inline constexpr std::string_view AbsFloat = "math.abs_ff";
inline constexpr std::string_view AbsInteger = "math.abs_ii";
inline constexpr std::string_view RoundFloat = "round_fi";

// Copies.
inline constexpr std::string_view CloneList = "clone_list";
inline constexpr std::string_view CloneObject = "clone_obj";
inline constexpr std::string_view CloneArray = "clone_nd";
inline constexpr std::string_view CloneIntoList = "clone_into_list";
inline constexpr std::string_view CloneIntoObject = "clone_into_obj";

// Families completed by a list's sort category ("li", "lb", "lf", "lo",
// "lln_i", "lln_f"): a new sorted list, the in-place sort, the heap
// operations.
inline constexpr std::string_view SortedPrefix = "sorted_";
inline constexpr std::string_view SortPrefix = "sort_";
inline constexpr std::string_view HeapifyPrefix = "heapify_";
inline constexpr std::string_view HeappushPrefix = "heappush_";
inline constexpr std::string_view HeappopPrefix = "heappop_";

// The list reductions are "any", "all", "sum", "min" and "max" followed by
// "_l" and the element code of one flat list ("f" Float, "b" Bool where the
// family has it, "o" objects, "i" the rest), or, for `min` and `max` over
// several numbers, "_" and the code of their common type.

}  // namespace tarnivex::interpreter::native_builtins
