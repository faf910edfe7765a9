"""Every name that a compile may call or read where Python code may replace it, walked from the registry itself:
the attributes of the public classes that C++ reaches natively, and the globals that the modules look up when
they run. Replaced where Python's lookup would find the replacement (on the class, on a base class, on a policy
instance, in its module), before or after a first compile, each is called as often as Python classes would call
it, the exact plugin leaves the compile to the objects, and the circuit is the same; once the replacement is
undone, the exact plugin compiles on records again."""
import importlib
import types

import numpy as np
import pytest

from reference import CircuitMaker
from vantle.comm.datamodel.ttypes import Op, OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.comm.shared.ttypes import Job as WireJob
from vantle.core import Batch, Job
import vantle.meldix.crawlers.growing_walker  # noqa: F401 (its names are in the registry)
from vantle.meldix.plugin import MeldixPlugin, _path_counts, _replaceable_names
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

X = np.array([[0, 1], [1, 0]])


def circuit():
    """X on 0, H on 1, CX on (0, 1), Z on 2, CX on (0, 1): plain, diagonal and controlled gates."""
    maker = CircuitMaker(3)
    maker.define("X", X)
    maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    maker.define("Z", np.diag([1, -1]))
    maker.define_controlled("CX", "X", 1)
    for name, qbits in [("X", [0]), ("H", [1]), ("CX", [0, 1]), ("Z", [2]), ("CX", [0, 1])]:
        maker.gate(name, qbits)
    return maker.circuit


def measured_circuit():
    """The circuit with a measurement at its end: it passes through the plugin as it is."""
    measured = circuit()
    measured.ops.append(Op(gate=None, qbits=[0], type=OpType.MEASURE))
    return measured


# The compiles of the walk: the policies (made afresh for each compile), the circuit and the job it travels in.
RUNS = {
    "greedy": (lambda: [GreedyPolicy(3)], circuit, Job),
    "fenced": (lambda: [FencedGreedyPolicy(3, blacklist=[2])], circuit, Job),
    "linear": (lambda: [LinearPolicy(3)], circuit, Job),
    "neighbour": (lambda: [NeighbourPolicy(2, 3)], circuit, Job),
    "phase": (lambda: [PhasePolicy(3)], circuit, Job),
    "guarded": (lambda: [GuardedPolicy([2], 3)], circuit, Job),
    "failing": (lambda: [GreedyPolicy(3, "unknown")], circuit, Job),
    "measured": (lambda: [GreedyPolicy(3)], measured_circuit, Job),
    "wire job": (lambda: [GreedyPolicy(3)], circuit, WireJob),
}
EVERY = ("greedy", "fenced", "linear", "neighbour", "phase", "guarded")


def every(count, **others):
    return {**{run: count for run in EVERY}, **others}


