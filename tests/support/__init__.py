"""Helpers shared by the tests: compiling source text through the program
driver, contexts and type records, the reference engine and reference runs,
class registries and doubles, and the random functions of the fuzzer."""
