"""Random Velquin functions, for the property that the compiler either
compiles a function, which then runs as it runs as plain Python, or refuses it
with a located user error.

`random_model(rng)` writes the source of one module: a fixed prelude (an
enum, dataclasses, module constants, helper functions, protocol classes, a
class whose values may be None with ordinary, static and class methods, three
world classes, one with an array field and a field object that holds an
array, one whose field object holds a list, the holders and bundles they
meet, and helpers that touch their state, dispatch their calls (one of them
recursive), hand back their argument, the second of two or a holder of it,
store one into the other's field, only read two world objects or one and an
array, or flush on every path, on some, or before a dispatch; a world class
with an array and a list field, kept in a list and in a holder that also
names one of them, the helpers that dispatch over such a list, hand back one
of its elements, take its length or end the period with a flush and read it,
a world class whose methods dispatch to sites of their own, const classes, a
world class that keeps a bundle and a const list of arrays, its factory
helpers, holders nine deep, and a world class that keeps bundles and a const
list and compares what it is given, with helpers that test bundles by
identity)
and one function `f` with a simple signature, whose body is drawn from the
language's statements and expressions. Names are mostly used at the types
they have, so that many functions compile and reach the deeper compilers;
now and then a choice is wrong on purpose (an unknown name, a mismatched
type, a construct the language refuses), so that the refusals are exercised
too; and some make no mistake but touches of world state, and reads of
world results, where a world call may still be pending, whose refusals a
mistake elsewhere would hide; and some so but for stale reads through the
routes by which one world object comes to have two names, which are written
more often there. `random_model(rng, valid=True)` makes no mistake at all. The body also learns facts that the compile follows along
paths (a value is not None, a world result is delivered, what a pending
world call holds) in every place an expression can put them, and relies on
them after (`implements`, method calls, reads of results, touches of world
objects and arrays); `shapes(source)` names the shapes of these that a
function holds. Every module is valid Python syntax; a few may still be
refused by the host's own compiler (`break` outside a loop cannot occur, but
the host has other limits), and `host_accepts` says which.

`random_mutant(rng)` writes one of the example models with a few random
changes instead, to reach the compilers that the examples use.

`random_routes(rng)` writes a module of its own prelude (`ROUTES_PRELUDE`)
and an `f(x: int) -> bool` that sends values through random routes across
world boundaries and tests two of them by identity (`ROUTE_SHAPES`); it says
whether that test is certain to compile, as one that no world copy can
change is.

`random_copies(rng)` writes a module of its own prelude (`COPIES_PRELUDE`)
and an `f(x: int) -> int` that composes at random every operation the
language accepts on the values that a world boundary copies or shares
(lists, const lists, bundles, const objects, holders, world objects), and
observes what a copy could change (`COPY_SHAPES`).

`random_reads(rng)` writes a module of a prelude made for it and an
`f(x: int) -> int` that makes a world call whose code writes one way (a
store, `+=`, `clone_into` of an object, of a field, of a list of objects,
another class's method or operator method, or nothing), in the method, a
helper, an inherited method or a nested world object's method, and reads
what it may change before the flush by every route and again after it;
and now and then, or instead, changes a const list three lists deep
through a new list's lists, or hands an alias reassigned in a loop to a
crossing (`READ_SHAPES`).

`check(source)` compiles the module's `f` (or the functions named, or all of
them) through the program driver (`reference_runs.Model`), lists every
compiled function and builds the data model; with `runs`, it then runs `f` on
that many argument sets made from a generator seeded by the source (a
parameter that may be None is None on the first and not on the second), as
plain Python and on the reference engine, and compares the two as the
reference runs do, and as plain Python with the world boundary's copies made
(`support.copy_oracle`), with the world calls run at once and run at the
flush as compiled code runs them, which must all give plain Python's answer
wherever the program compiles. It returns a `Verdict`: the fault, if the compiler neither
compiled nor refused correctly or a run differs; the differences that the
language prescribes, each named (print does not evaluate its arguments, `**`
keeps its operands' type, a loop variable after a loop that ran no
iteration); and the runs left uncompared, too long or nested too deep for the
reference engine (`STEPS`).

Each subject has its module:

- `prelude.py`: the fixed prelude, the types and the operators to choose
  from, and what the language accepts among them;
- `writer.py`: the writer of one function (choices, expressions, statements,
  loops) and `random_model`;
- `optional_objects.py`: guards of a value that may be None, `implements`
  tests, and calls of the optional class's methods that rest on them;
- `world_calls.py`: world calls, flushes in every place an expression can put
  them, reads of the delivered results, and the world state that pending
  calls hold;
- `world_state.py`: the touches of world state (fields, arrays through every
  route, sorts, comparisons, hashes and clones) and the helpers that touch,
  dispatch, or flush and then dispatch, in statements and operands;
- `world_shapes.py`: world state followed through a recursive helper,
  helpers that hand back their argument or a holder of it, a holder inside a
  field object, `min`/`max`, a value that may be None, two world classes on
  two branches, container methods and class-qualified calls of world
  classes, and functions that dispatch to several objects of one class;
- `aliasing.py`: one world object reached by two names or two positions (a
  name assigned again in a loop and in straight code, one object passed
  twice to a helper that hands back one of its parameters, stored into
  another's field by a helper, twice in a list), and helpers that only read
  their arguments, each followed by a world call and reads while it may be
  pending;
- `sites.py`: lists of world objects with array and list fields, handed to
  helpers that dispatch over them (or over a holder's list), hand back one
  element, take their length or flush and read each one's list, a plain loop
  over a holder's list, and loops over sites inside a world method;
- `crossings.py`: fused clones of every kind of class (const, a const
  object that holds another, bundle, plain, holder) passed to a world call,
  and factory helpers that build a world object on a bundle, a const list
  or a bundle nine holders deep, followed by a call and reads of what it
  shares;
- `identity_routes.py`: `random_routes`: a value's random route of steps
  (crossings into world classes, fields, lists, const objects, helpers that
  hand back, store or build, recursion) in straight code, branches and
  loops, and the identity test of two of the values met at its end;
- `copy_programs.py`: `random_copies`: statements drawn from every
  operation on lists, const lists, bundles, const objects, holders and world
  objects, composed at random, and observations of what a copy could change;
- `pending_reads.py`: `random_reads`: a world call of every way of
  writing and place of the code that writes, made by every route, and reads
  of what it may change beside it and after the flush; a const list three
  lists deep changed through a new list's lists; an alias reassigned in a
  loop, then crossed and tested by identity;
- `copies.py`: bundles, an eq=False bundle and a const list that cross into
  a world, tested by identity against what they were made from (which is
  refused) or by what compiles (bundles that never cross, fields, values,
  None, const objects, the world object), and world methods that compare
  what they are given;
- `pending.py`: the shapes not written yet in a mode (`SHAPES_PENDING`,
  `pending_in`), until the compiler handles them;
- `refusals.py`: the expressions and statements that are wrong on purpose;
- `shapes.py`: the shapes of path facts and of world state that a function
  holds (`SHAPES`);
- `checking.py`: `host_accepts`, `check` (which, for a module whose identity
  test is certain to compile, counts a refusal as a fault, and counts a
  compile where a world copy, or running the world calls at the flush,
  changes the answer as one) and its `Verdict` (with, for a refusal by a
  copy rule or a rule of what a pending call may change, whether it was
  needless: neither changed the answer);
- `both_ways.py`: running `f` as plain Python, with the world boundary's
  copies (the world calls at once and at the flush) and on the reference
  engine, and the differences that the language prescribes;
- `mutants.py`: mutants of the example models.

This package's names are the ones tests and tools use.
"""

