"""Operations on type records: rendering, construction, predicates and
unification."""

from tarnivex.interpreter._native.type_utils import BOOL_TYPE_INFO, format_type_info
from tarnivex.interpreter.types import TempInfo, TypeInfo
