"""Meldix at work: host circuits compiled through MeldixPlugin.compile, as the host framework calls it.

Three circuits (a 20-qubit quantum Fourier transform, a random circuit of 1- to 3-qubit gates, and a circuit of
diagonal and controlled gates) go through each named strategy and through lists of ready-made policies; a last
row shows a circuit with fewer qubits than the plugin's qbits_compilation_threshold, which comes back as it was.
Every compiled circuit is checked against its input, and both are run through the small numpy state-vector
simulator below, to show what fewer, larger gates save a simulator.

Columns:
  gates in, out    operations of the input and of the compiled circuit
  compile          median time of MeldixPlugin.compile over 5 runs, a new plugin each run
  sim in, sim out  time to simulate the input and the compiled circuit on a random state, reading the gate
                   matrices included: the median of 9 runs up to 10 qubits; at 20 qubits, where one run takes
                   about a second, the median of 3 runs for the input, which every row of the circuit divides
                   by, and a single run for each compiled circuit
  speed-up         sim in / sim out
  check            "same unitary": the compiled circuit's unitary equals the input's (up to 10 qubits);
                   "same state": wider, where a 2^n x 2^n unitary is out of reach, a random normalised state comes
                   out of both circuits the same; both to 1e-12 per entry, while rounding stays below 1e-15.
                   "passed through": the compiled circuit holds the input's very operations.

The demo exits with an error when a compiled circuit is not equivalent to its input. On the small circuits, the
simulator's fixed cost per gate (its numpy calls) outweighs a gate's arithmetic, so the speed-ups there follow
the number of gates rather than their size.
"""
import os
import statistics
import sys
import time

# The simulator's products are thin (2^k rows against a million columns) and bound by memory: BLAS threads only
# contend for it, and keep spinning into the compile times measured next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType  # noqa: E402
from vantle.core import Batch, Circuit, Job  # noqa: E402
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ  # noqa: E402
from vantle.meldix.plugin import MeldixPlugin  # noqa: E402
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy  # noqa: E402
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy  # noqa: E402
from vantle.meldix.strategies.guarded_policy import GuardedPolicy  # noqa: E402
from vantle.meldix.strategies.phase_policy import PhasePolicy  # noqa: E402

UNITARY_UP_TO = 10  # qubits: a 2^n x 2^n unitary per circuit is cheap up to there, a state vector beyond
TOLERANCE = 1e-12
COMPILE_RUNS = 5
SIM_RUNS = 9  # up to UNITARY_UP_TO qubits, a few milliseconds each
WIDE_SIM_RUNS = 3, 1  # beyond: for the input, which all its rows compare with, and for each compiled circuit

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


def simulate(circuit, state):
    """`state` after the circuit's gates: one axis of size 2 per qubit, qubit 0 first, then any further axes.

    A gate on k qubits brings their axes to the front, so that the state reads as 2^k rows, and multiplies them by
    its 2^k x 2^k matrix: the circuit's 2^n x 2^n matrix is never formed. The axes stay where each gate leaves
    them, which saves a second copy of the state per gate, and are put in order once at the end.
    """
    matrices = {}
    order = list(range(state.ndim))  # which qubit (or further axis) each axis of `state` holds
    for op in circuit.ops:
        matrix = matrices.get(op.gate)
        if matrix is None:
            matrix = matrices[op.gate] = definition_matrix(circuit.gateDic, op.gate)
        k = len(op.qbits)
        rows = np.moveaxis(state, [order.index(qbit) for qbit in op.qbits], range(k))
        state = (matrix @ rows.reshape(2 ** k, -1)).reshape(rows.shape)
        order = list(op.qbits) + [axis for axis in order if axis not in op.qbits]
    return np.transpose(state, np.argsort(order))


def unitary(circuit):
    """The circuit's unitary, qubit 0 most significant: the simulator run on every basis state at once."""
    dim = 2 ** circuit.nbqbits
    return simulate(circuit, np.eye(dim, dtype=complex).reshape((2,) * circuit.nbqbits + (dim,))).reshape(dim, dim)


