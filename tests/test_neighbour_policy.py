"""The neighbour policy: gates of a target width absorb the neighbouring gates that act only on their open
qubits; its grouper, the scan `meldix_pass`, and the chunk rewritten in place."""
import subprocess
import sys
from unittest import mock

import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import (AsksForAllForms, Chunk, RecordingList, applied, emptying_chunk, plain, product_on,
                    random_chunks)
from reference import X, circuit_unitary, host_circuits
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper, meldix_pass
from vantle.meldix.strategies.strategy import Strategy

RNG = np.random.default_rng(5)

# (nbqbits_target, qubits of each gate, expected chunk): an entry of the expected chunk is the position of a
# gate left as it is, or the positions of the gates a grouper holds, in the order they act.
EXAMPLES = {
    "empty chunk": (2, [], []),
    "no gate of the target width": (2, [[0], [0, 1, 2], [1]], [0, 1, 2]),
    "a seed at the start": (2, [[0, 1], [1]], [(0, 1)]),
    "a seed at the end": (2, [[0], [0, 1]], [(0, 1)]),
    "neighbours on a superset of the seed's qubits": (2, [[0, 1, 2], [0, 1], [0, 1, 2]], [0, 1, 2]),
    "two seeds on the same qubits": (2, [[0, 1], [0, 1]], [(0, 1)]),
    "two seeds on overlapping qubits": (2, [[0, 1], [1, 2]], [0, 1]),
    "a gate on other qubits is stepped over": (2, [[0, 1], [2], [0]], [(0, 2), 1]),
    "a refused gate closes its qubits": (2, [[0, 1], [1, 2, 3], [1], [0]], [(0, 3), 1, 2]),
    "position bookkeeping": (2, [[0], [0, 1], [1]], [(0, 1, 2)]),
    "the sweep goes on right after a grouper that took gates before its seed": (
        2, [[0], [0, 1], [2, 3], [3]], [(0, 1), (2, 3)]),
    "target 1": (1, [[0], [1], [0], [0, 1], [0]], [(0, 2), 1, 3, 4]),
    "a gate passed over for its width joins a later seed": (2, [[0], [2, 3], [0, 1]], [1, (0, 2)]),
    "gates stepped over by a forward pass are examined in turn": (
        2, [[0, 1], [2, 3], [0], [3]], [(0, 2), (1, 3)]),
}


def example(layout):
    chunk = Chunk(4)
    return chunk, [plain(chunk, qbits, RNG) for qbits in layout]


def check_layout(circuit, chunk, gates, expected):
    assert len(circuit) == len(expected)
    for item, entry in zip(circuit, expected):
        if isinstance(entry, int):
            assert item is gates[entry]
            continue
        seed = next(gates[i] for i in entry if len(gates[i].qbits) == len(item.qbits))
        assert type(item) is AdjacentGrouper and item.qbits == seed.qbits and item._limit == len(seed.qbits)
        np.testing.assert_allclose(item.data, product_on(seed.qbits, chunk, [gates[i] for i in entry]), atol=1e-12)


@pytest.mark.parametrize("container", [list, RecordingList])
@pytest.mark.parametrize("target, layout, expected", EXAMPLES.values(), ids=EXAMPLES.keys())
def test_worked_examples(container, target, layout, expected):
    chunk, gates = example(layout)
    circuit = container(gates)
    assert NeighbourPolicy(target).apply(circuit) is None
    check_layout(circuit, chunk, gates, expected)


def test_the_seed_slot_is_assigned_and_absorbed_gates_removed_from_the_highest_position():
    chunk, gates = example([[0], [2], [0], [0, 1], [2], [1]])
    circuit = RecordingList(gates)
    NeighbourPolicy().apply(circuit)
    assert circuit.edits == [("set", 3), ("del", 5), ("del", 2), ("del", 0)]
    check_layout(circuit, chunk, gates, [1, (0, 2, 3, 5), 4])


