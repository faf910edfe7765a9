"""Python code of the input runs during a compile (a conversion's `__array__`) and may change what the records path
decided on: a policy's options, a replaced method, a module's name, the circuit's dictionary, a host class. The
records path decides again after such code, and where the decision no longer holds the objects' walker goes on from
that operation. Either way the compile gives what the objects' path alone gives, makes every call on the input as
often, and never crashes or leaves an error pending."""
import numpy as np
import pytest

import vantle.meldix.gate as gate_module
import vantle.meldix.strategies.greedy_policy as greedy_module
from reference import CircuitMaker, random_phases, random_unitary
from test_records_path import (HANDED_OVER, ON_OBJECTS, ON_RECORDS, CollidingKey, ObjectsPlugin, compiled_or_cause,
                               paths_of, snapshot)
from vantle.comm.datamodel.ttypes import GateDefinition, Matrix, Op, OpType
from vantle.meldix.gate import GateBuilder
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

# The records began, and the objects' walker went on with the conversions they made.
GOES_ON = HANDED_OVER


class Hooked:
    """Host matrix data whose conversion runs `action` once, before it gives its entries."""

    def __init__(self, data, action):
        self.data, self.action = np.asarray(data), action

    def __array__(self, dtype=None, copy=None):
        action, self.action = self.action, None
        if action:
            action()
        return np.asarray(self.data, dtype=dtype)


def hook_conversion(circuit, key, action):
    matrix = circuit.gateDic[key].matrix
    matrix.data = Hooked(matrix.data, action)


def mixed_circuit():
    """Plain, diagonal and controlled gates on three qubits; the first operation's definition is converted first."""
    rng = np.random.default_rng(21)
    maker = CircuitMaker(3)
    maker.define("U", random_unitary(2, rng))
    maker.define("D", np.diag(random_phases(2, rng)))
    maker.define("DD", np.diag(random_phases(4, rng)))
    maker.define("W", random_unitary(4, rng))
    maker.define_controlled("CU", "U", 1)
    for name, qbits in [("D", [0]), ("U", [1]), ("DD", [0, 1]), ("CU", [1, 2]), ("D", [2]), ("W", [0, 2]),
                        ("DD", [1, 2]), ("U", [0]), ("D", [1])]:
        maker.gate(name, qbits)
    return maker.circuit


class Calls:
    """Counts calls of hooks and replacements, by name."""

    def __init__(self):
        self.counts = {}

    def __call__(self, name):
        self.counts[name] = self.counts.get(name, 0) + 1


def compile_both(monkeypatch, make_policies, change, make_circuit=mixed_circuit):
    """Compiles the circuit on both plugin classes, `change(circuit, policies, calls)` made by the conversion of the
    first operation's definition and undone after each compile; each run's result, path and calls."""
    runs = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        circuit, policies, calls = make_circuit(), make_policies(), Calls()
        hook_conversion(circuit, circuit.ops[0].gate, lambda: change(circuit, policies, calls))
        plugin = plugin_class(strategies=policies)
        try:
            result, taken = paths_of(lambda: compiled_or_cause(lambda: plugin.compile_circuit(circuit)))
        finally:
            monkeypatch.undo()
        runs.append((result, taken, calls.counts, policies))
    return runs


def setter(name, value):
    return lambda circuit, policies, calls: setattr(policies[0], name, value)


# (case, the policies, what the conversion changes on the first of them, the path the records take): an option
# that is no longer plain is left to the objects from where it changed; a plain one is read again and used.
OPTIONS_CHANGED = [
    ("phase remote list made a set", lambda: [PhasePolicy(3, remote_qbits=[0])], setter("remote_qbits", {0, 1}),
     GOES_ON),
    ("phase remote list given a text", lambda: [PhasePolicy(3, remote_qbits=[0])], setter("remote_qbits", [0, "x"]),
     GOES_ON),
    ("phase priority made unknown", lambda: [PhasePolicy(3, remote_qbits=[0])], setter("priority", "bogus"), GOES_ON),
    ("phase remote list dropped under the remote priority", lambda: [PhasePolicy(3, remote_qbits=[0])],
     setter("remote_qbits", None), GOES_ON),
    ("greedy limit made a text", lambda: [GreedyPolicy(3)], setter("qbit_limit", "x"), GOES_ON),
    ("linear limit made a text", lambda: [LinearPolicy(3)], setter("qbit_limit", "3"), GOES_ON),
    ("neighbour target made a text", lambda: [NeighbourPolicy(2, 3)], setter("nbqbits_target", "2"), GOES_ON),
    ("guarded control-only qubits made a tuple", lambda: [GuardedPolicy([0])], setter("control_only_qbits", (1,)),
     GOES_ON),
    ("greedy limit lowered", lambda: [GreedyPolicy(3)], setter("qbit_limit", 1), ON_RECORDS),
    ("greedy priority switched", lambda: [GreedyPolicy(3)], setter("priority", "small_groups"), ON_RECORDS),
    ("fenced blacklist made another list", lambda: [FencedGreedyPolicy(3, blacklist=[2])], setter("blacklist", [0]),
     ON_RECORDS),
    ("neighbour target raised", lambda: [NeighbourPolicy(1, 3)], setter("nbqbits_target", 2), ON_RECORDS),
]


