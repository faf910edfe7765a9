"""Gate records to host circuits: definitions per control level, generated names, the qubit count."""
import gc

import numpy as np
import pytest

from reference import CircuitMaker, X, random_unitary
from vantle.comm.datamodel import ttypes
from vantle.comm.datamodel.ttypes import Op
from vantle.comm.exceptions.ttypes import PluginException
from vantle.core import Circuit
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ
from vantle.meldix.gate import CircuitBuilder, Gate
from vantle.meldix.plugin import MeldixPlugin, _path_counts

U4 = np.arange(16, dtype=complex).reshape(4, 4)


def definition_fields(definition):
    return (definition.name, definition.arity, definition.subgate, definition.nbctrls, definition.is_ctrl)


def test_a_new_builder_holds_an_empty_circuit():
    builder = CircuitBuilder()
    circuit = builder.get_circuit()
    assert isinstance(circuit, Circuit) and circuit is builder.get_circuit() is builder.circuit
    assert (circuit.gateDic, circuit.ops, circuit.nbqbits, builder.key) == ({}, [], 0, 0)


def test_named_gate_gets_one_definition_and_is_reused():
    builder = CircuitBuilder()
    qbits_a, qbits_b = [0, 1], [1, 0]
    builder.append_gate(Gate(U4, qbits_a, name="N"))
    builder.append_gate(Gate(U4, qbits_b, name="N"))
    circuit = builder.get_circuit()
    assert list(circuit.gateDic) == ["N"] and builder.key == 0
    assert definition_fields(circuit.gateDic["N"]) == ("N", 2, None, None, False)
    np.testing.assert_array_equal(circ_to_np(circuit.gateDic["N"].matrix), U4)
    assert [(op.gate, op.type) for op in circuit.ops] == [("N", 0), ("N", 0)]
    assert circuit.ops[0].qbits is qbits_a and circuit.ops[1].qbits is qbits_b


def test_anonymous_gates_get_fresh_names_even_when_equal():
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [0]))
    builder.append_gate(Gate(X, [0]))
    assert [op.gate for op in builder.circuit.ops] == ["_0", "_1"] and builder.key == 2


def test_a_diagonal_gate_is_defined_with_its_full_matrix():
    builder = CircuitBuilder()
    builder.append_gate(Gate(np.array([1, 1j]), [0], diagonal=True))
    np.testing.assert_array_equal(circ_to_np(builder.circuit.gateDic["_0"].matrix), np.diag([1, 1j]))


def test_worked_example_of_nested_levels():
    builder = CircuitBuilder()
    a = Gate(U4, [3, 0, 1, 4, 2], name=[None, None, "N"], ctrls=[1, 2])
    builder.append_gate(a)
    circuit = builder.circuit
    assert definition_fields(circuit.gateDic["N"]) == ("N", 2, None, None, False)
    assert definition_fields(circuit.gateDic["_0"]) == ("_0", 4, "N", 2, True)
    assert definition_fields(circuit.gateDic["_1"]) == ("_1", 5, "_0", 1, True)
    level1 = ctrl(U4, nb_controls=2)
    np.testing.assert_array_equal(circ_to_np(circuit.gateDic["_0"].matrix), level1)
    np.testing.assert_array_equal(circ_to_np(circuit.gateDic["_1"].matrix), ctrl(level1, nb_controls=1))
    assert (circuit.ops[0].gate, circuit.ops[0].qbits, circuit.nbqbits) == ("_1", [3, 0, 1, 4, 2], 5)

    builder.append_gate(Gate(X, [2]))
    assert definition_fields(circuit.gateDic["_2"]) == ("_2", 1, None, None, False)
    assert (builder.key, circuit.nbqbits) == (3, 5)
    builder.append_gate(Gate(U4, [0, 1], name="N"))
    assert circuit.ops[-1].gate == "N" and len(circuit.gateDic) == 4


def test_anonymous_levels_are_named_innermost_first():
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [0, 1, 2], name=[None, None, None], ctrls=[1, 1]))
    circuit = builder.circuit
    assert circuit.ops[0].gate == "_2"
    assert [definition_fields(circuit.gateDic[k])[:4] for k in ("_0", "_1", "_2")] == [
        ("_0", 1, None, None), ("_1", 2, "_0", 1), ("_2", 3, "_1", 1)]


def test_one_control_level_gives_two_definitions():
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [0, 1, 2], name=["CCX", "X"], ctrls=[2]))
    assert definition_fields(builder.circuit.gateDic["X"]) == ("X", 1, None, None, False)
    assert definition_fields(builder.circuit.gateDic["CCX"]) == ("CCX", 3, "X", 2, True)
    assert builder.circuit.ops[0].gate == "CCX"


