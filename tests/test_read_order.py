"""The steps of Gate's matrix operations and of the groupers, as Python code sees them: every field read and
assigned, every operation called and the form of each call (arguments by position or by keyword, which are passed
at all), in order. Subclasses note each step in a log; each table holds the steps in the order the algorithms take
them."""
import contextlib

import numpy as np
import pytest

from vantle.meldix.gate import CircuitBuilder, Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.guarded_policy import ControlGrouper
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy

X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1, -1]).astype(complex)
PHASES = np.exp(1j * np.array([0.3, 0.5]))

GATE_FIELDS = ("data", "qbits", "name", "is_diagonal", "ctrls")
OWN_FIELDS = {
    Gate: (),
    BasicBundler: ("_limit",),
    _PartialBasicBundler: ("_limit", "blacklist"),
    DiagonalGrouper: ("_limit", "remote_qbits"),
    ControlGrouper: ("_limit", "control_only_qbits"),
    AdjacentGrouper: ("_limit", "_remaining_fusing_qbits"),
}


class Log(list):
    """Steps as `who.field` (a read), `who.field =` (an assignment) and `who.operation(arguments)` (a call). What a
    noted operation does inside is left out: each step shows once, as its caller takes it."""

    depth = 0

    def note(self, step):
        if not self.depth:
            self.append(step)

    @contextlib.contextmanager
    def inside(self, step):
        self.note(step)
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1


def shown(value):
    return "array" if isinstance(value, np.ndarray) else repr(value)


def logged(cls, who, log):
    """A subclass of `cls` whose fields are properties and whose matrix operations, `nbctrls` and product routines
    are Python code, each noting its steps in `log` as `who`."""
    def field(name):
        key = "_logged_" + name

        def read(self):
            log.note(f"{who}.{name}")
            return self.__dict__[key]

        def assign(self, value):
            log.note(f"{who}.{name} =")
            self.__dict__[key] = value

        return property(read, assign)

    def operation(name):
        def call(self, *args, **kwargs):
            arguments = [shown(arg) for arg in args] + [f"{key}={shown(arg)}" for key, arg in kwargs.items()]
            with log.inside(f"{who}.{name}({', '.join(arguments)})"):
                return getattr(cls, name)(self, *args, **kwargs)
        return call

    def matrix(self):
        with log.inside(f"{who}.matrix"):
            return cls.matrix.__get__(self)

    def assign_matrix(self, value):
        with log.inside(f"{who}.matrix ="):
            cls.matrix.__set__(self, value)

    def nbctrls(self):
        with log.inside(f"{who}.nbctrls"):
            return cls.nbctrls.__get__(self)

    namespace = {name: field(name) for name in GATE_FIELDS + OWN_FIELDS[cls]}
    namespace.update(get_matrix=operation("get_matrix"), matrix=property(matrix, assign_matrix),
                     nbctrls=property(nbctrls))
    if issubclass(cls, BasicBundler):
        namespace.update(_group_left=operation("_group_left"), _group_right=operation("_group_right"))
    return type(f"Logged{cls.__name__}", (cls,), namespace)


def doubling(cls):
    """A subclass of `cls` whose `data` stores twice what it is given."""
    def assign(self, value):
        self.__dict__["stored"] = 2 * np.asarray(value)

    return type(f"Doubling{cls.__name__}", (cls,), {"data": property(lambda self: self.__dict__["stored"], assign)})


