"""The guarded policy: controlled gates merged on their targets when their control lists are identical."""
import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import assert_same_unitary, chunk_unitary, controlled_gate, groups_of, kinds, random_chunks
from reference import circuit_unitary, empty_circuit, host_circuits, random_unitary
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase

RNG = np.random.default_rng(9)


class TestConstruction:
    def test_options(self):
        listed = [3]
        policy = GuardedPolicy(listed)
        assert policy.control_only_qbits is listed and policy.qbit_limit == 4
        assert policy._control_only_qbits_slice is None and isinstance(policy, GreedyPolicyBase)
        sliced = slice(2, None)
        policy = GuardedPolicy(control_only_qbits=sliced, qbit_limit=3)
        assert policy.control_only_qbits is None and policy._control_only_qbits_slice is sliced
        assert GuardedPolicy(None).control_only_qbits is None and GuardedPolicy([]).control_only_qbits == []

    @pytest.mark.parametrize("call", [lambda: GuardedPolicy(), lambda: GuardedPolicy([], priority="adding_cost")])
    def test_the_list_is_required_and_there_is_no_priority(self, call):
        with pytest.raises(TypeError):
            call()

    def test_capabilities_are_class_level(self):
        assert GuardedPolicy.requires_ctrl() is True and GuardedPolicy.requires_diag() is False


class TestMerging:
    def test_gates_without_controls_are_left_alone(self):
        gates = [Gate(random_unitary(2, RNG), [0]), Gate(random_unitary(4, RNG), [0, 1])]
        chunk = list(gates)
        GuardedPolicy([]).apply(chunk)
        assert all(a is b for a, b in zip(chunk, gates)) and len(chunk) == 2

    def test_same_control_different_targets_grow_one_group(self):
        first, second = controlled_gate([0, 1]), controlled_gate([0, 2])
        chunk = [first, second]
        before = chunk_unitary(chunk, [0, 1, 2])
        GuardedPolicy([]).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", [0, 1, 2])] and chunk[0].ctrls is first.ctrls
        assert_same_unitary(before, chunk, [0, 1, 2])

    def test_reordered_controls_never_merge(self):
        chunk = [controlled_gate([0, 1, 2], ctrls=[2]), controlled_gate([1, 0, 2], ctrls=[2])]
        GuardedPolicy([]).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", [0, 1, 2]), ("ControlGrouper", [1, 0, 2])]

    def test_control_only_qubits_may_control_but_not_be_targets(self):
        opener, follower, refused = controlled_gate([3, 1]), controlled_gate([3, 2]), controlled_gate([1, 3])
        chunk = [opener, follower, refused]
        GuardedPolicy([3]).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", [3, 1, 2]), ("Gate", [1, 3])] and chunk[1] is refused

    def test_a_control_owned_by_a_group_with_other_controls_opens_a_new_group(self):
        chunk = [controlled_gate([1, 0]), controlled_gate([0, 2])]
        GuardedPolicy([]).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", [1, 0]), ("ControlGrouper", [0, 2])]

    def test_the_limit_counts_controls(self):
        chunk = [controlled_gate([0, 1]), controlled_gate([0, 2]), controlled_gate([0, 3])]
        before = chunk_unitary(chunk, [0, 1, 2, 3])
        GuardedPolicy([], qbit_limit=3).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", [0, 1, 2]), ("ControlGrouper", [0, 3])]
        assert_same_unitary(before, chunk, [0, 1, 2, 3])

    def test_nested_control_counts_are_kept(self):
        chunk = [controlled_gate([0, 1, 2], ctrls=[1, 1]), controlled_gate([0, 1, 3], ctrls=[2])]
        GuardedPolicy([]).apply(chunk)
        assert len(chunk) == 1 and chunk[0].ctrls == [1, 1] and chunk[0].name == [None, None, None]

    def test_a_candidate_dropped_for_its_controls_frees_its_other_qubits(self):
        # The first group is dropped for the second gate (other controls) and loses qubit 0, so the third gate
        # finds no owner there and starts a group of its own. Were the first group to keep qubit 0, the third gate
        # would join it and move it past the second gate, which shares its target and does not commute with it.
        layout = [[0, 1], [2, 1], [0, 3]]
        chunk = [controlled_gate(qbits) for qbits in layout]
        before = chunk_unitary(chunk, [0, 1, 2, 3])
        GuardedPolicy([]).apply(chunk)
        assert kinds(chunk) == [("ControlGrouper", qbits) for qbits in layout]
        assert_same_unitary(before, chunk, [0, 1, 2, 3])