# How often a compile of each run calls each callable name on the circuit above, as Python classes would call it
# (run names absent: not called). The counts follow from the classes' steps: for the greedy run, for instance, three
# gates open a group of their own (_grouper_init 3), the five gates and the three owners the walks reach are asked
# _can_gate_be_merged (8), and the groups take six gates in all (can_group and group 6, _group_left 2 for the two CX
# merged into a group, _group_right 1 for the group of H folded into the group of X).
CALLS = {
    "GateBuilder.__init__": every(1),
    "GateBuilder.create_gate": every(5),
    "Gate.__init__": dict(greedy=8, fenced=7, linear=8, neighbour=6, phase=6, guarded=6),
    "Gate.get_matrix": dict(greedy=14, fenced=13, linear=10, neighbour=12, phase=6, guarded=8),
    "CircuitBuilder.__init__": every(1),
    "CircuitBuilder._populate_gatedic": dict(greedy=2, fenced=2, linear=4, neighbour=2, phase=5, guarded=4),
    "CircuitBuilder.append_gate": dict(greedy=2, fenced=2, linear=4, neighbour=2, phase=5, guarded=4),
    "CircuitBuilder.get_circuit": every(1),
    "GateGrouper.__init__": dict(greedy=3, fenced=2, linear=3, neighbour=1, phase=1, guarded=1),
    "BasicBundler.__init__": dict(greedy=3, fenced=2, linear=3, neighbour=1, phase=1, guarded=1),
    "BasicBundler.can_group": dict(greedy=6, fenced=5, linear=7, phase=1, guarded=2),
    "BasicBundler.group": dict(greedy=6, fenced=5, linear=4, neighbour=4),
    "BasicBundler._group_right": dict(greedy=1, fenced=1, neighbour=2),
    "BasicBundler._group_left": dict(greedy=2, fenced=2, linear=1, neighbour=1, guarded=1),
    "_NullScope.__enter__": dict(greedy=1, linear=1, neighbour=1),
    "_NullScope.__exit__": dict(greedy=1, linear=1, neighbour=1),
    "Strategy.requires_ctrl": dict(greedy=1, fenced=1, linear=1, neighbour=1, phase=1),
    "Strategy.requires_diag": dict(greedy=1, fenced=1, linear=1, neighbour=1, guarded=1),
    "Strategy.setup_for_circuit": dict(greedy=1, linear=1, neighbour=1),
    "_QubitSetScope.__enter__": dict(fenced=1, phase=1, guarded=1),
    "_QubitSetScope.__exit__": dict(fenced=1, phase=1, guarded=1),
    "GreedyPolicyBase.apply": dict(greedy=1, fenced=1, phase=1, guarded=1),
    "GreedyPolicyBase._get_owners_to_merge_until_limit": dict(greedy=5, fenced=4, phase=1, guarded=2),
    "GreedyPolicyBase._fuse_gates": dict(greedy=5, fenced=4, phase=1, guarded=2),
    "GreedyPolicy._grouper_init": dict(greedy=3),
    "GreedyPolicy._can_gate_be_merged": dict(greedy=8),
    "GreedyPolicy._get_owners_to_merge": dict(greedy=5, fenced=4),
    "LinearPolicy.apply": dict(linear=1),
    "AdjacentGrouper.can_group": dict(neighbour=4),
    "AdjacentGrouper.__init__": dict(neighbour=1),
    "AdjacentGrouper.has_remaining_fusing_qbits": dict(neighbour=4),
    "AdjacentGrouper.reset_remaining_fusing_qbits": dict(neighbour=1),
    "NeighbourPolicy.apply": dict(neighbour=1),
    "Crawler.__init__": every(1),
    "Crawler.__iter__": every(1),
    "Crawler.crawl": every(1),
    "Crawler.get_circuit": every(1),
    "SinglePassWalker.__init__": every(1),
    "SinglePassWalker.__next__": every(2),
    "_PartialBasicBundler.can_group": dict(fenced=5),
    "_PartialBasicBundler.__init__": dict(fenced=2),
    "FencedGreedyPolicy._grouper_init": dict(fenced=2),
    "FencedGreedyPolicy._can_gate_be_merged": dict(fenced=8),
    "FencedGreedyPolicy._get_owners_to_merge": dict(fenced=4),
    "FencedGreedyPolicy.setup_for_circuit": dict(fenced=1),
    "_SubgateScope.__enter__": dict(guarded=1),
    "_SubgateScope.__exit__": dict(guarded=1),
    "ControlGrouper.can_group": dict(guarded=2),
    "ControlGrouper.group": dict(guarded=2),
    "ControlGrouper.__init__": dict(guarded=1),
    "ControlGrouper._as_subgate": dict(guarded=1),
    "GuardedPolicy.requires_ctrl": dict(guarded=1),
    "GuardedPolicy._grouper_init": dict(guarded=1),
    "GuardedPolicy._can_gate_be_merged": dict(guarded=6),
    "GuardedPolicy._get_owners_to_merge": dict(guarded=2),
    "GuardedPolicy.setup_for_circuit": dict(guarded=1),
    "DiagonalGrouper.can_group": dict(phase=1),
    "DiagonalGrouper.group": dict(phase=1),
    "DiagonalGrouper.__init__": dict(phase=1),
    "PhasePolicy.requires_diag": dict(phase=1),
    "PhasePolicy._grouper_init": dict(phase=1),
    "PhasePolicy._can_gate_be_merged": dict(phase=5),
    "PhasePolicy._get_owners_to_merge": dict(phase=1),
    "PhasePolicy.setup_for_circuit": dict(phase=1),
    # Module globals.
    "single_pass_walker.ops_iterate": every(1),
    "gate.Circuit": every(1),
    "gate.circ_to_np": every(4, guarded=3),
    "gate.ctrl": dict(guarded=2),
    "gate.extract_one_ctrl": dict(guarded=1),
    "gate.np_to_circ": dict(greedy=2, fenced=2, linear=4, neighbour=2, phase=4, guarded=5),
    "gate.datamodel": dict(greedy=9, fenced=9, linear=13, neighbour=9, phase=14, guarded=14),
    "ttypes.Op": dict(greedy=2, fenced=2, linear=4, neighbour=2, phase=5, guarded=4),
    "ttypes.OpType": every(5),
    "ttypes.GateDefinition": dict(greedy=2, fenced=2, linear=4, neighbour=2, phase=4, guarded=5),
    "gate.is_diagonal": dict(phase=4),
    "gate.GateBuilderException": dict(measured=1),
    "gate.Gate": every(5),
    "greedy_policy.BasicBundler": dict(greedy=3),
    "greedy_policy_base._add_unfused_gate_to_circuit": dict(fenced=1, phase=4, guarded=3),
    "linear_policy.BasicBundler": dict(linear=3),
    "neighbour_policy.AdjacentGrouper": dict(neighbour=1),
    "neighbour_policy.meldix_pass": dict(neighbour=2),
    "crawler.GateBuilder": every(1),
    "crawler.CircuitBuilder": every(1),
    "plugin.Batch": every(1),
    "plugin.Job": every(1),
    "plugin.ThriftJob": {"wire job": 1},
    "plugin.SinglePassWalker": every(1),
    "plugin.PluginException": dict(failing=1),
    "fenced_greedy_policy._PartialBasicBundler": dict(fenced=2),
    "guarded_policy._target_qbits": dict(guarded=7),
    "guarded_policy._ctrl_qbits": dict(guarded=9),
    "guarded_policy.ControlGrouper": dict(guarded=1),
    "phase_policy.DiagonalGrouper": dict(phase=1),
}

