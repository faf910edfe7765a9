"""The phase group: its refusals before the bundler's rule, adoption of the first gate, merges as entry-wise
products of diagonals on the merged qubit order, hostile input, and replacements made from Python."""
import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import diagonal_gate
from reference import controlled, embed, random_phases
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.phase_policy import DiagonalGrouper

RNG = np.random.default_rng(11)


def product_diagonal(gates, order):
    """The diagonal of the product of the gates' full matrices, each embedded on the qubit list `order`."""
    total = np.eye(2 ** len(order), dtype=complex)
    for gate in gates:
        full = controlled(gate.data, sum(gate.ctrls))
        total = embed(full, [order.index(q) for q in gate.qbits], len(order)) @ total
    return np.diag(total)


def grouped(*gates, **options):
    grouper = DiagonalGrouper(**options)
    for gate in gates:
        grouper.group(gate, True)
    return grouper


class TestConstruction:
    def test_a_new_grouper_is_an_empty_group_marked_diagonal(self):
        grouper = DiagonalGrouper()
        assert grouper.qbits == [] and grouper.ctrls == [] and grouper.name is None
        assert grouper.is_diagonal is True and grouper._limit == 4 and grouper.remote_qbits is None
        np.testing.assert_array_equal(grouper.data, [1])
        assert isinstance(grouper, BasicBundler)

    def test_options_by_position_or_keyword_held_without_a_copy(self):
        remote = [3, 1]
        for grouper in (DiagonalGrouper(2, remote), DiagonalGrouper(remote_qbits=remote, qbit_limit=2)):
            assert grouper._limit == 2 and grouper.remote_qbits is remote
        # The grouper reads the list it was given, as it is at each test.
        grouper = DiagonalGrouper(remote_qbits=remote)
        assert grouper.can_group(diagonal_gate([5])) is False
        remote.append(5)
        assert grouper.can_group(diagonal_gate([5])) is True and remote == [3, 1, 5]

    def test_no_other_option(self):
        with pytest.raises(TypeError):
            DiagonalGrouper(priority="remote")
        with pytest.raises(TypeError):
            DiagonalGrouper(4, None, 1)


# (group's gates, gate, remote_qbits, qbit_limit, expected)
CAN_GROUP = {
    "not diagonal, empty group": ([], lambda: Gate(np.eye(2), [0]), None, 4, False),
    "not diagonal, shared qubit": ([[0, 1]], lambda: Gate(np.eye(2), [0]), None, 4, False),
    "empty remote list refuses the first gate": ([], lambda: diagonal_gate([0]), [], 4, False),
    "no remote list, no remote test": ([], lambda: diagonal_gate([7]), None, 4, True),
    "control qubit is the remote one": ([], lambda: diagonal_gate([5, 2], ctrls=[1]), [5], 4, True),
    "remote qubits are looked up with `in`": ([], lambda: diagonal_gate([5, 2]), [np.int64(2), "x"], 4, True),
    "no remote qubit, empty group": ([], lambda: diagonal_gate([1, 2]), [5], 4, False),
    "no remote qubit, shared qubit": ([[0, 1]], lambda: diagonal_gate([0]), [1], 4, False),
    "empty group takes a gate it shares nothing with": ([], lambda: diagonal_gate([0, 1, 2, 3]), None, 4, True),
    "empty group, gate over the limit": ([], lambda: diagonal_gate([0, 1, 2, 3, 4]), None, 4, False),
    "shares no qubit": ([[0, 1]], lambda: diagonal_gate([2]), None, 4, False),
    "union at the limit": ([[0, 1]], lambda: diagonal_gate([1, 2, 3]), None, 4, True),
    "union one over the limit": ([[0, 1]], lambda: diagonal_gate([1, 2, 3, 4]), None, 4, False),
    "control qubits count toward the limit": ([[0, 1]], lambda: diagonal_gate([3, 2, 1], ctrls=[2]), None, 3, False),
    "a phase group is a diagonal gate": ([[0, 1]], lambda: grouped(diagonal_gate([1, 2]), diagonal_gate([2, 3])),
                                         None, 4, True),
}


@pytest.mark.parametrize("group_gates, make_gate, remote, limit, expected", CAN_GROUP.values(), ids=CAN_GROUP.keys())
def test_can_group(group_gates, make_gate, remote, limit, expected):
    grouper = grouped(*(diagonal_gate(qbits) for qbits in group_gates), qbit_limit=limit, remote_qbits=remote)
    before = (grouper.qbits, grouper.data, grouper.ctrls, grouper.name, grouper.remote_qbits)
    assert grouper.can_group(make_gate()) is expected
    after = (grouper.qbits, grouper.data, grouper.ctrls, grouper.name, grouper.remote_qbits)
    assert all(x is y for x, y in zip(before, after))


