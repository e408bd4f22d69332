"""Moving code into a helper never turns a refusal into a compile: every row
of the world-state suites, lifted into helpers by a transform of its syntax
tree (support/lifting.py: the read into a helper, the world calls into
helpers, the world objects' construction into factory helpers; the helpers'
values passed as they are, through a bundle, a const list of each, a chain
of nine holders, or a yard of many components that the helper reads through
a reader of its own before it takes its values out, so that what the reader
brings is far more than the helper's own code would allot a summary).

A lifted refusal is refused at the user's line (a line of the lifted
function, where a helper is called or the look stayed, or a line of a
helper) for what a pending world call holds or delivers; a lifted row that compiles still compiles and agrees
with plain Python on the strict engine, or is listed below with the reason
that a helper's summary cannot tell its values apart. The rows are the
suites' own, imported from their modules; a lift that moves nothing in a
row leaves that row out."""

import dataclasses
import re

import pytest

import test_runs_of_helper_routes as helper_routes
import test_runs_of_site_models as site_models
import test_runs_of_world_state as world_state
import test_runs_of_worlds as worlds
from support.lifting import (COMPONENTS, LIFTS, WRAPS, CannotLift, lift, observe,
                             sample_arguments, sites)
from support.messages import first_line


@dataclasses.dataclass(frozen=True)
class Row:
    """A row of a world-state suite: its module text, the function compiled,
    the function lifted (the one the refusal names, or the root), the line
    refused (None where the row compiles), and the argument sets of a row
    that compiles (None: made from the root's annotations)."""

    id: str
    source: str
    root: str
    where: str
    line: int | None = None
    args: tuple | None = None

    @property
    def key(self):
        """What tells the row apart (its arguments may be lists, which do not
        hash): a refusal and its look-alike share their id."""
        return self.id, self.source, self.line


def _refused():
    ws = world_state
    yield from (Row(f"ROUTES.{name}", ws.ROUTES, name, name, line)
                for name, line, _ in ws.REFUSED)
    yield from (Row(f"DEEPER.{root}", ws.deeper(), root, name, line)
                for root, name, line, _ in ws.DEEPER_REFUSED)
    yield from (Row(f"{model}.early_report", ws.MODELS[model], "early_report", "early_report",
                    line) for model, line, _ in ws.EARLY_REPORTS)
    yield from (Row(f"WORLDS.{name}", ws.WORLDS, name, name, line)
                for name, line, *_ in ws.STILL_REFUSED)
    yield from (Row(f"RECURSIVE.{root}", ws.RECURSIVE, root, name, line)
                for root, name, line, _ in ws.RECURSIVE_REFUSED)
    yield from (Row(f"CALLEES.{root}", ws.CALLEES, root, name, line)
                for root, name, line, _ in ws.LINKED)
    yield from (Row(f"PARTS.{name}", ws.PARTS, name, name, line)
                for name, line, _ in ws.PARTS_REFUSED)
    yield from (Row(f"SITES.{root}", ws.SITES, root, name, line)
                for root, name, line, _ in ws.STALE_SITES)
    yield from (Row(f"UNITS.{name}", ws.UNITS, f"day_of_{name}", name, line)
                for name, line, _ in (case.values for case in ws.DISPATCH_LOOPS))
    # The refusals of world calls by any emitter that are looks into world
    # state (the others refuse the call's form, which no lift keeps).
    yield from (Row(f"worlds.CALLEES.{name}", worlds.CALLEES, name, name, line)
                for name, line, reason, _ in worlds.REFUSED_CALLEES
                if "may not have run yet" in reason)
    hr = helper_routes
    yield from (Row(f"SHELLS.{name}", hr.shells(), name, name, line)
                for name, line, _ in hr.SHELL_ROUTES)
    yield from (Row(f"HOLDERS_{depth}.{name}", hr.holders(depth).replace("{flush}", ""), name,
                    name, line) for depth in (8, 9) for name, line, _ in hr.BELOW)
    yield from (Row(f"ESTATE.{name}", hr.ESTATE.replace("{flush}", ""), name, name, 4)
                for name in ("one_pen", "every_pen"))
    yield Row("BINS.kept_counted", hr.BINS, "kept_counted", "kept_counted", 3)