# Fields and properties: read and assigned as the merge needs them, in the runs listed.
FIELDS = {
    "GateBuilder.circuit": EVERY, "GateBuilder.matrices": EVERY, "GateBuilder._with_diag": EVERY,
    "GateBuilder._with_ctrl": EVERY,
    "Gate.data": EVERY, "Gate.qbits": EVERY, "Gate.name": EVERY, "Gate.is_diagonal": EVERY, "Gate.ctrls": EVERY,
    "Gate.matrix": EVERY, "Gate.nbctrls": ("guarded",),
    "CircuitBuilder.circuit": EVERY, "CircuitBuilder.key": EVERY,
    "BasicBundler._limit": EVERY,
    "GreedyPolicyBase.qbit_limit": ("greedy", "fenced", "phase", "guarded"),
    "GreedyPolicy.priority": ("greedy", "fenced"),
    "LinearPolicy.qbit_limit": ("linear",),
    "AdjacentGrouper._remaining_fusing_qbits": ("neighbour",),
    "NeighbourPolicy.nbqbits_target": ("neighbour",),
    "Crawler.circuit": EVERY, "Crawler.strategies": EVERY, "Crawler.gate_builder": EVERY,
    "Crawler.new_circuit": EVERY,
    "SinglePassWalker._step_done": EVERY,
    "_PartialBasicBundler.blacklist": ("fenced",),
    "FencedGreedyPolicy.blacklist": ("fenced",), "FencedGreedyPolicy._blacklist_slice": ("fenced",),
    "ControlGrouper.control_only_qbits": ("guarded",),
    "GuardedPolicy.control_only_qbits": ("guarded",), "GuardedPolicy._control_only_qbits_slice": ("guarded",),
    "DiagonalGrouper.remote_qbits": ("phase",),
    "PhasePolicy.remote_qbits": ("phase",), "PhasePolicy._remote_slice": ("phase",),
    "PhasePolicy.priority": ("phase",),
}

