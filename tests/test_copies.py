"""Copies and pickles of the public objects: the plugin, every policy, every grouper, gates and Python subclasses of
them copy, deep-copy and pickle with every option and attribute kept, the way plain Python objects do. A copy shares
the field objects, a deep copy copies them through its memo, and an unpickled plugin compiles to the same circuits.
The slots of a Python subclass travel as those of a plain Python class of the same shape. Objects caught
mid-compile refuse with TypeError, and so does a `__setstate__` or `__init__` that Python code run by a
`__setstate__` calls on the object it fills."""
import copy
import gc
import pickle
import warnings

import numpy as np
import pytest

from chunks import InOrder
from reference import CircuitMaker
from test_records_path import CONFIGURATIONS, qft, random_circuit, snapshot
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.grouper import GateGrouper
from vantle.meldix.strategies.guarded_policy import ControlGrouper, GuardedPolicy
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy
from vantle.meldix.strategies.strategy import Strategy

X = np.array([[0, 1], [1, 0]], dtype=complex)
FIELDS = ["data", "qbits", "name", "is_diagonal", "ctrls", "_limit", "blacklist", "remote_qbits",
          "control_only_qbits", "_remaining_fusing_qbits", "qbit_limit", "priority", "_blacklist_slice",
          "_remote_slice", "_control_only_qbits_slice", "nbqbits_target", "strategies",
          "qbits_compilation_threshold"]


class Tagged(GreedyPolicy):
    """A policy subclass with attributes of its own."""

    def __init__(self, tag):
        super().__init__(2, "small_groups")
        self.tag = tag


class Counting(Strategy):
    def __init__(self):
        self.seen = [1, 2]

    def apply(self, circuit):
        self.seen.append(len(circuit))


class Collector(GateGrouper):
    def __init__(self, wanted):
        Gate.__init__(self, np.ones(1, dtype=complex), [])
        self.wanted = wanted

    def can_group(self, gate):
        return set(gate.qbits) <= set(self.wanted)

    def group(self, gate, left):
        self.qbits, self.data = gate.qbits, gate.matrix


def adjacent():
    grouper = AdjacentGrouper(Gate(X, [0]))
    grouper.can_group(Gate(X, [0, 1]))  # closes both qubits
    return grouper


def with_attribute(make, **attributes):
    def build():
        obj = make()
        for name, value in attributes.items():
            setattr(obj, name, value)
        return obj
    return build


# Every public class, with options of each kind (lists, slices, a strategies list) and attributes of its own.
OBJECTS = {
    "Gate": lambda: Gate(X, [3, 1], name=["C", None], diagonal=False, ctrls=[1]),
    "Gate with an attribute": with_attribute(lambda: Gate(X, [0]), label="x"),
    "BasicBundler": lambda: BasicBundler(3),
    "merged BasicBundler": lambda: (lambda b: (b.group(Gate(X, [0]), True), b.group(Gate(X, [1]), True), b)[-1])(
        BasicBundler(2)),
    "_PartialBasicBundler": lambda: _PartialBasicBundler(3, [2, 5]),
    "AdjacentGrouper": adjacent,
    "DiagonalGrouper": lambda: DiagonalGrouper(2, [1]),
    "ControlGrouper": lambda: ControlGrouper(slice(0, 1), 3),
    "GateGrouper subclass": lambda: Collector([0, 1]),
    "GreedyPolicy": lambda: GreedyPolicy(2, "small_groups"),
    "FencedGreedyPolicy list": lambda: FencedGreedyPolicy(3, "adding_cost", [1, 2]),
    "FencedGreedyPolicy slice": lambda: FencedGreedyPolicy(3, "small_groups", slice(-2, None, 1)),
    "LinearPolicy": lambda: LinearPolicy(3),
    "NeighbourPolicy": lambda: NeighbourPolicy(1, 3),
    "PhasePolicy list": lambda: PhasePolicy(3, [0, 4], "small_groups"),
    "PhasePolicy slice": lambda: PhasePolicy(3, slice(0, 2)),
    "GuardedPolicy": lambda: GuardedPolicy([2], 3),
    "GuardedPolicy slice": lambda: GuardedPolicy(slice(None, None, 2)),
    "policy with an attribute": with_attribute(lambda: PhasePolicy(), note={"a": [1]}),
    "policy subclass": lambda: Tagged(["t"]),
    "Strategy subclass": Counting,
    "GreedyPolicyBase subclass": with_attribute(lambda: InOrder(2), extra=(1, 2)),
    "plugin": lambda: MeldixPlugin(strategy="eager", qbits_compilation_threshold=2, qbit_limit=3),
    "plugin with a strategies list": lambda: MeldixPlugin(
        strategies=[FencedGreedyPolicy(3, blacklist=slice(0, 1)), PhasePolicy(4, [1]), Counting()]),
}


