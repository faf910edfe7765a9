"""Reads a host circuit into gate records and writes it back out, then walks it with a crawler whose
one strategy merges neighbouring gates with BasicBundler, and checks that the unitary is unchanged."""
import numpy as np

from vantle.comm.datamodel.ttypes import GateDefinition, Op
from vantle.core import Circuit
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import CircuitBuilder, GateBuilder
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.strategy import Strategy

H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
T = np.diag([1, np.exp(1j * np.pi / 4)])


def definition(name, matrix, subgate=None, nbctrls=None):
    return GateDefinition(name=name, matrix=np_to_circ(matrix), arity=int(np.log2(len(matrix))),
                          subgate=subgate, nbctrls=nbctrls, is_ctrl=nbctrls is not None)


def sample_circuit():
    cx = ctrl(X, nb_controls=1)
    gate_dic = {
        "H": definition("H", H),
        "T": definition("T", T),
        "X": definition("X", X),
        "CNOT": definition("CNOT", cx, subgate="X", nbctrls=1),
        "_ccx": definition("_ccx", ctrl(cx, nb_controls=1), subgate="CNOT", nbctrls=1),
    }
    ops = [Op(gate="H", qbits=[0], type=0), Op(gate="T", qbits=[1], type=0),
           Op(gate="CNOT", qbits=[0, 1], type=0), Op(gate="_ccx", qbits=[2, 0, 1], type=0)]
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=3)


def describe(gate):
    form = "diagonal" if gate.is_diagonal else f"{gate.data.shape[0]}x{gate.data.shape[1]} matrix"
    return f"name={gate.name!r:<26} qbits={gate.qbits!s:<10} ctrls={gate.ctrls!s:<7} stored as {form}"


class MergeRuns(Strategy):
    """Folds each gate into the group before it while they share a qubit and stay within the limit."""

    def __init__(self, qbit_limit):
        self.qbit_limit = qbit_limit

    def apply(self, circuit):
        merged = []
        for gate in circuit:
            if merged and merged[-1].can_group(gate):
                merged[-1].group(gate, True)
                continue
            group = BasicBundler(qbit_limit=self.qbit_limit)
            group.group(gate, True)
            merged.append(group)
        circuit[:] = merged


def unitary(circuit):
    """The circuit's unitary, qubit 0 most significant, built one operation at a time."""
    n = circuit.nbqbits
    total = np.eye(2 ** n, dtype=complex)
    for op in circuit.ops:
        matrix = circ_to_np(circuit.gateDic[op.gate].matrix)
        k = len(op.qbits)
        tensor = total.reshape((2,) * n + (-1,))
        tensor = np.tensordot(matrix.reshape((2,) * (2 * k)), tensor, axes=(list(range(k, 2 * k)), op.qbits))
        total = np.moveaxis(tensor, list(range(k)), op.qbits).reshape(2 ** n, -1)
    return total


def main():
    circuit = sample_circuit()
    for flags in ({}, {"with_diag": True}, {"with_ctrl": True, "with_diag": True}):
        print(f"GateBuilder({', '.join(f'{k}=True' for k in flags) or 'defaults'}):")
        builder = GateBuilder(circuit, **flags)
        gates = [builder.create_gate(op) for op in circuit.ops]
        for gate in gates:
            print("   ", describe(gate))
        out = CircuitBuilder()
        for gate in gates:
            out.append_gate(gate)
        rebuilt = out.get_circuit()
        same = all(np.allclose(circ_to_np(rebuilt.gateDic[b.gate].matrix), circ_to_np(circuit.gateDic[a.gate].matrix))
                   for a, b in zip(circuit.ops, rebuilt.ops))
        print(f"    written back as {[op.gate for op in rebuilt.ops]} over {rebuilt.nbqbits} qubits;"
              f" every operation keeps its unitary: {same}")

    walker = SinglePassWalker(circuit, [MergeRuns(qbit_limit=3)])
    walker.crawl()
    merged = walker.get_circuit()
    print(f"SinglePassWalker with one merging strategy: {len(circuit.ops)} operations -> {len(merged.ops)}"
          f" ({[(op.gate, op.qbits) for op in merged.ops]});"
          f" same unitary: {np.allclose(unitary(merged), unitary(circuit))}")


if __name__ == "__main__":
    main()