class TestAdoption:
    @pytest.mark.parametrize("left", [True, False])
    def test_the_first_gate_is_taken_over_with_its_own_lists(self, left):
        gate = diagonal_gate([4, 1], name="P")
        grouper = DiagonalGrouper()
        grouper.group(gate, left)
        assert grouper.qbits is gate.qbits and grouper.ctrls is gate.ctrls and grouper.name is gate.name
        assert grouper.is_diagonal is True
        np.testing.assert_array_equal(grouper.data, gate.data)

    def test_a_controlled_first_gate_keeps_its_controls(self):
        u, v = np.exp(0.3j), np.exp(-1.1j)
        gate = diagonal_gate([1, 2], ctrls=[1], name=["CP", "P"], vector=[u, v])
        grouper = grouped(gate)
        assert grouper.ctrls is gate.ctrls and grouper.ctrls == [1] and grouper.name is gate.name
        np.testing.assert_array_equal(grouper.data, [u, v])
        np.testing.assert_array_equal(grouper.matrix, gate.matrix)

    def test_a_gate_not_marked_diagonal_is_stored_as_its_diagonal(self):
        # group() makes no test of its own; the group stays diagonal whatever the gate's flag says.
        grouper = grouped(Gate(np.diag([1, 1j]), [0]))
        assert grouper.is_diagonal is True
        np.testing.assert_array_equal(grouper.data, [1, 1j])


# (group qubits, gate qubits, qubits after the merge)
MERGES = {
    "shares one qubit": ([0, 1], [1, 2], [0, 1, 2]),
    "same qubits in another order take the gate's": ([2, 0], [0, 2], [0, 2]),
    "a subset moves to the end": ([0, 1, 2], [1], [0, 2, 1]),
    "new qubit before the shared one in the gate": ([0, 1], [2, 1], [0, 1, 2]),
    "shared qubits in gate order between the others": ([5, 3, 8, 0], [9, 8, 5], [3, 0, 8, 5, 9]),
    "nothing shared": ([3], [5, 4], [3, 5, 4]),
}


class TestMerging:
    @pytest.mark.parametrize("group_qbits, gate_qbits, merged", MERGES.values(), ids=MERGES.keys())
    def test_merged_qubit_order_and_diagonal(self, group_qbits, gate_qbits, merged):
        first, second = diagonal_gate(group_qbits), diagonal_gate(gate_qbits)
        results = []
        for left in (True, False):
            grouper = grouped(first)
            grouper.group(second, left)
            assert grouper.qbits == merged
            np.testing.assert_allclose(grouper.data, product_diagonal([first, second], merged), atol=1e-12)
            results.append(grouper.data)
        np.testing.assert_array_equal(*results)

    def test_entries_follow_the_bits_of_the_merged_qubits(self):
        # Group on [0, 1], gate on [1, 2]: D[4 b0 + 2 b1 + b2] = A[2 b0 + b1] * G[2 b1 + b2].
        a, g = random_phases(4, RNG), random_phases(4, RNG)
        grouper = grouped(diagonal_gate([0, 1], vector=a), diagonal_gate([1, 2], vector=g))
        expected = [a[2 * b0 + b1] * g[2 * b1 + b2] for b0 in (0, 1) for b1 in (0, 1) for b2 in (0, 1)]
        np.testing.assert_allclose(grouper.data, expected, atol=1e-15)

    def test_a_controlled_gate_acts_only_where_its_control_is_set(self):
        a, u, v = random_phases(4, RNG), np.exp(0.5j), np.exp(2j)
        gate = diagonal_gate([1, 2], ctrls=[1], vector=[u, v])
        grouper = grouped(diagonal_gate([0, 1], vector=a))
        grouper.group(gate, True)
        assert grouper.qbits == [0, 1, 2] and grouper.ctrls == [] and gate.ctrls == [1]
        np.testing.assert_allclose(grouper.data, [a[0], a[0], a[1] * u, a[1] * v, a[2], a[2], a[3] * u, a[3] * v])

    def test_a_group_holding_a_controlled_gate_expands_its_own_diagonal_first(self):
        u, v, p, q = np.exp([0.1j, 0.2j, 0.3j, 0.4j])
        first = diagonal_gate([0, 1], ctrls=[1], name=["CP", "P"], vector=[u, v])
        grouper = grouped(first, diagonal_gate([1], name=["CP", "P"], vector=[p, q]))
        assert grouper.qbits == [0, 1] and grouper.ctrls == [] and grouper.name is None
        assert first.ctrls == [1] and grouper.ctrls is not first.ctrls
        np.testing.assert_allclose(grouper.data, [p, q, u * p, v * q])

    def test_a_merge_replaces_and_never_changes_what_it_read(self):
        first, second = diagonal_gate([0, 1], name="P"), diagonal_gate([1, 2], name="P")
        snapshots = [(g, g.data, g.data.copy(), g.qbits, list(g.qbits)) for g in (first, second)]
        grouper = grouped(first)
        old_data, old_qbits = grouper.data, grouper.qbits
        old_values = old_data.copy()
        grouper.group(second, False)
        assert grouper.name is None and grouper.data is not old_data and grouper.qbits is not old_qbits
        np.testing.assert_array_equal(old_data, old_values)
        assert old_qbits == [0, 1]
        for gate, data, values, qbits, qbit_values in snapshots:
            assert gate.data is data and gate.qbits is qbits and gate.qbits == qbit_values
            np.testing.assert_array_equal(data, values)

    def test_a_phase_group_is_absorbed_like_a_diagonal_gate(self):
        gates = [diagonal_gate([2, 3]), diagonal_gate([3, 4], ctrls=[1]), diagonal_gate([0, 2])]
        inner = grouped(gates[0], gates[1])
        outer = grouped(gates[2])
        outer.group(inner, True)
        assert outer.qbits == [0, 2, 3, 4]
        np.testing.assert_allclose(outer.data, product_diagonal(gates, outer.qbits), atol=1e-12)

    def test_group_makes_no_test_of_its_own(self):
        grouper = grouped(diagonal_gate([0]), qbit_limit=1, remote_qbits=[])
        grouper.group(diagonal_gate([3]), True)
        assert grouper.qbits == [0, 3]


