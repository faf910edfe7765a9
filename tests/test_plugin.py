"""MeldixPlugin: construction and its defaults, batches, jobs and circuits compiled end to end, the threshold,
the failures mapped to the host's plugin error, and Python subclasses replacing its operations."""
import copy
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from recording import Recorder
from reference import CircuitMaker, circuit_unitary, host_circuits, random_unitary
from vantle.comm.datamodel.ttypes import Op, OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.comm.shared.ttypes import Job as WireJob
from vantle.core import Batch, Job
from vantle.core.plugins import AbstractPlugin
from vantle.meldix import plugin as plugin_module
from vantle.meldix.crawlers import SinglePassWalker
from vantle.meldix.gate import GateBuilderException
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.strategy import Strategy

GROUPING_FAILED = ("Something went wrong during the gate grouping. "
                   "Please make sure all of your gates have a matrix.")


def chain_circuit(nbqbits, seed=0):
    """Two-qubit gates on neighbouring qubits, twice along the register: every policy finds a run to merge."""
    rng = np.random.default_rng(seed)
    maker = CircuitMaker(nbqbits)
    maker.define("U", random_unitary(4, rng))
    maker.define("V", random_unitary(2, rng))
    for _ in range(2):
        for qubit in range(nbqbits - 1):
            maker.gate("U", [qubit, qubit + 1])
        maker.gate("V", [nbqbits - 1])
    return maker.circuit


def assert_same_circuit_unitary(compiled, original):
    assert compiled.nbqbits == original.nbqbits
    np.testing.assert_allclose(circuit_unitary(compiled), circuit_unitary(original), atol=1e-10)


class Snapshot:
    """The batch's structure by identity and its contents by value, to show that nothing was changed."""

    def __init__(self, batch):
        self.batch, self.copy = batch, copy.deepcopy(batch)
        self.jobs = batch.jobs
        self.members = [(job, vars(job).copy()) for job in batch.jobs]
        self.circuits = [(job.circuit, vars(job.circuit).copy()) for job in batch.jobs if job.circuit is not None]

    def assert_unchanged(self):
        assert self.batch.jobs is self.jobs and self.batch == self.copy
        for record, fields in self.members + self.circuits:
            assert vars(record).keys() == fields.keys()
            assert all(getattr(record, name) is value for name, value in fields.items())


@pytest.fixture
def circuit():
    return chain_circuit(3)


