"""Meldix, a gate-merging compilation pass for vantle: circuits come back made of fewer, larger gates.

The host framework finds the plugin, vantle.meldix.plugin.MeldixPlugin, through vantle.plugins.meldix_catalog.
The gates the policies work on are vantle.meldix.gate.Gate; the policies are in vantle.meldix.strategies, and the
crawlers that walk a circuit and apply them in vantle.meldix.crawlers.
"""