@st.composite
def diagonal_gates(draw):
    """A diagonal gate on 1 to 3 of the qubits 0..5 in random order, with up to two control levels."""
    qbits = draw(st.permutations(range(6)))[:draw(st.integers(1, 3))]
    nbctrls = draw(st.integers(0, len(qbits) - 1))
    ctrls = {0: [], 1: [1], 2: draw(st.sampled_from([[2], [1, 1]]))}[nbctrls]
    phases = random_phases(2 ** (len(qbits) - nbctrls), np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1))))
    return Gate(phases, qbits, diagonal=True, ctrls=ctrls)


@given(gates=st.lists(diagonal_gates(), min_size=1, max_size=6), lefts=st.lists(st.booleans(), min_size=6))
def test_merged_data_is_the_diagonal_of_the_product(gates, lefts):
    grouper = DiagonalGrouper()
    for gate, left in zip(gates, lefts):
        grouper.group(gate, left)
    order = grouper.qbits
    assert sorted(order) == sorted({q for gate in gates for q in gate.qbits})
    expected = product_diagonal(gates, order)
    if len(gates) > 1:
        assert grouper.ctrls == [] and grouper.data.shape == (2 ** len(order),)
        np.testing.assert_allclose(grouper.data, expected, atol=1e-10)
    np.testing.assert_allclose(grouper.get_matrix(keep_diag=True), expected, atol=1e-10)


