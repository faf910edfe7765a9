"""The crawlers, which walk a circuit and apply a list of policies at each step.

SinglePassWalker, exported here, takes the whole circuit in one step: it is the one the plugin uses.
GrowingWalker (growing_walker) grows its chunk by one gate per step; Crawler (crawler) is their base.
"""
from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker

__all__ = ["SinglePassWalker"]
