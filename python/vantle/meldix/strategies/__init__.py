"""TEMPORARY stand-ins for the three merging policies the plugin names, with their constructor options.

Each merges runs of consecutive gates with BasicBundler within its limit; the real policies replace this file.
"""
from vantle.meldix.strategies.basic_bundler import BasicBundler
from vantle.meldix.strategies.strategy import Strategy


def _merge_runs(circuit, limit, before_merge=None):
    merged, open_group = [], None
    for gate in circuit:
        if open_group is not None and open_group.can_group(gate):
            open_group.group(gate, True)
            continue
        open_group = BasicBundler(qbit_limit=limit)
        if not open_group.can_group(gate):
            merged.append(gate)
            open_group = None
            continue
        if before_merge is not None:
            before_merge()
        open_group.group(gate, True)
        merged.append(open_group)
    circuit[:] = merged


class GreedyPolicy(Strategy):
    def __init__(self, qbit_limit=4, priority="adding_cost"):
        self.qbit_limit = qbit_limit
        self.priority = priority

    def _check_priority(self):
        if self.priority not in ("small_groups", "adding_cost"):
            raise KeyError(f"Unknown priority: '{self.priority}'")

    def apply(self, circuit):
        _merge_runs(circuit, self.qbit_limit, self._check_priority)


class LinearPolicy(Strategy):
    def __init__(self, qbit_limit=4):
        self.qbit_limit = qbit_limit

    def apply(self, circuit):
        _merge_runs(circuit, self.qbit_limit)


class NeighbourPolicy(Strategy):
    def __init__(self, nbqbits_target=2, qbit_limit=4):
        assert nbqbits_target <= qbit_limit
        self.nbqbits_target = nbqbits_target

    def apply(self, circuit):
        _merge_runs(circuit, self.nbqbits_target)


__all__ = ["GreedyPolicy", "LinearPolicy", "NeighbourPolicy"]
