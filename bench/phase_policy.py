"""Phase-heavy circuits through MeldixPlugin.compile: [PhasePolicy(), GreedyPolicy()] against [GreedyPolicy()].

Workloads (20 qubits): the quantum Fourier transform (Hadamards and controlled phases), and layers of random
controlled phases on random qubit pairs. For each policy list it prints the gates in and out, the compile time
(best of five) and the time of a state-vector simulation of the compiled circuit with a plain numpy simulator
(every gate applied as a dense matrix by tensor contraction; the input circuit's simulation is the first row).

Usage: python bench/phase_policy.py   (after make setup)
"""
import time

import numpy as np

from plugin import definition, qft
from vantle.comm.datamodel.ttypes import Op, OpType
from vantle.core import Batch, Circuit, Job
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

NBQBITS = 20

POLICY_LISTS = [
    ("[GreedyPolicy()]", lambda: [GreedyPolicy()]),
    ("[PhasePolicy(), GreedyPolicy()]", lambda: [PhasePolicy(), GreedyPolicy()]),
    ("[PhasePolicy(6), GreedyPolicy()]", lambda: [PhasePolicy(qbit_limit=6), GreedyPolicy()]),
]


def phase_layers(nbqbits, layers, seed=3):
    rng = np.random.default_rng(seed)
    gate_dic, ops = {}, []
    for layer in range(layers):
        order = rng.permutation(nbqbits).tolist()
        for index, (control, target) in enumerate(zip(order[::2], order[1::2])):
            name = f"P{layer}_{index}"
            angle = np.diag([1, np.exp(1j * rng.uniform(0, 2 * np.pi))])
            gate_dic[name] = definition(name, angle)
            gate_dic["C" + name] = definition("C" + name, ctrl(angle), subgate=name, nbctrls=1)
            ops.append(Op(gate="C" + name, qbits=[control, target], type=OpType.GATETYPE))
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def simulate(circuit):
    """Seconds to apply every gate of the circuit to a state vector, each as a dense matrix."""
    n = circuit.nbqbits
    state = np.zeros((2,) * n, dtype=complex)
    state[(0,) * n] = 1
    matrices = {name: circ_to_np(definition.matrix) for name, definition in circuit.gateDic.items()}
    start = time.perf_counter()
    for op in circuit.ops:
        k = len(op.qbits)
        gate = matrices[op.gate].reshape((2,) * (2 * k))
        state = np.tensordot(gate, state, axes=(list(range(k, 2 * k)), op.qbits))
        state = np.moveaxis(state, list(range(k)), op.qbits)
    return time.perf_counter() - start


def compile_with(policies, circuit):
    best, compiled = float("inf"), None
    for _ in range(5):
        plugin = MeldixPlugin(strategies=policies())
        start = time.perf_counter()
        result = plugin.compile(Batch(jobs=[Job(circuit=circuit)], meta_data=None), None)
        best = min(best, time.perf_counter() - start)
        compiled = result.jobs[0].circuit
    return best, compiled


def main():
    workloads = [(f"QFT {NBQBITS}", qft(NBQBITS)), ("phase layers x20", phase_layers(NBQBITS, 20)),
                 ("phase layers x200", phase_layers(NBQBITS, 200))]
    print(f"{'workload':<20}{'policies':<34}{'in':>7}{'out':>7}{'compile':>11}{'simulate':>11}")
    for label, circuit in workloads:
        print(f"{label:<20}{'(input, not compiled)':<34}{len(circuit.ops):>7}{len(circuit.ops):>7}{'':>11}"
              f"{simulate(circuit) * 1e3:>9.0f}ms", flush=True)
        for name, policies in POLICY_LISTS:
            seconds, compiled = compile_with(policies, circuit)
            print(f"{label:<20}{name:<34}{len(circuit.ops):>7}{len(compiled.ops):>7}{seconds * 1e3:>9.2f}ms"
                  f"{simulate(compiled) * 1e3:>9.0f}ms", flush=True)


if __name__ == "__main__":
    main()
