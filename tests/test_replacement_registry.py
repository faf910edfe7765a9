"""Every name that a compile may call or read where Python code may replace it, walked from the registry itself:
the attributes of the public classes that C++ reaches natively, and the globals that the modules look up when
they run. Replaced anywhere Python's lookup would find the replacement (on the class, on a base class, on a
policy instance, in its module), before and after a first compile, each is called as often as the design calls
it, the exact plugin leaves the compile to the objects, and the circuit is the same; once the replacement is
undone, the exact plugin compiles on records again."""
import importlib
import types

import numpy as np
import pytest

from reference import CircuitMaker
from vantle.comm.datamodel.ttypes import OpType
from vantle.comm.exceptions.ttypes import PluginException
from vantle.core import Batch, Job
from vantle.meldix.crawlers.growing_walker import GrowingWalker
from vantle.meldix.gate import CircuitBuilder, Gate, GateBuilder
from vantle.meldix.plugin import MeldixPlugin, _path_counts, _replaceable_names
from vantle.meldix.strategies import GreedyPolicy, LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.fenced_greedy_policy import FencedGreedyPolicy
from vantle.meldix.strategies.guarded_policy import GuardedPolicy
from vantle.meldix.strategies.phase_policy import PhasePolicy

X = np.array([[0, 1], [1, 0]])


def circuit():
    """X on 0, H on 1, CX on (0, 1) and Z on 2: a plain, a diagonal and a controlled gate among them."""
    maker = CircuitMaker(3)
    maker.define("X", X)
    maker.define("H", np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    maker.define("Z", np.diag([1, -1]))
    maker.define_controlled("CX", "X", 1)
    for name, qbits in [("X", [0]), ("H", [1]), ("CX", [0, 1]), ("Z", [2]), ("CX", [0, 1])]:
        maker.gate(name, qbits)
    return maker.circuit


# The policy lists of the walk, made afresh for each compile.
POLICIES = {
    "greedy": lambda: [GreedyPolicy(3)],
    "fenced": lambda: [FencedGreedyPolicy(3, blacklist=[2])],
    "linear": lambda: [LinearPolicy(3)],
    "neighbour": lambda: [NeighbourPolicy(2, 3)],
    "phase": lambda: [PhasePolicy(3)],
    "guarded": lambda: [GuardedPolicy([2], 3)],
}


def snapshot(compiled):
    ops = [(op.gate, list(op.qbits)) for op in compiled.ops]
    definitions = {key: (d.subgate, d.nbctrls, np.asarray(d.matrix.data).tobytes())
                   for key, d in compiled.gateDic.items()}
    return ops, definitions, compiled.nbqbits


def compile_with(plugin_class, policies, make_circuit=circuit):
    """The circuit compiled through the host's entry by a plugin of `plugin_class` with `policies`, or the cause of
    its failure, and the paths the compile took."""
    before = _path_counts()
    batch = Batch(jobs=[Job(circuit=make_circuit())], meta_data=None)
    try:
        outcome = snapshot(plugin_class(strategies=policies).compile(batch, None).jobs[0].circuit)
    except PluginException as error:
        outcome = (type(error.__cause__), str(error.__cause__))
    after = _path_counts()
    return outcome, {path: after[path] - before[path] for path in ("records", "objects")}


class ObjectsPlugin(MeldixPlugin):
    """The reference: a subclass, compiled through the objects."""


class Counter:
    def __init__(self):
        self.count = 0

    def __call__(self):
        self.count += 1


def counting_function(original, counter):
    def replacement(*args, **kwargs):
        counter()
        return original(*args, **kwargs)
    return replacement


def counting_attribute(owner, name, original, counter):
    """What counts each use of the class attribute `original` and then does what it does."""
    if name in ("requires_ctrl", "requires_diag"):
        return staticmethod(counting_function(original, counter))
    if hasattr(type(original), "__set__"):  # a field or a property: reads and assignments count
        def get(self):
            counter()
            return original.__get__(self, type(self))

        def set_(self, value):
            counter()
            original.__set__(self, value)
        return property(get, set_ if hasattr(type(original), "__set__") else None)
    return counting_function(original, counter)


def counting_global(module, name, original, counter):
    """What counts each use of the module global `original` as the module uses it, and then does what it does."""
    if isinstance(original, types.ModuleType):
        class Namespace:
            def __getattr__(self, attribute):
                counter()
                return getattr(original, attribute)
        return Namespace()
    if isinstance(original, type) and issubclass(original, BaseException):
        # Raised, or matched by `except`: only an exception class will do.
        return type(name, (original,), {"__init__": lambda self, *a: (counter(), original.__init__(self, *a))[1]})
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
    return counting_function(original, counter)
