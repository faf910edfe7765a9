"""Contracts that every merging policy and grouper keeps, each tested once as a table over all of them: a pass
keeps the chunk's unitary and its gates; a pass that fails leaves its input as the policy promises; a reference
cycle made through any option is freed by the collector; and the greedy base builds the same working list in
C++ as through Python replacements of its list operations."""
import contextlib
from unittest import mock

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from chunks import RecordingList, kinds, random_chunks
from cycles import Holder, freed
from reference import controlled, empty_circuit, random_phases, random_unitary
from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.guarded_policy import ControlGrouper, GuardedPolicy
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy

LIMITS = st.integers(0, 5)
PRIORITIES = st.sampled_from(["adding_cost", "small_groups"])
QUBIT_LISTS = st.lists(st.integers(0, 4), max_size=3, unique=True)
QUBIT_SLICES = st.builds(slice, st.none() | st.integers(-6, 6), st.none() | st.integers(-6, 6),
                         st.none() | st.sampled_from([-2, -1, 1, 2]))
QUBIT_SETS = QUBIT_LISTS | QUBIT_SLICES


@st.composite
def phase_options(draw):
    remote = draw(st.none() | QUBIT_SETS)
    # The remote priority needs remote qubits.
    priorities = [None, "adding_cost", "small_groups"] + ([] if remote is None else ["remote"])
    return {"qbit_limit": draw(LIMITS), "remote_qbits": remote, "priority": draw(st.sampled_from(priorities))}


@st.composite
def neighbour_options(draw):
    target = draw(st.integers(1, 3))
    return {"nbqbits_target": target, "qbit_limit": draw(st.integers(target, 5))}


# Every policy with the options it is tried with; qubit sets as lists, or as slices that each circuit resolves.
POLICIES = {
    "greedy": (GreedyPolicy, st.fixed_dictionaries({"qbit_limit": LIMITS, "priority": PRIORITIES})),
    "fenced": (FencedGreedyPolicy, st.fixed_dictionaries(
        {"qbit_limit": LIMITS, "priority": PRIORITIES, "blacklist": st.none() | QUBIT_SETS})),
    "phase": (PhasePolicy, phase_options()),
    "guarded": (GuardedPolicy, st.fixed_dictionaries({"control_only_qbits": QUBIT_SETS, "qbit_limit": LIMITS})),
    "linear": (LinearPolicy, st.fixed_dictionaries({"qbit_limit": LIMITS})),
    "neighbour": (NeighbourPolicy, neighbour_options()),
}
GREEDY_FAMILY = ["greedy", "fenced", "phase", "guarded"]
LIST_OPERATIONS = ["_get_owners_to_merge", "_get_owners_to_merge_until_limit", "_fuse_gates"]


def crawl_forms(policy, data):
    """The gate forms of a crawl with `policy` among other policies, which may ask for more forms."""
    return (policy.requires_ctrl() or data.draw(st.booleans(), label="another policy asks for controls"),
            policy.requires_diag() or data.draw(st.booleans(), label="another policy asks for diagonals"))


def through_python(cls, operations):
    """`cls` with each of the list `operations` replaced by one that only calls the original through super():
    enough for the greedy base to keep its working list in a Python list and dict."""
    def replacement(name):
        def call(self, *args):
            return getattr(super(subclass, self), name)(*args)
        return call

    subclass = type(f"{cls.__name__}InPython", (cls,), {name: replacement(name) for name in operations})
    return subclass


def applied_within_scope(policy, items, nbqbits):
    with policy.setup_for_circuit(empty_circuit(nbqbits)):
        policy.apply(items)


@pytest.mark.parametrize("name", POLICIES)
@given(plan=random_chunks(), data=st.data())
def test_a_pass_keeps_the_unitary_of_the_chunk_and_its_gates(name, plan, data):
    cls, options = POLICIES[name]
    policy = cls(**data.draw(options, label="options"))
    chunk = plan.build(*crawl_forms(policy, data))
    items = list(chunk.gates)
    applied_within_scope(policy, items, plan.nbqbits)
    chunk.assert_same_operator(items)
    widest = policy.nbqbits_target if name == "neighbour" else policy.qbit_limit
    assert all(len(item.qbits) <= widest for item in chunk.merged(items))


