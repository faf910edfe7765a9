// Module vantle.meldix.plugin: MeldixPlugin, the entry point the host framework calls. The host's plugin base
// is a Python class, so the plugin is a Python class too, made here with the C++ operations as its methods.

#include "meldix/plugin.h"

#include <nanobind/nanobind.h>

#include <memory>

#include "meldix/bindings/module.h"
#include "meldix/host.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

namespace {

nb::object import(const char* name) { return nb::module_::import_(name); }

}  // namespace

NB_MODULE(plugin, m) {
    bindings::attach_module();
    m.doc() = "The Meldix compilation plugin: merges the gates of every circuit of a batch into larger gates.";
    bind_host_plugin();
    m.attr("Batch") = host().Batch;
    m.attr("Job") = host().Job;
    m.attr("AbstractPlugin") = host().AbstractPlugin;
    m.attr("ThriftJob") = host().ThriftJob;
    nb::object walker = import("vantle.meldix.crawlers").attr("SinglePassWalker");
    m.attr("SinglePassWalker") = walker;
    nb::object strategies = import("vantle.meldix.strategies");
    for (const char* name : {"GreedyPolicy", "LinearPolicy", "NeighbourPolicy"}) m.attr(name) = strategies.attr(name);
    m.attr("GateBuilderException") = import("vantle.meldix.gate").attr("GateBuilderException");
    m.attr("PluginException") = host().PluginException;

    nb::dict table;
    table["eager"] = m.attr("GreedyPolicy");
    table["naive"] = m.attr("LinearPolicy");
    table["adjacent"] = m.attr("NeighbourPolicy");

    // The methods share what they use; the class is filled in once it exists.
    auto names = std::make_shared<PluginNames>();
    names->SinglePassWalker = walker;
    names->shallow_copy = import("copy").attr("copy");

    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "MeldixPlugin";
    body["__doc__"] =
        "Merges the gates of each circuit into larger gates with an ordered list of merging policies.\n\n"
        "Either one policy built by name, `strategy` (a key of STRATEGIES, \"eager\" by default), from the\n"
        "remaining keyword options (qbit_limit=3, priority=\"adding_cost\" when none is given), or the\n"
        "ready-made list `strategies`. Circuits with fewer than `qbits_compilation_threshold` qubits pass\n"
        "through untouched.";
    body["STRATEGIES"] = table;
    body["__init__"] = nb::cpp_function(
        [names](nb::handle self, nb::handle strategy, nb::handle threshold, nb::handle strategies,
                nb::kwargs strat_args) { plugin_init(*names, self, strategy, threshold, strategies, strat_args); },
        nb::is_method(), nb::name("__init__"), "strategy"_a.none() = nb::none(),
        "qbits_compilation_threshold"_a.none() = nb::none(), "strategies"_a.none() = nb::none(), "strat_args"_a);
    body["compile_circuit"] = nb::cpp_function(
        [names](nb::handle self, nb::handle circuit) { return plugin_compile_circuit(*names, self, circuit); },
        nb::is_method(), nb::name("compile_circuit"), "circuit"_a.none(),
        "A new circuit of merged gates; the circuit itself when it holds an operation that is not\n"
        "a gate. Other failures are raised as the host's PluginException, caused by them.");
    body["compile_job"] = nb::cpp_function(
        [names](nb::handle self, nb::handle job) { return plugin_compile_job(*names, self, job); }, nb::is_method(),
        nb::name("compile_job"), "job"_a.none(),
        "A copy of the job (a host job, also for a raw wire job) carrying its compiled circuit, when the\n"
        "circuit has at least qbits_compilation_threshold qubits.");
    body["compile"] =
        nb::cpp_function([](nb::handle self, nb::handle batch, nb::handle) { return plugin_compile(self, batch); },
                         nb::is_method(), nb::name("compile"), "batch"_a.none(), "_specs"_a.none(),
                         "A new batch of the compiled jobs, in order, with the batch's meta data.");

    // Built as a `class` statement would: through the base's metaclass.
    nb::handle base = host().AbstractPlugin;
    nb::handle metaclass(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
    nb::object plugin_class = metaclass("MeldixPlugin", nb::make_tuple(base), body);
    names->plugin_class = nb::weakref(plugin_class);
    m.attr("MeldixPlugin") = plugin_class;
}
