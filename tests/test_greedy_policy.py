"""The greedy merging algorithm, its default policy and its hooks from Python."""
from unittest import mock

import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import InOrder, assert_same_unitary, chunk_unitary, groups_of, kinds, random_chunks, unitary_gate
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase, _add_unfused_gate_to_circuit
from vantle.meldix.strategies.phase_policy import PhasePolicy
from vantle.meldix.strategies.strategy import Strategy


class Ascending(GreedyPolicy):
    """The greedy policy, trying candidates by ascending index."""

    def _get_owners_to_merge(self, circuit, owner_indices, gate):
        return self._get_owners_to_merge_until_limit(circuit, sorted(owner_indices), gate)


class TestConstruction:
    def test_defaults_and_options(self):
        policy = GreedyPolicy()
        assert (policy.qbit_limit, policy.priority) == (4, "adding_cost")
        policy = GreedyPolicy(3, "small_groups")
        assert (policy.qbit_limit, policy.priority) == (3, "small_groups")
        assert isinstance(policy, GreedyPolicyBase) and isinstance(policy, Strategy)
        assert GreedyPolicy.requires_ctrl() is False and GreedyPolicy.requires_diag() is False

    @pytest.mark.parametrize("call", [
        lambda: GreedyPolicy(blacklist=[1]), lambda: GreedyPolicy(4, "adding_cost", 5), lambda: GreedyPolicyBase(),
        lambda: type("NoOrder", (GreedyPolicyBase,), {"_grouper_init": lambda s: None,
                                                      "_can_gate_be_merged": lambda s, g: True})(),
    ])
    def test_refused_constructions(self, call):
        with pytest.raises(TypeError):
            call()

    def test_nothing_is_validated_at_construction(self):
        policy = GreedyPolicy(qbit_limit="many", priority=None)
        assert (policy.qbit_limit, policy.priority) == ("many", None)


