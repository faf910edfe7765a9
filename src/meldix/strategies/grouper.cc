#include "meldix/strategies/grouper.h"

#include "meldix/overrides.h"
#include "meldix/python.h"

namespace meldix {

// The interface has no behaviour: a concrete grouper replaces both.
bool GateGrouper::can_group(nb::handle, nb::handle) { raise(PyExc_TypeError, "GateGrouper.can_group is abstract"); }
void GateGrouper::group(nb::handle, nb::handle, bool) { raise(PyExc_TypeError, "GateGrouper.group is abstract"); }

bool grouper_can_group(nb::handle grouper, nb::handle gate) {
    static nb::handle name = interned("can_group");
    if (calls_native(grouper, name)) return nb::cast<GateGrouper&>(grouper).can_group(grouper, gate);
    return truthy(grouper.attr(name)(gate));
}

void grouper_group(nb::handle grouper, nb::handle gate, bool left) {
    static nb::handle name = interned("group");
    if (calls_native(grouper, name)) {
        nb::cast<GateGrouper&>(grouper).group(grouper, gate, left);
    } else {
        grouper.attr(name)(gate, left);
    }
}

}  // namespace meldix
