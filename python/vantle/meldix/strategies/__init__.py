from vantle.meldix.strategies.greedy_policy import GreedyPolicy

__all__ = ["GreedyPolicy"]
