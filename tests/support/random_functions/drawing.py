"""What every writer of random programs draws from its generator: a chance,
a pick among options, and a name that no other line of its program takes."""


class Drawing:
    def __init__(self, rng):
        self.rng = rng
        self.counter = 0

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, options):
        return self.rng.choice(options)

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"