class Failure(LookupError):
    """What the failing gate or grouper of a pass raises."""


class UnreadableGate(Gate):
    """A gate whose matrix cannot be read."""

    @property
    def matrix(self):
        raise Failure("matrix")

    @matrix.setter
    def matrix(self, value):
        raise Failure("matrix")

    def get_matrix(self, keep_diag=False, keep_ctrls=False):
        raise Failure("get_matrix")


def gate_pair(form, qbits, rng, failing_kind):
    """A gate in `form` on `qbits` and the partner that follows it on the same qubits, each with the unitary it
    stands for; the first made to fail as `failing_kind` says."""
    nbctrls = 1 if form == "controlled" else 0
    side = 2 ** (len(qbits) - nbctrls)

    def random_block(size):
        return random_phases(size, rng) if form == "diagonal" else random_unitary(size, rng)

    def gate(cls, stored):
        return cls(stored, list(qbits), diagonal=form == "diagonal", ctrls=[1] if nbctrls else None)

    meant, follows = random_block(side), random_block(side)
    stored = random_block(2 * side) if failing_kind == "wrong shape" else meant
    failing = gate(UnreadableGate if failing_kind == "unreadable matrix" else Gate, stored)
    return (failing, controlled(meant, nbctrls)), (gate(Gate, follows), controlled(follows, nbctrls))


def failing_groups(grouper_class, gates):
    """The policy's groupers fail when given any of `gates`."""
    original = grouper_class.group

    def group(self, gate, left):
        if any(gate is failing for failing in gates):
            raise Failure("group")
        return original(self, gate, left)

    return mock.patch.object(grouper_class, "group", group)