class TestWorkedExamples:
    def test_candidates_tried_in_the_order_first_met(self):
        # Limit 2: X on 0 and 1, Y on 2, Z on 1 and 2. Y's group adds nothing to Z and is tried first; X's group
        # would take the count to 3 and stops the walk.
        x, y, z = unitary_gate(0, 1), unitary_gate(2), unitary_gate(1, 2)
        chunk = [x, y, z]
        before = chunk_unitary(chunk, [0, 1, 2])
        GreedyPolicy(qbit_limit=2).apply(chunk)
        assert kinds(chunk) == [("BasicBundler", [0, 1]), ("BasicBundler", [2, 1])]
        assert_same_unitary(before, chunk, [0, 1, 2])

    def test_a_subclass_trying_candidates_by_index_stops_at_once(self):
        x, y, z = unitary_gate(0, 1), unitary_gate(2), unitary_gate(1, 2)
        chunk = [x, y, z]
        before = chunk_unitary(chunk, [0, 1, 2])
        Ascending(qbit_limit=2).apply(chunk)
        assert kinds(chunk) == [("BasicBundler", [0, 1]), ("BasicBundler", [2]), ("BasicBundler", [1, 2])]
        assert chunk[2].data is z.data
        assert_same_unitary(before, chunk, [0, 1, 2])

    @pytest.mark.parametrize("priority, expected", [
        ("adding_cost", [("BasicBundler", [4, 5]), ("BasicBundler", [1, 2, 3, 4])]),
        ("small_groups", [("BasicBundler", [1, 2, 3]), ("BasicBundler", [4, 5]), ("BasicBundler", [1, 2, 3, 4])]),
    ])
    def test_priorities_decide_which_owners_join(self, priority, expected):
        chunk = [unitary_gate(1, 2, 3), unitary_gate(4, 5), unitary_gate(1, 2, 3, 4)]
        before = chunk_unitary(chunk, [1, 2, 3, 4, 5])
        GreedyPolicy(qbit_limit=4, priority=priority).apply(chunk)
        assert kinds(chunk) == expected
        assert_same_unitary(before, chunk, [1, 2, 3, 4, 5])

    def test_a_released_entry_never_grows_again(self):
        # Limit 2: A on 0, B on 1, C on 0 and 1 merges with A only if the walk allows; then D on 0 alone.
        chunk = [unitary_gate(0, 1), unitary_gate(1, 2), unitary_gate(0)]
        GreedyPolicy(qbit_limit=2, priority="small_groups").apply(chunk)
        assert kinds(chunk) == [("BasicBundler", [0, 1]), ("BasicBundler", [1, 2]), ("BasicBundler", [0])]

    def test_a_gate_wider_than_the_limit_stays_and_takes_over_its_qubits(self):
        a, wide, b = unitary_gate(0), unitary_gate(0, 1, 2), unitary_gate(0)
        chunk = [a, wide, b]
        GreedyPolicy(qbit_limit=2).apply(chunk)
        assert chunk[1] is wide and kinds(chunk) == [("BasicBundler", [0]), ("Gate", [0, 1, 2]), ("BasicBundler", [0])]

    def test_a_gate_without_qubits_gets_a_group_of_its_own_and_owns_nothing(self):
        scalar = Gate(np.array([[1j]]), [])
        chunk = [unitary_gate(0), scalar, unitary_gate(0)]
        GreedyPolicy().apply(chunk)
        assert kinds(chunk) == [("BasicBundler", []), ("BasicBundler", [0])]

    def test_an_empty_chunk_stays_the_same_empty_list(self):
        chunk = []
        GreedyPolicy().apply(chunk)
        assert chunk == []

    def test_limit_zero_leaves_every_gate_in_place(self):
        chunk = [unitary_gate(0), unitary_gate(0, 1), unitary_gate(1)]
        gates = list(chunk)
        GreedyPolicy(qbit_limit=0).apply(chunk)
        assert all(a is b for a, b in zip(chunk, gates)) and len(chunk) == 3

    @pytest.mark.parametrize("labels", [[-3, 7, 10 ** 12], [2 ** 62, -(2 ** 62), 0]])
    def test_any_integer_is_a_qubit(self, labels):
        a, b, c = labels
        chunk = [unitary_gate(a, b), unitary_gate(c), unitary_gate(b, c), unitary_gate(a)]
        before = chunk_unitary(chunk, labels)
        GreedyPolicy(qbit_limit=3).apply(chunk)
        assert len(chunk) == 1 and sorted(chunk[0].qbits) == sorted(labels)
        assert_same_unitary(before, chunk, labels)


class TestPriorityErrors:
    @pytest.mark.parametrize("priority", ["Adding_cost", "", 42, None])
    def test_an_unknown_priority_fails_at_the_first_mergeable_gate(self, priority):
        gates = [unitary_gate(0, 1, 2), unitary_gate(0)]
        chunk = list(gates)
        with pytest.raises(KeyError) as info:
            GreedyPolicy(qbit_limit=2, priority=priority).apply(chunk)
        assert info.value.args[0] == f"Unknown priority: '{priority}'"
        assert chunk == gates and all(a is b for a, b in zip(chunk, gates))

    @pytest.mark.parametrize("after_the_phase_policy", [False, True], ids=["alone", "after a phase policy"])
    @pytest.mark.parametrize("policy_class", [GreedyPolicy, FencedGreedyPolicy])
    def test_remote_is_a_priority_of_the_phase_policy_only(self, policy_class, after_the_phase_policy):
        remote = "remote"
        if after_the_phase_policy:
            diagonal = [Gate(np.array([1, 1j]), [0], diagonal=True) for _ in range(2)]
            PhasePolicy(remote_qbits=[0], priority=remote).apply(diagonal)
            assert len(diagonal) == 1
        with pytest.raises(KeyError, match="Unknown priority: 'remote'"):
            policy_class(priority=remote).apply([unitary_gate(0), unitary_gate(0)])

    def test_without_a_mergeable_gate_an_unknown_priority_passes(self):
        chunk = [unitary_gate(0, 1, 2)]
        GreedyPolicy(qbit_limit=2, priority="nope").apply(chunk)
        GreedyPolicy(priority="nope").apply([])
        assert kinds(chunk) == [("Gate", [0, 1, 2])]


