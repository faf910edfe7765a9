"""Reads a few host circuits into gate records and writes them back out as new host circuits."""
import numpy as np

from vantle.comm.datamodel.ttypes import GateDefinition, Op
from vantle.core import Circuit
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ
from vantle.meldix.gate import CircuitBuilder, GateBuilder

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


if __name__ == "__main__":
    main()
