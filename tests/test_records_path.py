"""The plugin's two paths give the same circuits. An exact MeldixPlugin whose policies are exact built-in ones
compiles on plain C++ records; a subclass of the plugin, or any Python replacement, makes it compile through
gate objects. Both must write the same operations, qubit lists, generated names, definitions and matrices, to
the bit, for every policy and list of policies, and fail the same way. Each compile is checked to have taken the
path it should: a records compile that handed over to the objects would hide the records path's own faults."""
import numpy as np
import pytest
from hypothesis import given, settings

from reference import CircuitMaker, circuit_unitary, host_circuits, random_unitary
from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.meldix.plugin import MeldixPlugin, _path_counts
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy


class ObjectsPlugin(MeldixPlugin):
    """The plugin as a subclass: always compiled through gate objects."""


# Policy lists, made afresh for each compile: a policy given a list keeps its own copy after a circuit.
CONFIGURATIONS = {
    "floor": lambda: dict(strategies=[]),
    "default": lambda: dict(),
    "eager small groups": lambda: dict(strategy="eager", qbit_limit=4, priority="small_groups"),
    "greedy limit 2": lambda: dict(strategies=[GreedyPolicy(2)]),
    "greedy float limit": lambda: dict(strategies=[GreedyPolicy(2.5)]),
    "greedy huge limit": lambda: dict(strategies=[GreedyPolicy(2 ** 80)]),
    "naive": lambda: dict(strategy="naive", qbit_limit=3),
    "adjacent": lambda: dict(strategy="adjacent", nbqbits_target=2),
    "fenced list": lambda: dict(strategies=[FencedGreedyPolicy(3, blacklist=[1, 2])]),
    "fenced slice": lambda: dict(strategies=[FencedGreedyPolicy(4, "small_groups", slice(-2, None))]),
    "phase": lambda: dict(strategies=[PhasePolicy(3)]),
    "phase remote": lambda: dict(strategies=[PhasePolicy(4, remote_qbits=[0, 1])]),
    "phase remote slice": lambda: dict(strategies=[PhasePolicy(4, slice(0, 2), "small_groups")]),
    "guarded": lambda: dict(strategies=[GuardedPolicy([], 4)]),
    "guarded control-only": lambda: dict(strategies=[GuardedPolicy(slice(0, 1), 3)]),
    "phase, guarded, greedy": lambda: dict(strategies=[PhasePolicy(4), GuardedPolicy([], 4), GreedyPolicy(3)]),
    "neighbour, greedy, linear": lambda: dict(
        strategies=[NeighbourPolicy(2, 3), GreedyPolicy(4), LinearPolicy(4)]),
    "same policy twice": lambda: (lambda p: dict(strategies=[p, p]))(FencedGreedyPolicy(3, blacklist=slice(0, 1))),
}


def snapshot(circuit):
    """Everything a compiled circuit holds, matrices as their bytes."""
    ops = [(op.gate, list(op.qbits), op.type) for op in circuit.ops]
    definitions = {
        key: (d.name, d.arity, d.subgate, d.nbctrls, d.is_ctrl, d.matrix.nRows, d.matrix.nCols,
              np.asarray(d.matrix.data).tobytes())
        for key, d in circuit.gateDic.items()
    }
    return ops, definitions, circuit.nbqbits


def paths_of(compile_circuit):
    """The result of a compile and the paths it took, as differences of the plugin's path counts."""
    before = _path_counts()
    result = compile_circuit()
    after = _path_counts()
    return result, {path: after[path] - before[path] for path in after}


ON_RECORDS = {"records": 1, "objects": 0, "conversions_taken": 0}
ON_OBJECTS = {"records": 0, "objects": 1, "conversions_taken": 0}