def test_an_existing_name_is_not_redefined_but_the_counter_still_moves():
    builder = CircuitBuilder()
    builder.key = 1
    builder.append_gate(Gate(X, [0]))            # defines "_1"
    builder.key = 1
    builder.append_gate(Gate(U4, [0, 1]))        # "_1" exists: reused as it is
    np.testing.assert_array_equal(circ_to_np(builder.circuit.gateDic["_1"].matrix), X)
    assert builder.key == 2 and [op.gate for op in builder.circuit.ops] == ["_1", "_1"]


def test_nbqbits_only_grows():
    builder = CircuitBuilder()
    builder.append_gate(Gate(U4, [0, 7]))
    builder.append_gate(Gate(X, [2]))
    assert builder.circuit.nbqbits == 8


@pytest.mark.parametrize("start, qbits, expected", [
    (2.5, [1], 2.5), (2.5, [4], 5), (True, [0], True), (True, [1], 2),
    (-2 ** 70, [0], 1), (2 ** 70, [3], 2 ** 70), (2 ** 63 - 1, [2 ** 63 - 1], 2 ** 63),
], ids=["float kept", "float widened", "bool kept", "bool widened", "huge negative", "huge", "largest qubit"])
def test_nbqbits_is_compared_as_python_compares_it(start, qbits, expected):
    builder = CircuitBuilder()
    builder.circuit.nbqbits = start
    builder.append_gate(Gate(X, qbits))
    assert builder.circuit.nbqbits == expected and type(builder.circuit.nbqbits) is type(expected)


def test_each_append_writes_into_the_operation_list_the_circuit_holds_then():
    class Recording(list):
        def append(self, item):
            super().append(("recorded", item))

    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [0], name="X"))
    builder.circuit.ops = Recording()
    builder.append_gate(Gate(X, [1], name="X"))
    assert len(builder.circuit.ops) == 1 and builder.circuit.ops[0][0] == "recorded"
    assert builder.circuit.ops[0][1].qbits == [1]


def _keywords_only(calls):
    class KeywordsOnly(Op):
        def __init__(self, *, gate=None, qbits=None, type=None, cbits=None):
            calls.append({"gate": gate, "qbits": qbits, "type": type})
            super().__init__(gate=gate, qbits=qbits, type=type, cbits=cbits)
    return KeywordsOnly


def _reordered(calls):
    class Reordered(Op):
        def __init__(self, qbits=None, gate=None, type=None, cbits=None):
            calls.append({"gate": gate, "qbits": qbits, "type": type})
            super().__init__(gate=gate, qbits=qbits, type=type, cbits=cbits)
    return Reordered


def _any_arguments(calls):
    class AnyArguments(Op):
        def __init__(self, *args, **kwargs):
            calls.append(args or kwargs)
            super().__init__(*args, **kwargs)
    return AnyArguments


def _third_named_otherwise(calls):
    class ThirdNamedOtherwise(Op):
        def __init__(self, gate=None, qbits=None, cbits=None, type=None):
            calls.append({"gate": gate, "qbits": qbits, "type": type})
            super().__init__(gate=gate, qbits=qbits, type=type, cbits=cbits)
    return ThirdNamedOtherwise


def _new_sees_them(calls):
    class NewSeesThem(Op):
        def __new__(cls, *args, **kwargs):
            calls.append(args or kwargs)
            return super().__new__(cls)
    return NewSeesThem


# The class the gate module reads as `datamodel.Op`, where passing the fields by position would show. Two gates:
# the second must not take the first's refusal for a success.
@pytest.mark.parametrize("replacement", [_keywords_only, _reordered, _any_arguments, _third_named_otherwise,
                                         _new_sees_them],
                         ids=["keyword-only __init__", "reordered __init__", "__init__(*args, **kwargs)",
                              "third parameter named otherwise", "__new__ replaced"])
def test_operations_are_made_with_keywords_whatever_binds_them(monkeypatch, replacement):
    calls = []
    monkeypatch.setattr(ttypes, "Op", replacement(calls))
    qbits, more = [1, 0], [2, 3]
    builder = CircuitBuilder()
    builder.append_gate(Gate(U4, qbits, name="N"))
    builder.append_gate(Gate(U4, more, name="N"))
    ops = builder.circuit.ops
    assert all(type(op) is ttypes.Op for op in ops) and ops[0].qbits is qbits and ops[1].qbits is more
    assert [(op.gate, op.qbits, op.type) for op in ops] == [("N", qbits, 0), ("N", more, 0)]
    assert calls == [{"gate": "N", "qbits": qbits, "type": 0}, {"gate": "N", "qbits": more, "type": 0}]


