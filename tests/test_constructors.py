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


def test_a_second_init_is_refused_and_keeps_the_object():
    bundler = BasicBundler(3)
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        bundler.__init__(2)
    assert bundler._limit == 3
