"""Fields and options that Python code replaces: every option of a policy or grouper, and every field of a gate,
is read and assigned as Python reads and assigns the attribute. A subclass may replace one with a property, a
class attribute or its own __getattribute__; whatever Python would read is what the merge uses."""
import numpy as np
import pytest

from chunks import InOrder
from reference import CircuitMaker, embed, empty_circuit, random_unitary
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.guarded_policy import ControlGrouper, GuardedPolicy
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy

RNG = np.random.default_rng(17)
X = np.array([[0, 1], [1, 0]], dtype=complex)


Z = np.diag([1, -1]).astype(complex)


def z_circuit(side=2):
    """A circuit of two Z gates on qubit 0, Z controlled by qubit 1 on qubit 0, and Z defined `side` wide."""
    maker = CircuitMaker(2)
    maker.define("Z", Z if side == 2 else np.eye(side))
    maker.define_controlled("CZ", "Z", 1)
    return maker.gate("Z", [0]).gate("Z", [0]).gate("CZ", [1, 0]).circuit


Z_CIRCUIT, WIDE_Z_CIRCUIT = z_circuit(), z_circuit(4)


def converted(op_index, read):
    """The gate that a builder makes of an operation of Z_CIRCUIT, read by `read`, its cache emptied first."""
    def probe(builder):
        builder.matrices.clear()
        return read(builder.create_gate(Z_CIRCUIT.ops[op_index]))
    return probe


def anonymous_name(builder):
    builder.append_gate(Gate(X, [0]))
    return builder.get_circuit().ops[-1].gate


def width_after_a_gate(builder):
    builder.append_gate(Gate(X, [0], name="X"))
    return builder.get_circuit().nbqbits


def steps(walker):
    return len(list(walker))


def plain(*qbits):
    return Gate(random_unitary(2 ** len(qbits), RNG), list(qbits))


def diagonal(*qbits):
    return Gate(np.exp(1j * RNG.uniform(size=2 ** len(qbits))), list(qbits), diagonal=True)


def controlled(*qbits):
    return Gate(X, list(qbits), ctrls=[len(qbits) - 1])


def applied(make_chunk):
    def probe(policy):
        chunk = make_chunk()
        try:
            policy.apply(chunk)
        except KeyError as error:
            return error.args[0]
        return len(chunk)
    return probe


def admitted(make_gate):
    return lambda grouper: grouper.can_group(make_gate())


# (class, constructor arguments, option, a value that changes the outcome, the outcome as a function of the object)
OPTIONS = [
    (GreedyPolicy, {}, "qbit_limit", 1, applied(lambda: [plain(0), plain(0, 1)])),
    (GreedyPolicy, {}, "priority", "bogus", applied(lambda: [plain(0), plain(0, 1)])),
    (FencedGreedyPolicy, {}, "blacklist", [1], applied(lambda: [plain(0), plain(0, 1)])),
    (InOrder, {}, "qbit_limit", 1, applied(lambda: [plain(0), plain(0, 1)])),
    (LinearPolicy, {}, "qbit_limit", 1, applied(lambda: [plain(0), plain(0, 1)])),
    (NeighbourPolicy, {}, "nbqbits_target", 1, applied(lambda: [plain(0), plain(0), plain(0, 1)])),
    (PhasePolicy, {}, "remote_qbits", [5], applied(lambda: [diagonal(0), diagonal(0)])),
    (PhasePolicy, {}, "priority", "bogus", applied(lambda: [diagonal(0), diagonal(0)])),
    (GuardedPolicy, {"control_only_qbits": []}, "control_only_qbits", [0],
     applied(lambda: [controlled(1, 0), controlled(1, 0)])),
    (BasicBundler, {}, "_limit", 1, admitted(lambda: plain(0, 1))),
    (_PartialBasicBundler, {}, "blacklist", [0], admitted(lambda: plain(0))),
    (DiagonalGrouper, {}, "remote_qbits", [5], admitted(lambda: diagonal(0))),
    (ControlGrouper, {"control_only_qbits": []}, "control_only_qbits", [0], admitted(lambda: controlled(1, 0))),
    (AdjacentGrouper, {"gate": None}, "_remaining_fusing_qbits", {1}, admitted(lambda: plain(0))),
    (GateBuilder, {"circuit": Z_CIRCUIT}, "_with_diag", True, converted(0, lambda gate: gate.is_diagonal)),
    (GateBuilder, {"circuit": Z_CIRCUIT}, "_with_ctrl", True, converted(2, lambda gate: gate.ctrls)),
    (GateBuilder, {"circuit": Z_CIRCUIT}, "circuit", WIDE_Z_CIRCUIT, converted(0, lambda gate: gate.data.shape)),
    (GateBuilder, {"circuit": Z_CIRCUIT}, "matrices", {"Z": np.ones(1, dtype=complex)},
     lambda builder: builder.create_gate(Z_CIRCUIT.ops[0]).data.shape),
    (CircuitBuilder, {}, "key", 100, anonymous_name),
    (CircuitBuilder, {}, "circuit", empty_circuit(5), width_after_a_gate),
    (SinglePassWalker, {"circuit": Z_CIRCUIT, "strategies": []}, "_step_done", True, steps),
    (GrowingWalker, {"circuit": Z_CIRCUIT, "strategies": []}, "_current_index", 3, steps),
]
IDS = [f"{cls.__name__}.{name}" for cls, _, name, _, _ in OPTIONS]


def given_natively(cls, kwargs, name, value):
    obj = cls(**kwargs)
    setattr(obj, name, value)
    return obj


