"""The plugin's two paths give the same circuits. An exact MeldixPlugin whose policies are exact built-in ones
compiles on plain C++ records; a subclass of the plugin, or any Python replacement, makes it compile through
gate objects. Both must write the same operations, qubit lists, generated names, definitions and matrices, to
the bit, for every policy and list of policies, and fail the same way."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from reference import CircuitMaker, host_circuits, random_unitary
from vantle.comm.datamodel.ttypes import OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy


class ObjectsPlugin(MeldixPlugin):
    """The plugin as a subclass: always compiled through gate objects."""


# Policy lists, made afresh for each compile: a policy given a list keeps its own copy after a circuit.
CONFIGURATIONS = {
    "floor": lambda: dict(strategies=[]),
    "default": lambda: dict(),
    "eager small groups": lambda: dict(strategy="eager", qbit_limit=4, priority="small_groups"),
    "greedy limit 2": lambda: dict(strategies=[GreedyPolicy(2)]),
    "greedy float limit": lambda: dict(strategies=[GreedyPolicy(2.5)]),
    "greedy huge limit": lambda: dict(strategies=[GreedyPolicy(2 ** 80)]),
    "naive": lambda: dict(strategy="naive", qbit_limit=3),
    "adjacent": lambda: dict(strategy="adjacent", nbqbits_target=2),
    "fenced list": lambda: dict(strategies=[FencedGreedyPolicy(3, blacklist=[1, 2])]),
    "fenced slice": lambda: dict(strategies=[FencedGreedyPolicy(4, "small_groups", slice(-2, None))]),
    "phase": lambda: dict(strategies=[PhasePolicy(3)]),
    "phase remote": lambda: dict(strategies=[PhasePolicy(4, remote_qbits=[0, 1])]),
    "phase remote slice": lambda: dict(strategies=[PhasePolicy(4, slice(0, 2), "small_groups")]),
    "guarded": lambda: dict(strategies=[GuardedPolicy([], 4)]),
    "guarded control-only": lambda: dict(strategies=[GuardedPolicy(slice(0, 1), 3)]),
    "phase, guarded, greedy": lambda: dict(strategies=[PhasePolicy(4), GuardedPolicy([], 4), GreedyPolicy(3)]),
    "neighbour, greedy, linear": lambda: dict(
        strategies=[NeighbourPolicy(2, 3), GreedyPolicy(4), LinearPolicy(4)]),
    "same policy twice": lambda: (lambda p: dict(strategies=[p, p]))(FencedGreedyPolicy(3, blacklist=slice(0, 1))),
}


def snapshot(circuit):
    """Everything a compiled circuit holds, matrices as their bytes."""
    ops = [(op.gate, list(op.qbits), op.type) for op in circuit.ops]
    definitions = {
        key: (d.name, d.arity, d.subgate, d.nbctrls, d.is_ctrl, d.matrix.nRows, d.matrix.nCols,
              np.asarray(d.matrix.data).tobytes())
        for key, d in circuit.gateDic.items()
    }
    return ops, definitions, circuit.nbqbits


def both_paths(configuration, circuit):
    make = CONFIGURATIONS[configuration]
    return MeldixPlugin(**make()).compile_circuit(circuit), ObjectsPlugin(**make()).compile_circuit(circuit)


def random_circuit(nbqbits, count, rng):
    """Plain, diagonal, anonymous and controlled gates (nested twice), many sharing a definition."""
    maker = CircuitMaker(nbqbits)
    for i in range(8):
        for k in (1, 2, 3):
            maker.define(f"U{k}_{i}", random_unitary(2 ** k, rng))
        maker.define(f"D{i}", np.diag(np.exp(1j * rng.uniform(size=2))))
        maker.define(f"_a{i}", random_unitary(2, rng))
        maker.define_controlled(f"C{i}", f"U1_{i}", 1)
        maker.define_controlled(f"CD{i}", f"D{i}", 1)
        maker.define_controlled(f"CC{i}", f"C{i}", 1)
    kinds = [(1, "U1_"), (2, "U2_"), (3, "U3_"), (1, "D"), (1, "_a"), (2, "C"), (2, "CD"), (3, "CC")]
    for _ in range(count):
        arity, prefix = kinds[rng.integers(len(kinds))]
        maker.gate(f"{prefix}{rng.integers(8)}", [int(q) for q in rng.choice(nbqbits, arity, replace=False)])
    return maker.circuit


def qft(nbqbits):
    maker = CircuitMaker(nbqbits)
    maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    for target in range(nbqbits):
        maker.gate("H", [target])
        for control in range(target + 1, nbqbits):
            name = f"CP{control - target}"
            if name not in maker.circuit.gateDic:
                maker.define(f"P{control - target}", np.diag([1, np.exp(2j * np.pi / 2 ** (control - target + 1))]))
                maker.define_controlled(name, f"P{control - target}", 1)
            maker.gate(name, [control, target])
    return maker.circuit


@pytest.mark.parametrize("configuration", CONFIGURATIONS)
class TestSameCircuits:
    @settings(max_examples=25)
    @given(circuit=host_circuits(max_qubits=5, max_ops=14))
    def test_on_random_host_circuits(self, configuration, circuit):
        compiled, expected = both_paths(configuration, circuit)
        assert snapshot(compiled) == snapshot(expected)

    @pytest.mark.parametrize("seed", range(3))
    def test_on_larger_circuits_of_shared_definitions(self, configuration, seed):
        compiled, expected = both_paths(configuration, random_circuit(7, 150, np.random.default_rng(seed)))
        assert snapshot(compiled) == snapshot(expected)

    def test_on_a_quantum_fourier_transform(self, configuration):
        compiled, expected = both_paths(configuration, qft(6))
        assert snapshot(compiled) == snapshot(expected)


def cause_of(compile_circuit):
    with pytest.raises(PluginException) as raised:
        compile_circuit()
    return type(raised.value.__cause__), str(raised.value.__cause__)


class TestSameFailures:
    @pytest.mark.parametrize("make", [
        lambda: dict(strategies=[GreedyPolicy(3, "remote")]),
        lambda: dict(strategies=[PhasePolicy(3, priority="bogus")]),
        lambda: dict(strategies=[PhasePolicy(3, priority="remote")]),  # remote priority without remote qubits
        lambda: dict(strategies=[GuardedPolicy(None)]),
    ], ids=["greedy remote", "unknown", "remote without list", "control-only None"])
    def test_option_errors(self, make):
        circuit = random_circuit(5, 40, np.random.default_rng(3))
        assert cause_of(lambda: MeldixPlugin(**make()).compile_circuit(circuit)) == cause_of(
            lambda: ObjectsPlugin(**make()).compile_circuit(circuit))

    def test_a_definition_without_a_matrix(self):
        maker = CircuitMaker(2)
        maker.define("X", np.array([[0, 1], [1, 0]]))
        maker.circuit.gateDic["X"].matrix = None
        maker.gate("X", [0]).gate("X", [1])
        assert cause_of(lambda: MeldixPlugin().compile_circuit(maker.circuit)) == cause_of(
            lambda: ObjectsPlugin().compile_circuit(maker.circuit))

    def test_a_circuit_holding_a_measurement_comes_back_itself(self):
        circuit = random_circuit(4, 10, np.random.default_rng(4))
        circuit.ops.append(type(circuit.ops[0])(gate=None, qbits=[0], type=OpType.MEASURE))
        assert MeldixPlugin().compile_circuit(circuit) is circuit

    def test_an_interrupt_while_reading_is_not_retried_through_the_objects(self):
        maker = CircuitMaker(2)
        maker.define("X", np.array([[0, 1], [1, 0]]))
        maker.gate("X", [0]).gate("X", [0])

        class Interrupting(type(maker.circuit.ops[0])):
            interrupted = False

            @property
            def qbits(self):
                if not Interrupting.interrupted:
                    Interrupting.interrupted = True
                    raise KeyboardInterrupt
                return [0]

            @qbits.setter
            def qbits(self, value):
                pass

        maker.circuit.ops[0] = Interrupting(gate="X", qbits=[0], type=OpType.GATETYPE)
        with pytest.raises(KeyboardInterrupt):
            MeldixPlugin().compile_circuit(maker.circuit)

    def test_a_matrix_that_does_not_fit_its_qubits_found_once_merged(self):
        maker = CircuitMaker(3)
        maker.define("X", np.array([[0, 1], [1, 0]]))
        maker.define("W", np.eye(2))
        maker.gate("X", [0]).gate("W", [0, 1, 2])
        assert cause_of(lambda: MeldixPlugin().compile_circuit(maker.circuit)) == cause_of(
            lambda: ObjectsPlugin().compile_circuit(maker.circuit))


class TestReplacementsTakeTheObjects:
    def test_a_replaced_grouper_method_is_called(self, monkeypatch):
        calls = []
        original = BasicBundler.can_group

        def can_group(self, gate):
            calls.append(gate)
            return original(self, gate)

        monkeypatch.setattr(BasicBundler, "can_group", can_group)
        circuit = random_circuit(4, 20, np.random.default_rng(5))
        compiled = MeldixPlugin().compile_circuit(circuit)
        assert calls
        monkeypatch.undo()
        assert snapshot(compiled) == snapshot(MeldixPlugin().compile_circuit(circuit))

    def test_an_option_replaced_on_the_instance_is_read(self):
        class Limit:
            """An integer-like limit that counts its comparisons."""

            def __init__(self, value):
                self.value, self.compared = value, 0

            def __lt__(self, other):
                self.compared += 1
                return self.value < other

            def __gt__(self, other):
                self.compared += 1
                return self.value > other

        limit = Limit(3)
        policy = GreedyPolicy(limit)
        circuit = random_circuit(4, 20, np.random.default_rng(6))
        compiled = MeldixPlugin(strategies=[policy]).compile_circuit(circuit)
        assert limit.compared > 0
        assert snapshot(compiled) == snapshot(MeldixPlugin(strategies=[GreedyPolicy(3)]).compile_circuit(circuit))

    def test_a_policy_list_edited_between_circuits_is_read_again(self):
        plugin = MeldixPlugin(strategies=[])
        circuit = random_circuit(4, 20, np.random.default_rng(7))
        unmerged = plugin.compile_circuit(circuit)
        plugin.strategies.append(GreedyPolicy(3))
        merged = plugin.compile_circuit(circuit)
        assert len(merged.ops) < len(unmerged.ops) == len(circuit.ops)
