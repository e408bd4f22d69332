"""Randomised inputs shared by the reference-run tables
(`tests/end_to_end/test_runs_*.py`): small Ints, Floats without subnormals
(with both zeros), and lists of them.
"""

from hypothesis import strategies as st


ints = st.integers(-40, 40)
small_ints = st.integers(-6, 6)
floats = st.floats(-1e6, 1e6, allow_subnormal=False) | st.sampled_from([0.0, -0.0, 0.5, 3.0])
int_lists = st.lists(ints, max_size=8)
float_lists = st.lists(floats, max_size=8)
