#include "meldix/plugin.h"

#include <cstddef>
#include <variant>

#include "meldix/crawlers/single_pass_walker.h"
#include "meldix/gate_builder.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/python.h"
#include "meldix/records/compile_on_records.h"
#include "meldix/records/hand_over.h"
#include "meldix/records/path_counts.h"
#include "meldix/strategies/defaults.h"

namespace meldix {

namespace {

constexpr const char* kGroupingFailed =
    "Something went wrong during the gate grouping. Please make sure all of your gates have a matrix.";

// `self.<name>(arg)`, looked up on the object at every call, so that a replacement is what runs.
nb::object call_method(nb::handle self, const char* name, nb::handle arg) {
    PyObject* result = PyObject_CallMethodOneArg(self.ptr(), interned(name).ptr(), arg.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// Raises the host's plugin error caused by `failure`, as `raise ... from failure` inside its handler does.
// Restored rather than set, so that no exception handled further up the stack overwrites the context.
[[noreturn]] void raise_grouping_failure(nb::handle failure) {
    nb::object error = module_globals::plugin::PluginException.current()(nb::arg("message") = kGroupingFailed);
    PyException_SetCause(error.ptr(), Py_NewRef(failure.ptr()));
    PyException_SetContext(error.ptr(), Py_NewRef(failure.ptr()));
    PyObject* type = Py_NewRef(Py_TYPE(error.ptr()));
    PyErr_Restore(type, error.release().ptr(), nullptr);
    throw nb::python_error();
}

// Keeps automatic collection by the cyclic collector off while a circuit compiles. A compile makes a few objects
// per gate (gates, lists, records) and keeps nearly all of them until it ends, so every collection in between
// would traverse an ever larger set of live objects and free next to nothing: over a large circuit that costs
// more than the compile itself. Reference counting still frees everything the compile drops; cycles wait for
// the next collection after the pause.
//
// The pause sets the first generation's threshold to 0, which stops automatic collection whether the collector
// is enabled or not, and leaves gc.enable() and gc.disable() to their callers: a switch made meanwhile, by a
// policy or another thread, holds after the compile. One pause count for the process, read and changed only
// while the GIL is held, serves nested compiles (a policy compiling another circuit) and compiles on several
// threads: the compile that takes it from 0 to 1 sets the threshold, the one that takes it back to 0 restores
// the thresholds seen before, unless someone set others meanwhile, which then stand.
class CollectorPause {
public:
    CollectorPause() {
        if (count_ == 0) pause();
        ++count_;
    }
    ~CollectorPause() {
        if (--count_ > 0) return;
        try {
            resume();
        } catch (nb::python_error& error) {
            error.discard_as_unraisable("restoring the collector's thresholds after a compile");
        }
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    static nb::object collector() {
        static nb::object* module = new nb::object(nb::module_::import_("gc"));  // lives as long as the process
        return *module;
    }
    static void pause() {
        const nb::object gc = collector();
        nb::object before = gc.attr("get_threshold")();
        nb::list paused(before);
        paused[0] = 0;
        gc.attr("set_threshold")(*paused);
        paused_thresholds() = gc.attr("get_threshold")();
        saved_thresholds() = std::move(before);
    }
    static void resume() {
        const nb::object gc = collector();
        const nb::object saved = std::move(saved_thresholds()), paused = std::move(paused_thresholds());
        if (gc.attr("get_threshold")().equal(paused)) gc.attr("set_threshold")(*saved);
    }
    // Never destroyed: a compile may still be running when the interpreter shuts down.
    static nb::object& saved_thresholds() {
        static auto* value = new nb::object();
        return *value;
    }
    static nb::object& paused_thresholds() {
        static auto* value = new nb::object();
        return *value;
    }

    static inline std::size_t count_ = 0;
};

// `isinstance(obj, cls)`, failing as it does.
bool is_instance(nb::handle obj, nb::handle cls) {
    const int result = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (result < 0) throw nb::python_error();
    return result != 0;
}

}  // namespace

void plugin_init(const PluginNames& names, nb::handle self, nb::handle strategy, nb::handle qbits_compilation_threshold,
                 nb::handle strategies, nb::dict strat_args) {
    nb::handle super_type(reinterpret_cast<PyObject*>(&PySuper_Type));
    super_type(names.plugin_class(), self).attr("__init__")();

    nb::list policies;
    nb::setattr(self, "strategies", policies);
    if (!strategies.is_none()) {
        nb::setattr(self, "strategies", strategies);
    } else {
        nb::object name = truthy(strategy) ? nb::borrow(strategy) : nb::str(defaults::kStrategy);
        nb::dict options = strat_args;
        if (nb::len(options) == 0) {
            options["qbit_limit"] = defaults::kPluginQbitLimit;
            options["priority"] = defaults::kPluginPriority;
        }
        // Read through the object: a derived class may supply its own table.
        nb::object table = nb::getattr(self, "STRATEGIES");
        if (assertions_enabled() && !contains(table, name)) {
            nb::object message = nb::steal(PyUnicode_FromFormat("Unknown strategy %S", name.ptr()));
            if (!message.is_valid()) throw nb::python_error();
            raise(PyExc_AssertionError, message);
        }
        nb::object policy_class = table[name];  // KeyError carrying the name when assertions are off
        PyObject* policy = PyObject_Call(policy_class.ptr(), nb::tuple().ptr(), options.ptr());
        if (!policy) throw nb::python_error();
        policies.append(nb::steal(policy));
    }
    nb::setattr(self, "qbits_compilation_threshold",
                truthy(qbits_compilation_threshold) ? nb::borrow(qbits_compilation_threshold)
                                                  : nb::int_(defaults::kCompilationThreshold));
}

nb::object plugin_compile(nb::handle self, nb::handle batch) {
    nb::list jobs;
    for (nb::handle job : batch.attr("jobs")) jobs.append(call_method(self, "compile_job", job));
    nb::object meta_data = batch.attr("meta_data");
    if (!truthy(meta_data)) meta_data = nb::dict();
    return module_globals::plugin::Batch.current()(nb::arg("jobs") = jobs, nb::arg("meta_data") = meta_data);
}

nb::object plugin_compile_job(const PluginNames& names, nb::handle self, nb::handle job) {
    namespace globals = module_globals::plugin;
    // A host job may also count as a wire job: only a job that is not a host one is converted, and the
    // conversion gets a copy, so that the received record stays as it was.
    const nb::object host_job = globals::Job.current();
    const bool wire_job = !is_instance(job, host_job) && is_instance(job, globals::ThriftJob.current());
    nb::object copy = names.shallow_copy(job);
    if (wire_job) copy = host_job.attr("from_thrift")(copy);
    nb::object circuit = copy.attr("circuit");
    if (circuit.is_none()) return copy;
    nb::object nbqbits = circuit.attr("nbqbits");
    nb::object threshold = self.attr("qbits_compilation_threshold");
    const int reaches = PyObject_RichCompareBool(nbqbits.ptr(), threshold.ptr(), Py_GE);
    if (reaches < 0) throw nb::python_error();
    if (reaches) copy.attr("circuit") = call_method(self, "compile_circuit", circuit);
    return copy;
}

nb::object plugin_compile_circuit(const PluginNames& names, nb::handle self, nb::handle circuit) {
    const CollectorPause pause;
    try {
        std::variant<nb::object, HandOver> outcome = compile_on_records(names.plugin_class(), self, circuit);
        if (nb::object* compiled = std::get_if<nb::object>(&outcome)) return std::move(*compiled);
        nb::object walker = module_globals::plugin::SinglePassWalker.current()(circuit, self.attr("strategies"));
        if (const nb::object& conversions = std::get<HandOver>(outcome).conversions; conversions.is_valid()) {
            take_conversions(walker, conversions);
        }
        ++path_counts().objects;
        walker.attr("crawl")();
        return walker.attr("get_circuit")();
    } catch (...) {
        nb::object failure = caught_failure();
        // A circuit holding an operation that is not a gate is left as it is.
        const nb::object passes = module_globals::plugin::GateBuilderException.current();
        if (PyErr_GivenExceptionMatches(failure.ptr(), passes.ptr())) return nb::borrow(circuit);
        // Interrupts and exit requests are not the plugin's to report.
        if (!PyErr_GivenExceptionMatches(failure.ptr(), PyExc_Exception)) throw;
        raise_grouping_failure(failure);
    }
}

}  // namespace meldix
