"""The Python-facing reference: docstrings of every public class and of the methods it defines, constructor
signatures as help() and inspect.signature() show them, the texts kept word for word, and the plugin's
methods as functools.wraps sees them."""
import functools
import importlib
import inspect
import pydoc
import re

import pytest

from vantle.core import Batch
from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder, GateBuilderException
from vantle.meldix.plugin import MeldixPlugin
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy, _PartialBasicBundler
from vantle.meldix.strategies.greedy_policy_base import GreedyPolicyBase
from vantle.meldix.strategies.grouper import GateGrouper
from vantle.meldix.strategies.guarded_policy import ControlGrouper, GuardedPolicy
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper
from vantle.meldix.strategies.phase_policy import DiagonalGrouper, PhasePolicy
from vantle.meldix.strategies.strategy import Strategy

HOOKS = ["_grouper_init", "_can_gate_be_merged", "_get_owners_to_merge"]
STATE = ["__getstate__", "__setstate__", "__reduce_ex__"]
PRIORITIES = ["adding_cost", "small_groups"]

# Every public class: its constructor's parameters in order, the priority names its docstring explains, and
# every function it defines itself (inherited ones keep their base's documentation).
CLASSES = [
    (Strategy, [], [], ["__init__", "apply", "requires_ctrl", "requires_diag", "setup_for_circuit", *STATE]),
    (GreedyPolicyBase, ["qbit_limit"], [],
     ["__init__", "apply", *HOOKS, "_get_owners_to_merge_until_limit", "_fuse_gates", *STATE]),
    (GreedyPolicy, ["qbit_limit", "priority"], PRIORITIES, ["__init__", *HOOKS, *STATE]),
    (FencedGreedyPolicy, ["qbit_limit", "priority", "blacklist"], PRIORITIES,
     ["__init__", *HOOKS, "setup_for_circuit", *STATE]),
    (LinearPolicy, ["qbit_limit"], [], ["__init__", "apply", *STATE]),
    (NeighbourPolicy, ["nbqbits_target", "qbit_limit"], [], ["__init__", "apply", *STATE]),
    (PhasePolicy, ["qbit_limit", "remote_qbits", "priority"], PRIORITIES + ["remote"],
     ["__init__", "requires_diag", *HOOKS, "setup_for_circuit", *STATE]),
    (GuardedPolicy, ["control_only_qbits", "qbit_limit"], [],
     ["__init__", "requires_ctrl", *HOOKS, "setup_for_circuit", *STATE]),
    (GateGrouper, ["data", "qbits", "name", "diagonal", "ctrls"], [], ["__init__", "can_group", "group", *STATE]),
    (BasicBundler, ["qbit_limit"], [], ["__init__", "can_group", "group", "_group_right", "_group_left", *STATE]),
    (_PartialBasicBundler, ["qbit_limit", "blacklist"], [], ["__init__", "can_group", *STATE]),
    (AdjacentGrouper, ["gate"], [],
     ["can_group", "__init__", "has_remaining_fusing_qbits", "reset_remaining_fusing_qbits", *STATE]),
    (DiagonalGrouper, ["qbit_limit", "remote_qbits"], [], ["__init__", "can_group", "group", *STATE]),
    (ControlGrouper, ["control_only_qbits", "qbit_limit"], [], ["__init__", "can_group", "group", "_as_subgate", *STATE]),
    (Crawler, ["circuit", "strategies"], [], ["__init__", "__iter__", "__next__", "crawl", "get_circuit"]),
    (SinglePassWalker, ["circuit", "strategies"], [], ["__init__", "__next__"]),
    (GrowingWalker, ["circuit", "strategies"], [], ["__init__", "__next__"]),
    (MeldixPlugin, ["strategy", "qbits_compilation_threshold", "strategies", "strat_args"], [],
     ["__init__", "compile_circuit", "compile_job", "compile"]),
    (Gate, ["data", "qbits", "name", "diagonal", "ctrls"], [], ["__init__", "get_matrix", *STATE]),
    (GateBuilder, ["circuit", "with_diag", "with_ctrl"], [], ["__init__", "create_gate"]),
    (CircuitBuilder, [], [], ["__init__", "_populate_gatedic", "append_gate", "get_circuit"]),
]
CLASS_IDS = [cls.__name__ for cls, *_ in CLASSES]


def module(name):
    return importlib.import_module(f"vantle.meldix.crawlers.{name}")


