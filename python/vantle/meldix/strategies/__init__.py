"""The merging policies, and the groupers they build.

GreedyPolicy, LinearPolicy and NeighbourPolicy are exported here, as the plugin's strategies "eager", "naive"
and "adjacent". FencedGreedyPolicy, PhasePolicy and GuardedPolicy live in their own modules (fenced_greedy_policy,
phase_policy, guarded_policy). Strategy (strategy) is the interface of every policy, GreedyPolicyBase
(greedy_policy_base) the algorithm the greedy, fenced, phase and guarded policies share, GateGrouper (grouper) the
interface of the groupers and BasicBundler (basic_bundler) the grouper the others derive from.
"""
from vantle.meldix.strategies.greedy_policy import GreedyPolicy
from vantle.meldix.strategies.linear_policy import LinearPolicy
from vantle.meldix.strategies.neighbour_policy import NeighbourPolicy

__all__ = ["GreedyPolicy", "LinearPolicy", "NeighbourPolicy"]
