"""Shared checks for merging policies: random chunks of gate records and the unitary a chunk stands for."""
import numpy as np
from hypothesis import strategies as st

from reference import embed, random_phases, random_unitary
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.grouper import GateGrouper


def chunk_unitary(chunk, qubits):
    """The product of the chunk's gates in list order, each embedded on the register `qubits` (a list of
    labels; the first is the most significant bit)."""
    position = {q: i for i, q in enumerate(qubits)}
    total = np.eye(2 ** len(qubits), dtype=complex)
    for gate in chunk:
        total = embed(gate.matrix, [position[q] for q in gate.qbits], len(qubits)) @ total
    return total


def assert_same_unitary(before, after, qubits):
    np.testing.assert_allclose(chunk_unitary(after, qubits), before, atol=1e-10)


@st.composite
def gate_chunks(draw, labels=(0, 1, 2, 3, 4), max_gates=12, max_width=3):
    """Random chunks of plain, diagonal and controlled gate records on the given qubit labels (any integers)."""
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    chunk = []
    for _ in range(draw(st.integers(0, max_gates))):
        width = draw(st.integers(1, min(max_width, len(labels))))
        qbits = draw(st.permutations(labels))[:width]
        kind = draw(st.sampled_from(["plain", "diagonal", "controlled", "controlled diagonal"]))
        controls = draw(st.integers(1, width - 1)) if kind.startswith("controlled") and width > 1 else 0
        ctrls = draw(st.sampled_from([[controls], [1] * controls])) if controls else None
        inner = 2 ** (width - controls)
        if kind.endswith("diagonal"):
            chunk.append(Gate(random_phases(inner, rng), list(qbits), diagonal=True, ctrls=ctrls))
        else:
            chunk.append(Gate(random_unitary(inner, rng), list(qbits), ctrls=ctrls))
    return chunk


def groups_of(chunk):
    return [entry for entry in chunk if isinstance(entry, GateGrouper)]