def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return type(a) is type(b) and a.dtype == b.dtype and np.array_equal(a, b)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return type(a) is type(b) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (Gate, Strategy)):
        return type(a) is type(b) and same(contents(a), contents(b))
    return type(a) is type(b) and a == b


def contents(obj):
    """The fields the class has, and the attribute dictionary."""
    fields = {name: getattr(obj, name) for name in FIELDS if hasattr(type(obj), name) or name in vars(obj)}
    return fields, dict(vars(obj))


def round_trips():
    yield "copy", copy.copy
    yield "deepcopy", copy.deepcopy
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        yield f"pickle {protocol}", lambda obj, protocol=protocol: pickle.loads(pickle.dumps(obj, protocol))


ROUND_TRIPS = dict(round_trips())


@pytest.mark.parametrize("trip", ROUND_TRIPS)
@pytest.mark.parametrize("make", OBJECTS.values(), ids=OBJECTS.keys())
def test_every_option_and_attribute_is_kept(make, trip):
    original = make()
    result = ROUND_TRIPS[trip](original)
    assert type(result) is type(original) and result is not original
    assert same(contents(result), contents(original))
    if trip == "copy":  # the fields themselves are shared
        for name, value in contents(original)[0].items():
            assert getattr(result, name) is value
    elif trip == "deepcopy":
        for name, value in contents(original)[0].items():
            assert getattr(result, name) is not value or not isinstance(value, (list, np.ndarray))


def test_a_copy_behaves_as_the_original():
    group = BasicBundler(2)
    group.group(Gate(X, [0]), True)
    copied = copy.deepcopy(group)
    assert copied.can_group(Gate(X, [0, 1])) and not copied.can_group(Gate(X, [0, 1, 2]))
    copied.group(Gate(1j * X, [0]), True)
    np.testing.assert_allclose(copied.matrix, 1j * np.eye(2))
    np.testing.assert_allclose(group.matrix, X)


def test_a_deep_copy_keeps_shared_options_shared():
    blacklist = [1, 2]
    first, second = FencedGreedyPolicy(blacklist=blacklist), PhasePolicy(remote_qbits=blacklist)
    copied = copy.deepcopy([first, second, blacklist])
    assert copied[0].blacklist is copied[1].remote_qbits is copied[2] and copied[2] is not blacklist
    assert copy.copy(first).blacklist is blacklist


# Slots of Python subclasses, against plain Python classes of the same shape: `a` holds a field's own object (or a
# list of its own where the class has no list field), `b` stays unset, `c` holds a list that the attribute
# dictionary shares, where there is one. The plain classes hold in an ordinary attribute `field` what the native
# field holds, with an attribute dictionary when the native class has one.
SLOTS = ("a", "b", "c")


class PlainWithDictionary:
    pass


class PlainSlottedWithDictionary(PlainWithDictionary):
    __slots__ = SLOTS


class PlainWithoutDictionary:
    __slots__ = ("field",)


class PlainSlottedWithoutDictionary(PlainWithoutDictionary):
    __slots__ = SLOTS


def apply_nothing(self, circuit):
    pass


def slotted_subclass(native):
    """A subclass of `native` with the slots, made at module level, where pickle finds it."""
    name = f"Slotted{native.__name__}"
    cls = type(name, (native,), {"__module__": __name__, "__qualname__": name, "__slots__": SLOTS,
                                 "apply": apply_nothing})
    globals()[name] = cls
    return cls


