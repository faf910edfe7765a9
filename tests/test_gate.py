"""The gate record: stored forms, expansion, reduction and the exact diagonality test."""
import numpy as np
import pytest

from cycles import freed
from reference import X
from vantle.meldix.gate import Gate, is_diagonal

U = np.array([[1, 2], [3, 4]], dtype=complex)


@pytest.mark.parametrize("kwargs", [{}, {"ctrls": None}, {"ctrls": []}])
def test_missing_or_empty_ctrls_get_a_list_of_their_own(kwargs):
    a, b = Gate(X, [0], **kwargs), Gate(X, [0], **kwargs)
    assert a.ctrls == [] and a.ctrls is not b.ctrls
    if kwargs.get("ctrls") is not None:
        assert a.ctrls is not kwargs["ctrls"]


def test_fields_are_stored_as_given():
    qbits, ctrls, name = [3, 1], [1], ["c", "x"]
    gate = Gate(X, qbits, name=name, diagonal=0, ctrls=ctrls)
    assert gate.data is X and gate.qbits is qbits and gate.name is name and gate.ctrls is ctrls
    assert gate.is_diagonal == 0 and gate.is_diagonal is not False
    assert (Gate(X, [0]).name, Gate(X, [0]).is_diagonal) == (None, False)


@pytest.mark.parametrize("ctrls, expected", [([], 0), ([1, 2], 3), ([2], 2)])
def test_nbctrls_sums_ctrls_at_every_read(ctrls, expected):
    gate = Gate(X, [0, 1, 2, 3], ctrls=ctrls)
    assert gate.nbctrls == expected
    gate.ctrls = [4]
    assert gate.nbctrls == 4


def test_plain_gate_hands_out_its_stored_array():
    gate = Gate(U, [0])
    assert gate.get_matrix() is U and gate.matrix is U
    assert gate.get_matrix(keep_diag=True, keep_ctrls=True) is U


@pytest.mark.parametrize("nbqbits, ctrls", [(2, [1]), (3, [2]), (3, [1, 1]), (4, [1, 2]), (4, [2, 1])])
def test_controlled_diagonal_gate_in_every_form(nbqbits, ctrls):
    # Several levels matter: a single control hides a count taken from the wrong place.
    controls = sum(ctrls)
    vector = np.exp(1j * np.arange(1, 2 ** (nbqbits - controls) + 1))
    gate = Gate(vector, list(range(nbqbits)), diagonal=True, ctrls=ctrls)
    full_diagonal = np.concatenate([np.ones(2 ** nbqbits - len(vector)), vector])
    np.testing.assert_array_equal(gate.get_matrix(keep_diag=True), full_diagonal)
    np.testing.assert_array_equal(gate.matrix, np.diag(full_diagonal))
    np.testing.assert_array_equal(gate.get_matrix(keep_ctrls=True), np.diag(vector))
    assert gate.get_matrix(keep_diag=True, keep_ctrls=True) is vector
    reduced = Gate(None, list(range(nbqbits)), diagonal=True, ctrls=list(ctrls))
    reduced.matrix = gate.matrix
    np.testing.assert_array_equal(reduced.data, vector)


def test_controlled_gate_expands_to_identity_then_its_block():
    gate = Gate(U, [0, 1, 2], ctrls=[2])
    expected = np.eye(8, dtype=complex)
    expected[6:, 6:] = U
    np.testing.assert_array_equal(gate.matrix, expected)
    np.testing.assert_array_equal(gate.get_matrix(keep_diag=True), expected)
    assert gate.get_matrix(keep_ctrls=True) is U


def test_uncontrolled_diagonal_gate():
    vector = np.array([1, 1j])
    gate = Gate(vector, [5], diagonal=True)
    np.testing.assert_array_equal(gate.matrix, np.diag(vector))
    assert gate.get_matrix(keep_diag=True) is vector


@pytest.mark.parametrize("ctrls", [[2], [1, 1]])
def test_assigning_a_controlled_matrix_keeps_the_innermost_block(ctrls):
    full = Gate(U, [0, 1, 2], ctrls=[2]).matrix
    gate = Gate(None, [0, 1, 2], ctrls=ctrls)
    gate.matrix = full
    np.testing.assert_array_equal(gate.data, U)


def test_assigning_without_controls_stores_the_matrix_itself():
    full = np.eye(8, dtype=complex)
    gate = Gate(None, [0, 1, 2])
    gate.matrix = full
    assert gate.data is full


