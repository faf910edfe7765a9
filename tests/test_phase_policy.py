"""The phase policy: diagonal gates merged as diagonals, remote qubits, and its three priorities."""
import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import (assert_same_unitary, chunk_unitary, diagonal_gate, groups_of, kinds, random_chunks,
                    unitary_gate)
from reference import circuit_unitary, empty_circuit, host_circuits
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy

class TestConstruction:
    @pytest.mark.parametrize("kwargs, priority, remote", [
        ({}, "adding_cost", None),
        ({"remote_qbits": []}, "remote", []),
        ({"remote_qbits": [0]}, "remote", [0]),
        ({"remote_qbits": slice(0, 2)}, "adding_cost", None),
        ({"remote_qbits": [0], "priority": "small_groups"}, "small_groups", [0]),
        ({"remote_qbits": [0], "priority": None}, "remote", [0]),
        ({"priority": "whatever"}, "whatever", None),
    ])
    def test_defaults_and_the_priority_rule(self, kwargs, priority, remote):
        policy = PhasePolicy(**kwargs)
        assert policy.qbit_limit == 4 and policy.priority == priority and policy.remote_qbits == remote
        assert policy._remote_slice == (kwargs["remote_qbits"] if isinstance(kwargs.get("remote_qbits"), slice)
                                        else None)
        assert isinstance(policy, GreedyPolicyBase)

    def test_a_given_list_is_held_itself_and_positions_are_accepted(self):
        listed = [1, 2]
        policy = PhasePolicy(3, listed, "remote")
        assert policy.remote_qbits is listed and policy.qbit_limit == 3

    def test_capabilities_are_class_level(self):
        assert PhasePolicy.requires_diag() is True and PhasePolicy.requires_ctrl() is False

    def test_unknown_options_are_refused(self):
        with pytest.raises(TypeError):
            PhasePolicy(blacklist=[1])


class TestMerging:
    def test_diagonal_gates_merge_into_diagonal_groups(self):
        chunk = [diagonal_gate([0, 1]), diagonal_gate([1, 2]), diagonal_gate([2])]
        before = chunk_unitary(chunk, [0, 1, 2])
        PhasePolicy().apply(chunk)
        assert kinds(chunk) == [("DiagonalGrouper", [0, 1, 2])]
        assert chunk[0].is_diagonal is True and chunk[0].data.ndim == 1
        assert_same_unitary(before, chunk, [0, 1, 2])

    def test_a_plain_gate_between_two_diagonals_keeps_them_apart(self):
        first, middle, last = diagonal_gate([0]), unitary_gate(0, 1), diagonal_gate([0])
        chunk = [first, middle, last]
        PhasePolicy().apply(chunk)
        assert kinds(chunk) == [("DiagonalGrouper", [0]), ("Gate", [0, 1]), ("DiagonalGrouper", [0])]
        assert chunk[1] is middle

    def test_an_empty_remote_list_merges_nothing(self):
        gates = [diagonal_gate([0]), diagonal_gate([0, 1])]
        chunk = list(gates)
        PhasePolicy(remote_qbits=[]).apply(chunk)
        assert all(a is b for a, b in zip(chunk, gates)) and len(chunk) == 2

    def test_only_gates_touching_a_remote_qubit_merge(self):
        far, near = diagonal_gate([0, 1]), diagonal_gate([1, 2])
        chunk = [far, near]
        PhasePolicy(remote_qbits=[2, 5]).apply(chunk)
        assert chunk[0] is far and kinds(chunk) == [("Gate", [0, 1]), ("DiagonalGrouper", [1, 2])]

    def test_controlled_diagonal_gates_take_part(self):
        chunk = [diagonal_gate([0, 1], ctrls=[1]), diagonal_gate([1, 2], ctrls=[1]), diagonal_gate([0, 2])]
        before = chunk_unitary(chunk, [0, 1, 2])
        PhasePolicy(qbit_limit=3).apply(chunk)
        assert len(chunk) == 1
        assert_same_unitary(before, chunk, [0, 1, 2])

    @staticmethod
    def example_working_list():
        # Entry 3 a group on [0, 7], entry 5 a group on [1, 4, 6], both diagonal and touching a remote qubit.
        circuit = [diagonal_gate([9]) for _ in range(6)]
        for index, qbits in ((3, [0, 7]), (5, [1, 4, 6])):
            group = DiagonalGrouper(qbit_limit=4)
            group.group(diagonal_gate(qbits), True)
            circuit[index] = group
        return circuit

    @pytest.mark.parametrize("priority, chosen", [("small_groups", [3]), ("adding_cost", [3]), ("remote", [5])])
    def test_worked_example_under_each_priority(self, priority, chosen):
        policy = PhasePolicy(qbit_limit=4, remote_qbits=[0, 4, 7], priority=priority)
        owners = [3, 5]
        assert policy._get_owners_to_merge(self.example_working_list(), owners, diagonal_gate([0, 1])) == chosen
        assert owners == [3, 5]


