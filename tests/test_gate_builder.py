"""Host operations to gate records: names, the matrix cache, diagonal detection and control unwrapping."""
import sys

import numpy as np
import pytest

from reference import S, X, CircuitMaker
from vantle.comm.datamodel.ttypes import GateDefinition, OpType
from vantle.meldix.gate import Gate, GateBuilder, GateBuilderException

U = np.array([[1, 2], [3, 4]], dtype=complex) / 5


def builder_for(maker, **flags):
    return GateBuilder(maker.circuit, **flags)


def test_constructor_stores_its_arguments():
    maker = CircuitMaker(1)
    builder = GateBuilder(maker.circuit)
    assert builder.circuit is maker.circuit and builder.matrices == {}
    assert (builder._with_diag, builder._with_ctrl) == (False, False)
    builder = GateBuilder(maker.circuit, with_ctrl=True, with_diag=True)
    assert (builder._with_diag, builder._with_ctrl) == (True, True)


@pytest.mark.parametrize("optype", [OpType.MEASURE, OpType.CLASSIC, OpType.RESET])
def test_an_operation_that_is_not_a_gate_is_refused(optype):
    maker = CircuitMaker(1)
    maker.op(optype, [0])
    builder = builder_for(maker)
    with pytest.raises(GateBuilderException) as info:
        builder.create_gate(maker.circuit.ops[0])
    assert str(info.value) == f"Gate of type {OpType._VALUES_TO_NAMES[optype]} cannot be merged"
    assert builder.matrices == {}
    assert issubclass(GateBuilderException, Exception)


def test_an_unknown_operation_type_fails_with_the_lookup_error():
    maker = CircuitMaker(1)
    maker.op(99, [0])
    with pytest.raises(KeyError):
        builder_for(maker).create_gate(maker.circuit.ops[0])


@pytest.mark.parametrize("key, name", [("_7", None), ("_", None), ("X", "X"), ("a_b", "a_b"), ("", "")])
def test_names_follow_the_key(key, name):
    maker = CircuitMaker(1)
    maker.define(key, X)
    maker.gate(key, [0])
    assert builder_for(maker).create_gate(maker.circuit.ops[0]).name == name


@pytest.mark.parametrize("key", ["X", "_x"])
def test_gates_of_one_definition_share_one_array_and_keep_their_qubit_lists(key):
    maker = CircuitMaker(2)
    maker.define(key, X)
    maker.gate(key, [0]).gate(key, [1])
    builder = builder_for(maker)
    a, b = (builder.create_gate(op) for op in maker.circuit.ops)
    assert a.data is b.data is builder.matrices[key]
    assert a.qbits is maker.circuit.ops[0].qbits and b.qbits is maker.circuit.ops[1].qbits
    assert isinstance(a, Gate) and a.ctrls == [] and a.is_diagonal is False


def test_the_shared_array_gains_exactly_one_reference_per_gate():
    maker = CircuitMaker(1)
    maker.define("X", X)
    maker.gate("X", [0])
    builder = builder_for(maker)
    builder.create_gate(maker.circuit.ops[0])
    cached = builder.matrices["X"]
    before = sys.getrefcount(cached)
    gates = [builder.create_gate(maker.circuit.ops[0]) for _ in range(5)]
    assert sys.getrefcount(cached) == before + 5
    del gates
    assert sys.getrefcount(cached) == before


@pytest.mark.parametrize("with_diag", [False, True])
def test_diagonal_detection_only_when_asked(with_diag):
    maker = CircuitMaker(2)
    maker.define("S", S)
    maker.define("X", X)
    maker.gate("S", [0]).gate("S", [1]).gate("X", [0]).gate("X", [1])
    builder = builder_for(maker, with_diag=with_diag)
    s1, s2, x1, x2 = (builder.create_gate(op) for op in maker.circuit.ops)
    for gate in (s1, s2):
        assert gate.is_diagonal is with_diag
        np.testing.assert_array_equal(gate.data, np.diag(S) if with_diag else S)
    for gate in (x1, x2):
        assert gate.is_diagonal is False and gate.data.ndim == 2


def nested_circuit(inner_key="U", middle_key="B", inner=U):
    maker = CircuitMaker(4)
    maker.define(inner_key, inner)
    maker.define_controlled(middle_key, inner_key, 2)
    maker.define_controlled("A", middle_key, 1)
    maker.gate("A", [3, 0, 1, 2]).gate(inner_key, [2])
    return maker


def test_without_with_ctrl_a_controlled_definition_is_one_gate():
    maker = nested_circuit()
    gate = builder_for(maker).create_gate(maker.circuit.ops[0])
    assert gate.ctrls == [] and gate.name == "A" and gate.data.shape == (16, 16)


