"""A periodic-review inventory model with an (s, S) ordering policy.

Every period the stock on hand meets the demand of that period (unmet demand
is lost), holding and shortage costs are charged, and when the inventory
position (stock on hand plus stock on order) has fallen to the reorder point
s, an order raises it to the order-up-to level S. Demand is a discrete
distribution fitted to a mean and a variance; an order arrives after one,
two or three periods, drawn from the supplier's lead-time distribution.

`best_policy` evaluates a grid of (s, S) pairs on common random numbers and
returns the cheapest. Run it as plain Python (`python
examples/inventory_policy.py`) or see what the compiler makes of it
(`python -m tarnivex examples/inventory_policy.py`).
"""

from dataclasses import dataclass

from tarnivex.modelling import DiscreteDist, Generator, default_rng

# Orders arrive at most this many periods after they are placed.
MAX_LEAD_TIME = 3


@dataclass
class Policy:
    reorder_point: int
    order_up_to: int


@dataclass
class Costs:
    holding: float
    shortage: float
    per_order: float


@dataclass
class Supplier:
    """An order arrives `lead_times[i]` periods after it is placed with
    probability `lead_time_probs[i]`."""

    lead_times: list[int]
    lead_time_probs: list[float]


@dataclass
class Outcome:
    total_cost: float = 0.0
    demand: int = 0
    lost_sales: int = 0
    orders: int = 0

    def service_level(self) -> float:
        if self.demand == 0:
            return 1.0
        return 1.0 - self.lost_sales / self.demand


def order_quantity(policy: Policy, position: int) -> int:
    """How much to order at this inventory position."""
    if position <= policy.reorder_point:
        return policy.order_up_to - position
    return 0


def simulate(policy: Policy, costs: Costs, supplier: Supplier, mean_demand: float,
             demand_variance: float, periods: int, rng: Generator) -> Outcome:
    """One run of `periods` periods under `policy`."""
    outcome = Outcome()
    on_hand = policy.order_up_to
    # The quantities arriving in the coming periods, period t at t % slots.
    slots = MAX_LEAD_TIME + 1
    arriving: list[int] = [0] * slots
    on_order = 0
    for period in range(periods):
        received = arriving[period % slots]
        arriving[period % slots] = 0
        on_hand += received
        on_order -= received

        demand = DiscreteDist.adan_eenige_resing_sample(mean_demand, demand_variance, rng)
        sold = min(on_hand, demand)
        on_hand -= sold
        outcome.demand += demand
        outcome.lost_sales += demand - sold

        quantity = order_quantity(policy, on_hand + on_order)
        if quantity > 0:
            lead_time = rng.choice(supplier.lead_times, p=supplier.lead_time_probs)
            arriving[(period + lead_time) % slots] += quantity
            on_order += quantity
            outcome.orders += 1
            outcome.total_cost += costs.per_order

        outcome.total_cost += costs.holding * on_hand + costs.shortage * (demand - sold)
    return outcome


def best_policy(costs: Costs, supplier: Supplier, mean_demand: float, demand_variance: float,
                periods: int, seed: int) -> Policy:
    """The cheapest (s, S) policy of a grid around the mean lead-time demand,
    every candidate evaluated on the same random numbers."""
    best = Policy(0, 1)
    best_cost = -1.0
    low = int(mean_demand)
    for reorder_point in range(low, 3 * low + 1, 3):
        for gap in range(2, 2 * low + 1, 3):
            candidate = Policy(reorder_point, reorder_point + gap)
            outcome = simulate(candidate, costs, supplier, mean_demand, demand_variance,
                               periods, default_rng(seed))
            if best_cost < 0.0 or outcome.total_cost < best_cost:
                best = candidate
                best_cost = outcome.total_cost
    return best


if __name__ == "__main__":
    periods = 150
    costs = Costs(holding=1.0, shortage=9.0, per_order=20.0)
    supplier = Supplier(lead_times=[1, 2, 3], lead_time_probs=[0.2, 0.5, 0.3])
    policy = best_policy(costs, supplier, 6.0, 10.0, periods, 7)
    outcome = simulate(policy, costs, supplier, 6.0, 10.0, periods, default_rng(7))
    print(f"best policy: s={policy.reorder_point}, S={policy.order_up_to}")
    print(f"cost per period {outcome.total_cost / periods:.2f}, "
          f"service level {outcome.service_level():.3f}")
