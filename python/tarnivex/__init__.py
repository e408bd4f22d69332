"""The tarnivex product: the Velquin compiler (`tarnivex.interpreter`) and the
small stand-ins for the parts of the product that live elsewhere."""
