"""Whole compilations through MeldixPlugin.compile, the host's entry point, on circuits of growing size.

Workloads (20 qubits each): the quantum Fourier transform; random circuits of 1- to 3-qubit gates at 10^3,
10^4 and 10^5 gates (10^6 with --large); layered random two-qubit circuits (each layer pairs up every qubit).
Gate definitions come from a pool of 64 per arity, shared by name as host programs share them.

Each workload is compiled with every named strategy and with an empty strategy list, the floor: reading the
circuit into gates and writing them back out with no merging at all.

Columns:
  in, out     gates of the input and of the compiled circuit
  time        best of a few runs (one for the largest), circuit building excluded
  per gate    time / gates in
  peak MiB    tracemalloc's peak over one separate run: Python objects and numpy arrays allocated during the
              compilation (the C++ library's own small vectors are not traced)
  x floor     time / the floor's time on the same workload

Usage: python bench/plugin.py [--large]   (after make setup)
"""
import argparse
import time
import tracemalloc

import numpy as np

from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType
from vantle.core import Batch, Circuit, Job
from vantle.core.circuit_builder.matrix_util import ctrl, np_to_circ
from vantle.meldix.plugin import MeldixPlugin

NBQBITS = 20
POOL = 64

STRATEGIES = [
    ("floor: []", lambda: MeldixPlugin(strategies=[])),
    ("eager", lambda: MeldixPlugin("eager")),
    ("naive qbit_limit=3", lambda: MeldixPlugin("naive", qbit_limit=3)),
    ("adjacent nbqbits_target=2", lambda: MeldixPlugin("adjacent", nbqbits_target=2)),
]


def random_unitary(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def definition(name, matrix, subgate=None, nbctrls=None):
    return GateDefinition(name=name, matrix=np_to_circ(matrix), arity=int(np.log2(len(matrix))), subgate=subgate,
                          nbctrls=nbctrls, is_ctrl=nbctrls is not None)


def pool(gate_dic, arity, rng):
    names = [f"U{arity}_{index}" for index in range(POOL)]
    for name in names:
        gate_dic[name] = definition(name, random_unitary(2 ** arity, rng))
    return names


def qft(nbqbits):
    gate_dic = {"H": definition("H", np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2))}
    ops = []
    for target in range(nbqbits):
        ops.append(Op(gate="H", qbits=[target], type=OpType.GATETYPE))
        for k, control in enumerate(range(target + 1, nbqbits), start=2):
            if f"CP{k}" not in gate_dic:
                angle = np.diag([1, np.exp(2j * np.pi / 2 ** k)])
                gate_dic[f"P{k}"] = definition(f"P{k}", angle)
                gate_dic[f"CP{k}"] = definition(f"CP{k}", ctrl(angle), subgate=f"P{k}", nbctrls=1)
            ops.append(Op(gate=f"CP{k}", qbits=[control, target], type=OpType.GATETYPE))
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def random_circuit(nbqbits, nbgates, seed=1):
    rng = np.random.default_rng(seed)
    gate_dic = {}
    names = {arity: pool(gate_dic, arity, rng) for arity in (1, 2, 3)}
    arities = rng.integers(1, 4, size=nbgates)
    choices = rng.integers(0, POOL, size=nbgates)
    qubits = np.argsort(rng.random((nbgates, nbqbits)), axis=1)[:, :3].tolist()  # distinct qubits per gate
    ops = [Op(gate=names[arity][choice], qbits=qubits[index][:arity], type=OpType.GATETYPE)
           for index, (arity, choice) in enumerate(zip(arities.tolist(), choices.tolist()))]
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def layered_circuit(nbqbits, layers, seed=2):
    rng = np.random.default_rng(seed)
    gate_dic = {}
    names = pool(gate_dic, 2, rng)
    ops = []
    for _ in range(layers):
        order = rng.permutation(nbqbits).tolist()
        for first, second in zip(order[::2], order[1::2]):
            ops.append(Op(gate=names[rng.integers(POOL)], qbits=[first, second], type=OpType.GATETYPE))
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def compile_once(make_plugin, circuit):
    plugin = make_plugin()
    batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
    start = time.perf_counter()
    result = plugin.compile(batch, None)
    return time.perf_counter() - start, result.jobs[0].circuit


def peak_memory(make_plugin, circuit):
    plugin = make_plugin()
    batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
    tracemalloc.start()
    try:
        plugin.compile(batch, None)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true", help="also the random circuit of 10^6 gates")
    args = parser.parse_args()

    sizes = [10 ** 3, 10 ** 4, 10 ** 5] + ([10 ** 6] if args.large else [])
    workloads = [(f"QFT {NBQBITS}", lambda: qft(NBQBITS))]
    workloads += [(f"random 1-3q {n:.0e}", lambda n=n: random_circuit(NBQBITS, n)) for n in sizes]
    workloads += [(f"layered 2q x{layers}", lambda layers=layers: layered_circuit(NBQBITS, layers))
                  for layers in (100, 1000)]

    print(f"{'workload':<22}{'strategy':<28}{'in':>9}{'out':>9}{'time':>11}{'per gate':>11}{'peak MiB':>10}"
          f"{'x floor':>9}")
    for label, make_circuit in workloads:
        circuit = make_circuit()
        repeats = max(1, min(5, 20000 // len(circuit.ops)))
        floor = None
        for strategy, make_plugin in STRATEGIES:
            runs = [compile_once(make_plugin, circuit) for _ in range(repeats)]
            best = min(seconds for seconds, _ in runs)
            compiled = runs[0][1]
            floor = best if floor is None else floor
            peak = peak_memory(make_plugin, circuit) / 2 ** 20
            print(f"{label:<22}{strategy:<28}{len(circuit.ops):>9}{len(compiled.ops):>9}{best * 1e3:>9.1f}ms"
                  f"{best / len(circuit.ops) * 1e6:>9.2f}us{peak:>10.1f}{best / floor:>9.2f}")


if __name__ == "__main__":
    main()
