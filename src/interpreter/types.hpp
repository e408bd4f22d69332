// Reserved type names and storage classes of the type records.
//
// A type record is a host dict (see support/records.hpp); these are the fixed
// texts that its values take. Every reserved name begins with "QV!", which no
// user class or enum name can contain.
#pragma once

#include <string_view>

namespace tarnivex::interpreter::type_names {

// Runtime categories (`eo_runtime_type`).
inline constexpr std::string_view Int = "Int";
inline constexpr std::string_view Bool = "Bool";
inline constexpr std::string_view Float = "Float";
inline constexpr std::string_view Object = "Object";
inline constexpr std::string_view Enum = "Enum";
inline constexpr std::string_view Union = "Union";

// Reserved instance types.
inline constexpr std::string_view NoneType = "QV!NoneType";
inline constexpr std::string_view EmptyList = "QV!EmptyList";
inline constexpr std::string_view NDArray = "QV!NDArray";
inline constexpr std::string_view Generator = "QV!Generator";
inline constexpr std::string_view NativeGenerator = "QV!QVNativeGenerator";
inline constexpr std::string_view ReservedPrefix = "QV!";

// Storage classes of temporaries (`storage_class`).
inline constexpr std::string_view Ssa = "ssa";
inline constexpr std::string_view Local = "local";
inline constexpr std::string_view Parameter = "parameter";

}  // namespace tarnivex::interpreter::type_names
