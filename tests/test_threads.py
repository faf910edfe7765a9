"""One policy compiles one circuit at a time. The fenced, phase and guarded policies hold a per-circuit value while
their scope is entered, so a thread that enters a scope of a policy whose scopes another running thread holds is
refused with RuntimeError, on both compile paths, and changes nothing; the thread that holds them may enter more.
The hold ends however the holder lets go: by leaving, by a failed entry or exit, by the collector, or by ending.
Policies without a per-circuit value are shared freely.

Every interleaving is forced: the holding thread waits on an Event inside its scope or its compile until the test
has made its move."""
import contextlib
import copy
import gc
import pickle
import re
import sys
import threading

import numpy as np
import pytest

from reference import CircuitMaker, random_unitary
from test_qubit_set_scopes import POLICIES, circuit_of
from vantle.comm.exceptions.ttypes import PluginException
from vantle.meldix.plugin import MeldixPlugin, _path_counts
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy
from vantle.meldix.strategies.strategy import Strategy

TIMEOUT = 30
REFUSED = "a policy compiles one circuit at a time: this .* is already compiling a circuit on another thread"
# The slice each policy is given: the value in force tells which circuit it was resolved for.
OPTION = slice(1, None)


@contextlib.contextmanager
def on_another_thread(work):
    """Runs `work(wait)` on a new thread and gives the test the thread's outcome once the thread is inside `wait()`,
    or once it has ended without calling it; `wait()` returns when the `with` block ends, and the thread is joined."""
    inside, go_on = threading.Event(), threading.Event()
    outcome = {}

    def wait():
        outcome["waited"] = True
        inside.set()
        assert go_on.wait(TIMEOUT)

    def run():
        try:
            outcome["result"] = work(wait)
        except BaseException as error:  # noqa: B036 - handed to the test
            outcome["error"] = error
        finally:
            inside.set()

    thread = threading.Thread(target=run)
    thread.start()
    assert inside.wait(TIMEOUT)
    if "waited" not in outcome:
        thread.join(TIMEOUT)  # its state is gone once it is joined
    try:
        yield outcome
    finally:
        go_on.set()
        thread.join(TIMEOUT)
        assert not thread.is_alive()
    if "error" in outcome:
        raise outcome["error"]


@pytest.fixture(params=POLICIES, ids=[field for _, field in POLICIES])
def shared(request):
    """A policy given a slice, and the name of the field that holds the list in force."""
    make, field = request.param
    return make(OPTION), field


def enters_freely(policy, field):
    """The calling thread can enter a new scope of `policy`, and sees its own circuit's value in force."""
    with policy.setup_for_circuit(circuit_of(5)):
        assert getattr(policy, field) == [1, 2, 3, 4]


# --- How the other thread holds the policy's scopes, or lets them go ---------------------------------------------

def holds_one(policy, wait):
    with policy.setup_for_circuit(circuit_of(3)):
        wait()


def holds_the_outer_of_two(policy, wait):
    # The same policy listed twice: the inner scope is left, the outer one still holds.
    with policy.setup_for_circuit(circuit_of(3)):
        with policy.setup_for_circuit(circuit_of(3)):
            pass
        wait()


def left(policy, wait):
    with policy.setup_for_circuit(circuit_of(3)):
        pass
    wait()


def failed_to_enter(policy, wait):
    scope = policy.setup_for_circuit(circuit_of("three"))
    with pytest.raises(TypeError):
        scope.__enter__()  # the slice cannot be resolved against a qubit count that is not an integer
    wait()


def freed_while_entered(policy, wait):
    scope = policy.setup_for_circuit(circuit_of(3))
    scope.__enter__()
    del scope
    wait()


def collected_while_entered(policy, wait):
    circuit = circuit_of(3)
    scope = policy.setup_for_circuit(circuit)
    scope.__enter__()
    circuit.scope = scope  # a cycle through the scope, which nothing else reaches
    del scope, circuit
    wait()


def ended_while_entered(policy, wait):
    scope = policy.setup_for_circuit(circuit_of(3))
    scope.__enter__()
    return scope  # kept alive and entered; the thread ends without calling wait()


HOLDINGS = [
    (holds_one, True),
    (holds_the_outer_of_two, True),
    (left, False),
    (failed_to_enter, False),
    (freed_while_entered, False),
    (collected_while_entered, False),
    (ended_while_entered, False),
]


