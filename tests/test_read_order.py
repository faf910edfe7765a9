"""The steps of Gate's matrix operations and of the groupers, as Python code sees them: every field read and
assigned, every operation called and the form of each call (arguments by position or by keyword, which are passed
at all), in order. Subclasses note each step in a log; each table holds the steps in the order the algorithms take
them."""
import contextlib

import numpy as np
import pytest

from vantle.meldix.gate import CircuitBuilder, Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import _PartialBasicBundler
from vantle.meldix.strategies.guarded_policy import ControlGrouper
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper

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
