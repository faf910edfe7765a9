"""The fenced greedy policy: blacklisted qubits are never merged; the blacklist as a list or a slice per circuit."""
import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import assert_same_unitary, chunk_unitary, groups_of, kinds, random_chunks, unitary_gate
from reference import empty_circuit
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler

class TestPartialBasicBundler:
    def test_construction(self):
        listed = [3]
        assert _PartialBasicBundler(2, listed).blacklist is listed and _PartialBasicBundler()._limit == 4
        assert _PartialBasicBundler().blacklist == [] and _PartialBasicBundler().blacklist is not _PartialBasicBundler().blacklist
        assert isinstance(_PartialBasicBundler(), BasicBundler)

    @pytest.mark.parametrize("qbits, expected", [([0], True), ([3], False), ([0, 3], False), ([], True)])
    def test_refuses_a_gate_on_a_blacklisted_qubit_before_the_bundler_rule(self, qbits, expected):
        bundler = _PartialBasicBundler(qbit_limit=4, blacklist=[3])
        assert bundler.can_group(Gate(np.eye(2 ** len(qbits)), qbits)) is expected


class TestConstruction:
    @pytest.mark.parametrize("option", [None, []])
    def test_no_blacklist_is_a_new_empty_list(self, option):
        policy = FencedGreedyPolicy(blacklist=option)
        assert policy.blacklist == [] and policy.blacklist is not option and policy._blacklist_slice is None
        assert (policy.qbit_limit, policy.priority) == (4, "adding_cost")

    def test_a_list_is_held_as_it_is_and_a_slice_apart(self):
        listed = [1, 2]
        assert FencedGreedyPolicy(3, "small_groups", listed).blacklist is listed
        sliced = slice(None)
        policy = FencedGreedyPolicy(blacklist=sliced)
        assert policy._blacklist_slice is sliced and policy.blacklist == []
        assert isinstance(policy, GreedyPolicy)

    def test_unknown_options_are_refused(self):
        with pytest.raises(TypeError):
            FencedGreedyPolicy(blacklist=[1], remote_qbits=[2])


class TestFence:
    def test_a_gate_on_a_blacklisted_qubit_splits_the_merge(self):
        chunk = [unitary_gate(0), unitary_gate(0, 1), unitary_gate(0)]
        middle = chunk[1]
        before = chunk_unitary(chunk, [0, 1])
        FencedGreedyPolicy(blacklist=[1]).apply(chunk)
        assert kinds(chunk) == [("_PartialBasicBundler", [0]), ("Gate", [0, 1]), ("_PartialBasicBundler", [0])]
        assert chunk[1] is middle
        assert_same_unitary(before, chunk, [0, 1])
        unfenced = [unitary_gate(0), unitary_gate(0, 1), unitary_gate(0)]
        FencedGreedyPolicy().apply(unfenced)
        assert len(unfenced) == 1

    def test_a_fence_dropped_as_a_candidate_gives_up_its_other_qubits(self):
        # The fence on {0, 1} is dropped for the gate on 0 and loses qubit 1. The fence on 1 then has no former
        # owner to release; were the first fence still to own qubit 1, releasing it there would take qubit 0 from
        # the group, and the last gate would start a group of its own instead of joining it.
        chunk = [unitary_gate(0, 1), unitary_gate(0), unitary_gate(1), unitary_gate(0)]
        fences = [chunk[0], chunk[2]]
        before = chunk_unitary(chunk, [0, 1])
        FencedGreedyPolicy(blacklist=[1]).apply(chunk)
        assert kinds(chunk) == [("Gate", [0, 1]), ("Gate", [1]), ("_PartialBasicBundler", [0])]
        assert chunk[0] is fences[0] and chunk[1] is fences[1]
        assert_same_unitary(before, chunk, [0, 1])

    def test_without_a_blacklist_it_merges_as_the_greedy_policy(self):
        gates = [unitary_gate(0, 1), unitary_gate(2), unitary_gate(1, 2), unitary_gate(0, 3)]
        fenced, greedy = list(gates), list(gates)
        FencedGreedyPolicy(qbit_limit=3).apply(fenced)
        GreedyPolicy(qbit_limit=3).apply(greedy)
        assert [e.qbits for e in fenced] == [e.qbits for e in greedy]
        assert all(type(e) is _PartialBasicBundler for e in fenced)

    def test_blacklisted_candidates_are_dropped_from_a_new_list(self):
        circuit = [unitary_gate(q) for q in range(8)]
        circuit[5] = unitary_gate(5, 9)
        owners = [7, 2, 5]
        chosen = FencedGreedyPolicy(blacklist=[9])._get_owners_to_merge(circuit, owners, unitary_gate(2, 5, 7))
        assert owners == [7, 2, 5] and chosen == [7, 2]


