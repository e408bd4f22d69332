"""Lists of world objects handed to helpers, as a model with one world object
per site writes them: `Site`, a world class with an array and a list field,
kept in a list, or in a holder that also names one of them (`Yard`); calls
of the sites by their elements, helpers that dispatch over a list or a
holder's list, dispatch on one element and hand back another, or take the
list's length while a call is pending; a plain loop over a holder's list
that dispatches; end-of-period helpers that flush and then read each site's
list, followed by more calls; and a world class whose methods make sites of
their own and dispatch to them in a loop or through a helper, then flush and
read them (`Depot`).

Reading a list's shell (its length, an element, the next one of a loop) or a
holder's fields reads nothing that a site holds, so these stand while a
site's call may be pending; a site's own fields are read, with `valid`, only
where no call that may be pending holds them. Otherwise, now and then, what
a pending call holds is read before the flush (a site by its element, by the
element a helper handed back, by a holder's name for it, or all the sites'
lists through `tally_sites`), or a Depot's method reads its sites before its
flush (`tend_early`): such a read must be refused, or, where it compiles, run
as plain Python runs it.

A shape named in `pending.SHAPES_PENDING` for the writer's mode is not
written, nor one that needs it (`_NEEDS`).
"""

from .world_calls import ARRAYS, DEPOT, SITE

WITH_FIELDS = "world objects with array and list fields"
HOLDER = "a holder of a list of world objects and one of them"
OVER_A_LIST = "a helper that dispatches over a list of world objects"
OVER_A_HOLDER = "a helper that dispatches over a holder's list"
HOLDER_LOOP = "a loop over a holder's list that dispatches"
HANDS_BACK = "a helper that dispatches on one element and hands back another"
LENGTH = "a helper that takes the length of a list of world objects"
CLOSES = "an end-of-period helper that flushes and reads each site's list"
IN_A_METHOD = "a loop over sites inside a world method"
METHOD_HELPER = "a world method that dispatches to sites through a helper"

# The shapes that a shape's lines also hold.
_NEEDS = {HOLDER: {WITH_FIELDS}, OVER_A_LIST: {WITH_FIELDS}, HANDS_BACK: {WITH_FIELDS},
          LENGTH: {WITH_FIELDS}, CLOSES: {WITH_FIELDS}, OVER_A_HOLDER: {WITH_FIELDS, HOLDER},
          HOLDER_LOOP: {WITH_FIELDS, HOLDER}}

# What a call of a Site's method holds: the site, its list and its array.
_SITE_STATE = {SITE, ARRAYS}

_MADE = ["Site(np.zeros(2), [])", "Site(np.ones(3), [])", "Site(np.zeros(1), [], LIMIT)"]