class TestAdjacentGrouper:
    def test_a_new_grouper_holds_its_seed_and_opens_its_qubits(self):
        ctrls, name = [1], ["CS", "S"]
        seed = Gate(np.array([1, 1j]), [3, 5], name=name, diagonal=True, ctrls=ctrls)
        grouper = AdjacentGrouper(seed)
        assert grouper.qbits is seed.qbits
        np.testing.assert_array_equal(grouper.data, seed.data)
        assert grouper.ctrls is ctrls and grouper.name is name and grouper.is_diagonal is True
        assert grouper._remaining_fusing_qbits == {3, 5} and type(grouper._remaining_fusing_qbits) is set
        assert grouper._limit == 2 and isinstance(grouper, BasicBundler)

    def test_the_open_qubits_are_the_seed_qubits_read_after_adopting_it(self):
        class Moving(Gate):
            """A seed that moves to qubits [0, 2] when its matrix is read, as the adoption does."""

            def get_matrix(self, keep_diag=False, keep_ctrls=False):
                self.qbits = [0, 2]
                return Gate.get_matrix(self, keep_diag, keep_ctrls)

            @property
            def matrix(self):
                return self.get_matrix()

        seed = Moving(np.eye(4), [0, 1])
        grouper = AdjacentGrouper(seed)
        assert seed.qbits == [0, 2] and grouper.qbits == [0, 1]  # adopted before its matrix was read
        assert grouper._remaining_fusing_qbits == {0, 2}

    @pytest.mark.parametrize("qbits, answer, still_open", [
        ([0], True, {0, 1}),
        ([1, 0], True, {0, 1}),
        ([], True, {0, 1}),
        ([2], False, {0, 1}),
        ([1, 2], False, {0}),
        ([0, 1, 2, 3], False, set()),
    ])
    def test_can_group_is_a_subset_test_that_closes_the_refused_qubits(self, qbits, answer, still_open):
        grouper = AdjacentGrouper(Gate(np.eye(4), [0, 1]))
        open_set = grouper._remaining_fusing_qbits
        assert grouper.can_group(Gate(np.eye(2 ** len(qbits)), qbits)) is answer
        assert open_set == still_open and grouper._remaining_fusing_qbits is open_set
        assert grouper.qbits == [0, 1]

    def test_the_limit_plays_no_part(self):
        grouper = AdjacentGrouper(Gate(X, [0]))
        grouper._limit = 0
        assert grouper.can_group(Gate(X, [0])) is True

    def test_remaining_and_reset(self):
        seed = Gate(np.eye(4), [0, 1])
        grouper = AdjacentGrouper(seed)
        assert grouper.has_remaining_fusing_qbits() is True
        grouper.can_group(Gate(np.eye(8), [0, 1, 2]))
        assert grouper.has_remaining_fusing_qbits() is False
        closed = grouper._remaining_fusing_qbits
        assert grouper.reset_remaining_fusing_qbits() is None
        assert grouper._remaining_fusing_qbits == {0, 1} and grouper._remaining_fusing_qbits is not closed
        assert seed.qbits == [0, 1]

    @pytest.mark.parametrize("open_set, answer, after", [({0}, True, {0}), (frozenset({0}), True, {0}),
                                                         ([0], True, [0]), (set(), False, set())])
    def test_the_open_qubits_may_be_replaced_by_another_container(self, open_set, answer, after):
        grouper = AdjacentGrouper(Gate(np.eye(4), [0, 1]))
        grouper._remaining_fusing_qbits = open_set
        assert grouper.can_group(Gate(X, [0])) is answer
        assert grouper.has_remaining_fusing_qbits() is bool(after)

    def test_a_refusal_on_a_container_without_removal_is_an_error(self):
        grouper = AdjacentGrouper(Gate(np.eye(4), [0, 1]))
        grouper._remaining_fusing_qbits = [0]
        with pytest.raises(AttributeError):
            grouper.can_group(Gate(X, [1]))

    @pytest.mark.parametrize("call", [lambda: AdjacentGrouper("not a gate"), lambda: AdjacentGrouper(),
                                      lambda: AdjacentGrouper(Gate(X, [0]), 2)])
    def test_the_seed_must_be_one_gate(self, call):
        with pytest.raises(TypeError):
            call()

    def test_python_subclasses_replace_its_operations_and_reach_it_through_super(self):
        class Counting(AdjacentGrouper):
            def __init__(self, gate):
                self.adopted = []
                super().__init__(gate)

            def group(self, gate, left):
                self.adopted.append((gate, left))
                super().group(gate, left)

            def can_group(self, gate):
                return super().can_group(gate) and gate.name != "skip"

        seed = Gate(np.eye(4), [0, 1])
        grouper = Counting(seed)
        assert grouper.adopted == [(seed, True)] and grouper._remaining_fusing_qbits == {0, 1}
        assert grouper.can_group(Gate(X, [0], name="skip")) is False
        assert grouper.can_group(Gate(X, [0])) is True