@pytest.mark.parametrize("holding, held", HOLDINGS, ids=[holding.__name__ for holding, _ in HOLDINGS])
def test_a_scope_is_refused_while_another_running_thread_holds_the_policy(shared, holding, held):
    policy, field = shared
    with on_another_thread(lambda wait: holding(policy, wait)) as outcome:
        gc.collect()  # clears a scope left in a cycle
        if not held:
            enters_freely(policy, field)
            return
        in_force = getattr(policy, field)
        assert in_force == [1, 2]
        scope = policy.setup_for_circuit(circuit_of(5))
        with pytest.raises(RuntimeError, match=REFUSED):
            scope.__enter__()
        assert getattr(policy, field) is in_force
        with pytest.raises(RuntimeError, match="not entered"):
            scope.__exit__(None, None, None)
    # Once the holder has left, the refused scope itself can be entered.
    assert "error" not in outcome
    with scope:
        assert getattr(policy, field) == [1, 2, 3, 4]


def test_the_scope_of_a_thread_that_ended_can_still_be_left(shared):
    policy, field = shared
    before = getattr(policy, field)
    with on_another_thread(lambda wait: ended_while_entered(policy, wait)) as outcome:
        pass
    enters_freely(policy, field)
    outcome["result"].__exit__(None, None, None)
    assert getattr(policy, field) == before
    enters_freely(policy, field)


class RestoringFails(FencedGreedyPolicy):
    """A policy whose blacklist cannot be assigned while `refuse` is set, which leaving a scope does."""

    refuse = False

    @property
    def blacklist(self):
        return self.__dict__["_listed"]

    @blacklist.setter
    def blacklist(self, value):
        if type(self).refuse:
            type(self).refuse = False
            raise AttributeError("cannot restore the blacklist")
        self.__dict__["_listed"] = value


def test_a_failed_exit_lets_the_policy_go():
    policy = RestoringFails(blacklist=OPTION)

    def fails_to_leave(wait):
        scope = policy.setup_for_circuit(circuit_of(3))
        scope.__enter__()
        RestoringFails.refuse = True
        with pytest.raises(AttributeError, match="cannot restore"):
            scope.__exit__(None, None, None)
        wait()

    with on_another_thread(fails_to_leave):
        enters_freely(policy, "blacklist")


# --- Through the plugin, on both paths ----------------------------------------------------------------------------

class ObjectsPlugin(MeldixPlugin):
    """Compiles through the gate objects."""


class Pausing(Strategy):
    """Merges nothing; the first apply calls `pause` (the holding thread's wait)."""

    def __init__(self, pause=None):
        self.pause = pause

    def apply(self, chunk):
        pause, self.pause = self.pause, None
        if pause:
            pause()


def chain(nbqbits):
    """Two-qubit gates along the qubits, over and over: the greedy policies merge them whenever nothing fences them."""
    maker = CircuitMaker(nbqbits)
    maker.define("U", random_unitary(4, np.random.default_rng(nbqbits)))
    for i in range(3 * nbqbits):
        maker.gate("U", [i % (nbqbits - 1), i % (nbqbits - 1) + 1])
    return maker.circuit


def fenced_on_the_last_qubit(circuit):
    """Whether no merged gate touches the circuit's last qubit, which the fence blacklists."""
    return all(op.gate == "U" for op in circuit.ops if circuit.nbqbits - 1 in op.qbits)


def refused(error):
    return type(error) is RuntimeError and re.fullmatch(REFUSED, str(error)) is not None


def compiled(plugin, circuit, path):
    before = _path_counts()[path]
    try:
        return plugin.compile_circuit(circuit)
    finally:
        assert _path_counts()[path] == before + 1


# (plugin class, the path of a compile, the counts a refused compile leaves): the records path enters the scopes
# before it reads the circuit, as the walker does, so its refusal comes before it counts a circuit as its own.
PATHS = [(MeldixPlugin, "records", {"records": 0, "objects": 0}), (ObjectsPlugin, "objects", {"records": 0, "objects": 1})]


@pytest.mark.parametrize("plugin_class, path, refused_counts", PATHS, ids=["records", "objects"])
def test_a_compile_entering_a_policy_held_by_another_thread_fails_as_every_compile_fails(plugin_class, path,
                                                                                          refused_counts):
    fence = FencedGreedyPolicy(3, blacklist=slice(-1, None))
    plugin = plugin_class(strategies=[fence])
    with on_another_thread(lambda wait: holds_one(fence, wait)):
        before = _path_counts()
        with pytest.raises(PluginException) as failure:
            plugin.compile_circuit(chain(6))
        assert refused(failure.value.__cause__)
        assert {name: _path_counts()[name] - before[name] for name in refused_counts} == refused_counts
    assert fenced_on_the_last_qubit(compiled(plugin, chain(6), path))


