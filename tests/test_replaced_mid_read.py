"""Fields and lists replaced or changed while the C++ code reads them: by an item's `__index__`, by an
overridden property, or by another thread while numpy casts an array without the GIL. Nothing read may be
freed under the reader, and a merge must use one reading of a qubit list for both its size and its order."""
import threading

import numpy as np
import pytest

from reference import embed, random_phases, random_unitary
from vantle.meldix.gate import CircuitBuilder, Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.phase_policy import DiagonalGrouper

X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)


class Index:
    """An integer-like qubit or count whose conversion runs `action` once."""

    def __init__(self, value, action=None):
        self.value, self.action = value, action

    def __index__(self):
        action, self.action = self.action, None
        if action:
            action()
        return self.value


def bundler_on(qbits, matrix):
    bundler = BasicBundler()
    bundler.group(Gate(matrix, list(qbits)), True)
    return bundler


class TestListsReplacedWhileRead:
    def test_can_group_on_a_qubit_list_that_its_own_item_replaces(self):
        gate = Gate(X, None)
        gate.qbits = [Index(1, lambda: setattr(gate, "qbits", [9, 9, 9])), 0]
        assert bundler_on([0], X).can_group(gate) is True

    def test_nbctrls_on_a_control_list_that_its_own_item_replaces(self):
        gate = Gate(X, [0, 1, 2], ctrls=[1])
        gate.ctrls = [Index(1, lambda: setattr(gate, "ctrls", [0])), 1]
        assert gate.nbctrls == 2
        assert gate.nbctrls == 0

    def test_a_merge_uses_one_reading_of_the_gate_qubits(self):
        qbits = [1]
        qbits.append(Index(2, lambda: qbits.extend([3, 4])))
        gate = Gate(np.kron(X, Z), qbits)
        bundler = bundler_on([0, 1], np.eye(4))
        bundler.group(gate, True)
        assert bundler.qbits == [0, 1, 2]
        np.testing.assert_array_equal(bundler.data, np.kron(np.eye(2), np.kron(X, Z)))

    def test_a_routine_given_a_list_that_grows_while_read(self):
        qbits = [Index(1, None)]
        qbits[0].action = lambda: qbits.append(5)
        bundler = bundler_on([0], X)
        bundler._group_left(Z, qbits)
        assert bundler.qbits == [0, 1] and bundler.data.shape == (4, 4)

    def test_a_matrix_property_that_replaces_the_group_qubits(self):
        class Shifting(BasicBundler):
            shift = False

            @property
            def matrix(self):
                value = self.get_matrix()
                if self.shift:
                    self.qbits = [7, 8, 9]
                return value

            @matrix.setter
            def matrix(self, value):
                BasicBundler.matrix.__set__(self, value)

        bundler = Shifting()
        bundler.group(Gate(X, [0]), True)
        bundler.shift = True
        # The group now claims three qubits for a 2x2 matrix: refused, never read past the array.
        with pytest.raises(ValueError):
            bundler.group(Gate(Z, [0]), True)

    def test_circuit_builder_names_replaced_while_their_length_is_taken(self):
        class Names(list):
            def __len__(self):
                gate.name = None
                return list.__len__(self)

        gate = Gate(X, [0, 1], name=Names([None, "X"]), ctrls=[1])
        builder = CircuitBuilder()
        builder.append_gate(gate)
        assert set(builder.circuit.gateDic) == {"_0", "X"}


class TestGroupChangedByTheGatesGetter:
    """A gate whose matrix getter merges another gate into the very group that is merging it: the merge works on
    the group as that getter left it, as the steps of a merge read it in order."""

    RNG = np.random.default_rng(11)

    class Meddling(Gate):
        def __init__(self, data, qbits, meddle, diagonal=False):
            super().__init__(data, qbits, diagonal=diagonal)
            self.meddle = meddle

        def take_turn(self):
            meddle, self.meddle = self.meddle, None
            if meddle:
                meddle()

        @property
        def matrix(self):
            self.take_turn()
            return self.get_matrix()

        def get_matrix(self, keep_diag=False, keep_ctrls=False):
            self.take_turn()
            return Gate.get_matrix(self, keep_diag, keep_ctrls)

    @pytest.mark.parametrize("other_qbits", [[0], [0, 1]], ids=["same qubits", "widening"])
    def test_the_bundler_multiplies_the_group_as_the_getter_left_it(self, other_qbits):
        a, b, c = (random_unitary(2 ** k, self.RNG) for k in (1, 1, len(other_qbits)))
        group = bundler_on([0], a)
        gate = self.Meddling(b, [0], lambda: group.group(Gate(c, list(other_qbits)), True))
        group.group(gate, True)
        n = len(other_qbits)
        assert group.qbits == list(range(n))
        expected = embed(b, [0], n) @ embed(c, list(range(n)), n) @ embed(a, [0], n)
        np.testing.assert_allclose(group.matrix, expected, atol=1e-12)

    def test_the_diagonal_grouper_multiplies_the_group_as_the_getter_left_it(self):
        a, b, c = (random_phases(2, self.RNG) for _ in range(3))
        group = DiagonalGrouper()
        group.group(Gate(a, [0], diagonal=True), True)
        gate = self.Meddling(b, [0], lambda: group.group(Gate(c, [1], diagonal=True), True), diagonal=True)
        group.group(gate, True)
        assert group.qbits == [1, 0]
        expected = np.kron(np.diag(c), np.diag(a) @ np.diag(b))
        np.testing.assert_allclose(group.matrix, expected, atol=1e-12)


def test_arrays_replaced_by_another_thread_during_a_cast():
    # numpy lets other threads run while it casts a large array; the one being cast must stay alive.
    size = 1 << 18
    gate = Gate(np.ones(size, dtype=np.float32), list(range(19)), diagonal=True, ctrls=[1])
    stop = threading.Event()

    def replace():
        while not stop.is_set():
            gate.data = np.ones(size, dtype=np.float32)
            gate.ctrls = [1]

    worker = threading.Thread(target=replace)
    worker.start()
    try:
        for _ in range(30):
            vector = gate.get_matrix(keep_diag=True)
            assert vector.shape == (2 * size,) and vector[0] == 1 and vector[-1] == 1
    finally:
        stop.set()
        worker.join()
