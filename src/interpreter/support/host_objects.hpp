// Host objects that the compiler calls or tests by identity (typing's hint
// resolution, the dataclass marker objects, enum.Enum, numpy's generator
// classes...). Each is named by its module and attribute, imported on first
// use and kept for the life of the process, so a lookup costs one pointer read
// after the first.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class HostObject {
public:
    constexpr HostObject(const char* module, const char* attribute)
        : module_(module), attribute_(attribute) {}
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    // Borrowed; deliberately never released, so no destructor runs after the
    // interpreter is gone.
    nb::handle get() const {
        if (object_ == nullptr) {
            object_ = nb::object(nb::module_::import_(module_).attr(attribute_)).release().ptr();
        }
        return object_;
    }
    bool is(nb::handle other) const { return get().ptr() == other.ptr(); }
    template <class... Args>
    nb::object operator()(Args&&... args) const {
        return get()(std::forward<Args>(args)...);
    }

private:
    const char* module_;
    const char* attribute_;
    mutable PyObject* object_ = nullptr;
};

namespace host {
inline HostObject builtins_list{"builtins", "list"};
inline HostObject sys_modules{"sys", "modules"};
inline HostObject enum_Enum{"enum", "Enum"};
inline HostObject ast_unparse{"ast", "unparse"};
inline HostObject dataclasses_MISSING{"dataclasses", "MISSING"};
inline HostObject dataclasses_fields{"dataclasses", "fields"};
inline HostObject dataclasses_is_dataclass{"dataclasses", "is_dataclass"};
inline HostObject typing_get_type_hints{"typing", "get_type_hints"};
inline HostObject typing_get_origin{"typing", "get_origin"};
inline HostObject typing_get_args{"typing", "get_args"};
inline HostObject typing_Final{"typing", "Final"};
inline HostObject inspect_signature{"inspect", "signature"};
inline HostObject inspect_Parameter{"inspect", "Parameter"};
}  // namespace host

}  // namespace tarnivex::interpreter
