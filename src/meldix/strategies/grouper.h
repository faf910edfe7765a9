#pragma once
// A grouper is a Gate that absorbs further gates: `can_group` says whether `group` may be called now,
// `group(gate, left)` multiplies the gate in after (left) or before the gates already absorbed.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/gate.h"

namespace MELDIX_EXPORT meldix {

/// Operations take the Python instance `self` of this object, so that what they call on themselves
/// reaches replacements made by Python subclasses.
class GateGrouper : public Gate {
public:
    using Gate::Gate;

    virtual bool can_group(nb::handle self, nb::handle gate);
    virtual void group(nb::handle self, nb::handle gate, bool left);
};

/// `grouper.can_group(gate)`, calling a Python replacement when the grouper's class has one.
bool grouper_can_group(nb::handle grouper, nb::handle gate);
/// `grouper.group(gate, left)`, calling a Python replacement when the grouper's class has one.
void grouper_group(nb::handle grouper, nb::handle gate, bool left);

}  // namespace meldix
