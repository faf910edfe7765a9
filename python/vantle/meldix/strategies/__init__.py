from vantle.meldix.strategies.greedy_policy import GreedyPolicy
from vantle.meldix.strategies.linear_policy import LinearPolicy
from vantle.meldix.strategies.neighbour_policy import NeighbourPolicy

__all__ = ["GreedyPolicy", "LinearPolicy", "NeighbourPolicy"]