# Names a compile never reaches: the policies' constructors run when the caller makes the policies, and the growing
# walker is no walker of the plugin's. The plugin's `except GateBuilderException` compares types, which calls
# nothing of the class: its replacement is checked by what the compile then does.
NOT_CALLED = {
    "Strategy.__init__", "GreedyPolicyBase.__init__", "GreedyPolicy.__init__", "LinearPolicy.__init__",
    "NeighbourPolicy.__init__", "FencedGreedyPolicy.__init__", "PhasePolicy.__init__", "GuardedPolicy.__init__",
    "GrowingWalker.__init__", "GrowingWalker.__next__", "GrowingWalker._current_index",
    "plugin.GateBuilderException",
}


def registered():
    """(row name, owner, attribute) of every name in the registry: a class and its attribute, a module and its
    global."""
    methods, module_globals = _replaceable_names()
    rows = [(f"{owner.__name__}.{name}", owner, name) for owner, name in methods]
    for module_name, name in module_globals:
        module = importlib.import_module(module_name)
        rows.append((f"{module_name.rsplit('.', 1)[-1]}.{name}", module, name))
    return rows


def test_every_name_of_the_registry_has_its_row():
    names = [row for row, _, _ in registered()]
    assert len(set(names)) == len(names)
    assert set(names) == set(CALLS) | set(FIELDS) | NOT_CALLED


class Counter:
    def __init__(self):
        self.count = 0

    def __call__(self):
        self.count += 1


def counting(original, counter):
    def replacement(*args, **kwargs):
        counter()
        return original(*args, **kwargs)
    return replacement


def counting_attribute(name, original, counter):
    """What counts each use of the class attribute `original`, then does what it does."""
    if name in ("requires_ctrl", "requires_diag"):
        return staticmethod(counting(original, counter))
    if hasattr(type(original), "__set__"):  # a field or a property: reads and assignments count
        def get(self):
            counter()
            return original.__get__(self, type(self))

        def set_(self, value):
            counter()
            original.__set__(self, value)
        return property(get, set_)
    return counting(original, counter)


def counting_global(name, original, counter):
    """What counts each use of the module global `original` as the module uses it, then does what it does."""
    if isinstance(original, types.ModuleType):
        class Namespace:
            def __getattr__(self, attribute):
                counter()
                return getattr(original, attribute)
        return Namespace()
    if isinstance(original, type) and issubclass(original, BaseException):
        # Raised, or matched by `except`: only an exception class will do.
        def init(self, *args, **kwargs):
            counter()
            original.__init__(self, *args, **kwargs)
        return type(name, (original,), {"__init__": init})
    if isinstance(original, type) and name in ("Job", "ThriftJob", "OpType"):
        # Tested with isinstance, or read for its attributes.
        class Meta(type(original)):
            def __instancecheck__(cls, instance):
                counter()
                return isinstance(instance, original)

            def __getattribute__(cls, attribute):
                if attribute == "GATETYPE":
                    counter()
                return type.__getattribute__(cls, attribute)
        return Meta(name, (original,), {})
    return counting(original, counter)


def snapshot(compiled):
    ops = [(op.gate, list(op.qbits), op.type) for op in compiled.ops]
    definitions = {key: (d.subgate, d.nbctrls, np.asarray(d.matrix.data).tobytes())
                   for key, d in compiled.gateDic.items()}
    return ops, definitions, compiled.nbqbits


class ObjectsPlugin(MeldixPlugin):
    """The reference: a subclass, compiled through the objects."""


