"""Host circuit -> gates -> host circuit keeps the unitary of every operation, in every gate form."""
import numpy as np
from hypothesis import given

from reference import circuit_unitary, definition_matrix, host_circuits
from vantle.meldix.gate import CircuitBuilder, GateBuilder
import pytest

FLAGS = [dict(with_diag=d, with_ctrl=c) for d in (False, True) for c in (False, True)]


def round_trip(circuit, **flags):
    builder = GateBuilder(circuit, **flags)
    out = CircuitBuilder()
    for op in circuit.ops:
        out.append_gate(builder.create_gate(op))
    return out.get_circuit()


@pytest.mark.parametrize("flags", FLAGS, ids=lambda f: f"diag={f['with_diag']},ctrl={f['with_ctrl']}")
@given(circuit=host_circuits(max_qubits=5, max_ops=8))
def test_every_operation_keeps_its_unitary(flags, circuit):
    rebuilt = round_trip(circuit, **flags)
    assert len(rebuilt.ops) == len(circuit.ops)
    for before, after in zip(circuit.ops, rebuilt.ops):
        assert after.qbits == before.qbits
        np.testing.assert_allclose(definition_matrix(rebuilt.gateDic, after.gate),
                                   definition_matrix(circuit.gateDic, before.gate), atol=1e-12)
        # The host's own matrix of each rebuilt definition agrees with its control chain.
        np.testing.assert_allclose(definition_matrix(rebuilt.gateDic, after.gate),
                                   rebuilt.gateDic[after.gate].matrix.data, atol=1e-12)
    if circuit.ops:
        np.testing.assert_allclose(circuit_unitary(rebuilt, circuit.nbqbits), circuit_unitary(circuit), atol=1e-10)


@given(circuit=host_circuits(max_qubits=4, max_ops=6))
def test_named_definitions_keep_their_names_and_anonymous_ones_stay_anonymous(circuit):
    rebuilt = round_trip(circuit, with_ctrl=True)
    for before, after in zip(circuit.ops, rebuilt.ops):
        assert after.gate.startswith("_") == before.gate.startswith("_")
        if not before.gate.startswith("_"):
            assert after.gate == before.gate
