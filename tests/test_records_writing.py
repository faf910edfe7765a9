"""The records written as the objects write them when they are many: past a few MiB of records, writing gives their
memory back as it goes, taking them from the back in reversed order."""
import numpy as np
import pytest

from reference import CircuitMaker, random_unitary
from test_records_path import CONFIGURATIONS, ON_OBJECTS, ON_RECORDS, ObjectsPlugin, paths_of, snapshot
from vantle.meldix.plugin import MeldixPlugin


def many_gates(count, nbqbits=6, seed=3):
    rng = np.random.default_rng(seed)
    maker = CircuitMaker(nbqbits)
    for arity in (1, 2, 3):
        for index in range(4):
            maker.define(f"U{arity}{index}", random_unitary(2 ** arity, rng))
        maker.define(f"_A{arity}", random_unitary(2 ** arity, rng))  # anonymous: written under generated names
    arities = rng.integers(1, 4, size=count)
    choices = rng.integers(0, 5, size=count)
    for arity, choice in zip(arities.tolist(), choices.tolist()):
        name = f"_A{arity}" if choice == 4 else f"U{arity}{choice}"
        maker.gate(name, rng.permutation(nbqbits)[:arity].tolist())
    return maker.circuit


# 40,000 records take about 6 MiB: more than writing gives back from.
@pytest.mark.end_to_end
@pytest.mark.parametrize("configuration", ["floor", "default", "naive"])
def test_many_records_are_written_as_the_objects_write_them(configuration):
    circuit = many_gates(40_000)
    compiled, taken = paths_of(lambda: MeldixPlugin(**CONFIGURATIONS[configuration]()).compile_circuit(circuit))
    assert taken == ON_RECORDS
    expected, taken = paths_of(lambda: ObjectsPlugin(**CONFIGURATIONS[configuration]()).compile_circuit(circuit))
    assert taken == ON_OBJECTS
    assert snapshot(compiled) == snapshot(expected)