def both_paths(configuration, circuit):
    """The circuit compiled on records by the plugin, and through the objects by its subclass."""
    make = CONFIGURATIONS[configuration]
    compiled, taken = paths_of(lambda: MeldixPlugin(**make()).compile_circuit(circuit))
    assert taken == ON_RECORDS
    expected, taken = paths_of(lambda: ObjectsPlugin(**make()).compile_circuit(circuit))
    assert taken == ON_OBJECTS
    return compiled, expected


def random_circuit(nbqbits, count, rng):
    """Plain, diagonal, anonymous and controlled gates (nested twice), many sharing a definition."""
    maker = CircuitMaker(nbqbits)
    for i in range(8):
        for k in (1, 2, 3):
            maker.define(f"U{k}_{i}", random_unitary(2 ** k, rng))
        maker.define(f"D{i}", np.diag(np.exp(1j * rng.uniform(size=2))))
        maker.define(f"_a{i}", random_unitary(2, rng))
        maker.define_controlled(f"C{i}", f"U1_{i}", 1)
        maker.define_controlled(f"CD{i}", f"D{i}", 1)
        maker.define_controlled(f"CC{i}", f"C{i}", 1)
    kinds = [(1, "U1_"), (2, "U2_"), (3, "U3_"), (1, "D"), (1, "_a"), (2, "C"), (2, "CD"), (3, "CC")]
    for _ in range(count):
        arity, prefix = kinds[rng.integers(len(kinds))]
        maker.gate(f"{prefix}{rng.integers(8)}", [int(q) for q in rng.choice(nbqbits, arity, replace=False)])
    return maker.circuit


def qft(nbqbits):
    maker = CircuitMaker(nbqbits)
    maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    for target in range(nbqbits):
        maker.gate("H", [target])
        for control in range(target + 1, nbqbits):
            name = f"CP{control - target}"
            if name not in maker.circuit.gateDic:
                maker.define(f"P{control - target}", np.diag([1, np.exp(2j * np.pi / 2 ** (control - target + 1))]))
                maker.define_controlled(name, f"P{control - target}", 1)
            maker.gate(name, [control, target])
    return maker.circuit


@pytest.mark.parametrize("configuration", CONFIGURATIONS)
class TestSameCircuits:
    @settings(max_examples=25)
    @given(circuit=host_circuits(max_qubits=5, max_ops=14))
    def test_on_random_host_circuits(self, configuration, circuit):
        compiled, expected = both_paths(configuration, circuit)
        assert snapshot(compiled) == snapshot(expected)

    @pytest.mark.parametrize("seed", range(3))
    def test_on_larger_circuits_of_shared_definitions(self, configuration, seed):
        compiled, expected = both_paths(configuration, random_circuit(7, 150, np.random.default_rng(seed)))
        assert snapshot(compiled) == snapshot(expected)

    def test_on_a_quantum_fourier_transform(self, configuration):
        compiled, expected = both_paths(configuration, qft(6))
        assert snapshot(compiled) == snapshot(expected)


def cause_of(compile_circuit):
    with pytest.raises(PluginException) as raised:
        compile_circuit()
    return type(raised.value.__cause__), str(raised.value.__cause__)


HANDED_OVER = {"records": 1, "objects": 1, "conversions_taken": 1}


def controlled_chain(nbqbits, controls, pairs):
    """Gates of `controls` controls on one target, on the given consecutive runs of qubits."""
    maker = CircuitMaker(nbqbits)
    maker.define("X", np.array([[0, 1], [1, 0]]))
    # Read through its control chain only: its own matrix, too large to make, is never read.
    maker.circuit.gateDic["CX"] = GateDefinition(name="CX", arity=controls + 1, subgate="X", nbctrls=controls,
                                                 is_ctrl=True)
    for first in pairs:
        maker.gate("CX", range(first, first + controls + 1))
    return maker.circuit


def without_matrix():
    maker = CircuitMaker(2)
    maker.define("X", np.array([[0, 1], [1, 0]]))
    maker.circuit.gateDic["X"].matrix = None
    maker.gate("X", [0]).gate("X", [1])
    return maker.circuit