DEFINITION_FIELDS = ("name", "matrix", "arity", "syntax", "is_ctrl", "subgate", "nbctrls")


def _noted(calls, arguments):
    """The definition's fields among an `__init__`'s `locals()`, noted in `calls`."""
    fields = {name: arguments[name] for name in DEFINITION_FIELDS}
    calls.append(fields)
    return fields


def _definition_keywords_only(calls, monkeypatch):
    class KeywordsOnly(ttypes.GateDefinition):
        def __init__(self, *, name=None, matrix=None, arity=None, syntax=None, is_ctrl=None, subgate=None,
                     nbctrls=None):
            super().__init__(**_noted(calls, locals()))
    return KeywordsOnly


def _definition_in_keyword_order(calls, monkeypatch):
    class InKeywordOrder(ttypes.GateDefinition):
        def __init__(self, name=None, matrix=None, arity=None, subgate=None, nbctrls=None, is_ctrl=None, syntax=None):
            super().__init__(**_noted(calls, locals()))
    return InKeywordOrder


def _definition_any_arguments(calls, monkeypatch):
    class AnyArguments(ttypes.GateDefinition):
        def __init__(self, *args, **kwargs):
            calls.append((args, kwargs))
            super().__init__(*args, **kwargs)
    return AnyArguments


def _definition_default_before_a_field(calls, monkeypatch):
    class DefaultBeforeAField(ttypes.GateDefinition):
        def __init__(self, name=None, matrix=None, arity=None, syntax="plain", is_ctrl=None, subgate=None,
                     nbctrls=None):
            super().__init__(**_noted(calls, locals()))
    return DefaultBeforeAField


def _definition_new_sees_them(calls, monkeypatch):
    class NewSeesThem(ttypes.GateDefinition):
        def __new__(cls, *args, **kwargs):
            calls.append((args, kwargs))
            return super().__new__(cls)
    return NewSeesThem


def _definition_defaults_replaced(calls, monkeypatch):
    monkeypatch.setattr(ttypes.GateDefinition.__init__, "__defaults__", (None, None, None, "replaced", None, None, None))
    return ttypes.GateDefinition


# The class the gate module reads as `datamodel.GateDefinition`, whose `__init__` takes the fields in another order
# than the builder passes them, or not by position at all: every definition written is the one that calling the
# class with the builder's keywords makes, and its `__init__` or `__new__` sees the same arguments.
@pytest.mark.parametrize("replacement", [_definition_keywords_only, _definition_in_keyword_order,
                                         _definition_any_arguments, _definition_default_before_a_field,
                                         _definition_new_sees_them, _definition_defaults_replaced],
                         ids=["keyword-only __init__", "__init__ in the keywords' order", "__init__(*args, **kwargs)",
                              "a default before a field", "__new__ replaced", "__defaults__ replaced"])
def test_definitions_are_made_as_by_keywords_whatever_binds_them(monkeypatch, replacement):
    calls = []
    definition_class = replacement(calls, monkeypatch)
    monkeypatch.setattr(ttypes, "GateDefinition", definition_class)
    builder = CircuitBuilder()
    builder.append_gate(Gate(X, [0, 1], name=["CX", "X"], ctrls=[1]))
    builder.append_gate(Gate(U4, [1, 2]))
    written, written_calls = list(builder.circuit.gateDic.values()), list(calls)
    calls.clear()
    expected = [definition_class(name=d.name, matrix=d.matrix, arity=d.arity, subgate=d.subgate, nbctrls=d.nbctrls,
                                 is_ctrl=d.is_ctrl) for d in written]
    assert [d.name for d in written] == ["X", "CX", "_0"]
    assert all(type(d) is definition_class for d in written) and written == expected
    assert written_calls == calls


class PositionalOnly(Op):
    def __init__(self, gate, qbits, type, /):
        super().__init__(gate=gate, qbits=qbits, type=type)


class ReturnsSomething(Op):
    def __init__(self, gate=None, qbits=None, type=None, cbits=None):
        super().__init__(gate=gate, qbits=qbits, type=type, cbits=cbits)
        return 1


class DefinitionPositionalOnly(ttypes.GateDefinition):
    def __init__(self, name=None, matrix=None, arity=None, syntax=None, is_ctrl=None, subgate=None, nbctrls=None, /):
        super().__init__(name, matrix, arity, syntax, is_ctrl, subgate, nbctrls)


