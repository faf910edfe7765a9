"""The walkers' steps, and host circuits walked end to end keeping their unitary."""
import importlib

import numpy as np
import pytest
from hypothesis import given

from chunks import AsksForAllForms
from recording import Recorder, recorders
from reference import X, CircuitMaker, circuit_unitary, definition_matrix, host_circuits
from vantle.comm.datamodel.ttypes import OpType
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.gate import Gate, GateBuilderException
from vantle.meldix.strategies.strategy import Strategy

WALKERS = [SinglePassWalker, GrowingWalker]


@pytest.fixture
def log():
    return []


def gate_circuit(count, bad_at=None):
    """`count` operations on qubits 0, 1, 2, ... (one qubit each), the one at `bad_at` a measurement."""
    maker = CircuitMaker(max(count, 1))
    maker.define("X", X)
    for position in range(count):
        if position == bad_at:
            maker.op(OpType.MEASURE, [position])
        else:
            maker.gate("X", [position])
    return maker.circuit


class TestSinglePassWalker:
    def test_one_step_converts_every_operation_in_order(self):
        circuit = gate_circuit(3)
        walker = SinglePassWalker(circuit, [])
        initial = walker.new_circuit
        assert walker._step_done is False
        chunk = next(walker)
        assert chunk is walker.new_circuit and chunk is not initial and initial == []
        assert [gate.qbits for gate in chunk] == [[0], [1], [2]] and all(type(g) is Gate for g in chunk)
        assert walker._step_done is True
        with pytest.raises(StopIteration):
            next(walker)
        assert walker.new_circuit is chunk and len(chunk) == 3

    @pytest.mark.parametrize("count", [0, 3])
    def test_every_policy_is_applied_once_to_the_whole_circuit(self, log, count):
        walker = SinglePassWalker(gate_circuit(count), recorders(log, "AB"))
        log.clear()
        walker.crawl()
        assert log == ["setup A", "enter A", "setup B", "enter B", "apply A", "apply B", "exit B None", "exit A None"]
        assert walker.strategies[0].chunks == [walker.new_circuit] and len(walker.new_circuit) == count

    @pytest.mark.parametrize("bad_at", [0, 1, 2])
    def test_an_operation_that_is_not_a_gate_fails_the_step_and_changes_nothing(self, log, bad_at):
        walker = SinglePassWalker(gate_circuit(3, bad_at=bad_at), recorders(log, "A"))
        initial = walker.new_circuit
        log.clear()
        with pytest.raises(GateBuilderException):
            walker.crawl()
        assert log == ["setup A", "enter A", "exit A GateBuilderException"]
        assert walker.new_circuit is initial and initial == [] and walker._step_done is False

    def test_reads_no_operation_before_its_step(self):
        class Unreadable:
            nbqbits = 1

            @property
            def ops(self):
                raise RuntimeError("read")

        walker = SinglePassWalker(Unreadable(), [])
        with pytest.raises(RuntimeError, match="read"):
            next(walker)

    def test_a_second_crawl_sets_up_and_leaves_again_without_applying(self, log):
        walker = SinglePassWalker(gate_circuit(2), recorders(log, "A"))
        walker.crawl()
        chunk = walker.new_circuit
        log.clear()
        walker.crawl()
        assert log == ["setup A", "enter A", "exit A None"] and walker.new_circuit is chunk and len(chunk) == 2

    def test_without_policies_a_non_gate_operation_still_fails(self):
        with pytest.raises(GateBuilderException):
            SinglePassWalker(gate_circuit(2, bad_at=1), []).crawl()


class TestGrowingWalker:
    def test_each_step_adds_the_next_gate_to_the_same_list(self):
        circuit = gate_circuit(3)
        walker = GrowingWalker(circuit, [])
        working = walker.new_circuit
        assert walker._current_index == 0
        for step in range(1, 4):
            chunk = next(walker)
            assert chunk is working and walker._current_index == step and len(chunk) == step
            assert chunk[-1].qbits is circuit.ops[step - 1].qbits
        with pytest.raises(StopIteration):
            next(walker)
        assert walker._current_index == 3 and walker.new_circuit is working

    def test_an_empty_circuit_takes_no_step(self, log):
        walker = GrowingWalker(gate_circuit(0), recorders(log, "A"))
        log.clear()
        walker.crawl()
        assert log == ["setup A", "enter A", "exit A None"] and walker.new_circuit == []

    def test_every_policy_is_applied_at_every_step(self, log):
        walker = GrowingWalker(gate_circuit(2), recorders(log, "AB"))
        sizes = []
        walker.strategies.append(type("Sizes", (Strategy,), {"apply": lambda self, chunk: sizes.append(len(chunk))})())
        log.clear()
        walker.crawl()
        assert log == ["setup A", "enter A", "setup B", "enter B", "apply A", "apply B", "apply A", "apply B",
                       "exit B None", "exit A None"]
        assert sizes == [1, 2]

    @pytest.mark.parametrize("bad_at", [0, 1, 2])
    def test_an_operation_that_is_not_a_gate_fails_its_step_only(self, log, bad_at):
        walker = GrowingWalker(gate_circuit(3, bad_at=bad_at), [Recorder("A", log)])
        working = walker.new_circuit
        log.clear()
        with pytest.raises(GateBuilderException):
            walker.crawl()
        assert log.count("apply A") == bad_at and log[-1] == "exit A GateBuilderException"
        assert walker._current_index == bad_at and walker.new_circuit is working and len(working) == bad_at

    def test_the_length_is_read_anew_at_each_step(self):
        circuit = gate_circuit(1)

        class Grows(Strategy):
            def apply(self, chunk):
                if len(circuit.ops) < 3:
                    circuit.ops.append(circuit.ops[0])

        walker = GrowingWalker(circuit, [Grows()])
        walker.crawl()
        assert walker._current_index == 3 and len(walker.new_circuit) == 3


