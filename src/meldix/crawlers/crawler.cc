#include "meldix/crawlers/crawler.h"

#include "meldix/circuit_builder.h"
#include "meldix/crawlers/scope_stack.h"
#include "meldix/gate.h"
#include "meldix/gate_builder.h"
#include "meldix/module_names.h"
#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

namespace {

// Whether any policy answers `query()` truthily; asks them in order and stops at the first that does.
bool any_requires(nb::handle strategies, nb::handle query) {
    for (nb::handle strategy : strategies) {
        if (truthy(strategy.attr(query)())) return true;
    }
    return false;
}

}  // namespace

Crawler::Crawler(nb::object circuit, nb::object strategies)
    : circuit(std::move(circuit)), strategies(std::move(strategies)) {
    static nb::handle requires_ctrl = interned("requires_ctrl");
    static nb::handle requires_diag = interned("requires_diag");
    const bool with_ctrl = any_requires(this->strategies, requires_ctrl);
    const bool with_diag = any_requires(this->strategies, requires_diag);
    const ModuleName& builder_class = module_globals::crawler::GateBuilder;
    if (builder_class.constructs_natively()) {
        gate_builder = make_instance<GateBuilder>(this->circuit, nb::bool_(with_diag), nb::bool_(with_ctrl));
    } else {
        gate_builder = builder_class.get()(this->circuit, nb::arg("with_ctrl") = with_ctrl,
                                           nb::arg("with_diag") = with_diag);
    }
    new_circuit = nb::list();
}

// Only walkers have steps; the class check keeps this base version from being reached.
nb::object Crawler::step() { raise(PyExc_TypeError, "Crawler.__next__ is abstract"); }

nb::object Crawler::next_chunk(nb::handle self, nb::handle steps) {
    static nb::handle next = interned("__next__");
    if (steps.is(self) && is_native(self, next)) return step();
    // A Python replacement: called the way a `for` loop calls it, StopIteration ending the walk.
    iternextfunc python_next = Py_TYPE(steps.ptr())->tp_iternext;
    if (!python_next) raise(PyExc_TypeError, "the crawler has no next-step operation");
    PyObject* chunk = python_next(steps.ptr());
    if (chunk) return nb::steal(chunk);
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw nb::python_error();
        PyErr_Clear();
    }
    return {};
}

void Crawler::crawl(nb::handle self) {
    static nb::handle setup_for_circuit = interned("setup_for_circuit");
    static nb::handle apply = interned("apply");
    ScopeStack scopes;
    nb::object failure;
    try {
        // The list is walked afresh each time: a policy may change it, and later walks see the change.
        for (nb::handle strategy : nb::object(strategies)) scopes.enter(strategy.attr(setup_for_circuit)(circuit));
        // `for chunk in self`: the crawler is its own iterator, unless Python code replaced its `__iter__`.
        static nb::handle iter = interned("__iter__");
        const nb::object steps = is_native(self, iter) ? nb::borrow(self) : nb::steal(PyObject_GetIter(self.ptr()));
        if (!steps.is_valid()) throw nb::python_error();
        for (nb::object chunk = next_chunk(self, steps); chunk.is_valid(); chunk = next_chunk(self, steps)) {
            for (nb::handle strategy : nb::object(strategies)) strategy.attr(apply)(chunk);
        }
    } catch (...) {
        failure = caught_failure();
    }
    scopes.leave(std::move(failure));
}

nb::object Crawler::get_circuit() const {
    static nb::handle nbqbits = interned("nbqbits");
    // Gates emptied by merging carry no qubit and have nothing left to write.
    const auto writes = [](nb::handle gate) { return nb::len(gate_fields::qbits.get(gate)) > 0; };
    const ModuleName& builder_class = module_globals::crawler::CircuitBuilder;
    nb::object result;
    if (builder_class.constructs_natively() && is_class_untouched(nb::type<CircuitBuilder>())) {
        nb::object holder = make_instance<CircuitBuilder>();
        CircuitWriter writer(*nb::inst_ptr<CircuitBuilder>(holder));  // the builder is this call's alone
        for (nb::handle gate : nb::object(new_circuit)) {
            if (writes(gate)) writer.append_gate(gate);
        }
        writer.finish();
        result = nb::inst_ptr<CircuitBuilder>(holder)->circuit;
    } else {
        // `CircuitBuilder()`, `append_gate` and `get_circuit` as Python code would call them.
        nb::object builder = builder_class.constructs_natively() ? make_instance<CircuitBuilder>() : builder_class.get()();
        for (nb::handle gate : nb::object(new_circuit)) {
            if (writes(gate)) builder_append_gate(builder, gate);
        }
        result = builder_get_circuit(builder);
    }
    result.attr(nbqbits) = circuit.attr(nbqbits);
    return result;
}

int Crawler::for_each_field(const FieldVisitor& visit) { return visit_fields(crawler_fields::all, *this, visit); }
static_assert(sizeof(Crawler) == sizeof(void*) + crawler_fields::all.size() * sizeof(nb::object),
              "every member of Crawler is in its field list");

nb::object Crawler::create_gate(nb::handle op) const {
    static nb::handle name = interned("create_gate");
    const nb::object builder = gate_builder;  // held: the conversion may run Python code that replaces it
    if (is_native(builder, name)) return cpp_part<GateBuilder>(builder).create_gate(op);
    return builder.attr(name)(op);
}

}  // namespace meldix