class TestHooksCalledByPython:
    @staticmethod
    def working_list():
        return [unitary_gate(0, 5), unitary_gate(1, 6), unitary_gate(2)]

    @pytest.mark.parametrize("priority, order", [("adding_cost", [2, 1, 0]), ("small_groups", [2, 1, 0])])
    def test_get_owners_to_merge_sorts_the_callers_list_stably(self, priority, order):
        circuit, owners = self.working_list(), [1, 0, 2]
        chosen = GreedyPolicy(qbit_limit=4, priority=priority)._get_owners_to_merge(circuit, owners, unitary_gate(0, 1, 2))
        assert owners == order and chosen == [2, 1]

    def test_the_walk_skips_refused_entries_and_stops_at_the_limit(self):
        class Picky(GreedyPolicy):
            def _can_gate_be_merged(self, gate):
                return len(gate.qbits) != 2 or gate.qbits[0] != 1

        circuit = self.working_list()
        walk = Picky(qbit_limit=4)._get_owners_to_merge_until_limit
        assert walk(circuit, [1, 2, 0], unitary_gate(0, 1, 2)) == [2, 0]
        assert walk(circuit, [0, 2], unitary_gate(0, 1, 2, 3)) == []

    def test_fuse_gates_removes_from_the_top_renumbers_and_reuses_the_lowest(self):
        g0, g1, g2 = (BasicBundler() for _ in range(3))
        for group, qbits in zip((g0, g1, g2), ([0], [1], [2])):
            group.group(unitary_gate(*qbits), True)
        circuit = [g0, g1, g2]
        ownership = {0: 0, 1: 1, 2: 2, 9: None}
        gate = unitary_gate(0, 2)
        group = GreedyPolicy()._fuse_gates(circuit, ownership, [2, 0], gate)
        assert group is g0 and circuit == [g1] and ownership == {0: -1, 1: 0, 2: 0, 9: None}
        assert group.qbits == [0, 2]

    def test_fuse_gates_with_nothing_chosen_changes_nothing_and_opens_a_group(self):
        circuit, ownership = self.working_list(), {0: 0}
        group = GreedyPolicy(qbit_limit=3)._fuse_gates(circuit, ownership, [], unitary_gate(4))
        assert len(circuit) == 3 and ownership == {0: 0}
        assert type(group) is BasicBundler and group._limit == 3 and group.qbits == [4]

    def test_a_group_that_refuses_is_the_runtime_error(self):
        class Refusing(BasicBundler):
            def can_group(self, gate):
                return False

        class Policy(GreedyPolicy):
            def _grouper_init(self):
                return Refusing()

        chunk = [unitary_gate(0)]
        with pytest.raises(RuntimeError, match="^Trying to group a gate that cannot be grouped. This should not happen$"):
            Policy().apply(chunk)
        assert kinds(chunk) == [("Gate", [0])]

    def test_add_unfused_gate_takes_over_and_releases(self):
        circuit = [unitary_gate(0, 1), unitary_gate(2)]
        ownership = {0: 0, 1: 0, 2: 1}
        gate = unitary_gate(1, 2)
        _add_unfused_gate_to_circuit(circuit, ownership, gate)
        assert circuit[-1] is gate and ownership == {0: None, 1: 2, 2: 2}

    def test_hooks_replaced_on_one_instance_are_called(self):
        policy = GreedyPolicy()
        with mock.patch.object(policy, "_grouper_init", wraps=policy._grouper_init) as init:
            policy.apply([unitary_gate(0), unitary_gate(1)])
        assert init.call_count == 2


class TestFailures:
    def test_a_failure_in_the_middle_leaves_the_chunk_and_its_gates_as_they_were(self):
        good, bad, late = unitary_gate(0, 1), Gate(np.eye(2), [1, 2]), unitary_gate(0)
        chunk = [good, bad, late]
        fields = [(g.data, g.qbits, g.ctrls, g.name) for g in chunk]
        with pytest.raises(AssertionError, match="Shape mismatch!"):
            GreedyPolicy().apply(chunk)
        assert chunk == [good, bad, late]
        assert all(all(a is b for a, b in zip(f, (g.data, g.qbits, g.ctrls, g.name))) for f, g in zip(fields, chunk))

    @pytest.mark.parametrize("item", [42, None, "gate"])
    def test_an_item_that_is_not_a_gate_is_a_type_error(self, item):
        chunk = [unitary_gate(0), item]
        with pytest.raises(TypeError):
            GreedyPolicy().apply(chunk)
        assert chunk[1] is item and len(chunk) == 2


