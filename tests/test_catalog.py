"""The registration module: it names the plugin class to the host and loads nothing else; a host that knows
only the reference finds the class through it and compiles with it."""
import importlib
import json
import subprocess
import sys
import textwrap

from vantle.meldix.plugin import MeldixPlugin


def run_fresh(script):
    """Runs `script` in a new interpreter and returns what it prints as JSON."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_loading_the_registration_module_loads_nothing_else():
    found = run_fresh("""
        import json, sys
        before = set(sys.modules)
        import vantle.plugins.meldix_catalog as catalog
        print(json.dumps({
            "loaded": sorted(set(sys.modules) - before),
            "importables": catalog.__tolvane_importables__,
            "names": sorted(vars(catalog)),
            "namespaces": [sys.modules[name].__file__ for name in ("vantle", "vantle.plugins")],
        }))
    """)
    assert found["loaded"] == ["vantle", "vantle.plugins", "vantle.plugins.meldix_catalog"]
    assert found["importables"] == {"MeldixPlugin": "vantle.meldix.plugin:MeldixPlugin"}
    standard = ["__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"]
    assert found["names"] == sorted(standard + ["__tolvane_importables__"])
    # Both namespaces belong to the host: the package ships no __init__ for them.
    assert found["namespaces"] == [None, None]


def test_the_reference_resolves_to_the_plugin_class():
    catalog = importlib.import_module("vantle.plugins.meldix_catalog")
    for name, reference in catalog.__tolvane_importables__.items():
        module, _, attribute = reference.partition(":")
        assert name == attribute and getattr(importlib.import_module(module), attribute) is MeldixPlugin


def test_a_host_knowing_only_the_reference_loads_the_class_and_compiles_a_batch():
    found = run_fresh("""
        import importlib, json, sys
        import numpy as np
        from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType
        from vantle.core import Batch, Circuit, Job
        from vantle.core.circuit_builder.matrix_util import np_to_circ

        catalog = importlib.import_module("vantle.plugins.meldix_catalog")
        reference = catalog.__tolvane_importables__["MeldixPlugin"]
        loaded_before = "vantle.meldix.plugin" in sys.modules
        module, _, name = reference.partition(":")
        plugin_class = getattr(importlib.import_module(module), name)

        h = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
        circuit = Circuit(gateDic={"H": GateDefinition(name="H", matrix=np_to_circ(h), arity=1)},
                          ops=[Op(gate="H", qbits=[0], type=OpType.GATETYPE)] * 3, nbqbits=1)
        result = plugin_class().compile(Batch(jobs=[Job(circuit=circuit)], meta_data=None), None)
        merged = result.jobs[0].circuit
        matrix = merged.gateDic[merged.ops[0].gate].matrix.data
        print(json.dumps({
            "loaded_before": loaded_before,
            "class": f"{plugin_class.__module__}.{plugin_class.__qualname__}",
            "ops": len(merged.ops),
            "is_h": bool(np.allclose(matrix, h)),
        }))
    """)
    assert found == {"loaded_before": False, "class": "vantle.meldix.plugin.MeldixPlugin", "ops": 1, "is_h": True}
