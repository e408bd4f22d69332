"""Type records for tests, written the way the front end writes them: the four
core keys in their usual order, then any extra keys."""


def T(runtime, instance="", level=0, none=False, **extra):
    return {"eo_runtime_type": runtime, "instance_type": instance, "list_level": level,
            "eo_can_be_none": none, **extra}


def arr(dtype=None, rank=None, **extra):
    """An array type; a dtype or rank left out is left out of the record."""
    record = T("Object", "QV!NDArray", **extra)
    if dtype is not None:
        record["ndarray_dtype"] = dtype
    if rank is not None:
        record["ndarray_rank"] = rank
    return record


INT, BOOL, FLOAT = T("Int"), T("Bool"), T("Float")
PT, PT_OPT = T("Object", "Pt"), T("Object", "Pt", none=True)
NONE_LIT, EMPTY_LIT = T("Object", "QV!NoneType"), T("Object", "QV!EmptyList")
GEN = T("Object", "QV!Generator")
ARR = arr("float64", 1)


def list_of(element, levels=1, **extra):
    """The type of lists (of lists, by `levels`) of `element`."""
    return {**element, "list_level": element["list_level"] + levels, **extra}


def const(record):
    return {**record, "is_const": True}


def ssa(record):
    """The record of a fresh value: what an expression's result temporary holds."""
    return {**record, "storage_class": "ssa"}


def local(record):
    """The record of a variable's temporary."""
    return {**record, "storage_class": "local"}
