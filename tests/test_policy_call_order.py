"""The order in which the linear and neighbour policies read and edit a chunk and call their groupers, as Python
code sees it: through a sequence that is not an exact list, and through grouper operations replaced on the class."""
import numpy as np
import pytest

from chunks import Chunk, plain
from vantle.meldix.strategies import LinearPolicy, NeighbourPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.neighbour_policy import AdjacentGrouper

RNG = np.random.default_rng(17)


class LoggingSequence(list):
    """A list whose every read of its length or of an item, and every edit, is noted in `log`."""

    def __init__(self, items, log):
        super().__init__(items)
        self.log = log

    def __len__(self):
        self.log.append("len")
        return super().__len__()

    def __getitem__(self, key):
        self.log.append(("get", key))
        return super().__getitem__(key)

    def __setitem__(self, key, value):
        self.log.append(("set", key))
        super().__setitem__(key, value)

    def __delitem__(self, key):
        self.log.append(("del", key))
        super().__delitem__(key)


def logging_grouper_class(monkeypatch, cls, log):
    """Replaces the grouper operations of `cls` by ones that note each call in `log`, then call the original."""
    def wrap(name, note):
        original = getattr(cls, name)

        def replaced(self, *args):
            log.append(note(*args))
            return original(self, *args)

        monkeypatch.setattr(cls, name, replaced)

    wrap("can_group", lambda gate: ("can_group", gate.name))
    wrap("group", lambda gate, left: ("group", gate.name, left))
    if cls is AdjacentGrouper:
        wrap("has_remaining_fusing_qbits", lambda: "has_remaining")
        wrap("reset_remaining_fusing_qbits", lambda: "reset")


CASES = {
    "linear: a run of one gate, then a run of two": (
        lambda: LinearPolicy(3), BasicBundler, [("a", [0]), ("b", [1]), ("c", [1])],
        ["len",
         ("get", 0), ("can_group", "a"), ("group", "a", True), ("get", 1), ("can_group", "b"),
         ("get", 1), ("can_group", "b"), ("group", "b", True), ("get", 2), ("can_group", "c"), ("group", "c", True),
         ("set", 1), ("del", slice(2, 3))]),
    "neighbour: a seed absorbs a gate on each side": (
        lambda: NeighbourPolicy(2), AdjacentGrouper, [("a", [0]), ("S", [0, 1]), ("b", [1])],
        ["len",
         ("get", 0), ("get", 1), ("group", "S", True),
         "len", "has_remaining", ("get", 0), ("can_group", "a"), ("group", "a", False),
         "reset",
         "len", "has_remaining", ("get", 2), ("can_group", "b"), ("group", "b", True), "len",
         ("set", 1), ("del", 2), ("del", 0)]),
}


@pytest.mark.parametrize("make, grouper_class, layout, expected", CASES.values(), ids=CASES.keys())
def test_reads_edits_and_grouper_calls_come_in_order(monkeypatch, make, grouper_class, layout, expected):
    chunk = Chunk(2)
    gates = [plain(chunk, qbits, RNG, name=name) for name, qbits in layout]
    log = []
    circuit = LoggingSequence(gates, log)
    policy = make()
    logging_grouper_class(monkeypatch, grouper_class, log)
    policy.apply(circuit)
    assert log == expected
