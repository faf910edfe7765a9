"""Chunks of Gate objects, as the crawler hands them to the policies, their reference unitaries, and the
helpers the policy tests share (a list that records its edits, a gate that empties its chunk when read, a
policy that asks the crawler for every gate form).

Each gate's full unitary is built here from the matrix it was made with (diagonal and controlled stored forms
expanded independently of the plugin); a merged gate that a policy left in a chunk is read from its `data`,
which a merge always leaves as a full matrix.
"""
import numpy as np
from hypothesis import strategies as st

from reference import embed, random_phases, random_unitary
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.strategy import Strategy


def controlled(inner, nbctrls):
    """The identity on every state where a control qubit is 0, `inner` on the last block."""
    side = inner.shape[0] << nbctrls
    full = np.eye(side, dtype=complex)
    full[side - inner.shape[0]:, side - inner.shape[0]:] = inner
    return full


class Chunk:
    """A list of gates with the full unitary of each, by identity."""

    def __init__(self, nbqbits):
        self.nbqbits, self.gates, self.full = nbqbits, [], {}

    def add(self, gate, full):
        self.gates.append(gate)
        self.full[id(gate)] = np.asarray(full, dtype=complex)
        return gate

    def unitary_of(self, items):
        """The product of `items` applied in list order, on the whole register."""
        unitary = np.eye(2 ** self.nbqbits, dtype=complex)
        for item in items:
            unitary = embed(self.matrix_of(item), item.qbits, self.nbqbits) @ unitary
        return unitary

    def matrix_of(self, item):
        if id(item) in self.full:
            return self.full[id(item)]
        assert item.is_diagonal is False and item.ctrls == [], "a merge leaves a plain full matrix"
        return item.data

    def merged(self, items):
        """The items that no gate of the chunk is."""
        return [item for item in items if id(item) not in self.full]


def plain(chunk, qbits, rng, **kwargs):
    matrix = random_unitary(2 ** len(qbits), rng)
    return chunk.add(Gate(matrix, list(qbits), **kwargs), matrix)


@st.composite
def gate_chunks(draw, max_qubits=5, max_gates=12):
    """Random chunks of 1- to 3-qubit gates: plain, diagonal, controlled (one or two levels) and controlled
    diagonal stored forms, and now and then the same gate object twice."""
    nbqbits = draw(st.integers(1, max_qubits))
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    chunk = Chunk(nbqbits)
    for _ in range(draw(st.integers(0, max_gates))):
        if chunk.gates and draw(st.integers(0, 9)) == 0:
            again = chunk.gates[draw(st.integers(0, len(chunk.gates) - 1))]
            chunk.add(again, chunk.full[id(again)])
            continue
        arity = draw(st.integers(1, min(3, nbqbits)))
        qbits = list(draw(st.permutations(range(nbqbits)))[:arity])
        nbctrls = draw(st.integers(0, arity - 1))
        ctrls = [] if nbctrls == 0 else draw(st.sampled_from([[nbctrls], [1, nbctrls - 1]] if nbctrls > 1 else [[1]]))
        diagonal = draw(st.booleans())
        side = 2 ** (arity - nbctrls)
        if diagonal:
            vector = random_phases(side, rng)
            data, inner = vector, np.diag(vector)
        else:
            data = inner = random_unitary(side, rng)
        chunk.add(Gate(data, qbits, diagonal=diagonal, ctrls=ctrls), controlled(inner, nbctrls))
    return chunk


def product_on(qbits, chunk, applied):
    """The product of the gates `applied` (in the order they act) on the qubits `qbits`, in that order."""
    unitary = np.eye(2 ** len(qbits), dtype=complex)
    for gate in applied:
        unitary = embed(chunk.full[id(gate)], [qbits.index(q) for q in gate.qbits], len(qbits)) @ unitary
    return unitary


def applied(make_policy, chunk):
    """The chunk's gates once a new policy from `make_policy()` has rewritten them, checked to keep the chunk's
    unitary and to end as a sequence edited through its own operations ends: the same gates left, and merged
    gates alike, in the same order."""
    circuit = list(chunk.gates)
    make_policy().apply(circuit)
    np.testing.assert_allclose(chunk.unitary_of(circuit), chunk.unitary_of(chunk.gates), atol=1e-10)
    generic = RecordingList(chunk.gates)
    make_policy().apply(generic)
    assert len(generic) == len(circuit)
    for a, b in zip(generic, circuit):
        assert a is b or (type(a) is type(b) and a.qbits == b.qbits and np.array_equal(a.data, b.data))
    return circuit


class RecordingList(list):
    """A list that records the edits made to it."""

    def __init__(self, items):
        super().__init__(items)
        self.edits = []

    def __setitem__(self, key, value):
        self.edits.append(("set", key))
        super().__setitem__(key, value)

    def __delitem__(self, key):
        self.edits.append(("del", key))
        super().__delitem__(key)


class EmptiesTheChunk(Gate):
    """A gate whose matrix, when read, empties the chunk it sits in."""

    def __init__(self, data, qbits):
        super().__init__(data, qbits)
        self.chunk = None

    @property
    def matrix(self):
        if self.chunk is not None:
            self.chunk.clear()
        return self.get_matrix()

    @matrix.setter
    def matrix(self, value):
        Gate.matrix.__set__(self, value)


def emptying_chunk(layout, at, rng):
    """A chunk of gates on the qubit lists `layout`, the one at `at` an EmptiesTheChunk gate."""
    chunk = Chunk(1 + max(q for qbits in layout for q in qbits))
    gates = [plain(chunk, qbits, rng) for qbits in layout]
    identity = np.eye(2 ** len(layout[at]), dtype=complex)
    gates[at] = chunk.add(EmptiesTheChunk(identity, list(layout[at])), identity)
    return chunk, gates


class AsksForAllForms(Strategy):
    @staticmethod
    def requires_ctrl():
        return True

    @staticmethod
    def requires_diag():
        return True

    def apply(self, circuit):
        pass
