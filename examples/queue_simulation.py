"""A multi-server queue: customers arrive at random, wait for the first free
server and are served in order of arrival.

Interarrival and service times are exponential. Arrivals come from NumPy's
generator and service times from the product's native generator, each seeded
on its own, so that changing the number of servers leaves both streams
unchanged (common random numbers). The servers' next free times and the
customers' waiting times live in arrays.

`staffing_needed` finds the fewest servers that keep the mean wait below a
target. Run it as plain Python (`python examples/queue_simulation.py`) or see
what the compiler makes of it (`python -m tarnivex
examples/queue_simulation.py`).
"""

import math
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, Generator, default_rng


@dataclass
class QueueStats:
    mean_wait: float
    longest_wait: float
    # The share of customers who waited at all.
    share_waiting: float
    utilisation: float


def exponential(rate: float, uniform: float) -> float:
    """An exponential draw with this rate, by inversion of a uniform draw."""
    return -math.log(1.0 - uniform) / rate


def first_free(free_at: Array1D[np.float64]) -> int:
    """The server that becomes free first (the lowest number among ties)."""
    best = 0
    for server in range(1, len(free_at)):
        if free_at[server] < free_at[best]:
            best = server
    return best


def simulate(servers: int, customers: int, arrival_rate: float, service_rate: float,
             arrivals: np.random.Generator, service: Generator) -> QueueStats:
    free_at = np.zeros(servers)
    waits = np.zeros(customers)
    busy_time = 0.0
    now = 0.0
    for customer in range(customers):
        now += exponential(arrival_rate, arrivals.random())
        server = first_free(free_at)
        start = max(now, free_at[server])
        duration = exponential(service_rate, service.random())
        waits[customer] = start - now
        free_at[server] = start + duration
        busy_time += duration
    makespan = max(now, np.max(free_at))
    waited = np.count_nonzero(waits)
    return QueueStats(np.mean(waits), np.max(waits), waited / customers,
                      busy_time / (servers * makespan))


def staffing_needed(target_wait: float, customers: int, arrival_rate: float,
                    service_rate: float, seed: int) -> int:
    """The fewest servers whose mean wait stays below `target_wait`."""
    # Fewer servers than the offered load cannot keep up at all.
    servers = max(1, math.ceil(arrival_rate / service_rate))
    stats = simulate(servers, customers, arrival_rate, service_rate,
                     np.random.default_rng(seed), default_rng(seed + 1))
    while stats.mean_wait >= target_wait:
        servers += 1
        stats = simulate(servers, customers, arrival_rate, service_rate,
                         np.random.default_rng(seed), default_rng(seed + 1))
    return servers


if __name__ == "__main__":
    servers = staffing_needed(0.1, 2000, 9.0, 2.0, 11)
    stats = simulate(servers, 2000, 9.0, 2.0, np.random.default_rng(11), default_rng(12))
    print(f"{servers} servers: mean wait {stats.mean_wait:.3f}, "
          f"longest wait {stats.longest_wait:.3f}, {stats.share_waiting:.1%} waited, "
          f"utilisation {stats.utilisation:.1%}")
