"""Couriers on a grid city: each courier walks from its start to its target,
one cell per step, around water and more slowly through forest.

The city is a grid of terrain cells. A route planner that runs in a world of
its own (`separate_world_class`) prices the trips while the couriers walk, and
its answers arrive at `sync_worlds()`. A courier moves greedily: of the
neighbouring cells that bring it closer to its target it takes the cheapest
one that is not water (or it is stuck), and it has arrived when its position
equals its target (cells compare field by field, as dataclasses do).

Run it as plain Python (`python examples/grid_routing.py`) or see what the
compiler makes of it (`python -m tarnivex examples/grid_routing.py`).
"""

from dataclasses import dataclass
from enum import Enum, auto

from tarnivex.modelling import clone, separate_world_class, sync_worlds


class Terrain(Enum):
    ROAD = auto()
    FOREST = auto()
    WATER = auto()


@dataclass
class Cell:
    row: int
    col: int


@dataclass
class Grid:
    rows: int
    cols: int
    # Row after row.
    terrain: list[Terrain]

    def at(self, cell: Cell) -> Terrain:
        return self.terrain[cell.row * self.cols + cell.col]

    def contains(self, cell: Cell) -> bool:
        return (cell.row >= 0 and cell.row < self.rows
                and cell.col >= 0 and cell.col < self.cols)

    def step_cost(self, cell: Cell) -> float:
        """The time to enter `cell`; water cannot be entered."""
        kind = self.at(cell)
        if kind == Terrain.FOREST:
            return 3.0
        if kind == Terrain.WATER:
            return -1.0
        return 1.0


@dataclass
class Courier:
    position: Cell
    target: Cell
    travelled: float = 0.0
    stuck: bool = False

    def arrived(self) -> bool:
        return self.position == self.target


def distance(a: Cell, b: Cell) -> int:
    return abs(a.row - b.row) + abs(a.col - b.col)


def neighbours(here: Cell) -> list[Cell]:
    return [Cell(here.row - 1, here.col), Cell(here.row + 1, here.col),
            Cell(here.row, here.col - 1), Cell(here.row, here.col + 1)]


def best_move(grid: Grid, here: Cell, target: Cell, moves: list[Cell]) -> int:
    """The position in `moves` of the cheapest enterable cell that is closer
    to `target` than `here`, or -1 when there is none."""
    best = -1
    best_cost = 0.0
    for i, cell in enumerate(moves):
        if grid.contains(cell) and distance(cell, target) < distance(here, target):
            cost = grid.step_cost(cell)
            if cost > 0.0 and (best < 0 or cost < best_cost):
                best = i
                best_cost = cost
    return best


def advance(grid: Grid, courier: Courier) -> None:
    """One step of one courier."""
    if courier.stuck or courier.arrived():
        return
    moves = neighbours(courier.position)
    move = best_move(grid, courier.position, courier.target, moves)
    if move < 0:
        courier.stuck = True
    else:
        courier.travelled += grid.step_cost(moves[move])
        courier.position = moves[move]


@separate_world_class
@dataclass
class RoutePlanner:
    """Prices trips on its own copy of the city."""

    grid: Grid

    def trip_cost(self, start_row: int, start_col: int, goal_row: int, goal_col: int) -> float:
        """The time of the greedy walk, or -1.0 when it gets stuck."""
        walker = Courier(Cell(start_row, start_col), Cell(goal_row, goal_col))
        while not walker.arrived() and not walker.stuck:
            advance(self.grid, walker)
        if walker.stuck:
            return -1.0
        return walker.travelled


def deliver(grid: Grid, couriers: list[Courier], max_steps: int) -> int:
    """Walks every courier until all have arrived or are stuck, or until
    `max_steps`; returns the number of couriers that arrived. The planner's
    estimate for the first courier must match its actual walk."""
    planner = RoutePlanner(clone(grid))
    first = couriers[0]
    estimate = planner.trip_cost(first.position.row, first.position.col,
                                 first.target.row, first.target.col)
    for _step in range(max_steps):
        for courier in couriers:
            advance(grid, courier)
    sync_worlds()
    assert first.stuck or estimate == first.travelled, "the planner disagrees with the walk"
    arrived = 0
    for courier in couriers:
        if courier.arrived():
            arrived += 1
    return arrived


def city(rows: int, cols: int) -> Grid:
    """A city with a river down one column, a bridge, and a forest."""
    terrain: list[Terrain] = []
    for row in range(rows):
        for col in range(cols):
            if col == cols // 2 and row != rows // 2:
                terrain.append(Terrain.WATER)
            elif row < rows // 3 and col < cols // 3:
                terrain.append(Terrain.FOREST)
            else:
                terrain.append(Terrain.ROAD)
    return Grid(rows, cols, terrain)


if __name__ == "__main__":
    grid = city(9, 9)
    couriers = [Courier(Cell(0, 0), Cell(4, 8)), Courier(Cell(8, 0), Cell(8, 8)),
                Courier(Cell(2, 2), Cell(2, 3))]
    arrived = deliver(grid, couriers, 40)
    print(f"{arrived} of {len(couriers)} couriers arrived")
    for courier in couriers:
        state = "arrived" if courier.arrived() else ("stuck" if courier.stuck else "walking")
        print(f"  at ({courier.position.row}, {courier.position.col}): {state}, "
              f"travel time {courier.travelled}")