@pytest.mark.parametrize("make_policies, change, path", [row[1:] for row in OPTIONS_CHANGED],
                         ids=[row[0] for row in OPTIONS_CHANGED])
def test_an_option_changed_by_a_conversion_is_used_as_the_objects_use_it(monkeypatch, make_policies, change, path):
    (records, taken, _, _), (objects, _, _, _) = compile_both(monkeypatch, make_policies, change)
    assert taken == path
    assert records == objects


def counted(calls, name, original):
    def replacement(*args, **kwargs):
        calls(name)
        return original(*args, **kwargs)
    return replacement


def counted_in_place_of(owner, name):
    """The change that replaces `owner.<name>` by a wrapper of it that counts its calls."""
    def make(monkeypatch):
        def change(circuit, policies, calls):
            monkeypatch.setattr(owner, name, counted(calls, name, getattr(owner, name)))
        return change
    return make


def rebind_module_grouper(monkeypatch):
    def change(circuit, policies, calls):
        class Counted(BasicBundler):
            def __init__(self, *args, **kwargs):
                calls("grouper")
                super().__init__(*args, **kwargs)
        monkeypatch.setattr(greedy_module, "BasicBundler", Counted)
    return change


def hook_on_the_policy(monkeypatch):
    def change(circuit, policies, calls):
        policies[0]._can_gate_be_merged = lambda gate: calls("_can_gate_be_merged") or len(gate.qbits) == 1
    return change


def rebind_the_dictionary(monkeypatch):
    # The gates after the conversion find U's key naming D's definition: only a dictionary read again sees it.
    def change(circuit, policies, calls):
        circuit.gateDic = dict(circuit.gateDic, U=circuit.gateDic["D"])
    return change


def add_a_colliding_key(monkeypatch):
    def change(circuit, policies, calls):
        CollidingKey.counter = calls
        circuit.gateDic[CollidingKey("U!")] = circuit.gateDic["W"]
    return change


def property_on_the_operation_class(monkeypatch):
    def change(circuit, policies, calls):
        def qbits(op):
            calls("qbits")
            return op.__dict__["qbits"]
        monkeypatch.setattr(Op, "qbits", property(qbits, lambda op, value: op.__dict__.__setitem__("qbits", value)),
                            raising=False)
    return change


def change_the_gate_type(monkeypatch):
    def change(circuit, policies, calls):
        monkeypatch.setattr(OpType, "GATETYPE", OpType.MEASURE)
    return change


def edit_a_later_definition(monkeypatch):
    # Plain edits of the input, read as they stand when each gate is read: the records take them.
    def change(circuit, policies, calls):
        circuit.gateDic["W"] = circuit.gateDic["DD"]
        circuit.ops[-1].qbits = [2]
    return change


# (case, what the conversion of the first definition does, the path the records take)
REPLACED = [
    ("a grouper's method replaced", counted_in_place_of(BasicBundler, "can_group"), GOES_ON),
    ("a module's grouper class rebound", rebind_module_grouper, GOES_ON),
    ("a hook assigned on the policy object", hook_on_the_policy, GOES_ON),
    ("a colliding key added to the dictionary", add_a_colliding_key, GOES_ON),
    ("a property put on the host's operation class", property_on_the_operation_class, GOES_ON),
    ("the gate builder's create_gate replaced", counted_in_place_of(GateBuilder, "create_gate"), GOES_ON),
    ("the gate module's Gate rebound", counted_in_place_of(gate_module, "Gate"), GOES_ON),
    ("the host's gate type changed", change_the_gate_type, GOES_ON),
    ("the circuit's dictionary rebound", rebind_the_dictionary, ON_RECORDS),
    ("a later definition and operation edited", edit_a_later_definition, ON_RECORDS),
]


@pytest.mark.parametrize("make_change, path", [row[1:] for row in REPLACED], ids=[row[0] for row in REPLACED])
@pytest.mark.parametrize("make_policies", [lambda: [GreedyPolicy(3)], lambda: [GuardedPolicy([]), GreedyPolicy(2)]],
                         ids=["greedy", "guarded, greedy"])
def test_a_replacement_made_by_a_conversion_is_called_as_often(monkeypatch, make_change, path, make_policies):
    (records, taken, records_calls, _), (objects, _, calls, _) = compile_both(
        monkeypatch, make_policies, make_change(monkeypatch))
    assert taken == path
    assert records == objects
    assert records_calls == calls


