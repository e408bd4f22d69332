// Construction, copying, matching and classification of type records.
#include "interpreter/type_utils.hpp"

#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

nb::handle bool_type_info() {
    // Deliberately never released: importers share it until the process ends.
    static PyObject* record = [] {
        nb::dict created;
        set_str(created, keys::eo_runtime_type, type_names::Bool);
        set_str(created, keys::instance_type, "");
        set_int(created, keys::list_level, 0);
        set_bool(created, keys::eo_can_be_none, false);
        return created.release().ptr();
    }();
    return record;
}

}  // namespace tarnivex::interpreter
