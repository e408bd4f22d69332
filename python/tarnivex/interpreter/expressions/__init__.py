"""The expression compilers."""