class TestGateMatrix:
    # (the gate's stored form, diagonal, control counts; every step of `gate.matrix = full`)
    ASSIGNMENTS = {
        "plain": (X, False, [], ["gate.data =", "gate.nbctrls", "gate.is_diagonal"]),
        "diagonal": (PHASES, True, [], ["gate.data =", "gate.nbctrls", "gate.is_diagonal", "gate.data",
                                        "gate.data ="]),
        "controlled, one step per control": (
            X, False, [1, 1],
            ["gate.data =", "gate.nbctrls", "gate.nbctrls", "gate.data", "gate.data =", "gate.data", "gate.data =",
             "gate.is_diagonal"]),
        "controlled diagonal": (
            PHASES, True, [1],
            ["gate.data =", "gate.nbctrls", "gate.nbctrls", "gate.data", "gate.data =", "gate.is_diagonal",
             "gate.data", "gate.data ="]),
    }

    @pytest.mark.parametrize("data, diagonal, ctrls, expected", ASSIGNMENTS.values(), ids=ASSIGNMENTS.keys())
    def test_an_assignment_stores_the_matrix_then_reduces_it_by_the_flags(self, data, diagonal, ctrls, expected):
        log = Log()
        qbits = list(range(sum(ctrls) + 1))
        gate = logged(Gate, "gate", log)(data, qbits, diagonal=diagonal, ctrls=ctrls)
        full = Gate(data, qbits, diagonal=diagonal, ctrls=ctrls).matrix
        log.clear()
        Gate.matrix.__set__(gate, full)
        assert log == expected
        np.testing.assert_array_equal(gate.__dict__["_logged_data"], data)

    # (control counts, diagonal, the stored form read back after `gate.matrix = full`, each assignment doubling)
    DOUBLED = {
        "diagonal": ([], True, 4 * PHASES),
        "controlled": ([1], False, 4 * X),
        "controlled diagonal": ([1], True, 8 * PHASES),
        "two controls": ([2], False, 8 * X),
    }

    @pytest.mark.parametrize("ctrls, diagonal, expected", DOUBLED.values(), ids=DOUBLED.keys())
    def test_each_step_reads_back_what_the_assignment_before_it_stored(self, ctrls, diagonal, expected):
        inner = PHASES if diagonal else X
        qbits = list(range(sum(ctrls) + 1))
        gate = doubling(Gate)(inner, qbits, diagonal=diagonal, ctrls=ctrls)
        gate.matrix = Gate(inner, qbits, diagonal=diagonal, ctrls=ctrls).matrix
        np.testing.assert_array_equal(gate.data, expected)

    def test_a_diagonal_grouper_adopts_through_the_replaced_assignment(self):
        group = doubling(DiagonalGrouper)()
        group.group(Gate(np.array([3, 4], dtype=complex), [0, 1], diagonal=True, ctrls=[1]), True)
        # The full matrix, then its target block, then its diagonal: three assignments, each doubling.
        np.testing.assert_array_equal(group.data, [24, 32])

    def test_a_replaced_control_count_is_what_the_assignment_takes_off(self):
        class OneControl(Gate):
            nbctrls = property(lambda self: 1)

        gate = OneControl(X, [0, 1])
        gate.matrix = np.kron(np.eye(2), Z)
        np.testing.assert_array_equal(gate.data, Z)

    # (the gate's stored form, diagonal, control counts, the flags; every read of get_matrix)
    READS = {
        "plain": (X, False, [], {}, ["gate.data", "gate.is_diagonal", "gate.nbctrls"]),
        "controlled": (X, False, [1], {}, ["gate.data", "gate.is_diagonal", "gate.nbctrls"]),
        "controlled diagonal, kept diagonal: the width for the ones": (
            PHASES, True, [1], {"keep_diag": True},
            ["gate.data", "gate.is_diagonal", "gate.nbctrls", "gate.qbits"]),
        "controlled diagonal, as stored": (
            PHASES, True, [1], {"keep_diag": True, "keep_ctrls": True},
            ["gate.data", "gate.is_diagonal", "gate.nbctrls"]),
    }

    @pytest.mark.parametrize("data, diagonal, ctrls, flags, expected", READS.values(), ids=READS.keys())
    def test_get_matrix_reads_each_field_it_uses_once(self, data, diagonal, ctrls, flags, expected):
        log = Log()
        gate = logged(Gate, "gate", log)(data, list(range(sum(ctrls) + 1)), diagonal=diagonal, ctrls=ctrls)
        log.clear()
        Gate.get_matrix(gate, **flags)
        assert log == expected

    # (what reads the gate's matrix; the call of its replaced get_matrix)
    CALLS = {
        "the matrix getter": (lambda gate: Gate.matrix.__get__(gate), "gate.get_matrix()"),
        "the circuit builder": (lambda gate: CircuitBuilder().append_gate(gate), "gate.get_matrix(keep_ctrls=True)"),
    }

    @pytest.mark.parametrize("read, expected", CALLS.values(), ids=CALLS.keys())
    def test_get_matrix_receives_only_the_flags_that_are_set(self, read, expected):
        log = Log()
        gate = logged(Gate, "gate", log)(X, [0, 1], name=[None, "X"], ctrls=[1])
        log.clear()
        read(gate)
        assert [step for step in log if "get_matrix" in step] == [expected]


