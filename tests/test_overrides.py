"""Replacements made from Python reach the C++ callers, on a subclass or on one instance, as Python's own
attribute lookup would find them; objects without a usable C++ part give TypeError."""
from unittest import mock

import numpy as np
import pytest

from chunks import bundler_on
from reference import X, Z
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler


class TestReplacementsOnOneInstance:
    @pytest.mark.parametrize("left, routine", [(True, "_group_left"), (False, "_group_right")])
    def test_a_patched_routine_is_what_group_calls(self, left, routine):
        bundler = bundler_on([0], X)
        with mock.patch.object(bundler, routine) as patched:
            bundler.group(Gate(Z, [1]), left)
        assert patched.call_count == 1
        matrix, qbits = patched.call_args.args
        np.testing.assert_array_equal(matrix, Z)
        assert qbits == [1]
        # Only that instance: another bundler still merges natively.
        other = bundler_on([0], X)
        other.group(Gate(Z, [1]), left)
        assert other.qbits == [0, 1]

    def test_get_matrix_assigned_on_one_gate_is_read_by_the_bundler_and_the_circuit_builder(self):
        gate = Gate(X, [0])
        gate.get_matrix = lambda keep_diag=False, keep_ctrls=False: Z
        bundler = BasicBundler()
        bundler.group(gate, True)
        np.testing.assert_array_equal(bundler.data, Z)
        builder = CircuitBuilder()
        builder.append_gate(gate)
        np.testing.assert_array_equal(builder.circuit.gateDic["_0"].matrix.data, Z)

    def test_an_instance_entry_does_not_shadow_a_property(self):
        gate = Gate(X, [0])
        gate.__dict__["matrix"] = Z
        bundler = BasicBundler()
        bundler.group(gate, True)
        np.testing.assert_array_equal(bundler.data, X)


class TestReplacementsOnAClass:
    def test_a_property_set_on_a_class_after_its_fields_were_read_is_what_the_merge_reads(self):
        # The first pass reads the field natively, and that answer is kept for the class; setting the property
        # changes the class, so the second pass must look again.
        class Sub(GreedyPolicy):
            pass

        def chunk():
            return [Gate(X, [0]), Gate(Z, [1]), Gate(np.eye(4), [0, 1])]

        policy = Sub()
        merged = chunk()
        policy.apply(merged)
        assert [list(entry.qbits) for entry in merged] == [[0, 1]]
        Sub.qbit_limit = property(lambda self: 1)
        limited = chunk()
        policy.apply(limited)
        assert [list(entry.qbits) for entry in limited] == [[0], [1], [0, 1]]
        assert type(limited[2]) is Gate


    def test_every_class_gets_its_own_answer_for_every_name(self):
        # Answers are kept per class and name in a table of a few hundred slots. Among many new classes, some put
        # `get_matrix` in the slot of a field read just before it; each must still find its own replacement.
        calls = []
        for _ in range(2000):
            class Replacing(Gate):
                def get_matrix(self, keep_diag=False, keep_ctrls=False):
                    calls.append(type(self))
                    return Gate.get_matrix(self, keep_diag, keep_ctrls)

            CircuitBuilder().append_gate(Replacing(X, [0]))
            assert calls[-1:] == [Replacing]


class Uninitialised(BasicBundler):
    def __init__(self):
        pass


@pytest.mark.parametrize("call", [
    lambda: Uninitialised().can_group(Gate(X, [0])),
    lambda: Uninitialised().group(Gate(X, [0]), True),
    lambda: Uninitialised()._group_left(X, [0]),
    lambda: BasicBundler.can_group(Gate(X, [0]), Gate(X, [0])),
    lambda: BasicBundler.group(object(), Gate(X, [0]), True),
    lambda: BasicBundler._group_right("bundler", X, [0]),
    lambda: BasicBundler().can_group("not a gate"),
    lambda: BasicBundler().group(None, True),
    lambda: bundler_on([0], X).group(Uninitialised(), True),
    lambda: CircuitBuilder().append_gate(Uninitialised()),
    lambda: GateBuilder.create_gate(BasicBundler(), None),
])
def test_objects_without_a_usable_cpp_part_give_type_error(call):
    with pytest.raises(TypeError):
        call()
