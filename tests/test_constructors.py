"""Constructors of the native classes, called from Python subclasses. A subclass's `__init__` that runs an
ancestor's `__init__` instead of its nearest native class's would build the ancestor's native part inside the
derived object; it is refused with a TypeError naming the `__init__` to call, and nothing is built. A subclass
that replaces a field sees the constructor's steps in order, through Python, intermediate values included. A
`__setstate__` called on an object that its constructor is building is refused, and nothing is built over it."""
import gc

import numpy as np
import pytest

from chunks import InOrder
from reference import CircuitMaker
from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.strategies.linear_policy import LinearPolicy
from vantle.meldix.strategies.neighbour_policy import NeighbourPolicy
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


FIELDS = {"data", "qbits", "name", "is_diagonal", "ctrls", "_limit", "blacklist", "remote_qbits", "control_only_qbits",
          "_remaining_fusing_qbits", "qbit_limit", "priority", "_blacklist_slice", "_remote_slice",
          "_control_only_qbits_slice", "nbqbits_target", "circuit", "strategies", "gate_builder", "new_circuit",
          "_step_done", "_current_index", "matrices", "_with_diag", "_with_ctrl", "key"}


def summary(value):
    if isinstance(value, (type(None), bool, int, str, list, set, dict, slice)):
        return value
    return type(value).__name__


def recording(cls, log):
    """A subclass that replaces every field's reads and assignments, logging them in order."""
    def __getattribute__(self, attribute):
        value = cls.__getattribute__(self, attribute)
        if attribute in FIELDS:
            log.append(("get", attribute, summary(value)))
        return value

    def __setattr__(self, attribute, value):
        if attribute in FIELDS:
            log.append(("set", attribute, summary(value)))
        cls.__setattr__(self, attribute, value)

    return type("Recording", (cls,), {"__getattribute__": __getattribute__, "__setattr__": __setattr__})


POLICIES = []  # the crawler walks it twice; native objects made here would outlive the tests
EMPTY_GATE = [("set", "data", "ndarray"), ("set", "qbits", []), ("set", "name", None), ("set", "is_diagonal", False),
              ("set", "ctrls", [])]


def bundler(limit):
    return EMPTY_GATE + [("set", "_limit", limit)]


def crawler(last):
    return [("set", "circuit", "Circuit"), ("set", "strategies", POLICIES), ("get", "strategies", POLICIES),
            ("get", "strategies", POLICIES), ("set", "gate_builder", "GateBuilder"), ("set", "new_circuit", []), last]


# (class, constructor arguments (None stands for a seed gate made per test), every field read and assigned by the
# constructor, in order)
STEPS = [
    (Gate, (X, [0]), [("set", "data", "ndarray"), ("set", "qbits", [0]), ("set", "name", None),
                      ("set", "is_diagonal", False), ("set", "ctrls", [])]),
    (BasicBundler, (3,), bundler(3)),
    (_PartialBasicBundler, (3, [1]), bundler(3) + [("set", "blacklist", [1])]),
    (DiagonalGrouper, (3, [1]), bundler(3) + [("set", "remote_qbits", [1]), ("set", "is_diagonal", True)]),
    (ControlGrouper, ([1], 3), bundler(3) + [("set", "control_only_qbits", [1])]),
    # The seed is taken in by `group`: the group's emptiness test, then its adoption, the matrix setter storing
    # the gate's matrix, then reading the flags just copied (the controls through `nbctrls`).
    (AdjacentGrouper, (None,), bundler(1) + [
        ("get", "qbits", []), ("set", "is_diagonal", False), ("set", "ctrls", []), ("set", "qbits", [0]),
        ("set", "data", "ndarray"), ("get", "ctrls", []), ("get", "is_diagonal", False), ("set", "name", None),
        ("set", "_remaining_fusing_qbits", {0})]),
    (InOrder, (3,), [("set", "qbit_limit", 3)]),
    (GreedyPolicy, (3, "small_groups"), [("set", "qbit_limit", 3), ("set", "priority", "small_groups")]),
    (FencedGreedyPolicy, (3, "small_groups", [1]), [
        ("set", "qbit_limit", 3), ("set", "priority", "small_groups"), ("set", "blacklist", []),
        ("set", "_blacklist_slice", None), ("set", "blacklist", [1])]),
    (FencedGreedyPolicy, (3, "adding_cost", slice(1, None)), [
        ("set", "qbit_limit", 3), ("set", "priority", "adding_cost"), ("set", "blacklist", []),
        ("set", "_blacklist_slice", None), ("set", "_blacklist_slice", slice(1, None))]),
    (LinearPolicy, (3,), [("set", "qbit_limit", 3)]),
    (NeighbourPolicy, (2, 3), [("set", "nbqbits_target", 2)]),
    (PhasePolicy, (3, [1]), [
        ("set", "qbit_limit", 3), ("set", "_remote_slice", None), ("set", "remote_qbits", None),
        ("set", "remote_qbits", [1]), ("set", "priority", None), ("get", "priority", None),
        ("get", "remote_qbits", [1]), ("set", "priority", "remote")]),
    (PhasePolicy, (3, slice(0, 2), "small_groups"), [
        ("set", "qbit_limit", 3), ("set", "_remote_slice", None), ("set", "remote_qbits", None),
        ("set", "_remote_slice", slice(0, 2)), ("set", "priority", "small_groups"),
        ("get", "priority", "small_groups")]),
    (GuardedPolicy, ([1], 3), [
        ("set", "qbit_limit", 3), ("set", "control_only_qbits", None), ("set", "_control_only_qbits_slice", None),
        ("set", "control_only_qbits", [1])]),
    (GuardedPolicy, (slice(0, 1), 3), [
        ("set", "qbit_limit", 3), ("set", "control_only_qbits", None), ("set", "_control_only_qbits_slice", None),
        ("set", "_control_only_qbits_slice", slice(0, 1))]),
    (SinglePassWalker, (one_qubit_circuit(), POLICIES), crawler(("set", "_step_done", False))),
    (GrowingWalker, (one_qubit_circuit(), POLICIES), crawler(("set", "_current_index", 0))),
    (GateBuilder, (one_qubit_circuit(),), [("set", "circuit", "Circuit"), ("set", "matrices", {}),
                                            ("set", "_with_diag", False), ("set", "_with_ctrl", False)]),
    (CircuitBuilder, (), [("set", "circuit", "Circuit"), ("set", "key", 0)]),
]


