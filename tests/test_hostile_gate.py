"""Bad input through the gate model's public API raises a Python error and never crashes."""
import numpy as np
import pytest

from vantle.meldix.gate import CircuitBuilder, Gate

X = np.array([[0, 1], [1, 0]], dtype=complex)


@pytest.mark.parametrize("make, error", [
    (lambda: Gate(np.ones((2, 3)), [0, 1], ctrls=[1]).matrix, ValueError),
    (lambda: Gate(np.ones(4), [0, 1], ctrls=[1]).matrix, ValueError),
    (lambda: Gate(np.ones((2, 2)), [0], diagonal=True).matrix, ValueError),
    (lambda: Gate(np.ones((2, 2, 2)), [0], diagonal=True).matrix, ValueError),
    (lambda: Gate(np.ones(2), [0, 1], diagonal=True, ctrls=[3]).get_matrix(keep_diag=True), ValueError),
    (lambda: Gate(X, list(range(40)), ctrls=[39]).matrix, MemoryError),
    (lambda: Gate(X, [0, 1], ctrls=[2 ** 40]).matrix, MemoryError),
    (lambda: Gate(np.ones(2), list(range(80)), diagonal=True, ctrls=[70]).get_matrix(keep_diag=True), MemoryError),
    (lambda: Gate(X, [0, 1], ctrls=["1"]).nbctrls, TypeError),
    (lambda: Gate(X, [0, 1], ctrls=[2 ** 70]).nbctrls, OverflowError),
    (lambda: Gate(None, [0, 1], ctrls=[1]).matrix, ValueError),
    (lambda: Gate(np.array([["a", "b"], ["c", "d"]]), [0, 1], ctrls=[1]).matrix, ValueError),
])
def test_bad_records_raise_python_errors(make, error):
    with pytest.raises(error):
        make()


@pytest.mark.parametrize("matrix", [np.eye(2), np.eye(3), np.ones((4, 2)), np.ones(4)])
def test_assigning_a_matrix_too_small_for_the_controls_fails_cleanly(matrix):
    gate = Gate(None, [0, 1, 2], ctrls=[2])
    with pytest.raises(ValueError):
        gate.matrix = matrix
    assert gate.data is matrix


def test_nan_entries_pass_through_unchanged():
    data = np.array([[np.nan, 0], [0, 1]], dtype=complex)
    full = Gate(data, [0, 1], ctrls=[1]).matrix
    assert np.isnan(full[2, 2]) and full[0, 0] == 1


@pytest.mark.parametrize("qbits, error", [([0, "a"], TypeError), ([0.5], TypeError), ([2 ** 80], OverflowError)])
def test_circuit_builder_rejects_bad_qubits(qbits, error):
    with pytest.raises(error):
        CircuitBuilder().append_gate(Gate(np.eye(2 ** len(qbits)), qbits))


def test_negative_qubits_do_not_crash_the_circuit_builder():
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [-4]))
    assert builder.circuit.nbqbits == 0
