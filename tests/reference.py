"""Independent numpy references, host circuits made by hand, and random host circuits for the tests.

The reference unitary of a circuit applies every operation's own host matrix to the identity by
tensor contraction, with qubit 0 as the most significant bit; nothing here uses the plugin.
"""
import numpy as np
from hypothesis import strategies as st

from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType
from vantle.core import Circuit
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ

X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)
S = np.diag([1, 1j])
I2 = np.eye(2, dtype=complex)


def random_unitary(dim, rng):
    z = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def random_phases(dim, rng):
    return np.exp(1j * rng.uniform(0, 2 * np.pi, size=dim))


def controlled(inner, nbctrls):
    """The full matrix of `inner` (a matrix, or a diagonal as a vector) under `nbctrls` control qubits: the
    identity on every state where a control qubit is 0, `inner` on the last block."""
    inner = np.diag(inner) if np.ndim(inner) == 1 else np.asarray(inner, dtype=complex)
    side = inner.shape[0] << nbctrls
    full = np.eye(side, dtype=complex)
    full[side - inner.shape[0]:, side - inner.shape[0]:] = inner
    return full


def embed(matrix, qbits, nbqbits):
    """The 2^n x 2^n matrix of a gate acting on `qbits` of `nbqbits` qubits."""
    return apply_gate(np.eye(2 ** nbqbits, dtype=complex), matrix, qbits, nbqbits)


def apply_gate(unitary, matrix, qbits, nbqbits):
    """matrix (on qbits) times unitary (a 2^n x m block of columns)."""
    k = len(qbits)
    columns = unitary.shape[1]
    tensor = unitary.reshape((2,) * nbqbits + (columns,))
    gate = np.asarray(matrix, dtype=complex).reshape((2,) * (2 * k))
    out = np.tensordot(gate, tensor, axes=(list(range(k, 2 * k)), list(qbits)))
    out = np.moveaxis(out, list(range(k)), list(qbits))
    return out.reshape(2 ** nbqbits, columns)


def definition_matrix(gate_dic, key):
    """A definition's full matrix, rebuilt from its control chain when it has one."""
    definition = gate_dic[key]
    if definition.nbctrls:
        return ctrl(definition_matrix(gate_dic, definition.subgate), nb_controls=definition.nbctrls)
    return circ_to_np(definition.matrix)


def circuit_unitary(circuit, nbqbits=None):
    nbqbits = circuit.nbqbits if nbqbits is None else nbqbits
    unitary = np.eye(2 ** nbqbits, dtype=complex)
    for op in circuit.ops:
        unitary = apply_gate(unitary, definition_matrix(circuit.gateDic, op.gate), op.qbits, nbqbits)
    return unitary


def empty_circuit(nbqbits):
    return Circuit(gateDic={}, ops=[], nbqbits=nbqbits)


class CircuitMaker:
    """Builds host circuits definition by definition, the way a host program would."""

    def __init__(self, nbqbits):
        self.circuit = empty_circuit(nbqbits)

    def define(self, name, matrix):
        matrix = np.asarray(matrix, dtype=complex)
        self.circuit.gateDic[name] = GateDefinition(
            name=name, matrix=np_to_circ(matrix), arity=int(np.log2(matrix.shape[0])), is_ctrl=False)
        return name

    def define_controlled(self, name, subgate, nbctrls):
        inner = definition_matrix(self.circuit.gateDic, subgate)
        full = ctrl(inner, nb_controls=nbctrls)
        self.circuit.gateDic[name] = GateDefinition(
            name=name, matrix=np_to_circ(full), arity=int(np.log2(full.shape[0])), subgate=subgate,
            nbctrls=nbctrls, is_ctrl=True)
        return name

    def gate(self, name, qbits):
        self.circuit.ops.append(Op(gate=name, qbits=list(qbits), type=OpType.GATETYPE))
        return self

    def op(self, optype, qbits=(), name=None):
        self.circuit.ops.append(Op(gate=name, qbits=list(qbits), type=optype))
        return self


@st.composite
def host_circuits(draw, max_qubits=5, max_ops=10, min_qubits=1):
    """Random host circuits of 1- to 3-qubit gates: plain and diagonal gates, controlled definitions
    nested up to two levels, named and anonymous definitions, some of them shared by several ops."""
    nbqbits = draw(st.integers(min_qubits, max_qubits))
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    maker = CircuitMaker(nbqbits)
    definitions = []  # (key, arity)
    counter = [0]

    def fresh(anonymous):
        counter[0] += 1
        return f"_g{counter[0]}" if anonymous else f"G{counter[0]}"

    for _ in range(draw(st.integers(0, max_ops))):
        reuse = definitions and draw(st.booleans())
        if reuse:
            key, arity = definitions[draw(st.integers(0, len(definitions) - 1))]
        else:
            kind = draw(st.sampled_from(["plain", "diagonal", "controlled"]))
            anonymous = draw(st.booleans())
            if kind == "controlled" and nbqbits >= 2:
                inner_arity = draw(st.integers(1, min(2, nbqbits - 1)))
                inner_diag = draw(st.booleans())
                inner = random_phases(2 ** inner_arity, rng) if inner_diag else None
                inner = np.diag(inner) if inner_diag else random_unitary(2 ** inner_arity, rng)
                key = maker.define(fresh(draw(st.booleans())), inner)
                arity = inner_arity
                for _level in range(draw(st.integers(1, 2))):
                    if arity >= nbqbits:
                        break
                    count = draw(st.integers(1, min(2, nbqbits - arity)))
                    key = maker.define_controlled(fresh(anonymous), key, count)
                    arity += count
            else:
                arity = draw(st.integers(1, min(3, nbqbits)))
                dim = 2 ** arity
                matrix = np.diag(random_phases(dim, rng)) if kind == "diagonal" else random_unitary(dim, rng)
                key = maker.define(fresh(anonymous), matrix)
            definitions.append((key, arity))
        qbits = draw(st.permutations(range(nbqbits)))[:arity]
        maker.gate(key, qbits)
    return maker.circuit