def _compiled():
    ws = world_state
    yield from (Row(f"LOOK_ALIKES.{name}", ws.LOOK_ALIKES, name, name)
                for name in ws.LOOK_ALIKE_NAMES)
    yield Row("PROTOCOL_BASE.produce", ws.WORLD_WITH_A_PROTOCOL_BASE, "produce", "produce")
    flushed = ws.deeper("sync_worlds()\n    ")
    yield from (Row(f"DEEPER.{name}", flushed, name, name) for name in ws.DEEPER_FLUSHED)
    yield from (Row(f"{model}.{name}.{index}", ws.MODELS[model], name, name, args=(args,))
                for index, (model, name, args) in enumerate(ws.REPORTS))
    yield from (Row(f"WORLDS.{name}", ws.WORLDS, name, name) for name in ws.WORLDS_COMPILED)
    yield Row("RECURSIVE.reads_after_its_flush", ws.RECURSIVE, "reads_after_its_flush",
              "reads_after_its_flush")
    yield from (Row(f"CALLEES.{name}", ws.CALLEES, name, name) for name in ws.CALLEES_COMPILED)
    yield from (Row(f"PARTS.{name}", ws.PARTS, name, name) for name in ws.PARTS_COMPILED)
    yield from (Row(f"SITES.{name}", ws.SITES, name, name, args=(args,))
                for name, args in ws.SITE_RUNS)
    yield from (Row(f"worlds.WORLDS.{name}", worlds.WORLDS, name, name)
                for name in ["audit", *worlds.CLONED_ARGUMENTS])
    yield from (Row(f"worlds.WORLD_COMPARISONS.{name}", worlds.WORLD_COMPARISONS, name, name)
                for name in worlds.COMPARED_BEFORE_A_CLONE)
    yield from (Row(f"worlds.ADVISED.{name}", worlds.INSTEAD_OF_REFUSED_METHODS, name, name,
                    args=((x,),)) for name, x in worlds.ADVISED)
    yield from (Row(f"worlds.CALLEES.{name}", worlds.CALLEES, name, name)
                for name in worlds.CALLEES_COMPILED)
    yield from (Row(f"worlds.IN_ORDER.{name}", worlds.IN_ORDER, name, name)
                for name in worlds.IN_ORDER_NAMES)
    yield from (Row(f"site_models.{model}", source, entry, entry)
                for model, (source, entry, _) in site_models.MODELS.items())
    hr = helper_routes
    yield from (Row(f"SHELLS.{name}", hr.shells("sync_worlds()\n    "), name, name)
                for name, _, _ in hr.SHELL_ROUTES)
    yield from (Row(f"HOLDERS_{depth}.{name}", hr.holders(depth).replace(
        "{flush}", "sync_worlds()\n    "), name, name) for depth in (8, 9)
        for name, _, _ in hr.BELOW)
    yield from (Row(f"ESTATE.{name}", hr.ESTATE.replace("{flush}", "sync_worlds()\n    "),
                    name, name) for name in ("one_pen", "every_pen"))
    yield Row("BINS.other_list_counted", hr.BINS, "other_list_counted", "other_list_counted")


# The yards through which each lift passes its helpers' values. The read
# lift takes every count, so that the counts meet short and long helpers in
# both directions; the dispatch and factory lifts take the widest alone,
# whose reader brings each of their helpers far more places than its own
# code allots: the smaller yards would add most of a minute to this file
# and bring no helper more than the widest does.
YARDS = {"read": tuple(COMPONENTS), "dispatch": ("40 components",),
         "factory": ("40 components",)}


def _cases(rows):
    """Each row with each lift that moves code of it, and each way of passing
    the helpers their values (a container only where a helper takes any)."""
    return [pytest.param(row, kind, wrap, id=f"{row.id}-{kind}-{wrap}")
            for row in rows for kind in LIFTS
            for moved, reading in [sites(row.source, row.where, kind,
                                         row.line if kind == "read" else None)]
            for wrap in WRAPS if moved and (wrap == "direct" or reading)
            and (wrap not in COMPONENTS or wrap in YARDS[kind])]


# Lifted rows that compile, where a helper's summary cannot tell apart what
# the row's own code tells apart: the case and the reason. Such a case may
# be refused; where it compiles, it agrees. None today.
NOT_TOLD_APART = {}

# What a refusal of a look at world state says: a call that may not have run
# yet holds what is looked at, or has not delivered its result.
WORLD_STATE = re.compile(r"may not have run yet|delivered only at sync_worlds\(\)")
HEADING = re.compile(r"In function '([^']+)' \(.*?\), line (\d+): (.*)")


class Lifts:
    """The lifts of rows, each worked out once: the arguments a row runs on,
    what its function's variables hold when it runs as plain Python, and the
    lifted modules."""

    def __init__(self, models):
        self.models = models
        self.runs = {}
        self.made = {}

    def arguments(self, row):
        return self.observed(row)[0]

    def observed(self, row):
        if row.key not in self.runs:
            module = self.models.module(row.source)
            arguments = row.args or (sample_arguments(getattr(module, row.root)),)
            self.runs[row.key] = arguments, observe(module, row.root, arguments, row.where)
        return self.runs[row.key]

    def of(self, row, kind, wrap):
        key = row.key, kind, wrap
        if key not in self.made:
            _, (types, reached) = self.observed(row)
            try:
                self.made[key] = lift(row.source, row.where, kind, wrap, types, reached,
                                      row.line if kind == "read" else None)
            except CannotLift as error:
                self.made[key] = error
        found = self.made[key]
        if isinstance(found, CannotLift):
            pytest.fail(f"{row.id}: {found}")
        return found


@pytest.fixture(scope="session")
def lifts(models):
    return Lifts(models)


@pytest.mark.parametrize("row, kind, wrap", _cases(_refused()))
def test_a_refusal_lifted_into_helpers_is_refused_at_the_users_line(models, lifts, row, kind,
                                                                    wrap):
    moved = lifts.of(row, kind, wrap)
    try:
        models.load(moved.source, roots=(row.root,))
    except ValueError as error:
        heading = first_line(error)
        found = HEADING.match(heading)
        assert found and (found[1], int(found[2])) in moved.lines, (
            f"{heading}\nnot at a line of the lifted code: {sorted(moved.lines)}\n{moved.shown}")
        assert WORLD_STATE.search(found[3]), heading
    else:
        pytest.fail(f"the lifted row compiles:\n{moved.shown}")


@pytest.mark.parametrize("row, kind, wrap", _cases(_compiled()))
def test_a_compile_lifted_into_helpers_compiles_and_agrees(models, lifts, row, kind, wrap):
    moved = lifts.of(row, kind, wrap)
    try:
        model = models.load(moved.source, roots=(row.root,))
    except ValueError as error:
        if (row.id, kind, wrap) in NOT_TOLD_APART:
            return
        raise AssertionError(f"{first_line(error)}\n{moved.shown}") from error
    for args in lifts.arguments(row):
        model.check(row.root, *args)