class TestMeldixPass:
    def layout(self):
        # Seed at position 2 on (0, 1).
        return example([[0], [2], [0, 1], [1], [1, 2], [0], [1]])

    @pytest.mark.parametrize("forward, positions, acting", [(True, [3, 5], (2, 3, 5)), (False, [0], (0, 2))])
    def test_one_scan_outward_from_the_seed(self, forward, positions, acting):
        chunk, gates = self.layout()
        circuit = list(gates)
        grouper = AdjacentGrouper(gates[2])
        assert meldix_pass(circuit, 2, grouper, forward) == positions
        assert all(x is y for x, y in zip(circuit, gates)) and len(circuit) == len(gates)
        np.testing.assert_allclose(grouper.data, product_on([0, 1], chunk, [gates[i] for i in acting]), atol=1e-12)

    def test_arguments_by_keyword_with_forward_by_default(self):
        chunk, gates = self.layout()
        grouper = AdjacentGrouper(gates[2])
        assert meldix_pass(fused_gate=grouper, main_gate_index=2, circuit=tuple(gates)) == [3, 5]
        with pytest.raises(TypeError):
            meldix_pass(gates, 2, grouper, True, 1)
        with pytest.raises(TypeError):
            meldix_pass(gates, 2, grouper, left=True)

    @pytest.mark.parametrize("index, forward", [(-1, False), (-5, True), (7, True), (2 ** 63 - 1, True),
                                                (-2 ** 63, False), (2 ** 63, True), (2 ** 63, False),
                                                (-2 ** 63 - 1, True), (-2 ** 63 - 1, False), (10 ** 30, False),
                                                (-10 ** 30, True)])
    def test_a_seed_position_outside_the_chunk_finds_nothing(self, index, forward):
        chunk, gates = self.layout()
        assert meldix_pass(gates, index, AdjacentGrouper(gates[2]), forward) == []

    @pytest.mark.parametrize("circuit, index", [(None, 0), ([], "x"), ([], 1.5)])
    def test_a_chunk_or_position_of_the_wrong_type_is_a_type_error(self, circuit, index):
        with pytest.raises(TypeError):
            meldix_pass(circuit, index, AdjacentGrouper(Gate(X, [0])))

    def test_operations_replaced_in_python_are_what_the_scan_calls(self):
        log = []

        class Scripted(AdjacentGrouper):
            def has_remaining_fusing_qbits(self):
                log.append("remaining")
                return len(log) < 6

            def can_group(self, gate):
                log.append(gate.qbits)
                return gate.qbits == [1]

            def group(self, gate, left):
                log.append(("group", left))

        chunk, gates = self.layout()
        grouper = Scripted(gates[2])
        assert log == [("group", True)]  # the seed goes in through the replaced `group`
        log.clear()
        assert meldix_pass(gates, 2, grouper) == [3]
        assert log == ["remaining", [1], ("group", True), "remaining", [1, 2], "remaining"]

    def test_any_object_with_the_grouper_operations_will_do(self):
        class Duck:
            def __init__(self):
                self.left = []

            def has_remaining_fusing_qbits(self):
                return True

            def can_group(self, gate):
                return True

            def group(self, gate, left):
                self.left.append(left)

        duck = Duck()
        assert meldix_pass(["a", "b", "c"], 2, duck, False) == [1, 0]
        assert duck.left == [False, False]


