// Module vantle.meldix.crawlers.crawler: the crawler interface and its crawl loop. A crawler routinely closes
// a cycle (its policies' classes reach the module that holds it), so the collector sees what it holds.

#include "meldix/crawlers/crawler.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/docstrings.h"
#include "meldix/bindings/fields.h"
#include "meldix/bindings/gc_slots.h"
#include "meldix/bindings/init.h"
#include "meldix/bindings/module.h"
#include "meldix/bindings/walker.h"
#include "meldix/host.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

NB_MODULE(crawler, m) {
    bindings::attach_module();
    m.doc() = "This submodule contains the piece of code responsible for the crawling of the circuit.";
    nb::module_ gate = nb::module_::import_("vantle.meldix.gate");  // binds the host's gate-model names
    // Circuit is taken from the host object rather than imported from a module.
    m.attr("Circuit") = host().Circuit;
    m.attr("GateBuilder") = gate.attr("GateBuilder");
    m.attr("CircuitBuilder") = gate.attr("CircuitBuilder");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");
    // Binds the two module_globals::crawler entries, GateBuilder and CircuitBuilder, the names set
    // just above.
    bind_module_names(m, {&module_globals::crawler::GateBuilder, &module_globals::crawler::CircuitBuilder});

    // The type's collector slots come from the shared gc_slots template instantiated for Crawler.
    nb::class_<Crawler> crawler(
        m, "Crawler",
        bindings::doc(R"DOC(
Crawls the circuit, applying all attached strategies at each step.

circuit: the host circuit to crawl, never changed.
strategies: the list of policies, used as it is (never copied) and walked afresh at every step.

A walker supplies __next__, which defines the steps; without it a crawler cannot be instantiated
(TypeError).)DOC"),
        nb::type_slots(bindings::gc_slots<Crawler>));
    // The constructor takes circuit and strategies, both possibly None, with its signature text
    // from kWalkerInitShape.
    bindings::def_init<Crawler>(
        crawler, bindings::Init<nb::object, nb::object>(bindings::kWalkerInitShape),
        "circuit"_a.none(), "strategies"_a.none(),
        bindings::doc(R"DOC(
Asks the policies whether any needs control or diagonal information (requires_ctrl(),
requires_diag()), builds `gate_builder`, the GateBuilder over `circuit` that gives gates in those
forms, and starts `new_circuit`, the working list of gates, empty.)DOC"));
    // Returns a new reference to self, so iter(crawler) is the crawler itself.
    bindings::def_method(
        crawler, "__iter__", "(self) -> Crawler",
        [](nb::pointer_and_handle<Crawler> self) { return nb::borrow(self.h); },
        "The crawler itself: it is the iterator of its steps.");
    // Bound through def_plain, not def_method, as a no-op; declare_abstract at the end marks it
    // abstract.
    bindings::def_plain(
        crawler, "__next__", bindings::kNextShape, [](nb::handle) {},
        "Implementations may define in which order the circuit is iterated on, the step size,\n"
        "the number of passes, ...");
    // Native, so that the plugin can tell a walker that Python code changed from one it may bypass.
    bindings::def_method(
        crawler, "crawl", "(self) -> None", [](nb::pointer_and_handle<Crawler> self) { self.p->crawl(self.h); },
        bindings::doc(R"DOC(
Applies every strategy to every step of the circuit, within the strategies' circuit scopes.
The scopes (setup_for_circuit) are entered in list order and left newest first on every path, as
contextlib.ExitStack leaves them.)DOC"));
    // Receives both the C++ part and the Python object, as crawl does, and passes the object
    // handle on.
    bindings::def_method(
        crawler, "get_circuit", "(self) -> Circuit",
        [](nb::pointer_and_handle<Crawler> self) { return self.p->get_circuit(self.h); },
        "Returns the optimized circuit.\nBuilt anew from the gates of `new_circuit` at each call.");
    // Every field listed in crawler_fields::all is bound in one call.
    bindings::def_fields(crawler, crawler_fields::all);
    // Runs last, once __next__ exists on the class.
    declare_abstract(crawler, {"__next__"});
}
