// Whether code of the user's may make a world call, read from its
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
//
// A function is judged by what it runs: a parameter that declares one class
// of the user's and is only read (`g.n`, `g.bump()`) or handed on to a
// function of the user's whose parameter declares that class or a base, by
// those reads as a method's reads of its object are judged, not by its
// annotation; each function is walked once, so a recursive one or a cycle
// of them ends.
//
// A loop's body is judged by what it calls, however the call is written: a
// function by name or through its module; a method on an object or through
// its class by the method itself (its overrides in the subclasses too, where
// the object's class is not named), with the methods it calls on its object
// and the declared types of the fields it reads of it (a read on through a
// field that declares one class, `self.g.n` or `self.g.bump()`, by what it
// runs on that class: a world object's field read is no world call; such a
// field handed to a function of the user's whose parameter declares that
// class or a base, `gn(self.g, v)`, by what that function runs), not by
// its class's other methods; and the special methods that an operator or a built-in runs
// on an object (`len(c)`, `c[k]`, `x in c`, a truth test) or on a list's
// elements (`==` of lists, `sorted(xs)`, `xs.index(x)`), each by what its
// class's definition and its subclasses' may reach.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// Whether `function`, a function of the user's, may make a world call: its
// definition, or one of the user's definitions that it names, names a
// @separate_world_class class, but for the parameters that are judged by
// what the function runs on them.
bool may_make_world_call(nb::handle function);

// The first part of `statements`, of the function that `ctx` compiles, that
// may make a world call: a call of anything but the host's built-in
// functions and types, math, statistics, NumPy, the modelling package, a
// list's, an array's or a random generator's method, the constructor of a
// class that is no world class and code of the user's that may reach no
// world class (a function or a method by what it runs); or a value of a
// class whose methods may reach one, where more than a variable, a field
// read, a method's call (on it, or through its class with it as the
// object), a return or a call that is judged itself takes it (an argument
// of a function of the user's that makes none, whose parameter declares a
// class, among them; for a list of such objects, where its elements are
// compared or ordered). The types of the names that the statements bind
// are followed from their values. Nothing where no part may.
std::optional<nb::object> first_world_reach(nb::handle statements, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter
