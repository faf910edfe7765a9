"""The grouper of controlled gates: admission by control qubits, merges on the target matrices inside the
subgate scope, hostile input, and Python replacements of its operations."""
from unittest import mock

import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import controlled_gate
from cycles import freed
from reference import (I2, X, Z, CircuitMaker, circuit_unitary, controlled, definition_matrix, embed, random_phases,
                       random_unitary)
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.guarded_policy import ControlGrouper, _ctrl_qbits, _target_qbits

RNG = np.random.default_rng(11)
A2, G2 = random_unitary(2, RNG), random_unitary(2, RNG)


def grouper_of(*gates, control_only=(), limit=4):
    grouper = ControlGrouper(list(control_only), qbit_limit=limit)
    for gate in gates:
        grouper.group(gate, True)
    return grouper


def fields(gate):
    return gate.qbits, gate.ctrls, gate.data, gate.is_diagonal, gate.name


@pytest.mark.parametrize("make, targets, controls", [
    (lambda: Gate(X, [5, 7], ctrls=[1]), [7], [5]),
    (lambda: Gate(X, [3]), [3], []),
    (lambda: Gate(np.eye(1), [0, 1], ctrls=[2]), [], [0, 1]),
    (lambda: Gate(X, [4, 2, 0], ctrls=[1, 1]), [0], [4, 2]),
    (lambda: grouper_of(controlled_gate([6, 1], inner=X), controlled_gate([6, 2], inner=Z)), [1, 2], [6]),
], ids=["one control", "no control", "all controls", "nested levels", "a grouper"])
def test_qubit_lists_split_at_the_controls(make, targets, controls):
    gate = make()
    qbits = list(gate.qbits)
    assert _target_qbits(gate) == targets and _ctrl_qbits(gate) == controls
    assert _target_qbits(gate) is not gate.qbits and _ctrl_qbits(gate) is not gate.qbits
    assert gate.qbits == qbits


def test_a_new_grouper_is_an_empty_bundler_holding_its_options():
    only = [3]
    grouper = ControlGrouper(only, qbit_limit=3)
    assert grouper.control_only_qbits is only and grouper._limit == 3 and isinstance(grouper, BasicBundler)
    assert (grouper.qbits, grouper.ctrls, grouper.name, grouper.is_diagonal) == ([], [], None, False)
    assert ControlGrouper(None)._limit == 4 and ControlGrouper(None).control_only_qbits is None


class TestAdmission:
    @pytest.mark.parametrize("held, gate, control_only, expected", [
        ([], ([0], []), [], False),
        ([], ([0, 1], [1]), [], True),
        ([], ([0, 1], [1]), [1], False),
        ([], ([0, 1], [1]), [0], True),
        ([], ([0, 1, 2, 3, 4], [1]), [], False),
        ([([0, 1], [1])], ([1], []), [], False),
        ([([0, 1], [1])], ([0, 2], [1]), [], True),
        ([([0, 1], [1])], ([0, 2], [1]), [2], False),
        ([([0, 1], [1])], ([3, 1], [1]), [], False),
        ([([0, 1], [1])], ([0, 3, 1], [2]), [], False),
        ([([0, 1, 2], [2])], ([1, 0, 2], [2]), [], False),
        ([([0, 1, 2], [1, 1])], ([0, 1, 3], [2]), [], True),
        ([([0, 1, 2], [2])], ([0, 1], [2]), [], True),
        # Only targets are tested: the group's control qubit 1 may be control-only.
        ([([1, 2], [1])], ([1, 3], [1]), [1], True),
    ], ids=["no control, empty group", "empty group", "control-only target, empty group",
            "control-only control", "wider than the limit", "no control", "same control",
            "control-only target", "other control", "extra control", "controls reordered",
            "nesting differs", "all controls", "the group's control is control-only"])
    def test_rules(self, held, gate, control_only, expected):
        """Gates are given as (qbits, ctrls)."""
        grouper = grouper_of(*(controlled_gate(*entry) for entry in held), control_only=control_only)
        before = fields(grouper)
        assert grouper.can_group(controlled_gate(*gate)) is expected
        assert all(now is then for now, then in zip(fields(grouper), before))

    def test_the_limit_counts_control_qubits(self):
        grouper = grouper_of(controlled_gate([0, 1, 2]))
        gate = controlled_gate([0, 3])
        assert grouper.can_group(gate) is True
        grouper.group(gate, True)
        assert grouper.qbits == [0, 1, 2, 3]
        assert grouper.can_group(controlled_gate([0, 4])) is False
        assert grouper_of(controlled_gate([0, 1, 2]), limit=3).can_group(controlled_gate([0, 3])) is False

    def test_control_only_qubits_are_read_afresh_for_each_target(self):
        tested = []

        class Swapping:
            """Holds nothing, but its test puts qubit 3 in force."""

            def __contains__(self, qubit):
                tested.append(qubit)
                grouper.control_only_qbits = [3]
                return False

        grouper = ControlGrouper(Swapping())
        assert grouper.can_group(controlled_gate([0, 2, 3])) is False
        assert tested == [2]

    @pytest.mark.parametrize("collection, expected", [((2,), False), ({5}, True), (range(2, 4), False), ([], True)])
    def test_any_collection_that_answers_in(self, collection, expected):
        assert ControlGrouper(collection).can_group(controlled_gate([0, 2])) is expected

    def test_super_reaches_this_grouper_rule(self):
        class Logged(ControlGrouper):
            def can_group(self, gate):
                return super().can_group(gate)

        # The bundler alone would accept a gate without controls.
        assert Logged([]).can_group(Gate(X, [0])) is False
        assert BasicBundler().can_group(Gate(X, [0])) is True


class TestAdoption:
    def test_a_controlled_gate_keeps_its_layout(self):
        gate = Gate(A2, [5, 7], name=["CA", "A"], ctrls=[1])
        grouper = grouper_of(gate)
        assert grouper.qbits is gate.qbits and grouper.ctrls is gate.ctrls and grouper.name is gate.name
        assert _ctrl_qbits(grouper) == [5] and _target_qbits(grouper) == [7]
        np.testing.assert_array_equal(grouper.data, A2)
        expected = np.eye(4, dtype=complex)
        expected[2:, 2:] = A2  # identity where qubit 5 is 0
        np.testing.assert_array_equal(grouper.matrix, expected)

    def test_a_diagonal_gate_is_held_as_its_diagonal_until_the_next_merge(self):
        phases = random_phases(2, RNG)
        grouper = grouper_of(Gate(phases, [0, 1], diagonal=True, ctrls=[1]))
        assert grouper.is_diagonal is True
        np.testing.assert_allclose(grouper.data, phases)
        grouper.group(controlled_gate([0, 1], inner=X), True)
        assert grouper.is_diagonal is False and grouper.data.shape == (2, 2)
        np.testing.assert_allclose(grouper.data, X @ np.diag(phases))


class TestMerging:
    @pytest.mark.parametrize("left", [True, False])
    def test_a_new_target_grows_the_target_list(self, left):
        first = controlled_gate([5, 7], inner=A2, name=["CA", "A"])
        ctrls = first.ctrls
        grouper = grouper_of(first)
        grouper.group(controlled_gate([5, 9], inner=G2), left)
        assert grouper.qbits == [5, 7, 9] and grouper.ctrls is ctrls
        assert grouper.is_diagonal is False and grouper.name == [None, None]
        np.testing.assert_allclose(grouper.data, np.kron(A2, G2), atol=1e-12)

    @pytest.mark.parametrize("left", [True, False])
    def test_left_decides_the_order_of_the_target_matrices(self, left):
        grouper = grouper_of(controlled_gate([5, 7], inner=A2))
        grouper.group(controlled_gate([5, 7], inner=G2), left)
        assert grouper.qbits == [5, 7]
        np.testing.assert_allclose(grouper.data, G2 @ A2 if left else A2 @ G2, atol=1e-12)

    def test_the_first_gate_nesting_is_kept(self):
        first = controlled_gate([0, 1, 2], ctrls=[1, 1], inner=A2)
        ctrls = first.ctrls
        grouper = grouper_of(first)
        grouper.group(controlled_gate([0, 1, 3], ctrls=[2], inner=G2), True)
        assert grouper.ctrls is ctrls and grouper.ctrls == [1, 1]
        assert grouper.qbits == [0, 1, 2, 3] and grouper.name == [None, None, None]
        np.testing.assert_allclose(grouper.data, np.kron(A2, G2), atol=1e-12)

    def test_absorbed_gates_are_left_unchanged(self):
        gate = controlled_gate([0, 2], inner=np.array([1, 1j]), diagonal=True)
        kept = (gate.qbits, list(gate.qbits), gate.ctrls, list(gate.ctrls), gate.data.copy())
        grouper = grouper_of(controlled_gate([0, 1]))
        grouper.group(gate, False)
        assert gate.qbits is kept[0] and gate.qbits == kept[1] and gate.ctrls is kept[2] and gate.ctrls == kept[3]
        np.testing.assert_array_equal(gate.data, kept[4])
        assert grouper.qbits is not gate.qbits and grouper.ctrls is not gate.ctrls

    @pytest.mark.parametrize("qbits, inner, error, message", [
        ([0, 1], np.eye(4), AssertionError, "^Shape mismatch!$"),
        ([0, 1], np.ones((2, 4)), AssertionError, "^Shape mismatch!$"),
        ([0, 1, 1], np.eye(4), ValueError, "qubit occurs twice"),
    ])
    def test_a_failure_inside_the_scope_restores_the_controls(self, qbits, inner, error, message):
        phases = np.array([1, 1j])
        first = Gate(phases, [0, 1], name=["CS", "S"], diagonal=True, ctrls=[1])
        grouper = grouper_of(first)
        with pytest.raises(error, match=message):
            grouper.group(controlled_gate(qbits, inner=inner), True)
        # Controls back in front of the targets; the diagonal already expanded; the name not yet cleared.
        assert grouper.ctrls is first.ctrls and grouper.qbits == [0, 1] and grouper.qbits is not first.qbits
        assert grouper.is_diagonal is False and grouper.name == ["CS", "S"]
        np.testing.assert_array_equal(grouper.data, np.diag(phases))


class TestSubgateScope:
    def test_inside_the_grouper_reads_as_its_subgate(self):
        grouper = grouper_of(controlled_gate([5, 7], inner=A2), controlled_gate([5, 9], inner=G2))
        ctrls, data = grouper.ctrls, grouper.data
        with grouper._as_subgate() as entered:
            assert entered is None
            assert grouper.qbits == [7, 9] and grouper.ctrls == [] and grouper.ctrls is not ctrls
            assert grouper.nbctrls == 0 and grouper.matrix is data
        assert grouper.ctrls is ctrls and grouper.qbits == [5, 7, 9]

    def test_leaving_puts_the_controls_before_the_grown_targets(self):
        grouper = grouper_of(controlled_gate([5, 4, 7], ctrls=[1, 1], inner=A2))
        with grouper._as_subgate():
            grouper._group_left(X, [9])
        assert grouper.qbits == [5, 4, 7, 9] and grouper.ctrls == [1, 1]
        np.testing.assert_allclose(grouper.data, np.kron(A2, X), atol=1e-12)

    def test_a_failure_inside_passes_through_after_the_restore(self):
        grouper = grouper_of(controlled_gate([0, 1]))
        qbits, ctrls = grouper.qbits, grouper.ctrls
        with pytest.raises(KeyError):
            with grouper._as_subgate():
                grouper.ctrls = [7]
                raise KeyError("inside")
        assert grouper.ctrls is ctrls and grouper.qbits == qbits and grouper.qbits is not qbits

    def test_a_target_list_replaced_by_a_non_list_fails_on_leaving_with_the_failure_as_context(self):
        grouper = grouper_of(controlled_gate([0, 1]))
        ctrls = grouper.ctrls
        with pytest.raises(TypeError) as caught:
            with grouper._as_subgate():
                grouper.qbits = None
                raise KeyError("inside")
        assert isinstance(caught.value.__context__, KeyError)
        assert grouper.ctrls is ctrls

    @pytest.mark.parametrize("misuse, after", [
        (lambda scope: scope.__exit__(None, None, None), ([0, 1], [1])),
        (lambda scope: (scope.__enter__(), scope.__enter__()), ([1], [])),
        (lambda scope: (scope.__enter__(), scope.__exit__(None, None, None), scope.__exit__(None, None, None)),
         ([0, 1], [1])),
    ], ids=["leave unentered", "enter twice", "leave twice"])
    def test_misuse_is_a_runtime_error(self, misuse, after):
        grouper = grouper_of(controlled_gate([0, 1]))
        with pytest.raises(RuntimeError):
            misuse(grouper._as_subgate())
        assert (grouper.qbits, grouper.ctrls) == after

    def test_a_control_count_beyond_the_qubits_fails_on_entering_and_changes_nothing(self):
        grouper = grouper_of(controlled_gate([0, 1]))
        grouper.ctrls = [3]
        before = fields(grouper)
        with pytest.raises(ValueError):
            with grouper._as_subgate():
                pass
        assert all(now is then for now, then in zip(fields(grouper), before))


