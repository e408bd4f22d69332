"""Reference runs of whole models with one world object per site, written as
modellers write them: a holder of the sites with their list and one of them
named, helpers that dispatch over the list or hand back one site, an
end-of-period helper that flushes and then reads each site's list, a world
that loops over its own sites, and a history array filled a row a period.
Each model compiles whole through the program driver and agrees with plain
Python on random inputs."""

import pytest
from hypothesis import given
from hypothesis import strategies as st


# A biogas campus: the delivery of each day shared out over the digesters
# (the flagship, also in the list, topped up on its own), the day closed
# with a flush that reads each digester's gas, and every other day the
# fullest one rested.
BIOGAS = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, Array2D, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Digester:
    volume: float
    level: Array1D[np.float64]
    gas: list[float]
    rest_days: int = 0

    def feed(self, tonnes: float) -> float:
        taken = min(self.volume - self.level[0], tonnes)
        self.level[0] += taken
        self.gas.append(taken * 0.6 + self.level[0] * 0.05)
        return taken

    def rest(self) -> None:
        self.rest_days += 1
        self.level[0] *= 0.5


@dataclass
class Campus:
    digesters: list[Digester]
    flagship: Digester


def build(volumes: list[float]) -> Campus:
    digesters: list[Digester] = []
    for v in volumes:
        digesters.append(Digester(v, np.zeros(1), []))
    return Campus(digesters, digesters[0])


def feed_all(campus: Campus, tonnes: float) -> None:
    share = tonnes / len(campus.digesters)
    for d in campus.digesters:
        d.feed(share)


def fullest(campus: Campus) -> Digester:
    best = campus.digesters[0]
    for d in campus.digesters:
        if d.level[0] / d.volume > best.level[0] / best.volume:
            best = d
    return best


def close_day(campus: Campus) -> float:
    sync_worlds()
    total = 0.0
    for d in campus.digesters:
        if len(d.gas) > 0:
            total += d.gas[-1]
    return total


def rested(campus: Campus) -> int:
    n = 0
    for d in campus.digesters:
        n += d.rest_days
    return n


def schedule(volumes: list[float], deliveries: list[float], topup: float) -> Array2D[np.float64]:
    campus = build(volumes)
    hist = np.zeros((len(deliveries), 3))
    for day in range(len(deliveries)):
        feed_all(campus, deliveries[day])
        campus.flagship.feed(topup)
        gas = close_day(campus)
        hist[day] = np.array([gas, campus.flagship.level[0], float(rested(campus))])
        if day % 2 == 1:
            fullest(campus).rest()
    sync_worlds()
    return hist
"""

# A de-icing plan for an apron: every stand freezes each hour, the stands of
# the list are sprayed by a helper that hands back the last of them for a
# second pass, and the remote stand is sprayed on its iciest zone; the shift
# ends with a flush that counts the sprays of every stand.
DEICING = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, Array2D, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Stand:
    ice: Array1D[np.float64]
    sprayed: list[int]
    fluid: float = 0.0

    def freeze(self, rate: float) -> None:
        for zone in range(len(self.ice)):
            self.ice[zone] += rate

    def spray(self, zone: int, litres: float) -> float:
        melted = min(self.ice[zone], litres * 0.1)
        self.ice[zone] -= melted
        self.fluid += litres
        self.sprayed.append(zone)
        return melted


@dataclass
class Apron:
    stands: list[Stand]
    remote: Stand


def freeze_all(apron: Apron, rate: float) -> None:
    for s in apron.stands:
        s.freeze(rate)
    apron.remote.freeze(rate * 2.0)


def spray_round(apron: Apron, zone: int, litres: float) -> Stand:
    for s in apron.stands:
        s.spray(zone, litres)
    return apron.stands[len(apron.stands) - 1]


def end_of_shift(apron: Apron) -> int:
    sync_worlds()
    n = 0
    for s in apron.stands:
        n += len(s.sprayed)
    return n + len(apron.remote.sprayed)


def iciest(apron: Apron) -> int:
    worst = 0
    for zone in range(len(apron.remote.ice)):
        if apron.remote.ice[zone] > apron.remote.ice[worst]:
            worst = zone
    return worst


def plan(rates: list[float], litres: float) -> Array2D[np.float64]:
    apron = Apron([Stand(np.zeros(2), []), Stand(np.full(2, 0.5), [])],
                  Stand(np.zeros(3), []))
    hist = np.zeros((len(rates), 3))
    for hour in range(len(rates)):
        zone = iciest(apron)
        freeze_all(apron, rates[hour])
        last = spray_round(apron, hour % 2, litres)
        last.spray(0, litres * 0.5)
        apron.remote.spray(zone, litres * 2.0)
        sprays = end_of_shift(apron)
        hist[hour] = np.array([float(sprays), apron.stands[0].ice[0] + last.ice[1],
                               apron.remote.fluid])
    return hist
"""