class DefinitionReturnsSomething(ttypes.GateDefinition):
    def __init__(self, name=None, matrix=None, arity=None, syntax=None, is_ctrl=None, subgate=None, nbctrls=None):
        super().__init__(name, matrix, arity, syntax, is_ctrl, subgate, nbctrls)
        return 1


class DefinitionSyntaxRequired(ttypes.GateDefinition):
    def __init__(self, name, matrix, arity, syntax, is_ctrl=None, subgate=None, nbctrls=None):
        super().__init__(name, matrix, arity, syntax, is_ctrl, subgate, nbctrls)


def _host_definition_without_a_default_for_syntax(monkeypatch):
    monkeypatch.setattr(ttypes.GateDefinition.__init__, "__defaults__", (None, None, None))
    return ttypes.GateDefinition


# The first record the builder writes of each class, by the keywords it passes.
FIRST_WRITTEN = {
    "Op": lambda: dict(gate="N", qbits=[0, 1], type=0),
    "GateDefinition": lambda: dict(name="N", matrix=np_to_circ(U4), arity=2, subgate=None, nbctrls=None,
                                   is_ctrl=False),
}


# (case, the host class replaced, what replaces it): an `__init__` that takes the fields by position fails where the
# keywords fail: writing fails as Python's `Op(gate=..., ...)` or `GateDefinition(name=..., ...)` fails, with its
# message, and writes nothing of that class.
FAILING = [
    ("positional-only parameters", "Op", lambda monkeypatch: PositionalOnly),
    ("returns something other than None", "Op", lambda monkeypatch: ReturnsSomething),
    ("definition: positional-only parameters", "GateDefinition", lambda monkeypatch: DefinitionPositionalOnly),
    ("definition: returns something other than None", "GateDefinition",
     lambda monkeypatch: DefinitionReturnsSomething),
    ("definition: a parameter before a field without default", "GateDefinition",
     lambda monkeypatch: DefinitionSyntaxRequired),
    ("definition: __defaults__ leaving one before a field without", "GateDefinition",
     _host_definition_without_a_default_for_syntax),
]


@pytest.mark.parametrize("host_name, make_class", [row[1:] for row in FAILING], ids=[row[0] for row in FAILING])
def test_a_record_failing_by_keywords_fails_to_be_written(monkeypatch, host_name, make_class):
    record_class = make_class(monkeypatch)
    with pytest.raises(TypeError) as by_keywords:
        record_class(**FIRST_WRITTEN[host_name]())
    monkeypatch.setattr(ttypes, host_name, record_class)
    builder = CircuitBuilder()
    with pytest.raises(TypeError) as written:
        builder.append_gate(Gate(U4, [0, 1], name="N"))
    assert str(written.value) == str(by_keywords.value) and builder.circuit.ops == []
    assert host_name == "Op" or builder.circuit.gateDic == {}


def test_a_short_name_list_fails_before_anything_is_written():
    builder = CircuitBuilder()
    with pytest.raises(AssertionError):
        builder.append_gate(Gate(X, [0, 1], name=["X"], ctrls=[1]))
    assert (builder.circuit.gateDic, builder.circuit.ops, builder.key) == ({}, [], 0)


def test_a_gate_without_qubits_is_a_value_error():
    with pytest.raises(ValueError):
        CircuitBuilder().append_gate(Gate(np.ones((1, 1)), []))


def test_appending_something_that_is_not_a_gate_is_a_type_error():
    with pytest.raises(TypeError):
        CircuitBuilder().append_gate("X")


# Which `__init__` made each operation, and which one the class held at each swap, in the order they happened.
EVENTS = []


def _ordered_init(self, gate=None, qbits=None, type=None, cbits=None):
    EVENTS.append(("made by", "ordered"))
    self.gate, self.qbits, self.type, self.cbits = gate, qbits, type, cbits


def _reordered_init(self, qbits=None, gate=None, type=None, cbits=None):
    EVENTS.append(("made by", "reordered"))
    self.gate, self.qbits, self.type, self.cbits = gate, qbits, type, cbits


class Collecting:
    """Matrix entries whose conversion turns automatic collection back on inside a compile, which pauses it."""

    def __init__(self, data):
        self.data = data

    def __array__(self, dtype=None, copy=None):
        gc.set_threshold(1)
        return np.asarray(self.data, dtype=dtype)


class ObjectsPlugin(MeldixPlugin):
    """Compiles through the gate objects."""


def _ordered_definition_init(self, name=None, matrix=None, arity=None, syntax=None, is_ctrl=None, subgate=None,
                             nbctrls=None):
    EVENTS.append(("made by", "ordered"))
    self.name, self.matrix, self.arity, self.syntax = name, matrix, arity, syntax
    self.is_ctrl, self.subgate, self.nbctrls = is_ctrl, subgate, nbctrls


