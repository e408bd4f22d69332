// Building the engine's data model from the dataclass registry.
#include "interpreter/datamodel_builder.hpp"

#include <format>
#include <string>

#include "interpreter/dataclass_registry.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Engine category codes of the ordering categories.
constexpr std::int64_t kIntCategory = 1;
// add_class picks this code when the first item of a class's ordering pair reads "float"; other
// texts get kIntCategory.
constexpr std::int64_t kFloatCategory = 2;

// The class name handed with a field: for a list, that of its element type.
nb::object field_class_name(nb::handle field_type) {
    std::string runtime = optional_str(field_type, keys::eo_runtime_type, "");
    std::string instance = optional_str(field_type, keys::instance_type, "");
    // Arrays are tested before the general Object case below, since their class name is made from
    // the rank and not taken from the instance type: rank 2 gives "QV!NDArray_R2", and a field
    // type without a rank counts as rank 1.
    if (runtime == type_names::Object && instance == type_names::NDArray) {
        return nb::str(
            std::format("QV!NDArray_R{}", optional_int(field_type, keys::ndarray_rank, 1)).c_str());
    }
    if (runtime == type_names::Object || runtime == type_names::Enum) {
        return nb::str(instance.data(), instance.size());
    }
    // Fields of other runtime types, such as Int, have no class to name and hand over an empty
    // string.
    return nb::str("");
}

// Names and member counts go to the engine as two parallel lists, and the class objects follow in
// a second call in the same order, so position i means the same enum in all three.
void add_enums(nb::handle model, const EnumRegistry& enums) {
    nb::list enum_classes;
    for (nb::handle enum_class : enums.registered_enums()) enum_classes.append(enum_class);
    // Without enums the engine gets neither call.
    if (nb::len(enum_classes) == 0) return;
    nb::list names, member_counts;
    for (nb::handle enum_class : enum_classes) {
        names.append(nb::getattr(enum_class, "__name__"));
        member_counts.append(*enums.get_member_count(enum_class));
    }
    model.attr(members::add_enums)(names, member_counts);
    model.attr(members::add_enum_objects)(enum_classes);
}

// Hands one class to the engine. The class itself must go first: the ordering and scaffold calls
// at the end find its engine index by name, so they don't assume that it equals the registry's
// `index`.
void add_class(nb::handle model, DataclassRegistry& registry, std::int64_t index) {
    nb::object name = registry.class_to_canonical_name()[registry.class_at(index)];
    bool world = registry.world_class_indices().contains(index);
    bool is_const = registry.is_class_const(name);
    bool frozen = registry.class_has_final_fields(name);
    bool is_bundle = registry.is_class_bundle(name);
    model.attr(members::add_class)(name, nb::arg("frozen") = frozen, nb::arg("world") = world,
                                   nb::arg("is_const") = is_const,
                                   nb::arg("is_bundle") = is_bundle);

    DataclassRegistry::Fields fields = registry.fields_of(index);
    for (std::size_t position = 0; position < fields.size(); ++position) {
        nb::handle field_type = fields.types[position];
        model.attr(members::add_field)(fields.names[position], field_type,
                                       field_class_name(field_type));
    }

    // A class without order info makes no call here. With a pair such as ("float", x), the engine
    // receives code 2 and x unchanged.
    if (std::optional<nb::object> order = registry.order_info(name)) {
        nb::tuple pair = nb::borrow<nb::tuple>(*order);
        std::int64_t code = text_of(pair[0]) == "float" ? kFloatCategory : kIntCategory;
        model.attr(members::set_class_order_info)(model.attr(members::class_index)(name), code,
                                                  pair[1]);
    }
    // A count of zero is not sent.
    if (std::int64_t scaffold = registry.scaffold_count(name); scaffold != 0) {
        model.attr(members::set_class_scaffold_count)(model.attr(members::class_index)(name),
                                                      scaffold);
    }
}

}  // namespace

nb::object build_datamodel_from_registry(nb::handle registry_object) {
    // The engine's model is built from the registry's own tables, which no
    // other object with the registry's members holds.
    if (!nb::isinstance<DataclassRegistry>(registry_object)) {
        raise_type_error(std::format(
            "The data model is built from the package's own DataclassRegistry, whose class "
            "tables it reads; got an object of class '{}'",
            text_of(nb::type_name(registry_object.type()))));
    }
    DataclassRegistry& registry = nb::cast<DataclassRegistry&>(registry_object);
    // A class whose registration failed would reach the engine without its
    // fields: refuse before the engine sees anything.
    for (std::int64_t index = 0; index < registry.class_count(); ++index) {
        // Called only for its failure; the result is dropped, and add_class reads the fields
        // again.
        registry.fields_of(index);
    }

    // The engine is imported here, after the checks, so a refused registry never loads it through
    // this function.
    nb::module_ engine = nb::module_::import_("tarnivex._core");
    nb::object model = engine.attr(members::DataModel)();
    add_enums(model, nb::cast<const EnumRegistry&>(registry.enum_registry()));
    bool dxsm = truth_of(engine.attr(members::USE_PCG64_DXSM));
    // Both classes are looked up once, on the first call, whichever one the engine's flag selects.
    // A handle owns no reference, so these rely on the objects living as long as the process.
    static const nb::handle pcg64 = process_lifetime_attr("numpy.random", "PCG64");
    static const nb::handle pcg64_dxsm = process_lifetime_attr("numpy.random", "PCG64DXSM");
    model.attr(members::add_generator_object)(typing_objects().numpy_generator,
                                              dxsm ? pcg64_dxsm : pcg64);
    for (std::int64_t index = 0; index < registry.class_count(); ++index) {
        add_class(model, registry, index);
    }
    // Comes last, once the enums, the generator and every class have been added.
    model.attr(members::finalize_definitions)();
    return model;
}

nb::object build_datamodel_from_dataclasses(nb::handle classes, bool frontend_only) {
    nb::object registry = nb::type<DataclassRegistry>()();
    // The cast yields a reference to the C++ object inside `registry`, so the classes land in the
    // same registry that is returned or built from below.
    nb::cast<DataclassRegistry&>(registry).add_dataclasses(classes, nb::none());
    if (frontend_only) return registry;
    return build_datamodel_from_registry(registry);
}

}  // namespace tarnivex::interpreter
