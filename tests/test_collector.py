"""The cyclic collector around compile_circuit: automatic collection paused while a circuit compiles (through the
first generation's threshold), the thresholds back as they were on every path, one pause shared by nested and
overlapping compiles; gc.enable()/gc.disable() are left to their callers, and cycles made meanwhile are still
freed later."""
import gc
import threading
import weakref

import numpy as np
import pytest

from reference import CircuitMaker
from vantle.comm.datamodel.ttypes import OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.meldix.gate import Gate, GateBuilderException
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.strategy import Strategy

X = np.array([[0, 1], [1, 0]], dtype=complex)
THRESHOLDS = (700, 10, 10)


def set_collector(enabled):
    if enabled:
        gc.enable()
    else:
        gc.disable()


@pytest.fixture(autouse=True)
def restore_collector():
    enabled, thresholds = gc.isenabled(), gc.get_threshold()
    gc.set_threshold(*THRESHOLDS)
    yield
    set_collector(enabled)
    gc.set_threshold(*thresholds)


def paused():
    return gc.get_threshold()[0] == 0


def small_circuit(measured=False):
    maker = CircuitMaker(2)
    maker.define("X", X)
    maker.gate("X", [0]).gate("X", [1]).gate("X", [0])
    if measured:
        maker.op(OpType.MEASURE, [0])
    return maker.circuit


class Probe(Strategy):
    """Notes whether automatic collection is paused, and the collector's switch, while it applies; then runs
    `action` (which may raise)."""

    def __init__(self, action=None):
        self.seen, self.action = [], action

    def apply(self, chunk):
        self.seen.append((paused(), gc.isenabled()))
        if self.action:
            self.action(chunk)


def fail_with(make_error):
    # The error is made when raised: a raised error keeps its traceback, which parameter values must not hold.
    def action(chunk):
        raise make_error()
    return action


class TestOneCompile:
    @pytest.mark.parametrize("caller_enabled", [True, False], ids=["enabled", "disabled"])
    @pytest.mark.parametrize("measured, action, outcome, applied", [
        (False, None, None, True),
        (False, fail_with(lambda: RuntimeError("policy failure")), PluginException, True),
        (True, None, None, False),
        (False, fail_with(lambda: GateBuilderException("from a policy")), None, True),
        (False, fail_with(KeyboardInterrupt), KeyboardInterrupt, True),
    ], ids=["compiled", "plugin error", "not a gate", "gate builder error", "interrupt"])
    def test_paused_during_the_compile_and_as_the_caller_had_it_after(self, caller_enabled, measured, action, outcome,
                                                                     applied):
        probe = Probe(action)
        plugin = MeldixPlugin(strategies=[probe])
        set_collector(caller_enabled)
        if outcome is None:
            plugin.compile_circuit(small_circuit(measured))
        else:
            with pytest.raises(outcome):
                plugin.compile_circuit(small_circuit(measured))
        assert gc.isenabled() is caller_enabled and gc.get_threshold() == THRESHOLDS
        assert probe.seen == ([(True, caller_enabled)] if applied else [])

    @pytest.mark.parametrize("caller_enabled", [True, False], ids=["enabled", "disabled"])
    def test_a_switch_made_by_a_policy_holds_after_the_compile(self, caller_enabled):
        switch = gc.disable if caller_enabled else gc.enable
        set_collector(caller_enabled)
        MeldixPlugin(strategies=[Probe(lambda chunk: switch())]).compile_circuit(small_circuit())
        assert gc.isenabled() is not caller_enabled and gc.get_threshold() == THRESHOLDS

    def test_thresholds_set_by_a_policy_hold_after_the_compile(self):
        MeldixPlugin(strategies=[Probe(lambda chunk: gc.set_threshold(50, 5, 5))]).compile_circuit(small_circuit())
        assert gc.get_threshold() == (50, 5, 5)


class TestSharedPause:
    @pytest.mark.parametrize("caller_enabled", [True, False], ids=["enabled", "disabled"])
    @pytest.mark.parametrize("inner_fails", [False, True], ids=["inner compiled", "inner failed"])
    def test_a_compile_inside_a_policy_leaves_the_outer_one_paused(self, caller_enabled, inner_fails):
        inner = MeldixPlugin(strategies=[Probe(fail_with(lambda: ValueError("inner")) if inner_fails else None)])
        after_inner = []

        def compile_another(chunk):
            try:
                inner.compile_circuit(small_circuit())
            except PluginException:
                pass
            after_inner.append(paused())

        outer = Probe(compile_another)
        set_collector(caller_enabled)
        MeldixPlugin(strategies=[outer]).compile_circuit(small_circuit())
        expected = [(True, caller_enabled)]
        assert outer.seen == expected and inner.strategies[0].seen == expected and after_inner == [True]
        assert gc.isenabled() is caller_enabled and gc.get_threshold() == THRESHOLDS

    def test_overlapping_compiles_on_two_threads_end_with_the_thresholds_from_before_the_first(self):
        inside = threading.Barrier(2, timeout=30)
        first_ended = threading.Event()
        seen = {}

        class Meeting(Strategy):
            def __init__(self, name):
                self.name = name

            def apply(self, chunk):
                inside.wait()  # both compiles are under way
                if self.name == "second":
                    first_ended.wait(timeout=30)
                    seen["paused after the first ended"] = paused()

        def compile_on_thread(name):
            MeldixPlugin(strategies=[Meeting(name)]).compile_circuit(small_circuit())
            seen[name] = "compiled"
            if name == "first":
                first_ended.set()

        threads = [threading.Thread(target=compile_on_thread, args=(name,)) for name in ("first", "second")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        assert seen == {"first": "compiled", "second": "compiled", "paused after the first ended": True}
        assert gc.get_threshold() == THRESHOLDS

    @pytest.mark.parametrize("caller_enabled", [True, False], ids=["enabled", "disabled"])
    def test_a_switch_made_on_another_thread_during_a_compile_holds(self, caller_enabled):
        # The worst case of restoring a switch: turned on by one thread while another compiles, then off for good.
        inside, switched = threading.Event(), threading.Event()

        class Waiting(Strategy):
            def apply(self, chunk):
                inside.set()
                switched.wait(timeout=30)

        set_collector(caller_enabled)
        thread = threading.Thread(target=MeldixPlugin(strategies=[Waiting()]).compile_circuit, args=(small_circuit(),))
        thread.start()
        inside.wait(timeout=30)
        set_collector(not caller_enabled)
        switched.set()
        thread.join(timeout=60)
        assert gc.isenabled() is not caller_enabled and gc.get_threshold() == THRESHOLDS


class Marker:
    pass


@pytest.mark.parametrize("make_gate", [lambda: Gate(X, [0]), lambda: BasicBundler(3)], ids=["gate", "grouper"])
def test_a_cycle_made_through_a_gate_during_a_compile_is_freed_afterwards(make_gate):
    refs = []

    def make_cycle(chunk):
        marker, gate = Marker(), make_gate()
        gate.name = [gate, marker]
        refs.append(weakref.ref(marker))

    gc.enable()
    MeldixPlugin(strategies=[Probe(make_cycle)]).compile_circuit(small_circuit())
    # Enough new objects to set off the collector on its own, as any code after the compile would.
    kept = [[] for _ in range(2 * gc.get_threshold()[0] + 1)]
    assert refs[0]() is None and kept
