"""Python code that changes the chunk while a policy rewrites it (here a gate's matrix getter): the policy loses
none of that change. It raises RuntimeError, as Python does for a container changed during iteration, and the
chunk stays exactly as that code left it."""
import numpy as np
import pytest

from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

X = np.array([[0, 1], [1, 0]], dtype=complex)
PHASES = np.array([1, 1j])


class Editing(Gate):
    """A gate whose matrix, read for the first time, runs `edit`."""

    edit = None

    def get_matrix(self, keep_diag=False, keep_ctrls=False):
        edit, self.edit = self.edit, None
        if edit:
            edit()
        return Gate.get_matrix(self, keep_diag, keep_ctrls)

    @property
    def matrix(self):
        return self.get_matrix()


# How each policy is given three gates that it merges into one group, reading the middle one's matrix.
KINDS = {
    "plain": lambda cls: cls(X, [0]),
    "diagonal": lambda cls: cls(PHASES, [0], diagonal=True),
    "controlled": lambda cls: cls(X, [1, 0], ctrls=[1]),
}
POLICIES = [
    (GreedyPolicy, "plain"),
    (lambda: FencedGreedyPolicy(blacklist=[5]), "plain"),
    (LinearPolicy, "plain"),
    (lambda: NeighbourPolicy(1), "plain"),
    (PhasePolicy, "diagonal"),
    (lambda: GuardedPolicy([]), "controlled"),
]
EDITS = {
    "append": lambda chunk, new: chunk.append(new),
    "replace": lambda chunk, new: chunk.__setitem__(2, new),
    "clear": lambda chunk, new: chunk.clear(),
}


@pytest.mark.parametrize("make_policy, kind", POLICIES,
                         ids=["greedy", "fenced", "linear", "neighbour", "phase", "guarded"])
@pytest.mark.parametrize("edit", EDITS)
def test_a_chunk_changed_during_the_pass_is_reported_and_kept(make_policy, kind, edit):
    make = KINDS[kind]
    first, editing, last, new = make(Gate), make(Editing), make(Gate), make(Gate)
    chunk = [first, editing, last]
    expected = list(chunk)
    EDITS[edit](expected, new)
    editing.edit = lambda: EDITS[edit](chunk, new)
    with pytest.raises(RuntimeError, match="changed by Python code"):
        make_policy().apply(chunk)
    assert len(chunk) == len(expected) and all(a is b for a, b in zip(chunk, expected))


@pytest.mark.parametrize("make_policy, kind", POLICIES,
                         ids=["greedy", "fenced", "linear", "neighbour", "phase", "guarded"])
def test_a_failure_after_a_change_keeps_the_change_and_chains_the_failure(make_policy, kind):
    make = KINDS[kind]
    chunk = [make(Gate), make(Editing), make(Gate)]
    new = make(Gate)

    def edit_then_fail():
        chunk.append(new)
        raise ValueError("the getter's own failure")

    chunk[1].edit = edit_then_fail
    with pytest.raises((RuntimeError, ValueError)) as raised:
        make_policy().apply(chunk)
    assert chunk[-1] is new and len(chunk) == 4
    # The list policies report the change, with the getter's failure as its context; the greedy ones never wrote.
    if isinstance(raised.value, RuntimeError):
        assert isinstance(raised.value.__context__, ValueError)


class EditingQubits(Gate):
    """A gate whose qubits, read for the first time, run `edit`."""

    edit = None

    @property
    def qbits(self):
        edit, self.edit = self.edit, None
        if edit:
            edit()
        return self._qbits

    @qbits.setter
    def qbits(self, value):
        self._qbits = value


@pytest.mark.parametrize("make_policy", [LinearPolicy, NeighbourPolicy, lambda: NeighbourPolicy(1)],
                         ids=["linear", "neighbour, no seed", "neighbour, seeds absorbing nothing"])
def test_a_list_pass_that_edits_nothing_still_reports_a_changed_chunk(make_policy):
    # Gates on separate qubits: nothing to merge, so the pass has no edit of its own to write back.
    first, reading, last, new = Gate(X, [0]), EditingQubits(X, [1]), Gate(X, [2]), Gate(X, [3])
    chunk = [first, reading, last]
    reading.edit = lambda: chunk.append(new)
    with pytest.raises(RuntimeError, match="changed by Python code"):
        make_policy().apply(chunk)
    assert len(chunk) == 4 and all(a is b for a, b in zip(chunk, [first, reading, last, new]))
