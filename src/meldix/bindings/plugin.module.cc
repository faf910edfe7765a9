// Module vantle.meldix.plugin: MeldixPlugin, the entry point the host framework calls. The host's plugin base
// is a Python class, so the plugin is a Python class too, made here with the C++ operations as its methods.

#include "meldix/plugin.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/module.h"
#include "meldix/module_names.h"
#include "meldix/bindings/signature.h"
#include "meldix/host.h"
#include "meldix/overrides.h"
#include "meldix/records/path_counts.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

namespace {

nb::object import(const char* name) { return nb::module_::import_(name); }

/// The method `name` of the plugin class, shown with the signature line `shape` (signature.h): `Args...` are the
/// types of its arguments after `self`, `extra` their annotations and its docstring. With `cls`, the method has
/// the class as its scope, which gives it its qualified name and module, and nanobind sets it on the class; the
/// constructor then also describes the class (`__signature__`, a property of the type that the bound class `bound` has).
template <class... Args, class Func, class... Extra>
nb::object plugin_method(nb::handle cls, nb::handle bound, const char* name, const char* shape, Func&& f,
                         const Extra&... extra) {
    std::vector<bindings::Parameter> described = bindings::parameters<Args...>(extra...);
    const std::string text = bindings::typed_signature(name, shape, extra...);
    // nb::name as well: nanobind takes the name from the signature text, but only nb::name makes it `__name__`.
    if (!cls.is_valid()) {
        return nb::cpp_function(std::forward<Func>(f), nb::is_method(), nb::name(name), nb::sig(text.c_str()),
                                extra...);
    }
    nb::object method = nb::cpp_function(std::forward<Func>(f), nb::is_method(), nb::name(name), nb::sig(text.c_str()),
                                         nb::scope(cls), extra...);
    if (std::strcmp(name, "__init__") == 0) bindings::set_class_signature(cls, bound, std::move(described));
    return method;
}

/// The methods of MeldixPlugin, in class order, made with `cls` (or none) as their scope; `bound` is a class bound by
/// nanobind (see plugin_method).
std::vector<nb::object> plugin_methods(nb::handle cls, nb::handle bound, const std::shared_ptr<PluginNames>& names) {
    std::vector<nb::object> methods;
    methods.push_back(plugin_method<nb::handle, nb::handle, nb::handle, nb::kwargs>(
        cls, bound, "__init__",
        "(self, strategy: str | None, qbits_compilation_threshold: int | None, strategies: list[Strategy] | None, "
        "**strat_args: object) -> None",
        [names](nb::handle self, nb::handle strategy, nb::handle threshold, nb::handle strategies,
                nb::kwargs strat_args) { plugin_init(*names, self, strategy, threshold, strategies, strat_args); },
        "strategy"_a.none() = nb::none(), "qbits_compilation_threshold"_a.none() = nb::none(),
        "strategies"_a.none() = nb::none(), "strat_args"_a,
        "Initialises the host base (without arguments), then stores the policy list as `strategies` and the\n"
        "threshold as `qbits_compilation_threshold` (see the class documentation)."));
    methods.push_back(plugin_method<nb::handle>(
        cls, bound, "compile_circuit", "(self, circuit: Circuit) -> Circuit",
        [names](nb::handle self, nb::handle circuit) { return plugin_compile_circuit(*names, self, circuit); },
        "circuit"_a.none(),
        bindings::doc(R"DOC(
A new circuit of merged gates: one SinglePassWalker over `circuit` with `strategies`; `circuit` itself
when it holds an operation that is not a gate (a measurement, a reset, a classical operation).
Any other Exception is raised as the host's PluginException ("Something went wrong during the gate
grouping. ..."), caused by it: the reason is its __cause__. KeyboardInterrupt, SystemExit and other
exceptions that do not derive from Exception pass unwrapped. `circuit` is never changed.)DOC")));
    methods.push_back(plugin_method<nb::handle>(
        cls, bound, "compile_job", "(self, job: Job) -> Job",
        [names](nb::handle self, nb::handle job) { return plugin_compile_job(*names, self, job); }, "job"_a.none(),
        bindings::doc(R"DOC(
A shallow copy of `job` (a host Job, also for a raw wire job) whose circuit is the result of
compile_circuit when it has at least qbits_compilation_threshold qubits, and as it is otherwise.
`job` is never changed.)DOC")));
    methods.push_back(plugin_method<nb::handle, nb::handle>(
        cls, bound, "compile", "(self, batch: Batch, _specs: object) -> Batch",
        [](nb::handle self, nb::handle batch, nb::handle) { return plugin_compile(self, batch); }, "batch"_a.none(),
        "_specs"_a.none(),
        bindings::doc(R"DOC(
A new batch of the jobs of `batch` compiled by compile_job, in order, with the batch's meta data (a new
empty dict when it has none); `_specs` is not read. The first failure ends the compile and no batch is
returned: a failure to merge is the host's PluginException (see compile_circuit).)DOC")));
    return methods;
}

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
    nb::object strategies = import(kNamedStrategiesModule);
    nb::dict table;
    for (const NamedStrategy& named : kNamedStrategies) {
        m.attr(named.class_name) = strategies.attr(named.class_name);
        table[named.name] = m.attr(named.class_name);
    }
    m.attr("GateBuilderException") = import("vantle.meldix.gate").attr("GateBuilderException");
    m.attr("PluginException") = host().PluginException;
    namespace globals = module_globals::plugin;
    bind_module_names(m, {&globals::Batch, &globals::Job, &globals::ThriftJob, &globals::SinglePassWalker,
                          &globals::GateBuilderException, &globals::PluginException});

    // The methods share what they use; the class is filled in once it exists.
    auto names = std::make_shared<PluginNames>();
    names->shallow_copy = import("copy").attr("copy");

    namespace options = bindings::option_docs;
    const std::string plugin_text = bindings::doc(R"DOC(
Merges the gates of each circuit into larger gates with an ordered list of merging policies.

)DOC") + options::strategy_of_plugin() + "\n" + options::strat_args_of_plugin() + R"DOC(
strategies (default None): a ready-made list of policies, applied in list order to every circuit. When
    given, strategy and strat_args are ignored, and the list is used as it is, not copied.
)DOC" + options::threshold_of_plugin() + R"DOC(

Failures while building the policy reach the caller unchanged. compile(batch, specs) is what the host
framework calls; compile_job and compile_circuit do the same for one job or one circuit.)DOC";
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "MeldixPlugin";
    body["__doc__"] = plugin_text.c_str();
    body["STRATEGIES"] = table;
    // Every method is made twice. The class is built with the first ones in its body, as a `class` statement
    // builds it (through the base's metaclass). Each is then made again with the class as its scope, which gives
    // it its qualified name and module, and takes the place of the first: nanobind lets a method with a scope
    // replace an attribute of the same name only when that is a nanobind method, and the base has a `compile`.
    for (const nb::object& method : plugin_methods(nb::handle(), walker, names)) body[method.attr("__name__")] = method;
    nb::handle base = host().AbstractPlugin;
    nb::handle metaclass(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
    nb::object plugin_class = metaclass("MeldixPlugin", nb::make_tuple(base), body);
    plugin_methods(plugin_class, walker, names);
    names->plugin_class = nb::weakref(plugin_class);
    m.attr("MeldixPlugin") = plugin_class;

    m.def(
        "_path_counts",
        [] {
            const PathCounts& counts = path_counts();
            nb::dict result;
            result["records"] = counts.records;
            result["objects"] = counts.objects;
            result["conversions_taken"] = counts.conversions_taken;
            return result;
        },
        "How many circuits each compile path took since the process started (for the tests).");
    m.def(
        "_replaceable_names",
        [] {
            nb::list methods, globals;
            for (const auto& [cls, name] : registered_names()) methods.append(nb::make_tuple(cls, name));
            for (const ModuleName* name : module_names()) globals.append(nb::make_tuple(name->module(), name->name()));
            return nb::make_tuple(methods, globals);
        },
        "Every name that the C++ code calls or reads where Python code may replace it: (class, attribute) pairs\n"
        "registered as native, and (module, global) pairs of the modules loaded so far (for the tests).");
}