def plain(*qbits):
    return Gate(np.eye(2 ** len(qbits), dtype=complex), list(qbits))


def controlled(*qbits, diagonal=False):
    """A gate on `qbits` whose first qubit controls the others."""
    width = 2 ** (len(qbits) - 1)
    data = np.ones(width, dtype=complex) if diagonal else np.eye(width, dtype=complex)
    return Gate(data, list(qbits), diagonal=diagonal, ctrls=[1])


def phases(*qbits):
    return Gate(np.ones(2 ** len(qbits), dtype=complex), list(qbits), diagonal=True)


GROUPERS = {
    "BasicBundler": lambda seed: BasicBundler(),
    "_PartialBasicBundler": lambda seed: _PartialBasicBundler(3, [5]),
    "DiagonalGrouper": lambda seed: DiagonalGrouper(3),
    "ControlGrouper": lambda seed: ControlGrouper([]),
    "AdjacentGrouper": lambda seed: AdjacentGrouper(seed),
}


@pytest.mark.parametrize("make", GROUPERS.values(), ids=GROUPERS.keys())
def test_a_grouper_builds_its_gate_part_with_data_and_qbits_alone(monkeypatch, make):
    seed, original, received = plain(0), Gate.__init__, []

    def two_parameters(self, data, qbits):
        received.append((shown(data), qbits))
        original(self, data, qbits)

    monkeypatch.setattr(Gate, "__init__", two_parameters)
    group = make(seed)
    assert received == [("array", [])]
    assert group.ctrls == [] and group.name is None and group._limit is not None


class Side:
    """A `left` argument that notes each test of its truth."""

    def __init__(self, log, value):
        self.log, self.value = log, value

    def __bool__(self):
        self.log.note("left?")
        return self.value


def seeded(cls, log, args, *held):
    """A logged grouper `cls(*args)` that took in `held`, in order, before anything was noted."""
    group = logged(cls, "group", log)(*args)
    for gate in held:
        group.group(gate, True)
    return group


def gate_like(model, log):
    """A logged gate with the fields of `model`."""
    return logged(Gate, "gate", log)(model.data, list(model.qbits), name=model.name, diagonal=model.is_diagonal,
                                     ctrls=list(model.ctrls))


ADOPTION = ["group.qbits", "gate.is_diagonal", "group.is_diagonal =", "gate.ctrls", "group.ctrls =", "gate.qbits",
            "group.qbits =", "gate.matrix", "group.matrix =", "gate.name", "group.name ="]
SUBGATE_ENTRY = ["group.ctrls", "group.qbits", "group.nbctrls", "group.qbits", "group.nbctrls", "group.qbits =",
                 "group.ctrls ="]
SUBGATE_EXIT = ["group.ctrls =", "group.qbits", "group.qbits ="]