# (native class, constructor arguments, a field holding a list, or None)
SLOTTED = {
    "Gate": (Gate, (X, [0]), "qbits"),
    "BasicBundler": (BasicBundler, (3,), "qbits"),
    "DiagonalGrouper": (DiagonalGrouper, (3, [1]), "remote_qbits"),
    "GreedyPolicy": (GreedyPolicy, (2, "small_groups"), None),
    "FencedGreedyPolicy": (FencedGreedyPolicy, (3, "adding_cost", [1]), "blacklist"),
    "Strategy": (Strategy, (), None),
}
SLOTTED_CLASSES = {kind: slotted_subclass(native) for kind, (native, _, _) in SLOTTED.items()}


def fill_slots(obj, field):
    obj.a = getattr(obj, field) if field else ["a"]
    obj.c = ["c"]
    if hasattr(obj, "__dict__"):
        obj.extra = obj.c
    return obj


def slotted_pair(kind):
    """An instance of the slotted subclass of `kind` with its slots filled, and its plain twin."""
    _, args, field = SLOTTED[kind]
    obj = fill_slots(SLOTTED_CLASSES[kind](*args), field)
    twin = (PlainSlottedWithDictionary if hasattr(obj, "__dict__") else PlainSlottedWithoutDictionary)()
    twin.field = copy.copy(getattr(obj, field)) if field else None
    return obj, fill_slots(twin, field and "field"), field


def travelled(trip, obj, field):
    """What `trip` gives for `obj`: refused, or its slots and what they share."""
    try:
        result = trip(obj)
    except TypeError:
        return "refused"
    dictionary = getattr(result, "__dict__", None)
    return {
        "slots": {name: getattr(result, name) for name in SLOTS if hasattr(result, name)},
        "extra": None if dictionary is None else dictionary.get("extra"),
        "slots shared with the original": [getattr(result, name) is getattr(obj, name) for name in ("a", "c")],
        "a is the field": field is not None and result.a is getattr(result, field),
        "c is in the dictionary": dictionary is not None and dictionary.get("extra") is result.c,
    }


@pytest.mark.parametrize("trip", ROUND_TRIPS)
@pytest.mark.parametrize("kind", SLOTTED)
def test_slots_travel_as_for_a_plain_class(kind, trip):
    obj, twin, field = slotted_pair(kind)
    assert travelled(ROUND_TRIPS[trip], obj, field) == travelled(ROUND_TRIPS[trip], twin, field and "field")
    if trip in ("copy", "deepcopy", "pickle 2"):  # the fields come along
        assert same(ROUND_TRIPS[trip](obj).__getstate__()[0], obj.__getstate__()[0])


def marked(marker):
    """What the reductions below rebuild: a policy carrying `marker`."""
    policy = GreedyPolicy(2)
    policy.marker = marker
    return policy


# Subclasses with an operation of their own for copies, each leaving `marker` on what it rebuilds. The first two
# declare slots, which Python refuses at protocols 0 and 1 unless the class has its own `__getstate__` or
# `__reduce__`.
class OwnGetState(GreedyPolicy):
    __slots__ = ("a",)

    def __getstate__(self):
        fields, dictionary, *slots = super().__getstate__()
        return (fields, {**(dictionary or {}), "marker": "__getstate__"}, *slots)


class OwnReduce(GreedyPolicy):
    __slots__ = ("a",)

    def __reduce__(self):
        return marked, ("__reduce__",)


class OwnSetState(GreedyPolicy):
    def __setstate__(self, state):
        super().__setstate__(state)
        self.marker = "__setstate__"


class OwnReduceEx(GreedyPolicy):
    def __reduce_ex__(self, protocol):
        return marked, ("__reduce_ex__",)