def not_fitting():
    maker = CircuitMaker(3)
    maker.define("X", np.array([[0, 1], [1, 0]]))
    maker.define("W", np.eye(2))
    maker.gate("X", [0]).gate("W", [0, 1, 2])
    return maker.circuit


def shared_circuit():
    return random_circuit(5, 40, np.random.default_rng(3))


# (case, circuit, plugin options, the path the plugin takes): failures that both paths raise alike.
FAILURES = [
    ("greedy remote", shared_circuit, lambda: dict(strategies=[GreedyPolicy(3, "remote")]), ON_OBJECTS),
    ("fenced remote", shared_circuit, lambda: dict(strategies=[FencedGreedyPolicy(3, "remote")]), ON_OBJECTS),
    ("unknown", shared_circuit, lambda: dict(strategies=[PhasePolicy(3, priority="bogus")]), ON_OBJECTS),
    ("remote without list", shared_circuit, lambda: dict(strategies=[PhasePolicy(3, priority="remote")]),
     ON_OBJECTS),
    ("control-only None", shared_circuit, lambda: dict(strategies=[GuardedPolicy(None)]), ON_OBJECTS),
    ("blacklist None", shared_circuit,
     lambda: dict(strategies=[(lambda p: setattr(p, "blacklist", None) or p)(FencedGreedyPolicy(3))]), ON_OBJECTS),
    ("definition without a matrix", without_matrix, lambda: dict(), ON_RECORDS),
    ("matrix not fitting its qubits, found once merged", not_fitting, lambda: dict(), HANDED_OVER),
    # A gate of twenty controls expanded to its full matrix when a bundler adopts it.
    ("full matrix too large to allocate", lambda: controlled_chain(21, 20, [0]),
     lambda: dict(strategies=[GuardedPolicy([]), GreedyPolicy(30)]), ON_RECORDS),
    # Two gates of seven controls, merged on fifteen qubits.
    ("merged gate too large to hold", lambda: controlled_chain(15, 7, [0, 7]),
     lambda: dict(strategies=[GuardedPolicy([]), GreedyPolicy(30)]), ON_RECORDS),
]


@pytest.mark.parametrize("make_circuit, options, path", [row[1:] for row in FAILURES], ids=[row[0] for row in FAILURES])
def test_same_failures(make_circuit, options, path):
    circuit = make_circuit()
    cause, taken = paths_of(lambda: cause_of(lambda: MeldixPlugin(**options()).compile_circuit(circuit)))
    assert taken == path
    assert cause == cause_of(lambda: ObjectsPlugin(**options()).compile_circuit(circuit))


def repeated_qubit():
    maker = CircuitMaker(3)
    maker.define("X", np.array([[0, 1], [1, 0]]))
    maker.define("CX", np.eye(4)[[0, 1, 3, 2]])
    maker.gate("X", [0]).gate("CX", [0, 0]).gate("X", [1])
    return maker.circuit


def key_names():
    """Keys that are one character long: "_" is anonymous, "" and "a" name themselves."""
    maker = CircuitMaker(2)
    for key in ("_", "", "a"):
        maker.define(key, random_unitary(2, np.random.default_rng(len(key))))
    maker.gate("_", [0]).gate("", [1]).gate("a", [0]).gate("_", [1])
    return maker.circuit


def single_candidate():
    """The second gate has one candidate, the first one's group: even one candidate has its key computed."""
    maker = CircuitMaker(1)
    maker.define("Z", np.diag([1, -1]))
    maker.gate("Z", [0]).gate("Z", [0])
    return maker.circuit