from .both_ways import BOOL_INDEX, FLOAT_POWER, INT_POWER, LOOP_VARIABLE, PRINT, STEPS
from .checking import (COPY_CHANGES, FLUSH_CHANGES, Verdict, by_a_copy_rule, by_a_pending_rule,
                       check, host_accepts)
from .copy_programs import COPIES_PRELUDE, COPY_SHAPES, random_copies
from .identity_routes import ROUTE_SHAPES, ROUTES_PRELUDE, random_routes
from .mutants import random_mutant
from .pending import SHAPES_PENDING, pending_in
from .pending_reads import READ_SHAPES, random_reads
from .prelude import PRELUDE
from .shapes import SHAPES, expected_shapes, shapes
from .writer import random_model

__all__ = ["BOOL_INDEX", "COPIES_PRELUDE", "COPY_CHANGES", "COPY_SHAPES", "FLOAT_POWER",
           "FLUSH_CHANGES", "INT_POWER", "LOOP_VARIABLE", "PRELUDE", "PRINT", "READ_SHAPES",
           "ROUTES_PRELUDE", "ROUTE_SHAPES", "SHAPES", "SHAPES_PENDING", "STEPS", "Verdict",
           "by_a_copy_rule", "by_a_pending_rule", "check", "expected_shapes", "host_accepts",
           "pending_in", "random_copies", "random_model", "random_mutant", "random_reads",
           "random_routes", "shapes"]
