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
    (lambda: Gate(X, [0, 1], ctrls=[2 ** 62, 2 ** 62]).nbctrls, OverflowError),
    (lambda: Gate(X, [0, 1], ctrls=[-2 ** 63, -1]).matrix, OverflowError),
    (lambda: CircuitBuilder().append_gate(Gate(X, [0, 1], ctrls=[2 ** 62, 2 ** 62])), OverflowError),
    (lambda: CircuitBuilder().append_gate(Gate(X, [0], name="A", ctrls=[-2 ** 63])), OverflowError),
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


def test_the_name_counter_is_a_python_int_past_64_bits():
    builder = CircuitBuilder()
    builder.key = 2 ** 63 - 1
    builder.append_gate(Gate(X, [0]))
    builder.append_gate(Gate(X, [0]))
    assert builder.key == 2 ** 63 + 1
    assert [op.gate for op in builder.circuit.ops] == [f"_{2 ** 63 - 1}", f"_{2 ** 63}"]


def test_the_largest_qubit_index_widens_the_circuit_exactly():
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [2 ** 63 - 1]))
    assert builder.circuit.nbqbits == 2 ** 63


def test_a_wide_controlled_diagonal_is_checked_by_the_vector_it_makes():
    # A 15-qubit controlled phase: its full diagonal has 2^15 entries, its matrix 2^30.
    gate = Gate(np.array([1, -1]), list(range(15)), diagonal=True, ctrls=[14])
    vector = gate.get_matrix(keep_diag=True)
    assert vector.shape == (2 ** 15,) and vector[-1] == -1 and (vector[:-1] == 1).all()
    with pytest.raises(MemoryError):
        gate.matrix


@pytest.mark.parametrize("dtype", [">c16", ">c8", ">f8"])
def test_big_endian_input_is_read_by_value(dtype):
    values = np.array([[0, 1j], [2, 3]]) if "c" in dtype else np.array([[0.5, 1], [2, 3]])
    data = values.astype(dtype)
    full = Gate(data, [0, 1], ctrls=[1]).matrix
    np.testing.assert_array_equal(full[2:, 2:], data.astype(complex))
    assert full.dtype == np.complex128 and full.dtype.isnative
