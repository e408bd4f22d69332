// Whether a function of the user's may make a world call, read from its
// definition before anything of it is compiled: the note on a loop over a
// world call's array is worked out while the function that holds the loop
// compiles, before its callees are, so no summary of theirs exists yet.
//
// A function reaches a world object only through what its code names: a
// parameter's or a local's annotation, a class it makes, a function it
// calls (which may hand one back), a field of a class it names; a function
// reads only constants from its module. So a function whose definition,
// followed through every class and function of the user's that it names
// (and a class's subclasses, whose objects it may hold), names no world
// class makes no world call. The answer is "may" wherever
// the walk cannot tell (a definition without source, an object of another
// kind in the module). Nothing of the user's runs: names are looked up in
// the modules' own namespaces.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Whether `function`, a function of the user's, may make a world call: its
// definition, or one of the user's definitions that it names, names a
// @separate_world_class class.
bool may_make_world_call(nb::handle function);

}  // namespace tarnivex::interpreter