@pytest.fixture(params=OPTIONS, ids=IDS)
def option(request):
    """A row of OPTIONS; a seed gate asked for as None is made per test, so that no object outlives it."""
    cls, kwargs, name, value, outcome = request.param
    kwargs = {key: plain(0, 1) if key == "gate" else given for key, given in kwargs.items()}
    return cls, kwargs, name, value, outcome


class TestReplacedOptions:
    def test_the_value_matters(self, option):
        cls, kwargs, name, value, outcome = option
        assert outcome(given_natively(cls, kwargs, name, value)) != outcome(cls(**kwargs))

    def test_a_property_of_a_subclass(self, option):
        cls, kwargs, name, value, outcome = option
        assigned = []
        sub = type("Sub", (cls,), {name: property(lambda self: value, lambda self, v: assigned.append(v))})
        obj = sub(**kwargs)
        assert assigned, "the constructor assigns through the property's setter"
        assert outcome(obj) == outcome(given_natively(cls, kwargs, name, value))

    def test_a_class_attribute_of_a_subclass_and_an_assignment(self, option):
        cls, kwargs, name, value, outcome = option
        sub = type("Sub", (cls,), {name: value})
        obj = sub(**kwargs)
        # As in Python: the constructor's value sits in the instance, before the class attribute.
        assert outcome(obj) == outcome(cls(**kwargs))
        del obj.__dict__[name]
        assert getattr(obj, name) == value and outcome(obj) == outcome(given_natively(cls, kwargs, name, value))
        setattr(obj, name, getattr(cls(**kwargs), name))
        assert outcome(obj) == outcome(cls(**kwargs))

    def test_a_getattribute_of_a_subclass(self, option):
        cls, kwargs, name, value, outcome = option
        def __getattribute__(self, attribute):
            return value if attribute == name else cls.__getattribute__(self, attribute)

        obj = type("Sub", (cls,), {"__getattribute__": __getattribute__})(**kwargs)
        assert outcome(obj) == outcome(given_natively(cls, kwargs, name, value))

    def test_a_setattr_of_a_subclass_sees_every_assignment(self, option):
        cls, kwargs, name, value, outcome = option
        seen = []

        def __setattr__(self, attribute, new):
            seen.append(attribute)
            cls.__setattr__(self, attribute, new)

        obj = type("Sub", (cls,), {"__setattr__": __setattr__})(**kwargs)
        assert name in seen
        assert outcome(obj) == outcome(cls(**kwargs))


class TestReplacedCrawlerFields:
    def test_the_walk_reads_the_policies_and_the_working_list_by_the_rule(self):
        merged = []

        class Merging(SinglePassWalker):
            strategies = property(lambda self: [GreedyPolicy(1)], lambda self, value: None)

            @property
            def new_circuit(self):
                return merged

            @new_circuit.setter
            def new_circuit(self, value):
                merged[:] = value

        walker = Merging(Z_CIRCUIT, [])
        walker.crawl()
        assert len(merged) == 2 and [op.qbits for op in walker.get_circuit().ops] == [[0], [1, 0]]


class Rotation(Gate):
    """A parametrised gate whose matrix is computed from its angle."""

    def __init__(self, angle, qbit):
        self.angle = angle
        super().__init__(None, [qbit])

    @property
    def data(self):
        c, s = np.cos(self.angle / 2), np.sin(self.angle / 2)
        return np.array([[c, -1j * s], [-1j * s, c]])

    @data.setter
    def data(self, value):
        pass


class Shifted(Gate):
    """A gate laid out on its qubits shifted by one."""

    @property
    def qbits(self):
        return [q + 1 for q in self._qbits]

    @qbits.setter
    def qbits(self, value):
        self._qbits = value


class ComputedControls(Gate):
    """A controlled gate whose control counts and diagonal flag are computed."""

    @property
    def ctrls(self):
        return [1]

    @ctrls.setter
    def ctrls(self, value):
        pass

    @property
    def is_diagonal(self):
        return True

    @is_diagonal.setter
    def is_diagonal(self, value):
        pass


class TestReplacedGateFields:
    def test_a_computed_matrix_is_what_merges(self):
        gates = [Rotation(0.3, 0), Rotation(0.4, 0)]
        GreedyPolicy().apply(gates)
        assert len(gates) == 1
        np.testing.assert_allclose(gates[0].matrix, Rotation(0.7, 0).data, atol=1e-12)

    def test_a_computed_layout_is_what_merges(self):
        a, b = random_unitary(2, RNG), random_unitary(4, RNG)
        gates = [Shifted(a, [0]), Shifted(b, [0, 1])]
        GreedyPolicy().apply(gates)
        assert len(gates) == 1 and gates[0].qbits == [1, 2]
        np.testing.assert_allclose(gates[0].matrix, b @ embed(a, [0], 2), atol=1e-12)

    @pytest.mark.parametrize("make_policy", [PhasePolicy, lambda: GuardedPolicy([])], ids=["phase", "guarded"])
    def test_computed_controls_and_diagonal_flag_are_what_merges(self, make_policy):
        policy = make_policy()
        # Stored form: the diagonal (u, v) of the target, behind one control.
        u, v = np.exp(0.3j), np.exp(0.5j)
        gates = [ComputedControls(np.array([u, v]), [0, 1]), ComputedControls(np.array([v, u]), [0, 1])]
        policy.apply(gates)
        assert len(gates) == 1
        np.testing.assert_allclose(gates[0].matrix, np.diag([1, 1, u * v, u * v]), atol=1e-12)

    def test_a_read_only_property_refuses_the_constructors_assignment_as_in_python(self):
        class Fixed(Gate):
            qbits = property(lambda self: [0])

        with pytest.raises(AttributeError):
            Fixed(X, [0])
