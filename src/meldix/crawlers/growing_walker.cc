/*
 * Builds the linear walker and takes its steps. build runs the crawler's construction, or a Python
 * base's init, and then sets `_current_index` to 0. Each step turns the operation at that index
 * into a gate, appends it to the working list, advances the index and yields the list.
 */
#include "meldix/crawlers/growing_walker.h"

#include "meldix/python.h"

namespace meldix {

void GrowingWalker::build(const Construction& steps, nb::object circuit_given, nb::object strategies_given) {
    steps.base<GrowingWalker>([&] { Crawler::build(steps, circuit_given, strategies_given); },
                   [&](nb::handle init) { init(steps.self(), circuit_given, strategies_given); });
    steps.set(growing_walker_fields::current_index, *this, nb::int_(0));
}

nb::object GrowingWalker::step(nb::handle self) {
    // The length is read anew every step: a policy may have changed the circuit meanwhile.
    const nb::object source = crawler_fields::circuit.get(self, *this);
    const std::size_t length = nb::len(source);
    const nb::object index = growing_walker_fields::current_index.get(self, *this);
    // The walk ends once the index reaches the circuit's current length: with 3 operations, index
    // 3 gives no chunk.
    if (compare_count(length, index, Py_LE)) return {};
    nb::object op = source[index];
    nb::object gate = create_gate(self, op);
    const nb::object chunk = crawler_fields::new_circuit.get(self, *this);
    if (PyList_CheckExact(chunk.ptr())) {
        if (PyList_Append(chunk.ptr(), gate.ptr()) < 0) throw nb::python_error();
    } else {
        chunk.attr("append")(gate);
    }
    // The index moves only after the append succeeded, so a failed conversion or append leaves it
    // where it was.
    nb::object next = nb::steal(PyNumber_Add(index.ptr(), nb::int_(1).ptr()));
    if (!next.is_valid()) throw nb::python_error();
    growing_walker_fields::current_index.set(self, *this, std::move(next));
    return crawler_fields::new_circuit.get(self, *this);
}

int GrowingWalker::for_each_field(const FieldVisitor& visit) {
    if (const int result = Crawler::for_each_field(visit)) return result;
    return visit_fields(growing_walker_fields::all, *this, visit);
}
static_assert(adds_exactly<GrowingWalker, Crawler>(growing_walker_fields::all));

}  // namespace meldix
