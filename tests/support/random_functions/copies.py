"""Bundles, an eq=False bundle and const lists that cross into a world and are
then tested by identity: a `Kiosk` (a world class that keeps a bundle `Rate`,
a bundle `Badge` declared eq=False, an Int bundle `Count` and a const list of
`Terms`) made on bundles of the function's own, whose fields are tested
against them. A world boundary copies a bundle's shell and a const list, so
an identity test that may see such a copy must be refused: `is` and `is not`
on the Kiosk's Rate (directly, through a helper that hands it back, through
one that tests its two parameters, after a method keeps it), `==` on it (plain
Python finds it equal to itself before it compares a Float field), `==`,
`!=` and membership of its Badge (directly and through a helper), its const
list against the list it was made on, and the Kiosk's own methods that test
what they are given by identity. With `valid` (and now and then without it)
the look-alikes that compile and agree are written instead: bundles that
never cross tested by identity, the Kiosk's bundles compared field by field
or by value (an Int bundle), its optional bundle tested against None, the
const objects of its list and the Kiosk itself tested by identity, and a
method that compares by value.

A Kiosk's state is touched only where no call of a Kiosk may be pending, and
a call of its methods is flushed at once.
"""

from .world_calls import KIOSK

BUNDLE_TESTED = "a bundle that crossed into a world, tested by identity"
BADGE_TESTED = "an eq=False bundle that crossed into a world, compared or searched"
TERMS_TESTED = "a const list that crossed into a world, tested by identity"
IN_A_KIOSK = "a bundle compared inside a world method"
COPIES = (BUNDLE_TESTED, BADGE_TESTED, TERMS_TESTED, IN_A_KIOSK)



class Copies:
    """The copies' part of the function writer (`writer._Writer`)."""

    def write_copies(self, indent, depth):
        shapes = [shape for shape in COPIES if self.shape_on(shape)]
        if not shapes or not self.can_touch({KIOSK}):
            return self.write_touch(indent, depth)
        shape = self.pick(shapes)
        if shape == IN_A_KIOSK and not self.can_dispatch({KIOSK}):
            shape = BUNDLE_TESTED
        lines, kiosk, rate, badge = self.kiosk(indent, depth)
        # The forms that the language refuses only where a function may be.
        refused = not self.valid and self.chance(0.7)
        if shape == BUNDLE_TESTED:
            if refused and self.can_dispatch({KIOSK}) and self.chance(0.25):
                lines += [f"{indent}{kiosk}.keep({rate})", *self.flush_now(indent)]
                test = f"{kiosk}.spare is {rate}"
            elif refused:
                test = self.pick([f"{kiosk}.rate is {rate}", f"{rate} is not {kiosk}.rate",
                                  f"rate_of({kiosk}) is {rate}", f"same_rate({kiosk}.rate, {rate})",
                                  f"{kiosk}.rate == {rate}"])
            else:
                test = self.pick([f"{rate} is {rate}", f"same_rate({rate}, {rate})",
                                  f"{rate} is not Rate({self.expression('float', depth)})",
                                  f"{kiosk}.rate.value == {rate}.value",
                                  f"{kiosk}.spare is None", f"{kiosk} is {kiosk}"])
        elif shape == BADGE_TESTED:
            if refused:
                test = self.pick([f"{kiosk}.badge == {badge}", f"{badge} != {kiosk}.badge",
                                  f"{kiosk}.badge in [{badge}]", f"{badge} not in [{kiosk}.badge]",
                                  f"among({badge}, [{kiosk}.badge])"])
            else:
                test = self.pick([f"{badge} == {badge}", f"{badge} in [{badge}]",
                                  f"among({badge}, [{badge}])", f"{kiosk}.badge.n == {badge}.n"])
        elif shape == TERMS_TESTED:
            terms = f"[Terms({self.expression('int', depth)}, 0.5)]"
            if refused:
                test = self.pick([f"kiosk_on({terms}, {rate}, {badge})",
                                  f"{kiosk}.terms is {kiosk}.terms"])
            else:
                test = self.pick([f"kiosk_shares({terms}, {rate}, {badge})",
                                  f"{kiosk}.terms[0] is {kiosk}.terms[0]"])
        else:
            call = (self.pick([f"{kiosk}.holds({rate})", f"{kiosk}.wears({badge})"]) if refused
                    else f"{kiosk}.counts(Count({self.expression('int', depth)}))")
            result = self.fresh_name()
            self.variables[result] = "bool"
            return [*lines, f"{indent}{result} = {call}", *self.flush_now(indent)]
        result = self.fresh_name()
        self.variables[result] = "bool"
        return [*lines, f"{indent}{result} = {test}"]

    def kiosk(self, indent, depth):
        """A Kiosk made here on a Rate and a Badge of the function's own: the
        lines, and the names of the three."""
        rate, badge, kiosk = self.fresh_name("Rate"), self.fresh_name("Badge"), self.fresh_name(KIOSK)
        lines = [f"{indent}{rate} = Rate({self.expression('float', depth)})",
                 f"{indent}{badge} = Badge({self.expression('int', depth)})",
                 f"{indent}{kiosk} = Kiosk({rate}, {badge}, Count({self.expression('int', depth)}), "
                 f"[Terms({self.expression('int', depth)}, 1.5)])"]
        return lines, kiosk, rate, badge

    def flush_now(self, indent):
        """`sync_worlds()` right after a Kiosk's call, which delivers what
        every pending call holds."""
        self.deliver()
        self.flushed()
        return [f"{indent}sync_worlds()"]