class TestScopes:
    """A policy's scope is entered before the circuit is read and left after the last pass, as the walker does."""

    @pytest.mark.parametrize("plugin_class, path", [(MeldixPlugin, ON_RECORDS), (ObjectsPlugin, ON_OBJECTS)])
    def test_a_conversion_sees_the_qubits_in_force(self, plugin_class, path):
        circuit, policy, seen = mixed_circuit(), PhasePolicy(3, slice(0, 2)), []
        hook_conversion(circuit, "D", lambda: seen.append(policy.remote_qbits))
        _, taken = paths_of(lambda: plugin_class(strategies=[policy]).compile_circuit(circuit))
        assert taken == path
        assert seen == [[0, 1]] and policy.remote_qbits is None

    def test_a_value_a_conversion_assigns_serves_the_compile_and_is_then_put_back(self, monkeypatch):
        runs = compile_both(monkeypatch, lambda: [FencedGreedyPolicy(3, blacklist=[1])], setter("blacklist", [0]))
        (records, taken, _, (records_policy,)), (objects, _, _, (objects_policy,)) = runs
        assert taken == ON_RECORDS
        assert records == objects
        assert records_policy.blacklist == objects_policy.blacklist == [1]


def numpy_circuit(qubit, key=str):
    """A circuit whose qubits are made by `qubit` and whose every third operation names its definition with `key`:
    equal keys of two types, each operation written under its own."""
    circuit = mixed_circuit()
    for position, op in enumerate(circuit.ops):
        op.qbits = [qubit(q) for q in op.qbits]
        op.gate = key(op.gate) if position % 3 == 1 else op.gate
    return circuit


def typed(compiled):
    """The compiled circuit, with the type of every key and qubit."""
    return [(type(op.gate), op.gate, [(type(q), q) for q in op.qbits]) for op in compiled.ops], snapshot(compiled)


# (case, qubit type, key type, options, path): what numpy gives compiles on records, as exactly as Python's values.
NUMPY_VALUES = [
    ("int64 qubits", np.int64, str, dict(), ON_RECORDS),
    ("uint8 qubits", np.uint8, str, dict(strategy="naive", qbit_limit=3), ON_RECORDS),
    ("int32 qubits, controlled", np.int32, str, dict(strategies=[GuardedPolicy([]), GreedyPolicy(3)]), ON_RECORDS),
    ("numpy text keys", int, np.str_, dict(strategy="adjacent", nbqbits_target=2), ON_RECORDS),
    ("numpy text keys, unmerged", int, np.str_, dict(strategies=[]), ON_RECORDS),
    ("numpy text keys, controlled", np.int64, np.str_, dict(strategies=[GuardedPolicy([]), PhasePolicy(3)]),
     ON_RECORDS),
    ("numpy blacklist", int, str, dict(strategies=[FencedGreedyPolicy(3, blacklist=[np.int64(1)])]), ON_RECORDS),
    ("float qubits", np.float64, str, dict(), ON_OBJECTS),
    ("boolean qubits", np.bool_, str, dict(strategies=[]), ON_OBJECTS),
]


@pytest.mark.parametrize("qubit, key, options, path", [row[1:] for row in NUMPY_VALUES],
                         ids=[row[0] for row in NUMPY_VALUES])
def test_numpy_values_compile_on_records(qubit, key, options, path):
    circuit = numpy_circuit(qubit, key)

    def compile_with(plugin_class):
        try:
            return typed(plugin_class(**options).compile_circuit(circuit)), None
        except Exception as error:  # both paths must fail alike
            return None, (type(error), type(error.__cause__))

    compiled, taken = paths_of(lambda: compile_with(MeldixPlugin))
    assert taken == path
    assert compiled == compile_with(ObjectsPlugin)


class Inspecting(GreedyPolicy):
    """A policy in Python that keeps the gates it is given."""

    def apply(self, circuit):
        self.seen = list(circuit)
        super().apply(circuit)


def test_the_objects_go_on_with_gates_as_the_gate_builder_makes_them():
    """Gates the records read before the objects took over are those the gate builder would have made: the
    operation's own qubit list, the array shared by the gates of one innermost definition, and name and control
    lists of their own."""
    for plugin_class, path in [(MeldixPlugin, GOES_ON), (ObjectsPlugin, ON_OBJECTS)]:
        maker = CircuitMaker(3)
        maker.define("U", random_unitary(2, np.random.default_rng(3)))
        maker.define("D", np.diag([1, -1]))
        maker.define_controlled("CU", "U", 1)
        for name, qbits in [("CU", [0, 1]), ("CU", [1, 2]), ("U", [2]), ("D", [0]), ("CU", [0, 2])]:
            maker.gate(name, qbits)
        circuit, inspecting = maker.circuit, Inspecting(3)
        policies = [GuardedPolicy([])]
        # Listed first once the records have read three gates: the objects take over from D's conversion.
        hook_conversion(circuit, "D", lambda: policies.insert(0, inspecting))
        _, taken = paths_of(lambda: plugin_class(strategies=policies).compile_circuit(circuit))
        assert taken == path
        gates = inspecting.seen
        assert [gate.qbits for gate in gates] == [op.qbits for op in circuit.ops]
        assert all(gate.qbits is op.qbits for gate, op in zip(gates, circuit.ops))
        assert gates[0].data is gates[1].data is gates[2].data is gates[4].data
        assert gates[0].name == gates[1].name == ["CU", "U"] and gates[0].name is not gates[1].name
        assert len({id(gate.ctrls) for gate in gates}) == len(gates)