class TestConstruction:
    @pytest.mark.parametrize("args, kwargs, policy, fields", [
        ((), {}, GreedyPolicy, {"qbit_limit": 3, "priority": "adding_cost"}),
        (("",), {}, GreedyPolicy, {"qbit_limit": 3, "priority": "adding_cost"}),
        ((None, None, None), {}, GreedyPolicy, {"qbit_limit": 3, "priority": "adding_cost"}),
        (("eager",), {"qbit_limit": 5}, GreedyPolicy, {"qbit_limit": 5, "priority": "adding_cost"}),
        ((), {"priority": "small_groups"}, GreedyPolicy, {"qbit_limit": 4, "priority": "small_groups"}),
        (("naive",), {"qbit_limit": 3}, LinearPolicy, {"qbit_limit": 3}),
        (("adjacent",), {"nbqbits_target": 2}, NeighbourPolicy, {"nbqbits_target": 2}),
        # The neighbour policy's own limit, 4 and not the plugin's 3, is what admits this target.
        ((), {"strategy": "adjacent", "nbqbits_target": 4}, NeighbourPolicy, {"nbqbits_target": 4}),
    ])
    def test_one_policy_is_built_by_name_from_the_options(self, args, kwargs, policy, fields):
        plugin = MeldixPlugin(*args, **kwargs)
        assert isinstance(plugin, AbstractPlugin) and plugin.qbits_compilation_threshold == 1
        assert type(plugin.strategies) is list and len(plugin.strategies) == 1
        built = plugin.strategies[0]
        assert type(built) is policy and {name: getattr(built, name) for name in fields} == fields
        assert set(vars(plugin)) == {"strategies", "qbits_compilation_threshold"}

    @pytest.mark.parametrize("kwargs, error, match", [
        ({"strategy": "naive"}, TypeError, "priority"),
        ({"strategy": "adjacent"}, TypeError, "priority"),
        ({"strategy": "adjacent", "nbqbits_target": 5}, AssertionError, None),
        ({"strategy": "eager", "bogus": 1}, TypeError, "bogus"),
        ({"strategy": "bogus"}, AssertionError, "^Unknown strategy bogus$"),
        ({"strategy": "Eager"}, AssertionError, "^Unknown strategy Eager$"),
        ({"strategy": 7}, AssertionError, "^Unknown strategy 7$"),
    ])
    def test_construction_failures_reach_the_caller_unchanged(self, kwargs, error, match):
        with pytest.raises(error, match=match) as raised:
            MeldixPlugin(**kwargs)
        assert type(raised.value) is error

    def test_without_assertions_an_unknown_name_fails_the_table_look_up(self):
        script = textwrap.dedent("""
            from vantle.meldix.plugin import MeldixPlugin
            try:
                MeldixPlugin("bogus")
            except KeyError as error:
                print(type(error).__name__, error.args)
        """)
        result = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
        assert result.stdout.strip() == "KeyError ('bogus',)"

    # Policies are made inside the tests: pytest keeps parameter values until after the interpreter's teardown.
    @pytest.mark.parametrize("make_list", [list, lambda: [LinearPolicy(2)], lambda: [GreedyPolicy(), GreedyPolicy()]])
    def test_a_given_list_is_kept_itself_and_the_name_and_options_are_ignored(self, make_list):
        given = make_list()
        contents = list(given)
        plugin = MeldixPlugin("bogus", None, given, qbit_limit=99, priority="nonsense")
        assert plugin.strategies is given and plugin.strategies == contents

    @pytest.mark.parametrize("threshold, stored", [(None, 1), (0, 1), (False, 1), (1, 1), (5, 5), (-3, -3)])
    def test_the_threshold_falls_back_to_one_when_it_tests_false(self, threshold, stored):
        plugin = MeldixPlugin(qbits_compilation_threshold=threshold)
        assert plugin.qbits_compilation_threshold == stored and type(plugin.qbits_compilation_threshold) is type(stored)

    def test_the_base_is_initialised_first_without_arguments(self, monkeypatch):
        calls = []

        def base_init(self, *args, **kwargs):
            calls.append((args, kwargs, dict(vars(self))))

        monkeypatch.setattr(AbstractPlugin, "__init__", base_init)
        MeldixPlugin("naive", 4, None, qbit_limit=2)
        assert calls == [((), {}, {})]

    def test_more_than_three_positional_options_are_refused(self):
        with pytest.raises(TypeError):
            MeldixPlugin("eager", 1, None, 3)


class TestModule:
    def test_names_bound_at_load(self):
        from vantle.comm.shared import ttypes as wire
        from vantle.core import plugins as host_plugins
        from vantle.meldix import strategies

        expected = {
            "Batch": Batch, "Job": Job, "AbstractPlugin": host_plugins.AbstractPlugin, "ThriftJob": wire.Job,
            "SinglePassWalker": SinglePassWalker, "GreedyPolicy": strategies.GreedyPolicy,
            "LinearPolicy": strategies.LinearPolicy, "NeighbourPolicy": strategies.NeighbourPolicy,
            "GateBuilderException": GateBuilderException, "PluginException": PluginException,
        }
        # Private names (the tests' path counts) aside.
        names = [name for name in vars(plugin_module) if not name.startswith("_")]
        assert names == list(expected) + ["MeldixPlugin"]
        assert all(getattr(plugin_module, name) is value for name, value in expected.items())

    def test_class_layout(self):
        assert MeldixPlugin.__module__ == "vantle.meldix.plugin" and MeldixPlugin.__bases__ == (AbstractPlugin,)
        assert list(MeldixPlugin.STRATEGIES.items()) == [
            ("eager", GreedyPolicy), ("naive", LinearPolicy), ("adjacent", NeighbourPolicy)]
        operations = [name for name in vars(MeldixPlugin) if callable(vars(MeldixPlugin)[name])]
        assert operations == ["__init__", "compile_circuit", "compile_job", "compile"]


