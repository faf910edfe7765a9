"""The linear policy: runs of consecutive gates merged in circuit order, the chunk rewritten in place."""
import numpy as np
import pytest
from hypothesis import given, strategies as st

from chunks import (AsksForAllForms, Chunk, RecordingList, applied, emptying_chunk, plain, product_on,
                    random_chunks)
from reference import circuit_unitary, host_circuits
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import LinearPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.strategy import Strategy

RNG = np.random.default_rng(11)

# (qbit_limit, qubits of each gate, expected chunk): an entry of the expected chunk is the position of a gate
# left as it is, or (positions of the merged run, qubits of the merged gate).
EXAMPLES = {
    "empty chunk": (4, [], []),
    "one gate": (4, [[0]], [0]),
    "a gate sharing no qubit ends the run": (4, [[0, 1], [1, 2], [3]], [((0, 1), [0, 1, 2]), 2]),
    "the gate that ends a run starts the next": (
        3, [[0, 1], [1, 2], [2, 3], [3, 4]], [((0, 1), [0, 1, 2]), ((2, 3), [2, 3, 4])]),
    "a run of one gate leaves the gate itself": (4, [[0], [1], [1]], [0, ((1, 2), [1])]),
    "a gate wider than the limit stays in place": (
        4, [[0, 1], [1], [0, 1, 2, 3, 4], [4], [4, 5]], [((0, 1), [0, 1]), 2, ((3, 4), [4, 5])]),
    "a merged gate is not revisited": (4, [[0], [0], [1], [0]], [((0, 1), [0]), 2, 3]),
    "a run reaching the end ends the pass": (2, [[1], [0, 1], [1, 0]], [((0, 1, 2), [1, 0])]),
}


def example(layout):
    chunk = Chunk(6)
    return chunk, [plain(chunk, qbits, RNG) for qbits in layout]


def check_layout(circuit, chunk, gates, expected, limit):
    assert len(circuit) == len(expected)
    for item, entry in zip(circuit, expected):
        if isinstance(entry, int):
            assert item is gates[entry]
            continue
        run, qbits = entry
        assert type(item) is BasicBundler and item._limit == limit
        assert item.qbits == qbits and item.name is None
        np.testing.assert_allclose(item.data, product_on(qbits, chunk, [gates[i] for i in run]), atol=1e-12)


@pytest.mark.parametrize("container", [list, RecordingList])
@pytest.mark.parametrize("limit, layout, expected", EXAMPLES.values(), ids=EXAMPLES.keys())
def test_worked_examples(container, limit, layout, expected):
    chunk, gates = example(layout)
    circuit = container(gates)
    assert LinearPolicy(limit).apply(circuit) is None
    check_layout(circuit, chunk, gates, expected, limit)


def test_each_merged_run_is_one_assignment_and_one_removal_of_its_range():
    limit, layout, expected = EXAMPLES["a gate wider than the limit stays in place"]
    chunk, gates = example(layout)
    circuit = RecordingList(gates)
    LinearPolicy(limit).apply(circuit)
    assert circuit.edits == [("set", 0), ("del", slice(1, 2)), ("set", 2), ("del", slice(3, 4))]


def test_each_gate_is_tested_at_most_twice_through_the_bundler_class(monkeypatch):
    # A replacement made in Python on the bundler class is what the loop calls.
    seen = []
    original = BasicBundler.can_group

    def recording(self, gate):
        seen.append(gate)
        return original(self, gate)

    monkeypatch.setattr(BasicBundler, "can_group", recording)
    limit, layout, expected = EXAMPLES["a gate wider than the limit stays in place"]
    chunk, gates = example(layout)
    circuit = list(gates)
    LinearPolicy(limit).apply(circuit)
    a, b, wide, c, d = gates
    assert seen == [a, b, wide, wide, c, d]
    check_layout(circuit, chunk, gates, expected, limit)


