"""The crawler: policy capability scans, the crawl loop and its scopes, the output circuit, subclassing."""
import importlib

import numpy as np
import pytest

from recording import Recorder, Steps, recorders
from cycles import freed
from reference import X, CircuitMaker
from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.strategies.strategy import Strategy

SETUP = ["setup A", "enter A", "setup B", "enter B", "setup C", "enter C"]
APPLY = ["apply A", "apply B", "apply C"]


@pytest.fixture
def log():
    return []


@pytest.fixture
def circuit():
    maker = CircuitMaker(3)
    maker.define("X", X)
    return maker.gate("X", [0]).gate("X", [2]).circuit


def crawl_expecting(error, crawler):
    with pytest.raises(type(error)) as info:
        crawler.crawl()
    return info.value


class TestConstruction:
    def test_holds_its_arguments_and_fresh_working_state(self, circuit):
        strategies = []
        first, second = Steps(circuit, strategies, []), Steps(circuit, strategies, [])
        assert first.circuit is circuit and first.strategies is strategies
        assert type(first.gate_builder) is GateBuilder and first.gate_builder.circuit is circuit
        assert first.new_circuit == [] and type(first.new_circuit) is list
        assert first.new_circuit is not second.new_circuit and first.gate_builder is not second.gate_builder

    def test_arguments_by_keyword_and_both_required(self, circuit):
        crawler = Steps(circuit=circuit, strategies=[], log=[])
        assert crawler.circuit is circuit
        with pytest.raises(TypeError):
            Crawler.__init__(crawler, circuit)

    @pytest.mark.parametrize("ctrl, diag, asked, flags", [
        ([False, True, False], [False, False, False],
         ["ctrl? A", "ctrl? B", "diag? A", "diag? B", "diag? C"], (True, False)),
        ([True, False, False], [False, "yes", 1],
         ["ctrl? A", "diag? A", "diag? B"], (True, True)),
        ([0, "", []], [None, 0, 7],
         ["ctrl? A", "ctrl? B", "ctrl? C", "diag? A", "diag? B", "diag? C"], (False, True)),
        ([False] * 3, [False] * 3,
         ["ctrl? A", "ctrl? B", "ctrl? C", "diag? A", "diag? B", "diag? C"], (False, False)),
        ([], [], [], (False, False)),
    ], ids=["ctrl-second", "ctrl-first", "truthiness", "none-asks", "no-policy"])
    def test_capability_scans_stop_at_the_first_yes_and_set_the_builder(self, circuit, log, ctrl, diag, asked, flags):
        strategies = [Recorder(name, log, ctrl=c, diag=d) for name, c, d in zip("ABC", ctrl, diag)]
        builder = Steps(circuit, strategies, log).gate_builder
        assert log == asked
        assert (builder._with_ctrl, builder._with_diag) == flags
        assert type(builder._with_ctrl) is bool and type(builder._with_diag) is bool

    def test_class_level_queries_of_the_base_policy_answer_no(self, circuit):
        class Quiet(Strategy):
            def apply(self, chunk):
                pass

        builder = Steps(circuit, [Quiet()], []).gate_builder
        assert (builder._with_ctrl, builder._with_diag) == (False, False)

    @pytest.mark.parametrize("options, asked", [
        ({"A": {"ctrl": KeyError}}, ["ctrl? A"]),
        ({"B": {"diag": KeyError}}, ["ctrl? A", "ctrl? B", "ctrl? C", "diag? A", "diag? B"]),
    ])
    def test_a_failing_query_propagates_and_no_crawler_results(self, circuit, log, options, asked):
        built = []

        class Tracked(Steps):
            def __init__(self, *args):
                super().__init__(*args)
                built.append(self)

        with pytest.raises(KeyError):
            Tracked(circuit, recorders(log, **options), log)
        assert log == asked and built == []

    @pytest.mark.parametrize("strategies", [None, 3])
    def test_strategies_must_be_iterable(self, circuit, strategies):
        with pytest.raises(TypeError, match="not iterable"):
            Steps(circuit, strategies, [])


