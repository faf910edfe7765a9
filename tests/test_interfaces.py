"""The policy and grouper interfaces: abstract operations, class-level queries, the do-nothing scope."""
import numpy as np
import pytest

from vantle.meldix.gate import Gate
from vantle.meldix.strategies.grouper import GateGrouper
from vantle.meldix.strategies.strategy import Strategy


class OnlyApply(Strategy):
    def apply(self, circuit):
        circuit.append("seen")


class TestStrategy:
    def test_cannot_be_instantiated_nor_a_subclass_without_apply(self):
        ran = []

        class NoApply(Strategy):
            def __init__(self):
                ran.append(True)

        for cls in (Strategy, NoApply):
            with pytest.raises(TypeError, match="abstract"):
                cls()
        assert ran == []

    def test_a_subclass_with_apply_alone_is_complete(self):
        policy = OnlyApply()
        assert policy.requires_ctrl() is False and policy.requires_diag() is False
        assert OnlyApply.requires_ctrl() is False and Strategy.requires_diag() is False
        chunk = []
        assert policy.apply(chunk) is None and chunk == ["seen"]

    def test_queries_take_no_argument(self):
        for query in (OnlyApply().requires_ctrl, OnlyApply().requires_diag, Strategy.requires_ctrl):
            with pytest.raises(TypeError):
                query(1)

    def test_queries_can_be_redefined_at_class_level(self):
        class Asks(OnlyApply):
            @staticmethod
            def requires_diag():
                return True

        assert Asks().requires_diag() is True and Asks.requires_diag() is True and Asks().requires_ctrl() is False

    def test_subclass_constructors_need_not_call_the_base(self):
        class Configured(Strategy):
            def __init__(self, limit):
                self.limit = limit

            def apply(self, circuit):
                pass

        policy = Configured(3)
        assert policy.limit == 3
        with policy.setup_for_circuit(None) as value:
            assert value is None

    def test_base_scope_does_nothing_and_lets_failures_through(self):
        policy = OnlyApply()
        scope = policy.setup_for_circuit("circuit")
        with pytest.raises(KeyError, match="boom"):
            with scope as entered:
                assert entered is None
                raise KeyError("boom")
        assert vars(policy) == {}

    def test_apply_and_setup_take_exactly_one_argument(self):
        for call in (lambda: OnlyApply().setup_for_circuit(), lambda: OnlyApply().setup_for_circuit(1, 2),
                     lambda: Strategy.apply(OnlyApply())):
            with pytest.raises(TypeError):
                call()

    def test_documentation(self):
        assert "Modifies a circuit chunk in place." in Strategy.apply.__doc__
        assert "requires information on the gate control qubits." in Strategy.requires_ctrl.__doc__
        assert "requires information on the gate diagonality." in Strategy.requires_diag.__doc__
        assert "Setup the strategy for a a whole vantle.core.Circuit." in Strategy.setup_for_circuit.__doc__


class TestGateGrouper:
    def test_abstract_until_both_operations_exist(self):
        class OnlyCan(GateGrouper):
            def can_group(self, gate):
                return True

        for cls in (GateGrouper, OnlyCan):
            with pytest.raises(TypeError, match="abstract"):
                cls(np.eye(2), [0])

    def test_a_complete_python_grouper_is_a_gate(self):
        class Collect(GateGrouper):
            def __init__(self):
                super().__init__(np.ones(1, dtype=complex), [])
                self.absorbed = []

            def can_group(self, gate):
                return True

            def group(self, gate, left):
                self.absorbed.append((gate, left))

        grouper = Collect()
        assert isinstance(grouper, Gate) and grouper.qbits == [] and grouper.ctrls == []
        grouper.group(Gate(np.eye(2), [0]), True)
        assert grouper.absorbed[0][1] is True
