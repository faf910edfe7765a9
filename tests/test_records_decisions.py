"""What the records path refuses before it reads a circuit, and what it reads again after a conversion ran Python
code of the input. Each case is made so that a missing check shows: a refused input counts the Python calls its
reading makes, which the records must make as often as the objects; a value read again changes the result."""
import numpy as np
import pytest

import vantle.comm.datamodel.ttypes as datamodel
import vantle.core as core
from reference import CircuitMaker, random_unitary
from test_changes_during_a_compile import hook_conversion
from test_records_path import HANDED_OVER, ON_OBJECTS, ON_RECORDS, ObjectsPlugin, compiled_or_cause, paths_of
from vantle.comm.datamodel.ttypes import Matrix
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, NeighbourPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy


def two_qubit_circuit():
    rng = np.random.default_rng(5)
    maker = CircuitMaker(3)
    maker.define("U", random_unitary(2, rng))
    maker.define("V", random_unitary(2, rng))
    maker.define("W", random_unitary(4, rng))
    maker.define_controlled("CU", "U", 1)
    for name, qbits in [("U", [0]), ("W", [0, 1]), ("CU", [1, 2]), ("U", [2]), ("W", [1, 2]), ("CU", [0, 2])]:
        maker.gate(name, qbits)
    return maker.circuit


class CountedDictionary(dict):
    calls = None

    def __getitem__(self, key):
        CountedDictionary.calls.append("__getitem__")
        return super().__getitem__(key)


class CountedKey(str):
    calls = None

    def __hash__(self):
        CountedKey.calls.append("__hash__")
        return str.__hash__(self)


class CountedMatrix(Matrix):
    """A host matrix whose entries are read through a property."""

    calls = None

    @property
    def data(self):
        CountedMatrix.calls.append("data")
        return self.__dict__["data"]

    @data.setter
    def data(self, value):
        self.__dict__["data"] = value


class CountedArray(np.ndarray):
    """An array subclass whose dtype is a property."""

    calls = None

    @property
    def dtype(self):
        CountedArray.calls.append("dtype")
        return super().dtype


def dictionary_subclass(circuit, calls):
    CountedDictionary.calls = calls
    circuit.gateDic = CountedDictionary(circuit.gateDic)


def key_subclass(circuit, calls):
    CountedKey.calls = calls
    circuit.ops[2].gate = CountedKey("CU")


def subgate_key_subclass(circuit, calls):
    CountedKey.calls = calls
    circuit.gateDic["CU"].subgate = CountedKey("U")


def matrix_subclass(circuit, calls):
    CountedMatrix.calls = calls
    matrix = circuit.gateDic["W"].matrix
    circuit.gateDic["W"].matrix = CountedMatrix(nRows=matrix.nRows, nCols=matrix.nCols, data=matrix.data)


def array_subclass(circuit, calls):
    CountedArray.calls = calls
    matrix = circuit.gateDic["W"].matrix
    matrix.data = np.asarray(matrix.data).view(CountedArray)


def larger_array(circuit, calls):
    circuit.gateDic["U"].matrix = circuit.gateDic["W"].matrix


def smaller_array(circuit, calls):
    circuit.gateDic["W"].matrix = circuit.gateDic["U"].matrix


# (case, what makes the input one records do not read as they read plain ones, the policies, the path)
INPUTS = [
    ("a dictionary subclass", dictionary_subclass, lambda: [GreedyPolicy(3)], ON_OBJECTS),
    ("a text subclass as an operation's key", key_subclass, lambda: [GreedyPolicy(3)], ON_OBJECTS),
    ("a text subclass as a subgate key", subgate_key_subclass, lambda: [GuardedPolicy([]), GreedyPolicy(3)],
     ON_OBJECTS),
    # Converting these runs Python code of the input: the records read again around their conversion.
    ("a host matrix subclass", matrix_subclass, lambda: [GreedyPolicy(3)], ON_RECORDS),
    ("an array subclass as matrix data", array_subclass, lambda: [GreedyPolicy(3)], ON_RECORDS),
    # Arrays that do not fit their gates' qubits are met once converted.
    ("an array larger than its gate's qubits", larger_array, lambda: [GreedyPolicy(3)], HANDED_OVER),
    ("an array smaller than its gate's qubits", smaller_array, lambda: [GreedyPolicy(3)], HANDED_OVER),
]


@pytest.mark.parametrize("make_input, make_policies, path", [row[1:] for row in INPUTS],
                         ids=[row[0] for row in INPUTS])
def test_inputs_the_records_do_not_read_plainly(make_input, make_policies, path):
    runs = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        circuit, calls = two_qubit_circuit(), []
        make_input(circuit, calls)
        plugin = plugin_class(strategies=make_policies())
        result, taken = paths_of(lambda: compiled_or_cause(lambda: plugin.compile_circuit(circuit)))
        runs.append((result, taken, calls))
    (records, taken, records_calls), (objects, _, calls) = runs
    assert taken == path
    assert records == objects
    assert records_calls == calls


