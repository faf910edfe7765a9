#pragma once
// A grouper is a Gate that absorbs further gates: `can_group` says whether `group` may be called now,
// `group(gate, left)` multiplies the gate in after (left) or before the gates already absorbed.
//
// C++ groupers implement the two operations as their Python steps run: each reads the gate's fields (its `qbits`
// included) at the step that uses them, and tests `left` for truth only where it chooses the side, so that a
// property or a replaced operation on the gate sees the reads and calls in that order.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/gate.h"
#include "meldix/python.h"

namespace MELDIX_EXPORT meldix {

/// Operations take the Python instance `self` of this object, so that what they call on themselves
/// reaches replacements made by Python code.
class GateGrouper : public Gate {
public:
    using Gate::Gate;

    /// The interface declares no constructor of its own: building one runs the Gate constructor, as
    /// `super().__init__(...)` finds it (a replacement that Python code put on Gate included), with the arguments
    /// not left at their defaults: `data` and `qbits` by position, `name`, `diagonal` and `ctrls` by keyword.
    void build(const Construction& steps, nb::object data, nb::object qbits, nb::object name, nb::object diagonal,
               nb::object ctrls);

    /// `can_group(gate)`. Like `absorb`, TypeError unless `gate` is a Gate, before any step: the C++ groupers take
    /// nothing else, though a step may reach the gate through an operation (`gate.matrix`) any object could offer.
    virtual bool admits(nb::handle self, nb::handle gate);
    /// `group(gate, left)`, `left` as given.
    virtual void absorb(nb::handle self, nb::handle gate, nb::handle left);
};

/// `grouper.can_group(gate)`, calling a Python replacement when there is one.
bool grouper_can_group(nb::handle grouper, nb::handle gate);
/// `grouper.group(gate, left)`, calling a Python replacement when there is one.
void grouper_group(nb::handle grouper, nb::handle gate, bool left);

}  // namespace MELDIX_EXPORT meldix
