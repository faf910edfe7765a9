// Module vantle.meldix.strategies.strategy: the merging-policy interface.

#include "meldix/strategies/strategy.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/host.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(strategy, m) {
    bindings::attach_module();
    m.attr("Gate") = nb::module_::import_("vantle.meldix.gate").attr("Gate");  // binds the host's gate-model names
    m.attr("Circuit") = host().Circuit;

    nb::class_<NullScope> null_scope(m, "_NullScope");
    def_native(null_scope, "__enter__", [](nb::handle) {});
    def_native(null_scope, "__exit__", [](nb::handle, nb::args) {});

    nb::class_<Strategy> strategy(
        m, "Strategy",
        "Interface of the merging policies. A policy rewrites chunks of gates in place through apply(circuit),\n"
        "which every class supplies (without it, it cannot be instantiated: TypeError); requires_ctrl(),\n"
        "requires_diag() and setup_for_circuit(circuit) have defaults that ask for nothing. The crawler calls them\n"
        "through Python, so Python and built-in policies mix freely.");
    bindings::def_constructor<>(strategy, [](nb::handle) {}, "Nothing to set up: a subclass need not call it.");
    strategy.def(
        "apply", [](nb::handle, nb::handle) {}, "circuit"_a.none(), "Modifies a circuit chunk in place.");
    // Registered: the records path compiles only where none of them was replaced.
    def_native_static(
        strategy, "requires_ctrl", [] { return false; },
        "Should be True if a strategy implementation requires information on the gate control qubits.");
    def_native_static(
        strategy, "requires_diag", [] { return false; },
        "Should be True if a strategy implementation requires information on the gate diagonality.");
    def_native(
        strategy, "setup_for_circuit", [](nb::handle, nb::handle) { return make_instance<NullScope>(); },
        "circuit"_a.none(),
        "Setup the strategy for a a whole vantle.core.Circuit.\nOverride in strategy implementations if needed.");
    declare_abstract(strategy, {"apply"});
    allow_implicit_init(strategy);
}