# (case, circuit, plugin options, the path the plugin takes): inputs and options each path might take its own way;
# both give the same circuit, or the same failure.
SAME_RESULTS = [
    ("negative linear limit merges nothing", shared_circuit, lambda: dict(strategies=[LinearPolicy(-1)]),
     ON_RECORDS),
    ("negative greedy limit merges nothing", shared_circuit, lambda: dict(strategies=[GreedyPolicy(-1)]),
     ON_RECORDS),
    ("a qubit listed twice", repeated_qubit, lambda: dict(strategies=[LinearPolicy(1)]), ON_OBJECTS),
    ("a qubit listed twice, never merged", repeated_qubit, lambda: dict(strategies=[]), ON_OBJECTS),
    ("one-character keys", key_names, lambda: dict(strategies=[]), ON_RECORDS),
    ("remote priority without list, one candidate", single_candidate,
     lambda: dict(strategies=[PhasePolicy(1, priority="remote")]), ON_OBJECTS),
]


@pytest.mark.parametrize("make_circuit, options, path", [row[1:] for row in SAME_RESULTS],
                         ids=[row[0] for row in SAME_RESULTS])
def test_same_results(make_circuit, options, path):
    circuit = make_circuit()
    compiled, taken = paths_of(lambda: compiled_or_cause(lambda: MeldixPlugin(**options()).compile_circuit(circuit)))
    assert taken == path
    assert compiled == compiled_or_cause(lambda: ObjectsPlugin(**options()).compile_circuit(circuit))


# Each plugin class and the path it must take.
BOTH_PATHS = pytest.mark.parametrize("plugin_class, path", [(MeldixPlugin, ON_RECORDS), (ObjectsPlugin, ON_OBJECTS)],
                                     ids=["records", "objects"])

# (case, policy with a qubit-set option, the attribute holding it): the same policy object listed twice enters
# its scope twice for one circuit, the second inside the first; left newest first, the option ends as before.
LISTED_TWICE = [
    ("fenced slice", lambda: FencedGreedyPolicy(3, blacklist=slice(0, 1)), "blacklist"),
    ("phase slice", lambda: PhasePolicy(3, slice(0, 1)), "remote_qbits"),
    ("guarded slice", lambda: GuardedPolicy(slice(0, 1), 3), "control_only_qbits"),
    ("fenced list", lambda: FencedGreedyPolicy(3, blacklist=[1]), "blacklist"),
]


@BOTH_PATHS
@pytest.mark.parametrize("make_policy, field", [row[1:] for row in LISTED_TWICE], ids=[row[0] for row in LISTED_TWICE])
def test_a_policy_listed_twice_gets_its_option_back(plugin_class, path, make_policy, field):
    policy = make_policy()
    before = getattr(policy, field)
    _, taken = paths_of(lambda: plugin_class(strategies=[policy, policy]).compile_circuit(small_circuit()))
    assert taken == path
    after = getattr(policy, field)
    assert after == before and type(after) is type(before)
    assert before is None or after is not before  # a list comes back as the copy saved on entry


def circuit_of_layout(layout, controls):
    """One gate on each qubit list of `layout`, each with its own random definition under `controls` controls."""
    rng = np.random.default_rng(11)
    maker = CircuitMaker(1 + max(max(qbits) for qbits in layout))
    for k, qbits in enumerate(layout):
        name = maker.define(f"U{k}", random_unitary(2 ** (len(qbits) - controls), rng))
        if controls:
            name = maker.define_controlled(f"CU{k}", name, controls)
        maker.gate(name, qbits)
    return maker.circuit


# (case, policy, its gates' qubits, how many of them are controls, the compiled gates' qubits): a candidate that
# the policy's ordering drops loses its qubits outside the gate, as one the limit left out.
DROPPED_CANDIDATES = [
    # The later gate on 0 must not join the first group past the gate on {2, 1}, which shares its target.
    ("guarded, other controls", lambda: GuardedPolicy([]), [[0, 1], [2, 1], [0, 3]], 1, [[0, 1], [2, 1], [0, 3]]),
    # The fence on 1 must not take qubit 0 from the group on 0 by releasing the first fence again.
    ("fenced, a blacklisted qubit", lambda: FencedGreedyPolicy(blacklist=[1]), [[0, 1], [0], [1], [0]], 0,
     [[0, 1], [1], [0]]),
]


