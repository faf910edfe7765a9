"""Meldix at work: host circuits compiled through MeldixPlugin.compile, as the host framework calls it.

Three circuits (a 20-qubit quantum Fourier transform, a random circuit of 1- to 3-qubit gates, and a circuit of
diagonal and controlled gates) go through each named strategy and through a list of ready-made policies. For
each run the table shows the gates in and out, the compile time, and whether the compiled circuit's unitary
equals the input's (computed with numpy, for circuits of at most 10 qubits).
"""
import time

import numpy as np

from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType
from vantle.core import Batch, Circuit, Job
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

CHECKED_UP_TO = 10  # qubits: a 2^n x 2^n unitary per circuit is cheap up to there

H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)


def phase(angle):
    return np.diag([1, np.exp(1j * angle)])


class Maker:
    """Builds a host circuit definition by definition, the way a host program does."""

    def __init__(self, nbqbits):
        self.circuit = Circuit(gateDic={}, ops=[], nbqbits=nbqbits)

    def define(self, name, matrix, subgate=None, nbctrls=None):
        if name not in self.circuit.gateDic:
            self.circuit.gateDic[name] = GateDefinition(
                name=name, matrix=np_to_circ(matrix), arity=int(np.log2(len(matrix))), subgate=subgate,
                nbctrls=nbctrls, is_ctrl=nbctrls is not None)
        return name

    def controlled(self, name, subgate, nbctrls=1):
        inner = definition_matrix(self.circuit.gateDic, subgate)
        return self.define(name, ctrl(inner, nb_controls=nbctrls), subgate=subgate, nbctrls=nbctrls)

    def gate(self, name, *qbits):
        self.circuit.ops.append(Op(gate=name, qbits=list(qbits), type=OpType.GATETYPE))


def qft(nbqbits):
    maker = Maker(nbqbits)
    maker.define("H", H)
    for target in range(nbqbits):
        maker.gate("H", target)
        for k, control in enumerate(range(target + 1, nbqbits), start=2):
            name = maker.controlled(f"CP{k}", maker.define(f"P{k}", phase(2 * np.pi / 2 ** k)))
            maker.gate(name, control, target)
    return maker.circuit


def random_circuit(nbqbits, nbgates, seed):
    rng = np.random.default_rng(seed)
    maker = Maker(nbqbits)
    for index in range(nbgates):
        arity = int(rng.integers(1, 4))
        z = rng.normal(size=(2 ** arity,) * 2) + 1j * rng.normal(size=(2 ** arity,) * 2)
        maker.define(f"U{index}", np.linalg.qr(z)[0])
        maker.gate(f"U{index}", *rng.choice(nbqbits, size=arity, replace=False).tolist())
    return maker.circuit


def diagonal_and_controlled(nbqbits, layers):
    maker = Maker(nbqbits)
    maker.define("H", H)
    maker.define("T", phase(np.pi / 4))
    maker.define("S", phase(np.pi / 2))
    maker.define("X", X)
    maker.define("ZZ", np.diag([1, -1, -1, 1]).astype(complex))
    cnot = maker.controlled("CNOT", "X")
    toffoli = maker.controlled("CCNOT", cnot)
    cs = maker.controlled("CS", "S")
    for layer in range(layers):
        for qubit in range(nbqbits):
            maker.gate("H" if layer % 2 == 0 else "T", qubit)
        for qubit in range(layer % 2, nbqbits - 1, 2):
            maker.gate(cnot, qubit, qubit + 1)
            maker.gate("ZZ", qubit, qubit + 1)
        maker.gate(toffoli, layer % nbqbits, (layer + 1) % nbqbits, (layer + 2) % nbqbits)
        maker.gate(cs, (layer + 3) % nbqbits, layer % nbqbits)
    return maker.circuit


def definition_matrix(gate_dic, name):
    """A definition's full matrix, rebuilt from its control chain when it has one."""
    definition = gate_dic[name]
    if definition.nbctrls:
        return ctrl(definition_matrix(gate_dic, definition.subgate), nb_controls=definition.nbctrls)
    return circ_to_np(definition.matrix)


def unitary(circuit):
    """The circuit's unitary, qubit 0 most significant, built one operation at a time."""
    n = circuit.nbqbits
    total = np.eye(2 ** n, dtype=complex)
    for op in circuit.ops:
        k = len(op.qbits)
        matrix = definition_matrix(circuit.gateDic, op.gate).reshape((2,) * (2 * k))
        tensor = np.tensordot(matrix, total.reshape((2,) * n + (-1,)), axes=(list(range(k, 2 * k)), op.qbits))
        total = np.moveaxis(tensor, list(range(k)), op.qbits).reshape(2 ** n, -1)
    return total


PLUGINS = [
    ('"eager" (default options)', lambda: MeldixPlugin("eager")),
    ('"naive", qbit_limit=3', lambda: MeldixPlugin("naive", qbit_limit=3)),
    ('"adjacent", nbqbits_target=2', lambda: MeldixPlugin("adjacent", nbqbits_target=2)),
    ("[Neighbour(2, 3), Greedy(4), Linear(4)]",
     lambda: MeldixPlugin(strategies=[NeighbourPolicy(nbqbits_target=2, qbit_limit=3), GreedyPolicy(qbit_limit=4),
                                      LinearPolicy(qbit_limit=4)])),
    ("[Phase(6), Guarded([]), Greedy(4)]",
     lambda: MeldixPlugin(strategies=[PhasePolicy(qbit_limit=6), GuardedPolicy([]), GreedyPolicy(qbit_limit=4)])),
    ("[Fenced(4, blacklist=qubit 0)]",
     lambda: MeldixPlugin(strategies=[FencedGreedyPolicy(qbit_limit=4, blacklist=slice(0, 1))])),
]


def main():
    circuits = [
        ("QFT", qft(20)),
        ("random 1-3 qubit gates", random_circuit(7, 200, seed=7)),
        ("diagonal + controlled", diagonal_and_controlled(6, 12)),
    ]
    print(f"{'circuit':<24}{'qubits':>6}  {'strategy':<40}{'gates in':>9}{'gates out':>10}{'time':>10}  same unitary")
    for label, circuit in circuits:
        expected = unitary(circuit) if circuit.nbqbits <= CHECKED_UP_TO else None
        for strategy, make_plugin in PLUGINS:
            plugin = make_plugin()
            batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
            start = time.perf_counter()
            compiled = plugin.compile(batch, None).jobs[0].circuit
            elapsed = time.perf_counter() - start
            if expected is None:
                same = "not checked"
            else:
                same = "yes" if np.allclose(unitary(compiled), expected, atol=1e-10) else "NO"
            print(f"{label:<24}{circuit.nbqbits:>6}  {strategy:<40}{len(circuit.ops):>9}{len(compiled.ops):>10}"
                  f"{elapsed * 1e3:>8.1f}ms  {same}")


if __name__ == "__main__":
    main()
