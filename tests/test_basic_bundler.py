"""The base grouper: admission, adoption, merges on the union of qubits, and its Python subclasses."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import bundler_on
from reference import I2, X, Z, embed, random_unitary
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.grouper import GateGrouper

SWAP = np.eye(4, dtype=complex)[[0, 2, 1, 3]]
RNG = np.random.default_rng(7)
A4, G4 = random_unitary(4, RNG), random_unitary(4, RNG)


def test_a_new_bundler_is_empty():
    bundler = BasicBundler()
    assert bundler._limit == 4 and bundler.qbits == [] and bundler.name is None
    assert bundler.is_diagonal is False and bundler.ctrls == [] and bundler.ctrls is not BasicBundler().ctrls
    assert bundler.data.ndim == 1 and bundler.data.dtype == np.complex128
    np.testing.assert_array_equal(bundler.data, [1 + 0j])
    assert isinstance(bundler, GateGrouper) and isinstance(bundler, Gate)
    assert BasicBundler(7)._limit == 7 and BasicBundler(qbit_limit="x")._limit == "x"


@pytest.mark.parametrize("group_qbits, gate_qbits, limit, expected", [
    ([], [0, 1, 2, 3], 4, True),
    ([], [0, 1, 2, 3, 4], 4, False),
    ([0, 1], [2], 4, False),
    ([0, 1, 2], [2, 3], 4, True),
    ([0, 1, 2], [2, 3, 4], 4, False),
    ([0, 1], [1, 2, 3, 4], 4, False),
    ([0, 1], [1, 0], 2, True),
    ([], [5], 0, False),
    ([], [], 0, True),
    ([3], [3], 1, True),
])
def test_admission(group_qbits, gate_qbits, limit, expected):
    bundler = bundler_on(group_qbits, limit=limit) if group_qbits else BasicBundler(qbit_limit=limit)
    before = (bundler.qbits, bundler.data, bundler.ctrls, bundler.name)
    assert bundler.can_group(Gate(np.eye(2 ** len(gate_qbits)), gate_qbits)) is expected
    assert (bundler.qbits, bundler.data, bundler.ctrls, bundler.name) == before


def test_control_qubits_count_toward_the_limit():
    bundler = bundler_on([0, 1])
    controlled = Gate(X, [1, 2, 3, 4], ctrls=[3])
    assert bundler.can_group(controlled) is False


class TestAdoption:
    def test_a_diagonal_gate_is_taken_over_as_it_is(self):
        vector = np.array([1, 1j])
        gate = Gate(vector, [2], name="S", diagonal=True)
        bundler = BasicBundler()
        bundler.group(gate, False)
        assert bundler.is_diagonal is True and bundler.qbits is gate.qbits and bundler.name == "S"
        np.testing.assert_array_equal(bundler.data, vector)

    def test_a_controlled_gate_keeps_its_levels(self):
        name, ctrls = ["CX", "X"], [1]
        gate = Gate(X, [0, 1], name=name, ctrls=ctrls)
        bundler = BasicBundler()
        bundler.group(gate, True)
        assert bundler.ctrls is ctrls and bundler.name is name and bundler.qbits is gate.qbits
        np.testing.assert_array_equal(bundler.data, X)
        np.testing.assert_array_equal(bundler.matrix, gate.matrix)

    def test_a_plain_gate_shares_its_array(self):
        gate = Gate(A4, [0, 1])
        bundler = BasicBundler()
        bundler.group(gate, True)
        assert bundler.data is A4

    def test_a_gate_without_qubits_leaves_the_group_empty(self):
        bundler = BasicBundler()
        bundler.group(Gate(np.array([[2j]]), []), True)
        assert bundler.qbits == []
        bundler.group(Gate(X, [4]), True)
        assert bundler.qbits == [4]
        np.testing.assert_array_equal(bundler.data, X)


class TestMerging:
    @pytest.mark.parametrize("left, expected", [(True, [[0, 1], [-1, 0]]), (False, [[0, -1], [1, 0]])])
    def test_left_decides_the_order(self, left, expected):
        bundler = bundler_on([0], X)
        bundler.group(Gate(Z, [0]), left)
        np.testing.assert_array_equal(bundler.data, expected)

    def test_a_merge_leaves_a_plain_anonymous_gate(self):
        first = Gate(np.array([1, 1j]), [0, 1], name=["CS", "S"], diagonal=True, ctrls=[1])
        first_lists = (first.qbits, list(first.qbits), first.ctrls, first.data.copy())
        bundler = BasicBundler()
        bundler.group(first, True)
        bundler.group(Gate(np.array([1, -1]), [0, 1], name=["CZ", "Z"], diagonal=True, ctrls=[1]), True)
        assert bundler.is_diagonal is False and bundler.ctrls == [] and bundler.name is None
        np.testing.assert_allclose(bundler.data, np.diag([1, 1, 1, -1j]))
        assert first.qbits is first_lists[0] and first.qbits == first_lists[1] and first.ctrls is first_lists[2]
        np.testing.assert_array_equal(first.data, first_lists[3])
        assert bundler.qbits is not first.qbits

    def test_group_merges_what_can_group_would_refuse(self):
        bundler = bundler_on([0], X, limit=1)
        bundler.group(Gate(Z, [3]), True)
        assert bundler.qbits == [0, 3]
        np.testing.assert_array_equal(bundler.data, np.kron(X, Z))

    def test_left_is_required(self):
        with pytest.raises(TypeError):
            BasicBundler().group(Gate(X, [0]))

    def test_a_grouper_is_absorbed_like_any_gate(self):
        inner = bundler_on([1], X)
        inner.group(Gate(Z, [2]), True)
        outer = bundler_on([0, 1], A4)
        outer.group(inner, True)
        np.testing.assert_allclose(outer.data, embed(np.kron(X, Z), [1, 2], 3) @ embed(A4, [0, 1], 3), atol=1e-12)


def routine(bundler, left):
    return bundler._group_left if left else bundler._group_right


@pytest.mark.parametrize("left", [True, False])
class TestEmbedding:
    def test_worked_example(self, left):
        bundler = bundler_on([0, 1], A4)
        routine(bundler, left)(G4, [1, 2])
        a, g = np.kron(A4, I2), np.kron(I2, G4)
        assert bundler.qbits == [0, 1, 2]
        np.testing.assert_allclose(bundler.data, g @ a if left else a @ g, atol=1e-12)

    def test_new_qubits_keep_the_union_order(self, left):
        bundler = bundler_on([0, 1], A4)
        routine(bundler, left)(G4, [2, 1])
        a, g = embed(A4, [0, 1], 3), embed(G4, [2, 1], 3)
        assert bundler.qbits == [0, 1, 2]
        np.testing.assert_allclose(bundler.data, g @ a if left else a @ g, atol=1e-12)

    def test_disjoint_gate_gives_the_kronecker_product(self, left):
        a2, g2 = random_unitary(2, RNG), random_unitary(2, RNG)
        bundler = bundler_on([0], a2)
        routine(bundler, left)(g2, [2])
        assert bundler.qbits == [0, 2]
        np.testing.assert_allclose(bundler.data, np.kron(a2, g2), atol=1e-12)

    def test_gate_inside_the_group_reordered(self, left):
        qbits = [1, 0]
        bundler = bundler_on(qbits, A4)
        routine(bundler, left)(G4, [0, 1])
        assert bundler.qbits == [1, 0] and bundler.qbits is not qbits
        swapped = SWAP @ G4 @ SWAP
        np.testing.assert_allclose(bundler.data, swapped @ A4 if left else A4 @ swapped, atol=1e-12)

    def test_same_qubits_is_a_plain_product(self, left):
        bundler = bundler_on([4, 2], A4)
        routine(bundler, left)(G4, [4, 2])
        np.testing.assert_allclose(bundler.data, G4 @ A4 if left else A4 @ G4, atol=1e-12)

    def test_gate_without_qubits_scales(self, left):
        bundler = bundler_on([0, 1], A4)
        routine(bundler, left)(np.array([[2j]]), [])
        assert bundler.qbits == [0, 1]
        np.testing.assert_allclose(bundler.data, 2j * A4)

    def test_empty_group_takes_the_gate_qubits(self, left):
        bundler = BasicBundler()
        qbits = [3, 1]
        routine(bundler, left)(G4, qbits)
        assert bundler.qbits == [3, 1] and bundler.qbits is not qbits
        np.testing.assert_allclose(bundler.data, G4)

    @pytest.mark.parametrize("matrix", [np.eye(4), np.ones((2, 4))])
    def test_shape_mismatch_leaves_the_group_unchanged(self, left, matrix):
        bundler = bundler_on([0], X)
        before = (bundler.qbits, bundler.data)
        with pytest.raises(AssertionError, match="^Shape mismatch!$"):
            routine(bundler, left)(matrix, [1])
        assert (bundler.qbits, bundler.data) == before

    def test_a_gate_whose_matrix_does_not_fit_its_qubits_is_refused(self, left):
        # The steps before the routine are done: the group holds its unitary in full form, keeps its
        # qubits and its name.
        vector = np.array([1, 1j])
        bundler = BasicBundler()
        bundler.group(Gate(vector, [0, 1], name=["CS", "S"], diagonal=True, ctrls=[1]), True)
        qbits = bundler.qbits
        with pytest.raises(AssertionError, match="^Shape mismatch!$"):
            bundler.group(Gate(X, [0, 1]), left)
        assert bundler.qbits is qbits and bundler.name == ["CS", "S"]
        assert bundler.is_diagonal is False and bundler.ctrls == []
        np.testing.assert_array_equal(bundler.data, np.diag([1, 1, 1, 1j]))

    def test_a_group_whose_matrix_does_not_fit_its_qubits_is_an_error(self, left):
        bundler = bundler_on([0], X)
        bundler.qbits = [0, 1]
        with pytest.raises(ValueError):
            routine(bundler, left)(X, [0])

    def test_a_vector_fails_when_its_columns_are_read(self, left):
        with pytest.raises(IndexError):
            routine(bundler_on([0], X), left)(np.ones(2), [1])

    @pytest.mark.parametrize("qbits", [[1, 1], [0, 0]])
    def test_a_repeated_qubit_is_an_error_and_changes_nothing(self, left, qbits):
        bundler = bundler_on([0], X)
        before = (bundler.qbits, bundler.data)
        with pytest.raises(ValueError):
            routine(bundler, left)(np.eye(4), qbits)
        assert (bundler.qbits, bundler.data) == before

    def test_inputs_are_left_unchanged(self, left):
        gate_qbits, gate_matrix = [1, 2], G4.copy()
        bundler = bundler_on([0, 1], A4)
        group_qbits = bundler.qbits
        routine(bundler, left)(gate_matrix, gate_qbits)
        assert group_qbits == [0, 1] and gate_qbits == [1, 2]
        np.testing.assert_array_equal(gate_matrix, G4)
        assert bundler.data.dtype == np.complex128


@st.composite
def qubit_lists(draw):
    labels = draw(st.lists(st.integers(-3, 20), min_size=1, max_size=7, unique=True))
    group = draw(st.lists(st.sampled_from(labels), max_size=6, unique=True))
    gate = draw(st.lists(st.sampled_from(labels), max_size=6, unique=True))
    return group, gate


@given(qubits=qubit_lists(), seed=st.integers(0, 2 ** 32 - 1), left=st.booleans())
def test_routines_equal_the_embedded_product(qubits, seed, left):
    group_qbits, gate_qbits = qubits
    rng = np.random.default_rng(seed)
    a = random_unitary(2 ** len(group_qbits), rng)
    g = random_unitary(2 ** len(gate_qbits), rng)
    bundler = BasicBundler()
    bundler.data, bundler.qbits = a, list(group_qbits)
    routine(bundler, left)(g, gate_qbits)
    total = list(group_qbits) + [q for q in gate_qbits if q not in group_qbits]
    assert bundler.qbits == total
    n = len(total)
    ea = embed(a, [total.index(q) for q in group_qbits], n)
    eg = embed(g, [total.index(q) for q in gate_qbits], n)
    np.testing.assert_allclose(bundler.data, eg @ ea if left else ea @ eg, atol=1e-10)


class TestPythonSubclasses:
    def test_overrides_of_admission_and_merging_take_effect(self):
        class Anything(BasicBundler):
            def can_group(self, gate):
                return True

            def group(self, gate, left):
                self.seen = (gate, left)

        bundler = Anything(qbit_limit=1)
        gate = Gate(X, [0, 1, 2])
        assert bundler.can_group(gate) is True
        bundler.group(gate, False)
        assert bundler.seen == (gate, False) and bundler.qbits == []

    def test_group_reaches_overridden_routines(self):
        calls = []

        class Recording(BasicBundler):
            def _group_left(self, matrix, qbits):
                calls.append(("left", list(qbits)))
                super()._group_left(matrix, qbits)

            def _group_right(self, matrix, qbits):
                calls.append(("right", list(qbits)))
                super()._group_right(matrix, qbits)

        bundler = Recording()
        bundler.group(Gate(X, [0]), True)
        bundler.group(Gate(Z, [0]), True)
        bundler.group(Gate(Z, [1]), False)
        assert calls == [("left", [0]), ("right", [1])]
        np.testing.assert_allclose(bundler.data, np.kron(Z @ X, Z))

    def test_group_reaches_an_overridden_matrix_property(self):
        class Doubled(BasicBundler):
            @property
            def matrix(self):
                return 2 * self.get_matrix()

            @matrix.setter
            def matrix(self, value):
                BasicBundler.matrix.__set__(self, value)

        bundler = Doubled()
        bundler.group(Gate(X, [0]), True)
        np.testing.assert_array_equal(bundler.data, X)
        # The merge reads the group's unitary through the property twice: once to unfold the stored
        # form, once inside the routine.
        bundler.group(Gate(Z, [0]), True)
        np.testing.assert_array_equal(bundler.data, 4 * Z @ X)


OPTIMISED = textwrap.dedent("""
    import numpy as np
    from vantle.meldix.gate import Gate
    from vantle.meldix.strategies.basic_bundler import BasicBundler
    bundler = BasicBundler()
    bundler.group(Gate(np.eye(2), [0]), True)
    try:
        bundler._group_left(np.eye(4), [1])
    except ValueError:
        print("value-error", bundler.qbits)
    bundler._group_left(np.array([[0, 1, 1, 0]], dtype=complex), [1])
    print(bundler.qbits, np.array_equal(bundler.data, np.kron(np.eye(2), [[0, 1], [1, 0]])))
""")


def test_without_assertions_a_wrong_size_is_an_error_and_a_reshape_is_read_row_major():
    result = subprocess.run([sys.executable, "-O", "-c", OPTIMISED], capture_output=True, text=True, check=True)
    assert result.stdout.split("\n")[:2] == ["value-error [0]", "[0, 1] True"]
