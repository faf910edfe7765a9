#pragma once
// A grouper is a Gate that absorbs further gates: `can_group` says whether `group` may be called now,
// `group(gate, left)` multiplies the gate in after (left) or before the gates already absorbed.
//
// C++ groupers implement the two operations on a gate whose qubits were read once (QubitList): a policy
// loop that already read a gate's qubits hands them over, and the Python-facing methods read them first.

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

    /// `can_group(gate)`, `gate_qubits` being `gate.qbits` as read by the caller.
    virtual bool admits(nb::handle self, nb::handle gate, const QubitList& gate_qubits);
    /// `group(gate, left)`, `gate_qubits` being `gate.qbits` as read by the caller.
    virtual void absorb(nb::handle self, nb::handle gate, const QubitList& gate_qubits, bool left);
};

/// `grouper.can_group(gate)`, calling a Python replacement when there is one. `known`, when given, is
/// `gate.qbits` already read.
bool grouper_can_group(nb::handle grouper, nb::handle gate, const QubitList* known = nullptr);
/// `grouper.group(gate, left)`, calling a Python replacement when there is one; `known` as above.
void grouper_group(nb::handle grouper, nb::handle gate, bool left, const QubitList* known = nullptr);

}  // namespace MELDIX_EXPORT meldix
