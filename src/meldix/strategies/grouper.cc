#include "meldix/strategies/grouper.h"

#include "meldix/overrides.h"

namespace meldix {

// The interface has no behaviour: a concrete grouper replaces both.
bool GateGrouper::admits(nb::handle, nb::handle) { raise(PyExc_TypeError, "GateGrouper.can_group is abstract"); }
void GateGrouper::absorb(nb::handle, nb::handle, nb::handle) {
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

bool grouper_can_group(nb::handle grouper, nb::handle gate) {
    static nb::handle name = interned("can_group");
    const nb::object held = nb::borrow(grouper), gate_held = nb::borrow(gate);
    if (!is_native(held, name)) return truthy(held.attr(name)(gate_held));
    return cpp_part<GateGrouper>(held).admits(held, gate_held);
}

void grouper_group(nb::handle grouper, nb::handle gate, bool left) {
    static nb::handle name = interned("group");
    const nb::object held = nb::borrow(grouper), gate_held = nb::borrow(gate);
    const nb::handle side = left ? Py_True : Py_False;
    if (!is_native(held, name)) {
        held.attr(name)(gate_held, side);
        return;
    }
    cpp_part<GateGrouper>(held).absorb(held, gate_held, side);
}

}  // namespace meldix