def random_state(nbqbits, seed):
    rng = np.random.default_rng(seed)
    state = rng.normal(size=(2,) * nbqbits) + 1j * rng.normal(size=(2,) * nbqbits)
    return state / np.linalg.norm(state)


def median_time(runs, action):
    """The median duration of `action()` over `runs` calls, and what its last call returned."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = action()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def compile_timed(make_plugin, circuit):
    """The median time of MeldixPlugin.compile over COMPILE_RUNS runs, a new plugin each, and the compiled circuit."""
    times = []
    for _ in range(COMPILE_RUNS):
        plugin, batch = make_plugin(), Batch(jobs=[Job(circuit=circuit)], meta_data=None)
        start = time.perf_counter()
        compiled = plugin.compile(batch, None).jobs[0].circuit
        times.append(time.perf_counter() - start)
    return statistics.median(times), compiled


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
PASSED_THROUGH = ("eager, qbits_compilation_threshold=7", lambda: MeldixPlugin("eager", qbits_compilation_threshold=7))


def operations(circuit):
    return [(op.gate, list(op.qbits)) for op in circuit.ops]


class Reference:
    """What a compiled circuit is checked and timed against: the input's unitary, or its output state when the
    circuit is too wide for a unitary, and the input's simulation time."""

    def __init__(self, circuit):
        self.circuit = circuit
        self.narrow = circuit.nbqbits <= UNITARY_UP_TO
        self.runs_in, self.runs_out = (SIM_RUNS, SIM_RUNS) if self.narrow else WIDE_SIM_RUNS
        self.state = random_state(circuit.nbqbits, seed=circuit.nbqbits)
        self.sim_time, self.output = median_time(self.runs_in, lambda: simulate(circuit, self.state))
        self.unitary = unitary(circuit) if self.narrow else None

    def simulate(self, compiled):
        return median_time(self.runs_out, lambda: simulate(compiled, self.state))

    def check(self, compiled, output):
        """(equivalent, the words for the table)"""
        if compiled.nbqbits != self.circuit.nbqbits:
            same = False
        elif self.narrow:
            same = np.allclose(unitary(compiled), self.unitary, rtol=0, atol=TOLERANCE)
        else:
            same = np.allclose(output, self.output, rtol=0, atol=TOLERANCE)
        words = ("same unitary" if self.narrow else "same state") if same else "NOT EQUIVALENT"
        if operations(compiled) == operations(self.circuit):
            words += ", passed through"
        return same, words


def main():
    diagonal = diagonal_and_controlled(6, 12)
    cases = [
        ("QFT", qft(20), PLUGINS),
        ("random 1-3 qubit gates", random_circuit(7, 200, seed=7), PLUGINS),
        ("diagonal + controlled", diagonal, PLUGINS + [PASSED_THROUGH]),
    ]
    print(f"{'circuit':<24}{'qubits':>6}  {'strategy':<40}{'gates in':>9}{'out':>5}{'compile':>10}{'sim in':>10}"
          f"{'sim out':>10}{'speed-up':>9}  check", flush=True)
    failures = 0
    for label, circuit, plugins in cases:
        reference = Reference(circuit)
        for strategy, make_plugin in plugins:
            compile_time, compiled = compile_timed(make_plugin, circuit)
            sim_time, output = reference.simulate(compiled)
            same, words = reference.check(compiled, output)
            failures += not same
            print(f"{label:<24}{circuit.nbqbits:>6}  {strategy:<40}{len(circuit.ops):>9}{len(compiled.ops):>5}"
                  f"{compile_time * 1e3:>8.2f}ms{reference.sim_time * 1e3:>8.1f}ms{sim_time * 1e3:>8.1f}ms"
                  f"{reference.sim_time / sim_time:>8.1f}x  {words}", flush=True)
    if failures:
        sys.exit(f"{failures} compiled circuits are not equivalent to their input")


if __name__ == "__main__":
    main()