@BOTH_PATHS
@pytest.mark.parametrize("make_policy, layout, controls, expected", [row[1:] for row in DROPPED_CANDIDATES],
                         ids=[row[0] for row in DROPPED_CANDIDATES])
def test_a_candidate_the_ordering_drops_is_released(plugin_class, path, make_policy, layout, controls, expected):
    circuit = circuit_of_layout(layout, controls)
    compiled, taken = paths_of(lambda: plugin_class(strategies=[make_policy()]).compile_circuit(circuit))
    assert taken == path
    assert [list(op.qbits) for op in compiled.ops] == expected
    np.testing.assert_allclose(circuit_unitary(compiled), circuit_unitary(circuit), atol=1e-10)


class TestSameFailures:
    def test_a_circuit_holding_a_measurement_comes_back_itself(self):
        circuit = random_circuit(4, 10, np.random.default_rng(4))
        circuit.ops.append(type(circuit.ops[0])(gate=None, qbits=[0], type=OpType.MEASURE))
        assert MeldixPlugin().compile_circuit(circuit) is circuit

    def test_a_gate_type_replaced_on_the_host_class_makes_every_operation_another(self, monkeypatch):
        circuit = random_circuit(4, 10, np.random.default_rng(4))
        monkeypatch.setattr(OpType, "GATETYPE", OpType.MEASURE)
        compiled, taken = paths_of(lambda: MeldixPlugin().compile_circuit(circuit))
        assert compiled is circuit
        assert taken == ON_OBJECTS

    def test_an_interrupt_while_reading_is_not_retried_through_the_objects(self):
        maker = CircuitMaker(2)
        maker.define("X", np.array([[0, 1], [1, 0]]))
        maker.gate("X", [0]).gate("X", [0])

        class Interrupting(type(maker.circuit.ops[0])):
            interrupted = False

            @property
            def qbits(self):
                if not Interrupting.interrupted:
                    Interrupting.interrupted = True
                    raise KeyboardInterrupt
                return [0]

            @qbits.setter
            def qbits(self, value):
                pass

        maker.circuit.ops[0] = Interrupting(gate="X", qbits=[0], type=OpType.GATETYPE)
        with pytest.raises(KeyboardInterrupt):
            MeldixPlugin().compile_circuit(maker.circuit)


class TestReplacementsTakeTheObjects:
    def test_a_replaced_grouper_method_is_called(self, monkeypatch):
        calls = []
        original = BasicBundler.can_group

        def can_group(self, gate):
            calls.append(gate)
            return original(self, gate)

        monkeypatch.setattr(BasicBundler, "can_group", can_group)
        circuit = random_circuit(4, 20, np.random.default_rng(5))
        compiled = MeldixPlugin().compile_circuit(circuit)
        assert calls
        monkeypatch.undo()
        assert snapshot(compiled) == snapshot(MeldixPlugin().compile_circuit(circuit))

    def test_an_option_replaced_on_the_instance_is_read(self):
        class Limit:
            """An integer-like limit that counts its comparisons."""

            def __init__(self, value):
                self.value, self.compared = value, 0

            def __lt__(self, other):
                self.compared += 1
                return self.value < other

            def __gt__(self, other):
                self.compared += 1
                return self.value > other

        limit = Limit(3)
        policy = GreedyPolicy(limit)
        circuit = random_circuit(4, 20, np.random.default_rng(6))
        compiled = MeldixPlugin(strategies=[policy]).compile_circuit(circuit)
        assert limit.compared > 0
        assert snapshot(compiled) == snapshot(MeldixPlugin(strategies=[GreedyPolicy(3)]).compile_circuit(circuit))

    def test_a_policy_list_edited_between_circuits_is_read_again(self):
        plugin = MeldixPlugin(strategies=[])
        circuit = random_circuit(4, 20, np.random.default_rng(7))
        unmerged = plugin.compile_circuit(circuit)
        plugin.strategies.append(GreedyPolicy(3))
        merged = plugin.compile_circuit(circuit)
        assert len(merged.ops) < len(unmerged.ops) == len(circuit.ops)