# Texts kept word for word: (what, text, whether more may follow it).
KEPT = [
    (lambda: GateBuilder, "A Helper class that can build Gate objects from a tolvane Circuit object.", False),
    (lambda: GateBuilderException,
     "Exception to be raised only if encountering a gate not intended to be merged using MeldixPlugin.", False),
    (lambda: Strategy.apply, "Modifies a circuit chunk in place.", False),
    (lambda: Strategy.requires_ctrl,
     "Should be True if a strategy implementation requires information on the gate control qubits.", False),
    (lambda: Strategy.requires_diag,
     "Should be True if a strategy implementation requires information on the gate diagonality.", False),
    (lambda: Strategy.setup_for_circuit,
     "Setup the strategy for a a whole vantle.core.Circuit.\nOverride in strategy implementations if needed.", False),
    (lambda: BasicBundler._group_right, "Group from the right\nA <- AG", False),
    (lambda: BasicBundler._group_left, "Group from the left\nA <- GA", False),
    (lambda: module("crawler"),
     "This submodule contains the piece of code responsible for the crawling of the circuit.", True),
    (lambda: Crawler, "Crawls the circuit, applying all attached strategies at each step.", True),
    (lambda: Crawler.__next__,
     "Implementations may define in which order the circuit is iterated on, the step size,\n"
     "the number of passes, ...", True),
    (lambda: Crawler.crawl,
     "Applies every strategy to every step of the circuit, within the strategies' circuit scopes.", True),
    (lambda: Crawler.get_circuit,
     "Returns the optimized circuit.\nBuilt anew from the gates of `new_circuit` at each call.", True),
    (lambda: module("single_pass_walker"),
     "Most simple implementation of the Crawler possible: only one iteration, the whole circuit at once.", True),
    (lambda: SinglePassWalker,
     "Crawls the whole circuit in one single step, each strategy is only applied once.", True),
    (lambda: SinglePassWalker.__next__, "Only one step: returns the whole circuit.", True),
    (lambda: module("growing_walker"),
     "Simple Crawler implementation, adding a gate at each step, and yielding all gates up to this one\n"
     "for this step.", True),
    (lambda: GrowingWalker,
     "Crawls the circuit linearly, considering increasingly big circuit chunks.\n"
     "Does not work with non-inlined circuits", True),
    (lambda: GrowingWalker.__next__,
     "One more step: appends the next operation's gate and returns every gate up to it.", True),
]


def is_native_function(value):
    return isinstance(getattr(value, "__nb_signature__", None), tuple)


def written_doc(obj):
    """The docstring as written: nanobind puts a function's signature line before it in `__doc__`."""
    if is_native_function(obj):
        (_, doc, _), = obj.__nb_signature__
        return doc or ""
    return obj.__doc__ or ""