class TestHostileInput:
    def test_a_failed_merge_leaves_the_group_standing_for_the_same_operator(self):
        # By the failure the group holds its full diagonal without controls, and keeps its qubits and name.
        u, v = np.exp(0.7j), np.exp(1.9j)
        grouper = grouped(diagonal_gate([0, 1], ctrls=[1], name=["CP", "P"], vector=[u, v]))
        qbits, name = grouper.qbits, grouper.name
        with pytest.raises(ValueError):
            grouper.group(diagonal_gate([1, 2], vector=np.ones(3)), True)
        assert grouper.qbits is qbits and grouper.name is name and grouper.ctrls == []
        np.testing.assert_array_equal(grouper.data, [1, 1, u, v])
        np.testing.assert_array_equal(grouper.matrix, np.diag([1, 1, u, v]))

    @pytest.mark.parametrize("data", [np.ones(2), np.ones(8), np.eye(4), np.complex128(1), np.ones((1, 4))],
                             ids=["short", "long", "matrix", "scalar", "row"])
    def test_a_stored_diagonal_that_does_not_fit_its_qubits_is_a_value_error(self, data):
        with pytest.raises(ValueError):
            grouped(diagonal_gate([0])).group(Gate(data, [0, 1], diagonal=True), True)
        grouper = grouped(diagonal_gate([0, 1]))
        grouper.data = data
        with pytest.raises(ValueError):
            grouper.group(diagonal_gate([1]), True)

    def test_a_controlled_gate_whose_diagonal_does_not_fit_is_a_value_error(self):
        with pytest.raises(ValueError):
            grouped(diagonal_gate([0])).group(Gate(np.ones(4), [0, 1], diagonal=True, ctrls=[1]), True)

    @pytest.mark.parametrize("group_qbits, gate_qbits", [([0], [1, 1]), ([0, 0], [1]), ([2, 2], [2])])
    def test_a_repeated_qubit_is_a_value_error(self, group_qbits, gate_qbits):
        grouper = grouped(Gate(np.ones(2 ** len(group_qbits)), group_qbits, diagonal=True))
        with pytest.raises(ValueError):
            grouper.group(Gate(np.ones(2 ** len(gate_qbits)), gate_qbits, diagonal=True), True)

    def test_a_merge_too_large_to_hold_is_refused_before_allocation(self):
        # Merged in, not adopted: adoption reads the full matrix of the gate.
        grouper = grouped(diagonal_gate([0]), Gate(np.ones(2 ** 20, dtype=complex), list(range(20)), diagonal=True))
        with pytest.raises(MemoryError):
            grouper.group(Gate(np.ones(2 ** 10), [19] + list(range(100, 109)), diagonal=True), True)
        assert grouper.qbits == list(range(20))

    @pytest.mark.parametrize("call", [
        lambda: DiagonalGrouper().can_group("not a gate"),
        lambda: DiagonalGrouper().can_group(None),
        lambda: DiagonalGrouper().group(object(), True),
        lambda: grouped(diagonal_gate([0])).group(None, False),
        lambda: DiagonalGrouper.can_group(BasicBundler(), diagonal_gate([0])),
        lambda: DiagonalGrouper.group(diagonal_gate([0]), diagonal_gate([0]), True),
        lambda: DiagonalGrouper(remote_qbits=5).can_group(diagonal_gate([0])),
    ])
    def test_arguments_of_the_wrong_type_are_type_errors(self, call):
        with pytest.raises(TypeError):
            call()

    def test_an_uninitialised_subclass_is_a_type_error(self):
        class Uninitialised(DiagonalGrouper):
            def __init__(self):
                pass

        for call in (lambda: Uninitialised().can_group(diagonal_gate([0])),
                     lambda: Uninitialised().group(diagonal_gate([0]), True),
                     lambda: grouped(diagonal_gate([0])).group(Uninitialised(), True)):
            with pytest.raises(TypeError):
                call()


class TestPythonReplacements:
    def test_the_group_reads_its_own_diagonal_through_a_replaced_get_matrix(self):
        class Doubling(DiagonalGrouper):
            def get_matrix(self, keep_diag=False, keep_ctrls=False):
                return 2 * super().get_matrix(keep_diag, keep_ctrls)

        a, g = random_phases(2, RNG), random_phases(2, RNG)
        grouper = Doubling(qbit_limit=3)
        grouper.group(diagonal_gate([0], vector=a), True)
        grouper.group(diagonal_gate([0], vector=g), True)
        np.testing.assert_allclose(grouper.data, 2 * a * g)

    def test_a_gate_read_through_its_replaced_get_matrix_and_matrix(self):
        a, g = random_phases(2, RNG), random_phases(2, RNG)
        first = diagonal_gate([0])
        first.get_matrix = lambda keep_diag=False, keep_ctrls=False: np.diag(a)  # what its `matrix` returns
        second = diagonal_gate([0])
        second.get_matrix = lambda keep_diag=False, keep_ctrls=False: g if keep_diag else np.diag(g)
        grouper = grouped(first, second)
        np.testing.assert_allclose(grouper.data, a * g)

    def test_adoption_assigns_through_a_replaced_matrix_setter(self):
        assigned = []

        class Recording(DiagonalGrouper):
            @property
            def matrix(self):
                return self.get_matrix()

            @matrix.setter
            def matrix(self, value):
                assigned.append(np.array(value))
                DiagonalGrouper.matrix.__set__(self, value)

        grouper = Recording()
        grouper.group(diagonal_gate([0], vector=[1, 1j]), True)
        np.testing.assert_array_equal(assigned, [np.diag([1, 1j])])
        np.testing.assert_array_equal(grouper.data, [1, 1j])

    def test_super_calls_reach_the_grouper_and_the_bundler_routines_are_never_used(self):
        calls = []

        class Spy(DiagonalGrouper):
            def can_group(self, gate):
                calls.append("can_group")
                return super().can_group(gate)

            def group(self, gate, left):
                calls.append("group")
                super().group(gate, left)

            def _group_left(self, matrix, qbits):
                calls.append("_group_left")

            def _group_right(self, matrix, qbits):
                calls.append("_group_right")

        grouper = Spy(remote_qbits=[1])
        assert grouper.can_group(Gate(np.eye(2), [1])) is False
        for gate in (diagonal_gate([0, 1]), diagonal_gate([1, 2])):
            assert grouper.can_group(gate) is True
            grouper.group(gate, True)
            grouper.group(diagonal_gate([2]), False)
        assert grouper.qbits == [0, 1, 2]
        assert calls == ["can_group"] + ["can_group", "group", "group"] * 2