class TestOptions:
    @pytest.mark.parametrize("args, kwargs, limit", [((), {}, 4), ((3,), {}, 3), ((), {"qbit_limit": 3}, 3),
                                                     ((None,), {}, None)])
    def test_qbit_limit_by_position_or_keyword(self, args, kwargs, limit):
        assert LinearPolicy(*args, **kwargs).qbit_limit == limit

    @pytest.mark.parametrize("args, kwargs", [((), {"qbit_limit": 3, "priority": "adding_cost"}),
                                              ((), {"priority": "adding_cost"}), ((3, 4), {})])
    def test_any_other_option_is_a_type_error(self, args, kwargs):
        with pytest.raises(TypeError):
            LinearPolicy(*args, **kwargs)

    def test_the_limit_is_read_when_each_run_starts(self):
        chunk, gates = example([[0], [0, 1], [1, 2]])
        policy = LinearPolicy(4)
        policy.qbit_limit = 2
        circuit = list(gates)
        policy.apply(circuit)
        check_layout(circuit, chunk, gates, [((0, 1), [0, 1]), 2], 2)

    def test_a_limit_given_by_a_subclass_attribute_yields_to_the_constructors_as_in_python(self):
        class Narrow(LinearPolicy):
            qbit_limit = 1

        # The constructor's assignment lands in the instance, which Python reads before the class constant.
        chunk, gates = example([[0], [0], [0, 1]])
        circuit = list(gates)
        policy = Narrow(4)
        assert policy.qbit_limit == 4
        policy.apply(circuit)
        check_layout(circuit, chunk, gates, [((0, 1, 2), [0, 1])], 4)
        # Without the instance's own value, the class constant is what Python reads.
        del policy.qbit_limit
        circuit = list(gates)
        policy.apply(circuit)
        check_layout(circuit, chunk, gates, [((0, 1), [0]), 2], 1)

    def test_it_is_a_strategy_that_asks_for_no_gate_forms(self):
        policy = LinearPolicy()
        assert isinstance(policy, Strategy)
        assert policy.requires_ctrl() is False and policy.requires_diag() is False
        with policy.setup_for_circuit(None):
            pass


class TestFailures:
    def test_a_failure_keeps_the_runs_before_and_leaves_the_failing_run_as_it_was(self):
        chunk = Chunk(3)
        a, b, c = (plain(chunk, [q], RNG) for q in (0, 0, 1))
        bad = Gate(np.eye(4), [1])  # a 2-qubit matrix on one qubit
        after = plain(chunk, [2], RNG)
        circuit = [a, b, c, bad, after]
        with pytest.raises(AssertionError, match="^Shape mismatch!$"):
            LinearPolicy().apply(circuit)
        assert len(circuit) == 4 and circuit[1:] == [c, bad, after]
        np.testing.assert_allclose(circuit[0].data, product_on([0], chunk, [a, b]), atol=1e-12)

    @pytest.mark.parametrize("items", [["x", 0], [0, None], [0, 1, 3.5], [0, 2, "x"]])
    def test_an_item_that_is_not_a_gate_is_a_type_error_and_changes_nothing(self, items):
        chunk = Chunk(3)
        gates = [plain(chunk, [0], RNG), plain(chunk, [0], RNG), plain(chunk, [1], RNG)]
        circuit = [gates[item] if isinstance(item, int) else item for item in items]
        before = list(circuit)
        with pytest.raises(TypeError):
            LinearPolicy().apply(circuit)
        assert all(x is y for x, y in zip(circuit, before)) and len(circuit) == len(before)

    @pytest.mark.parametrize("make", [lambda: None, lambda: 3, lambda: (Gate(np.eye(2), [0]), Gate(np.eye(2), [0]))])
    def test_a_chunk_that_cannot_be_edited_is_a_type_error(self, make):
        with pytest.raises(TypeError):
            LinearPolicy().apply(make())

    def test_a_policy_whose_init_never_ran_is_a_type_error(self):
        class Bare(LinearPolicy):
            def __init__(self):
                pass

        with pytest.raises(TypeError):
            Bare().apply([Gate(np.eye(2), [0]), Gate(np.eye(2), [0])])


def test_a_chunk_emptied_while_merging_is_reported_and_stays_as_emptied():
    chunk, gates = emptying_chunk([[0], [0], [0]], 1, RNG)
    circuit = list(gates)
    gates[1].chunk = circuit
    with pytest.raises(RuntimeError, match="changed by Python code"):
        LinearPolicy().apply(circuit)
    assert circuit == []
    # A sequence edited through its own operations reports the shortened chunk as an ordinary error.
    gates[1].chunk = live = RecordingList(gates)
    with pytest.raises(IndexError):
        LinearPolicy().apply(live)


@given(plan=random_chunks(), limit=st.integers(1, 5))
def test_apply_keeps_the_chunk_unitary(plan, limit):
    chunk = plan.build()
    circuit = applied(lambda: LinearPolicy(limit), chunk)
    for item in chunk.merged(circuit):
        assert type(item) is BasicBundler and len(set(item.qbits)) <= limit
    # Gates left alone keep their order.
    remaining = iter(chunk.gates)
    assert all(any(item is gate for gate in remaining) for item in circuit if id(item) in chunk.full)


@given(circuit=host_circuits(max_qubits=5, max_ops=10), limit=st.integers(1, 4))
def test_a_walked_circuit_keeps_its_unitary(circuit, limit):
    walker = SinglePassWalker(circuit, [AsksForAllForms(), LinearPolicy(limit)])
    walker.crawl()
    np.testing.assert_allclose(circuit_unitary(walker.get_circuit()), circuit_unitary(circuit), atol=1e-10)