class TestNativeWorkingList:
    """The working list kept in C++, observed through the hooks that leave it in place (`_grouper_init`,
    `_can_gate_be_merged`) or the one replaced alone."""

    def test_the_chosen_entry_with_the_lowest_index_becomes_the_group(self):
        made = []

        class Recording(GreedyPolicy):
            def _grouper_init(self):
                made.append(super()._grouper_init())
                return made[-1]

        chunk = [unitary_gate(0), unitary_gate(1), unitary_gate(0, 1)]
        Recording().apply(chunk)
        assert len(made) == 2 and len(chunk) == 1 and chunk[0] is made[0]

    def test_a_gate_wider_than_the_limit_owns_all_its_qubits(self):
        asked = []

        class Recording(GreedyPolicy):
            def _can_gate_be_merged(self, gate):
                asked.append(gate)
                return True

        a, wide, b = unitary_gate(0), unitary_gate(0, 1, 2), unitary_gate(1)
        Recording(qbit_limit=2).apply([a, wide, b])
        # a is asked as the incoming gate; b first as the incoming gate, then as the owner of its qubit is offered.
        assert asked == [a, b, wide]

    def test_a_replaced_limit_walk_alone_is_called(self):
        calls = []

        class Walking(GreedyPolicy):
            def _get_owners_to_merge_until_limit(self, circuit, owner_indices, gate):
                calls.append(list(owner_indices))
                return super()._get_owners_to_merge_until_limit(circuit, owner_indices, gate)

        chunk = [unitary_gate(0), unitary_gate(0, 1)]
        Walking().apply(chunk)
        assert calls == [[], [0]] and kinds(chunk) == [("BasicBundler", [0, 1])]


class TestPythonSubclasses:
    def test_a_python_policy_on_the_base_merges_like_the_greedy_policy_in_received_order(self):
        x, y, z = unitary_gate(0, 1), unitary_gate(2), unitary_gate(1, 2)
        chunk = [x, y, z]
        InOrder(qbit_limit=2).apply(chunk)
        assert kinds(chunk) == [("BasicBundler", [0, 1]), ("BasicBundler", [2]), ("BasicBundler", [1, 2])]

    def test_a_replaced_fuse_is_called_with_the_working_list_and_map(self):
        calls = []

        class Recording(GreedyPolicy):
            def _fuse_gates(self, circuit, ownership_map, indices_to_merge, gate):
                calls.append((len(circuit), dict(ownership_map), list(indices_to_merge)))
                return super()._fuse_gates(circuit, ownership_map, indices_to_merge, gate)

        chunk = [unitary_gate(0), unitary_gate(0, 1)]
        Recording().apply(chunk)
        assert calls == [(0, {}, []), (1, {0: 0}, [0])]
        assert kinds(chunk) == [("BasicBundler", [0, 1])]


@st.composite
def policies(draw):
    limit = draw(st.integers(0, 5))
    priority = draw(st.sampled_from(["adding_cost", "small_groups"]))
    python_world = draw(st.booleans())
    return (InOrderGreedy if python_world else GreedyPolicy)(qbit_limit=limit, priority=priority)


class InOrderGreedy(GreedyPolicy):
    """The greedy policy through Python replacements of every list-handling hook: the Python-visible path."""

    def _get_owners_to_merge(self, circuit, owner_indices, gate):
        return super()._get_owners_to_merge(circuit, owner_indices, gate)

    def _fuse_gates(self, circuit, ownership_map, indices_to_merge, gate):
        return super()._fuse_gates(circuit, ownership_map, indices_to_merge, gate)


@given(plan=random_chunks(), policy=policies())
def test_apply_keeps_the_unitary_and_the_limit(plan, policy):
    chunk = plan.build()
    items = list(chunk.gates)
    policy.apply(items)
    chunk.assert_same_operator(items)
    for group in groups_of(items):
        assert len(group.qbits) <= policy.qbit_limit