# (the grouper: its class, its arguments and the gates it took in; the gate offered; the call: "can_group",
# "group" with a `left` that notes its tests; every step, in order). Gates are made per test: native objects made
# here would outlive the tests.
STEPS = {
    "bundler: admission": (
        (BasicBundler, (), lambda: plain(0)), lambda: plain(0, 1), "can_group",
        ["group.qbits", "gate.qbits", "group._limit"]),
    "bundler: adoption, `left` never tested": (
        (BasicBundler, ()), lambda: controlled(0, 1), "group", ADOPTION),
    "bundler: merge, the side chosen before the gate's matrix and qubits are read": (
        (BasicBundler, (), lambda: plain(0)), lambda: plain(0, 1), "group",
        ["group.qbits", "group.matrix", "group.data =", "group.is_diagonal =", "group.ctrls =", "left?",
         "gate.matrix", "gate.qbits", "group._group_left(array, [0, 1])", "group.name ="]),
    "fenced: the gate's qubits against the blacklist, then the bundler's admission": (
        (_PartialBasicBundler, (4, [5]), lambda: plain(0)), lambda: plain(0, 1), "can_group",
        ["gate.qbits", "group.blacklist", "group.qbits", "gate.qbits", "group._limit"]),
    "diagonal: the flag, the remote qubits, then the bundler's admission": (
        (DiagonalGrouper, (4, [1]), lambda: phases(0)), lambda: phases(0, 1), "can_group",
        ["gate.is_diagonal", "group.remote_qbits", "gate.qbits", "group.qbits", "gate.qbits", "group._limit"]),
    "diagonal: adoption, the flag kept": (
        (DiagonalGrouper, ()), lambda: controlled(0, 1, diagonal=True), "group",
        [step for step in ADOPTION if "is_diagonal" not in step]),
    "diagonal: merge of the full diagonals": (
        (DiagonalGrouper, (), lambda: phases(0)), lambda: phases(0, 1), "group",
        ["group.qbits", "gate.get_matrix(keep_diag=True)", "group.get_matrix(keep_diag=True)", "group.data =",
         "group.ctrls =", "group.qbits", "gate.qbits", "group.data =", "group.qbits =", "group.name ="]),
    "control: the gate's controls and targets, the group's controls, then the bundler's admission": (
        (ControlGrouper, ([7],), lambda: controlled(0, 1)), lambda: controlled(0, 2), "can_group",
        ["gate.nbctrls", "gate.qbits", "gate.nbctrls", "group.control_only_qbits", "group.qbits", "group.qbits",
         "group.nbctrls", "gate.qbits", "gate.nbctrls", "group.qbits", "gate.qbits", "group._limit"]),
    "control: adoption": (
        (ControlGrouper, ([],)), lambda: controlled(0, 1), "group", ADOPTION),
    "control: merge of the targets, the gate's targets split off inside the subgate scope": (
        (ControlGrouper, ([],), lambda: controlled(0, 1)), lambda: controlled(0, 2), "group",
        ["group.qbits", "gate.get_matrix(keep_ctrls=True)", "group.get_matrix(keep_ctrls=True)", "group.data =",
         "group.is_diagonal =", *SUBGATE_ENTRY, "left?", "gate.qbits", "gate.nbctrls",
         "group._group_left(array, [2])", *SUBGATE_EXIT, "group.ctrls", "group.name ="]),
}


@pytest.mark.parametrize("grouper, model, call, expected", STEPS.values(), ids=STEPS.keys())
def test_a_grouper_takes_its_steps_in_order(grouper, model, call, expected):
    log = Log()
    cls, args, *held = grouper
    group = seeded(cls, log, args, *(make() for make in held))
    gate = gate_like(model(), log)
    log.clear()
    if call == "can_group":
        group.can_group(gate)
    else:
        group.group(gate, Side(log, True))
    assert log == expected


def test_the_adjacent_grouper_takes_its_seed_in_through_group():
    log = Log()
    seed = gate_like(plain(0, 1), log)
    log.clear()
    logged(AdjacentGrouper, "group", log)(seed)
    construction = ["group.data =", "group.qbits =", "group.name =", "group.is_diagonal =", "group.ctrls =",
                    "group._limit ="]
    assert log == ["gate.qbits", *construction, *ADOPTION, "gate.qbits", "group._remaining_fusing_qbits ="]


def logged_option(cls, name, log, *args):
    """A policy `cls(*args)` whose option `name` is a property noting its reads in `log`."""
    def read(self):
        log.note(f"policy.{name}")
        return self.__dict__[name]

    def assign(self, value):
        self.__dict__[name] = value

    return type(f"Logged{cls.__name__}", (cls,), {name: property(read, assign)})(*args)


# (policy, its option, the gate asked about, the steps `_can_gate_be_merged` takes on the flag and the option)
MERGE_TESTS = {
    "phase: the flag, then the remote qubits": (
        lambda log: logged_option(PhasePolicy, "remote_qbits", log, 3, [1]), lambda: phases(0, 1),
        ["gate.is_diagonal", "policy.remote_qbits"]),
    "phase: no remote qubits read for a gate that is not diagonal": (
        lambda log: logged_option(PhasePolicy, "remote_qbits", log, 3, [1]), lambda: plain(0, 1),
        ["gate.is_diagonal"]),
    "fenced: no blacklist read for a gate without qubits": (
        lambda log: logged_option(FencedGreedyPolicy, "blacklist", log, 3, "adding_cost", [1]), lambda: plain(),
        []),
}


@pytest.mark.parametrize("make_policy, model, expected", MERGE_TESTS.values(), ids=MERGE_TESTS.keys())
def test_a_policy_reads_its_qubit_set_when_its_merge_test_asks_about_it(make_policy, model, expected):
    log = Log()
    policy, gate = make_policy(log), gate_like(model(), log)
    log.clear()
    policy._can_gate_be_merged(gate)
    assert [step for step in log if step != "gate.qbits"] == expected