@pytest.mark.parametrize("middle_key, middle_name", [("B", "B"), ("_B", None)])
def test_with_ctrl_unwraps_the_chain(middle_key, middle_name):
    maker = nested_circuit(middle_key=middle_key)
    builder = builder_for(maker, with_ctrl=True)
    controlled, direct = (builder.create_gate(op) for op in maker.circuit.ops)
    assert controlled.ctrls == [1, 2] and controlled.nbctrls == 3
    assert controlled.name == ["A", middle_name, "U"]
    np.testing.assert_array_equal(controlled.data, U)
    assert controlled.data is direct.data is builder.matrices["U"]
    assert direct.ctrls == [] and direct.name == "U"
    np.testing.assert_allclose(controlled.matrix, maker.circuit.gateDic["A"].matrix.data)


@pytest.mark.parametrize("with_ctrl", [False, True])
def test_every_gate_gets_a_control_list_of_its_own(with_ctrl):
    maker = nested_circuit()
    builder = builder_for(maker, with_ctrl=with_ctrl)
    for op in maker.circuit.ops:
        first, second = builder.create_gate(op), builder.create_gate(op)
        assert first.ctrls == second.ctrls and first.ctrls is not second.ctrls


def test_with_both_flags_a_controlled_diagonal_keeps_its_diagonal():
    maker = nested_circuit(inner=S)
    gate = builder_for(maker, with_ctrl=True, with_diag=True).create_gate(maker.circuit.ops[0])
    assert gate.is_diagonal is True and gate.ctrls == [1, 2]
    np.testing.assert_array_equal(gate.data, [1, 1j])


@pytest.mark.parametrize("nbctrls", [0, None])
def test_with_ctrl_an_uncontrolled_definition_keeps_a_plain_name(nbctrls):
    maker = CircuitMaker(1)
    maker.define("X", X)
    maker.circuit.gateDic["X"].nbctrls = nbctrls
    maker.gate("X", [0])
    gate = builder_for(maker, with_ctrl=True).create_gate(maker.circuit.ops[0])
    assert gate.name == "X" and gate.ctrls == []


@pytest.mark.parametrize("back_to", ["B", "A"])
def test_a_control_chain_that_loops_is_a_value_error_naming_the_key_it_comes_back_to(back_to):
    maker = nested_circuit()
    maker.circuit.gateDic["U"].nbctrls = 1
    maker.circuit.gateDic["U"].subgate = back_to
    builder = builder_for(maker, with_ctrl=True)
    with pytest.raises(ValueError, match=f"key '{back_to}'$"):
        builder.create_gate(maker.circuit.ops[0])
    assert builder.matrices == {}


def test_each_control_count_is_read_as_often_as_the_chain_asks():
    """The outermost definition's count is read twice (once to tell whether it has levels), each other one once."""
    reads = []

    class CountedDefinition(GateDefinition):
        @property
        def nbctrls(self):
            reads.append(self.name)
            return self.__dict__["nbctrls"]

        @nbctrls.setter
        def nbctrls(self, value):
            self.__dict__["nbctrls"] = value

    maker = nested_circuit()
    for key, definition in maker.circuit.gateDic.items():
        maker.circuit.gateDic[key] = CountedDefinition(**{field: getattr(definition, field)
                                                          for field in definition._fields})
    builder_for(maker, with_ctrl=True).create_gate(maker.circuit.ops[0])
    assert reads == ["A", "A", "B", "U"]


@pytest.mark.parametrize("mutate, error", [
    (lambda c: c.gateDic.pop("B"), KeyError),
    (lambda c: setattr(c.gateDic["B"], "subgate", None), AttributeError),
    (lambda c: setattr(c.gateDic["U"], "matrix", None), AttributeError),
])
def test_broken_definitions_fail_without_touching_the_cache(mutate, error):
    maker = nested_circuit()
    mutate(maker.circuit)
    builder = builder_for(maker, with_ctrl=True)
    with pytest.raises(error):
        builder.create_gate(maker.circuit.ops[0])
    assert builder.matrices == {}


def test_a_missing_definition_is_a_key_error():
    maker = CircuitMaker(1)
    maker.gate("nowhere", [0])
    with pytest.raises(KeyError):
        builder_for(maker).create_gate(maker.circuit.ops[0])


@pytest.mark.parametrize("ndim, error", [("1", TypeError), (2 ** 70, OverflowError), (None, TypeError)])
def test_a_cached_array_whose_ndim_is_not_an_integer(ndim, error):
    class Odd:
        pass

    cached = Odd()
    cached.ndim = ndim
    builder = GateBuilder(None, with_diag=True)
    builder.matrices["X"] = cached
    op = type("Op", (), {"type": 0, "gate": "X", "qbits": [0]})()
    with pytest.raises(error):
        builder.create_gate(op)
