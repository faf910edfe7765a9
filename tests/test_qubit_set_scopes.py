"""The per-circuit scopes of the policies with a qubit-set option (fenced, phase, guarded), used out of order:
a scope is entered at most once at a time, a wrong entry or exit changes nothing, and a scope takes part in
garbage collection. Python's own slicing of range(n) is the reference for resolving a slice."""
import gc
import weakref

import numpy as np
import pytest

from vantle.core import Circuit
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

X = np.array([[0, 1], [1, 0]], dtype=complex)

# (policy built with a qubit-set option, the attribute holding it, the option value given)
POLICIES = [
    (lambda option: FencedGreedyPolicy(blacklist=option), "blacklist"),
    (lambda option: PhasePolicy(remote_qbits=option), "remote_qbits"),
    (lambda option: GuardedPolicy(option), "control_only_qbits"),
]
OPTIONS = [[1, 2], slice(1, None)]


def circuit_of(nbqbits):
    return Circuit(gateDic={}, ops=[], nbqbits=nbqbits)


def plain_chunk():
    return [Gate(X, [0]), Gate(X, [0])]


@pytest.fixture(params=[(make, field, option) for make, field in POLICIES for option in OPTIONS],
                ids=[f"{field}-{type(option).__name__}" for _, field in POLICIES for option in OPTIONS])
def new_policy(request):
    """Makes the policy and names its field; the test holds the only reference, so that it can drop it."""
    make, field, option = request.param
    return lambda: (make(option), field)


class Marker:
    pass


class TestOutOfOrder:
    def test_leaving_a_scope_never_entered_fails_and_changes_nothing(self, new_policy):
        policy, field = new_policy()
        before = getattr(policy, field)
        scope = policy.setup_for_circuit(circuit_of(4))
        with pytest.raises(RuntimeError, match="not entered"):
            scope.__exit__(None, None, None)
        assert getattr(policy, field) is before
        # The policy still works, and so does the scope.
        policy.apply(plain_chunk())
        with scope:
            policy.apply(plain_chunk())
        assert getattr(policy, field) == before

    def test_entering_an_entered_scope_fails_and_the_exit_restores_the_first_entry(self, new_policy):
        policy, field = new_policy()
        before = list(getattr(policy, field)) if getattr(policy, field) is not None else None
        scope = policy.setup_for_circuit(circuit_of(4))
        scope.__enter__()
        inside = getattr(policy, field)
        with pytest.raises(RuntimeError, match="already entered"):
            scope.__enter__()
        assert getattr(policy, field) is inside
        scope.__exit__(None, None, None)
        assert getattr(policy, field) == before
        with pytest.raises(RuntimeError, match="not entered"):
            scope.__exit__(None, None, None)
        assert getattr(policy, field) == before

    def test_a_scope_can_be_entered_again_after_leaving(self, new_policy):
        policy, field = new_policy()
        scope = policy.setup_for_circuit(circuit_of(3))
        seen = []
        for _ in range(2):
            with scope:
                seen.append(list(getattr(policy, field)))
        assert seen == [[1, 2], [1, 2]]

    def test_a_scope_kept_on_its_own_policy_is_freed(self, new_policy):
        policy, _ = new_policy()
        policy.scope = policy.setup_for_circuit(circuit_of(3))
        policy.marker = Marker()
        freed = weakref.ref(policy.marker)
        del policy
        gc.collect()
        assert freed() is None

    def test_an_entered_scope_in_a_cycle_is_freed(self, new_policy):
        policy, _ = new_policy()
        scope = policy.setup_for_circuit(circuit_of(3))
        scope.__enter__()
        policy.cycle = [scope, policy]
        policy.marker = Marker()
        freed = weakref.ref(policy.marker)
        del policy, scope
        gc.collect()
        assert freed() is None


class EnteringCopy(list):
    """A qubit list whose `copy`, the scope's saving copy, first enters `scope` (once)."""

    scope = None

    def copy(self):
        scope, self.scope = self.scope, None
        if scope is not None:
            scope.__enter__()
        return list(self)


@pytest.mark.parametrize("make, field", POLICIES, ids=[field for _, field in POLICIES])
def test_a_scope_entered_from_inside_its_own_saving_copy(make, field):
    """The entry made inside the copy stands; the one that called the copy fails and changes nothing."""
    listed = EnteringCopy([1, 2])
    policy = make(listed)
    scope = policy.setup_for_circuit(circuit_of(4))
    listed.scope = scope
    with pytest.raises(RuntimeError, match="already entered"):
        scope.__enter__()
    assert getattr(policy, field) is listed
    scope.__exit__(None, None, None)
    assert getattr(policy, field) == [1, 2] and type(getattr(policy, field)) is list
    with scope:
        assert getattr(policy, field) == [1, 2]
    with pytest.raises(RuntimeError, match="not entered"):
        scope.__exit__(None, None, None)


@pytest.mark.parametrize("n", range(5))
def test_slices_resolve_as_python_slices_range(n):
    bounds = [None, *range(-n - 2, n + 3)]
    for step in (None, 1, 2, -1, -2, -3):
        for start in bounds:
            for stop in bounds:
                policy = FencedGreedyPolicy(blacklist=slice(start, stop, step))
                with policy.setup_for_circuit(circuit_of(n)):
                    assert policy.blacklist == list(range(n))[start:stop:step], (start, stop, step)