class Counter:
    """Counts calls by name."""

    def __init__(self):
        self.calls = {}

    def __call__(self, name):
        self.calls[name] = self.calls.get(name, 0) + 1


class CountedOp(type(CircuitMaker(1).gate("X", [0]).circuit.ops[0])):
    """An operation whose fields are properties that count their reads."""

    def __init__(self, op, counter):
        object.__setattr__(self, "_op", op)
        object.__setattr__(self, "_counter", counter)

    def __setattr__(self, name, value):
        setattr(self._op, name, value)

    @property
    def type(self):
        self._counter("type")
        return self._op.type

    @property
    def gate(self):
        self._counter("gate")
        return self._op.gate

    @property
    def qbits(self):
        self._counter("qbits")
        return self._op.qbits


class CountedArray:
    """Host matrix data whose conversion to an array counts itself, and fails on demand."""

    def __init__(self, array, counter, failure=None, change=None):
        self.array, self.counter, self.failure, self.change = array, counter, failure, change

    def __array__(self, dtype=None, copy=None):
        self.counter("__array__")
        if self.failure is not None:
            raise self.failure
        if self.change is not None:
            self.change()
        return np.asarray(self.array, dtype=dtype)


class CollidingKey(str):
    """A definition key whose hash collides with another key's, and whose comparisons count themselves."""

    counter = None

    def __hash__(self):
        return hash(str(self)[:-1])

    def __eq__(self, other):
        CollidingKey.counter("__eq__")
        return str.__eq__(self, other)


def counted_data(counter, failure=None, change=lambda circuit: None):
    def make(circuit):
        key = circuit.ops[0].gate
        matrix = circuit.gateDic[key].matrix
        matrix.data = CountedArray(matrix.data, counter, failure, lambda: change(circuit))
    return make


def edit_around_the_first_conversion(circuit):
    """Changes the qubits of the operation being converted for, those of the last one, and appends an operation."""
    circuit.ops[0].qbits[0] = 2
    circuit.ops[-1].qbits = [1]
    circuit.ops.append(Op(gate="H", qbits=[0], type=OpType.GATETYPE))


class Qubits(list):
    """A qubit list of a type that the records do not take."""


def refused_later(circuit):
    """The last operation, one the records do not take: reading stops there, after the others were read."""
    circuit.ops[-1].qbits = Qubits(circuit.ops[-1].qbits)


def counted_ops(counter):
    def make(circuit):
        circuit.ops = [CountedOp(op, counter) if k == 3 else op for k, op in enumerate(circuit.ops)]
        refused_later(circuit)
    return make


def colliding_key(counter):
    def make(circuit):
        CollidingKey.counter = counter
        key = circuit.ops[0].gate
        # Put first, so that looking the other key up meets it.
        circuit.gateDic = {CollidingKey(key + "!"): circuit.gateDic[key], **circuit.gateDic}
        refused_later(circuit)
    return make


def counted_blacklist_copies(counter):
    class Blacklist(list):
        def copy(self):
            counter("copy")
            return list(self)
    return Blacklist


def unchanged(counter):
    return lambda circuit: None


def default_plugin(counter):
    return dict()