def split_parameters(text):
    """The parameters of a signature line's text between its parentheses, split at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for index, char in enumerate(text + ","):
        depth += char in "[("
        depth -= char in "])"
        if char == "," and depth == 0:
            parts.append(text[start:index].strip())
            start = index + 1
    return [part for part in parts if part]


def signature_line(function):
    """The line help() shows for a nanobind function: `name(self, gate: Gate) -> bool`, split into its name, its
    parameters and its result."""
    (line, _, _), = function.__nb_signature__
    match = re.fullmatch(r"def (\w+)\((.*)\)(?: -> (.+))?", line, re.S)
    return match[1], split_parameters(match[2]), match[3]


def untyped(line):
    """A typed signature line as inspect writes an untyped one: `__init__(self, qbit_limit=4)`."""
    match = re.fullmatch(r"(\w+)\((.*)\) -> .+", line)
    parameters = []
    for part in split_parameters(match[2]):
        name, _, rest = part.partition(":")
        default = rest.partition(" = ")[2]
        parameters.append(f"{name}={default}" if default else name)
    return f"{match[1]}({', '.join(parameters)})"


def shown_signature(cls):
    """The call line that help(cls) shows."""
    return cls.__name__ + str(inspect.signature(cls))


@pytest.mark.parametrize("cls, options, priorities, methods", CLASSES, ids=CLASS_IDS)
class TestReference:
    def test_the_class_and_each_function_it_defines_are_documented(self, cls, options, priorities, methods):
        assert written_doc(cls).strip()
        defined = [name for name, value in vars(cls).items() if is_native_function(value)]
        assert sorted(defined) == sorted(methods)
        undocumented = [name for name in methods if not written_doc(vars(cls)[name]).strip()]
        assert undocumented == []

    def test_each_option_and_priority_is_explained(self, cls, options, priorities, methods):
        text = written_doc(cls) + "\n" + written_doc(vars(cls)["__init__"])
        assert [name for name in options if not re.search(rf"\b{name}\b", text)] == []
        assert [name for name in priorities if f"'{name}'" not in text] == []
        if priorities:
            assert "KeyError \"Unknown priority: '<name>'\" at the first candidate" in " ".join(text.split())

    def test_help_and_inspect_show_the_options_in_order_with_their_defaults(self, cls, options, priorities,
                                                                            methods):
        signature = inspect.signature(cls)
        assert list(signature.parameters) == options
        if options:  # pydoc leaves out an empty argument list
            assert shown_signature(cls) in pydoc.plain(pydoc.render_doc(cls))
        parameters = str(signature)[1:-1]
        init_line = untyped(cls.__init__.__doc__.splitlines()[0])
        assert init_line == f"__init__(self{', ' if parameters else ''}{parameters})"

    def test_a_subclass_shows_the_constructor_it_runs(self, cls, options, priorities, methods):
        keeps = type("Keeps", (cls,), {})
        assert inspect.signature(keeps) == inspect.signature(cls)
        own = type("Own", (cls,), {"__init__": lambda self, first, *, second=2: None})
        assert str(inspect.signature(own)) == "(first, *, second=2)"


def test_the_signatures_show_each_default_as_python_writes_it():
    shown = [shown_signature(cls) for cls in (GreedyPolicy, PhasePolicy, GuardedPolicy, MeldixPlugin)]
    assert shown == [
        "GreedyPolicy(qbit_limit=4, priority='adding_cost')",
        "PhasePolicy(qbit_limit=4, remote_qbits=None, priority=None)",
        "GuardedPolicy(control_only_qbits, qbit_limit=4)",
        "MeldixPlugin(strategy=None, qbits_compilation_threshold=None, strategies=None, **strat_args)",
    ]


# The lines of the class texts that state an option's default, as each begins, word for word.
OPTION_LINES = [
    (BasicBundler, "qbit_limit (default 4), held as _limit: the largest number of distinct qubits"),
    (_PartialBasicBundler, "qbit_limit (default 4): as for BasicBundler.\n"),
    (DiagonalGrouper, "qbit_limit (default 4): as for BasicBundler.\n"),
    (ControlGrouper, "qbit_limit (default 4): as for BasicBundler, controls included."),
    (GreedyPolicyBase, "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a"),
    (GreedyPolicy, "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a"),
    (GreedyPolicy, "priority (default 'adding_cost'): the order in which the owners"),
    (FencedGreedyPolicy, "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a"),
    (FencedGreedyPolicy, "priority (default 'adding_cost'): the order in which the owners"),
    (GuardedPolicy, "qbit_limit (default 4): the largest number of distinct qubits, controls included, of a"),
    (PhasePolicy, "qbit_limit (default 4): the largest number of distinct qubits of a merged gate"),
    (PhasePolicy, "priority (default None, which stands for 'remote' when remote_qbits is a list, 'adding_cost'\n"
                  "    otherwise): the order in which the owners"),
    (LinearPolicy, "qbit_limit (default 4): the limit of every BasicBundler the policy opens"),
    (NeighbourPolicy, "nbqbits_target (default 2): the exact number of qubits"),
    (NeighbourPolicy, "qbit_limit (default 4): checked once, not kept"),
    (MeldixPlugin, 'strategy (default None, which stands for "eager"): the name of the one policy'),
    (MeldixPlugin, "strat_args: the keyword options of that policy's constructor. With none at all the plugin passes\n"
                   '    qbit_limit=3, priority="adding_cost", which only "eager" accepts.'),
    (MeldixPlugin, "qbits_compilation_threshold (default None, which stands for 1, as does any value that tests"),
]


@pytest.mark.parametrize("cls, line", OPTION_LINES, ids=[f"{cls.__name__}-{line[:14]}" for cls, line in OPTION_LINES])
def test_each_option_line_states_the_default_the_constructor_takes(cls, line):
    text = written_doc(cls)
    assert ("\n" + text).count("\n" + line) == 1
    match = re.match(r"(\w+) \(default (.+?)[,):]", line)
    if match:
        assert match[2] == repr(inspect.signature(cls).parameters[match[1]].default)


def test_what_a_default_of_none_stands_for_is_what_the_constructor_does():
    """The values that the texts say None stands for, read from the texts, against the objects built without them."""
    plugin_text = written_doc(MeldixPlugin)
    strategy = re.search(r'strategy \(default None, which stands for "(\w+)"\)', plugin_text)[1]
    limit, priority = re.search(r'passes\n\s+qbit_limit=(\d+), priority="(\w+)"', plugin_text).groups()
    threshold = re.search(r"qbits_compilation_threshold \(default None, which stands for (\d+),", plugin_text)[1]
    plugin = MeldixPlugin()
    (policy,) = plugin.strategies
    assert type(policy) is MeldixPlugin.STRATEGIES[strategy]
    assert (policy.qbit_limit, policy.priority) == (int(limit), priority)
    assert plugin.qbits_compilation_threshold == int(threshold)

    with_list, otherwise = re.search(r"which stands for '(\w+)' when remote_qbits is a list, '(\w+)'\s+otherwise",
                                     written_doc(PhasePolicy)).groups()
    assert (PhasePolicy(remote_qbits=[0]).priority, PhasePolicy().priority) == (with_list, otherwise)


@pytest.mark.parametrize("what, text, more_may_follow", KEPT, ids=[text[:40] for _, text, _ in KEPT])
def test_kept_texts_stay_word_for_word(what, text, more_may_follow):
    doc = written_doc(what())
    assert doc.startswith(text) if more_may_follow else doc == text


@pytest.mark.parametrize("name", ["__init__", "compile", "compile_job", "compile_circuit"])
def test_plugin_methods_carry_their_names_through_functools_wraps(name):
    method = getattr(MeldixPlugin, name)
    assert (method.__name__, method.__qualname__, method.__module__) == (
        name, f"MeldixPlugin.{name}", "vantle.meldix.plugin")
    wrapper = functools.wraps(method)(lambda *args, **kwargs: method(*args, **kwargs))
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__module__) == (
        name, f"MeldixPlugin.{name}", "vantle.meldix.plugin")
    assert wrapper.__wrapped__ is method and wrapper.__doc__ == method.__doc__


def test_a_wrapped_compile_still_compiles():
    class Counted(MeldixPlugin):
        calls = 0

        @functools.wraps(MeldixPlugin.compile)
        def compile(self, batch, specs):
            Counted.calls += 1
            return MeldixPlugin.compile(self, batch, specs)

    result = Counted().compile(Batch(jobs=[], meta_data={"run": 1}), None)
    assert Counted.calls == 1 and result.jobs == [] and result.meta_data == {"run": 1}
    assert Counted.compile.__qualname__ == "MeldixPlugin.compile"


EXTENSION_MODULES = [
    "vantle.meldix.gate", "vantle.meldix.plugin",
    *(f"vantle.meldix.strategies.{name}" for name in [
        "strategy", "grouper", "basic_bundler", "greedy_policy_base", "greedy_policy", "fenced_greedy_policy",
        "guarded_policy", "linear_policy", "neighbour_policy", "phase_policy"]),
    *(f"vantle.meldix.crawlers.{name}" for name in ["crawler", "single_pass_walker", "growing_walker"]),
]
PACKAGES = ["vantle.meldix", "vantle.meldix.strategies", "vantle.meldix.crawlers", "vantle.plugins.meldix_catalog"]


def bound_functions():
    """(where, function) for every function that a public class defines and every module function."""
    for cls, *_ in CLASSES:
        for name, value in vars(cls).items():
            if is_native_function(value):
                yield f"{cls.__name__}.{name}", value
    for name in EXTENSION_MODULES:
        for attribute, value in vars(importlib.import_module(name)).items():
            if is_native_function(value):
                yield f"{name}.{attribute}", value


@pytest.mark.parametrize("name", EXTENSION_MODULES + PACKAGES)
def test_every_module_and_package_has_a_text(name):
    assert (importlib.import_module(name).__doc__ or "").strip()


def test_every_function_shows_the_types_of_its_parameters_and_result():
    untyped = []
    for where, function in bound_functions():
        _, parameters, result = signature_line(function)
        if not result or any(":" not in part for part in parameters if part != "self"):
            untyped.append(where)
        elif "object | None" in function.__nb_signature__[0][0]:
            untyped.append(where)
    assert untyped == []


# The lines help() shows for the methods a newcomer meets first.
SHOWN = [
    (Strategy, "apply(self, circuit: MutableSequence[Gate]) -> None"),
    (GreedyPolicy, "apply(self, circuit: MutableSequence[Gate]) -> None"),
    (GateGrouper, "can_group(self, gate: Gate) -> bool"),
    (GateGrouper, "group(self, gate: Gate, left: bool) -> None"),
    (Gate, "get_matrix(self, keep_diag: bool = False, keep_ctrls: bool = False) -> numpy.ndarray"),
    (MeldixPlugin, "compile(self, batch: Batch, _specs: object) -> Batch"),
    (GreedyPolicy, "__init__(self, qbit_limit: int = 4, priority: str = 'adding_cost') -> None"),
]


@pytest.mark.parametrize("cls, line", SHOWN, ids=[line.split("(")[0] for _, line in SHOWN])
def test_help_shows_the_typed_line(cls, line):
    assert line in pydoc.plain(pydoc.render_doc(cls))


def test_the_policy_base_text_shows_the_hooks_as_they_are_bound():
    text = written_doc(GreedyPolicyBase)
    for hook in HOOKS:
        (line, _, _), = vars(GreedyPolicyBase)[hook].__nb_signature__
        assert f"    {line}\n" in text + "\n"
