"""Gates and chunks of gates, as the crawler hands them to the policies: hand-made gates, random chunks with
the reference unitary of every gate, gates stored in the forms a policy asks for, and the containers and
policies that the policy tests share.

A gate's reference unitary is built here from the matrix it was made with; an item that is no gate of the
chunk (a merged group) is read from its stored fields as the README's matrix layout describes them, never
through the plugin's own expansion.
"""
import numpy as np
from hypothesis import strategies as st

from reference import controlled, embed, random_phases, random_unitary
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase
from vantle.meldix.strategies.grouper import GateGrouper
from vantle.meldix.strategies.strategy import Strategy

RNG = np.random.default_rng(2024)


# Hand-made gates, with random matrices unless given.

def unitary_gate(*qbits, name=None):
    return Gate(random_unitary(2 ** len(qbits), RNG), list(qbits), name=name)


def diagonal_gate(qbits, ctrls=None, name=None, vector=None):
    """A gate stored as its diagonal, on `qbits` with control levels `ctrls`; random phases unless given."""
    targets = len(qbits) - sum(ctrls or [])
    vector = random_phases(2 ** targets, RNG) if vector is None else np.asarray(vector, dtype=complex)
    return Gate(vector, list(qbits), name=name, diagonal=True, ctrls=ctrls)


def controlled_gate(qbits, ctrls=(1,), inner=None, **options):
    """A controlled gate on `qbits` (controls first) whose inner matrix acts on the remaining qubits."""
    if inner is None:
        inner = random_unitary(2 ** (len(qbits) - sum(ctrls)), RNG)
    return Gate(inner, list(qbits), ctrls=list(ctrls), **options)


def bundler_on(qbits, matrix=None, limit=4):
    """A bundler holding one plain gate on `qbits`."""
    bundler = BasicBundler(qbit_limit=limit)
    matrix = random_unitary(2 ** len(qbits), RNG) if matrix is None else matrix
    bundler.group(Gate(matrix, list(qbits)), True)
    return bundler


# Reading chunks.

def stored_unitary(item):
    """The full unitary of an item from its stored fields: `data` (the diagonal as a vector when the item is
    marked diagonal) on its targets, after `sum(ctrls)` control qubits."""
    inner = np.diag(item.data) if item.is_diagonal else item.data
    return controlled(inner, sum(item.ctrls))


def chunk_unitary(items, labels, matrix_of=stored_unitary):
    """The product of `items` applied in list order, on the register `labels` (the first is the most
    significant bit)."""
    position = {q: i for i, q in enumerate(labels)}
    total = np.eye(2 ** len(labels), dtype=complex)
    for item in items:
        total = embed(matrix_of(item), [position[q] for q in item.qbits], len(labels)) @ total
    return total


def assert_same_unitary(before, after, labels):
    np.testing.assert_allclose(chunk_unitary(after, labels), before, atol=1e-10)


def kinds(chunk):
    """Each entry's class and qubits, for comparing chunks."""
    return [(type(entry).__name__, list(entry.qbits)) for entry in chunk]


def groups_of(chunk):
    return [entry for entry in chunk if isinstance(entry, GateGrouper)]


def fields_of(gate):
    """What a gate holds, by identity and by value, to show that nothing changed it."""
    return ((gate.data, gate.qbits, gate.ctrls, gate.name),
            (np.array(gate.data, copy=True), list(gate.qbits), list(gate.ctrls), repr(gate.name)))


def assert_fields_kept(gate, fields):
    held, values = fields
    assert all(now is then for now, then in zip((gate.data, gate.qbits, gate.ctrls, gate.name), held))
    np.testing.assert_array_equal(gate.data, values[0])
    assert (list(gate.qbits), list(gate.ctrls), repr(gate.name)) == values[1:]


class Chunk:
    """A list of gates on a register of qubit labels, with the full unitary of each gate by identity."""

    def __init__(self, labels):
        self.labels = list(range(labels)) if isinstance(labels, int) else list(labels)
        self.gates, self.full, self.made_with = [], {}, {}

    @property
    def nbqbits(self):
        return len(self.labels)

    def add(self, gate, full):
        self.gates.append(gate)
        self.full[id(gate)] = np.asarray(full, dtype=complex)
        self.made_with.setdefault(id(gate), fields_of(gate))
        return gate

    def insert(self, position, gate, full):
        self.add(gate, full)
        self.gates.insert(position, self.gates.pop())
        return gate

    def matrix_of(self, item):
        return self.full[id(item)] if id(item) in self.full else stored_unitary(item)

    def unitary_of(self, items):
        """The product of `items` applied in list order, on the whole register."""
        return chunk_unitary(items, self.labels, self.matrix_of)

    def assert_gates_kept(self):
        """Every gate of the chunk still holds what it was made with."""
        for gate in self.gates:
            assert_fields_kept(gate, self.made_with[id(gate)])

    def assert_same_operator(self, items):
        """`items` stand for the chunk's unitary, and the chunk's gates are as they were made."""
        self.assert_gates_kept()
        np.testing.assert_allclose(self.unitary_of(items), self.unitary_of(self.gates), atol=1e-10)

    def merged(self, items):
        """The items that no gate of the chunk is."""
        return [item for item in items if id(item) not in self.full]


def plain(chunk, qbits, rng, **kwargs):
    matrix = random_unitary(2 ** len(qbits), rng)
    return chunk.add(Gate(matrix, list(qbits), **kwargs), matrix)