# A heat network: the heat of each hour shared out over the substations (the
# hub is one of them), the coldest one and the hub boosted, and the hour
# settled with a flush that reads what each substation was delivered.
HEAT_NETWORK = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, Array2D, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Substation:
    demand: Array1D[np.float64]
    delivered: list[float]
    temp: float = 70.0

    def supply(self, hour: int, heat: float) -> float:
        need = self.demand[hour % len(self.demand)]
        got = min(need, heat)
        self.delivered.append(got)
        self.temp += (got - need) * 0.5
        return got


@dataclass
class Network:
    subs: list[Substation]
    hub: Substation


def share_out(net: Network, hour: int, heat: float) -> None:
    each = heat / len(net.subs)
    for s in net.subs:
        s.supply(hour, each)


def coldest(net: Network) -> Substation:
    cold = net.subs[0]
    for s in net.subs:
        if s.temp < cold.temp:
            cold = s
    return cold


def settle_hour(net: Network, hour: int) -> float:
    sync_worlds()
    short = 0.0
    for s in net.subs:
        short += s.demand[hour % len(s.demand)] - s.delivered[len(s.delivered) - 1]
    return short


def operate(heat: list[float], boost: float) -> Array2D[np.float64]:
    hub = Substation(np.array([6.0, 2.0]), [])
    net = Network([hub, Substation(np.array([3.0, 5.0, 1.0]), []),
                   Substation(np.array([4.0]), [])], hub)
    hist = np.zeros((len(heat), 2))
    for hour in range(len(heat)):
        cold = coldest(net)
        share_out(net, hour, heat[hour])
        cold.supply(hour, boost)
        net.hub.supply(hour, boost * 0.5)
        short = settle_hour(net, hour)
        hist[hour] = np.array([short, net.hub.temp])
    return hist
"""

# An irrigation estate: a world that keeps its beds (another world class),
# waters them through a helper, flushes, waters the driest again, flushes,
# and logs each day's moisture in a row of an array it shares with the
# caller.
IRRIGATION = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array2D, clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Bed:
    area: float
    moisture: list[float]

    def water(self, litres: float, heat: float) -> float:
        last = self.moisture[len(self.moisture) - 1] if len(self.moisture) > 0 else 0.3
        level = min(1.0, last * (1.0 - 0.1 * heat) + 0.05 * litres / self.area)
        self.moisture.append(level)
        return level


def water_beds(beds: list[Bed], litres: float, heat: float) -> None:
    for b in beds:
        b.water(litres, heat)


def driest(beds: list[Bed]) -> Bed:
    dry = beds[0]
    for b in beds:
        if b.moisture[len(b.moisture) - 1] < dry.moisture[len(dry.moisture) - 1]:
            dry = b
    return dry


@separate_world_class
@dataclass
class Estate:
    beds: list[Bed]
    log: Array2D[np.float64]

    def plant(self, areas: list[float]) -> int:
        for a in areas:
            self.beds.append(Bed(a, []))
        return len(self.beds)

    def week(self, heat: list[float], litres: float) -> float:
        for day in range(len(heat)):
            water_beds(self.beds, litres, heat[day])
            sync_worlds()
            dry = driest(self.beds)
            dry.water(litres * 0.5, 0.0)
            sync_worlds()
            total = 0.0
            for b in self.beds:
                total += b.moisture[len(b.moisture) - 1]
            self.log[day % len(self.log)] = np.array([total, dry.area])
        return self.log[0, 0]


def season(areas: list[float], heat: list[float], litres: float) -> Array2D[np.float64]:
    log = np.zeros((3, 2))
    estate = Estate([], log)
    estate.plant(clone(areas))
    first = estate.week(clone(heat), litres)
    sync_worlds()
    log[2, 1] += first
    return log
"""


def floats(low, high):
    return st.floats(low, high, allow_subnormal=False)


# Each model, the function that runs it, and its inputs.
MODELS = {
    "biogas": (BIOGAS, "schedule",
               st.tuples(st.lists(floats(1.0, 20.0), min_size=1, max_size=4),
                         st.lists(floats(0.0, 15.0), max_size=5), floats(0.0, 3.0))),
    "de-icing": (DEICING, "plan", st.tuples(st.lists(floats(0.0, 2.0), max_size=5),
                                            floats(0.0, 10.0))),
    "heat network": (HEAT_NETWORK, "operate", st.tuples(st.lists(floats(0.0, 20.0), max_size=5),
                                                        floats(0.0, 5.0))),
    "irrigation": (IRRIGATION, "season",
                   st.tuples(st.lists(floats(0.5, 10.0), min_size=1, max_size=3),
                             st.lists(floats(0.0, 4.0), max_size=5), floats(0.0, 20.0))),
}

@pytest.mark.parametrize("model", list(MODELS))
@given(data=st.data())
def test_a_model_of_several_sites_agrees_with_plain_python(models, model, data):
    source, entry, inputs = MODELS[model]
    models.load(source).check(entry, *data.draw(inputs))