# (what is hostile, how it changes a small circuit, the plugin's options, the path the plugin takes, the cause of
# a failure); the last two take the counter of the calls.
HOSTILE_INPUTS = [
    ("matrix data converted once", counted_data, default_plugin, ON_RECORDS, None),
    ("matrix data failing once", lambda c: counted_data(c, ValueError("no data")), default_plugin,
     {"records": 1, "objects": 0, "conversions_taken": 0}, ValueError),
    ("operation fields read once", counted_ops, default_plugin, ON_OBJECTS, None),
    ("a conversion editing the circuit", lambda c: counted_data(c, change=edit_around_the_first_conversion),
     default_plugin, ON_RECORDS, None),
    ("a conversion making a later operation one records do not take",
     lambda c: counted_data(c, change=refused_later), default_plugin, HANDED_OVER, None),
    ("colliding key compared as often", colliding_key, lambda c: dict(strategies=[GuardedPolicy([])]), ON_OBJECTS,
     None),
    ("blacklist copied once per scope", unchanged,
     lambda c: dict(strategies=[FencedGreedyPolicy(3, blacklist=counted_blacklist_copies(c)([1]))]), ON_OBJECTS,
     None),
]


def small_circuit():
    maker = CircuitMaker(3)
    maker.define("X", np.array([[0, 1], [1, 0]]))
    maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    maker.define_controlled("CX", "X", 1)
    for name, qbits in [("X", [0]), ("H", [1]), ("CX", [0, 1]), ("H", [2]), ("CX", [1, 2]), ("X", [0])]:
        maker.gate(name, qbits)
    return maker.circuit


def compiled_or_cause(compile_circuit):
    try:
        return snapshot(compile_circuit()), None
    except PluginException as error:
        return None, type(error.__cause__)


@pytest.mark.parametrize("make_hostile, configuration, path, cause",
                         [row[1:] for row in HOSTILE_INPUTS], ids=[row[0] for row in HOSTILE_INPUTS])
def test_python_code_of_the_input_runs_as_often_as_on_the_objects(make_hostile, configuration, path, cause):
    """The records path decides before it runs any Python code of the input, and gives a circuit it started on to
    the objects only with the conversions made: every call on the input happens as often as when the objects alone
    compile it, and what that code changes is read as the objects read it."""
    runs = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        counter = Counter()
        circuit = small_circuit()
        make_hostile(counter)(circuit)
        plugin = plugin_class(**configuration(counter))
        (result, failure), taken = paths_of(lambda: compiled_or_cause(lambda: plugin.compile_circuit(circuit)))
        runs.append((result, failure, dict(counter.calls), taken))
    (records_result, records_failure, records_calls, records_taken), (result, failure, calls, _) = runs
    assert records_taken == path
    assert records_failure is failure is cause
    assert records_result == result
    assert records_calls == calls and calls


def test_a_one_shot_iterator_of_operations_is_compiled_whole():
    circuit = random_circuit(4, 30, np.random.default_rng(8))
    expected = snapshot(MeldixPlugin().compile_circuit(circuit))
    circuit.ops[15].qbits = Qubits(circuit.ops[15].qbits)  # met half-way through the operations
    circuit.ops = iter(circuit.ops)
    compiled, taken = paths_of(lambda: MeldixPlugin().compile_circuit(circuit))
    assert taken == ON_OBJECTS
    assert snapshot(compiled) == expected


def test_conversions_made_before_a_hand_over_are_not_made_again():
    """A definition whose matrix does not fit its gate's qubits is found once converted: the circuit goes to the
    objects with the conversions made, and nothing is converted twice."""
    counter = Counter()
    circuit = small_circuit()
    circuit.ops.append(type(circuit.ops[0])(gate="X", qbits=[1, 2], type=OpType.GATETYPE))
    counted_data(counter)(circuit)
    result, taken = paths_of(lambda: compiled_or_cause(lambda: MeldixPlugin().compile_circuit(circuit)))
    assert taken == {"records": 1, "objects": 1, "conversions_taken": 1}
    assert counter.calls == {"__array__": 1}
    counter.calls.clear()
    assert result == compiled_or_cause(lambda: ObjectsPlugin().compile_circuit(circuit))
    assert counter.calls == {"__array__": 1}