def product_on(qbits, chunk, applied):
    """The product of the gates `applied` (in the order they act) on the qubits `qbits`, in that order."""
    unitary = np.eye(2 ** len(qbits), dtype=complex)
    for gate in applied:
        unitary = embed(chunk.full[id(gate)], [qbits.index(q) for q in gate.qbits], len(qbits)) @ unitary
    return unitary


# Random chunks.

class GatePlan:
    """A gate to make: `inner` (a matrix, or a diagonal as a vector when `diagonal`) on the targets, after the
    control levels `levels` (controls first in `qbits`)."""

    def __init__(self, qbits, inner, levels, diagonal):
        self.qbits, self.inner, self.levels, self.diagonal = list(qbits), inner, list(levels), diagonal

    def full(self):
        return controlled(self.inner, sum(self.levels))

    def make(self, with_ctrl, with_diag):
        """The gate as the gate builder stores it for a crawl with these flags: with `with_ctrl` the inner
        matrix and the control levels, else the full matrix; with `with_diag` a diagonal matrix as its vector."""
        if with_ctrl and self.levels:
            stored, ctrls, diagonal = self.inner, self.levels, self.diagonal
        else:
            stored, ctrls, diagonal = self.full(), None, self.diagonal
            if diagonal:
                stored = np.diag(stored)
        if diagonal and not with_diag:
            stored = np.diag(stored)
        return Gate(np.array(stored, dtype=complex), list(self.qbits), diagonal=diagonal and with_diag, ctrls=ctrls)


class ChunkPlan:
    """A drawn chunk: gate plans, and positions of earlier plans whose gate object comes again. Gate objects
    are made by `build` in the test itself, so that hypothesis keeps none of them alive."""

    def __init__(self, labels, steps):
        self.labels, self.steps = list(labels), steps

    @property
    def nbqbits(self):
        return len(self.labels)

    def build(self, with_ctrl=True, with_diag=True):
        """A new Chunk of gates in the forms these crawl flags give; by default every stored form."""
        chunk, made = Chunk(self.labels), []
        for step in self.steps:
            if isinstance(step, int):
                gate = made[step]
                chunk.add(gate, chunk.full[id(gate)])
            else:
                gate = chunk.add(step.make(with_ctrl, with_diag), step.full())
            made.append(gate)
        return chunk

    def build_for(self, *policies):
        """The chunk in the forms that a crawler with these policies asks for."""
        return self.build(any(policy.requires_ctrl() for policy in policies),
                          any(policy.requires_diag() for policy in policies))


@st.composite
def control_levels(draw, nbctrls):
    """A split of `nbctrls` control qubits into nested levels: [2] or [1, 1] for two."""
    cuts = sorted(draw(st.sets(st.integers(1, nbctrls - 1), max_size=nbctrls - 1))) if nbctrls > 1 else []
    return [b - a for a, b in zip([0] + cuts, cuts + [nbctrls])]


@st.composite
def random_chunks(draw, max_qubits=5, max_gates=12, max_width=3, labels=None):
    """Random ChunkPlans of 1- to 3-qubit gates: plain or diagonal, without controls or with up to two control
    qubits in nested levels, and now and then the same gate object again. The register is `labels`, or 1 to
    `max_qubits` qubits numbered from 0."""
    labels = list(range(draw(st.integers(1, max_qubits)))) if labels is None else list(labels)
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    steps = []
    for _ in range(draw(st.integers(0, max_gates))):
        if steps and draw(st.integers(0, 9)) == 0:
            steps.append(draw(st.integers(0, len(steps) - 1)))
            continue
        arity = draw(st.integers(1, min(max_width, len(labels))))
        qbits = draw(st.permutations(labels))[:arity]
        nbctrls = draw(st.integers(0, arity - 1))
        levels = draw(control_levels(nbctrls)) if nbctrls else []
        diagonal = draw(st.booleans())
        side = 2 ** (arity - nbctrls)
        inner = random_phases(side, rng) if diagonal else random_unitary(side, rng)
        steps.append(GatePlan(qbits, inner, levels, diagonal))
    return ChunkPlan(labels, steps)


def applied(make_policy, chunk):
    """The chunk's gates once a new policy from `make_policy()` has rewritten them, checked to keep the chunk's
    unitary and its gates, to leave merged gates as plain full matrices, and to end as a sequence edited
    through its own operations ends: the same gates left, and merged gates alike, in the same order."""
    circuit = list(chunk.gates)
    make_policy().apply(circuit)
    for item in chunk.merged(circuit):
        assert item.is_diagonal is False and item.ctrls == [], "a merge leaves a plain full matrix"
    chunk.assert_same_operator(circuit)
    generic = RecordingList(chunk.gates)
    make_policy().apply(generic)
    assert len(generic) == len(circuit)
    for a, b in zip(generic, circuit):
        assert a is b or (type(a) is type(b) and a.qbits == b.qbits and np.array_equal(a.data, b.data))
    return circuit


# Containers, gates and policies that the policy tests share.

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


class InOrder(GreedyPolicyBase):
    """A Python policy on the greedy base: accepts everything and tries candidates in the order it receives them."""

    def _grouper_init(self):
        return BasicBundler(qbit_limit=self.qbit_limit)

    def _can_gate_be_merged(self, gate):
        return True

    def _get_owners_to_merge(self, circuit, owner_indices, gate):
        return self._get_owners_to_merge_until_limit(circuit, owner_indices, gate)


class AsksForAllForms(Strategy):
    """Asks for both gate forms and leaves the chunks alone."""

    @staticmethod
    def requires_ctrl():
        return True

    @staticmethod
    def requires_diag():
        return True

    def apply(self, circuit):
        pass