class Uninitialised(ControlGrouper):
    def __init__(self):
        pass


class TestHostileInput:
    @pytest.mark.parametrize("call, error", [
        (lambda: ControlGrouper([]).can_group("not a gate"), TypeError),
        (lambda: grouper_of(controlled_gate([0, 1])).group(None, True), TypeError),
        (lambda: _target_qbits(np.eye(2)), TypeError),
        (lambda: _ctrl_qbits(None), TypeError),
        (lambda: _target_qbits(Gate(X, None, ctrls=[1])), TypeError),
        (lambda: _target_qbits(Gate(X, [0, 1], ctrls=[3])), ValueError),
        (lambda: _ctrl_qbits(Gate(X, [0, 1], ctrls=[3])), ValueError),
        (lambda: _ctrl_qbits(Gate(X, [0, 1], ctrls=[1, -2])), ValueError),
        (lambda: _target_qbits(Gate(X, [0], ctrls=[-1])), ValueError),
        (lambda: ControlGrouper([]).can_group(Gate(X, [0, 1], ctrls=[3])), ValueError),
        (lambda: grouper_of(Gate(X, [0, 1], ctrls=[3])).group(controlled_gate([0, 2]), True), ValueError),
        (lambda: grouper_of(controlled_gate([0, 1, 2], ctrls=[2])).can_group(Gate(X, [0, 1], ctrls=[1, 1, 1])),
         ValueError),
        (lambda: ControlGrouper(None).can_group(controlled_gate([0, 1])), TypeError),
        (lambda: ControlGrouper(5).can_group(controlled_gate([0, 1])), TypeError),
        (lambda: Uninitialised().can_group(controlled_gate([0, 1])), TypeError),
        (lambda: Uninitialised().group(controlled_gate([0, 1]), True), TypeError),
        (lambda: Uninitialised()._as_subgate(), TypeError),
        (lambda: ControlGrouper.group(BasicBundler(), controlled_gate([0, 1]), True), TypeError),
        (lambda: grouper_of(controlled_gate([0, 1])).group(Uninitialised(), True), TypeError),
        (lambda: ControlGrouper(), TypeError),
        (lambda: type(ControlGrouper([])._as_subgate())(), TypeError),
        (lambda: ControlGrouper([], qbit_limit=4, blacklist=[]), TypeError),
    ])
    def test_bad_input_raises_python_errors(self, call, error):
        with pytest.raises(error):
            call()

    def test_negative_counts_are_no_control(self):
        assert ControlGrouper([]).can_group(Gate(X, [0], ctrls=[-1])) is False

    def test_without_control_only_qubits_a_gate_without_targets_is_still_judged(self):
        assert ControlGrouper(None).can_group(controlled_gate([0, 1], ctrls=[2], inner=np.eye(1))) is True

    def test_a_gate_whose_controls_exceed_its_qubits_leaves_the_group_as_it_stood(self):
        # The gate's targets are split off inside the subgate scope, whose exit puts the group's layout back.
        grouper = grouper_of(controlled_gate([0, 1]))
        qbits, ctrls, data, _, name = fields(grouper)
        matrix = grouper.matrix
        with pytest.raises(ValueError):
            grouper.group(Gate(X, [0, 1], ctrls=[5]), True)
        assert grouper.qbits == qbits and grouper.ctrls is ctrls and grouper.data is data and grouper.name is name
        np.testing.assert_array_equal(grouper.matrix, matrix)

    @pytest.mark.parametrize("bad_data", [np.eye(4), np.ones(3)])
    def test_a_group_whose_matrix_does_not_fit_its_targets(self, bad_data):
        grouper = grouper_of(controlled_gate([0, 1]))
        grouper.data = bad_data
        ctrls = grouper.ctrls
        with pytest.raises(ValueError):
            grouper.group(controlled_gate([0, 2]), True)
        assert grouper.ctrls is ctrls and grouper.qbits == [0, 1]

    def test_a_routine_that_breaks_the_target_list_fails_with_its_failure_as_context(self):
        class Breaking(ControlGrouper):
            def _group_left(self, matrix, qbits):
                self.qbits = 42
                raise KeyError("routine")

        grouper = Breaking([])
        grouper.group(controlled_gate([0, 1]), True)
        ctrls = grouper.ctrls
        with pytest.raises(TypeError) as caught:
            grouper.group(controlled_gate([0, 2]), True)
        assert isinstance(caught.value.__context__, KeyError) and grouper.ctrls is ctrls

    @staticmethod
    def cycle_through_control_only_qubits(grouper, marker):
        grouper.control_only_qbits = [grouper, marker]

    @staticmethod
    def cycle_through_an_entered_scope(grouper, marker):
        counts = Counts([1])
        counts.marker = marker
        grouper.ctrls = counts
        grouper.scope = grouper._as_subgate()
        grouper.scope.__enter__()

    @pytest.mark.parametrize("make", [cycle_through_control_only_qubits, cycle_through_an_entered_scope])
    def test_reference_cycles_are_collected(self, make):
        assert freed(lambda marker: make(grouper_of(controlled_gate([0, 1])), marker))