# (policy, form of the failing gate, its qubits, the class of the policy's groupers). The failing gate is
# followed by a partner on the same qubits, so that every row fails whatever the gates around them.
FAILING = {
    "greedy": (lambda: GreedyPolicy(qbit_limit=3), "plain", [0], BasicBundler),
    "greedy, small groups of 2": (lambda: GreedyPolicy(2, "small_groups"), "plain", [1, 3], BasicBundler),
    "greedy, working list in Python": (lambda: through_python(GreedyPolicy, ["_fuse_gates"])(qbit_limit=3),
                                       "plain", [0], BasicBundler),
    "fenced": (lambda: FencedGreedyPolicy(blacklist=[4]), "plain", [0, 2], _PartialBasicBundler),
    "phase": (lambda: PhasePolicy(), "diagonal", [2], DiagonalGrouper),
    "phase, remote priority": (lambda: PhasePolicy(remote_qbits=[0], priority="remote"), "diagonal", [0, 1],
                               DiagonalGrouper),
    "guarded": (lambda: GuardedPolicy([]), "controlled", [1, 0], ControlGrouper),
    "guarded, control-only control": (lambda: GuardedPolicy([3], qbit_limit=3), "controlled", [3, 0],
                                      ControlGrouper),
    "linear": (lambda: LinearPolicy(3), "plain", [0], BasicBundler),
    "neighbour, target 1": (lambda: NeighbourPolicy(1), "plain", [0], AdjacentGrouper),
    "neighbour, target 2": (lambda: NeighbourPolicy(2), "plain", [0, 1], AdjacentGrouper),
}
# A quarter of the profile's examples per row: the rows already cross every policy with every failure.
FEWER_EXAMPLES = settings(max_examples=max(10, settings().max_examples // 4))
FAILURE_KINDS = {"wrong shape": (AssertionError, ValueError), "unreadable matrix": Failure, "failing grouper": Failure}


def common_suffix(items, gates):
    """How many items at the end of `items` are the gates at the end of `gates`, by identity."""
    count = 0
    while count < min(len(items), len(gates)) and items[-1 - count] is gates[-1 - count]:
        count += 1
    return count


def assert_same_entries(chunk, these, those):
    """The same gates of `chunk` at the same places, and alike merged groups between them."""
    assert len(these) == len(those)
    for a, b in zip(these, those):
        assert a is b or (id(a) not in chunk.full and id(b) not in chunk.full)
        assert (type(a), list(a.qbits), a.is_diagonal, list(a.ctrls)) == (type(b), list(b.qbits), b.is_diagonal,
                                                                          list(b.ctrls))
        np.testing.assert_array_equal(a.data, b.data)


@pytest.mark.parametrize("kind", FAILURE_KINDS)
@pytest.mark.parametrize("row", FAILING)
@FEWER_EXAMPLES
@given(plan=random_chunks(labels=range(5), max_gates=8), data=st.data())
def test_a_failed_pass_leaves_its_input_as_the_policy_promises(row, kind, plan, data):
    new_policy, form, qbits, grouper_class = FAILING[row]
    chunk = plan.build_for(new_policy())
    at = data.draw(st.integers(0, len(chunk.gates)), label="position of the failing gate")
    rng = np.random.default_rng(data.draw(st.integers(0, 2 ** 32 - 1), label="seed"))
    (failing, failing_full), (partner, partner_full) = gate_pair(form, qbits, rng, kind)
    chunk.insert(at, failing, failing_full)
    chunk.insert(at + 1, partner, partner_full)

    def failed_pass(container):
        items = container(chunk.gates)
        pair = [failing, partner]
        groups = failing_groups(grouper_class, pair) if kind == "failing grouper" else contextlib.nullcontext()
        with groups, pytest.raises(FAILURE_KINDS[kind]):
            applied_within_scope(new_policy(), items, 5)
        return items

    # A list is edited in a buffer written back on every path; any other sequence is edited as the pass goes.
    items, live = failed_pass(list), failed_pass(RecordingList)
    chunk.assert_gates_kept()
    if row.startswith(("greedy", "fenced", "phase", "guarded")):
        # The working list is written to the chunk only after its last gate.
        for result in (items, live):
            assert len(result) == len(chunk.gates) and all(a is b for a, b in zip(result, chunk.gates))
        assert live.edits == []
        return
    # Both hold the edits made before the failure: merged groups where they were made, and the gates of the
    # failing run or seed in place, in their order.
    assert_same_entries(chunk, items, live)
    left = iter(chunk.gates)
    assert all(any(item is gate for gate in left) for item in items if id(item) in chunk.full)
    assert any(item is failing for item in items)
    np.testing.assert_allclose(chunk.unitary_of(items), chunk.unitary_of(chunk.gates), atol=1e-10)
    if row == "linear":
        # Runs end where the next one starts: the failing run and every gate after it are untouched, and what
        # comes before is what a pass over the gates before them gives.
        untouched = common_suffix(items, chunk.gates)
        assert untouched >= len(chunk.gates) - at
        before = list(chunk.gates[:len(chunk.gates) - untouched])
        new_policy().apply(before)
        assert_same_entries(chunk, items[:len(items) - untouched], before)


# Reference cycles through options: every policy and grouper, with its options as attribute name -> constructor
# keyword (None for an option set only after construction).
HOLDERS = {
    GreedyPolicy: {"qbit_limit": "qbit_limit", "priority": "priority"},
    FencedGreedyPolicy: {"qbit_limit": "qbit_limit", "priority": "priority", "blacklist": "blacklist",
                         "_blacklist_slice": "blacklist"},
    PhasePolicy: {"qbit_limit": "qbit_limit", "remote_qbits": "remote_qbits", "_remote_slice": "remote_qbits",
                  "priority": "priority"},
    GuardedPolicy: {"qbit_limit": "qbit_limit", "control_only_qbits": "control_only_qbits",
                    "_control_only_qbits_slice": "control_only_qbits"},
    LinearPolicy: {"qbit_limit": "qbit_limit"},
    NeighbourPolicy: {"nbqbits_target": "nbqbits_target"},
    BasicBundler: {"_limit": "qbit_limit"},
    _PartialBasicBundler: {"_limit": "qbit_limit", "blacklist": "blacklist"},
    DiagonalGrouper: {"_limit": "qbit_limit", "remote_qbits": "remote_qbits"},
    ControlGrouper: {"_limit": "qbit_limit", "control_only_qbits": "control_only_qbits"},
    AdjacentGrouper: {"_limit": None, "_remaining_fusing_qbits": None},
}
GROUPERS = [BasicBundler, _PartialBasicBundler, DiagonalGrouper, ControlGrouper, AdjacentGrouper]
GATE_FIELDS = ["data", "qbits", "name", "is_diagonal", "ctrls"]
SLICE_FIELDS = {"_blacklist_slice", "_remote_slice", "_control_only_qbits_slice"}


def new_instance(cls, python_subclass, **options):
    """A new `cls` (or a Python subclass of it) with `options` and whatever else its constructor requires."""
    target = type(f"Python{cls.__name__}", (cls,), {}) if python_subclass else cls
    if cls is AdjacentGrouper:
        return target(Gate(np.eye(4, dtype=complex), [0, 1]), **options)
    if cls in (GuardedPolicy, ControlGrouper):
        options = {"control_only_qbits": [], **options}
    return target(**options)


def assigned_a_list(cls, python_subclass, field, keyword):
    """The field assigned a list that holds the object."""
    def cycle(marker):
        held = new_instance(cls, python_subclass)
        setattr(held, field, [held, marker])
    return cycle


def assigned_a_holder(cls, python_subclass, field, keyword):
    """The field assigned an object whose attribute refers back."""
    def cycle(marker):
        held, holder = new_instance(cls, python_subclass), Holder()
        holder.back, holder.marker = held, marker
        setattr(held, field, holder)
    return cycle


def given_a_list(cls, python_subclass, field, keyword):
    """The constructor given a list, which then takes the object in."""
    def cycle(marker):
        listed = [marker]
        held = new_instance(cls, python_subclass, **{keyword: listed})
        listed.append(held)
    return cycle


def given_a_holder(cls, python_subclass, field, keyword):
    """The constructor given an object (inside a slice for a slice field) whose attribute then refers back."""
    def cycle(marker):
        holder = Holder()
        given = slice(holder, None) if field in SLICE_FIELDS else holder
        held = new_instance(cls, python_subclass, **{keyword: given})
        holder.back, holder.marker = held, marker
    return cycle


def cycle_rows():
    for cls, fields in HOLDERS.items():
        names = dict(fields)
        names["instance attribute"] = None
        if cls in GROUPERS:
            names.update({field: None for field in GATE_FIELDS})
        for field, keyword in names.items():
            ways = [assigned_a_list, assigned_a_holder]
            if keyword is not None and field not in SLICE_FIELDS and cls is not NeighbourPolicy:
                ways.append(given_a_list)  # a list target fails the neighbour policy's own check
            if keyword is not None:
                ways.append(given_a_holder)
            attribute = "note" if field == "instance attribute" else field
            for way in ways:
                for python_subclass in (False, True):
                    yield pytest.param(cls, python_subclass, attribute, keyword, way, id="-".join(
                        [cls.__name__ + (" subclass" if python_subclass else ""), field, way.__name__]))


@pytest.mark.parametrize("cls, python_subclass, field, keyword, way", list(cycle_rows()))
def test_a_cycle_through_an_option_is_freed_by_the_collector(cls, python_subclass, field, keyword, way):
    assert freed(way(cls, python_subclass, field, keyword))


@pytest.mark.parametrize("name", GREEDY_FAMILY)
@given(plan=random_chunks(), data=st.data())
def test_the_working_list_is_the_same_in_cpp_and_through_python(name, plan, data):
    cls, options = POLICIES[name]
    kwargs = data.draw(options, label="options")
    replaced = data.draw(st.sets(st.sampled_from(LIST_OPERATIONS), min_size=1), label="replaced operations")
    native, python = cls(**kwargs), through_python(cls, sorted(replaced))(**kwargs)
    chunk = plan.build(*crawl_forms(native, data))
    in_cpp, in_python = list(chunk.gates), list(chunk.gates)
    applied_within_scope(native, in_cpp, plan.nbqbits)
    applied_within_scope(python, in_python, plan.nbqbits)
    assert kinds(in_cpp) == kinds(in_python)
    for a, b in zip(in_cpp, in_python):
        assert a is b or (id(a) not in chunk.full and id(b) not in chunk.full)
        assert (a.is_diagonal, list(a.ctrls)) == (b.is_diagonal, list(b.ctrls))
        np.testing.assert_array_equal(a.data, b.data)