@pytest.mark.parametrize("trip", ROUND_TRIPS)
@pytest.mark.parametrize("cls, marker", [(OwnGetState, "__getstate__"), (OwnReduce, "__reduce__"),
                                         (OwnSetState, "__setstate__"), (OwnReduceEx, "__reduce_ex__")],
                         ids=["__getstate__", "__reduce__", "__setstate__", "__reduce_ex__"])
def test_a_subclass_gets_the_copy_operations_it_defines(cls, marker, trip):
    obj = cls(2)
    obj.a = [1]
    result = ROUND_TRIPS[trip](obj)
    assert result.marker == marker
    if cls in (OwnGetState, OwnSetState):
        assert (type(result), result.a, result.qbit_limit) == (cls, [1], 2)


def compiled(plugin, circuit):
    return snapshot(plugin.compile_circuit(circuit))


@pytest.mark.parametrize("configuration", ["default", "naive", "adjacent", "fenced slice", "phase remote",
                                           "guarded control-only", "phase, guarded, greedy", "same policy twice"])
def test_an_unpickled_plugin_compiles_to_the_same_circuits(configuration):
    circuits = [qft(5), random_circuit(6, 80, np.random.default_rng(3))]
    for trip in ("deepcopy", f"pickle {pickle.HIGHEST_PROTOCOL}"):
        plugin = MeldixPlugin(**CONFIGURATIONS[configuration]())
        restored = ROUND_TRIPS[trip](plugin)
        for circuit in circuits:
            assert compiled(restored, circuit) == compiled(plugin, circuit)


def one_gate_circuit():
    maker = CircuitMaker(1)
    maker.define("X", X)
    return maker.gate("X", [0]).circuit


# Objects that live only while a circuit compiles.
MID_COMPILE = {
    "walker": lambda: SinglePassWalker(one_gate_circuit(), []),
    "gate builder": lambda: GateBuilder(one_gate_circuit()),
    "circuit builder": CircuitBuilder,
    "subgate scope": lambda: ControlGrouper([], 3)._as_subgate(),
    "qubit-set scope": lambda: FencedGreedyPolicy(blacklist=slice(0, 1)).setup_for_circuit(one_gate_circuit()),
    "empty scope": lambda: GreedyPolicy().setup_for_circuit(one_gate_circuit()),
}


@pytest.mark.parametrize("make", MID_COMPILE.values(), ids=MID_COMPILE.keys())
def test_objects_of_a_compile_in_progress_refuse(make):
    obj = make()
    for trip in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot pickle"):
            trip(obj)


class TestSetState:
    def test_an_object_already_built_is_refused_and_kept(self):
        policy = FencedGreedyPolicy(3, blacklist=[1])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            with pytest.raises(TypeError):
                policy.__setstate__(GreedyPolicy(5).__getstate__())
        assert (policy.qbit_limit, policy.blacklist) == (3, [1])

    @pytest.mark.parametrize("state", [None, (), ((3,),), ((3,), None, None), ([3], None), ((3,), []),
                                       ((3, "x", "y"), None), ((), None), ((3, "x"), None, None),
                                       ((3, "x"), None, [("a", 1)]), ((3, "x"), None, {}, None)])
    def test_a_state_of_another_shape_is_refused_and_builds_nothing(self, state):
        obj = GreedyPolicy.__new__(GreedyPolicy)
        with pytest.raises(TypeError):
            obj.__setstate__(state)
        with pytest.raises(TypeError):
            obj.apply([Gate(X, [0])])
        obj.__setstate__(GreedyPolicy(4, "small_groups").__getstate__())
        assert (obj.qbit_limit, obj.priority) == (4, "small_groups")

    def test_the_slots_of_a_state_are_assigned_and_a_state_without_them_still_restores(self):
        cls = SLOTTED_CLASSES["GreedyPolicy"]
        obj = cls.__new__(cls)
        obj.__setstate__(((4, "small_groups"), {"x": 1}, {"a": [1], "c": 2}))
        assert (obj.qbit_limit, obj.priority, obj.x, obj.a, obj.c) == (4, "small_groups", 1, [1], 2)
        assert not hasattr(obj, "b")
        older = cls.__new__(cls)
        older.__setstate__(((4, "small_groups"), None))
        assert older.qbit_limit == 4 and not any(hasattr(older, name) for name in SLOTS)

    def test_an_ancestors_setstate_is_refused(self):
        obj = BasicBundler.__new__(BasicBundler)
        with pytest.raises(TypeError, match=r"^Gate\.__setstate__\(\) cannot initialise a .*BasicBundler object: "
                                            r"call BasicBundler\.__setstate__\(\) instead$"):
            Gate.__setstate__(obj, Gate(X, [0]).__getstate__())
        with pytest.raises(TypeError):
            obj.can_group(Gate(X, [0]))

    def test_the_gate_setstate_fills_a_grouper_on_the_interface_alone(self):
        obj = Collector.__new__(Collector)
        Gate.__setstate__(obj, Collector([1]).__getstate__())
        assert obj.wanted == [1] and obj.can_group(Gate(X, [1])) and obj.qbits == []

    def test_the_strategy_interface_adds_to_the_attributes(self):
        counting = Counting()
        counting.__setstate__(((), {"seen": [5]}))
        assert counting.seen == [5]
        with pytest.raises(TypeError):
            Strategy.__setstate__(GreedyPolicy(), ((), None))
        with pytest.raises(TypeError):
            counting.__setstate__(((1,), None))