class Counts(list):
    """A control-count list that can hold an attribute."""


class TestPythonReplacements:
    def test_routines_run_on_the_subgate(self):
        seen = []

        class Recording(ControlGrouper):
            def _group_left(self, matrix, qbits):
                seen.append(("left", matrix, list(qbits), list(self.qbits), list(self.ctrls), self.matrix))
                super()._group_left(matrix, qbits)

            def _group_right(self, matrix, qbits):
                seen.append(("right", matrix, list(qbits), list(self.qbits), list(self.ctrls), self.matrix))
                super()._group_right(matrix, qbits)

        grouper = Recording([])
        grouper.group(controlled_gate([5, 7], inner=A2), True)
        grouper.group(controlled_gate([5, 9], inner=np.array([1, -1]), diagonal=True), False)
        grouper.group(controlled_gate([5, 7], inner=X), True)
        assert [entry[0] for entry in seen] == ["right", "left"]
        side, matrix, qbits, held, ctrls, own = seen[0]
        np.testing.assert_array_equal(matrix, Z)
        np.testing.assert_array_equal(own, A2)
        assert (qbits, held, ctrls) == ([9], [7], [])
        assert seen[1][2:5] == ([7], [7, 9], [])
        assert grouper.qbits == [5, 7, 9] and grouper.ctrls == [1]
        np.testing.assert_allclose(grouper.data, np.kron(X, I2) @ np.kron(A2, Z), atol=1e-12)

    def test_a_routine_patched_on_one_instance(self):
        grouper = grouper_of(controlled_gate([0, 1], inner=X))
        with mock.patch.object(grouper, "_group_right") as patched:
            grouper.group(controlled_gate([0, 2], inner=Z), False)
        matrix, qbits = patched.call_args.args
        np.testing.assert_array_equal(matrix, Z)
        assert qbits == [2] and patched.call_count == 1
        assert grouper.qbits == [0, 1] and grouper.name == [None, None]

    def test_a_replaced_scope_is_entered_and_left_around_the_merge(self):
        log = []

        class Scoped(ControlGrouper):
            def _as_subgate(self):
                grouper, inner = self, super()._as_subgate()

                class Logged:
                    def __enter__(self):
                        log.append("enter")
                        inner.__enter__()

                    def __exit__(self, *failure):
                        log.append(("exit", failure[0]))
                        inner.__exit__(*failure)
                        log.append(list(grouper.qbits))
                        return failure[0] is AssertionError

                return Logged()

            def _group_left(self, matrix, qbits):
                log.append(("routine", list(self.qbits)))
                super()._group_left(matrix, qbits)

        grouper = Scoped([])
        grouper.group(controlled_gate([0, 1], inner=X, name=["CX", "X"]), True)
        grouper.group(controlled_gate([0, 2], inner=Z), True)
        assert log == ["enter", ("routine", [1]), ("exit", None), [0, 1, 2]]
        # A scope that suppresses the failure lets the merge finish as if nothing had happened.
        del log[:]
        grouper.group(controlled_gate([0, 1], inner=np.eye(4)), True)
        assert log == ["enter", ("routine", [1, 2]), ("exit", AssertionError), [0, 1, 2]]
        assert grouper.name == [None, None]

    def test_matrices_are_read_through_replaced_getters(self):
        gate = controlled_gate([0, 1], inner=X)
        gate.get_matrix = lambda keep_diag=False, keep_ctrls=False: Z if keep_ctrls else controlled(Z, 1)

        class Shown(ControlGrouper):
            def get_matrix(self, keep_diag=False, keep_ctrls=False):
                return 2 * super().get_matrix(keep_diag, keep_ctrls)

        grouper = Shown([])
        grouper.group(controlled_gate([0, 1], inner=A2), True)
        grouper.group(gate, True)
        # The group's target matrix is read twice through its getter: once to unfold the stored form, once by
        # the routine.
        np.testing.assert_allclose(grouper.data, Z @ (4 * A2), atol=1e-12)