def test_assigning_to_a_diagonal_gate_drops_off_diagonal_entries():
    gate = Gate(None, [0], diagonal=True)
    gate.matrix = U
    np.testing.assert_array_equal(gate.data, [1, 4])
    assert gate.data.ndim == 1


def test_assignment_reads_flags_at_that_moment():
    gate = Gate(U, [0, 1], ctrls=[1])
    full = gate.matrix
    gate.ctrls, gate.is_diagonal = [], False
    gate.matrix = full
    assert gate.data is full


def test_reading_leaves_the_gate_unchanged():
    vector = np.array([1, -1], dtype=complex)
    gate = Gate(vector, [0, 1], diagonal=True, ctrls=[1])
    gate.matrix
    gate.get_matrix(keep_diag=True)
    assert gate.data is vector and gate.ctrls == [1] and gate.is_diagonal is True


def test_any_numeric_data_is_read_as_complex():
    gate = Gate(np.array([[0, 1], [1, 0]], dtype=np.int8), [0, 1], ctrls=[1])
    np.testing.assert_array_equal(gate.matrix[2:, 2:], X)
    assert gate.matrix.dtype == np.complex128
    strided = np.eye(4, dtype=complex)[::2, ::2]
    np.testing.assert_array_equal(Gate(strided, [0, 1], ctrls=[1]).matrix[2:, 2:], np.eye(2))


class TestIsDiagonal:
    @pytest.mark.parametrize("matrix, expected", [
        (np.array([[7]]), True),
        (np.eye(2), True),
        (np.array([[1, 1e-300], [0, 1]]), False),
        (np.array([[1, 0, 0], [0, 1, 0], [1j, 0, 1]]), False),
        (np.zeros((0, 0)), True),
        (np.array([[1, -0.0], [-0.0, 1]]), True),
        (np.array([[1, np.nan], [0, 1]]), False),
        (np.array([[np.nan, 0], [0, 1]]), True),
        (np.eye(3, dtype=bool), True),
        (np.diag([1, 2, 3]).astype(np.int64), True),
    ])
    def test_exact_test(self, matrix, expected):
        assert is_diagonal(matrix) is expected

    def test_non_square_is_an_assertion(self):
        with pytest.raises(AssertionError) as info:
            is_diagonal(np.zeros((2, 3)))
        assert str(info.value) == ""

    @pytest.mark.parametrize("shape", [(3,), (2, 2, 2), ()])
    def test_wrong_number_of_extents_is_a_value_error(self, shape):
        with pytest.raises(ValueError):
            is_diagonal(np.zeros(shape))

    @pytest.mark.parametrize("claimed, actual, expected", [
        ((2, 2), np.zeros((2, 3)), AssertionError), ((2, 3), np.eye(2), True), ((2 ** 62, 2 ** 62), np.eye(3), True)])
    def test_the_extents_are_the_converted_arrays_own(self, claimed, actual, expected):
        class Claims:
            shape = claimed

            def __array__(self, dtype=None, copy=None):
                return actual

        if expected is True:
            assert is_diagonal(Claims()) is True
        else:
            with pytest.raises(expected):
                is_diagonal(Claims())

    def test_without_assertions_a_non_square_matrix_fails_at_the_regrouping(self):
        import subprocess
        import sys
        script = (
            "import numpy as np\n"
            "from vantle.meldix.gate import is_diagonal\n"
            "class Claims:\n"
            "    shape = (2 ** 62, 2 ** 62 + 1)\n"
            "    def __array__(self, dtype=None, copy=None):\n"
            "        return np.zeros((2, 3))\n"
            "for matrix in [np.zeros((2, 3)), np.zeros((3, 2)), np.zeros((0, 3)), np.zeros((1, 0)), np.zeros((2, 0)),\n"
            "               Claims()]:\n"
            "    try:\n"
            "        print(is_diagonal(matrix))\n"
            "    except ValueError:\n"
            "        print('ValueError')\n")
        out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True).stdout
        assert out.splitlines() == ["ValueError", "ValueError", "True", "True", "ValueError", "ValueError"]


@pytest.mark.parametrize("field", ["data", "qbits", "name", "is_diagonal", "ctrls"])
def test_reference_cycles_through_fields_are_collected(field):
    def make(marker):
        gate = Gate(X, [0])
        setattr(gate, field, [gate, marker])

    assert freed(make)


def test_reference_cycles_through_python_subclasses_are_collected():
    from vantle.meldix.strategies.basic_bundler import BasicBundler

    class Tagged(BasicBundler):
        pass

    def make(marker):
        bundler = Tagged(qbit_limit=[marker])
        bundler._limit.append(bundler)
        bundler.note = bundler

    assert freed(make)
