from vantle.meldix.strategies.linear_policy import LinearPolicy
from vantle.meldix.strategies.neighbour_policy import NeighbourPolicy

__all__ = ["LinearPolicy", "NeighbourPolicy"]
