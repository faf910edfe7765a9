"""The records read each operation key's definitions once, and read them again after any conversion that runs
Python code of the input: such code may change a definition already read, and the gates after it must see the
change as the objects' gate builder sees it."""
import numpy as np
import pytest

from reference import CircuitMaker
from test_records_path import ON_RECORDS, ObjectsPlugin, paths_of, snapshot
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies.guarded_policy import GuardedPolicy


class EditingData(list):
    """Host matrix data whose conversion runs `edit` once."""

    def __init__(self, data, edit):
        super().__init__(data)
        self.edit = edit

    def __array__(self, dtype=None, copy=None):
        edit, self.edit = self.edit, None
        if edit:
            edit()
        return np.asarray(list(self), dtype=dtype)


def subgate_replaced(circuit):
    circuit.gateDic["CX"].subgate = "S"


def controls_dropped(circuit):
    circuit.gateDic["CX"].nbctrls = None


def definition_replaced(circuit):
    maker = CircuitMaker(0)
    maker.circuit.gateDic = circuit.gateDic
    maker.define_controlled("CX", "S", 1)


@pytest.mark.parametrize("edit", [subgate_replaced, controls_dropped, definition_replaced])
def test_a_conversion_that_edits_a_controlled_definition_read_before_it(edit):
    results = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        maker = CircuitMaker(3)
        maker.define("X", [[0, 1], [1, 0]])
        maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
        maker.define("S", np.diag([1, 1j]))
        maker.define_controlled("CX", "X", 1)
        # X converted, the first CX read with no conversion of its own, then H's conversion edits CX: the CX gates
        # after it are others, and their product shows which.
        for name, qbits in [("X", [2]), ("CX", [0, 1]), ("H", [1]), ("CX", [1, 2]), ("CX", [1, 2])]:
            maker.gate(name, qbits)
        circuit = maker.circuit
        matrix = circuit.gateDic["H"].matrix
        matrix.data = EditingData(np.asarray(matrix.data).tolist(), lambda: edit(circuit))
        plugin = plugin_class(strategies=[GuardedPolicy([], 4)])
        results.append(paths_of(lambda: snapshot(plugin.compile_circuit(circuit))))
    (on_records, taken), (on_objects, _) = results
    assert taken == ON_RECORDS
    assert on_records == on_objects