class TestPythonSubclasses:
    @pytest.mark.parametrize("walker", WALKERS)
    def test_a_replaced_step_is_the_one_crawl_takes(self, log, walker):
        class Counted(walker):
            def __init__(self, circuit, strategies):
                super().__init__(circuit, strategies)
                self.steps = 0

            def __next__(self):
                self.steps += 1
                log.append(f"step {self.steps}")
                return super().__next__()

        crawler = Counted(gate_circuit(2), [Recorder("A", log)])
        log.clear()
        crawler.crawl()
        applies = 1 if walker is SinglePassWalker else 2
        steps = [entry for k in range(1, applies + 1) for entry in (f"step {k}", "apply A")]
        assert log == ["setup A", "enter A"] + steps + [f"step {applies + 1}", "exit A None"]

    @pytest.mark.parametrize("walker", WALKERS)
    def test_a_replaced_gate_builder_is_used(self, walker):
        circuit = gate_circuit(2)
        crawler = walker(circuit, [])

        class Tagging:
            def create_gate(self, op):
                return ("tagged", op)

        crawler.gate_builder = Tagging()
        chunk = next(crawler)
        assert chunk[0] == ("tagged", circuit.ops[0])

    @pytest.mark.parametrize("walker", WALKERS)
    def test_constructor_keywords_and_class_layout(self, walker):
        circuit = gate_circuit(1)
        crawler = walker(strategies=[], circuit=circuit)
        assert isinstance(crawler, Crawler) and iter(crawler) is crawler and crawler.circuit is circuit


class TestModules:
    def test_names_bound_at_load_and_the_namespace(self):
        single = importlib.import_module("vantle.meldix.crawlers.single_pass_walker")
        growing = importlib.import_module("vantle.meldix.crawlers.growing_walker")
        crawlers = importlib.import_module("vantle.meldix.crawlers")
        assert single.ops_iterate is importlib.import_module("vantle.core.circuit_iterator").ops_iterate
        assert single.Crawler is Crawler and growing.Crawler is Crawler
        assert crawlers.__all__ == ["SinglePassWalker"] and crawlers.SinglePassWalker is single.SinglePassWalker

    def test_documentation(self):
        single = importlib.import_module("vantle.meldix.crawlers.single_pass_walker")
        growing = importlib.import_module("vantle.meldix.crawlers.growing_walker")
        assert single.__doc__ == ("Most simple implementation of the Crawler possible: only one iteration, "
                                  "the whole circuit at once.")
        assert SinglePassWalker.__doc__ == "Crawls the whole circuit in one single step, each strategy is only applied once."
        assert "Only one step: returns the whole circuit." in SinglePassWalker.__next__.__doc__
        assert growing.__doc__ == ("Simple Crawler implementation, adding a gate at each step, and yielding all gates "
                                   "up to this one\nfor this step.")
        assert GrowingWalker.__doc__ == ("Crawls the circuit linearly, considering increasingly big circuit chunks.\n"
                                         "Does not work with non-inlined circuits")


@pytest.mark.parametrize("walker", WALKERS)
@pytest.mark.parametrize("policies", [(), (AsksForAllForms,)], ids=["plain", "ctrl+diag"])
@given(circuit=host_circuits(max_qubits=5, max_ops=8))
def test_a_walked_circuit_keeps_every_unitary(walker, policies, circuit):
    crawler = walker(circuit, [policy() for policy in policies])
    crawler.crawl()
    rebuilt = crawler.get_circuit()
    assert rebuilt.nbqbits == circuit.nbqbits and len(rebuilt.ops) == len(circuit.ops)
    for before, after in zip(circuit.ops, rebuilt.ops):
        assert after.qbits == before.qbits
        np.testing.assert_allclose(definition_matrix(rebuilt.gateDic, after.gate),
                                   definition_matrix(circuit.gateDic, before.gate), atol=1e-12)
    np.testing.assert_allclose(circuit_unitary(rebuilt), circuit_unitary(circuit), atol=1e-10)