def _reordered_definition_init(self, matrix=None, name=None, arity=None, syntax=None, is_ctrl=None, subgate=None,
                               nbctrls=None):
    EVENTS.append(("made by", "reordered"))
    self.name, self.matrix, self.arity, self.syntax = name, matrix, arity, syntax
    self.is_ctrl, self.subgate, self.nbctrls = is_ctrl, subgate, nbctrls


# The record class whose `__init__` is swapped, its two `__init__`s, and the key of the gates written: 32 operations
# of one definition, or 32 anonymous gates, each with a definition of its own.
SWAPPED = {
    "operation": (Op, _ordered_init, _reordered_init, "U"),
    "definition": (ttypes.GateDefinition, _ordered_definition_init, _reordered_definition_init, "_U"),
}


def thirty_two_operations(key):
    maker = CircuitMaker(4)
    maker.define(key, random_unitary(4, np.random.default_rng(0)))
    matrix = maker.circuit.gateDic[key].matrix
    matrix.data = Collecting(matrix.data)
    for i in range(32):
        maker.gate(key, [i % 4, (i + 1) % 4])
    return maker.circuit


# Each prepares its input, then returns the call that writes 32 operations and gives the circuit written.
def builder_writing(key):
    gates = [Gate(U4, [i % 4, (i + 1) % 4], name=None if key.startswith("_") else key) for i in range(32)]

    def write():
        builder = CircuitBuilder()
        gc.set_threshold(1)
        for gate in gates:
            builder.append_gate(gate)
        return builder.circuit
    return write


def plugin_writing(plugin_class, path):
    def prepare(key):
        circuit, plugin = thirty_two_operations(key), plugin_class(strategies=[])

        def write():
            before = _path_counts()[path]
            written = plugin.compile_circuit(circuit)
            assert _path_counts()[path] == before + 1
            return written
        return write
    return prepare


# A collection set off by allocating the instance, between the check of `Op.__init__` (or `GateDefinition.__init__`)
# and the call to it, runs a finalizer (here a collector callback) that swaps that `__init__`, or its code, for one
# taking the fields in another order, or back. As in `type.__call__`, each record is made by the `__init__` the class
# holds once the instance exists, and the fields by position reach only the one checked: every record is right.
@pytest.mark.parametrize("record", list(SWAPPED))
@pytest.mark.parametrize("swapped", ["function", "code"])
@pytest.mark.parametrize("writing", [builder_writing, plugin_writing(MeldixPlugin, "records"),
                                     plugin_writing(ObjectsPlugin, "objects")],
                         ids=["builder", "records path", "objects path"])
def test_an_init_swapped_while_the_record_is_made_is_never_given_the_fields_by_position(
        monkeypatch, record, swapped, writing):
    record_class, ordered_init, reordered_init, key = SWAPPED[record]
    write = writing(key)
    ordered, reordered = ordered_init.__code__, reordered_init.__code__
    monkeypatch.setattr(record_class, "__init__", ordered_init)
    monkeypatch.setattr(ordered_init, "__code__", ordered)
    EVENTS.clear()

    def swap(phase, info):
        if phase != "start":
            return
        if swapped == "function":
            record_class.__init__ = reordered_init if record_class.__init__ is ordered_init else ordered_init
            EVENTS.append(("holds", "ordered" if record_class.__init__ is ordered_init else "reordered"))
        else:
            ordered_init.__code__ = reordered if ordered_init.__code__ is ordered else ordered
            EVENTS.append(("holds", "ordered" if ordered_init.__code__ is ordered else "reordered"))

    thresholds = gc.get_threshold()
    gc.callbacks.append(swap)
    try:
        written = write()
    finally:
        gc.callbacks.remove(swap)
        gc.set_threshold(*thresholds)
    names = [f"_{i}" for i in range(32)] if key.startswith("_") else [key] * 32
    assert [(op.gate, op.qbits, op.type) for op in written.ops] == [
        (name, [i % 4, (i + 1) % 4], 0) for i, name in enumerate(names)]
    assert all(definition.name == name and isinstance(definition.matrix, ttypes.Matrix) and definition.arity == 2
               for name, definition in written.gateDic.items())
    held, made_by = "ordered", []
    for event, which in EVENTS:
        if event == "holds":
            held = which
        else:
            made_by.append((which, held))
    assert len(made_by) == 32 and all(which == held for which, held in made_by)
    assert any(event == "holds" for event, _ in EVENTS)