# A Python policy in the list: both compiles go through the gate objects (the path counts are the process's, which
# two compiles at once would mix up).
def test_two_threads_compiling_with_one_plugin_never_merge_across_the_other_circuits_fence():
    # The first thread compiles a 5-qubit circuit and pauses after the fence's scope resolved its blacklist to [4];
    # the second, on 7 qubits, would otherwise merge on its qubit 6 under the first circuit's blacklist.
    pausing = Pausing()
    plugin = MeldixPlugin(strategies=[FencedGreedyPolicy(3, blacklist=slice(-1, None)), pausing])

    def compile_paused(wait):
        pausing.pause = wait
        return plugin.compile_circuit(chain(5))

    with on_another_thread(compile_paused) as outcome:
        assert pausing.pause is None  # the first thread is inside its compile
        with pytest.raises(PluginException) as failure:
            plugin.compile_circuit(chain(7))
        assert refused(failure.value.__cause__)
    assert fenced_on_the_last_qubit(outcome["result"])
    assert fenced_on_the_last_qubit(plugin.compile_circuit(chain(7)))


def test_a_plugin_of_policies_without_per_circuit_values_is_shared_by_threads():
    pausing = Pausing()
    plugin = MeldixPlugin(strategies=[GreedyPolicy(3), pausing])
    expected = [(op.gate, op.qbits) for op in MeldixPlugin(strategies=[GreedyPolicy(3)]).compile_circuit(chain(5)).ops]

    def compile_paused(wait):
        pausing.pause = wait
        return plugin.compile_circuit(chain(5))

    with on_another_thread(compile_paused) as outcome:
        assert pausing.pause is None
        meanwhile = plugin.compile_circuit(chain(5))
    assert [(op.gate, op.qbits) for op in meanwhile.ops] == expected
    assert [(op.gate, op.qbits) for op in outcome["result"].ops] == expected


@pytest.mark.parametrize("copy_of", [copy.deepcopy, lambda plugin: pickle.loads(pickle.dumps(plugin))],
                         ids=["deepcopy", "pickle"])
def test_copies_of_one_plugin_compile_on_two_threads_at_once(copy_of):
    plugin = MeldixPlugin(strategies=[FencedGreedyPolicy(3, blacklist=slice(-1, None)), Pausing()])
    first, second = copy_of(plugin), copy_of(plugin)

    def compile_paused(wait):
        first.strategies[1].pause = wait
        return first.compile_circuit(chain(5))

    with on_another_thread(compile_paused) as outcome:
        assert fenced_on_the_last_qubit(second.compile_circuit(chain(7)))
    assert fenced_on_the_last_qubit(outcome["result"])


def diagonal_chain():
    maker = CircuitMaker(4)
    rng = np.random.default_rng(2)
    for k in (1, 2):
        maker.define(f"D{k}", np.diag(np.exp(1j * rng.uniform(size=2 ** k))))
    for i in range(40):
        maker.gate(f"D{1 + i % 2}", [i % 4] if i % 2 == 0 else [i % 4, (i + 1) % 4])
    return maker.circuit


def gates_of(compiled):
    return [(op.gate, list(op.qbits)) for op in compiled.ops]


@contextlib.contextmanager
def changing(policy, values):
    """Another thread sets the policy's options to each of `values` in turn, as often as it can, while the block runs;
    threads switch as often as Python lets them."""
    stop = threading.Event()

    def keep_changing():
        for k in range(1 << 62):
            if stop.is_set():
                return
            policy.remote_qbits, policy.qbit_limit, policy.priority = values[k % len(values)]

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    changer = threading.Thread(target=keep_changing)
    changer.start()
    try:
        yield
    finally:
        stop.set()
        changer.join(TIMEOUT)
        sys.setswitchinterval(previous)


# (case, the values the other thread sets in turn: remote qubits, limit, priority)
CHANGES = [
    # Each compile uses one of them whole: read in pieces, one value's list would meet another's limit or priority.
    ("plain values", [([0], 3, "remote"), ([1, 2], 2, "small_groups"), ([3], 4, "adding_cost")]),
    # A set is no list: read as one after it was checked as a list, it crashed the compile.
    ("values of other types", [([0, 1], 3, "remote"), ({0, 1}, 3, "remote"), (frozenset({0, 1}), 3, "remote")]),
]


@pytest.mark.parametrize("values", [row[1] for row in CHANGES], ids=[row[0] for row in CHANGES])
def test_options_another_thread_keeps_changing_are_each_used_whole(values):
    circuit = diagonal_chain()
    expected = []
    for remote, limit, priority in values:
        expected.append(gates_of(MeldixPlugin(strategies=[PhasePolicy(limit, remote, priority)]).compile_circuit(circuit)))
    policy = PhasePolicy(3, [0])
    plugin = MeldixPlugin(strategies=[policy])
    with changing(policy, values):
        for _ in range(1000):
            assert gates_of(plugin.compile_circuit(circuit)) in expected