class Sites:
    """The sites' part of the function writer (`writer._Writer`)."""

    def sites_on(self, shape):
        return all(map(self.shape_on, {shape, *_NEEDS.get(shape, ())}))

    def stale_sites(self):
        """Whether a read of what a pending call holds may be written."""
        return not self.valid or self.stale

    def write_sites(self, indent, depth):
        shapes = []
        if self.can_dispatch(_SITE_STATE):
            shapes += [write for shape, write in (
                (WITH_FIELDS, self.write_sites_called), (OVER_A_LIST, self.write_sites_helper),
                (HOLDER, self.write_yard), (HOLDER, self.write_yard),
                (HANDS_BACK, self.write_handed_back),
                (LENGTH, self.write_length_while_pending), (CLOSES, self.write_days_closed),
            ) if self.sites_on(shape)]
        if self.can_dispatch({DEPOT}) and self.sites_on(IN_A_METHOD):
            shapes.append(self.write_depot)
        if not shapes:
            return self.write_touch(indent, depth)
        return self.pick(shapes)(indent, depth)

    # ---- Pieces ------------------------------------------------------------

    def site_list(self, indent, depth):
        """A list of sites: one in scope, or two or three made here."""
        names = self.names_of("list[Site]")
        if names and self.chance(0.5):
            return [], self.pick(names)
        name = self.fresh_name("list[Site]")
        made = ", ".join(self.pick(_MADE) for _ in range(self.rng.randint(2, 3)))
        self.variables[name] = "list[Site]"
        return [f"{indent}{name} = [{made}]"], name

    def yard(self, indent, depth):
        """A Yard: one in scope, or one made here whose named site is one of
        its list."""
        names = self.names_of("Yard")
        if names and self.chance(0.5):
            return [], self.pick(names)
        main, name = self.fresh_name("Site"), self.fresh_name("Yard")
        listed = [main, self.pick(_MADE)]
        if self.chance(0.5):
            listed.reverse()
        self.variables[name] = "Yard"
        return [f"{indent}{main} = {self.pick(_MADE)}",
                f"{indent}{name} = Yard([{', '.join(listed)}], {main})"], name

    def add_call(self, indent, depth, site, bound=False):
        """A call of `site`'s method, its argument written before it is
        dispatched; with `bound`, its result bound to a fresh name that the
        next flush delivers."""
        call = f"{site}.add({self.expression('int', depth)})"
        self.dispatch(_SITE_STATE)
        if not bound:
            return f"{indent}{call}"
        name = self.fresh_name()
        self.pending[name] = self.results[name] = "int"
        return f"{indent}{name} = {call}"

    def dispatch_over(self, indent, depth, sites):
        """A call of one site, or of every site of the list `sites` through
        the helper where it is written."""
        forms = [lambda: self.add_call(indent, depth, f"{sites}[{self.pick(['0', '1'])}]")]
        if self.sites_on(OVER_A_LIST):
            forms.append(lambda: self.helper_call(indent, "run_sites", sites, depth))
        if self.sites_on(HANDS_BACK):
            forms.append(lambda: self.helper_call(indent, "lead_and_next", sites, depth))
        return self.pick(forms)()

    def helper_call(self, indent, helper, sites, depth):
        """A call of a helper that dispatches over `sites`, as a statement."""
        line = f"{indent}{helper}({sites}, {self.expression('int', depth)})"
        self.dispatch(_SITE_STATE)
        return line

    def site_reads(self, sites):
        """A read of each site in `sites`: its Int field and its list."""
        return " + ".join(self.pick([f"{site}.load", f"len({site}.loads)"]) for site in sites)

    def after_calls(self, indent, depth, sites, each):
        """What follows a shape's calls: without `valid`, now and then a read
        of a site that a call may hold; then, mostly, a flush and reads of
        the sites `each` (of the list `sites`) where no call may hold them."""
        lines = []
        if self.stale_sites() and self.chance(0.6):
            reads = [f"{site}.load" for site in each] + [f"len({site}.loads)" for site in each]
            reads += [f"int({each[0]}.hours[0])", f"tally_sites({sites})"]
            lines.append(self.bind_int(indent, self.pick(reads)))
        if self.chance(0.8):
            lines += self.site_flush(indent, depth, sites)
            if self.can_touch(_SITE_STATE):
                lines.append(self.bind_int(indent, self.site_reads(each)))
        return lines

    def site_flush(self, indent, depth, sites):
        """`sync_worlds()`, an end-of-period helper that reads the sites'
        lists, or any flush (`write_flush`, which may flush on some paths)."""
        kind = self.pick(["sync", "close", "any"] if self.sites_on(CLOSES) else ["sync", "any"])
        if kind == "any":
            return self.write_flush(indent, depth)
        self.deliver()
        self.flushed()
        if kind == "sync":
            return [f"{indent}sync_worlds()"]
        return [self.bind_int(indent, f"close_sites({sites})")]

    # ---- Shapes ------------------------------------------------------------

    def write_sites_called(self, indent, depth):
        """Calls of two sites of a list by their elements."""
        lines, sites = self.site_list(indent, depth)
        lines.append(self.add_call(indent, depth, f"{sites}[0]", bound=self.chance(0.5)))
        lines.append(self.add_call(indent, depth, f"{sites}[1]", bound=self.chance(0.5)))
        return lines + self.after_calls(indent, depth, sites, [f"{sites}[0]", f"{sites}[1]"])

    def write_sites_helper(self, indent, depth):
        """A helper that dispatches over the list, its result (the list's
        length) bound or dropped, now and then followed by a call of one
        site."""
        lines, sites = self.site_list(indent, depth)
        call = f"run_sites({sites}, {self.expression('int', depth)})"
        self.dispatch(_SITE_STATE)
        lines.append(self.bind_int(indent, call) if self.chance(0.5) else indent + call)
        if self.chance(0.4):
            lines.append(self.add_call(indent, depth, f"{sites}[1]"))
        return lines + self.after_calls(indent, depth, sites, [f"{sites}[0]", f"{sites}[1]"])

    def write_yard(self, indent, depth):
        """A Yard's sites called: through its named site and an element of
        its list, through a helper that dispatches over its list, or in a
        plain loop over its list; then a call of its named site."""
        lines, yard = self.yard(indent, depth)
        forms = ["direct"] + ["helper"] * self.sites_on(OVER_A_HOLDER) + (
            ["loop"] * self.sites_on(HOLDER_LOOP))
        form = self.pick(forms)
        if form == "direct":
            lines.append(self.add_call(indent, depth, f"{yard}.sites[1]"))
        elif form == "helper":
            lines.append(f"{indent}run_yard({yard}, {self.expression('int', depth)})")
            self.dispatch(_SITE_STATE)
        else:
            site = self.fresh_name("Site")
            # From the second round on, the first round's call may be pending.
            self.dispatch(_SITE_STATE)
            lines += [f"{indent}for {site} in {yard}.sites:",
                      self.add_call(indent + "    ", depth, site)]
        lines.append(self.add_call(indent, depth, f"{yard}.main", bound=self.chance(0.5)))
        return lines + self.after_calls(indent, depth, f"{yard}.sites",
                                        [f"{yard}.main", f"{yard}.sites[0]"])

    def write_handed_back(self, indent, depth):
        """A helper that dispatches on the first site and hands back the
        second, which is then called, or read after a flush."""
        lines, sites = self.site_list(indent, depth)
        handed = self.fresh_name("Site")
        lines.append(f"{indent}{handed} = lead_and_next({sites}, {self.expression('int', depth)})")
        self.dispatch(_SITE_STATE)
        if self.chance(0.5):
            lines.append(self.add_call(indent, depth, handed, bound=self.chance(0.5)))
        return lines + self.after_calls(indent, depth, sites, [handed, f"{sites}[0]"])

    def write_length_while_pending(self, indent, depth):
        """The list's length taken by a helper while a call of one of its
        sites may be pending."""
        lines, sites = self.site_list(indent, depth)
        lines.append(self.dispatch_over(indent, depth, sites))
        lines.append(self.bind_int(indent, f"site_count({sites})"))
        return lines + self.after_calls(indent, depth, sites, [f"{sites}[1]"])

    def write_days_closed(self, indent, depth):
        """Calls of the sites, an end-of-period helper that flushes and reads
        every site's list, and calls after it: once, or in each round of a
        loop."""
        lines, sites = self.site_list(indent, depth)
        total = self.fresh_name()
        inner = indent
        looped = self.chance(0.5)
        if looped:
            day = self.fresh_name()
            lines += [f"{indent}{total} = 0", f"{indent}for {day} in range(2):"]
            inner = indent + "    "
            # From the second round on, the first round's calls may be pending.
            self.dispatch(_SITE_STATE)
            closed = f"{inner}{total} += close_sites({sites})"
        else:
            closed = f"{inner}{total} = close_sites({sites})"
        lines.append(self.dispatch_over(inner, depth, sites))
        lines.append(closed)
        # A flush in a loop's body is none after the loop: the compile takes
        # a loop for one that may run no round, where what was pending
        # before it still is.
        if not looped:
            self.deliver()
            self.flushed()
        self.variables[total] = "int"
        lines.append(self.dispatch_over(inner, depth, sites))
        return lines + self.after_calls(indent, depth, sites, [f"{sites}[0]"])

    def write_depot(self, indent, depth):
        """A call of a Depot's method that makes sites and dispatches to
        them, in a loop or through a helper, then flushes and reads them;
        without `valid`, now and then the one that reads before its flush,
        or a read of the Depot before the flush."""
        names = self.names_of("Depot")
        lines = []
        if names and self.chance(0.5):
            depot = self.pick(names)
        else:
            depot = self.fresh_name("Depot")
            lines.append(f"{indent}{depot} = Depot({self.expression('int', depth)})")
            self.variables[depot] = "Depot"
        methods = ["tend"] + ["grow"] * self.sites_on(METHOD_HELPER) + (
            ["tend_early"] * self.stale_sites())
        result = self.fresh_name()
        lines.append(f"{indent}{result} = {depot}.{self.pick(methods)}("
                     f"{self.expression('int', depth)})")
        self.dispatch({DEPOT})
        self.pending[result] = self.results[result] = "int"
        if self.stale_sites() and self.chance(0.4):
            lines.append(self.bind_int(indent, f"{depot}.n"))
        if self.chance(0.7):
            if self.chance(0.5):
                self.deliver()
                self.flushed()
                lines.append(f"{indent}sync_worlds()")
            else:
                lines += self.write_flush(indent, depth)
            if self.can_touch({DEPOT}):
                lines.append(self.bind_int(indent, f"{depot}.n"))
        return lines