class TestCompile:
    @pytest.mark.parametrize("meta_data", [None, {}])
    def test_missing_or_empty_meta_data_becomes_a_new_empty_mapping(self, circuit, meta_data):
        batch = Batch(jobs=[Job(circuit=circuit)], meta_data=meta_data)
        result = MeldixPlugin().compile(batch, None)
        assert result.meta_data == {} and result.meta_data is not meta_data and batch.meta_data is meta_data

    def test_a_batch_is_compiled_job_by_job_into_a_new_batch(self, circuit):
        meta_data = {"owner": "tests"}
        batch = Batch(jobs=[Job(circuit=circuit, nbshots=10), Job(circuit=chain_circuit(4, seed=1))],
                      meta_data=meta_data)
        snapshot = Snapshot(batch)
        result = MeldixPlugin().compile(batch, "ignored specs")
        assert type(result) is Batch and result is not batch and result.jobs is not batch.jobs
        assert result.meta_data is meta_data and len(result.jobs) == 2
        for before, after in zip(batch.jobs, result.jobs):
            assert type(after) is Job and after is not before and after.nbshots == before.nbshots
            assert after.circuit is not before.circuit and len(after.circuit.ops) < len(before.circuit.ops)
            assert_same_circuit_unitary(after.circuit, before.circuit)
        snapshot.assert_unchanged()

    def test_an_empty_batch(self):
        batch = Batch(jobs=[], meta_data=None)
        result = MeldixPlugin().compile(batch, None)
        assert result.jobs == [] and result.jobs is not batch.jobs and result.meta_data == {}

    def test_the_jobs_are_iterated_once(self, circuit):
        batch = Batch(jobs=(job for job in [Job(circuit=circuit), Job(circuit=None)]), meta_data=None)
        assert [job.circuit is None for job in MeldixPlugin().compile(batch, None).jobs] == [False, True]

    def test_both_arguments_are_required(self):
        with pytest.raises(TypeError):
            MeldixPlugin().compile(Batch(jobs=[], meta_data=None))


class TestCompileJob:
    @pytest.mark.parametrize("threshold, nbqbits, compiled", [
        (5, 4, False), (5, 5, True), (5, 6, True), (0, 1, True), (None, 1, True), (-1, 1, True),
    ])
    def test_circuits_below_the_threshold_stay_on_the_copy(self, threshold, nbqbits, compiled):
        circuit = chain_circuit(nbqbits)
        job = Job(circuit=circuit, nbshots=3)
        result = MeldixPlugin(qbits_compilation_threshold=threshold).compile_job(job)
        assert type(result) is Job and result is not job and result.nbshots == 3 and job.circuit is circuit
        assert (result.circuit is not circuit) is compiled
        assert_same_circuit_unitary(result.circuit, circuit)

    @pytest.mark.parametrize("threshold, nbqbits, compiled", [(-1, 0, True), (0, 0, False), (1, 0, False)])
    def test_a_circuit_without_qubits_is_compiled_only_under_a_negative_threshold(self, threshold, nbqbits, compiled):
        circuit = CircuitMaker(nbqbits).circuit
        result = MeldixPlugin(qbits_compilation_threshold=threshold).compile_job(Job(circuit=circuit))
        assert (result.circuit is not circuit) is compiled and result.circuit.ops == []

    def test_a_job_without_a_circuit_comes_back_as_a_copy(self, monkeypatch):
        job = Job(circuit=None, nbshots=4)
        monkeypatch.setattr(MeldixPlugin, "compile_circuit", lambda self, circuit: pytest.fail("compiled"))
        result = MeldixPlugin().compile_job(job)
        assert type(result) is Job and result is not job and result.circuit is None and result.nbshots == 4

    @pytest.mark.parametrize("threshold, compiled", [(1, True), (99, False)])
    def test_a_raw_wire_job_is_converted_from_a_copy(self, monkeypatch, circuit, threshold, compiled):
        received = []
        convert = Job.from_thrift.__func__

        def from_thrift(cls, wire_job):
            received.append(wire_job)
            return convert(cls, wire_job)

        monkeypatch.setattr(Job, "from_thrift", classmethod(from_thrift))
        wire = WireJob(circuit=circuit, nbshots=5, observable="Z")
        fields = dict(vars(wire))
        result = MeldixPlugin(qbits_compilation_threshold=threshold).compile_job(wire)
        assert len(received) == 1 and received[0] is not wire and type(received[0]) is WireJob
        assert type(result) is Job and (result.nbshots, result.observable) == (5, "Z")
        assert (result.circuit is not circuit) is compiled
        assert_same_circuit_unitary(result.circuit, circuit)
        assert vars(wire) == fields and wire.circuit is circuit

    def test_host_jobs_and_other_records_are_copied_not_converted(self, monkeypatch, circuit):
        monkeypatch.setattr(Job, "from_thrift", classmethod(lambda cls, wire: pytest.fail("converted")))
        for job in [Job(circuit=circuit), types.SimpleNamespace(circuit=circuit, extra=1)]:
            result = MeldixPlugin().compile_job(job)
            assert type(result) is type(job) and result is not job and job.circuit is circuit
            assert_same_circuit_unitary(result.circuit, circuit)

    def test_failures_outside_the_circuit_reach_the_caller_unchanged(self):
        wide = types.SimpleNamespace(circuit=types.SimpleNamespace(nbqbits="many"))
        with pytest.raises(TypeError):
            MeldixPlugin().compile_job(wide)