class TestFailures:
    @pytest.mark.parametrize("priority", ["Remote", "", 3])
    def test_an_unknown_priority_is_a_key_error_at_the_first_eligible_gate(self, priority):
        gates = [unitary_gate(0), diagonal_gate([0])]
        chunk = list(gates)
        with pytest.raises(KeyError) as info:
            PhasePolicy(priority=priority).apply(chunk)
        assert info.value.args[0] == f"Unknown priority: '{priority}'" and chunk == gates
        only_plain = [unitary_gate(0), unitary_gate(0, 1)]
        PhasePolicy(priority=priority).apply(only_plain)

    def test_remote_priority_without_a_list_fails_at_the_first_candidate(self):
        chunk = [diagonal_gate([0]), diagonal_gate([0, 1])]
        PhasePolicy(priority="remote").apply([diagonal_gate([0]), diagonal_gate([1])])
        with pytest.raises(TypeError):
            PhasePolicy(priority="remote").apply(chunk)


class TestRemoteScopes:
    def test_a_slice_resolves_inside_the_scope_and_is_undone_on_every_path(self):
        policy = PhasePolicy(remote_qbits=slice(0, 2))
        with policy.setup_for_circuit(empty_circuit(4)):
            assert policy.remote_qbits == [0, 1]
        assert policy.remote_qbits is None
        with pytest.raises(LookupError):
            with policy.setup_for_circuit(empty_circuit(4)):
                raise LookupError
        assert policy.remote_qbits is None

    def test_a_slice_that_selects_nothing_merges_nothing(self):
        policy = PhasePolicy(remote_qbits=slice(6, None))
        chunk = [diagonal_gate([0]), diagonal_gate([0])]
        with policy.setup_for_circuit(empty_circuit(5)):
            policy.apply(chunk)
        assert len(chunk) == 2

    def test_a_given_list_is_copied_at_the_end_of_the_first_circuit(self):
        listed = [3, 1]
        policy = PhasePolicy(remote_qbits=listed)
        with policy.setup_for_circuit(empty_circuit(4)):
            assert policy.remote_qbits is listed
            assert policy._grouper_init().remote_qbits is listed
        assert policy.remote_qbits == [3, 1] and policy.remote_qbits is not listed

    def test_a_zero_step_fails_on_entry(self):
        policy = PhasePolicy(remote_qbits=slice(None, None, 0))
        with pytest.raises(ValueError):
            policy.setup_for_circuit(empty_circuit(3)).__enter__()
        assert policy.remote_qbits is None


@given(plan=random_chunks(), limit=st.integers(0, 5), priority=st.sampled_from([None, "small_groups", "adding_cost"]),
       remote=st.one_of(st.none(), st.lists(st.integers(0, 4), max_size=3, unique=True)), then_greedy=st.booleans())
def test_phase_policy_keeps_the_unitary(plan, limit, priority, remote, then_greedy):
    chunk = plan.build()
    items = list(chunk.gates)
    policy = PhasePolicy(qbit_limit=limit, remote_qbits=remote, priority=priority)
    policy.apply(items)
    for group in groups_of(items):
        assert len(group.qbits) <= limit and group.is_diagonal
    if then_greedy:
        GreedyPolicy(qbit_limit=limit).apply(items)
    chunk.assert_same_operator(items)


@given(circuit=host_circuits(max_qubits=5, max_ops=12), limit=st.integers(1, 4))
def test_walked_circuits_keep_their_unitary_with_diagonals_in_vector_form(circuit, limit):
    walker = SinglePassWalker(circuit, [PhasePolicy(qbit_limit=limit), GreedyPolicy(qbit_limit=limit)])
    walker.crawl()
    np.testing.assert_allclose(circuit_unitary(walker.get_circuit()), circuit_unitary(circuit), atol=1e-10)