@st.composite
def controlled_sequences(draw):
    """Gates on the same ordered control qubits, with random nesting, targets and inner gates."""
    nbqbits = draw(st.integers(2, 6))
    order = draw(st.permutations(range(nbqbits)))
    nbctrls = draw(st.integers(1, min(3, nbqbits - 1)))
    controls, free = list(order[:nbctrls]), list(order[nbctrls:])
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    steps = []
    for _ in range(draw(st.integers(1, 5))):
        cuts = sorted(draw(st.sets(st.integers(1, nbctrls - 1), max_size=nbctrls - 1))) if nbctrls > 1 else []
        ctrls = [b - a for a, b in zip([0] + cuts, cuts + [nbctrls])]
        targets = draw(st.permutations(free))[:draw(st.integers(1, min(3, len(free))))]
        dim = 2 ** len(targets)
        diagonal = draw(st.booleans())
        inner = random_phases(dim, rng) if diagonal else random_unitary(dim, rng)
        steps.append(((inner, controls + list(targets), ctrls, diagonal), draw(st.booleans())))
    return controls, steps


@given(sequence=controlled_sequences())
def test_merges_equal_the_product_of_the_full_matrices(sequence):
    # Gates are built here: objects made while drawing would outlive the interpreter's last collection.
    controls, drawn = sequence
    steps = [(Gate(inner, qbits, ctrls=ctrls, diagonal=diagonal), left)
             for (inner, qbits, ctrls, diagonal), left in drawn]
    grouper = ControlGrouper([], qbit_limit=10)
    first_ctrls = steps[0][0].ctrls
    for gate, left in steps:
        assert grouper.can_group(gate) is True
        grouper.group(gate, left)
    total = grouper.qbits
    assert total[:len(controls)] == controls and grouper.ctrls is first_ctrls and len(set(total)) == len(total)
    expected = np.eye(2 ** len(total), dtype=complex)
    for gate, left in steps:
        full = embed(controlled(gate.data, gate.nbctrls), [total.index(q) for q in gate.qbits], len(total))
        expected = full @ expected if left else expected @ full
    np.testing.assert_allclose(grouper.matrix, expected, atol=1e-10)
    if len(steps) > 1:
        assert grouper.name == [None] * (len(first_ctrls) + 1) and grouper.data.ndim == 2


@pytest.mark.parametrize("left", [True, False])
def test_a_merged_grouper_is_written_back_as_a_chain_of_controlled_definitions(left):
    maker = CircuitMaker(4)
    inner_a = maker.define("A", A2)
    maker.define_controlled("CCA", maker.define_controlled("CA", inner_a, 1), 1)
    maker.define_controlled("CCG", maker.define("G", random_unitary(4, RNG)), 2)
    maker.gate("CCA", [3, 0, 1]).gate("CCG", [3, 0, 2, 1])
    builder = GateBuilder(maker.circuit, with_ctrl=True)
    gates = [builder.create_gate(op) for op in maker.circuit.ops]
    assert [gate.ctrls for gate in gates] == [[1, 1], [2]]
    grouper = ControlGrouper([])
    grouper.group(gates[0], True)
    grouper.group(gates[1], left)
    assert grouper.qbits == [3, 0, 1, 2]

    out = CircuitBuilder()
    out.append_gate(grouper)
    circuit = out.get_circuit()
    (op,) = circuit.ops
    outer = circuit.gateDic[op.gate]
    middle = circuit.gateDic[outer.subgate]
    innermost = circuit.gateDic[middle.subgate]
    assert (outer.nbctrls, middle.nbctrls, innermost.nbctrls) == (1, 1, None)
    assert len(circuit.gateDic) == 3 and all(key.startswith("_") for key in circuit.gateDic)
    np.testing.assert_allclose(circuit_unitary(circuit, 4), embed(grouper.matrix, op.qbits, 4), atol=1e-10)
    if left:
        np.testing.assert_allclose(circuit_unitary(circuit, 4), circuit_unitary(maker.circuit), atol=1e-10)
    np.testing.assert_allclose(definition_matrix(circuit.gateDic, middle.subgate), grouper.data, atol=1e-12)