@pytest.mark.parametrize("cls, args, steps", STEPS, ids=[cls.__name__ for cls, _, _ in STEPS])
def test_a_replaced_field_sees_every_constructor_step_in_order(cls, args, steps):
    log = []
    recording(cls, log)(*[Gate(X, [0]) if arg is None else arg for arg in args])
    assert log == steps


def test_the_phase_policys_default_priority_follows_the_field_as_assigned():
    class NormPhase(PhasePolicy):
        """Stores an empty remote list as None: no restriction."""

        @property
        def remote_qbits(self):
            return self._remote

        @remote_qbits.setter
        def remote_qbits(self, value):
            self._remote = value or None

    assert NormPhase(remote_qbits=[]).priority == "adding_cost"
    assert NormPhase(remote_qbits=[2]).priority == "remote" and PhasePolicy(remote_qbits=[]).priority == "remote"


def fields_of(obj):
    return [value.tolist() if isinstance(value, np.ndarray) else value for value in obj.__getstate__()[0]]


# A base `__init__` replaced on the class, which a native constructor reaches through super(): (native class, its
# constructor's arguments, the base whose `__init__` is replaced).
REACHED = [
    (BasicBundler, (3,), GateGrouper),
    (DiagonalGrouper, (3, [1]), BasicBundler),
    (GreedyPolicy, (3, "small_groups"), GreedyPolicyBase),
    (FencedGreedyPolicy, (3, "adding_cost", [1]), GreedyPolicy),
]


@pytest.mark.parametrize("then", ["base init", "raise"])
@pytest.mark.parametrize("native, args, base", REACHED, ids=[native.__name__ for native, _, _ in REACHED])
def test_a_setstate_during_construction_is_refused(monkeypatch, native, args, base, then):
    """The replacement sees the object as not built, so that the base's own `__init__` may run its steps on it;
    filling it anew there is refused. Calling the base's own `__init__` afterwards builds it as usual."""
    original, refusals = vars(base)["__init__"], []
    derived = type("Derived", (native,), {})
    state = native(*args).__getstate__()

    def replacement(self, *base_args, **options):
        try:
            self.__setstate__(state)
        except TypeError as refusal:
            refusals.append(str(refusal))
            if then == "raise":
                raise
        original(self, *base_args, **options)

    monkeypatch.setattr(base, "__init__", replacement)
    if then == "raise":
        with pytest.raises(TypeError):
            derived(*args)
    else:
        obj = derived(*args)
        monkeypatch.undo()
        assert fields_of(obj) == fields_of(derived(*args))
    assert refusals == [f"{native.__name__}.__setstate__() cannot initialise a Derived object that its constructor "
                        f"is building"]
    gc.collect()