class TestScopes:
    def test_a_slice_resolves_per_circuit_and_leaves_none(self):
        policy = GuardedPolicy(slice(2, None))
        with policy.setup_for_circuit(empty_circuit(4)):
            assert policy.control_only_qbits == [2, 3]
        assert policy.control_only_qbits is None

    def test_a_list_is_copied_after_the_first_circuit(self):
        listed = [2]
        policy = GuardedPolicy(listed)
        with policy.setup_for_circuit(empty_circuit(3)):
            assert policy.control_only_qbits is listed and policy._grouper_init().control_only_qbits is listed
        assert policy.control_only_qbits == [2] and policy.control_only_qbits is not listed

    def test_scopes_nest(self):
        policy = GuardedPolicy(slice(0, 1))
        outer, inner = policy.setup_for_circuit(empty_circuit(3)), policy.setup_for_circuit(empty_circuit(2))
        outer.__enter__()
        inner.__enter__()
        inner.__exit__(None, None, None)
        assert policy.control_only_qbits == [0]
        outer.__exit__(None, None, None)
        assert policy.control_only_qbits is None

    @pytest.mark.parametrize("option, error", [((1, 2), AttributeError), (slice(None, None, 0), ValueError)])
    def test_an_unusable_option_fails_on_entry(self, option, error):
        policy = GuardedPolicy(option)
        with pytest.raises(error):
            policy.setup_for_circuit(empty_circuit(3)).__enter__()

    def test_without_a_list_the_first_targeted_gate_is_a_type_error(self):
        GuardedPolicy(None).apply([Gate(random_unitary(2, RNG), [0])])
        with pytest.raises(TypeError):
            GuardedPolicy(None).apply([controlled_gate([0, 1])])


@given(plan=random_chunks(), limit=st.integers(0, 5), control_only=st.lists(st.integers(0, 4), max_size=2, unique=True),
       then_greedy=st.booleans())
def test_guarded_policy_keeps_the_unitary(plan, limit, control_only, then_greedy):
    chunk = plan.build()
    items = list(chunk.gates)
    GuardedPolicy(control_only, qbit_limit=limit).apply(items)
    for group in groups_of(items):
        assert len(group.qbits) <= limit
        targets = group.qbits[group.nbctrls:]
        assert not set(targets) & set(control_only)
    if then_greedy:
        GreedyPolicy(qbit_limit=limit).apply(items)
    chunk.assert_same_operator(items)


def definition_chain(gate_dic, key):
    counts = []
    while gate_dic[key].nbctrls:
        counts.append(gate_dic[key].nbctrls)
        key = gate_dic[key].subgate
    return counts


@given(circuit=host_circuits(max_qubits=5, max_ops=12), limit=st.integers(2, 5))
def test_walked_circuits_keep_their_unitary_and_their_control_chains(circuit, limit):
    walker = SinglePassWalker(circuit, [GuardedPolicy([], qbit_limit=limit), GreedyPolicy(qbit_limit=limit)])
    walker.crawl()
    output = walker.get_circuit()
    np.testing.assert_allclose(circuit_unitary(output), circuit_unitary(circuit), atol=1e-10)
    guarded = SinglePassWalker(circuit, [GuardedPolicy([], qbit_limit=limit)])
    guarded.crawl()
    written = [gate for gate in guarded.new_circuit if gate.qbits]
    rebuilt = guarded.get_circuit()
    for gate, op in zip(written, rebuilt.ops):
        assert definition_chain(rebuilt.gateDic, op.gate) == list(gate.ctrls)
