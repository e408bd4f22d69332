// Overload name mangling.
#include "interpreter/type_mangling.hpp"

#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_safe(Py_UCS4 code_point) {
    return (code_point >= 'A' && code_point <= 'Z') || (code_point >= 'a' && code_point <= 'z') ||
           (code_point >= '0' && code_point <= '9') || code_point == '_';
}

// Every code point outside [A-Za-z0-9_] becomes one "_". Works on the host
// text so that each non-ASCII character counts once, whatever its encoding.
std::string make_safe(std::string_view spelled) {
    nb::str token(spelled.data(), spelled.size());
    Py_ssize_t length = PyUnicode_GetLength(token.ptr());
    std::string safe;
    safe.reserve(static_cast<size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 code_point = PyUnicode_ReadChar(token.ptr(), i);
        safe += is_safe(code_point) ? static_cast<char>(code_point) : '_';
    }
    return safe;
}

std::string text_or(nb::handle record, const Key& key, std::string_view fallback) {
    return optional_str(record, key, fallback);
}

// The token before unsafe characters are replaced.
std::string spelled_token(nb::handle type_info) {
    std::string instance = text_or(type_info, keys::instance_type, "");
    std::string token;
    if (instance == type_names::NDArray) {
        token = "nd_" + text_or(type_info, keys::ndarray_dtype, "") + "_r" +
                text_or(type_info, keys::ndarray_rank, "1");
    } else if (!instance.empty()) {
        token = instance;
    } else {
        token = text_or(type_info, keys::eo_runtime_type, "?");
    }

    // A level stored as None (or any false value) counts as no list.
    std::int64_t level = 0;
    if (auto stored = find(type_info, keys::list_level); stored && truth_of(*stored))
        level = integer_of(*stored);
    if (level != 0) token = "l" + std::to_string(level) + "_" + token;
    if (optional_bool(type_info, keys::is_const, false)) token = "c_" + token;
    if (optional_bool(type_info, keys::eo_can_be_none, false)) token = "o_" + token;
    return token;
}

}  // namespace

std::string type_token(nb::handle type_info) { return make_safe(spelled_token(type_info)); }

bool same_token_for_different_types(nb::handle a, nb::handle b) {
    std::string spelled_a = spelled_token(a);
    std::string spelled_b = spelled_token(b);
    if (make_safe(spelled_a) != make_safe(spelled_b)) return false;
    // Equal spellings still hide a class and an enum of one name, or a class
    // whose name reads like a prefixed token.
    return spelled_a != spelled_b ||
           text_or(a, keys::eo_runtime_type, "?") != text_or(b, keys::eo_runtime_type, "?") ||
           text_or(a, keys::instance_type, "") != text_or(b, keys::instance_type, "");
}

std::string mangle(std::string_view base_name, nb::handle param_specs) {
    std::string name(base_name);
    if (param_specs.is_none()) return name;
    for (nb::handle spec : nb::iter(param_specs)) name += "$" + type_token(spec);
    return name;
}

std::string_view base_of(std::string_view mangled_name) {
    return mangled_name.substr(0, mangled_name.find('$'));
}

}  // namespace tarnivex::interpreter
