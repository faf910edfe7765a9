"""Iteration over the operations of a circuit."""


def ops_iterate(circuit):
    """Yields the operations of ``circuit`` in circuit order."""
    yield from circuit.ops or ()
