"""The README's Python code runs as pasted, and what it says of gate definitions holds on both compile paths."""
import re
from pathlib import Path

import numpy as np
import pytest

from reference import CircuitMaker, circuit_unitary, controlled, embed
from vantle.comm.datamodel.ttypes import GateDefinition
from vantle.core import Batch, Job
from vantle.core.circuit_builder.matrix_util import np_to_circ
from vantle.meldix.plugin import MeldixPlugin, _path_counts
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy

README = Path(__file__).resolve().parent.parent / "README.md"


def python_blocks():
    """(line of the first code line, code) of every ```python block of the README, in order."""
    text = README.read_text()
    return [(text.count("\n", 0, match.start(1)) + 1, match[1])
            for match in re.finditer(r"^```python\n(.*?)^```$", text, re.M | re.S)]


def test_the_python_blocks_run_as_pasted_one_after_the_other():
    blocks = python_blocks()
    assert len(blocks) >= 4
    session = {"__name__": "__main__"}  # one interpreter session, as a reader pastes the blocks into it
    for line, code in blocks:
        exec(compile(code, f"{README}:{line}", "exec"), session)
    # The quick start's own check ran; its batch is the one the later blocks compile.
    assert session["op"].qbits == [0, 1, 2] and len(session["batch"].jobs[0].circuit.ops) == 3


X = np.array([[0, 1], [1, 0]], dtype=complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)
CZ, CX = controlled(np.diag([1, -1]), 1), controlled(X, 1)
H_ON_1 = embed(H, [1], 2)
# "CX" below: its matrix is CZ, its chain controls X.
BY_MATRIX, BY_CHAIN = CZ @ H_ON_1 @ CZ, CX @ H_ON_1 @ CX


def disagreeing_circuit():
    maker = CircuitMaker(2)
    maker.define("X", X)
    maker.define("H", H)
    maker.circuit.gateDic["CX"] = GateDefinition(
        name="CX", matrix=np_to_circ(CZ), arity=2, is_ctrl=True, subgate="X", nbctrls=1)
    return maker.gate("CX", [0, 1]).gate("H", [1]).gate("CX", [0, 1]).circuit


class ThroughObjects(MeldixPlugin):
    """Any subclass compiles through the Python-visible objects."""


# Which operator a compile follows when a definition's matrix and its control chain disagree.
FOLLOWS = [
    ("greedy", lambda: [GreedyPolicy(qbit_limit=2)], BY_MATRIX),
    ("linear", lambda: [LinearPolicy(qbit_limit=2)], BY_MATRIX),
    ("guarded", lambda: [GuardedPolicy([])], BY_CHAIN),
    ("guarded, then greedy", lambda: [GuardedPolicy([]), GreedyPolicy(qbit_limit=2)], BY_CHAIN),
]


@pytest.mark.parametrize("plugin_class, path", [(MeldixPlugin, "records"), (ThroughObjects, "objects")],
                         ids=["records", "objects"])
@pytest.mark.parametrize("policies, expected", [case[1:] for case in FOLLOWS], ids=[case[0] for case in FOLLOWS])
def test_a_disagreeing_definition_is_read_by_its_matrix_unless_a_policy_needs_the_controls(
        plugin_class, path, policies, expected):
    assert not np.allclose(BY_MATRIX, BY_CHAIN)
    before = _path_counts()[path]
    batch = Batch(jobs=[Job(circuit=disagreeing_circuit())], meta_data=None)
    compiled = plugin_class(strategies=policies()).compile(batch, None).jobs[0].circuit
    assert _path_counts()[path] == before + 1
    assert np.allclose(circuit_unitary(compiled), expected, rtol=0, atol=1e-12)
