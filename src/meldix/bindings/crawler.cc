// Module vantle.meldix.crawlers.crawler: the crawler interface and its crawl loop.

#include "meldix/crawlers/crawler.h"

#include <nanobind/nanobind.h>

#include "meldix/bindings/fields.h"
#include "meldix/bindings/module.h"
#include "meldix/overrides.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace meldix;

namespace {

// A crawler routinely closes a cycle (its policies' classes reach the module that holds it), so the
// collector must see what it holds. Instances whose constructor has not completed hold nothing yet.
int crawler_traverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a heap type holds a reference to its type, so the type is visited too.
    Py_VISIT(Py_TYPE(self));
    return nb::inst_ready(self) ? nb::inst_ptr<Crawler>(self)->traverse(visit, arg) : 0;
}

int crawler_clear(PyObject* self) {
    // Lets the Crawler drop what it holds so a cycle through it can be freed; a half-built
    // instance is skipped, as in traverse.
    if (nb::inst_ready(self)) nb::inst_ptr<Crawler>(self)->clear();
    return 0;
}

// The zero entry ends the slot list.
PyType_Slot crawler_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(crawler_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(crawler_clear)},
    {0, nullptr},
};

}  // namespace

NB_MODULE(crawler, m) {
    bindings::attach_module();
    m.doc() = "This submodule contains the piece of code responsible for the crawling of the circuit.";
    // Circuit, GateBuilder, CircuitBuilder and Strategy are imported from their modules and
    // re-exported as attributes of this one.
    m.attr("Circuit") = nb::module_::import_("vantle.core").attr("Circuit");
    nb::module_ gate = nb::module_::import_("vantle.meldix.gate");
    m.attr("GateBuilder") = gate.attr("GateBuilder");
    m.attr("CircuitBuilder") = gate.attr("CircuitBuilder");
    m.attr("Strategy") = nb::module_::import_("vantle.meldix.strategies.strategy").attr("Strategy");

    nb::class_<Crawler> crawler(m, "Crawler", "Crawls the circuit, applying all attached strategies at each step.",
                                nb::type_slots(crawler_slots));
    // Both constructor arguments may be None.
    crawler.def(nb::init<nb::object, nb::object>(), "circuit"_a.none(), "strategies"_a.none())
        .def("__iter__", [](nb::pointer_and_handle<Crawler> self) { return nb::borrow(self.h); })
        .def(
            "__next__", [](nb::handle) {},
            "Implementations may define in which order the circuit is iterated on, the step size,\n"
            "the number of passes, ...")
        .def(
            "crawl", [](nb::pointer_and_handle<Crawler> self) { self.p->crawl(self.h); },
            "Applies every strategy to every step of the circuit, within the strategies' circuit scopes.")
        .def("get_circuit", &Crawler::get_circuit,
             "Returns the optimized circuit.\nBuilt anew from the gates of `new_circuit` at each call.");
    // A std::initializer_list of pairs needs a single pair type, so all four members share one
    // type; each becomes a field through def_object_field.
    for (auto [name, member] : {std::pair{"circuit", &Crawler::circuit},
                                {"strategies", &Crawler::strategies},
                                {"gate_builder", &Crawler::gate_builder},
                                {"new_circuit", &Crawler::new_circuit}}) {
        bindings::def_object_field(crawler, name, member);
    }
    // Marks the no-op __next__ bound above as abstract; the steps come from a subclass's own
    // __next__.
    declare_abstract(crawler, {"__next__"});
}
