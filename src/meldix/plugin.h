#pragma once
// The plugin front end: the operations of MeldixPlugin, a Python class deriving from the host's plugin base.
// Its fields are plain instance attributes (`strategies`, `qbits_compilation_threshold`), and the operations
// call each other through the instance, so a Python subclass that replaces one changes what the others use.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// What the operations use beyond the host names. Each method of the class holds it, so it lives exactly as
/// long as the class; the class itself is held weakly, since it holds the methods.
struct PluginNames {
    nb::object plugin_class;      ///< weak reference to MeldixPlugin, for the base initialiser's `super()` call
    nb::object shallow_copy;      ///< copy.copy
};

/// A policy that MeldixPlugin builds by name: the name and the policy class, exported by `vantle.meldix.strategies`.
struct NamedStrategy {
    const char* name;
    const char* class_name;
};
/// The plugin's STRATEGIES, in order.
inline constexpr NamedStrategy kNamedStrategies[] = {
    {"eager", "GreedyPolicy"},
    {"naive", "LinearPolicy"},
    {"adjacent", "NeighbourPolicy"},
};
/// The module that exports every class of kNamedStrategies.
inline constexpr const char* kNamedStrategiesModule = "vantle.meldix.strategies";


/// The constructor: the ordered policy list (given, or one policy built by name from `strat_args`) and the
/// qubit threshold. Failures reach the caller unchanged.
void plugin_init(const PluginNames& names, nb::handle self, nb::handle strategy, nb::handle qbits_compilation_threshold,
                 nb::handle strategies, nb::dict strat_args);

/// A new host batch of every job compiled through `self.compile_job`, in order; the first failure ends it.
nb::object plugin_compile(nb::handle self, nb::handle batch);

/// A shallow copy of `job` (a raw wire job converted to a host job) whose circuit is compiled through
/// `self.compile_circuit` when it has at least `self.qbits_compilation_threshold` qubits.
nb::object plugin_compile_job(const PluginNames& names, nb::handle self, nb::handle job);

/// The circuit merged by one single-pass walk over `self.strategies`; the circuit itself when it holds an
/// operation that is not a gate. Any other Exception is raised as the host's PluginException, caused by it.
nb::object plugin_compile_circuit(const PluginNames& names, nb::handle self, nb::handle circuit);

}  // namespace MELDIX_EXPORT meldix