class Raises(Strategy):
    def __init__(self, error):
        self.error = error

    def apply(self, chunk):
        raise self.error


class SubGateBuilderException(GateBuilderException):
    pass


class Interrupt(BaseException):
    pass


def measured_circuit():
    circuit = chain_circuit(2)
    circuit.ops.insert(1, Op(qbits=[0], type=OpType.MEASURE))
    return circuit


def two_qubit_chain():
    return chain_circuit(2)


def matrixless_circuit():
    circuit = chain_circuit(2)
    circuit.gateDic["V"].matrix = None
    return circuit


class TestCompileCircuit:
    def test_one_walk_over_the_policy_list_itself(self, circuit):
        log = []
        policies = [Recorder("A", log), Recorder("B", log)]
        plugin = MeldixPlugin(strategies=policies)
        result = plugin.compile_circuit(circuit)
        assert log == ["ctrl? A", "ctrl? B", "diag? A", "diag? B", "setup A", "enter A", "setup B", "enter B",
                       "apply A", "apply B", "exit B None", "exit A None"]
        assert policies[0].setup_circuits == [circuit] and policies[0].chunks == policies[1].chunks
        assert result is not circuit and len(result.ops) == len(circuit.ops)
        assert_same_circuit_unitary(result, circuit)

    def test_later_changes_to_a_given_list_apply_to_later_circuits(self, circuit):
        policies = []
        plugin = MeldixPlugin(strategies=policies)
        assert len(plugin.compile_circuit(circuit).ops) == len(circuit.ops)
        policies.append(LinearPolicy(4))
        assert len(plugin.compile_circuit(circuit).ops) < len(circuit.ops)

    @pytest.mark.parametrize("make_circuit, make_plugin", [
        (measured_circuit, MeldixPlugin),
        (two_qubit_chain, lambda: MeldixPlugin(strategies=[Raises(GateBuilderException("policy"))])),
        (two_qubit_chain, lambda: MeldixPlugin(strategies=[Raises(SubGateBuilderException("derived"))])),
    ], ids=["measurement", "raised by a policy", "derived type"])
    def test_a_gate_builder_failure_gives_back_the_input_circuit(self, make_circuit, make_plugin):
        circuit = make_circuit()
        before = copy.deepcopy(circuit)
        result = make_plugin().compile_job(Job(circuit=circuit))
        assert result.circuit is circuit and circuit == before

    @pytest.mark.parametrize("make_circuit, make_plugin, cause, message", [
        (matrixless_circuit, MeldixPlugin, AttributeError, "data"),
        (two_qubit_chain, lambda: MeldixPlugin(priority="Adding_cost"), KeyError, "Unknown priority: 'Adding_cost'"),
        (two_qubit_chain, lambda: MeldixPlugin(priority="adding_cost\0"), KeyError, "Unknown priority"),
        (two_qubit_chain, lambda: MeldixPlugin(priority="adding_cost\ud800"), KeyError, "Unknown priority"),
        (two_qubit_chain, lambda: MeldixPlugin(strategies=[Raises(RuntimeError("inside"))]), RuntimeError, "inside"),
        (two_qubit_chain, lambda: MeldixPlugin(strategies=[object()]), AttributeError, "requires_ctrl"),
        (two_qubit_chain, lambda: MeldixPlugin(strategies=42), TypeError, "not iterable"),
    ], ids=["no matrix", "unknown priority", "a name and a NUL", "a lone surrogate", "policy failure",
            "building the walker", "strategies not a list"])
    def test_other_failures_become_the_host_plugin_error(self, make_circuit, make_plugin, cause, message):
        circuit = make_circuit()
        before = copy.deepcopy(circuit)
        plugin = make_plugin()
        with pytest.raises(PluginException) as raised:
            plugin.compile_circuit(circuit)
        error = raised.value
        assert type(error) is PluginException and error.message == GROUPING_FAILED
        assert type(error.__cause__) is cause and message in str(error.__cause__)
        assert error.__suppress_context__ and error.__context__ is error.__cause__
        assert circuit == before

    def test_the_cause_is_the_failure_itself(self, circuit):
        failure = ValueError("exact object")
        with pytest.raises(PluginException) as raised:
            MeldixPlugin(strategies=[Raises(failure)]).compile_circuit(circuit)
        assert raised.value.__cause__ is failure and failure.__traceback__ is not None

    def test_an_error_handled_by_the_caller_does_not_become_the_context(self, circuit):
        try:
            raise LookupError("handled by the caller")
        except LookupError:
            with pytest.raises(PluginException) as raised:
                MeldixPlugin(strategies=[Raises(ValueError("x"))]).compile_circuit(circuit)
        assert type(raised.value.__context__) is ValueError

    # Errors are made inside the test: raising one gives it a traceback, which parameter values must not hold.
    @pytest.mark.parametrize("make_error", [lambda: Interrupt("stop"), KeyboardInterrupt, lambda: SystemExit(3)])
    def test_failures_that_are_not_exceptions_pass_unchanged(self, circuit, make_error):
        error = make_error()
        with pytest.raises(type(error)) as raised:
            MeldixPlugin(strategies=[Raises(error)]).compile_circuit(circuit)
        assert raised.value is error