class TestNeighbourPolicy:
    @pytest.mark.parametrize("args, kwargs, target", [((), {}, 2), ((1,), {}, 1), ((3, 3), {}, 3),
                                                      ((), {"nbqbits_target": 2, "qbit_limit": 2}, 2)])
    def test_options_by_position_or_keyword(self, args, kwargs, target):
        policy = NeighbourPolicy(*args, **kwargs)
        assert policy.nbqbits_target == target and not hasattr(policy, "qbit_limit")
        assert isinstance(policy, Strategy)
        assert policy.requires_ctrl() is False and policy.requires_diag() is False

    @pytest.mark.parametrize("args, kwargs", [((2, 4, 5), {}), ((), {"priority": "adding_cost"}),
                                              ((), {"nbqbits_target": 2, "qbit_limit": 4, "priority": None})])
    def test_any_other_option_is_a_type_error(self, args, kwargs):
        with pytest.raises(TypeError):
            NeighbourPolicy(*args, **kwargs)

    @pytest.mark.parametrize("args", [(3, 2), (5,)])
    def test_a_target_above_the_limit_fails_a_bare_assertion(self, args):
        with pytest.raises(AssertionError) as failure:
            NeighbourPolicy(*args)
        assert failure.value.args == ()

    def test_without_assertions_any_target_is_taken(self):
        script = ("from vantle.meldix.strategies import NeighbourPolicy\n"
                  "print(NeighbourPolicy(3, 2).nbqbits_target, NeighbourPolicy(None, 'x').nbqbits_target)")
        result = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
        assert result.stdout.split() == ["3", "None"]

    def test_a_target_given_by_a_subclass_attribute_yields_to_the_constructors_as_in_python(self):
        class One(NeighbourPolicy):
            nbqbits_target = 1

        chunk, gates = example([[0], [0], [0, 1]])
        circuit = list(gates)
        policy = One(2)
        assert policy.nbqbits_target == 2
        policy.apply(circuit)
        check_layout(circuit, chunk, gates, [(0, 1, 2)])
        del policy.nbqbits_target
        circuit = list(gates)
        policy.apply(circuit)
        check_layout(circuit, chunk, gates, [(0, 1), 2])

    def test_apply_calls_the_grouper_operations_replaced_on_its_class(self):
        # Without its reset, the forward scan starts with what the backward scan closed.
        chunk, gates = example([[0, 1, 2], [0, 1], [1]])
        circuit = list(gates)
        with mock.patch.object(AdjacentGrouper, "reset_remaining_fusing_qbits", lambda self: None):
            NeighbourPolicy().apply(circuit)
        check_layout(circuit, chunk, gates, [0, 1, 2])
        NeighbourPolicy().apply(circuit)
        check_layout(circuit, chunk, gates, [0, (1, 2)])


def test_groupers_left_by_an_earlier_policy_are_gates_like_any_other():
    chunk, gates = example([[0], [0], [0, 1]])
    circuit = list(gates)
    NeighbourPolicy(1).apply(circuit)
    check_layout(circuit, chunk, gates, [(0, 1), 2])
    NeighbourPolicy(2).apply(circuit)
    check_layout(circuit, chunk, gates, [(0, 1, 2)])


class TestFailures:
    def test_a_failure_keeps_the_groupers_made_before_and_leaves_the_current_seed(self):
        chunk, gates = example([[0], [0, 1], [2], [2, 3]])
        bad = Gate(np.eye(8), [3])  # a 3-qubit matrix on one qubit
        circuit = gates + [bad]
        with pytest.raises(AssertionError, match="^Shape mismatch!$"):
            NeighbourPolicy().apply(circuit)
        check_layout(circuit[:-1], chunk, gates, [(0, 1), 2, 3])
        assert circuit[-1] is bad

    @pytest.mark.parametrize("items", [["x"], [0, None], [1, "x"], ["x", 1]])
    def test_an_item_that_is_not_a_gate_is_a_type_error_and_changes_nothing(self, items):
        chunk, gates = example([[0], [0, 1]])
        circuit = [gates[item] if isinstance(item, int) else item for item in items]
        before = list(circuit)
        with pytest.raises(TypeError):
            NeighbourPolicy().apply(circuit)
        assert len(circuit) == len(before) and all(x is y for x, y in zip(circuit, before))

    def test_a_chunk_emptied_while_merging_is_reported_and_stays_as_emptied(self):
        chunk, gates = emptying_chunk([[0], [1], [0, 1]], 1, RNG)
        circuit = list(gates)
        gates[1].chunk = circuit
        with pytest.raises(RuntimeError, match="changed by Python code"):
            NeighbourPolicy().apply(circuit)
        assert circuit == []
        gates[1].chunk = live = RecordingList(gates)
        with pytest.raises(IndexError):
            NeighbourPolicy().apply(live)


@given(plan=random_chunks(), target=st.integers(1, 3))
def test_apply_keeps_the_chunk_unitary_and_no_grouper_outgrows_its_seed(plan, target):
    chunk = plan.build()
    circuit = applied(lambda: NeighbourPolicy(target), chunk)
    seeds = [gate.qbits for gate in chunk.gates if len(gate.qbits) == target]
    for item in chunk.merged(circuit):
        assert type(item) is AdjacentGrouper and item.qbits in seeds


@given(circuit=host_circuits(max_qubits=5, max_ops=10), target=st.integers(1, 3))
def test_a_walked_circuit_keeps_its_unitary(circuit, target):
    walker = SinglePassWalker(circuit, [AsksForAllForms(), NeighbourPolicy(target), NeighbourPolicy(target + 1)])
    walker.crawl()
    np.testing.assert_allclose(circuit_unitary(walker.get_circuit()), circuit_unitary(circuit), atol=1e-10)