class TestAbstract:
    def test_neither_the_base_nor_a_subclass_without_next_can_be_made(self, circuit):
        ran = []

        class NoNext(Crawler):
            def __init__(self, *args):
                ran.append(True)
                super().__init__(*args)

        for cls in (Crawler, NoNext):
            with pytest.raises(TypeError, match="abstract"):
                cls(circuit, [])
        assert ran == []

    def test_iterating_a_crawler_takes_its_steps(self, circuit, log):
        crawler = Steps(circuit, [], log, count=3)
        assert iter(crawler) is crawler
        assert [list(chunk) for chunk in crawler] == [[1], [1, 2], [1, 2, 3]]


class TestCrawl:
    def test_call_order(self, circuit, log):
        strategies = recorders(log)
        crawler = Steps(circuit, strategies, log)
        log.clear()
        assert crawler.crawl() is None
        assert log == SETUP + ["step 1"] + APPLY + ["step 2"] + APPLY + [
            "end", "exit C None", "exit B None", "exit A None"]
        for strategy in strategies:
            assert strategy.setup_circuits == [circuit]
            assert all(chunk is crawler.new_circuit for chunk in strategy.chunks)

    def test_each_policy_sees_the_chunk_as_the_previous_one_left_it(self, circuit):
        seen = []

        class Appends(Strategy):
            def __init__(self, name):
                self.name = name

            def apply(self, chunk):
                seen.append((self.name, list(chunk)))
                chunk.append(self.name)

        Steps(circuit, [Appends("A"), Appends("B")], [], count=1).crawl()
        assert seen == [("A", [1]), ("B", [1, "A"])]

    def test_the_policy_list_is_walked_afresh_at_each_step(self, circuit, log):
        late = Recorder("L", log)

        class Recruits(Strategy):
            def apply(self, chunk):
                # Replaces itself: from the next step on, only the recruit is applied.
                strategies[:] = [late]

        strategies = [Recruits()]
        crawler = Steps(circuit, strategies, log, count=3)
        crawler.crawl()
        assert log == ["step 1", "step 2", "apply L", "step 3", "apply L", "end"]
        assert crawler.strategies is strategies

    def test_without_policies_the_steps_are_still_taken(self, circuit, log):
        crawler = Steps(circuit, [], log)
        crawler.crawl()
        assert log == ["step 1", "step 2", "end"] and crawler.new_circuit == [1, 2]

    @pytest.mark.parametrize("where, fail_at, expected", [
        ("fail_setup", None, ["setup A", "enter A", "setup B", "exit A RuntimeError"]),
        ("fail_enter", None, ["setup A", "enter A", "setup B", "enter B", "exit A RuntimeError"]),
        ("fail_apply", None,
         SETUP + ["step 1", "apply A", "apply B", "exit C RuntimeError", "exit B RuntimeError", "exit A RuntimeError"]),
        (None, 2,
         SETUP + ["step 1"] + APPLY + ["step 2", "exit C LookupError", "exit B LookupError", "exit A LookupError"]),
    ], ids=["setup", "enter", "apply", "step"])
    def test_a_failure_stops_at_once_and_leaves_the_entered_scopes(self, circuit, log, where, fail_at, expected):
        failure = RuntimeError(where)
        crawler = Steps(circuit, recorders(log, B={where: failure} if where else {}), log, fail_at=fail_at)
        log.clear()
        with pytest.raises((RuntimeError, LookupError)) as info:
            crawler.crawl()
        assert log == expected
        assert info.value is failure if where else str(info.value) == "step 2"

    def test_scopes_are_left_with_the_failure_being_handled(self, circuit, log):
        failure = RuntimeError("apply")
        strategies = recorders(log, C={"fail_apply": failure})
        with pytest.raises(RuntimeError):
            Steps(circuit, strategies, log).crawl()
        for scope in (strategy.scopes[0] for strategy in strategies):
            exc_type, exc, traceback = scope.exit_args
            assert (exc_type, exc, scope.handled) == (RuntimeError, failure, failure)
            assert traceback.tb_frame.f_code.co_name == "apply" and traceback.tb_next.tb_frame.f_code.co_name == "answer"

    def test_a_failing_exit_still_leaves_the_scopes_below_and_replaces_the_failure(self, circuit, log):
        original, newer = RuntimeError("apply"), ValueError("exit")
        strategies = recorders(log, B={"fail_exit": newer}, C={"fail_apply": original})
        crawler = Steps(circuit, strategies, log)
        log.clear()
        assert crawl_expecting(newer, crawler) is newer
        assert log[-3:] == ["exit C RuntimeError", "exit B RuntimeError", "exit A ValueError"]
        assert newer.__context__ is original
        assert strategies[0].scopes[0].exit_args[1] is newer

    def test_failing_exits_chain_newest_to_oldest(self, circuit, log):
        original, middle, last = RuntimeError("apply"), ValueError("exit C"), TypeError("exit A")
        strategies = recorders(log, A={"fail_exit": last}, C={"fail_exit": middle, "fail_apply": original})
        assert crawl_expecting(last, Steps(circuit, strategies, log)) is last
        assert last.__context__ is middle and middle.__context__ is original and original.__context__ is None

    def test_a_failing_exit_after_a_clean_walk_propagates(self, circuit, log):
        first, second = ValueError("exit B"), KeyError("exit A")
        strategies = recorders(log, A={"fail_exit": second}, B={"fail_exit": first})
        crawler = Steps(circuit, strategies, log)
        log.clear()
        assert crawl_expecting(second, crawler) is second
        assert log[-3:] == ["exit C None", "exit B None", "exit A ValueError"]
        assert second.__context__ is first and first.__context__ is None

    def test_a_truthy_exit_suppresses_the_failure_for_the_scopes_below(self, circuit, log):
        strategies = recorders(log, B={"suppress": 1}, C={"fail_apply": RuntimeError("apply")})
        crawler = Steps(circuit, strategies, log)
        log.clear()
        assert crawler.crawl() is None
        assert log[-3:] == ["exit C RuntimeError", "exit B RuntimeError", "exit A None"]
        assert strategies[0].scopes[0].exit_args == (None, None, None)

    def test_a_scope_without_exit_is_refused_and_the_entered_ones_are_left(self, circuit, log):
        class NoExit:
            def __enter__(self):
                log.append("enter B")

        class Bad(Strategy):
            def setup_for_circuit(self, circuit):
                return NoExit()

            def apply(self, chunk):
                pass

        with pytest.raises(TypeError, match="context manager"):
            Steps(circuit, [Recorder("A", log), Bad()], log).crawl()
        assert log == ["ctrl? A", "diag? A", "setup A", "enter A", "exit A TypeError"]

    def test_base_policies_scopes_do_nothing(self, circuit, log):
        class Plain(Strategy):
            def apply(self, chunk):
                log.append(list(chunk))

        crawler = Steps(circuit, [Plain()], log, count=1)
        crawler.crawl()
        assert log == ["step 1", [1], "end"]