class TestFailureInABatch:
    def test_a_failure_in_the_second_of_three_jobs_ends_the_call(self):
        circuits = [chain_circuit(2), matrixless_circuit(), chain_circuit(3)]
        batch = Batch(jobs=[Job(circuit=circuit) for circuit in circuits], meta_data={"k": 1})
        snapshot = Snapshot(batch)
        seen = []

        class Counting(MeldixPlugin):
            def compile_job(self, job):
                seen.append(job)
                return super().compile_job(job)

        with pytest.raises(PluginException) as raised:
            Counting().compile(batch, None)
        assert type(raised.value.__cause__) is AttributeError
        assert seen == batch.jobs[:2]
        snapshot.assert_unchanged()


class TestPythonSubclasses:
    def test_a_replaced_compile_job_is_what_compile_uses(self, circuit):
        class Tagging(MeldixPlugin):
            def compile_job(self, job):
                return ("tagged", job)

        jobs = [Job(circuit=circuit), Job(circuit=None)]
        result = Tagging().compile(Batch(jobs=jobs, meta_data=None), None)
        assert result.jobs == [("tagged", jobs[0]), ("tagged", jobs[1])]

    @pytest.mark.parametrize("on_instance", [False, True], ids=["subclass", "instance"])
    def test_a_replaced_compile_circuit_is_what_compile_job_and_compile_use(self, circuit, on_instance):
        marker = object()
        if on_instance:
            plugin = MeldixPlugin()
            plugin.compile_circuit = lambda received: marker if received is circuit else pytest.fail("other")
        else:
            class Marking(MeldixPlugin):
                def compile_circuit(self, received):
                    assert received is circuit
                    return marker

            plugin = Marking()
        assert plugin.compile_job(Job(circuit=circuit)).circuit is marker
        assert plugin.compile(Batch(jobs=[Job(circuit=circuit)], meta_data=None), None).jobs[0].circuit is marker

    def test_super_reaches_the_built_in_operations(self, circuit):
        class Around(MeldixPlugin):
            def __init__(self):
                super().__init__("naive", qbit_limit=2)

            def compile_circuit(self, received):
                return ("merged", super().compile_circuit(received))

        plugin = Around()
        assert type(plugin.strategies[0]) is LinearPolicy
        tag, result = plugin.compile_job(Job(circuit=circuit)).circuit
        assert tag == "merged"
        assert_same_circuit_unitary(result, circuit)

    def test_a_subclass_supplies_its_own_strategies_table(self):
        built = []

        class Recorded(Strategy):
            def __init__(self, **options):
                built.append(list(options.items()))

            def apply(self, chunk):
                pass

        class Own(MeldixPlugin):
            STRATEGIES = {"eager": Recorded, "mine": Recorded}

        assert type(Own().strategies[0]) is Recorded
        Own("mine", b=2, a=1)
        assert built == [[("qbit_limit", 3), ("priority", "adding_cost")], [("b", 2), ("a", 1)]]
        with pytest.raises(AssertionError, match="^Unknown strategy naive$"):
            Own("naive")

    def test_cooperative_bases_are_initialised_through_the_class_hierarchy(self):
        class Mixin(AbstractPlugin):
            def __init__(self):
                self.mixin_ran = True
                super().__init__()

        class Combined(MeldixPlugin, Mixin):
            pass

        assert Combined().mixin_ran