def edit_on_conversion(circuit, key, edit):
    hook_conversion(circuit, key, lambda: edit(circuit))


def qubits_before_changed_in_place(circuit):
    # W's conversion, at the second operation, moves the first operation's gate: its list is read again after it.
    edit_on_conversion(circuit, "W", lambda c: c.ops[0].qbits.__setitem__(0, 1))


def chain_edited_by_its_own_conversion(circuit):
    # U's conversion, first met below CU, makes CU control V: the CU after it is read again, the one being read not.
    circuit.ops[0].gate = "CU"
    circuit.ops[0].qbits = [0, 1]
    edit_on_conversion(circuit, "U", lambda c: setattr(c.gateDic["CU"], "subgate", "V"))


# (case, the edit, the policies): plain edits of the input that the records read again, as the objects read them.
READ_AGAIN = [
    ("the qubits of the last gate read before a conversion", qubits_before_changed_in_place,
     lambda: [GreedyPolicy(2)]),
    ("a chain edited by the conversion of its innermost definition", chain_edited_by_its_own_conversion,
     lambda: [GuardedPolicy([]), GreedyPolicy(4)]),
]


@pytest.mark.parametrize("edit, make_policies", [row[1:] for row in READ_AGAIN], ids=[row[0] for row in READ_AGAIN])
def test_what_a_conversion_edits_is_read_again(edit, make_policies):
    runs = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        circuit = two_qubit_circuit()
        edit(circuit)
        plugin = plugin_class(strategies=make_policies())
        runs.append(paths_of(lambda: compiled_or_cause(lambda: plugin.compile_circuit(circuit))))
    (records, taken), (objects, _) = runs
    assert taken == ON_RECORDS
    assert records == objects


def neighbour_policy(target):
    policy = NeighbourPolicy(2, 4)
    policy.nbqbits_target = target  # past the constructor's check
    return policy


@pytest.mark.parametrize("target", [2.5, 2.0, 1e300, float("nan")])
def test_a_float_target_is_compared_as_the_objects_compare_it(target):
    circuit = two_qubit_circuit()
    compiled, taken = paths_of(lambda: compiled_or_cause(
        lambda: MeldixPlugin(strategies=[neighbour_policy(target)]).compile_circuit(circuit)))
    assert taken == ON_RECORDS
    assert compiled == compiled_or_cause(
        lambda: ObjectsPlugin(strategies=[neighbour_policy(target)]).compile_circuit(circuit))


# (host class, field): a property on a host record class runs code at every read of the field.
HOST_FIELDS = [("Circuit", "ops"), ("Op", "gate"), ("Op", "qbits"), ("GateDefinition", "matrix"),
               ("GateDefinition", "subgate"), ("Matrix", "data")]


@pytest.mark.parametrize("class_name, field", HOST_FIELDS, ids=[".".join(row) for row in HOST_FIELDS])
def test_a_property_on_a_host_record_class_is_read_as_often(monkeypatch, class_name, field):
    host_class = getattr(datamodel, class_name, None) or getattr(core, class_name)
    reads = []

    def read(record):
        reads.append(field)
        return record.__dict__[field]

    monkeypatch.setattr(host_class, field,
                        property(read, lambda record, value: record.__dict__.__setitem__(field, value)),
                        raising=False)
    runs = []
    for plugin_class in (MeldixPlugin, ObjectsPlugin):
        circuit = two_qubit_circuit()
        plugin = plugin_class(strategies=[GuardedPolicy([]), GreedyPolicy(3)])
        reads.clear()
        result, taken = paths_of(lambda: compiled_or_cause(lambda: plugin.compile_circuit(circuit)))
        runs.append((result, taken, list(reads)))
    (records, taken, records_reads), (objects, _, objects_reads) = runs
    assert taken == ON_OBJECTS
    assert records == objects and records_reads == objects_reads and objects_reads


def reversed_operations(circuit):
    yield from reversed(circuit.ops)


def test_the_hosts_iterator_given_other_code_is_followed_as_the_objects_follow_it(monkeypatch):
    # Only the host's own code is the circuit's list in order: code put in its place is called, here reversing it.
    import vantle.core.circuit_iterator as iteration

    circuit = two_qubit_circuit()
    in_order = MeldixPlugin(strategies=[GreedyPolicy(2)]).compile_circuit(circuit)
    monkeypatch.setattr(iteration.ops_iterate, "__code__", reversed_operations.__code__)
    compiled, taken = paths_of(lambda: MeldixPlugin(strategies=[GreedyPolicy(2)]).compile_circuit(circuit))
    assert taken == ON_RECORDS
    assert compiled == ObjectsPlugin(strategies=[GreedyPolicy(2)]).compile_circuit(circuit) != in_order