class TestSubclassSteps:
    @pytest.mark.parametrize("stop", [StopIteration, type("Halt", (StopIteration,), {})])
    def test_stop_iteration_or_a_subclass_of_it_ends_the_walk(self, circuit, log, stop):
        class Once(Crawler):
            done = False

            def __next__(self):
                if self.done:
                    raise stop
                self.done = True
                return ["chunk"]

        Once(circuit, recorders(log, "A")).crawl()
        assert log[-3:] == ["enter A", "apply A", "exit A None"]


Z = np.diag([1, -1]).astype(complex)


class CountedName(str):
    """A gate name whose hashing and comparisons are noted in `calls`."""

    calls = []

    def __hash__(self):
        CountedName.calls.append(("hash", str(self)))
        return str.__hash__(self)

    def __eq__(self, other):
        CountedName.calls.append(("eq", str(self)))
        return str.__eq__(self, other)


# Gates whose definition names the output's writer knows to be written or new without asking the dictionary, or must
# ask it about as the builder does: a name written again is never defined again, whatever object holds it.
WRITTEN_GATES = {
    "anonymous and controlled": lambda: [Gate(X, [1]), Gate(X, [0, 2], ctrls=[1], name=[None, "X"])],
    "equal names as distinct texts": lambda: [Gate(m, [i], name="".join(["N", "1"])) for i, m in enumerate([X, Z, X])],
    "a name of the generated form before anonymous gates": lambda: [
        Gate(X, [0], name="_1"), Gate(Z, [1]), Gate(Z, [2]), Gate(Z, [0])],
    "a text subclass as a name, twice": lambda name=CountedName("N"): [
        Gate(X, [0], name=name), Gate(Z, [1]), Gate(Z, [1], name=name), Gate(Z, [2], name=CountedName("N"))],
    "a text subclass in the generated form": lambda: [Gate(X, [0], name=CountedName("_0")), Gate(Z, [1])],
}


