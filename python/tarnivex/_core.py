"""Stand-in for the product's native engine module.

The engine that runs compiled programs lives outside this repository. The
compiler hands it the program's user types through `DataModel` and reads the
flag `USE_PCG64_DXSM`, which selects the bit generator class of random
generators; the program driver hands the constant pools to the engine's
compiled module (`set_constants`). This module offers exactly that much:
`DataModel` records every call it receives, in order, with its arguments
(tests read them back from `calls`), and numbers classes in the order they are
added, as the engine does; `CompiledModule` keeps the data model and the pools
it receives.
"""

USE_PCG64_DXSM = True


class DataModel:
    """Records its calls as (operation, positional arguments, keyword
    arguments); its own construction is the first entry."""

    def __init__(self):
        self.calls = [("DataModel", (), {})]
        self._class_names = []
        self.finalized = False

    def _record(self, operation, *args, **kwargs):
        if self.finalized:
            raise RuntimeError(f"{operation}: the data model is already finalized")
        self.calls.append((operation, args, kwargs))

    def add_enums(self, names, member_counts):
        if len(names) != len(member_counts):
            raise ValueError("add_enums: one member count per enum name")
        self._record("add_enums", names, member_counts)

    def add_enum_objects(self, enum_classes):
        self._record("add_enum_objects", enum_classes)

    def add_generator_object(self, generator_class, bit_generator_class):
        self._record("add_generator_object", generator_class, bit_generator_class)

    def add_class(self, name, *, frozen, world, is_const, is_bundle):
        self._record("add_class", name, frozen=frozen, world=world, is_const=is_const,
                     is_bundle=is_bundle)
        self._class_names.append(name)

    def add_field(self, name, type_info, class_name):
        if not self._class_names:
            raise RuntimeError("add_field: no class has been added")
        self._record("add_field", name, type_info, class_name)

    def class_index(self, name):
        """The engine's index of the class added under `name` (the first one,
        should two share it)."""
        self._record("class_index", name)
        try:
            return self._class_names.index(name)
        except ValueError:
            raise KeyError(name) from None

    def set_class_order_info(self, class_index, category, count):
        self._record("set_class_order_info", class_index, category, count)

    def set_class_scaffold_count(self, class_index, count):
        self._record("set_class_scaffold_count", class_index, count)

    def finalize_definitions(self):
        self._record("finalize_definitions")
        self.finalized = True


class CompiledModule:
    """The engine's object for one compiled program: its data model, and the
    integer, float and string constant pools, copied when they arrive as the
    engine copies them into its own storage (None until then)."""

    def __init__(self, data_model):
        self.data_model = data_model
        self.int_constants = None
        self.float_constants = None
        self.string_constants = None

    def set_constants(self, int_constants, float_constants, string_constants):
        self.int_constants = list(int_constants)
        self.float_constants = list(float_constants)
        self.string_constants = list(string_constants)