# Plugins under test in the end-to-end property: every named strategy and policy lists.
PLUGINS = {
    "default": lambda: MeldixPlugin(),
    "eager limit 2": lambda: MeldixPlugin("eager", qbit_limit=2),
    "eager small groups": lambda: MeldixPlugin(priority="small_groups"),
    "naive": lambda: MeldixPlugin("naive", qbit_limit=3),
    "adjacent": lambda: MeldixPlugin("adjacent", nbqbits_target=2),
    "policy list": lambda: MeldixPlugin(strategies=[GreedyPolicy(qbit_limit=2), LinearPolicy(qbit_limit=4)]),
    "mixed list": lambda: MeldixPlugin(strategies=[NeighbourPolicy(1, 3), GreedyPolicy(3, "small_groups")]),
    "empty list": lambda: MeldixPlugin(strategies=[]),
}


@st.composite
def batches(draw):
    circuits = draw(st.lists(host_circuits(max_qubits=5, max_ops=12), max_size=3))
    jobs = [draw(st.sampled_from([Job, WireJob]))(circuit=circuit, nbshots=draw(st.integers(0, 9)))
            for circuit in circuits]
    return Batch(jobs=jobs, meta_data=draw(st.sampled_from([None, {}, {"shots": 1}])))


# One configuration stands for all of them under the default profile; the ci profile runs every one.
CONFIGURATIONS = list(PLUGINS) if settings.get_current_profile_name() == "ci" else ["default"]


@pytest.mark.end_to_end
@pytest.mark.parametrize("plugin_name", CONFIGURATIONS)
@given(batch=batches())
def test_every_compiled_circuit_keeps_its_unitary(plugin_name, batch):
    snapshot = Snapshot(batch)
    result = PLUGINS[plugin_name]().compile(batch, None)
    assert len(result.jobs) == len(batch.jobs)
    for before, after in zip(batch.jobs, result.jobs):
        assert type(after) is Job and after.nbshots == before.nbshots and after.circuit is not before.circuit
        assert len(after.circuit.ops) <= len(before.circuit.ops)
        assert_same_circuit_unitary(after.circuit, before.circuit)
    snapshot.assert_unchanged()
