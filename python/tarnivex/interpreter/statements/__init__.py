"""The statement compilers."""