class CallsBack(dict):
    """A state dictionary whose `keys()`, which restoring it asks for, runs `action` first."""

    def __init__(self, entries, action):
        super().__init__(entries)
        self.action = action

    def __iter__(self):
        return iter(self.keys())

    def keys(self):
        self.action()
        return list(super().keys())


def hooked(native):
    """A subclass of `native` with a slot `hook`: assigning it calls the value assigned."""
    def __setattr__(self, name, value):
        if name == "hook":
            value()
        native.__setattr__(self, name, value)

    return type(f"Hooked{native.__name__}", (native,), {"__slots__": ("hook",), "__setattr__": __setattr__})


# Where a `__setstate__` runs Python code: the state dictionary's `keys()`, and the assignment of a slot.
def through_the_dictionary(fields, action):
    return fields, CallsBack({"label": 1}, action)


def through_a_slot(fields, action):
    return fields, {"label": 1}, {"hook": action}


# What that code calls on the object being filled.
AGAIN = {
    "__setstate__": lambda obj, native, args: obj.__setstate__(native(*args).__getstate__()),
    "__setstate__ with too few fields": lambda obj, native, args: obj.__setstate__(((), None)),
    "__init__": lambda obj, native, args: obj.__init__(*args),
}
REFILLED = {kind: SLOTTED[kind] for kind in ("Gate", "BasicBundler", "DiagonalGrouper", "GreedyPolicy",
                                             "FencedGreedyPolicy")}


@pytest.mark.filterwarnings("ignore:nanobind. attempted to initialize an already-initialized instance")
@pytest.mark.parametrize("caught", [True, False], ids=["caught", "raised"])
@pytest.mark.parametrize("again", AGAIN)
@pytest.mark.parametrize("point", [through_the_dictionary, through_a_slot], ids=["keys()", "slot"])
@pytest.mark.parametrize("kind", REFILLED)
def test_a_setstate_reentered_on_its_object_is_refused(kind, point, again, caught):
    native, args, _ = REFILLED[kind]
    cls = hooked(native)
    obj = cls.__new__(cls)
    refusals = []

    def action():
        try:
            AGAIN[again](obj, native, args)
        except TypeError as refusal:
            refusals.append(refusal)
            if not caught:
                raise

    fields = native(*args).__getstate__()[0]
    if caught:
        obj.__setstate__(point(fields, action))
        assert obj.label == 1
    else:
        with pytest.raises(TypeError):
            obj.__setstate__(point(fields, action))
    # The inner call changed nothing: the object holds the fields given to the outer one, before any Python code ran.
    assert len(refusals) == 1
    assert all(held is given for held, given in zip(obj.__getstate__()[0], fields, strict=True))
    gc.collect()
    assert same(copy.deepcopy(obj).__getstate__()[0], fields)
