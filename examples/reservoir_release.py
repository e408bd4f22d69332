"""A reservoir run by a hedging release rule.

Every period the inflow fills the reservoir, water above its capacity
spills, and the rule releases water towards the demand of that period, which
is higher in the dry season. While the reservoir stands above the hedging
level the rule releases the whole demand; below it only a share, so that a
long drought leaves water for later. `operate` returns the periods whose
demand was not met in full and keeps the spilled water and the shortfall on
the reservoir.

Run it as plain Python (`python examples/reservoir_release.py`) or see what
the compiler makes of it (`python -m tarnivex examples/reservoir_release.py`).
"""

from dataclasses import dataclass
from enum import Enum


class Season(Enum):
    WET = 1
    DRY = 2


# Demand in the dry season, relative to the base demand.
DRY_SEASON_DEMAND = 1.25


@dataclass
class Reservoir:
    capacity: float
    level: float
    spilled: float = 0.0
    shortfall: float = 0.0


@dataclass
class ReleaseRule:
    # Below this share of the capacity, release only `hedging_share` of the demand.
    hedging_level: float
    hedging_share: float


def operate(reservoir: Reservoir, rule: ReleaseRule, inflows: list[float],
            base_demand: float, seasons: list[Season]) -> int:
    failures = 0
    for period, inflow in enumerate(inflows):
        demand = base_demand
        if seasons[period] == Season.DRY:
            demand = base_demand * DRY_SEASON_DEMAND

        reservoir.level += inflow
        if reservoir.level > reservoir.capacity:
            reservoir.spilled += reservoir.level - reservoir.capacity
            reservoir.level = reservoir.capacity

        release = demand
        if reservoir.level < rule.hedging_level * reservoir.capacity:
            release = rule.hedging_share * demand
        if release > reservoir.level:
            release = reservoir.level
        reservoir.level -= release

        if release < demand:
            reservoir.shortfall += demand - release
            failures += 1
    return failures


if __name__ == "__main__":
    inflows = [14.0, 18.0, 22.0, 15.0, 9.0, 4.0, 2.0, 1.0, 1.5, 3.0, 8.0, 12.0] * 2
    seasons = ([Season.WET] * 4 + [Season.DRY] * 6 + [Season.WET] * 2) * 2
    for rule in (ReleaseRule(0.0, 1.0), ReleaseRule(0.4, 0.7)):
        reservoir = Reservoir(capacity=40.0, level=20.0)
        failures = operate(reservoir, rule, inflows, 8.0, seasons)
        print(f"hedging below {rule.hedging_level:.0%} of capacity: {failures} periods short, "
              f"shortfall {reservoir.shortfall:.1f}, spilled {reservoir.spilled:.1f}")
