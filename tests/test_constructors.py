"""Constructors of the native classes, called from Python subclasses. A subclass's `__init__` that runs an
ancestor's `__init__` instead of its nearest native class's would build the ancestor's native part inside the
derived object; it is refused with a TypeError naming the `__init__` to call, and nothing is built."""
import numpy as np
import pytest

from reference import CircuitMaker
from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker
from vantle.meldix.gate import Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.greedy_policy import GreedyPolicy
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase
from vantle.meldix.strategies.grouper import GateGrouper
from vantle.meldix.strategies.guarded_policy import ControlGrouper, GuardedPolicy
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy

X = np.array([[0, 1], [1, 0]], dtype=complex)


def one_qubit_circuit():
    maker = CircuitMaker(1)
    maker.define("X", X)
    maker.gate("X", [0])
    return maker.circuit


# (native class the subclass derives from, ancestor whose __init__ it calls, that call's arguments, a use of the
# object that reaches the derived native part)
CASES = [
    (BasicBundler, Gate, (X, [0]), lambda obj: obj.can_group(Gate(X, [0]))),
    (BasicBundler, GateGrouper, (X, [0]), lambda obj: obj.can_group(Gate(X, [0]))),
    (DiagonalGrouper, BasicBundler, (3,), lambda obj: obj.can_group(Gate(np.ones(2), [0], diagonal=True))),
    (_PartialBasicBundler, BasicBundler, (3,), lambda obj: obj.can_group(Gate(X, [0]))),
    (ControlGrouper, BasicBundler, (3,), lambda obj: obj.can_group(Gate(X, [0, 1], ctrls=[1]))),
    (AdjacentGrouper, BasicBundler, (3,), lambda obj: obj.has_remaining_fusing_qbits()),
    (GreedyPolicy, GreedyPolicyBase, (3,), lambda obj: obj.apply([Gate(X, [0]), Gate(X, [0])])),
    (FencedGreedyPolicy, GreedyPolicy, (3, "adding_cost"), lambda obj: obj.apply([Gate(X, [0]), Gate(X, [0])])),
    (FencedGreedyPolicy, GreedyPolicyBase, (3,), lambda obj: obj.apply([Gate(X, [0]), Gate(X, [0])])),
    (PhasePolicy, GreedyPolicyBase, (3,), lambda obj: obj.apply([Gate(X, [0])])),
    (GuardedPolicy, GreedyPolicyBase, (3,), lambda obj: obj.apply([Gate(X, [0])])),
    (SinglePassWalker, Crawler, (one_qubit_circuit(), []), lambda obj: obj.crawl()),
    (GrowingWalker, Crawler, (one_qubit_circuit(), []), lambda obj: obj.crawl()),
]


@pytest.mark.filterwarnings("ignore:nanobind. attempted to access an uninitialized instance")
@pytest.mark.parametrize("native, ancestor, args, use", CASES,
                         ids=[f"{n.__name__}-{a.__name__}" for n, a, _, _ in CASES])
def test_an_ancestor_init_is_refused_and_builds_nothing(native, ancestor, args, use):
    class Derived(native):
        def __init__(self):
            ancestor.__init__(self, *args)

    with pytest.raises(TypeError, match=rf"^{ancestor.__name__}\.__init__\(\) cannot initialise a Derived object: "
                                        rf"call {native.__name__}\.__init__\(\) instead$"):
        Derived()
    # An object kept past the refusal has no native part: using it is a TypeError, never a crash.
    obj = native.__new__(Derived)
    with pytest.raises(TypeError):
        ancestor.__init__(obj, *args)
    with pytest.raises(TypeError):
        use(obj)


@pytest.mark.parametrize("native, args", [
    (BasicBundler, (3,)),
    (GreedyPolicy, (3, "small_groups")),
    (PhasePolicy, (3, [0])),
    (SinglePassWalker, (one_qubit_circuit(), [])),
], ids=lambda value: getattr(value, "__name__", ""))
def test_the_nearest_native_init_builds_the_object(native, args):
    class Derived(native):
        def __init__(self):
            super().__init__(*args)

    obj = Derived()
    assert isinstance(obj, native)


class Collector(GateGrouper):
    """A grouper on the interface alone: its Gate part is built by the Gate constructor, with its starting fields."""

    def __init__(self, qbits):
        Gate.__init__(self, np.ones(1, dtype=complex), [])
        self.wanted = set(qbits)

    def can_group(self, gate):
        return set(gate.qbits) <= self.wanted

    def group(self, gate, left):
        if not self.qbits:
            self.qbits, self.data = gate.qbits, gate.matrix
        else:
            self.data = gate.matrix @ self.data if left else self.data @ gate.matrix


def test_the_gate_init_builds_a_grouper_on_the_interface_alone():
    class Policy(GreedyPolicyBase):
        def _grouper_init(self):
            return Collector([0])

        def _can_gate_be_merged(self, gate):
            return True

        def _get_owners_to_merge(self, circuit, owner_indices, gate):
            return self._get_owners_to_merge_until_limit(circuit, owner_indices, gate)

    grouper = Collector([0])
    assert (grouper.qbits, grouper.name, grouper.is_diagonal, grouper.ctrls, grouper.nbctrls) == ([], None, False, [], 0)
    chunk = [Gate(X, [0]), Gate(1j * X, [0])]
    Policy(1).apply(chunk)
    assert len(chunk) == 1 and type(chunk[0]) is Collector
    np.testing.assert_allclose(chunk[0].matrix, 1j * X @ X)
    assert chunk[0].can_group(Gate(X, [0])) and not chunk[0].can_group(Gate(X, [1]))


def test_a_second_init_is_refused_and_keeps_the_object():
    bundler = BasicBundler(3)
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        bundler.__init__(2)
    assert bundler._limit == 3
