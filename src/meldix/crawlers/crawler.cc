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

void Crawler::build(const Construction& steps, nb::object circuit_given, nb::object strategies_given) {
    static nb::handle requires_ctrl = interned("requires_ctrl");
    static nb::handle requires_diag = interned("requires_diag");
    steps.set(crawler_fields::circuit, *this, circuit_given);
    steps.set(crawler_fields::strategies, *this, std::move(strategies_given));
    // The stored list is walked once for each question.
    const bool with_ctrl = any_requires(steps.get(crawler_fields::strategies, *this), requires_ctrl);
    const bool with_diag = any_requires(steps.get(crawler_fields::strategies, *this), requires_diag);
    // `GateBuilder(circuit, with_ctrl=..., with_diag=...)`, as the module binds it now.
    const ModuleName& builder_class = module_globals::crawler::GateBuilder;
    nb::object builder =
        builder_class.constructs_natively()
            ? make_instance<GateBuilder>(std::move(circuit_given), nb::bool_(with_diag), nb::bool_(with_ctrl))
            : builder_class.get()(circuit_given, nb::arg("with_ctrl") = with_ctrl, nb::arg("with_diag") = with_diag);
    steps.set(crawler_fields::gate_builder, *this, std::move(builder));
    steps.set(crawler_fields::new_circuit, *this, nb::list());
}

// Only walkers have steps; the class check keeps this base version from being reached.
nb::object Crawler::step(nb::handle) { raise(PyExc_TypeError, "Crawler.__next__ is abstract"); }

nb::object Crawler::next_chunk(nb::handle self, nb::handle steps) {
    static nb::handle next = interned("__next__");
    if (steps.is(self) && is_native(self, next)) return step(self);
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
    ScopeStack scopes;
    nb::object failure;
    try {
        // The list is read and walked afresh each time: a policy may change it, and later walks see the change.
        const nb::object source = crawler_fields::circuit.get(self, *this);
        for (nb::handle strategy : crawler_fields::strategies.get(self, *this)) {
            scopes.enter(strategy.attr(setup_for_circuit)(source));
        }
        // `for chunk in self`: the crawler is its own iterator, unless Python code replaced its `__iter__`.
        static nb::handle iter = interned("__iter__");
        const nb::object steps = is_native(self, iter) ? nb::borrow(self) : nb::steal(PyObject_GetIter(self.ptr()));
        if (!steps.is_valid()) throw nb::python_error();
        apply_steps(self, steps, next_chunk(self, steps));
    } catch (...) {
        failure = caught_failure();
    }
    scopes.leave(std::move(failure));
}

void Crawler::apply_steps(nb::handle self, nb::handle steps, nb::object chunk) {
    static nb::handle apply = interned("apply");
    for (; chunk.is_valid(); chunk = next_chunk(self, steps)) {
        for (nb::handle strategy : crawler_fields::strategies.get(self, *this)) strategy.attr(apply)(chunk);
    }
}

nb::object Crawler::get_circuit(nb::handle self) const {
    static nb::handle nbqbits = interned("nbqbits");
    // Gates emptied by merging carry no qubit and have nothing left to write.
    const auto writes = [](nb::handle gate) { return nb::len(gate_fields::qbits.get(gate)) > 0; };
    const ModuleName& builder_class = module_globals::crawler::CircuitBuilder;
    nb::object result;
    if (builder_class.constructs_natively() && is_class_untouched(nb::type<CircuitBuilder>())) {
        CircuitWriter writer(make_instance<CircuitBuilder>());  // the builder is this call's alone
        for (nb::handle gate : crawler_fields::new_circuit.get(self, *this)) {
            if (writes(gate)) writer.append_gate(gate);
        }
        writer.finish();
        result = writer.circuit();
    } else {
        // `CircuitBuilder()`, `append_gate` and `get_circuit` as Python code would call them.
        nb::object builder = builder_class.constructs_natively() ? make_instance<CircuitBuilder>() : builder_class.get()();
        for (nb::handle gate : crawler_fields::new_circuit.get(self, *this)) {
            if (writes(gate)) builder_append_gate(builder, gate);
        }
        result = builder_get_circuit(builder);
    }
    result.attr(nbqbits) = crawler_fields::circuit.get(self, *this).attr(nbqbits);
    return result;
}

int Crawler::for_each_field(const FieldVisitor& visit) { return visit_fields(crawler_fields::all, *this, visit); }
static_assert(sizeof(Crawler) == sizeof(void*) + crawler_fields::all.size() * sizeof(nb::object),
              "every member of Crawler is in its field list");

nb::object Crawler::create_gate(nb::handle self, nb::handle op) const {
    static nb::handle name = interned("create_gate");
    // Held: the conversion may run Python code that replaces it.
    const nb::object builder = crawler_fields::gate_builder.get(self, *this);
    if (is_native(builder, name)) return cpp_part<GateBuilder>(builder).create_gate(builder, op);
    return builder.attr(name)(op);
}

}  // namespace meldix