class TestSliceScopes:
    @pytest.mark.parametrize("given, nbqbits, expected", [
        (slice(1, 3), 5, [1, 2]), (slice(-2, None), 5, [3, 4]), (slice(None, -1), 5, [0, 1, 2, 3]),
        (slice(None, None, 2), 5, [0, 2, 4]), (slice(None, None, -1), 5, [4, 3, 2, 1, 0]),
        (slice(3, 0, -1), 5, [3, 2, 1]), (slice(-1, None, -2), 5, [4, 2, 0]), (slice(-10, 10), 5, [0, 1, 2, 3, 4]),
        (slice(7, None), 5, []), (slice(-2, None), 1, [0]), (slice(None), 0, []), (slice(-(10 ** 30), 10 ** 30), 3, [0, 1, 2]),
    ])
    def test_a_slice_resolves_per_circuit_and_is_undone(self, given, nbqbits, expected):
        policy = FencedGreedyPolicy(blacklist=given)
        scope = policy.setup_for_circuit(empty_circuit(nbqbits))
        assert scope.__enter__() is None
        assert policy.blacklist == expected
        scope.__exit__(None, None, None)
        assert policy.blacklist == []

    def test_two_circuits_in_a_row(self):
        policy = FencedGreedyPolicy(blacklist=slice(-1, None))
        seen = []
        for nbqbits in (5, 3):
            with policy.setup_for_circuit(empty_circuit(nbqbits)):
                seen.append(list(policy.blacklist))
            seen.append(list(policy.blacklist))
        assert seen == [[4], [], [2], []]

    @pytest.mark.parametrize("option", [slice(None, None, 0), (1, 2)])
    def test_an_unusable_option_fails_on_entry_and_changes_nothing(self, option):
        policy = FencedGreedyPolicy(blacklist=option)
        before = policy.blacklist
        with pytest.raises(ValueError if isinstance(option, slice) else AttributeError):
            policy.setup_for_circuit(empty_circuit(4)).__enter__()
        assert policy.blacklist is before

    def test_zero_step_fails_even_for_an_empty_circuit(self):
        with pytest.raises(ValueError):
            FencedGreedyPolicy(blacklist=slice(None, None, 0)).setup_for_circuit(empty_circuit(0)).__enter__()

    def test_a_failure_inside_the_scope_restores_the_list(self):
        policy = FencedGreedyPolicy(priority="bad", blacklist=slice(0, 1))
        chunk = [unitary_gate(2), unitary_gate(2)]
        with pytest.raises(KeyError):
            with policy.setup_for_circuit(empty_circuit(3)):
                assert policy.blacklist == [0]
                policy.apply(chunk)
        assert policy.blacklist == []

    def test_a_given_list_is_shared_during_the_first_circuit_then_copied(self):
        listed = [1]
        policy = FencedGreedyPolicy(blacklist=listed)
        with policy.setup_for_circuit(empty_circuit(3)):
            assert policy.blacklist is listed
            assert policy._grouper_init().blacklist is listed
        assert policy.blacklist == [1] and policy.blacklist is not listed
        listed.append(2)
        assert policy.blacklist == [1]

    def test_scopes_nest(self):
        policy = FencedGreedyPolicy(blacklist=slice(0, 2))
        outer = policy.setup_for_circuit(empty_circuit(4))
        inner = policy.setup_for_circuit(empty_circuit(4))
        outer.__enter__()
        inner.__enter__()
        assert policy.blacklist == [0, 1]
        inner.__exit__(None, None, None)
        assert policy.blacklist == [0, 1]
        outer.__exit__(None, None, None)
        assert policy.blacklist == []

    def test_outside_a_scope_a_slice_blacklists_nothing(self):
        chunk = [unitary_gate(0), unitary_gate(0)]
        FencedGreedyPolicy(blacklist=slice(None)).apply(chunk)
        assert len(chunk) == 1

    def test_a_full_blacklist_leaves_every_gate_in_place(self):
        policy = FencedGreedyPolicy(blacklist=slice(None))
        gates = [unitary_gate(0), unitary_gate(0, 1), unitary_gate(1)]
        chunk = list(gates)
        with policy.setup_for_circuit(empty_circuit(2)):
            policy.apply(chunk)
        assert all(a is b for a, b in zip(chunk, gates)) and len(chunk) == 3


@given(plan=random_chunks(), limit=st.integers(0, 5), blacklist=st.lists(st.integers(0, 4), max_size=3, unique=True),
       priority=st.sampled_from(["adding_cost", "small_groups"]))
def test_no_group_crosses_the_fence_and_the_unitary_is_kept(plan, limit, blacklist, priority):
    chunk = plan.build()
    items = list(chunk.gates)
    policy = FencedGreedyPolicy(qbit_limit=limit, priority=priority, blacklist=blacklist)
    policy.apply(items)
    chunk.assert_same_operator(items)
    for group in groups_of(items):
        assert len(group.qbits) <= limit and not set(group.qbits) & set(blacklist)