class TestGetCircuit:
    def gates_crawler(self, circuit, gates):
        crawler = Steps(circuit, [], [])
        crawler.new_circuit = gates
        return crawler

    def test_before_any_step_the_circuit_is_empty_and_as_wide_as_the_input(self, circuit):
        out = Steps(circuit, [], []).get_circuit()
        assert out.ops == [] and out.gateDic == {} and out.nbqbits == 3

    def test_skips_gates_without_qubits_and_keeps_the_input_width(self, circuit):
        gates = [Gate(X, [0]), Gate(np.ones(1, dtype=complex), []), Gate(X, [1])]
        crawler = self.gates_crawler(circuit, gates)
        circuit.nbqbits = 5
        out = crawler.get_circuit()
        assert [op.qbits for op in out.ops] == [[0], [1]] and out.nbqbits == 5
        assert crawler.new_circuit is gates and len(gates) == 3

    def test_each_call_builds_a_new_equal_circuit_and_leaves_the_input_alone(self, circuit):
        ops_before = list(circuit.ops)
        crawler = self.gates_crawler(circuit, [Gate(X, [2], name="X")])
        first, second = crawler.get_circuit(), crawler.get_circuit()
        assert first is not second and first == second and first.ops is not second.ops
        assert first.ops[0].gate == "X" and first.ops[0].qbits == [2]
        assert circuit.ops == ops_before and circuit.nbqbits == 3

    @pytest.mark.parametrize("make_gates", list(WRITTEN_GATES.values()), ids=list(WRITTEN_GATES))
    def test_what_it_writes_matches_a_circuit_builder(self, circuit, make_gates):
        gates = make_gates()
        CountedName.calls = []
        expected = CircuitBuilder()
        for gate in gates:
            expected.append_gate(gate)
        expected, builder_calls = expected.get_circuit(), list(CountedName.calls)
        expected.nbqbits = circuit.nbqbits
        CountedName.calls = []
        written, crawler_calls = self.gates_crawler(circuit, gates).get_circuit(), list(CountedName.calls)
        assert written == expected and crawler_calls == builder_calls

    def test_a_qubit_list_replaced_in_python_decides_what_is_left_out(self, circuit):
        class Hidden(Gate):
            # The setter takes the constructor's assignment, as it would for a Python constructor.
            qbits = property(lambda self: [], lambda self, value: None)

        out = self.gates_crawler(circuit, [Hidden(X, [0]), Gate(X, [1])]).get_circuit()
        assert [op.qbits for op in out.ops] == [[1]]


class TestModule:
    def test_names_bound_at_load(self):
        module = importlib.import_module("vantle.meldix.crawlers.crawler")
        gate = importlib.import_module("vantle.meldix.gate")
        assert module.Circuit is importlib.import_module("vantle.core").Circuit
        assert module.GateBuilder is gate.GateBuilder and module.CircuitBuilder is gate.CircuitBuilder
        assert module.Strategy is Strategy

    def test_documentation(self):
        module = importlib.import_module("vantle.meldix.crawlers.crawler")
        assert module.__doc__.startswith(
            "This submodule contains the piece of code responsible for the crawling of the circuit.")
        assert Crawler.__doc__.splitlines()[0] == "Crawls the circuit, applying all attached strategies at each step."
        assert ("Implementations may define in which order the circuit is iterated on, the step size,\n"
                "the number of passes, ...") in Crawler.__next__.__doc__
        assert "Returns the optimized circuit." in Crawler.get_circuit.__doc__


class TestCollection:
    """Cycles through what a crawler holds are freed by the collector."""

    def test_a_cycle_through_a_policy(self, circuit):
        class Holding(Strategy):
            def apply(self, chunk):
                pass

        def make(marker):
            policy = Holding()
            crawler = Steps(circuit, [policy], [], count=1)
            policy.crawler, policy.marker = crawler, marker

        assert freed(make)

    def test_a_cycle_through_the_working_list(self, circuit):
        from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker

        def make(marker):
            crawler = SinglePassWalker(circuit, [])
            crawler.crawl()
            crawler.new_circuit.append([crawler, marker])

        assert freed(make)