def compile_run(run, plugin_class=MeldixPlugin, policies=None):
    """The run compiled through the host's entry, its outcome (the circuit, or the cause of the failure), and the
    paths it took."""
    make_policies, make_circuit, job_class = RUNS[run]
    plugin = plugin_class(strategies=make_policies() if policies is None else policies)
    batch = Batch(jobs=[job_class(circuit=make_circuit())], meta_data=None)
    before = _path_counts()
    try:
        outcome = snapshot(plugin.compile(batch, None).jobs[0].circuit)
    except PluginException as error:
        outcome = (type(error.__cause__), str(error.__cause__))
    after = _path_counts()
    return outcome, {path: after[path] - before[path] for path in ("records", "objects")}


ON_RECORDS, ON_OBJECTS = {"records": 1, "objects": 0}, {"records": 0, "objects": 1}


def cases():
    by_name = {row: (owner, name) for row, owner, name in registered()}
    for row, counts in CALLS.items():
        for run, count in counts.items():
            yield pytest.param(row, *by_name[row], run, count, id=f"{row}-{run}")
    for row, runs in FIELDS.items():
        for run in runs:
            yield pytest.param(row, *by_name[row], run, None, id=f"{row}-{run}")


@pytest.fixture(params=["before a first compile", "after a first compile"])
def warmed(request):
    return request.param == "after a first compile"


@pytest.mark.parametrize("row, owner, name, run, count", list(cases()))
def test_a_replacement_is_called_where_python_would_call_it(row, owner, name, run, count, warmed):
    untouched, taken = compile_run(run)
    if run not in ("failing", "measured"):
        assert taken == ON_RECORDS
    if not warmed:
        untouched = compile_run(run, ObjectsPlugin)[0]
    counter = Counter()
    original = vars(owner)[name]
    replacement = (counting_global(name, original, counter) if isinstance(owner, types.ModuleType)
                   else counting_attribute(name, original, counter))
    setattr(owner, name, replacement)
    try:
        outcome, taken = compile_run(run)
    finally:
        setattr(owner, name, original)
    assert taken == ON_OBJECTS
    if count is None:
        assert counter.count > 0
    else:
        assert counter.count == count
    assert outcome == untouched
    assert compile_run(run) == (untouched, ON_RECORDS if run not in ("failing", "measured") else ON_OBJECTS)


def policy_cases():
    """The callable names reached on a policy object, which an attribute of that one object may replace."""
    for run in EVERY:
        policy_class = type(RUNS[run][0]()[0])
        for row, counts in CALLS.items():
            owner, name = row.split(".", 1)
            if run in counts and not name.startswith("__") and owner in {c.__name__ for c in policy_class.__mro__}:
                yield pytest.param(run, name, counts[run], id=f"{row}-{run}")


@pytest.mark.parametrize("run, name, count", list(policy_cases()))
def test_a_replacement_on_one_policy_is_called_for_it(run, name, count):
    policy = RUNS[run][0]()[0]
    untouched = compile_run(run, policies=[policy])[0]
    counter = Counter()
    setattr(policy, name, counting(getattr(policy, name), counter))
    outcome, taken = compile_run(run, policies=[policy])
    assert taken == ON_OBJECTS and counter.count == count and outcome == untouched
    delattr(policy, name)
    assert compile_run(run, policies=[policy]) == (untouched, ON_RECORDS)


def test_a_plugin_that_no_longer_lets_its_own_failure_pass_reports_it():
    """`except GateBuilderException` in the plugin compares types with whatever the module binds: rebound to a
    class the gate builder's failure is not, a circuit holding a measurement is a failure to report."""
    import vantle.meldix.plugin as plugin_module

    original = plugin_module.GateBuilderException
    plugin_module.GateBuilderException = type("Other", (Exception,), {})
    try:
        outcome, taken = compile_run("measured")
        reference = compile_run("measured", ObjectsPlugin)[0]
    finally:
        plugin_module.GateBuilderException = original
    assert taken == ON_OBJECTS
    assert outcome == reference and outcome[0] is type(original("")) and "cannot be merged" in outcome[1]
