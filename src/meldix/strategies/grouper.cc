#include "meldix/strategies/grouper.h"

#include "meldix/overrides.h"

namespace meldix {

// The interface has no behaviour: a concrete grouper replaces both.
bool GateGrouper::admits(nb::handle, nb::handle, const QubitList&) {
    raise(PyExc_TypeError, "GateGrouper.can_group is abstract");
}
void GateGrouper::absorb(nb::handle, nb::handle, const QubitList&, bool) {
    raise(PyExc_TypeError, "GateGrouper.group is abstract");
}

void GateGrouper::build(const Construction& steps, nb::object data, nb::object qbits, nb::object name,
                        nb::object diagonal, nb::object ctrls) {
    steps.base<GateGrouper>([&] { Gate::build(steps, data, qbits, name, diagonal, ctrls); },
                            [&](nb::handle init) {
                                // What a constructor leaves at its default it does not write (the bundler passes
                                // `data` and `qbits` alone), so a replacement with fewer parameters fits it.
                                nb::dict written;
                                if (!name.is_none()) written["name"] = name;
                                if (diagonal.ptr() != Py_False) written["diagonal"] = diagonal;
                                if (!ctrls.is_none()) written["ctrls"] = ctrls;
                                init(steps.self(), data, qbits, **written);
                            });
}

bool grouper_can_group(nb::handle grouper, nb::handle gate, const QubitList* known) {
    static nb::handle name = interned("can_group");
    const nb::object held = nb::borrow(grouper), gate_held = nb::borrow(gate);
    if (!is_native(held, name)) return truthy(held.attr(name)(gate_held));
    GateGrouper& native = cpp_part<GateGrouper>(held);
    if (known) return native.admits(held, gate_held, *known);
    return native.admits(held, gate_held, gate_qubits(gate_held));
}

void grouper_group(nb::handle grouper, nb::handle gate, bool left, const QubitList* known) {
    static nb::handle name = interned("group");
    const nb::object held = nb::borrow(grouper), gate_held = nb::borrow(gate);
    if (!is_native(held, name)) {
        held.attr(name)(gate_held, left);
        return;
    }
    GateGrouper& native = cpp_part<GateGrouper>(held);
    if (known) {
        native.absorb(held, gate_held, *known, left);
    } else {
        native.absorb(held, gate_held, gate_qubits(gate_held), left);
    }
}

}  // namespace meldix
